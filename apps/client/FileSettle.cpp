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

// Whether one process holds target open for writing.
bool processWrites(int procDir, const char* pid, const std::string& target)
{
    const std::string fdPath = std::string(pid) + "/fd";
    const int fdDir = ::openat(procDir, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return false;  // gone meanwhile, or not ours to read
    DIR* fds = ::fdopendir(fdDir);
    if (!fds) {
        ::close(fdDir);
        return false;
    }
    bool writes = false;
    char link[PATH_MAX + 1];
    while (!writes) {
        const dirent* e = ::readdir(fds);
        if (!e)
            break;
        if (!allDigits(e->d_name))
            continue;
        const ssize_t n = ::readlinkat(fdDir, e->d_name, link, PATH_MAX);
        if (n != static_cast<ssize_t>(target.size()) || std::memcmp(link, target.data(), target.size()) != 0)
            continue;
        const std::string infoPath = std::string(pid) + "/fdinfo";
        const int infoDir = ::openat(procDir, infoPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (infoDir < 0)
            continue;
        writes = openedForWriting(infoDir, e->d_name);
        ::close(infoDir);
    }
    ::closedir(fds);
    return writes;
}

} // namespace

TFileStamp FileStampOf(const QString& path)
{
    TFileStamp s;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    s.Exists = true;
    s.Size = st.st_size;
    s.ModifiedNs = nsOf(st.st_mtim);
    s.ChangedNs = nsOf(st.st_ctim);
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    return s;
}

bool FileOpenForWriting(const QString& path)
{
    // An open file's link names the file as the kernel resolved it: compare
    // with the same resolution of ours.
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return false;
    const std::string target(real);
    std::free(real);
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    const uid_t me = ::geteuid();
    bool writes = false;
    while (!writes) {
        const dirent* e = ::readdir(proc);
        if (!e)
            break;
        if (!allDigits(e->d_name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(proc), e->d_name, &st, 0) != 0 || st.st_uid != me)
            continue;
        writes = processWrites(::dirfd(proc), e->d_name, target);
    }
    ::closedir(proc);
    return writes;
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
