// The package path as "图纸查看" takes it: the service's converter derives a
// drawing's package from its working copy, the client holds it (its index and
// drawing cache folder), and the viewer, given the user's file, shows the
// package. What reading found travels with the package and the viewer says it
// exactly as it does opening the file itself: read in part (cut, damaged), and
// the question about external references not found; where the file itself is
// refused, the converter refuses too and there is no package.
#include "FormViewDwg.h"

#include "CadReadProcess.h"
#include "DrawingPackage.h"
#include "InitialEnv.h"
#include "MemoryLog.h"
#include "OrgDrawCacheDb.h"
#include "Paths.h"
#include "Prompt.h"
#include "PvgPackage.h"
#include "Registry.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest/QTest>

#include <sqlite3.h>

namespace {

using viewer_test::fixtureDrawing;

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ViewerPackageRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialEnvironment(); }
    void SetUp() override
    {
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
        Prompts = std::make_shared<TScriptedPrompt>();
        OldPrompt = SetPromptService(Prompts);
        Dir = TestEnv::Root() + QStringLiteral("/package-read/");
        QDir(Dir).removeRecursively();
        QDir().mkpath(Dir + QStringLiteral("cloud"));
        QDir().mkpath(Dir + QStringLiteral("service"));
        QDir().mkpath(Dir + QStringLiteral("client-cache"));
        QDir().mkpath(Dir + QStringLiteral("client-data"));
    }
    void TearDown() override
    {
        // no client here for the other tests
        TRegistry reg;
        if (reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), true))
            reg.WriteString(QStringLiteral("Current"), QString());
        SetPromptService(OldPrompt);
        SetDefaultLogServer(nullptr);
        GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
    }

    // The user's file in the cloud folder.
    QString UserFile(const QString& name, const QByteArray& bytes)
    {
        return viewer_test::writeTestFile(QStringLiteral("package-read/cloud/") + name, bytes);
    }

    // The service's converter on its own working copy of the file ("drawing" and the
    // kind's extension, in a folder of its own), under the user's name.
    TDrawingPackageResult Derive(const QString& user, QString& out)
    {
        const QString work = Dir + QStringLiteral("service/derive-%1/").arg(++Derived);
        QDir().mkpath(work);
        const QString copy = work + QStringLiteral("drawing.") + QFileInfo(user).suffix();
        QFile::copy(user, copy);
        out = work + QStringLiteral("out");
        // a cache of the service's own, as cad-derive has: nothing the viewer cached
        QDir().mkpath(work + QStringLiteral("cache"));
        const QString viewers = ReadMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"),
                                                     QStringLiteral("DwgCacheDir"), QString());
        WriteMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"), QStringLiteral("DwgCacheDir"),
                              work + QStringLiteral("cache/"));
        TDrawingPackageResult r;
        {
            TOrgDrawCacheDb cache;
            r = DeriveDrawingPackage(cache, copy, out, QFileInfo(user).fileName());
        }
        WriteMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"), QStringLiteral("DwgCacheDir"), viewers);
        return r;
    }

    // The client holds the package made into out for the user's file.
    void ClientHolds(const QString& user, const QString& out, const QString& fp)
    {
        const QString cache = Dir + QStringLiteral("client-cache");
        ASSERT_TRUE(QFile::copy(out + QStringLiteral("/QzDwgViewer/") + fp.toUpper() + QStringLiteral(".Pvg"),
                                SharedFileName(cache, fp.toUpper() + QStringLiteral(".Pvg"))));
        ClientIndexes(user, fp);
    }

    // The client's index knows the user's file by its content, with the metadata
    // the service gave it (none: not derived yet); its drawing cache folder is client-cache.
    void ClientIndexes(const QString& user, const QString& fp, const QString& meta = QString())
    {
        const QString cache = Dir + QStringLiteral("client-cache");
        const QString data = Dir + QStringLiteral("client-data");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((data + QStringLiteral("/FileIndexs.db")).toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray sql =
            "CREATE TABLE IF NOT EXISTS [UserEnv] ([Key] [varchar] (100) PRIMARY KEY, [Value] [varchar] (1000) );"
            "CREATE TABLE IF NOT EXISTS [FileIndex] ([Path] [varchar] (1000) PRIMARY KEY COLLATE NOCASE,[DataVer] [int] ,"
            "[ModiDate] [DateTime] ,[FileId] [varchar] (50),[Size] [int], [State] [int], [MetaData] [varchar] (1000));"
            "INSERT OR REPLACE INTO UserEnv VALUES('CadCachedir', '" + cache.toUtf8() + "');";
        EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_stmt* q = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO FileIndex(Path, FileId, MetaData) VALUES(?, ?, ?)", -1, &q,
                                     nullptr),
                  SQLITE_OK);
        const QByteArray path = (QLatin1Char('/') + QFileInfo(user).fileName()).toUtf8(), id = fp.toLower().toLatin1(),
                         metaBytes = meta.toUtf8();
        sqlite3_bind_text(q, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(q, 2, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        if (meta.isNull())
            sqlite3_bind_null(q, 3);
        else
            sqlite3_bind_text(q, 3, metaBytes.constData(), int(metaBytes.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(q), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(q);
        sqlite3_close(db);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), true));
        reg.WriteString(QStringLiteral("Current"), data);
    }

    struct TShown {
        std::vector<TScriptedPrompt::TCall> Boxes;
        int ExitCode = -1;
        bool Visible = false;
        QString Title;
        bool FromPackage = false;
    };

    // The viewer on the user's file, as "图纸查看" starts it: its boxes, exit code and window.
    TShown Show(const QString& file)
    {
        TShown s;
        const size_t before = Prompts->Calls().size();
        TFormViewDwg w(file);
        w.show();
        if (!viewer_test::waitShown(w))
            return s;
        QTest::qWait(100);
        const auto calls = Prompts->Calls();
        s.Boxes.assign(calls.begin() + qsizetype(before), calls.end());
        s.ExitCode = w.ExitCode();
        s.Visible = w.isVisible();
        s.Title = w.windowTitle();
        s.FromPackage = w.DrawAttrib()->Url == QFileInfo(file).fileName();
        return s;
    }

    std::shared_ptr<TMemoryLog> Log;
    std::shared_ptr<TScriptedPrompt> Prompts;
    std::shared_ptr<IPromptService> OldPrompt;
    QString Dir;
    int Derived = 0;
};

} // namespace

