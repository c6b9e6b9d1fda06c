// LibreOffice's document lock files, and taking over one whose office has ended.
//
// A lock is one line "name,login,host,time,profile URL;" (fields escaped with
// a backslash) in ".~lock.<file>#" beside the document. It holds no process
// id: the office's own start decides that a lock of the same login, host and
// profile is its own, left by a crash, since one profile is used by one office
// at a time. The bridge's offices each run on a profile of their own
// ("korvane-wordbridge-XXXXXX", made at start, removed when the office ends),
// so a lock naming such a profile is left over when no process of this user
// runs with that profile on its command line. Pids are never trusted: a
// recycled pid runs another command line.
//
// Such a lock is removed, never moved: a lock moved aside is missing for a
// moment, and another office may create its own lock in that moment, so the
// moved one could then be neither put back nor removed. An office creates a
// lock only where there is none and rewrites only its own, and take-overs of
// one folder run one at a time (across processes), so a lock judged left over
// stays that lock until it is removed; one that changed meanwhile is kept.
#include "DocLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wordbridge {

namespace {

TLockJudgedHook g_judgedHook = nullptr;
void* g_judgedContext = nullptr;

struct TLockEntry {
    QString Name, Login, Host, Time, Profile;
};

// The first entry of a lock file, as LibreOffice writes and reads it.
bool ParseLock(const QByteArray& data, TLockEntry& entry)
{
    QStringList fields;
    QByteArray cur;
    bool escape = false;
    for (qsizetype i = 0; i < data.size() && fields.size() < 5; ++i) {
        const char c = data[i];
        if (escape) {
            if (c != ',' && c != ';' && c != '\\')
                return false;
            cur += c;
            escape = false;
        } else if (c == '\\') {
            escape = true;
        } else if (c == ',' || c == ';') {
            if ((c == ';') != (fields.size() == 4))
                return false;
            fields << QString::fromUtf8(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (fields.size() != 5)
        return false;
    entry = {fields[0], fields[1], fields[2], fields[3], fields[4]};
    return true;
}

QString LoginName()
{
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

// This host as LibreOffice names it: the host name, or its canonical name.
bool ThisHost(const QString& host)
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return false;
    if (host == QString::fromLocal8Bit(name))
        return true;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* info = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &info) != 0 || !info)
        return false;
    const bool same = info->ai_canonname && host == QString::fromLocal8Bit(info->ai_canonname);
    ::freeaddrinfo(info);
    return same;
}

QString LocalPath(const QString& url)
{
    const QUrl u(url);
    return u.isLocalFile() ? QDir::cleanPath(u.toLocalFile()) : QString();
}

QByteArray ReadSmall(const QByteArray& path, int flags, struct stat* st = nullptr)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0)
        return QByteArray();
    struct stat s {};
    QByteArray data;
    if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) {
        char buf[8192];
        ssize_t n;
        while (data.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0)
            data.append(buf, n);
    }
    ::close(fd);
    if (st)
        *st = s;
    return data;
}

const char kProfileArg[] = "-env:UserInstallation=";

// Whether a process of this user runs with the profile: its command line names it.
// Without /proc nothing can be told, and the profile counts as in use.
bool ProfileInUse(const QString& profile)
{
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return true;
    const uid_t me = ::geteuid();
    bool used = false;
    while (!used) {
        const dirent* e = ::readdir(dir);
        if (!e)
            break;
        if (std::strspn(e->d_name, "0123456789") != std::strlen(e->d_name))
            continue;
        const QByteArray base = QByteArrayLiteral("/proc/") + e->d_name;
        struct stat st {};
        if (::stat(base.constData(), &st) != 0 || st.st_uid != me)
            continue;
        QFile f(QString::fromLatin1(base + "/cmdline"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& arg : f.readAll().split('\0'))
            if (arg.startsWith(kProfileArg) && LocalPath(QFile::decodeName(arg.mid(int(sizeof kProfileArg) - 1))) == profile) {
                used = true;
                break;
            }
    }
    ::closedir(dir);
    return used;
}

// Whether the lock was written by an office of the bridge, of this user on this host, that no longer runs.
bool Stale(const TLockEntry& e)
{
    if (e.Login.isEmpty() || e.Login != LoginName() || !ThisHost(e.Host))
        return false;
    const QString profile = LocalPath(e.Profile);
    static const QRegularExpression ours(QStringLiteral("^korvane-wordbridge-[A-Za-z0-9]{6}$"));
    if (profile.isEmpty() || !ours.match(QFileInfo(profile).fileName()).hasMatch())
        return false;
    struct stat st {};
    if (::lstat(QFile::encodeName(profile).constData(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()))
        return false;
    return !ProfileInUse(profile);
}

// LibreOffice's lock file beside a document it has open (".~lock.<name>#").
QString LockFileOf(const QString& document)
{
    const QFileInfo info(document);
    // The office locks the file a link points to.
    const QString real = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    const QFileInfo r(real);
    return r.absolutePath() + QStringLiteral("/.~lock.") + r.fileName() + QLatin1Char('#');
}

} // namespace

QString OtherHolder(const QString& document, const QString& ownProfile)
{
    TLockEntry e;
    if (!ParseLock(ReadSmall(QFile::encodeName(LockFileOf(document)), O_NOFOLLOW), e))
        return QString();
    if (!ownProfile.isEmpty() && LocalPath(e.Profile) == QDir::cleanPath(ownProfile))
        return QString();
    return QStringLiteral("%1@%2，自 %3 起").arg(e.Login.isEmpty() ? e.Name : e.Login, e.Host, e.Time);
}

void SetLockJudgedHook(TLockJudgedHook hook, void* context)
{
    g_judgedHook = hook;
    g_judgedContext = context;
}

bool TakeOverStaleLock(const QString& document)
{
    const QString lock = LockFileOf(document);
    const QByteArray path = QFile::encodeName(lock);
    // One take-over of the folder at a time: the folder itself is the lock,
    // so that nothing is left behind beside the document.
    const int folder = ::open(QFile::encodeName(QFileInfo(lock).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    struct TFolderLock {
        int Fd;
        ~TFolderLock() { ::close(Fd); }  // closing lets the lock go
    } held{folder};
    while (::flock(folder, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    // Only a plain file of this user is judged; a link or another user's file is left alone.
    struct stat st {};
    const QByteArray data = ReadSmall(path, O_NOFOLLOW, &st);
    TLockEntry e;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !ParseLock(data, e) || !Stale(e))
        return false;
    if (g_judgedHook)
        g_judgedHook(lock, g_judgedContext);
    // Removed only while it is still the lock judged: the same file, unchanged.
    struct stat now {};
    const QByteArray again = ReadSmall(path, O_NOFOLLOW, &now);
    if (!S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino || now.st_size != st.st_size ||
        now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec || again != data)
        return false;
    if (::unlink(path.constData()) != 0)
        return false;
    qWarning("%s", qUtf8Printable(QStringLiteral("wordbridge: %1 的锁是已结束的 LibreOffice 留下的（%2@%3，%4 起），已接管")
                                      .arg(document, e.Login.isEmpty() ? e.Name : e.Login, e.Host, e.Time)));
    return true;
}

} // namespace wordbridge
