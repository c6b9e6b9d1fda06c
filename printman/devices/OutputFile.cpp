#include "OutputFile.h"
#include "OutputPath.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t CurrentUmask()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine())
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    return 022;
}

}  // namespace

QString OutputRefusal(const QString& target)
{
    const QByteArray path = QFile::encodeName(target);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    // The system lets root write any file: the mode bits say what the user meant.
    if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0)
        return QStringLiteral("文件只读，未覆盖");
    return QString();
}

QString NewFileRefusal(int err, const QString& folder)
{
    switch (err) {
    case ENOENT:
        // The folder is there: its file system keeps no files made by programs.
        return QStringLiteral("文件夹“%1”中不能新建文件（它所在的文件系统不允许）").arg(folder);
    case EACCES:
    case EPERM:
        return QStringLiteral("没有在文件夹“%1”中写入的权限").arg(folder);
    case EROFS:
        return QStringLiteral("文件夹“%1”所在的文件系统只读").arg(folder);
    default:
        return QString::fromStdString(OutputErrorReason(err));
    }
}

TOutputStatus ReplaceOutput(const QString& finished, const QString& target)
{
    if (const QString why = OutputRefusal(target); !why.isEmpty())
        return {false, why};
    const QByteArray from = QFile::encodeName(finished), to = QFile::encodeName(target);
    // A file made beside the target may be its maker's alone (a temporary file).
    struct stat st {};
    const mode_t mode = ::stat(to.constData(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(0666 & ~CurrentUmask());
    ::chmod(from.constData(), mode);
    // rename() puts the whole file in place at once or not at all.
    if (::rename(from.constData(), to.constData()) != 0)
        return {false, QString::fromStdString(OutputErrorReason(errno))};
    return {};
}

QString WriteFailureReason(const QString& folder)
{
    const QString dir = QFileInfo(folder).absoluteFilePath();
    QByteArray name = QFile::encodeName(dir + QStringLiteral("/.write-probe-XXXXXX"));
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return errno == ENOENT || errno == EACCES || errno == EPERM || errno == EROFS ? NewFileRefusal(errno, dir)
                                                                                    : QString::fromStdString(OutputErrorReason(errno));
    // As much as a writer's buffer holds: a disk with less room is full to it.
    static const QByteArray block(64 * 1024, '\0');
    int err = 0;
    for (qsizetype done = 0; done < block.size() && err == 0;) {
        const ssize_t n = ::write(fd, block.constData() + done, size_t(block.size() - done));
        if (n < 0 && errno != EINTR)
            err = errno;
        else if (n > 0)
            done += n;
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    ::unlink(name.constData());
    return err == 0 ? QString() : QString::fromStdString(OutputErrorReason(err));
}