// Drawings read only in part: a text DXF cut inside its entities, a 2010 DWG with 64
// zero bytes in its object data, a 2007 DWG missing its last bytes. From the client's
// package the viewer shows what was read and says the very words it says opening the
// file itself (box, title, icon, exit code); the package of a cut DXF is made (the
// converter used to fail on it in English). A whole drawing's package says nothing.
TEST_F(ViewerPackageRead, ADrawingReadInPartSaysSoFromItsPackageAsFromItsFile)
{
    KORVANE_SKIP_WITHOUT_FIXTURES(!fixtureDrawing(QStringLiteral("sample_AC1024.dwg")).isEmpty());
    const QByteArray dxf = FileBytes(fixtureDrawing(QStringLiteral("sample_AC1015_ascii.dxf")));
    QByteArray dwg = FileBytes(fixtureDrawing(QStringLiteral("sample_AC1024.dwg")));
    dwg.replace(dwg.size() / 20, 64, QByteArray(64, '\0'));
    const QByteArray dwg2007 = FileBytes(fixtureDrawing(QStringLiteral("sample_AC1021.dwg")));
    const QByteArray whole = FileBytes(fixtureDrawing(QStringLiteral("sample_AC1032_ascii.dxf")));
    struct TCase {
        QString Name;
        QByteArray Bytes;
        QString Word;  // in the box
    } const cases[] = {
        {QStringLiteral("切到图元.dxf"), dxf.left(dxf.indexOf("ENTITIES") + 40000), QStringLiteral("不完整")},
        {QStringLiteral("坏页.dwg"), dwg, QStringLiteral("对象数据段")},
        {QStringLiteral("少结尾.dwg"), dwg2007.left(dwg2007.size() - 1), QStringLiteral("不完整")},
        {QStringLiteral("完整.dxf"), whole, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString user = UserFile(c.Name, c.Bytes);
        ASSERT_FALSE(user.isEmpty());
        const TShown direct = Show(user);
        QString out;
        const TDrawingPackageResult derived = Derive(user, out);
        ASSERT_TRUE(derived.Ok) << derived.Reason.toStdString() << " " << derived.Detail.toStdString();
        // the records name the drawing as the user does, not the service's working copy
        const QString xml = QString::fromUtf8(FileBytes(out + QStringLiteral("/attrib.xml")));
        EXPECT_FALSE(xml.contains(QStringLiteral("derive-"))) << xml.left(400).toStdString();
        ClientHolds(user, out, derived.Fingerprint);
        const TShown packaged = Show(user);
        EXPECT_TRUE(packaged.FromPackage);
        EXPECT_FALSE(direct.FromPackage);
        ASSERT_EQ(packaged.Boxes.size(), direct.Boxes.size()) << Log->Lines().join('\n').toStdString();
        ASSERT_EQ(direct.Boxes.size(), c.Word.isEmpty() ? 0u : 1u);
        for (size_t i = 0; i < direct.Boxes.size(); ++i) {
            EXPECT_EQ(packaged.Boxes[i].Text, direct.Boxes[i].Text);
            EXPECT_EQ(packaged.Boxes[i].Caption, direct.Boxes[i].Caption);
            EXPECT_EQ(packaged.Boxes[i].Flags, direct.Boxes[i].Flags);
            EXPECT_TRUE(direct.Boxes[i].Text.contains(QStringLiteral("只读出了一部分"))) << direct.Boxes[i].Text.toStdString();
            EXPECT_TRUE(direct.Boxes[i].Text.contains(c.Word)) << direct.Boxes[i].Text.toStdString();
            EXPECT_TRUE(direct.Boxes[i].Text.contains(c.Name)) << direct.Boxes[i].Text.toStdString();
        }
        EXPECT_EQ(packaged.ExitCode, direct.ExitCode);
        EXPECT_EQ(packaged.ExitCode, 0);
        EXPECT_EQ(packaged.Title, direct.Title);
        EXPECT_TRUE(packaged.Visible);
    }
}

// A drawing read in part whose cached entry here says nothing of it (made while the
// file was written anew, as a client's synchronisation does, so the reading's
// findings were lost), opened before the client holds its package: the service's
// record in the client's index says what its reading found, and the viewer says
// it as it does for the file itself. A 2007 DWG, whose damage its reader alone
// finds (the file's own checks tell nothing), with 64 zero bytes at a quarter.
TEST_F(ViewerPackageRead, ACachedDrawingReadInPartIsSaidFromTheServicesRecord)
{
    KORVANE_SKIP_WITHOUT_FIXTURES(!fixtureDrawing(QStringLiteral("sample_AC1021.dwg")).isEmpty());
    QByteArray dwg = FileBytes(fixtureDrawing(QStringLiteral("sample_AC1021.dwg")));
    dwg.replace(dwg.size() / 4, 64, QByteArray(64, '\0'));
    const QString user = UserFile(QStringLiteral("坏数据.dwg"), dwg);
    ASSERT_FALSE(user.isEmpty());
    QString out;
    const TDrawingPackageResult derived = Derive(user, out);
    ASSERT_TRUE(derived.Ok) << derived.Reason.toStdString();
    ASSERT_TRUE(derived.ReadNote.contains(QStringLiteral("文件已损坏"))) << derived.ReadNote.toStdString();
    // The viewer's cache holds the drawing as read, without a word of it.
    {
        auto cache = GlobalContainer()->ResolveAs<IOrgDrawCache>();
        ASSERT_TRUE(cache);
        TDocument doc;
        TDrawAttrib attrib;
        ASSERT_TRUE(cache->LoadFile(user, &doc, &attrib, false));
        ASSERT_GT(doc.Entities().Count(), 0);
        cache->SaveAttrib(user, derived.Fingerprint, &doc, &attrib);
        ASSERT_TRUE(QFileInfo::exists(cache->GetDocFileName(derived.Fingerprint)));
    }
    {
        QFile f(user);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    }
    // The client's index: the file and the service's record of it; no package yet.
    const QString record = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("坏数据.dwg"),
                                   QJsonObject{{QStringLiteral("Name"), QStringLiteral("坏数据.dwg")},
                                               {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                                               {QStringLiteral("Meta"), QString::fromUtf8(FileBytes(out + QStringLiteral("/attrib.xml")))}}}})
            .toJson(QJsonDocument::Compact));
    ClientIndexes(user, derived.Fingerprint, record);
    if (HasFatalFailure())
        return;

    const TShown shown = Show(user);
    EXPECT_FALSE(shown.FromPackage);
    ASSERT_EQ(shown.Boxes.size(), 1u) << Log->Lines().join('\n').toStdString();
    EXPECT_TRUE(shown.Boxes[0].Text.contains(QStringLiteral("只读出了一部分"))) << shown.Boxes[0].Text.toStdString();
    EXPECT_TRUE(shown.Boxes[0].Text.contains(derived.ReadNote)) << shown.Boxes[0].Text.toStdString();
    EXPECT_TRUE(shown.Boxes[0].Text.contains(QStringLiteral("坏数据.dwg"))) << shown.Boxes[0].Text.toStdString();
    EXPECT_EQ(shown.Boxes[0].Flags & MB_ICONMASK, unsigned(MB_ICONWARNING));
    EXPECT_EQ(shown.ExitCode, 0);
    EXPECT_TRUE(shown.Visible);
}

