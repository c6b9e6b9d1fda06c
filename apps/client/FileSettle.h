// When a local file may be sent: once it has stopped changing. A program
// that writes a file in parts (a slow save, a copy from a slow disk, a
// download) leaves cut copies on the way; sent, each would become a version
// on the service and land on the other devices. The upload of a file waits
// until its size and times have stayed the same for the settle time and no
// process of the user holds it open for writing. A file that never stops
// changing (a log, a database a program keeps writing) is not held back for
// ever: after the changing limit a copy of it read whole while it stood still
// is sent, one in every such period at most.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include <sys/stat.h>

// What the file system says of a file that changes whenever it is written.
struct TFileStamp {
    bool Exists = false;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;  // last write of the content
    int64_t ChangedNs = 0;   // last change of any kind; cannot be set back by a program
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t BornNs = 0;      // creation of the inode; 0 where the file system does not tell
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp FileStampOf(const QString& path);
// The same of what fstat or lstat told (without the creation time).
TFileStamp FileStampOfStat(const struct stat& st);

// Whether a process of this user holds the file open for writing, as its
// open files in /proc show them (only the link names are read: a file system
// that hangs cannot hold the look). Processes of other users are not seen.
bool FileOpenForWriting(const QString& path);
// The files below folder that processes of this user hold open for writing,
// by their real paths, in one look.
QSet<QString> FilesOpenForWriting(const QString& folder);
// Whether a program holds a lock on the file that bars reading it whole: a
// POSIX (fcntl) write lock on any part of it, or an exclusive flock, as
// databases and office programs take while they write.
bool FileWriteLocked(const QString& path);

// The settle rule, with the state of the files it has looked at.
class TFileSettle {
public:
    using TClock = std::chrono::steady_clock;

    // The settle time and, derived from it, how long a file unchanged but
    // still open for writing waits before it is sent all the same (a program
    // may keep its document open for as long as it shows it).
    void SetSettleTime(int64_t ms) { FSettleMs = ms < 0 ? 0 : ms; }
    int64_t SettleTime() const { return FSettleMs; }
    int64_t OpenWriterLimit() const { return FSettleMs * OpenWriterLimitFactor; }
    static constexpr int64_t DefaultSettleMs = 3000;
    static constexpr int64_t OpenWriterLimitFactor = 20;
    // How long the upload of a file that keeps changing waits at most (ms),
    // counted from its first look since it was last sent; 0 waits for ever.
    void SetChangingLimit(int64_t ms) { FChangingLimitMs = ms < 0 ? 0 : ms; }
    int64_t ChangingLimit() const { return FChangingLimitMs; }
    static constexpr int64_t DefaultChangingLimitMs = 60000;

    struct TVerdict {
        bool Settled = true;
        // When not settled: how long until it is worth looking again.
        int64_t WaitMs = 0;
        // Settled or not, a writer held it open at this look.
        bool HeldOpen = false;
        // Settled by the changing limit while it still changes: what is sent
        // must be a copy read whole while its size and times stood still.
        bool Snapshot = false;
    };
    // Looks at the file of key (its cloud path) at local. A file that is not
    // there is settled: the caller deals with it being gone.
    TVerdict Look(const QString& key, const QString& local);
    // The file was sent, or its upload is gone: its record goes.
    void Forget(const QString& key) { FSeen.remove(key); }

    // A copy of a file that keeps changing is taken only in a quiet spell:
    // no change for the spell's least length and QuietFactor times the
    // longest gap between two changes of its last burst (a program that
    // rewrites it in parts pauses between them; a copy taken in such a
    // pause would hold parts of two versions), and no writer's lock on it.
    void SetQuietSpell(int64_t leastMs) { FQuietLeastMs = leastMs < 0 ? 0 : leastMs; }
    int64_t QuietSpell() const { return FQuietLeastMs; }
    static constexpr int64_t DefaultQuietLeastMs = 1000;
    static constexpr int64_t QuietFactor = 4;
    // How often the file is looked at meanwhile, and how long one wait for a
    // spell lasts at most before the file counts as one that never pauses.
    static constexpr int64_t QuietPollMs = 5;
    static constexpr int64_t QuietBudgetMs = 15000;
    // Watches the file until it has been quiet for a spell; then Stamp is
    // what it was through it. False when no spell came within the budget.
    bool WaitQuiet(const QString& key, const QString& local, TFileStamp& Stamp);
    // The spell the file needs now (ms), by the gaps seen in its writing.
    int64_t QuietNeeded(const QString& key) const;

    // What the rule stands on; tests replace them.
    std::function<TClock::time_point()> SteadyNow = [] { return TClock::now(); };
    std::function<int64_t()> WallNowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    std::function<TFileStamp(const QString&)> StampOf = FileStampOf;
    std::function<bool(const QString&)> WriterOpen = FileOpenForWriting;
    std::function<bool(const QString&)> WriterLocked = FileWriteLocked;
    std::function<void(int64_t)> Sleep = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // True once the wait for a quiet spell is to end at once (the program stops).
    std::function<bool()> Abort = [] { return false; };

private:
    struct TSeen {
        TFileStamp Stamp;
        TClock::time_point Since;
        TClock::time_point LastLook;
        // The first look since it was last sent: the changing limit runs from here.
        TClock::time_point Waiting;
    };
    void Prune(TClock::time_point now);

    int64_t FSettleMs = DefaultSettleMs;
    int64_t FQuietLeastMs = DefaultQuietLeastMs;
    // The longest gap between two changes seen in each file's last burst (ms).
    QHash<QString, int64_t> FLongestGap;
    int64_t FChangingLimitMs = DefaultChangingLimitMs;
    QHash<QString, TSeen> FSeen;
};
