// Whether a file can be made at a path named on a command line, and if not,
// why, in the words a user reads: the folder missing, a part of the path a
// plain file, no right to write there. InputFile.h's counterpart for
// outputs; plain C++ like it.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Why writing failed with errno err, in Chinese.
inline std::string OutputErrorReason(int err)
{
    switch (err) {
    case ENOENT: return "文件夹不存在";
    case ENOTDIR: return "路径中有一段不是文件夹";
    case EISDIR: return "这是文件夹，不是文件";
    case EACCES:
    case EPERM: return "没有写入权限";
    case EROFS: return "文件系统只读";
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "超出磁盘配额";
    case ENAMETOOLONG: return "文件名太长";
    case ELOOP: return "符号链接循环，找不到文件夹";
    case EEXIST: return "找不到空闲的临时文件名";
    default: return "错误 " + std::to_string(err) + "（" + std::strerror(err) + "）";
    }
}

namespace outputpath_detail {

inline std::string Parent(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace outputpath_detail

// Empty when a file may be made (or replaced) at PATH as far as its folder
// goes; else why not, naming the part of the path at fault (UTF-8). Whether
// an existing file there may be replaced is the writer's own rule.
inline std::string OutputPathReason(const std::string& path)
{
    using outputpath_detail::Parent;
    if (path.empty())
        return "没有给出文件名";
    struct stat st {};
    if (path.back() == '/' || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return "这是文件夹，不是文件";
    const std::string folder = Parent(path);
    if (::stat(folder.c_str(), &st) != 0) {
        const int err = errno;
        // The first part of the path that is missing or not a folder.
        std::string at = folder;
        for (std::string up = Parent(at); up != at; at = up, up = Parent(at)) {
            struct stat ust {};
            if (::stat(up.c_str(), &ust) == 0 && S_ISDIR(ust.st_mode))
                break;
        }
        struct stat ast {};
        if (::stat(at.c_str(), &ast) == 0 && !S_ISDIR(ast.st_mode))
            return "“" + at + "”是文件，不是文件夹";
        if (err == ENOENT || err == ENOTDIR)
            return "文件夹“" + at + "”不存在";
        return "无法进入文件夹“" + folder + "”：" + OutputErrorReason(err);
    }
    if (!S_ISDIR(st.st_mode))
        return "“" + folder + "”是文件，不是文件夹";
    // Asked of the system, not read off the mode bits: root, ACLs and
    // read-only mounts answer for themselves.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno == EROFS ? "文件夹“" + folder + "”所在的文件系统只读"
                              : "没有在文件夹“" + folder + "”中写入的权限";
    return std::string();
}
