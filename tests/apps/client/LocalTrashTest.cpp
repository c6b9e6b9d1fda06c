// Moving files into the user's trash: the home trash for the home's volume
// (made when missing), the volume's own trash on another volume (a tmpfs
// mounted for the test), clashing names, the info files byte for byte, and
// every way the trash cannot be used: then the file stays where it was.
#include "ClientTestFiles.h"
#include "LocalTrash.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ClientTest;

const QDateTime When(QDate(2026, 3, 9), QTime(7, 5, 4));

QByteArray infoText(const QByteArray& encodedPath)
{
    return "[Trash Info]\nPath=" + encodedPath + "\nDeletionDate=2026-03-09T07:05:04\n";
}

int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

TEST(LocalTrash, HomeVolumeMadeWhenMissingFilesAndFoldersWholeNamesKeptApart)
{
    const QString data = TestEnv::Root() + QStringLiteral("/fresh-home/.local/share");
    ::setenv("XDG_DATA_HOME", QFile::encodeName(data).constData(), 1);
    const QString root = TestEnv::Home() + QStringLiteral("/Cloud");
    writeFile(root + QStringLiteral("/报价 100%.txt"), "first");
    writeFile(root + QStringLiteral("/sub/报价 100%.txt"), "second");
    writeFile(root + QStringLiteral("/plan/a/b.dwg"), "drawing");
    writeFile(root + QStringLiteral("/plan/top.txt"), "top");
    writeFile(root + QStringLiteral("/.hidden"), "dot");
    const QString croot = canonical(root);

    // The trash's folders did not exist: they are made, private to the user.
    const TTrashMove first = MoveToTrash(root + QStringLiteral("/报价 100%.txt"), When);
    ASSERT_TRUE(first.Moved) << first.Error.toStdString();
    const QString trash = data + QStringLiteral("/Trash");
    EXPECT_EQ(HomeTrashDir(), trash);
    for (const QString& d : {data, trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")})
        EXPECT_EQ(modeOf(d), 0700) << d.toStdString();

    // The same name again, a folder and a name beginning with a dot.
    const TTrashMove second = MoveToTrash(root + QStringLiteral("/sub/报价 100%.txt"), When);
    const TTrashMove folder = MoveToTrash(root + QStringLiteral("/plan"), When);
    const TTrashMove dot = MoveToTrash(root + QStringLiteral("/.hidden"), When);
    ASSERT_TRUE(second.Moved && folder.Moved && dot.Moved);
    EXPECT_EQ(first.TrashedAs, trash + QStringLiteral("/files/报价 100%.txt"));
    EXPECT_EQ(second.TrashedAs, trash + QStringLiteral("/files/报价 100%.2.txt"));
    EXPECT_EQ(folder.TrashedAs, trash + QStringLiteral("/files/plan"));
    EXPECT_EQ(dot.TrashedAs, trash + QStringLiteral("/files/.hidden"));
    EXPECT_EQ(entriesBelow(trash), (QStringList{"/files/", "/files/.hidden", "/files/plan/", "/files/plan/a/",
                                        "/files/plan/a/b.dwg", "/files/plan/top.txt", "/files/报价 100%.2.txt",
                                        "/files/报价 100%.txt", "/info/", "/info/.hidden.trashinfo",
                                        "/info/plan.trashinfo", "/info/报价 100%.2.txt.trashinfo",
                                        "/info/报价 100%.txt.trashinfo"}));
    EXPECT_EQ(readFile(first.TrashedAs), "first");
    EXPECT_EQ(readFile(second.TrashedAs), "second");
    EXPECT_EQ(readFile(folder.TrashedAs + QStringLiteral("/a/b.dwg")), "drawing");

    // Absolute paths, UTF-8 percent-encoded, "/" kept.
    const QByteArray base = QUrl::toPercentEncoding(croot, "/");
    EXPECT_EQ(readFile(first.InfoFile), infoText(base + "/%E6%8A%A5%E4%BB%B7%20100%25.txt"));
    EXPECT_EQ(readFile(second.InfoFile), infoText(base + "/sub/%E6%8A%A5%E4%BB%B7%20100%25.txt"));
    EXPECT_EQ(readFile(folder.InfoFile), infoText(base + "/plan"));
    EXPECT_EQ(readFile(dot.InfoFile), infoText(base + "/.hidden"));
    EXPECT_EQ(entriesBelow(root), QStringList{"/sub/"});
}

TEST(LocalTrash, ANameTakenWithoutItsInfoFileIsNeverReplaced)
{
    const QString trash = HomeTrashDir();
    writeFile(trash + QStringLiteral("/files/a.txt"), "someone's entry without info");
    writeFile(trash + QStringLiteral("/info/a.2.txt.trashinfo"), "an info without entry");
    const QString root = TestEnv::Home() + QStringLiteral("/Cloud");
    writeFile(root + QStringLiteral("/a.txt"), "mine");
    const TTrashMove m = MoveToTrash(root + QStringLiteral("/a.txt"), When);
    ASSERT_TRUE(m.Moved) << m.Error.toStdString();
    EXPECT_EQ(m.TrashedAs, trash + QStringLiteral("/files/a.3.txt"));
    EXPECT_EQ(readFile(trash + QStringLiteral("/files/a.txt")), "someone's entry without info");
    EXPECT_EQ(readFile(trash + QStringLiteral("/info/a.2.txt.trashinfo")), "an info without entry");
    EXPECT_FALSE(QFileInfo::exists(trash + QStringLiteral("/info/a.txt.trashinfo")));
    EXPECT_EQ(readFile(m.TrashedAs), "mine");
}

// Two writers trashing files of one name at once (two clients of one user):
// every file gets a name of its own and the info file that goes with it.
TEST(LocalTrash, TwoWritersOfOneNameNeverTakeEachOthersEntry)
{
    constexpr int PerWriter = 40;
    const QString root = TestEnv::Home() + QStringLiteral("/Cloud");
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < PerWriter; ++i)
            writeFile(root + QStringLiteral("/%1/%2/plan.dwg").arg(w).arg(i), QByteArray::number(w * 1000 + i));
    auto writer = [&](int w) {
        for (int i = 0; i < PerWriter; ++i)
            MoveToTrash(root + QStringLiteral("/%1/%2/plan.dwg").arg(w).arg(i), When);
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    const QString trash = HomeTrashDir();
    const QStringList entries = QDir(trash + QStringLiteral("/files")).entryList(QDir::Files);
    EXPECT_EQ(entries.size(), 2 * PerWriter);
    QSet<QByteArray> seen;
    const QByteArray base = QUrl::toPercentEncoding(canonical(root), "/");
    for (const QString& e : entries) {
        const QByteArray content = readFile(trash + QStringLiteral("/files/") + e);
        const int n = content.toInt();
        seen.insert(content);
        EXPECT_EQ(readFile(trash + QStringLiteral("/info/") + e + QStringLiteral(".trashinfo")),
                  infoText(base + "/" + QByteArray::number(n / 1000) + "/" + QByteArray::number(n % 1000) + "/plan.dwg"))
            << e.toStdString();
    }
    EXPECT_EQ(seen.size(), 2 * PerWriter);
}

// A name too long for ".trashinfo" behind it is shortened, its extension kept;
// a home trash the user links elsewhere is followed.
TEST(LocalTrash, LongNamesAndALinkedHomeTrash)
{
    const QString elsewhere = TestEnv::Home() + QStringLiteral("/my-trash");
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, HomeTrashDir()));
    const QString root = TestEnv::Home() + QStringLiteral("/Cloud");
    const QString longName = QString(80, u'算') + QStringLiteral(".dwg");  // 244 bytes
    writeFile(root + u'/' + longName, "long");
    const TTrashMove m = MoveToTrash(root + u'/' + longName, When);
    ASSERT_TRUE(m.Moved) << m.Error.toStdString();
    const QString entry = QFileInfo(m.TrashedAs).fileName();
    EXPECT_EQ(entry, QString(75, u'算') + QStringLiteral(".dwg"));
    EXPECT_EQ(readFile(elsewhere + QStringLiteral("/files/") + entry), "long");
    EXPECT_EQ(readFile(elsewhere + QStringLiteral("/info/") + entry + QStringLiteral(".trashinfo")),
              infoText(QUrl::toPercentEncoding(canonical(root) + u'/' + longName, "/")));
}

