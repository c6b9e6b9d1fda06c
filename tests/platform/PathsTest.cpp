#include "Paths.h"
#include "TestEnv.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdlib>

TEST(Paths, DriveRootFromTheEnvironmentElseTheDataFolder)
{
    EXPECT_EQ(DriveRoot(), TestEnv::DriveRoot() + QLatin1Char('/'));
    ::unsetenv("KORVANE_DRIVE_ROOT");
    EXPECT_EQ(DriveRoot(), TestEnv::Home() + QStringLiteral("/.local/share/korvane/"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DriveRoot(), TestEnv::Home() + QStringLiteral("/.local/share/korvane/"));
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(XdgStateHome(), TestEnv::Home() + QStringLiteral("/.local/state"));
}

TEST(Paths, ProgramAndModules)
{
    const QString exe = ProgramFileName();
    EXPECT_TRUE(QFileInfo(exe).isAbsolute());
    EXPECT_EQ(QFileInfo(exe).fileName(), QStringLiteral("test_registry"));
    EXPECT_EQ(ProgramDir(), QFileInfo(exe).path() + QLatin1Char('/'));
    // Code of this program, and code of a library it loaded.
    EXPECT_EQ(ModuleFileNameOf(reinterpret_cast<const void*>(&ProgramFileName)), exe);
    const QString core = ModuleFileNameOf(reinterpret_cast<const void*>(&qVersion));
    EXPECT_TRUE(QFileInfo(core).fileName().startsWith(QStringLiteral("libQt6Core.so"))) << core.toStdString();
    EXPECT_EQ(LoadedModuleFileName(QStringLiteral("QT6CORE")), core);
    EXPECT_EQ(LoadedModuleFileName(QStringLiteral("libQt6Core.so")), core);
    EXPECT_EQ(LoadedModuleFileName(QStringLiteral("nosuchlib")), QString());
}

TEST(Paths, CloudAndLocalPaths)
{
    const QString root = QStringLiteral("/home/ann/Korvane/");
    EXPECT_EQ(CloudToLocalPath(root, QStringLiteral("/a/b.gcz")), QStringLiteral("/home/ann/Korvane/a/b.gcz"));
    EXPECT_EQ(CloudToLocalPath(root, QStringLiteral("/a/")), QStringLiteral("/home/ann/Korvane/a/"));
    EXPECT_EQ(LocalToCloudPath(root, QStringLiteral("/home/ann/Korvane/a/b.gcz")), QStringLiteral("/a/b.gcz"));
    EXPECT_EQ(LocalToCloudPath(QStringLiteral("/home/ann/Korvane"), QStringLiteral("/home/ann/Korvane/a/")), QStringLiteral("/a/"));
    EXPECT_EQ(LocalToCloudPath(root, QStringLiteral("/home/ann/Korvane")), QStringLiteral("/"));
    EXPECT_EQ(LocalToCloudPath(root, QStringLiteral("/home/ann/KorvaneX/a")), QString());
    // A path from the server never leads out of the cloud folder.
    for (const char* bad : {"/../x", "/a/../../x", "/a/./b"})
        EXPECT_EQ(CloudToLocalPath(root, QLatin1String(bad)), QString()) << bad;
}

TEST(Paths, NamePieces)
{
    EXPECT_EQ(SharedFileName(QStringLiteral("/c"), QStringLiteral("AB12.PNG")), QStringLiteral("/c/ab12.png"));
    EXPECT_EQ(SharedFileName(QStringLiteral("/c/"), QStringLiteral("x")), QStringLiteral("/c/x"));
    EXPECT_EQ(ExtractFilePath(QStringLiteral("/a/b.c/d")), QStringLiteral("/a/b.c/"));
    EXPECT_EQ(ExtractFilePath(QStringLiteral("C:\\App\\Lumetra.exe")), QStringLiteral("C:\\App\\"));
    EXPECT_EQ(ExtractFileName(QStringLiteral("/a/b.c/d")), QStringLiteral("d"));
    EXPECT_EQ(ChangeFileExt(QStringLiteral("/a/b.c/d"), QStringLiteral(".INI")), QStringLiteral("/a/b.c/d.INI"));
    EXPECT_EQ(ChangeFileExt(QStringLiteral("/a/Lumetra.exe"), QString()), QStringLiteral("/a/Lumetra"));
}
