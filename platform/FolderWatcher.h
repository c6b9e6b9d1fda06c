// Change notification on a folder and everything below it (inotify). Each
// folder gets its own watch; folders created or moved in later are watched
// too. Notices arrive on the thread that created the watcher, which must run
// a Qt event loop.
#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

class TFolderWatcher {
public:
    // Receives the path of what changed (a file or folder below the root).
    using TChangeEvent = std::function<void(const QString& path)>;

    TFolderWatcher();
    ~TFolderWatcher();
    TFolderWatcher(const TFolderWatcher&) = delete;
    TFolderWatcher& operator=(const TFolderWatcher&) = delete;

    // The watched folder; takes effect at the next activation.
    void SetDirectory(const QString& dir);
    const QString& Directory() const { return FDirectory; }

    // Starts or stops watching; false when the folder cannot be watched.
    bool SetActive(bool active);
    bool Active() const { return FFd >= 0; }
    // Folders watched at the moment (the root included).
    int WatchCount() const { return static_cast<int>(FPaths.size()); }

    TChangeEvent OnChange;

private:
    void addTree(const QString& dir);
    void addOne(const QString& dir);
    void readEvents();

    QString FDirectory;
    int FFd = -1;
    QHash<int, QString> FPaths;
    std::unique_ptr<QSocketNotifier> FNotifier;
};