// A drawing the viewer refuses opening the file (the R12 sample cut at 30 %, which its
// reader reads as a whole, empty drawing) gets no package: the converter refuses it with
// the viewer's own reason, in the user's words, naming neither its working copy nor
// its folder.
TEST_F(ViewerPackageRead, ADrawingTheViewerRefusesGetsNoPackage)
{
    KORVANE_SKIP_WITHOUT_FIXTURES(!fixtureDrawing(QStringLiteral("sample_AC1009_ascii.dxf")).isEmpty());
    const QByteArray r12 = FileBytes(fixtureDrawing(QStringLiteral("sample_AC1009_ascii.dxf")));
    const QString user = UserFile(QStringLiteral("切了.dxf"), r12.left(qsizetype(r12.size() * 0.3)));
    const TShown direct = Show(user);
    ASSERT_EQ(direct.Boxes.size(), 1u);
    EXPECT_EQ(direct.ExitCode, 1);
    QString out;
    const TDrawingPackageResult derived = Derive(user, out);
    EXPECT_FALSE(derived.Ok);
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/attrib.xml")));
    EXPECT_TRUE(QDir(out + QStringLiteral("/QzDwgViewer")).entryList({QStringLiteral("*.Pvg")}).isEmpty());
    // the words the viewer's box gives after the drawing's name
    EXPECT_EQ(QStringLiteral("无法打开图纸“切了.dxf”: ") + derived.Reason, direct.Boxes[0].Text);
    EXPECT_FALSE(derived.Reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << derived.Reason.toStdString();
    EXPECT_FALSE(derived.Reason.contains(Dir)) << derived.Reason.toStdString();
}

// The question about external references not found keeps working from the package: the
// service read the drawing where its references are not (its own working folder) and
// the package names them; the viewer looks for them beside the user's file as the
// reader would, asks as for the file itself when they are not there ("否": nothing is
// shown, exit code 1; "是" or closing it: the drawing), and asks nothing when they are.
TEST_F(ViewerPackageRead, TheMissingReferenceQuestionComesFromThePackageToo)
{
    const QByteArray dxf =
        "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n"
        "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n5\n30\n8\n0\n2\nSITE\n70\n4\n10\n0\n20\n0\n30\n0\n3\nSITE\n"
        "1\nC:\\plans\\site_plan.dwg\n0\nENDBLK\n5\n31\n8\n0\n100\nAcDbBlockEnd\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n0\nLINE\n5\n40\n8\n0\n10\n0\n20\n0\n30\n0\n11\n100\n21\n50\n31\n0\n"
        "0\nENDSEC\n0\nEOF\n";
    const QString user = UserFile(QStringLiteral("with_site.dxf"), dxf);
    ASSERT_FALSE(user.isEmpty());
    const TShown direct = Show(user);
    ASSERT_EQ(direct.Boxes.size(), 1u);
    EXPECT_EQ(direct.Boxes[0].Caption, QStringLiteral("警告"));
    QString out;
    const TDrawingPackageResult derived = Derive(user, out);
    ASSERT_TRUE(derived.Ok) << derived.Reason.toStdString();
    ClientHolds(user, out, derived.Fingerprint);
    {
        SCOPED_TRACE("closed or yes: the drawing");
        const TShown s = Show(user);
        EXPECT_TRUE(s.FromPackage);
        ASSERT_EQ(s.Boxes.size(), 1u);
        EXPECT_EQ(s.Boxes[0].Text, direct.Boxes[0].Text);
        EXPECT_EQ(s.Boxes[0].Caption, direct.Boxes[0].Caption);
        EXPECT_EQ(s.Boxes[0].Flags, direct.Boxes[0].Flags);
        EXPECT_EQ(s.ExitCode, 0);
        EXPECT_TRUE(s.Visible);
    }
    {
        SCOPED_TRACE("no: nothing shown");
        Prompts->PushAnswer(IDNO);
        const TShown s = Show(user);
        ASSERT_EQ(s.Boxes.size(), 1u);
        EXPECT_EQ(s.Boxes[0].Text, direct.Boxes[0].Text);
        EXPECT_EQ(s.ExitCode, 1);
        EXPECT_FALSE(s.Visible);
    }
    {
        SCOPED_TRACE("the reference beside the user's file: no question");
        ASSERT_FALSE(UserFile(QStringLiteral("site_plan.dwg"), "AC1032").isEmpty());
        const TShown s = Show(user);
        EXPECT_TRUE(s.FromPackage);
        EXPECT_TRUE(s.Boxes.empty()) << s.Boxes.front().Text.toStdString();
        EXPECT_EQ(s.ExitCode, 0);
        EXPECT_TRUE(s.Visible);
    }
}