// A link as the deleted entry goes to the trash as the link: what it leads
// to stays where it is, whether a file, a folder or nothing. A folder whose
// files are open goes whole; the open file is written on in the trash.
TEST(LocalTrash, LinksAreMovedNotFollowedAndOpenFilesGoWithTheirFolder)
{
    const QString root = TestEnv::Home() + QStringLiteral("/Cloud");
    writeFile(root + QStringLiteral("/target.txt"), "target");
    writeFile(root + QStringLiteral("/plan/a.txt"), "in plan");
    writeFile(root + QStringLiteral("/busy/open.txt"), "open");
    struct Case {
        const char* Name;
        QString Target;  // as the link holds it
    };
    const Case cases[] = {
        {"toFile.txt", QStringLiteral("target.txt")},
        {"toFolder", root + QStringLiteral("/plan")},
        {"dangling", QStringLiteral("nowhere")},
    };
    const QString files = HomeTrashDir() + QStringLiteral("/files/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString link = root + u'/' + QLatin1String(c.Name);
        ASSERT_EQ(::symlink(QFile::encodeName(c.Target).constData(), QFile::encodeName(link).constData()), 0);
        const TTrashMove m = MoveToTrash(link, When);
        ASSERT_TRUE(m.Moved) << m.Error.toStdString();
        EXPECT_EQ(m.TrashedAs, files + QLatin1String(c.Name));
        EXPECT_TRUE(QFileInfo(m.TrashedAs).isSymLink());
        char held[512] = {};
        ASSERT_GT(::readlink(QFile::encodeName(m.TrashedAs).constData(), held, sizeof held - 1), 0);
        EXPECT_EQ(QString::fromUtf8(held), c.Target);
        EXPECT_FALSE(QFileInfo(link).exists() || QFileInfo(link).isSymLink());
    }
    EXPECT_EQ(readFile(root + QStringLiteral("/target.txt")), "target");
    EXPECT_EQ(readFile(root + QStringLiteral("/plan/a.txt")), "in plan");
    // The link to a folder is shown as a folder, and not gone into.
    EXPECT_EQ(entriesBelow(HomeTrashDir() + QStringLiteral("/files")),
              (QStringList{"/dangling", "/toFile.txt", "/toFolder/"}));

    QFile open(root + QStringLiteral("/busy/open.txt"));
    ASSERT_TRUE(open.open(QIODevice::Append));
    const TTrashMove busy = MoveToTrash(root + QStringLiteral("/busy"), When);
    ASSERT_TRUE(busy.Moved) << busy.Error.toStdString();
    open.write(" and written after");
    open.close();
    EXPECT_EQ(readFile(busy.TrashedAs + QStringLiteral("/open.txt")), "open and written after");
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/busy")));
}

