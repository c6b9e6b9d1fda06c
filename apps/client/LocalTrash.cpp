#include "LocalTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray enc(const QString& s) { return QFile::encodeName(s); }

QString errorText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool lstatOf(const QString& path, struct stat& st) { return ::lstat(enc(path).constData(), &st) == 0; }

// Creates the missing levels of Path, each private to the user.
bool makeDirs(const QString& path, QString& error)
{
    const QString clean = QDir::cleanPath(path);
    QString sofar;
    for (const QString& part : clean.split(u'/', Qt::SkipEmptyParts)) {
        sofar += u'/' + part;
        if (::mkdir(enc(sofar).constData(), 0700) != 0 && errno != EEXIST) {
            error = sofar + QStringLiteral(": ") + errorText(errno);
            return false;
        }
    }
    struct stat st;
    if (::stat(enc(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = clean + QStringLiteral(": not a folder");
        return false;
    }
    return true;
}

// A folder of the trash, made when missing. On a shared volume it must be
// the user's own real folder, not a link another user could have planted;
// in the home the user's own links are followed.
bool trashFolder(const QString& path, bool shared, QString& error)
{
    if (::mkdir(enc(path).constData(), 0700) != 0 && errno != EEXIST) {
        error = path + QStringLiteral(": ") + errorText(errno);
        return false;
    }
    struct stat st;
    if (shared ? !lstatOf(path, st) : ::stat(enc(path).constData(), &st) != 0) {
        error = path + QStringLiteral(": ") + errorText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || (shared && st.st_uid != ::getuid())) {
        error = path + (shared ? QStringLiteral(": not a folder of this user") : QStringLiteral(": not a folder"));
        return false;
    }
    return true;
}

// The device of the nearest existing folder at or above Path.
bool deviceOf(QString path, dev_t& dev)
{
    struct stat st;
    while (::stat(enc(path).constData(), &st) != 0) {
        const QString up = QFileInfo(path).path();
        if (up == path)
            return false;
        path = up;
    }
    dev = st.st_dev;
    return true;
}

// The top folder of the volume that holds Folder (a canonical path).
QString topDirOf(const QString& folder, dev_t dev)
{
    QString top = folder;
    while (top != QStringLiteral("/")) {
        const QString up = QFileInfo(top).path();
        struct stat st;
        if (::stat(enc(up).constData(), &st) != 0 || st.st_dev != dev)
            break;
        top = up;
    }
    return top;
}

// The trash of a volume other than the home's: the administrator's shared
// $topdir/.Trash (sticky, not a link) with a folder per user, else the
// user's own $topdir/.Trash-$uid.
QString volumeTrash(const QString& top, QString& error)
{
    const QString base = top == QStringLiteral("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    QString why;
    struct stat st;
    const QString shared = base + QStringLiteral("/.Trash");
    if (lstatOf(shared, st)) {
        if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
            const QString mine = shared + u'/' + uid;
            if (trashFolder(mine, true, why))
                return mine;
        } else {
            why = shared + QStringLiteral(": not a sticky folder, not used");
        }
    }
    const QString own = base + QStringLiteral("/.Trash-") + uid;
    if (trashFolder(own, true, error))
        return own;
    if (!why.isEmpty())
        error = why + QStringLiteral("; ") + error;
    return {};
}

// "name", "name.2", ... with a file's extension kept last: "a.2.txt".
QString candidateName(const QString& name, int n, bool isDir)
{
    if (n == 1)
        return name;
    const qsizetype dot = isDir ? -1 : name.lastIndexOf(u'.');
    if (dot <= 0)
        return name + u'.' + QString::number(n);
    return name.left(dot) + u'.' + QString::number(n) + name.mid(dot);
}

// A rename that never replaces what the destination holds.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: the name was free when its info file
    // was taken, and only this user writes into the trash folder.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace

QString HomeTrashDir()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value is no value (and would lead into the working folder).
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || !QDir::isAbsolutePath(home))
            return {};
        data = home + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(data) + QStringLiteral("/Trash");
}

