// A cost file's page in shellhost's preview pane, from end to end: nimbra
// uploads the file, korvane-cloud derives its "data" record, which reaches
// nimbra with its next synchronisation; nimbra's own metadata tasks fetch the
// record's content and template into the folders it records, and the preview
// handler nimbra registered shows the page.
#include "FixtureDrawing.h"
#include "LocalFileDb.h"
#include "NimbraProgram.h"
#include "NimbraTestSupport.h"
#include "Paths.h"
#include "ShellHostForm.h"
#include "TestEnv.h"
#include "XcbClose.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

const char* const kCostXsl = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html"/>
<xsl:template match="/cost"><html><head><title>造价</title></head>
<body style="font-size:20px"><h2><xsl:value-of select="@title"/></h2><table border="1">
<xsl:for-each select="item"><tr><td><xsl:value-of select="@name"/></td><td><xsl:value-of select="@qty"/></td></tr></xsl:for-each>
</table></body></html></xsl:template>
</xsl:stylesheet>)";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The MetaData column of a row of nimbra's index, read beside the running program.
QString IndexMetaData(TLocalFileDb& db, const QString& cloudPath) { return db.GetFileMetaData(cloudPath); }

} // namespace

TEST(NimbraPreview, CostFilePageFromTheServiceInThePreviewPane)
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TNimbraRun run;
    ASSERT_TRUE(run.Start(QStringLiteral("fay")));
    const QString& root = run.Root;

    const QByteArray content = "cost file content";
    const QString tpl = TestEnv::Root() + QStringLiteral("/cost.xsl");
    ASSERT_TRUE(writeFile(tpl, kCostXsl));
    run.Cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), QStringLiteral("template/Cost.xsl"), tpl});

    ASSERT_TRUE(writeFile(root + QStringLiteral("/工程.KWB"), content));
    ASSERT_TRUE(WaitUntil(
        [&] { return run.Cloud.Admin({QStringLiteral("files"), QStringLiteral("fay")}).contains("/工程.KWB\t"); }, 20000));
    // The service derives the file's metadata: one "data" record naming its
    // content in the metadata store (by the file's content id) and its template.
    const QString fileId =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()).toUpper();
    const QString xml = TestEnv::Root() + QStringLiteral("/cost.xml");
    ASSERT_TRUE(writeFile(xml, "<cost title='给水工程'><item name='镀锌钢管DN25' qty='12.5'/></cost>"));
    run.Cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), QStringLiteral("meta/") + fileId, xml});
    const QString record = QStringLiteral(R"({"1":{"Name":"工程","MetaType":"data","TemplateId":"Cost.xsl","Meta":"","MetaId":"%1"}})")
                               .arg(fileId);
    run.Cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("fay"), QStringLiteral("/工程.KWB"),
                     QStringLiteral("--text"), record});

    // nimbra's own synchronisation takes the record into its index.
    TLocalFileDb db(run.UserId);
    const QString tplDir = db.GetUserEnv(QStringLiteral("TemplateDir"));
    ASSERT_FALSE(tplDir.isEmpty());
    const auto indexMeta = [&] { return IndexMetaData(db, QStringLiteral("/工程.KWB")); };
    ASSERT_TRUE(WaitUntil([&] { return indexMeta().contains(QStringLiteral("Cost.xsl")); }, 30000)) << indexMeta().toStdString();
    // The record came with a synchronisation; nimbra's metadata tasks fetch
    // its content and template into the folders it records for the preview.
    const QString metaDir = db.GetUserEnv(QStringLiteral("MetaDir"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return QFileInfo::exists(SharedFileName(metaDir, fileId)) &&
                   QFileInfo::exists(SharedFileName(tplDir, QStringLiteral("Cost.xsl")));
        },
        30000));

    TShellHostForm form(root);
    form.resize(980, 520);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    ASSERT_TRUE(WaitUntil([&] { return form.ItemOf(QStringLiteral("工程.KWB")) != nullptr; }, 5000));
    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("工程.KWB")));
    auto* view = form.PreviewPane()->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1"));
    ASSERT_TRUE(view);
    // The page is read again until it shows the cost file: on a loaded
    // machine the web engine takes long to start and load it. What is read
    // outlives the page (an answer may come as it goes).
    struct Read {
        QString Text;
        bool Asking = false;
    };
    const auto read = std::make_shared<Read>();
    const bool shown = QTest::qWaitFor(
        [&] {
            if (!read->Asking) {
                read->Asking = true;
                view->page()->toPlainText([read](const QString& t) {
                    read->Text = t;
                    read->Asking = false;
                });
            }
            return read->Text.contains(QStringLiteral("给水工程")) && read->Text.contains(QStringLiteral("镀锌钢管DN25"));
        },
        120000);
    EXPECT_TRUE(shown) << read->Text.toStdString();
    QFile page(tplDir + QStringLiteral("/Kwb.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray bytes = page.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains("<!-- saved from url=(0016)http://localhost -->\r\n<head>"));
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-preview-kwb"));

    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}

namespace {

// The commands of the example in Nimbra's documentation (docs/nimbra.md, linked
// from the README) that begins with the given words: its first indented block,
// continuation lines joined.
QStringList ReadmeExample(const QString& opening)
{
    QFile f(QStringLiteral(KORVANE_SOURCE_DIR "/docs/nimbra.md"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    const qsizetype at = text.indexOf(opening);
    if (at < 0)
        return {};
    QStringList commands;
    QString pending;
    bool inBlock = false;
    for (const QString& line : text.mid(at).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("    "))) {
            if (inBlock)
                break;
            continue;
        }
        inBlock = true;
        pending += line.trimmed();
        if (pending.endsWith(QLatin1Char('\\'))) {
            pending.chop(1);
            continue;
        }
        commands << pending;
        pending.clear();
    }
    return commands;
}

// The last tray hint the program logged.
QString LastTrayHint(const QString& programDir)
{
    const QString log = ProgramLog(programDir);
    const QString mark = QStringLiteral("Tray, ");
    const qsizetype at = log.lastIndexOf(mark);
    return at < 0 ? QString() : log.mid(at + mark.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

// The README's cost-file example, its commands run as written from a clone
// with its build: the record reaches Nimbra, every task it queues finishes,
// and the tray is back in step.
TEST(NimbraPreview, TheReadmesCostExampleEndsInStep)
{
    const QStringList commands = ReadmeExample(QStringLiteral("To see a cost file's page in `shellhost`"));
    ASSERT_EQ(commands.size(), 2) << commands.join(QLatin1Char('\n')).toStdString();
    TNimbraRun run;
    ASSERT_TRUE(run.Start(QStringLiteral("demo")));
    ASSERT_TRUE(writeFile(run.Root + QStringLiteral("/plan.KWB"), "plan of the water supply"));
    ASSERT_TRUE(WaitUntil(
        [&] { return run.Cloud.Admin({QStringLiteral("files"), QStringLiteral("demo")}).contains("/plan.KWB\t"); }, 20000));

    // A clone: its build folder is this build.
    const QString clone = TestEnv::Root() + QStringLiteral("/clone");
    QDir().mkpath(clone);
    ASSERT_TRUE(QFile::link(QStringLiteral(KORVANE_BINARY_DIR), clone + QStringLiteral("/build")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_CLOUD_DIR"), run.Cloud.DataDir());
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        QProcess sh;
        sh.setProcessEnvironment(env);
        sh.setWorkingDirectory(clone);
        sh.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
        ASSERT_TRUE(sh.waitForFinished(30000));
        EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
    }

    TLocalFileDb db(run.UserId);
    ASSERT_TRUE(WaitUntil([&] { return IndexMetaData(db, QStringLiteral("/plan.KWB")).contains(QStringLiteral("cost.xsl")); },
                          30000))
        << IndexMetaData(db, QStringLiteral("/plan.KWB")).toStdString();
    // The record's tasks finish: the template arrives, no task is left, the tray is in step.
    const QString tplDir = db.GetUserEnv(QStringLiteral("TemplateDir"));
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(SharedFileName(tplDir, QStringLiteral("cost.xsl"))); }, 30000));
    EXPECT_TRUE(WaitUntil([&] { return db.TaskCount() == 0 && LastTrayHint(run.ProgramDir) == QStringLiteral("Halvoran造价云盘"); },
                          30000))
        << db.TaskCount() << " tasks; tray: " << LastTrayHint(run.ProgramDir).toStdString();
    // and stay so over a few more synchronisations: what a periodic one
    // queues (its refresh of the attributes, every half minute) is done
    // within moments, where a task left over stays
    WaitUntil([] { return false; }, 3000);
    EXPECT_TRUE(WaitUntil([&] { return db.TaskCount() == 0; }, 10000)) << db.TaskCount() << " tasks";
    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}

namespace {

// Processes of this user whose command line holds text; their ids.
QList<qint64> processesWith(const QByteArray& text)
{
    QList<qint64> out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 id = pid.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            out << id;
    }
    return out;
}

// The whole X screen, other programs' windows included.
QImage screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

} // namespace

// A drawing from end to end: nimbra uploads it, korvane-cloud derives its
// cache, nimbra fetches the cache files with the record, the preview shows the
// picture and "图纸查看" opens the drawing in lumetra, which shows the package
// under the name of the file selected (of two with the same content). A drawing with nothing
// in it is derived as the viewer reads it: its pane says it is empty. A drawing read in
// part is shown from its package saying so.
TEST(NimbraPreview, DrawingCacheDerivedFetchedAndShown)
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TNimbraRun run;
    ASSERT_TRUE(run.Start(QStringLiteral("gus")));
    QDir().mkpath(run.ProgramDir + QStringLiteral("Varo"));
    ASSERT_TRUE(QFile::link(QStringLiteral(LUMETRA_BIN), run.ProgramDir + QStringLiteral("Varo/lumetra")));

    const QString sample = test_fixtures::fixtureDrawing(QStringLiteral("sample_AC1032.dwg"));
    KORVANE_SKIP_WITHOUT_FIXTURES(!sample.isEmpty());
    QFile in(sample);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString fp = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()).toUpper();
    ASSERT_TRUE(writeFile(run.Root + QStringLiteral("/sample_AC1032.dwg"), bytes));
    // A second file of the same content: the viewer names the one selected.
    ASSERT_TRUE(writeFile(run.Root + QStringLiteral("/给水平面图.dwg"), bytes));
    QFile emptyIn(test_fixtures::fixtureDrawing(QStringLiteral("empty.dwg")));
    ASSERT_TRUE(emptyIn.open(QIODevice::ReadOnly));
    const QByteArray emptyBytes = emptyIn.readAll();
    const QString emptyFp =
        QString::fromLatin1(QCryptographicHash::hash(emptyBytes, QCryptographicHash::Md5).toHex()).toUpper();
    ASSERT_TRUE(writeFile(run.Root + QStringLiteral("/empty.dwg"), emptyBytes));

    TLocalFileDb db(run.UserId);
    QString cacheDir;
    ASSERT_TRUE(WaitUntil([&] { return !(cacheDir = db.GetUserEnv(QStringLiteral("CadCachedir"))).isEmpty(); }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return IndexMetaData(db, QStringLiteral("/sample_AC1032.dwg")).contains(QStringLiteral("DwgCache")); },
                          180000))
        << IndexMetaData(db, QStringLiteral("/sample_AC1032.dwg")).toStdString();
    const QString pvg = SharedFileName(cacheDir, fp + QStringLiteral(".Pvg"));
    const QString picture = SharedFileName(cacheDir + QStringLiteral("/Cache"), fp + QStringLiteral("_0000.png"));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(pvg) && QFileInfo::exists(picture); }, 60000));

    TShellHostForm form(run.Root);
    form.resize(900, 640);
    form.move(0, 0);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    ASSERT_TRUE(WaitUntil([&] { return form.ItemOf(QStringLiteral("给水平面图.dwg")) != nullptr; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return IndexMetaData(db, QStringLiteral("/给水平面图.dwg")).contains(QStringLiteral("DwgCache")); },
                          180000));
    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("给水平面图.dwg")));
    auto* image = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("Image1"));
    ASSERT_TRUE(image);
    ASSERT_TRUE(QTest::qWaitFor([&] { return image->isVisible(); }, 5000));
    QTest::qWait(200);
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-preview-dwg"));

    // "图纸查看": lumetra on the selected drawing, shown from its package and
    // titled with the selected file's name, drawn on the screen.
    auto* button = form.PreviewPane()->findChild<QToolButton*>(QStringLiteral("ShowDwgBtn"));
    ASSERT_TRUE(button);
    const QImage before = screen();
    QTest::mouseClick(button, Qt::LeftButton);
    QList<qint64> viewers;
    const QByteArray chosen = QFile::encodeName(run.Root + QStringLiteral("/给水平面图.dwg"));
    ASSERT_TRUE(WaitUntil([&] { return !(viewers = processesWith(chosen)).isEmpty(); }, 10000));
    // Until its window has come up and drawn (the screen changes), then a moment more.
    EXPECT_TRUE(WaitUntil([&] { return screen() != before; }, 30000));
    QStringList titles;
    EXPECT_TRUE(WaitUntil(
        [&] {
            titles.clear();
            for (qint64 pid : viewers)
                viewer_test::CloseWindows(pid, [&](const QString& title) {
                    titles << title;
                    return false;
                });
            return titles.contains(QStringLiteral("图纸: 给水平面图.dwg"));
        },
        30000))
        << titles.join(QStringLiteral(" | ")).toStdString();
    QTest::qWait(3000);
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("nimbra-preview-dwg-lumetra"));
    for (qint64 pid : viewers)
        ::kill(static_cast<pid_t>(pid), SIGTERM);

    ASSERT_TRUE(WaitUntil([&] { return IndexMetaData(db, QStringLiteral("/empty.dwg")).contains(QStringLiteral("DwgCache")); },
                          180000))
        << IndexMetaData(db, QStringLiteral("/empty.dwg")).toStdString();
    const QString emptyPicture = SharedFileName(cacheDir + QStringLiteral("/Cache"), emptyFp + QStringLiteral("_0000.png"));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(emptyPicture); }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return form.ItemOf(QStringLiteral("empty.dwg")) != nullptr; }, 5000));
    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("empty.dwg")));
    // The pane says the drawing is empty (a viewer may be made anew for the
    // file, so it is looked up again) rather than show its blank sheet.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* said = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("EmptyLabel"));
            auto* shown = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("Image1"));
            return said && said->isVisible() && said->text() == QStringLiteral("图纸为空") && shown && !shown->isVisible();
        },
        10000));
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-preview-dwg-empty"));

    // A drawing read only in part (a 2010 DWG with 64 zero bytes in its object data):
    // its package carries what the reading found, and "图纸查看" shows it saying so in
    // a "提示" box, as the viewer does opening the file itself (it used to show the
    // package without a word, entities missing).
    QFile damagedIn(test_fixtures::fixtureDrawing(QStringLiteral("sample_AC1024.dwg")));
    ASSERT_TRUE(damagedIn.open(QIODevice::ReadOnly));
    QByteArray damaged = damagedIn.readAll();
    damaged.replace(damaged.size() / 20, 64, QByteArray(64, '\0'));
    const QString damagedFp =
        QString::fromLatin1(QCryptographicHash::hash(damaged, QCryptographicHash::Md5).toHex()).toUpper();
    ASSERT_TRUE(writeFile(run.Root + QStringLiteral("/坏页.dwg"), damaged));
    ASSERT_TRUE(WaitUntil([&] { return IndexMetaData(db, QStringLiteral("/坏页.dwg")).contains(QStringLiteral("DwgCache")); },
                          180000))
        << IndexMetaData(db, QStringLiteral("/坏页.dwg")).toStdString();
    const QString damagedPvg = SharedFileName(cacheDir, damagedFp + QStringLiteral(".Pvg"));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(damagedPvg); }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return form.ItemOf(QStringLiteral("坏页.dwg")) != nullptr; }, 5000));
    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("坏页.dwg")));
    QTest::qWait(500);
    QTest::mouseClick(form.PreviewPane()->findChild<QToolButton*>(QStringLiteral("ShowDwgBtn")), Qt::LeftButton);
    QList<qint64> partial;
    const QByteArray damagedName = QFile::encodeName(run.Root + QStringLiteral("/坏页.dwg"));
    ASSERT_TRUE(WaitUntil([&] { return !(partial = processesWith(damagedName)).isEmpty(); }, 10000));
    QStringList seen;
    EXPECT_TRUE(WaitUntil(
        [&] {
            seen.clear();
            for (qint64 pid : partial)
                viewer_test::CloseWindows(pid, [&](const QString& title) {
                    seen << title;
                    return false;
                });
            return seen.contains(QStringLiteral("提示")) && seen.contains(QStringLiteral("图纸: 坏页.dwg"));
        },
        60000))
        << seen.join(QStringLiteral(" | ")).toStdString();
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("nimbra-preview-dwg-read-in-part"));
    for (qint64 pid : partial)
        ::kill(static_cast<pid_t>(pid), SIGTERM);

    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}
