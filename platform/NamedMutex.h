// The named mutex a program creates to run once per user: a lock file in the
// user's runtime folder ("<runtime folder>/korvane-mutex/<name>.lock"), held
// with flock while the object lives. The lock goes away with the process, so a
// crashed instance never blocks the next start.
#pragma once

#include <QString>

class TNamedMutex {
public:
    explicit TNamedMutex(const QString& name);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // True when another holder (this or another process) had the name first.
    bool AlreadyExists() const { return FAlreadyExists; }
    // False when the lock file could not be made at all.
    bool Valid() const { return FFile >= 0 || FAlreadyExists; }

private:
    int FFile = -1;
    bool FAlreadyExists = false;
};