TTrashMove MoveToTrash(const QString& Path, const QDateTime& When, const QString& As)
{
    TTrashMove out;
    const QString source = QDir::cleanPath(Path);
    QString path = As.isEmpty() ? source : QDir::cleanPath(As);
    struct stat st;
    if (!QDir::isAbsolutePath(source) || !QDir::isAbsolutePath(path) || !lstatOf(source, st)) {
        out.Error = Path + QStringLiteral(": ") + (QDir::isAbsolutePath(source) ? errorText(errno) : QStringLiteral("not an absolute path"));
        return out;
    }
    const bool isDir = S_ISDIR(st.st_mode);
    // The recorded path names the real folder, whatever links led there.
    const QString folder = QFileInfo(QFileInfo(path).path()).canonicalFilePath();
    const QString name = QFileInfo(path).fileName();
    if (folder.isEmpty() || name.isEmpty()) {
        out.Error = Path + QStringLiteral(": its folder cannot be resolved");
        return out;
    }
    path = (folder == QStringLiteral("/") ? QString() : folder) + u'/' + name;

    QString trash;
    bool shared = false;
    QString recorded;  // Path= of the info file, before its encoding
    const QString home = HomeTrashDir();
    dev_t homeDev = 0;
    // Without a home the user has no trash this program could name.
    if (home.isEmpty() || !deviceOf(home, homeDev)) {
        out.Error = QStringLiteral("no home folder for the trash (HOME, XDG_DATA_HOME)");
        return out;
    }
    if (homeDev == st.st_dev) {
        if (!makeDirs(home, out.Error))
            return out;
        trash = home;
        recorded = path;
    } else {
        const QString top = topDirOf(folder, st.st_dev);
        shared = true;
        trash = volumeTrash(top, out.Error);
        if (trash.isEmpty())
            return out;
        recorded = path.mid(top == QStringLiteral("/") ? 1 : top.size() + 1);
    }
    const QString files = trash + QStringLiteral("/files");
    const QString info = trash + QStringLiteral("/info");
    if (!trashFolder(files, shared, out.Error) || !trashFolder(info, shared, out.Error))
        return out;
    // Room for ".trashinfo" and a number within the longest name a folder takes.
    QString stem = name;
    QString ext;
    if (const qsizetype dot = name.lastIndexOf(u'.'); !isDir && dot > 0 && name.size() - dot <= 16) {
        stem = name.left(dot);
        ext = name.mid(dot);
    }
    while (stem.size() > 1 && enc(stem + ext).size() > NAME_MAX - 24) {
        stem.chop(1);
        if (stem.back().isHighSurrogate())
            stem.chop(1);
    }
    const QString entryName = stem + ext;

    const QByteArray body = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(recorded, "/") +
                            "\nDeletionDate=" + When.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
    for (int n = 1; n <= 10000; ++n) {
        const QString entry = candidateName(entryName, n, isDir);
        const QString infoFile = info + u'/' + entry + QStringLiteral(".trashinfo");
        // The info file claims the name: whoever creates it first owns it.
        const int fd = ::open(enc(infoFile).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            out.Error = infoFile + QStringLiteral(": ") + errorText(errno);
            return out;
        }
        QFile file;
        const bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                             file.write(body) == body.size() && file.flush();
        const QString why = file.errorString();
        file.close();
        if (!written) {
            out.Error = infoFile + QStringLiteral(": ") + why;
            ::unlink(enc(infoFile).constData());
            return out;
        }
        const QString target = files + u'/' + entry;
        const int err = renameNoReplace(enc(source), enc(target));
        if (err == 0) {
            out.Moved = true;
            out.TrashedAs = target;
            out.InfoFile = infoFile;
            return out;
        }
        ::unlink(enc(infoFile).constData());
        // An entry without its info file holds this name: the next one.
        if (err == EEXIST || err == ENOTEMPTY)
            continue;
        out.Error = source + QStringLiteral(" -> ") + target + QStringLiteral(": ") + errorText(err);
        return out;
    }
    out.Error = path + QStringLiteral(": no free name in ") + files;
    return out;
}
