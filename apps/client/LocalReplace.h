// Replacing or removing a local file on the service's word without a window
// between "was it edited here?" and the act. The file is first moved aside
// to a hidden name in its own folder (a rename, so nothing is copied), where
// no program that writes by its name reaches it any more; it is then judged
// there, held with a read lease so that no program has it open for writing
// meanwhile, and what was edited is kept.
#pragma once

#include "FileSettle.h"

#include <QString>

#include <functional>

class ILocalFileDb;

// The instants between the look at a local file and the act on it.
enum class TLocalActPoint {
    DownloadPlace,        // a download about to take the file's name
    TrashFile,            // a file deleted on the service, about to go to the trash
    TrashFolder,          // a folder deleted on the service, about to go to the trash
    RemoveEmptiedFolder,  // a folder that moves emptied, about to be removed
    MoveHere,             // a file or folder about to follow a move on the service
};
// Called at each of those instants with the local path; tests set it to
// write to the file right then. Empty: nothing.
using TLocalActHook = std::function<void(TLocalActPoint, const QString& local)>;
void SetLocalActHook(TLocalActHook hook);
void LocalActPause(TLocalActPoint point, const QString& local);

// A rename that never replaces what the destination holds: 0 or the errno.
int RenameNoReplace(const QString& from, const QString& to);

// A file or folder moved aside. Released (its lease given up) when destroyed.
class TAsideFile {
public:
    TAsideFile() = default;
    TAsideFile(const TAsideFile&) = delete;
    TAsideFile& operator=(const TAsideFile&) = delete;
    ~TAsideFile();

    // Moves local aside. False when it stays: Missing() then tells that
    // nothing was there, Error() why else.
    bool MoveAside(const QString& local);
    bool Missing() const { return FMissing; }
    const QString& Error() const { return FError; }
    const QString& Path() const { return FPath; }
    const QString& Original() const { return FOriginal; }
    bool IsDir() const { return FIsDir; }
    // As it was found once moved: the file system's stamp, and whether a
    // program held it open for writing (it may write again at any time).
    const TFileStamp& Stamp() const { return FStamp; }
    bool HeldForWriting() const { return FWriter; }
    // The MD5 of a file, read through the held descriptor; empty when it
    // cannot be read (which counts as an edit: nothing unread is thrown away).
    QString Md5();
    // Nothing wrote to it since it was moved: its stamp is the same, and its
    // lease (where the file system gives one) was never broken.
    bool Unchanged() const;
    // Removes a file aside for good; false (and it stays) when it changed.
    bool Drop();
    // Gives the aside entry the name target, never replacing one; errno or 0.
    int MoveTo(const QString& target);

private:
    QString FOriginal;
    QString FPath;
    QString FError;
    TFileStamp FStamp;
    bool FMissing = false;
    bool FIsDir = false;
    bool FWriter = false;
    bool FLeased = false;
    int FFd = -1;
};

// An entry a run of the program moved aside and never settled (it ended
// meanwhile) takes its own name back, or, when another took that, the name
// of a conflict copy: the next scan finds it. False for any other name.
bool RecoverLeftoverAside(const QString& path);

// Keeps the local file at from as the conflict copy of cloudPath ("name
// (冲突 yyyy-MM-dd HHmmss).ext" beside it, a further number for a second in
// the same second) and queues its upload. The copy's cloud path, or empty
// when it could not be made (from then stays where it is).
QString KeepAsConflictCopy(ILocalFileDb& db, const QString& root, const QString& cloudPath, const QString& from);
