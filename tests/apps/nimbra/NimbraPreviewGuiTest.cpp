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
QString IndexMetaData(TLocalFileDb& db, const QString& cloudPath)
{
    QString meta;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(db.FileName().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(raw, 5000);
        sqlite3_stmt* st = nullptr;
        const QByteArray path = cloudPath.toUtf8();
        if (sqlite3_prepare_v2(raw, "select MetaData from FileIndex where Path = ?", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(st, 1, path.constData(), static_cast<int>(path.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            meta = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(raw);
    return meta;
}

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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(WaitUntil([&] { return form.ItemOf(QStringLiteral("工程.KWB")) != nullptr; }, 5000));
    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("工程.KWB")));
    auto* view = form.PreviewPane()->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1"));
    ASSERT_TRUE(view);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    ASSERT_TRUE(loaded.wait(30000));
    QString text;
    view->page()->toPlainText([&](const QString& t) { text = t; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 10000));
    EXPECT_TRUE(text.contains(QStringLiteral("给水工程"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("镀锌钢管DN25"))) << text.toStdString();
    QFile page(tplDir + QStringLiteral("/Kwb.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray bytes = page.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains("<!-- saved from url=(0016)http://localhost -->\r\n<head>"));
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-preview-kwb"));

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
// picture and "图纸查看" opens the package in lumetra. A drawing with nothing
// in it is derived as the viewer reads it: its pane shows the empty sheet.
TEST(NimbraPreview, DrawingCacheDerivedFetchedAndShown)
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TNimbraRun run;
    ASSERT_TRUE(run.Start(QStringLiteral("gus")));
    QDir().mkpath(run.ProgramDir + QStringLiteral("Varo"));
    ASSERT_TRUE(QFile::link(QStringLiteral(LUMETRA_BIN), run.ProgramDir + QStringLiteral("Varo/lumetra")));

    const QString sample = test_fixtures::fixtureDrawing(QStringLiteral("sample_AC1032.dwg"));
    QFile in(sample);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString fp = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()).toUpper();
    ASSERT_TRUE(writeFile(run.Root + QStringLiteral("/sample_AC1032.dwg"), bytes));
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(WaitUntil([&] { return form.ItemOf(QStringLiteral("sample_AC1032.dwg")) != nullptr; }, 5000));
    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("sample_AC1032.dwg")));
    auto* image = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("Image1"));
    ASSERT_TRUE(image);
    ASSERT_TRUE(QTest::qWaitFor([&] { return image->isVisible(); }, 5000));
    QTest::qWait(200);
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-preview-dwg"));

    // "图纸查看": lumetra on the package, drawn on the screen.
    auto* button = form.PreviewPane()->findChild<QToolButton*>(QStringLiteral("ShowDwgBtn"));
    ASSERT_TRUE(button);
    const QImage before = screen();
    QTest::mouseClick(button, Qt::LeftButton);
    QList<qint64> viewers;
    ASSERT_TRUE(WaitUntil([&] { return !(viewers = processesWith(QFile::encodeName(pvg))).isEmpty(); }, 10000));
    // Until its window has come up and drawn (the screen changes), then a moment more.
    EXPECT_TRUE(WaitUntil([&] { return screen() != before; }, 30000));
    QTest::qWait(4000);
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
    // The pane's picture is looked up again (a viewer may be made anew for the
    // file) until it is the sheet with nothing drawn on it: the background, all over.
    auto litPixels = [](const QImage& img) {
        int lit = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                lit += img.pixelColor(x, y) != QColor(Qt::black);
        return lit;
    };
    QImage sheet;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* shown = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("Image1"));
            if (!shown || !shown->isVisible() || shown->pixmap().isNull())
                return false;
            sheet = shown->pixmap().toImage();
            return litPixels(sheet) == 0;
        },
        10000))
        << "lit pixels of the shown picture: " << litPixels(sheet);
    EXPECT_FALSE(sheet.isNull());
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-preview-dwg-empty"));

    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}
