// What korvane-cloud looks at before it touches a data folder: who else
// uses the folder, whether its objects are there at all, and who holds a
// port it cannot listen on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cloud {

// flock locks of the data folder. The service holds "serve.lock" for as
// long as it runs (its process id and port written in it), and the folder
// itself (which cannot be removed without the data, as a lock file thought
// stale can), so a second one on the same folder is refused; "writers.lock"
// is held shared by the admin
// commands that write and exclusively by a service while it checks and
// settles the folder at its start, so the two never meet half-way.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The service's lock; false, with the reason in Error, when another
    // service holds the folder.
    bool TakeServe(const std::string& dataDir);
    // Writes "pid PID port PORT" into the service's lock file.
    void SetPort(int port);
    // The writers' lock, waiting up to waitMs for the other side; false,
    // with the reason in Error, when it was not had in time.
    bool TakeWriters(const std::string& dataDir, bool exclusive, int waitMs);
    void ReleaseWriters();
    const std::string& Error() const { return FError; }

private:
    int FServe = -1;
    int FFolder = -1;
    int FWriters = -1;
    std::string FError;
};

// What the start found of the objects the database names, read without a
// change to either (the database opened read-only).
struct ObjectsCheck {
    // Contents whose objects should be there (not marked missing already).
    int64_t Named = 0;
    // Of those, the ones whose object is not there, and the ones whose
    // object is not of their size (cut, or written by hand).
    int64_t Missing = 0;
    int64_t WrongSize = 0;
    // The objects folder is missing, not a folder, unreadable or empty.
    std::string FolderProblem;
    // A few of the files that hold the contents of either ("USER:PATH").
    std::vector<std::string> Examples;
};
ObjectsCheck CheckObjects(const std::string& dataDir);
// Past this share of the named contents (and this many), or with most of
// them missing however few they are, a start with missing objects is
// refused rather than taken as it is.
constexpr int64_t RefusedMissingPercent = 5;
constexpr int64_t RefusedMissingAtLeast = 5;
// Why a start with these objects is refused, "" when it may go on.
std::string StartProblem(const ObjectsCheck& check, const std::string& dataDir);

// Why 127.0.0.1:port cannot be listened on (err: bind's errno), and who
// listens there when the system tells.
std::string WhyNotListening(int port, int err);

} // namespace cloud
