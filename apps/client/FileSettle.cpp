#include "FileSettle.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int64_t nsOf(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool allDigits(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// The access mode of an open file as its fdinfo gives it ("flags:\t0100002", octal).
bool openedForWriting(int fdinfoDir, const char* fd)
{
    const int f = ::openat(fdinfoDir, fd, O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return false;
    char buf[512];
    const ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char* flags = std::strstr(buf, "flags:");
    if (!flags)
        return false;
    const long mode = std::strtol(flags + 6, nullptr, 8) & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
}

// The files one process holds open for writing whose names match: each is
// handed to found, which returns false to stop the look.
using TFdLinkMatch = std::function<bool(const std::string&)>;
bool processWrites(int procDir, const char* pid, const TFdLinkMatch& match, const TFdLinkMatch& found)
{
    const std::string fdPath = std::string(pid) + "/fd";
    const int fdDir = ::openat(procDir, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return true;  // gone meanwhile, or not ours to read
    DIR* fds = ::fdopendir(fdDir);
    if (!fds) {
        ::close(fdDir);
        return true;
    }
    bool goOn = true;
    char link[PATH_MAX + 1];
    while (goOn) {
        const dirent* e = ::readdir(fds);
        if (!e)
            break;
        if (!allDigits(e->d_name))
            continue;
        const ssize_t n = ::readlinkat(fdDir, e->d_name, link, PATH_MAX);
        if (n <= 0)
            continue;
        const std::string target(link, static_cast<size_t>(n));
        if (!match(target))
            continue;
        const std::string infoPath = std::string(pid) + "/fdinfo";
        const int infoDir = ::openat(procDir, infoPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (infoDir < 0)
            continue;
        if (openedForWriting(infoDir, e->d_name))
            goOn = found(target);
        ::close(infoDir);
    }
    ::closedir(fds);
    return goOn;
}

// Every process of this user, until found says to stop.
void forEachWriter(const TFdLinkMatch& match, const TFdLinkMatch& found)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    const uid_t me = ::geteuid();
    for (bool goOn = true; goOn;) {
        const dirent* e = ::readdir(proc);
        if (!e)
            break;
        if (!allDigits(e->d_name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(proc), e->d_name, &st, 0) != 0 || st.st_uid != me)
            continue;
        goOn = processWrites(::dirfd(proc), e->d_name, match, found);
    }
    ::closedir(proc);
}

std::string realPathOf(const QString& path)
{
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return {};
    std::string out(real);
    std::free(real);
    return out;
}

} // namespace

TFileStamp FileStampOfStat(const struct stat& st)
{
    TFileStamp s;
    s.Exists = true;
    s.Size = st.st_size;
    s.ModifiedNs = nsOf(st.st_mtim);
    s.ChangedNs = nsOf(st.st_ctim);
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    return s;
}

TFileStamp FileStampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    TFileStamp s = FileStampOfStat(st);
    struct statx sx {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        s.BornNs = int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return s;
}

bool FileOpenForWriting(const QString& path)
{
    // An open file's link names the file as the kernel resolved it: compare
    // with the same resolution of ours.
    const std::string target = realPathOf(path);
    if (target.empty())
        return false;
    bool writes = false;
    forEachWriter([&](const std::string& link) { return link == target; },
                  [&](const std::string&) {
                      writes = true;
                      return false;
                  });
    return writes;
}

QSet<QString> FilesOpenForWriting(const QString& folder)
{
    QSet<QString> out;
    const std::string top = realPathOf(folder);
    if (top.empty())
        return out;
    const std::string prefix = top == "/" ? top : top + '/';
    forEachWriter([&](const std::string& link) { return link.compare(0, prefix.size(), prefix) == 0; },
                  [&](const std::string& link) {
                      out.insert(QFile::decodeName(QByteArray::fromStdString(link)));
                      return true;
                  });
    return out;
}

bool FileWriteLocked(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // An open file description's own lock: asked, it tells of any other's,
    // also of this process, and closing it drops none of this process's locks.
    struct flock lk {};
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;
    bool locked = ::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
    if (!locked) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            ::flock(fd, LOCK_UN);
        else
            locked = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return locked;
}

int64_t TFileSettle::QuietNeeded(const QString& key) const
{
    return std::max(FQuietLeastMs, QuietFactor * FLongestGap.value(key));
}

bool TFileSettle::WaitQuiet(const QString& key, const QString& local, TFileStamp& Stamp)
{
    using std::chrono::milliseconds;
    const auto msSince = [this](TClock::time_point t) {
        return std::chrono::duration_cast<milliseconds>(SteadyNow() - t).count();
    };
    if (FLongestGap.size() > 10000)
        FLongestGap.clear();
    TFileStamp last = StampOf(local);
    if (!last.Exists)
        return false;
    // Quiet since the rule last saw it change, or by its own times when
    // these tell of a later change.
    TClock::time_point changed = SteadyNow();
    if (auto it = FSeen.constFind(key); it != FSeen.constEnd() && it->Stamp == last)
        changed = it->Since;
    const int64_t ageMs = (WallNowNs() - std::max(last.ModifiedNs, last.ChangedNs)) / 1000000;
    if (ageMs >= 0 && ageMs < msSince(changed))
        changed = SteadyNow() - milliseconds(ageMs);
    const TClock::time_point start = SteadyNow();
    // The longest gap between two changes both seen here (the time before
    // the first is the pause since the last burst, not a gap of this one).
    int64_t burstGap = 0;
    bool seenChange = false;
    // Bounded by the looks too: a clock that does not move cannot hold it for ever.
    for (int64_t looks = 0; looks <= QuietBudgetMs / QuietPollMs && msSince(start) <= QuietBudgetMs && !Abort();
         ++looks) {
        const bool locked = WriterLocked(local);
        if (!locked && msSince(changed) >= std::max(QuietNeeded(key), QuietFactor * burstGap)) {
            if (burstGap > 0)
                FLongestGap.insert(key, burstGap);
            Stamp = last;
            return true;
        }
        Sleep(QuietPollMs);
        const TFileStamp now = StampOf(local);
        if (!now.Exists)
            return false;
        if (now == last && !locked)
            continue;
        // A change within the spell is part of the burst; a writer's lock
        // starts the spell again once it is let go.
        if (!(now == last)) {
            if (seenChange)
                burstGap = std::max(burstGap, msSince(changed));
            seenChange = true;
        }
        last = now;
        changed = SteadyNow();
    }
    if (burstGap > 0)
        FLongestGap.insert(key, std::max(FLongestGap.value(key), burstGap));
    return false;
}

void TFileSettle::Prune(TClock::time_point now)
{
    // Files whose upload went without a word (deleted, or dropped by a sign-out).
    const auto stale = std::chrono::minutes(10) + std::chrono::milliseconds(OpenWriterLimit());
    for (auto it = FSeen.begin(); it != FSeen.end();)
        it = now - it->LastLook > stale ? FSeen.erase(it) : std::next(it);
}

TFileSettle::TVerdict TFileSettle::Look(const QString& key, const QString& local)
{
    TVerdict v;
    const TFileStamp stamp = StampOf(local);
    if (!stamp.Exists) {
        FSeen.remove(key);
        return v;
    }
    const TClock::time_point now = SteadyNow();
    Prune(now);
    auto it = FSeen.find(key);
    if (it == FSeen.end()) {
        it = FSeen.insert(key, TSeen{stamp, now, now, now});
    } else if (!(it->Stamp == stamp)) {
        it->Stamp = stamp;
        it->Since = now;
    }
    it->LastLook = now;
    // Quiet since this client first saw it so, or since its last change by the
    // file's own times when these are older (a file saved long ago is not
    // held up); times ahead of the clock count for nothing.
    const int64_t seenMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->Since).count();
    const int64_t ageMs = (WallNowNs() - std::max(stamp.ModifiedNs, stamp.ChangedNs)) / 1000000;
    const int64_t quietMs = std::max(seenMs, ageMs);
    // Waited out its changing limit: sent as it stands, still changing or not.
    const int64_t waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->Waiting).count();
    const bool overdue = FChangingLimitMs > 0 && waitedMs >= FChangingLimitMs;
    const int64_t limitLeftMs = FChangingLimitMs > 0 ? FChangingLimitMs - waitedMs : INT64_MAX;
    if (quietMs < FSettleMs) {
        if (overdue) {
            v.Snapshot = true;
            return v;
        }
        v.Settled = false;
        v.WaitMs = std::min(FSettleMs - quietMs, limitLeftMs);
        return v;
    }
    if (FSettleMs > 0 && WriterOpen(local)) {
        v.HeldOpen = true;
        if (quietMs < OpenWriterLimit()) {
            // Its writer may write again while it is read.
            v.Snapshot = overdue;
            if (!overdue) {
                v.Settled = false;
                v.WaitMs = std::min({FSettleMs, OpenWriterLimit() - quietMs, limitLeftMs});
            }
        }
    }
    return v;
}