// Where no trash can be had the file stays, and the reason is given.
TEST(LocalTrash, NoUsableHomeTrashLeavesTheFileAndTheWorkingFolderAlone)
{
    const QString root = TestEnv::Home() + QStringLiteral("/Cloud");
    const QString work = TestEnv::Root() + QStringLiteral("/work");
    QDir().mkpath(work);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    writeFile(TestEnv::Root() + QStringLiteral("/a-file"), "x");
    struct Case {
        const char* Name;
        QString XdgDataHome;  // empty: unset
        QString Home;
        bool Moved;
    };
    const Case cases[] = {
        // Below a file: no folder can be made there.
        {"underAFile", TestEnv::Root() + QStringLiteral("/a-file/share"), TestEnv::Home(), false},
        // A relative value is no value: the home's default is used.
        {"relativeXdg", QStringLiteral("share"), TestEnv::Home(), true},
        {"relativeXdgAndHome", QStringLiteral("share"), QStringLiteral("home"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ::setenv("XDG_DATA_HOME", QFile::encodeName(c.XdgDataHome).constData(), 1);
        ::setenv("HOME", QFile::encodeName(c.Home).constData(), 1);
        const QString file = root + u'/' + QLatin1String(c.Name) + QStringLiteral(".txt");
        writeFile(file, "kept");
        const TTrashMove m = MoveToTrash(file, When);
        EXPECT_EQ(m.Moved, c.Moved) << m.Error.toStdString();
        if (c.Moved) {
            EXPECT_EQ(m.TrashedAs,
                      TestEnv::Home() + QStringLiteral("/.local/share/Trash/files/") + QLatin1String(c.Name) + ".txt");
        } else {
            EXPECT_FALSE(m.Error.isEmpty());
            EXPECT_EQ(readFile(file), "kept");
        }
    }
    QDir::setCurrent(before);
    EXPECT_EQ(entriesBelow(work), QStringList());
}

// A tmpfs of the test's own: another volume than the home's.
class VolumeTrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs for another volume needs root; this run is not root";
        mnt = TestEnv::Root() + QStringLiteral("/volume");
        QDir().mkpath(mnt);
        if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=4m,mode=755") != 0)
            GTEST_SKIP() << "no tmpfs could be mounted here: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
    }
    QString mnt;
    bool mounted = false;
};

