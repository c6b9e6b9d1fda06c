/*
 * Works out where the program's folders and modules lie and translates between path spellings.
 * Folder lookups take an environment variable first and fall back to a place under the home
 * folder, or for runtime files to the temporary folder and then the cache folder. Module lookups
 * ask the dynamic loader. The rest is text work on names: cloud to local paths and back, one fixed
 * spelling for shared file names, and splitting at the last separator, where "/" and "\" both
 * count. The environment is read afresh on each call.
 */
#include "Paths.h"

#include <cctype>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

QString envPath(const char* name)
{
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset.
    return v && *v ? QString::fromLocal8Bit(v) : QString();
}

QString homeDir()
{
    const QString h = envPath("HOME");
    return h.isEmpty() ? QDir::homePath() : h;
}

QString withSlash(const QString& p) { return p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/'); }

QString withoutSlash(QString p)
{
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

int lastSeparator(const QString& s)
{
    // Gives -1 without a separator, so callers adding 1 start at the first character.
    return std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
}

} // namespace

QString DriveRoot()
{
    QString root = envPath("KORVANE_DRIVE_ROOT");
    if (root.isEmpty()) {
        QString data = envPath("XDG_DATA_HOME");
        if (data.isEmpty())
            data = homeDir() + QStringLiteral("/.local/share");
        root = data + QStringLiteral("/korvane");
    }
    return withSlash(root);
}

QString ProgramFileName()
{
    char buf[PATH_MAX];
    // readlink adds no closing zero, so the length it returns is passed on.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    return QString::fromLocal8Bit(buf, n);
}

QString ProgramDir() { return ExtractFilePath(ProgramFileName()); }

QString ModuleFileNameOf(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return {};
    // The main program's link map carries no name; its file comes from the kernel.
    if (!map || !map->l_name || !*map->l_name)
        return ProgramFileName();
    return QFileInfo(QString::fromLocal8Bit(map->l_name)).absoluteFilePath();
}

QString LoadedModuleFileName(const QString& name)
{
    if (name.trimmed().isEmpty())
        return {};
    // Folder and case are ignored and the extension is optional: "Foo.dll" has the base "foo" and
    // so finds "libfoo.so.1".
    const QString wanted = ExtractFileName(name).toLower();
    const QString wantedBase = ChangeFileExt(wanted, QString());
    struct Search {
        QString wanted, wantedBase, found;
    } search{wanted, wantedBase, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            // The main program is listed without a name and is passed over.
            if (!info->dlpi_name || !*info->dlpi_name)
                return 0;
            const QString path = QString::fromLocal8Bit(info->dlpi_name);
            const QString file = ExtractFileName(path).toLower();
            // "libfoo.so.1" counts as "libfoo.so"; "foo" finds "libfoo.so" too.
            QString plain = file;
            const int so = plain.indexOf(QStringLiteral(".so"));
            if (so > 0)
                plain = plain.left(so + 3);
            const QString base = ChangeFileExt(plain, QString());
            if (file == s->wanted || plain == s->wanted || base == s->wantedBase ||
                base == QStringLiteral("lib") + s->wantedBase) {
                s->found = QFileInfo(path).absoluteFilePath();
                // A non-zero answer ends the walk, so the first match wins.
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

namespace {

// A real folder (not a link) of this user that nobody else may write into;
// one that is ours but still readable by others is closed to them.
bool privateFolder(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    // lstat looks at a link itself, so a link to a folder fails the test. Mode 0775 is refused for
    // its group write bit, while 0755 passes and is narrowed to 0700 below.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 022) != 0)
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(p.constData(), 0700) == 0;
}

QString runtimeBase()
{
    const QString xdg = envPath("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty())
        return withoutSlash(xdg);
    // The shared temporary folder is open to everyone: a folder there that
    // another user made, or opened up, is never used.
    const QString tmp = QDir::tempPath() + QStringLiteral("/korvane-%1").arg(::getuid());
    if (privateFolder(tmp))
        return tmp;
    const QString cache = envPath("XDG_CACHE_HOME");
    const QString home = (cache.isEmpty() ? homeDir() + QStringLiteral("/.cache") : withoutSlash(cache));
    QDir().mkpath(home);
    if (privateFolder(home + QStringLiteral("/korvane-runtime")))
        return home + QStringLiteral("/korvane-runtime");
    // Last resort: a fresh folder of this process alone.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/korvane-%1-XXXXXX").arg(::getuid()));
    // mkdtemp writes the chosen name into pattern. The name differs for each process, so locks and
    // sockets here aren't shared with others.
    if (::mkdtemp(pattern.data()))
        return QFile::decodeName(pattern);
    return tmp;
}

} // namespace

QString UserRuntimeFolder(const QString& name)
{
    const QString base = runtimeBase();
    const QString folder = base + QLatin1Char('/') + name;
    // Sockets and locks here are reachable by whoever can enter the folder.
    if (!privateFolder(folder))
        QDir().mkpath(folder);
    return folder;
}

QString XdgStateHome()
{
    const QString s = envPath("XDG_STATE_HOME");
    return s.isEmpty() ? homeDir() + QStringLiteral("/.local/state") : withoutSlash(s);
}

QString XdgConfigHome()
{
    const QString s = envPath("XDG_CONFIG_HOME");
    return s.isEmpty() ? homeDir() + QStringLiteral("/.config") : withoutSlash(s);
}

QString CloudToLocalPath(const QString& cloudRoot, const QString& cloudPath)
{
    // A path from the server must not lead out of the cloud root.
    const QStringList parts = cloudPath.split(QLatin1Char('/'));
    // Whole pieces are compared, so "a..b" is accepted while "/a/../b" gives an empty path, which
    // callers must take as a refusal.
    for (const QString& p : parts)
        if (p == QLatin1String("..") || p == QLatin1String(".") || p.contains(QChar(0)))
            return {};
    QString rel = cloudPath;
    if (!rel.startsWith(QLatin1Char('/')))
        rel.prepend(QLatin1Char('/'));
    return withoutSlash(cloudRoot) + rel;
}

QString LocalToCloudPath(const QString& cloudRoot, const QString& localPath)
{
    const QString root = withoutSlash(QDir::cleanPath(cloudRoot));
    // Noted before cleanPath drops the final slash, which is put back at the end: with root "/c",
    // "/c/docs/" gives "/docs/".
    const bool folder = localPath.endsWith(QLatin1Char('/'));
    const QString local = QDir::cleanPath(localPath);
    if (root.isEmpty() || local.isEmpty())
        return {};
    QString rel;
    // The slash in the prefix test keeps "/cloud2" out of root "/cloud". A root of "/" needs its
    // own case, because adding a slash would make "//", which a cleaned path doesn't start with.
    if (local == root)
        rel = QStringLiteral("/");
    else if (root == QLatin1String("/"))
        rel = local;
    else if (local.startsWith(root + QLatin1Char('/')))
        rel = local.mid(root.size());
    else
        return {};
    if (folder && !rel.endsWith(QLatin1Char('/')))
        rel += QLatin1Char('/');
    return rel;
}

namespace {

bool isHexDigits(QStringView s)
{
    // isxdigit takes only byte values, so characters beyond ASCII are passed as 0, which is no
    // digit.
    for (QChar c : s)
        if (!isxdigit(c.unicode() < 128 ? c.unicode() : 0))
            return false;
    return true;
}

// One "/"-separated piece of a shared name in its one spelling.
QString sharedSegment(const QString& seg)
{
    // The drawing cache's folders and files as the system names them: a
    // fingerprint in capitals and the cache's own extensions.
    static const QString kFolders[] = {QStringLiteral("QzDwgViewer"), QStringLiteral("Cache")};
    for (const QString& f : kFolders)
        if (seg.compare(f, Qt::CaseInsensitive) == 0)
            return f;
    // The fingerprint must end after exactly 32 digits: the name stops there or goes on with "_"
    // or "."; a 33rd digit makes it an ordinary name.
    if (seg.size() >= 32 && isHexDigits(QStringView(seg).left(32)) &&
        (seg.size() == 32 || seg[32] == QLatin1Char('_') || seg[32] == QLatin1Char('.'))) {
        QString rest = seg.mid(32).toLower();
        static const QString kExtensions[] = {QStringLiteral(".Pvg"), QStringLiteral(".Qzcd"), QStringLiteral(".Qzca")};
        // The tail is lower case by now, and only a known extension gets its capitals back: 32
        // digits followed by "_A.PVG" end in "_a.Pvg".
        for (const QString& e : kExtensions)
            if (rest.endsWith(e, Qt::CaseInsensitive))
                rest = rest.left(rest.size() - e.size()) + e;
        return seg.left(32).toUpper() + rest;
    }
    return seg.toLower();
}

} // namespace

QString SharedFileName(const QString& folder, const QString& name)
{
    // Names differing only in case lead to the same file; folder is taken as given.
    QStringList segs = name.split(QLatin1Char('/'));
    for (QString& seg : segs)
        seg = sharedSegment(seg);
    return withSlash(folder) + segs.join(QLatin1Char('/'));
}

QString ExtractFilePath(const QString& fileName) { return fileName.left(lastSeparator(fileName) + 1); }

QString ExtractFileName(const QString& fileName) { return fileName.mid(lastSeparator(fileName) + 1); }

QString ChangeFileExt(const QString& fileName, const QString& ext)
{
    const int sep = lastSeparator(fileName);
    // A dot in a folder name is not an extension: "a.b/c" has its last dot at 1 and its separator
    // at 3, so ext is appended. ext brings its own dot.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > sep)
        return fileName.left(dot) + ext;
    return fileName + ext;
}
