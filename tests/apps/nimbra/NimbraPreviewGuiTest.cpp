// A cost file's page in shellhost's preview pane, from end to end: nimbra
// uploads the file, korvane-cloud serves its "data" record, nimbra's own
// metadata tasks fetch the record's content and template into the folders it
// records, and the preview handler nimbra registered shows the page.
#include "LocalFileDb.h"
#include "NimbraProgram.h"
#include "NimbraTestSupport.h"
#include "Paths.h"
#include "ShellHostForm.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <sqlite3.h>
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
    // The service derives the file's metadata: one "data" record, its XML inline, naming its template.
    const QString record =
        QStringLiteral(R"({"1":{"Name":"工程","MetaType":"data","TemplateId":"Cost.xsl","Meta":"<cost title='给水工程'><item name='镀锌钢管DN25' qty='12.5'/></cost>","MetaId":""}})");
    run.Cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("fay"), QStringLiteral("/工程.KWB"),
                     QStringLiteral("--text"), record});

    // nimbra's own synchronisation takes the record into its index.
    TLocalFileDb db(run.UserId);
    const QString tplDir = db.GetUserEnv(QStringLiteral("TemplateDir"));
    ASSERT_FALSE(tplDir.isEmpty());
    const auto indexMeta = [&] {
        QString meta;
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(db.FileName().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(raw, 5000);
            sqlite3_stmt* st = nullptr;
            const QByteArray path = QStringLiteral("/工程.KWB").toUtf8();
            if (sqlite3_prepare_v2(raw, "select MetaData from FileIndex where Path = ?", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_bind_text(st, 1, path.constData(), static_cast<int>(path.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                meta = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
        }
        sqlite3_close_v2(raw);
        return meta;
    };
    ASSERT_TRUE(WaitUntil([&] { return indexMeta().contains(QStringLiteral("Cost.xsl")); }, 30000)) << indexMeta().toStdString();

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
    // The preview fetched the missing template from the store into the folder nimbra records.
    EXPECT_TRUE(QFileInfo::exists(SharedFileName(tplDir, QStringLiteral("Cost.xsl"))));
    EXPECT_TRUE(run.Cloud.Admin({QStringLiteral("requests"), QStringLiteral("GET")}).contains("/meta/template/Cost.xsl"));
    QFile page(tplDir + QStringLiteral("/Kwb.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray bytes = page.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains("<!-- saved from url=(0016)http://localhost -->\r\n<head>"));
    TestEnv::SaveScreenshot(&form, QStringLiteral("nimbra-preview-kwb"));

    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}