TEST_F(VolumeTrash, TheVolumesOwnTrashWithPathsRelativeToItsTop)
{
    const QString uid = QString::number(::getuid());
    struct Case {
        const char* Name;
        std::function<void(const QString&)> Prepare;  // gets the volume's top
        QString Trash;                                 // below the top; empty: the file stays
    };
    const Case cases[] = {
        {"noSharedTrash", [](const QString&) {}, QStringLiteral("/.Trash-") + uid},
        // The administrator's shared trash: sticky, a folder per user.
        {"stickyShared",
         [](const QString& top) {
             QDir().mkpath(top + QStringLiteral("/.Trash"));
             ::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")).constData(), 01777);
         },
         QStringLiteral("/.Trash/") + uid},
        // Without the sticky bit anyone could take others' files: not used.
        {"sharedNotSticky",
         [](const QString& top) {
             QDir().mkpath(top + QStringLiteral("/.Trash"));
             ::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")).constData(), 0777);
         },
         QStringLiteral("/.Trash-") + uid},
        // A link is not the volume's trash, wherever it leads.
        {"sharedIsALink",
         [](const QString& top) {
             QDir().mkpath(top + QStringLiteral("/elsewhere"));
             ::chmod(QFile::encodeName(top + QStringLiteral("/elsewhere")).constData(), 01777);
             QFile::link(top + QStringLiteral("/elsewhere"), top + QStringLiteral("/.Trash"));
         },
         QStringLiteral("/.Trash-") + uid},
        // A planted link where the user's trash would be: the file stays.
        {"ownTrashIsALink",
         [](const QString& top) {
             QDir().mkpath(top + QStringLiteral("/elsewhere"));
             QFile::link(top + QStringLiteral("/elsewhere"), top + QStringLiteral("/.Trash-") + QString::number(::getuid()));
         },
         QString()},
        // Another user's folder under the user's name: the file stays.
        {"ownTrashOfAnother",
         [](const QString& top) {
             const QByteArray d = QFile::encodeName(top + QStringLiteral("/.Trash-") + QString::number(::getuid()));
             ::mkdir(d.constData(), 0700);
             if (::chown(d.constData(), ::getuid() + 1, ::getgid()) != 0)
                 ADD_FAILURE() << "chown";
         },
         QString()},
    };
    const QString top = canonical(mnt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh volume each time.
        for (const QString& e : QDir(mnt).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            QFileInfo(mnt + u'/' + e).isDir() && !QFileInfo(mnt + u'/' + e).isSymLink()
                ? (void)QDir(mnt + u'/' + e).removeRecursively()
                : (void)QFile::remove(mnt + u'/' + e);
        c.Prepare(top);
        writeFile(mnt + QStringLiteral("/Cloud/d/报价.txt"), "on the volume");
        writeFile(mnt + QStringLiteral("/Cloud/plan/a/b.txt"), "tree");
        const TTrashMove file = MoveToTrash(mnt + QStringLiteral("/Cloud/d/报价.txt"), When);
        const TTrashMove folder = MoveToTrash(mnt + QStringLiteral("/Cloud/plan"), When);
        if (c.Trash.isEmpty()) {
            EXPECT_FALSE(file.Moved);
            EXPECT_FALSE(folder.Moved);
            EXPECT_FALSE(file.Error.isEmpty());
            EXPECT_EQ(readFile(mnt + QStringLiteral("/Cloud/d/报价.txt")), "on the volume");
            EXPECT_EQ(readFile(mnt + QStringLiteral("/Cloud/plan/a/b.txt")), "tree");
            EXPECT_EQ(entriesBelow(mnt + QStringLiteral("/elsewhere")), QStringList());
            continue;
        }
        ASSERT_TRUE(file.Moved && folder.Moved) << file.Error.toStdString() << folder.Error.toStdString();
        const QString trash = top + c.Trash;
        EXPECT_EQ(modeOf(trash), 0700);
        EXPECT_EQ(file.TrashedAs, trash + QStringLiteral("/files/报价.txt"));
        EXPECT_EQ(readFile(file.TrashedAs), "on the volume");
        EXPECT_EQ(readFile(folder.TrashedAs + QStringLiteral("/a/b.txt")), "tree");
        EXPECT_EQ(readFile(file.InfoFile), infoText("Cloud/d/%E6%8A%A5%E4%BB%B7.txt"));
        EXPECT_EQ(readFile(folder.InfoFile), infoText("Cloud/plan"));
        // Nothing went to the home trash, nothing was copied.
        EXPECT_FALSE(QFileInfo::exists(HomeTrashDir() + QStringLiteral("/files/报价.txt")));
        EXPECT_EQ(entriesBelow(mnt + QStringLiteral("/Cloud")), QStringList{"/d/"});
    }
}

// The home trash is where XDG_DATA_HOME is, not where HOME is: with the
// data folder on the file's volume, the file goes to the home trash (made
// there), not to the volume's own.
TEST_F(VolumeTrash, TheDataFolderOnTheFilesVolumeTakesIt)
{
    const QString data = mnt + QStringLiteral("/data");
    ::setenv("XDG_DATA_HOME", QFile::encodeName(data).constData(), 1);
    writeFile(mnt + QStringLiteral("/Cloud/a.txt"), "on the volume");
    const TTrashMove m = MoveToTrash(mnt + QStringLiteral("/Cloud/a.txt"), When);
    ASSERT_TRUE(m.Moved) << m.Error.toStdString();
    EXPECT_EQ(m.TrashedAs, data + QStringLiteral("/Trash/files/a.txt"));
    EXPECT_EQ(readFile(m.InfoFile), infoText(QUrl::toPercentEncoding(canonical(mnt) + QStringLiteral("/Cloud/a.txt"), "/")));
    EXPECT_EQ(entriesBelow(mnt + QStringLiteral("/Cloud")), QStringList());
    EXPECT_FALSE(QFileInfo::exists(mnt + QStringLiteral("/.Trash-") + QString::number(::getuid())));
}

TEST_F(VolumeTrash, AReadOnlyVolumeKeepsTheFile)
{
    writeFile(mnt + QStringLiteral("/Cloud/a.txt"), "stays");
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(mnt).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const TTrashMove m = MoveToTrash(mnt + QStringLiteral("/Cloud/a.txt"), When);
    EXPECT_FALSE(m.Moved);
    EXPECT_TRUE(m.Error.contains(QStringLiteral(".Trash-"))) << m.Error.toStdString();
    EXPECT_EQ(readFile(mnt + QStringLiteral("/Cloud/a.txt")), "stays");
}

} // namespace
