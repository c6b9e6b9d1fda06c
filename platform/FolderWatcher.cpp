/*
 * Watches a folder tree through one inotify descriptor, with a watch per folder, since inotify
 * doesn't look into subfolders. FPaths maps each watch number to its folder's path, and readEvents
 * uses it to turn events into full paths while adding and removing watches as folders come and go.
 * SetActive opens the descriptor, fills the table and attaches the notifier that calls readEvents.
 */
#include "FolderWatcher.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Names, folders, sizes and write times: what a synchronisation cares about.
constexpr uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                               IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

QString withoutSlash(QString p)
{
    // The size check keeps the root "/" from becoming empty.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

} // namespace

TFolderWatcher::TFolderWatcher() = default;

TFolderWatcher::~TFolderWatcher() { SetActive(false); }

void TFolderWatcher::SetDirectory(const QString& dir) { FDirectory = withoutSlash(dir); }

bool TFolderWatcher::SetActive(bool active)
{
    if (!active) {
        FNotifier.reset();
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
        FPaths.clear();
        return true;
    }
    if (FFd >= 0)
        return true;
    if (FDirectory.isEmpty() || !QFileInfo(FDirectory).isDir())
        return false;
    FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd < 0)
        return false;
    addTree(FDirectory);
    // An empty table means that not even the root could be watched.
    if (FPaths.isEmpty()) {
        SetActive(false);
        return false;
    }
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(), [this] { readEvents(); });
    return true;
}

void TFolderWatcher::addOne(const QString& dir)
{
    // A folder that is already watched returns its old number, so adding it twice just replaces
    // the entry.
    const int wd = ::inotify_add_watch(FFd, QFile::encodeName(dir).constData(), WatchMask);
    if (wd >= 0)
        FPaths.insert(wd, dir);
}

void TFolderWatcher::addTree(const QString& dir)
{
    // The folder first, then what is already inside: what appears meanwhile
    // still raises an event on the folder.
    addOne(dir);
    QDirIterator it(dir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        addOne(it.next());
}

void TFolderWatcher::readEvents()
{
    alignas(inotify_event) char buf[16 * 1024];
    QStringList changed;
    for (;;) {
        const ssize_t n = ::read(FFd, buf, sizeof(buf));
        // The descriptor doesn't block, so read fails once the queue is empty.
        if (n <= 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            // Moved on before the checks, because some of them continue the loop. Names vary in
            // length, so the step is the header plus len.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost, so the root stands for a change anywhere below it.
                changed << FDirectory;
                continue;
            }
            if (ev->mask & IN_IGNORED) {
                // The kernel has dropped this watch, for example because its folder was deleted.
                FPaths.remove(ev->wd);
                continue;
            }
            const QString parent = FPaths.value(ev->wd);
            if (parent.isEmpty())
                continue;
            const QString path =
                ev->len > 0 ? parent + QLatin1Char('/') + QFile::decodeName(ev->name) : parent;
            if (ev->mask & IN_ISDIR) {
                if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                    addTree(path);
                else if (ev->mask & IN_MOVED_FROM) {
                    // The folder lives on under another name (or outside): its
                    // watches under the old name would report wrong paths.
                    const QString prefix = path + QLatin1Char('/');
                    for (auto it = FPaths.begin(); it != FPaths.end();) {
                        // The slash in prefix keeps siblings out: moving /a/b must not drop the
                        // watch on /a/bc.
                        if (it.value() == path || it.value().startsWith(prefix)) {
                            ::inotify_rm_watch(FFd, it.key());
                            it = FPaths.erase(it);
                        } else {
                            ++it;
                        }
                    }
                }
            }
            if ((ev->mask & IN_DELETE_SELF) && path != FDirectory)
                continue;  // the parent reported the deletion already
            changed << path;
        }
    }
    // Handlers run after the queue is read and the watches are updated. A path that changed
    // several times is passed on each time.
    if (OnChange)
        for (const QString& p : changed)
            OnChange(p);
}
