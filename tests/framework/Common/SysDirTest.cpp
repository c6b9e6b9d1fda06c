/*
 * Checks how TSysDir works out the program's folders from the registry settings, the ini file and
 * defaults below the program folder. Each folder has its own rule about which source is asked and
 * in what order, and some defaults follow a folder found earlier. The tests fill the fixture's reg
 * and ini first and then call make(), because the folders are expected to be known as soon as the
 * object exists. Each folder returned ends with a separator.
 */
#include "SysDir.h"
#include "TestEnv.h"

#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

class SysDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps its final separator, because the expected folders are formed by appending to it.
        app = TestEnv::Root() + QStringLiteral("/App/");
        QDir().mkpath(app);
        exe = app + QStringLiteral("Lumetra");
    }
    // Passes pointers to the fixture's settings, which outlive the local TSysDir of each test.
    TSysDir make() { return TSysDir(exe, &reg, &ini); }

    QString app, exe;
    // Spelled out again instead of using exe, because member initialisers run before SetUp gives
    // exe a value.
    TRegSysIni reg{TestEnv::Root() + QStringLiteral("/App/Lumetra")};
    TSysIni ini{TestEnv::Root() + QStringLiteral("/App/Lumetra")};
};

} // namespace

TEST_F(SysDirTest, DefaultsFollowTheProgramFolder)
{
    TSysDir dir = make();
    EXPECT_EQ(dir.RootPath(), app);
    EXPECT_EQ(dir.Work(), app);
    EXPECT_EQ(dir.System(), app + QStringLiteral("Sys/"));
    EXPECT_EQ(dir.SysDBF(), app + QStringLiteral("Sys/"));
    EXPECT_EQ(dir.MbDef(), app + QStringLiteral("Sys/"));
    EXPECT_EQ(dir.Jgb(), app + QStringLiteral("Sys/"));
    EXPECT_EQ(dir.SysGj(), app + QStringLiteral("GJ/"));
    EXPECT_EQ(dir.SysAns(), app + QStringLiteral("ANS/"));
    // Temporary files go to the user's cache folder, never into the program folder.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/korvane/Temp/");
    EXPECT_EQ(dir.Tmp(), cache);
    EXPECT_TRUE(QDir(cache).exists());
    EXPECT_FALSE(QDir(app + QStringLiteral("Temp")).exists());
}

TEST_F(SysDirTest, RegistryWorkFolderMovesTheWorkFoldersOnly)
{
    const QString work = TestEnv::Root() + QStringLiteral("/Work");
    // Written without a final separator to show that exactly one is added.
    reg.WriteString(QStringLiteral("System"), QStringLiteral("WORKDIR"), work);
    TSysDir dir = make();
    EXPECT_EQ(dir.Work(), work + QLatin1Char('/'));
    // With a work folder set, temporary files go below it and no longer into the user's cache
    // folder.
    EXPECT_EQ(dir.Tmp(), work + QStringLiteral("/Temp/"));
    EXPECT_EQ(dir.SysGj(), work + QStringLiteral("/GJ/"));
    EXPECT_EQ(dir.SysAns(), work + QStringLiteral("/ANS/"));
    EXPECT_EQ(dir.System(), app + QStringLiteral("Sys/"));
}

TEST_F(SysDirTest, TheIniFileSpeaksWhenTheRegistryIsSilent)
{
    ini.WriteString(QStringLiteral("System"), QStringLiteral("SYSDIR"), QStringLiteral("/ini/sys"));
    ini.WriteString(QStringLiteral("System"), QStringLiteral("MBDIR"), QStringLiteral("/ini/mb"));
    ini.WriteString(QStringLiteral("System"), QStringLiteral("GJDIR"), QStringLiteral("/ini/gj"));
    ini.WriteString(QStringLiteral("System"), QStringLiteral("TMPDIR"), QStringLiteral("/ini/tmp/../t"));
    // MBDIR now stands in both places with different values, so the result shows that the registry
    // wins.
    reg.WriteString(QStringLiteral("System"), QStringLiteral("MBDIR"), QStringLiteral("/reg/mb"));
    reg.WriteString(QStringLiteral("System"), QStringLiteral("ANSDIR"), QStringLiteral("/reg/ans"));
    TSysDir dir = make();
    EXPECT_EQ(dir.System(), QStringLiteral("/ini/sys/"));
    EXPECT_EQ(dir.SysDBF(), QStringLiteral("/ini/sys/"));  // follows the system folder found
    EXPECT_EQ(dir.MbDef(), QStringLiteral("/reg/mb/"));
    EXPECT_EQ(dir.SysGj(), app + QStringLiteral("GJ/"));  // GJDIR is read from the registry only
    EXPECT_EQ(dir.SysAns(), QStringLiteral("/reg/ans/"));
    // The two dots are resolved on the way: /ini/tmp/../t becomes /ini/t/.
    EXPECT_EQ(dir.Tmp(), QStringLiteral("/ini/t/"));
}

TEST_F(SysDirTest, RelativeSettingsResolveAgainstTheCurrentFolder)
{
    // The current folder belongs to the whole process, so it is remembered here and put back
    // below.
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(TestEnv::Root()));
    reg.WriteString(QStringLiteral("System"), QStringLiteral("DBFDIR"), QStringLiteral("Data"));
    TSysDir dir = make();
    // Asks Qt for the current folder instead of using Root(), as the two texts can differ when the
    // root lies behind a symbolic link.
    EXPECT_EQ(dir.SysDBF(), QDir::current().absolutePath() + QStringLiteral("/Data/"));
    QDir::setCurrent(old);

    // Setting the root recomputes everything; the folders may be overwritten.
    dir.SetRootPath(QStringLiteral("/srv/app"));
    EXPECT_EQ(dir.RootPath(), QStringLiteral("/srv/app/"));
    EXPECT_EQ(dir.System(), QStringLiteral("/srv/app/Sys/"));
    dir.SetWork(QStringLiteral("/elsewhere/"));
    EXPECT_EQ(dir.Work(), QStringLiteral("/elsewhere/"));
}
