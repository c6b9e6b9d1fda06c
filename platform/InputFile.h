// Whether a file named on a command line can be read, and if not, why, in the
// words a user reads: missing, a folder, no permission. Plain C++ so that the
// programs without Qt (korvane-cloud) say it alike.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace inputfile_detail {

inline std::string Reason(int err)
{
    switch (err) {
    case ENOENT: return "文件不存在";
    case ENOTDIR: return "文件不存在（路径中有一段不是文件夹）";
    case EACCES:
    case EPERM: return "没有读取权限";
    case ELOOP: return "符号链接循环，找不到文件";
    case ENAMETOOLONG: return "文件名太长";
    default: return "无法打开（错误 " + std::to_string(err) + "：" + std::strerror(err) + "）";
    }
}

} // namespace inputfile_detail

namespace inputfile_detail {

// Why PATH cannot be read as a file, or as a folder when folder; empty when it can.
inline std::string Problem(const std::string& path, bool folder)
{
    if (path.empty())
        return folder ? "没有给出文件夹" : "没有给出文件名";
    const std::string named = (folder ? "文件夹“" : "“") + path + "”";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        return "无法读取" + named + "：" + (folder && err == ENOENT ? std::string("文件夹不存在") : Reason(err));
    }
    if (!folder && S_ISDIR(st.st_mode))
        return "无法读取" + named + "：这是文件夹，不是文件";
    if (folder && !S_ISDIR(st.st_mode))
        return "无法读取" + named + "：这是文件，不是文件夹";
    if (!folder && !S_ISREG(st.st_mode))
        return "无法读取" + named + "：不是普通文件";
    // opened, not judged by its mode bits: root, ACLs and read-only mounts answer for themselves
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK));
    if (fd < 0) {
        const int err = errno;
        return "无法读取" + named + "：" + Reason(err);
    }
    ::close(fd);
    return std::string();
}

} // namespace inputfile_detail

// Empty when PATH is a regular file this process may read; else one sentence
// naming the file and the reason (UTF-8).
inline std::string InputFileProblem(const std::string& path) { return inputfile_detail::Problem(path, false); }

// Empty when PATH is a folder this process may list; else one sentence
// naming the folder and the reason (UTF-8).
inline std::string InputFolderProblem(const std::string& path) { return inputfile_detail::Problem(path, true); }

namespace inputfile_detail {

inline bool Say(const char* program, const std::string& problem)
{
    if (problem.empty())
        return true;
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    return false;
}

} // namespace inputfile_detail

// Says on standard error, after "PROGRAM: ", why PATH cannot be read; true when it can.
inline bool CheckInputFile(const char* program, const std::string& path)
{
    return inputfile_detail::Say(program, InputFileProblem(path));
}

// The same for a folder to be listed.
inline bool CheckInputFolder(const char* program, const std::string& path)
{
    return inputfile_detail::Say(program, InputFolderProblem(path));
}
