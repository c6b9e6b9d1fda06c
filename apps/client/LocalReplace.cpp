#include "LocalReplace.h"

#include "DateUtils.h"
#include "LocalFileDb.h"
#include "Paths.h"
#include "RFSTaskThread.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <mutex>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex hookLock;
TLocalActHook& hookSlot()
{
    static TLocalActHook hook;
    return hook;
}

// Marks the names this process moves aside, apart from those a run of the
// program that ended before it settled them left behind.
const QString& processMark()
{
    static const QString mark = QString::number(QRandomGenerator::system()->generate64(), 36);
    return mark;
}

const QString AsideTag = QStringLiteral(".korvane-aside-");

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

TFileStamp stampOfFd(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? FileStampOfStat(st) : TFileStamp{};
}

} // namespace

void SetLocalActHook(TLocalActHook hook)
{
    std::lock_guard<std::mutex> g(hookLock);
    hookSlot() = std::move(hook);
}

void LocalActPause(TLocalActPoint point, const QString& local)
{
    TLocalActHook hook;
    {
        std::lock_guard<std::mutex> g(hookLock);
        hook = hookSlot();
    }
    if (hook)
        hook(point, local);
}

int RenameNoReplace(const QString& from, const QString& to)
{
    if (::renameat2(AT_FDCWD, enc(from).constData(), AT_FDCWD, enc(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a file takes the name by a hard link,
    // which never replaces; a folder by a rename once the name is free.
    struct stat st {};
    if (::lstat(enc(from).constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(enc(from).constData(), enc(to).constData()) != 0)
            return errno;
        ::unlink(enc(from).constData());
        return 0;
    }
    if (::lstat(enc(to).constData(), &st) == 0)
        return EEXIST;
    return ::rename(enc(from).constData(), enc(to).constData()) == 0 ? 0 : errno;
}

TAsideFile::~TAsideFile()
{
    if (FFd >= 0)
        ::close(FFd);
}

bool TAsideFile::MoveAside(const QString& local)
{
    FOriginal = local;
    const QFileInfo fi(local);
    const QString folder = fi.absolutePath();
    const QString name = fi.fileName();
    // Within the longest name a folder takes: a long one is cut (and comes
    // back cut should the program end before it is settled).
    const QString kept = enc(name).size() > 180 ? name.left(60) + u'~' : name;
    for (int tries = 0; tries < 8; ++tries) {
        // Hidden: the scan of the cloud folder passes it by.
        const QString aside = folder + QStringLiteral("/.") + kept + AsideTag + processMark() + u'-' +
                              QString::number(QRandomGenerator::global()->generate64(), 36);
        const int err = RenameNoReplace(local, aside);
        if (err == EEXIST || err == ENOTEMPTY)
            continue;
        if (err == ENOENT) {
            FMissing = true;
            return false;
        }
        if (err != 0) {
            FError = QString::fromLocal8Bit(std::strerror(err));
            return false;
        }
        FPath = aside;
        break;
    }
    if (FPath.isEmpty()) {
        FError = QStringLiteral("no free name beside it");
        return false;
    }
    struct stat st {};
    if (::lstat(enc(FPath).constData(), &st) != 0) {
        // Nobody else knows the name: it cannot have gone.
        FWriter = true;
        return true;
    }
    FIsDir = S_ISDIR(st.st_mode);
    if (FIsDir)
        return true;
    if (!S_ISREG(st.st_mode)) {
        // A link or some special file: not a version this client wrote.
        FWriter = true;
        return true;
    }
    FFd = ::open(enc(FPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (FFd < 0) {
        FWriter = true;
        return true;
    }
    // A read lease is granted only while nobody has the file open for
    // writing, and an open for writing by another program breaks it. Its
    // break is told by a signal whose default is to do nothing.
    ::fcntl(FFd, F_SETSIG, SIGURG);
    if (::fcntl(FFd, F_SETLEASE, F_RDLCK) == 0)
        FLeased = true;
    else if (errno == EAGAIN || errno == EBUSY)
        FWriter = true;
    else
        FWriter = FileOpenForWriting(FPath);  // no leases here: the open files tell
    FStamp = stampOfFd(FFd);
    return true;
}

QString TAsideFile::Md5()
{
    if (FFd < 0)
        return {};
    QCryptographicHash md5(QCryptographicHash::Md5);
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(FFd, buf, sizeof buf, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        if (n == 0)
            break;
        md5.addData(QByteArrayView(buf, n));
        at += n;
    }
    return QString::fromLatin1(md5.result().toHex());
}

bool TAsideFile::Unchanged() const
{
    if (FFd < 0 || FWriter)
        return false;
    if (FLeased && ::fcntl(FFd, F_GETLEASE) != F_RDLCK)
        return false;
    if (!FLeased && FileOpenForWriting(FPath))
        return false;
    return stampOfFd(FFd) == FStamp;
}

bool TAsideFile::Drop()
{
    if (FIsDir || !Unchanged())
        return false;
    return ::unlink(enc(FPath).constData()) == 0;
}

int TAsideFile::MoveTo(const QString& target)
{
    const int err = RenameNoReplace(FPath, target);
    if (err == 0)
        FPath = target;
    return err;
}

QString KeepAsConflictCopy(ILocalFileDb& db, const QString& root, const QString& cloudPath, const QString& from)
{
    const QDateTime now = QDateTime::currentDateTime();
    for (int n = 1; n < 1000; ++n) {
        const QString copyPath = ConflictCopyPath(cloudPath, now, n);
        const QString copyLocal = CloudToLocalPath(root, copyPath);
        if (copyLocal.isEmpty())
            return {};
        if (QFileInfo::exists(copyLocal))
            continue;
        // Queued before the file moves: an upload of a copy not there yet
        // ends quietly, while a copy never queued would not be sent.
        TFileIndex rec;
        rec.Path = copyPath;
        const QFileInfo fi(from);
        rec.Size = fi.size();
        rec.ModiDate = DateTimeFromQDateTime(fi.lastModified());
        db.AddTask(taUpload, rec, true);
        const int err = RenameNoReplace(from, copyLocal);
        if (err == 0)
            return copyPath;
        if (err != EEXIST)
            return {};
    }
    return {};
}

bool RecoverLeftoverAside(const QString& path)
{
    const QFileInfo fi(path);
    const QString entry = fi.fileName();
    const qsizetype tag = entry.lastIndexOf(AsideTag);
    if (!entry.startsWith(u'.') || tag <= 1)
        return false;
    const QString marks = entry.mid(tag + AsideTag.size());
    if (marks.section(u'-', 0, 0) == processMark() || marks.count(u'-') != 1)
        return false;
    const QString original = fi.absolutePath() + u'/' + entry.mid(1, tag - 1);
    if (RenameNoReplace(path, original) == 0)
        return true;
    const QDateTime now = QDateTime::currentDateTime();
    for (int n = 1; n < 1000; ++n)
        if (const int err = RenameNoReplace(path, ConflictCopyPath(original, now, n)); err != EEXIST)
            return err == 0;
    return false;
}
