/*
 * Checks how the program finds its folders and modules, maps cloud paths to local ones and back,
 * spells shared file names and picks a private runtime folder. Some tests change environment
 * variables of the running process and expect the next call to follow, so these functions must not
 * keep an earlier answer. The runtime folder test also goes through TNamedMutex, whose locks must
 * not end up in a folder that someone else controls.
 */
#include "NamedMutex.h"
#include "Paths.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

TEST(Paths, DriveRootFromTheEnvironmentElseTheDataFolder)
{
    EXPECT_EQ(DriveRoot(), TestEnv::DriveRoot() + QLatin1Char('/'));
    ::unsetenv("KORVANE_DRIVE_ROOT");
    // The answer is the same before and after XDG_DATA_HOME is removed; once it is unset, the
    // standard default below the home folder applies.
    EXPECT_EQ(DriveRoot(), TestEnv::Home() + QStringLiteral("/.local/share/korvane/"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DriveRoot(), TestEnv::Home() + QStringLiteral("/.local/share/korvane/"));
    ::unsetenv("XDG_STATE_HOME");
    // Unlike DriveRoot, this path has no slash at its end, so a caller has to add one.
    EXPECT_EQ(XdgStateHome(), TestEnv::Home() + QStringLiteral("/.local/state"));
}

TEST(Paths, ProgramAndModules)
{
    const QString exe = ProgramFileName();
    EXPECT_TRUE(QFileInfo(exe).isAbsolute());
    // The test passes only inside an executable of this name, so renaming the test program means
    // changing this line.
    EXPECT_EQ(QFileInfo(exe).fileName(), QStringLiteral("test_registry"));
    EXPECT_EQ(ProgramDir(), QFileInfo(exe).path() + QLatin1Char('/'));
    // Code of this program, and code of a library it loaded.
    EXPECT_EQ(ModuleFileNameOf(reinterpret_cast<const void*>(&ProgramFileName)), exe);
    // An address inside a library must lead to that library's file and not to the program that
    // calls it.
    const QString core = ModuleFileNameOf(reinterpret_cast<const void*>(&qVersion));
    EXPECT_TRUE(QFileInfo(core).fileName().startsWith(QStringLiteral("libQt6Core.so"))) << core.toStdString();
    // A bare name is matched without regard to case and without the lib prefix or the ending. A
    // file name without its version number finds the same module, and an unknown name gives an
    // empty string.
    EXPECT_EQ(LoadedModuleFileName(QStringLiteral("QT6CORE")), core);
    EXPECT_EQ(LoadedModuleFileName(QStringLiteral("libQt6Core.so")), core);
    EXPECT_EQ(LoadedModuleFileName(QStringLiteral("nosuchlib")), QString());
}

// A slash at the end marks a folder and survives the mapping in both directions. Dot segments in a
// cloud path give an empty string, even in /a/./b, which would stay inside the root.
TEST(Paths, CloudAndLocalPaths)
{
    const QString root = QStringLiteral("/home/ann/Korvane/");
    EXPECT_EQ(CloudToLocalPath(root, QStringLiteral("/a/b.gcz")), QStringLiteral("/home/ann/Korvane/a/b.gcz"));
    EXPECT_EQ(CloudToLocalPath(root, QStringLiteral("/a/")), QStringLiteral("/home/ann/Korvane/a/"));
    EXPECT_EQ(LocalToCloudPath(root, QStringLiteral("/home/ann/Korvane/a/b.gcz")), QStringLiteral("/a/b.gcz"));
    // The root may come without its closing slash; the result still begins with exactly one.
    EXPECT_EQ(LocalToCloudPath(QStringLiteral("/home/ann/Korvane"), QStringLiteral("/home/ann/Korvane/a/")), QStringLiteral("/a/"));
    EXPECT_EQ(LocalToCloudPath(root, QStringLiteral("/home/ann/Korvane")), QStringLiteral("/"));
    // KorvaneX begins with the same letters as the root but is a folder beside it, so the
    // comparison must end at a folder boundary.
    EXPECT_EQ(LocalToCloudPath(root, QStringLiteral("/home/ann/KorvaneX/a")), QString());
    // A path from the server never leads out of the cloud folder.
    for (const char* bad : {"/../x", "/a/../../x", "/a/./b"})
        EXPECT_EQ(CloudToLocalPath(root, QLatin1String(bad)), QString()) << bad;
}

TEST(Paths, NamePieces)
{
    // One spelling whatever the case a name comes in: the drawing cache's as the system names it, the rest lower case.
    const struct {
        // Name is what a caller asks for, Shared the path expected below /c/. A name of exactly 32
        // hexadecimal digits is put in upper case and its ending gets a fixed spelling, so .pvg
        // becomes .Pvg. With an X as 33rd character it is an ordinary name and goes to lower case.
        const char *Name, *Shared;
    } shared[] = {
        {"AB12.PNG", "/c/ab12.png"},
        {"x", "/c/x"},
        {"qzdwgviewer/0123456789abcdef0123456789abcdef.pvg", "/c/QzDwgViewer/0123456789ABCDEF0123456789ABCDEF.Pvg"},
        {"QzDwgViewer/0123456789ABCDEF0123456789ABCDEF.Qzcd", "/c/QzDwgViewer/0123456789ABCDEF0123456789ABCDEF.Qzcd"},
        {"QZDWGVIEWER/cache/0123456789abcdef0123456789ABCDEF_0003.PNG",
         "/c/QzDwgViewer/Cache/0123456789ABCDEF0123456789ABCDEF_0003.png"},
        {"0123456789abcdef0123456789abcdef.QZCA", "/c/0123456789ABCDEF0123456789ABCDEF.Qzca"},
        {"meta/Cost.XSL", "/c/meta/cost.xsl"},
        {"0123456789abcdef0123456789abcdefX.pvg", "/c/0123456789abcdef0123456789abcdefx.pvg"},  // no fingerprint
    };
    for (const auto& c : shared)
        EXPECT_EQ(SharedFileName(QStringLiteral("/c/"), QLatin1String(c.Name)), QLatin1String(c.Shared)) << c.Name;
    EXPECT_EQ(ExtractFilePath(QStringLiteral("/a/b.c/d")), QStringLiteral("/a/b.c/"));
    EXPECT_EQ(ExtractFilePath(QStringLiteral("C:\\App\\Lumetra.exe")), QStringLiteral("C:\\App\\"));
    EXPECT_EQ(ExtractFileName(QStringLiteral("/a/b.c/d")), QStringLiteral("d"));
    // The dot in b.c belongs to the folder. The file d has no extension, so the new one is
    // appended and the folder is left alone.
    EXPECT_EQ(ChangeFileExt(QStringLiteral("/a/b.c/d"), QStringLiteral(".INI")), QStringLiteral("/a/b.c/d.INI"));
    EXPECT_EQ(ChangeFileExt(QStringLiteral("/a/Lumetra.exe"), QString()), QStringLiteral("/a/Lumetra"));
}

// Without XDG_RUNTIME_DIR the runtime folder lies in the shared temporary
// folder, where another local user can make "korvane-<uid>" first.
TEST(Paths, RuntimeFolderPlantedByAnotherUserIsNotUsed)
{
    // TMPDIR is pointed at a folder of the test, which stands in for the shared one and leaves the
    // machine's real temporary folder untouched.
    const QString tmp = TestEnv::Root() + QStringLiteral("/shared-tmp");
    QDir().mkpath(tmp);
    ::setenv("TMPDIR", QFile::encodeName(tmp).constData(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    const QString planted = tmp + QStringLiteral("/korvane-%1").arg(::getuid());
    struct Case {
        const char* what;
        mode_t mode;
        bool foreignOwner;
    } cases[] = {{"open to all", 0777, false}, {"another owner", 0700, true}, {"writable by the group", 0770, false}};
    for (const Case& c : cases) {
        // Run as an ordinary user, the test covers just the two cases that differ in mode.
        if (c.foreignOwner && ::getuid() != 0)
            continue;  // only root can give a folder away
        QDir(planted).removeRecursively();
        // The planted lock of the single-instance mutex, held by the planter.
        QDir().mkpath(planted + QStringLiteral("/korvane-mutex"));
        const QByteArray lock = QFile::encodeName(planted + QStringLiteral("/korvane-mutex/nimbra.lock"));
        // An flock lock belongs to the open file, not to the process, so another open of this file
        // finds it taken even from within this test. A mutex that used the planted file would
        // report AlreadyExists, which is checked below.
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        // The modes are set by chmod after creation, so the umask cannot narrow them.
        for (const QString& p : {planted + QStringLiteral("/korvane-mutex"), planted}) {
            ::chmod(QFile::encodeName(p).constData(), c.mode);
            if (c.foreignOwner) {
                ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
            }
        }

        const QString folder = UserRuntimeFolder(QStringLiteral("korvane-mutex"));
        // The slash makes this a test for lying inside the planted folder; a sibling whose name
        // merely begins the same way is allowed.
        EXPECT_FALSE(folder.startsWith(planted + QLatin1Char('/'))) << c.what << " " << folder.toStdString();
        struct stat st;
        // lstat does not follow a symbolic link, so the owner and mode checked are those of the
        // returned path itself.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0) << c.what;
        EXPECT_EQ(st.st_uid, ::getuid()) << c.what;
        // The mask 077 covers all group and other bits: 0700 leaves 0, while 0770 would leave 070.
        EXPECT_EQ(st.st_mode & 077, 0u) << c.what;
        {
            // Both mutexes must be gone before the next round, or its first one would find the
            // name in use. The second one shows that the replacement folder still does its job of
            // detecting another instance.
            TNamedMutex mutex(QStringLiteral("nimbra"));
            EXPECT_TRUE(mutex.Valid()) << c.what;
            EXPECT_FALSE(mutex.AlreadyExists()) << c.what;
            TNamedMutex second(QStringLiteral("nimbra"));
            EXPECT_TRUE(second.AlreadyExists()) << c.what;
        }
        ::close(fd);
    }
    // A folder of our own that is closed to others is used (and one merely readable is closed).
    QDir(planted).removeRecursively();
    // Mode 0755 lets others look in but not create anything, so this folder is kept and tightened,
    // where 0770 and 0777 led to another one.
    QDir().mkpath(planted);
    ::chmod(QFile::encodeName(planted).constData(), 0755);
    EXPECT_EQ(UserRuntimeFolder(QStringLiteral("x")), planted + QStringLiteral("/x"));
    EXPECT_EQ(QFileInfo(planted).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup), 0);
    ::unsetenv("TMPDIR");
}
