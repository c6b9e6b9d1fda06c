// The preview pane of shellhost with the registered shell extension: the
// handler found by the file's extension, cost-file pages through their XSL
// templates (fetched from korvane-cloud when missing), a new host form per
// selection, the focus moved into the viewer, and the handler's contract.
#include "CloudProcess.h"
#include "Doc.h"
#include "DrawIntf.h"
#include "SjDoc.h"
#include "StorageDef.h"
#include "ZipStorage.h"
#include "FileIndexFixture.h"
#include "Guid.h"
#include "Paths.h"
#include "ShellHostForm.h"
#include "ShelvaneInstall.h"
#include "TestEnv.h"

#include <QApplication>
#include <QBuffer>
#include <QFontMetrics>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QPainter>
#include <QTreeWidget>
#include <QDir>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

namespace {

const GUID kPreviewClass = GuidOf("{C3D7A150-D18E-4735-87A8-012FF05B708B}");

const char* const kCostXsl = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="gb2312"/>
<xsl:param name="probe"/>
<xsl:template match="/cost"><html><head><title>造价</title></head>
<body style="font-size:20px"><h2><xsl:value-of select="@title"/></h2><table border="1">
<xsl:for-each select="item"><tr><td><xsl:value-of select="@name"/></td><td><xsl:value-of select="@qty"/></td><td><xsl:value-of select="@unit"/></td></tr></xsl:for-each>
</table>
<xsl:if test="@probe"><img src="{@probe}/img.png"/><script>fetch('<xsl:value-of select="@probe"/>/fetch');</script>
<iframe src="file:///etc/hostname"></iframe></xsl:if>
</body></html></xsl:template>
</xsl:stylesheet>)";

QString dataRecord(const QString& name, const QString& xml, const QString& templateId = QStringLiteral("cost.xsl"))
{
    QString escaped = xml;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QStringLiteral(R"({"1":{"Name":"%1","MetaType":"DATA","TemplateId":"%2","Meta":"%3","MetaId":""}})")
        .arg(name, templateId, escaped);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// As shellhost's main does, before the application object.
const bool kPrepared = (TShellHostForm::PrepareApplication(), true);

class PreviewPaneTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Chromium refuses its sandbox to the root user the tests may run as.
        if (geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // One copy for the whole program: the host keeps a loaded library for
        // the life of its process, and so its log stays where this test looks.
        static QTemporaryDir kept;
        static QString keptLib;
        if (keptLib.isEmpty()) {
            const QString built = InstallShelvaneCopy();
            ASSERT_FALSE(built.isEmpty());
            keptLib = kept.path() + QStringLiteral("/QzDll/libshelvane.so");
            QDir().mkpath(ExtractFilePath(keptLib));
            ASSERT_TRUE(QFile::copy(built, keptLib));
        }
        lib = keptLib;
        ASSERT_EQ(RunRegsvr({QStringLiteral("/s")}, lib), 0);
        logStart = log().size();
        db = std::make_unique<TFileIndexFixture>(TestEnv::Root());
        work = TestEnv::DriveRoot() + QStringLiteral("/KorvaneDownload.tmp");
        db->Db().SetUserEnv(QStringLiteral("TemplateDir"), work + QStringLiteral("/template"));
        db->Db().SetUserEnv(QStringLiteral("MetaDir"), work + QStringLiteral("/meta"));
        ASSERT_TRUE(cloud.Start());
        db->Db().SetUserEnv(QStringLiteral("MetaUrl"), cloud.BaseUrl() + QStringLiteral("/meta"));
        const QString xsl = TestEnv::Root() + QStringLiteral("/cost.xsl");
        QFile f(xsl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kCostXsl);
        f.close();
        cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), QStringLiteral("template/cost.xsl"), xsl});
    }

    void addFile(const QString& cloudPath, const QString& meta = QString())
    {
        db->LocalPath(cloudPath, true);
        if (!meta.isNull())
            db->SetRow(cloudPath, 0, meta.toUtf8().constData());
    }

    QWebEngineView* view(TShellHostForm& form) const
    {
        return form.PreviewPane()->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1"));
    }
    QWidget* container(TShellHostForm& form) const
    {
        return form.PreviewPane()->findChild<QWidget*>(QStringLiteral("PreviewContainer"));
    }

    // Selects the file and waits until its page has loaded; the page's text.
    QString selectAndLoad(TShellHostForm& form, const QString& name)
    {
        QListWidgetItem* item = form.ItemOf(name);
        if (!item)
            return QStringLiteral("<no item>");
        form.FileList()->setCurrentItem(item);
        QWebEngineView* v = view(form);
        if (!v)
            return QStringLiteral("<no view>");
        QSignalSpy loaded(v, &QWebEngineView::loadFinished);
        if (!loaded.wait(20000))
            return QStringLiteral("<not loaded>");
        return text(v);
    }
    static QString text(QWebEngineView* v)
    {
        QString out;
        bool done = false;
        v->page()->toPlainText([&](const QString& t) {
            out = t;
            done = true;
        });
        QTest::qWaitFor([&] { return done; }, 10000);
        return out;
    }
    // The library's log, from this test's start on.
    QString log() const
    {
        const QString dir = ExtractFilePath(lib) + QStringLiteral("logs/");
        QString all;
        for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name))
            all += QString::fromLocal8Bit(readAll(dir + name));
        return all.mid(logStart);
    }

    QString lib, work;
    qsizetype logStart = 0;
    std::unique_ptr<TFileIndexFixture> db;
    CloudProcess cloud;
};

} // namespace

TEST_F(PreviewPaneTest, CostFilePagesInANewHostFormPerSelection)
{
    addFile(QStringLiteral("/cost.KWB"),
            dataRecord(QStringLiteral("cost"), QStringLiteral("<cost title='给水工程'><item name='镀锌钢管DN25' qty='12.5' unit='m'/>"
                                                              "<item name='截止阀' qty='4' unit='个'/></cost>")));
    addFile(QStringLiteral("/it's.kwb"), dataRecord(QStringLiteral("q"), QStringLiteral("<cost title='引号'/>")));
    addFile(QStringLiteral("/plan.dwg"));
    addFile(QStringLiteral("/notes.txt"), dataRecord(QStringLiteral("n"), QStringLiteral("<cost/>")));

    TShellHostForm form(db->Root());
    form.resize(1000, 560);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    EXPECT_EQ(TShellHostForm::PreviewHandlerOf(QStringLiteral(".KWB")),
              QStringLiteral("{C3D7A150-D18E-4735-87A8-012FF05B708B}"));
    EXPECT_TRUE(TShellHostForm::PreviewHandlerOf(QStringLiteral(".txt")).isEmpty());

    const QString page = selectAndLoad(form, QStringLiteral("cost.KWB"));
    EXPECT_TRUE(page.contains(QStringLiteral("给水工程"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("镀锌钢管DN25"))) << page.toStdString();
    // The template came from the store into the client's template folder; the page lies beside it.
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/template/cost.xsl")));
    const QByteArray saved = readAll(work + QStringLiteral("/template/Kwb.html"));
    EXPECT_TRUE(saved.startsWith("\xEF\xBB\xBF")) << saved.left(16).toHex().toStdString();
    EXPECT_TRUE(saved.contains("<!-- saved from url=(0016)http://localhost -->\r\n<head>")) << saved.left(200).toStdString();
    EXPECT_TRUE(saved.endsWith("\r\n"));
    EXPECT_EQ(view(form)->url(), QUrl::fromLocalFile(work + QStringLiteral("/template/Kwb.html")));
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-preview-kwb"));

    // Shift+Tab into the pane focuses the viewer's last control, Tab its first.
    QPointer<QWidget> first = container(form);
    ASSERT_TRUE(first);
    QWidget* browser = view(form);
    auto* button = form.PreviewPane()->findChild<QToolButton*>(QStringLiteral("ToolButton1"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("查看"));
    form.FileList()->setFocus();
    QTRY_VERIFY(form.FileList()->hasFocus());
    QTest::keyPress(form.windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyClick(form.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyRelease(form.windowHandle(), Qt::Key_Shift);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() &&
                                 (QApplication::focusWidget() == browser || browser->isAncestorOf(QApplication::focusWidget())),
                             5000);
    form.FileList()->setFocus();
    QTRY_VERIFY(form.FileList()->hasFocus());
    form.PreviewPane()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(button->hasFocus(), 5000);

    // Another selection: the old host form is gone, the new page in a new one.
    const QString quoted = selectAndLoad(form, QStringLiteral("it's.kwb"));
    EXPECT_TRUE(quoted.contains(QStringLiteral("引号"))) << quoted.toStdString();
    EXPECT_FALSE(first);
    EXPECT_TRUE(container(form));

    // A drawing without a row: the handler shows nothing and says why.
    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("plan.dwg")));
    ASSERT_TRUE(form.PreviewHandler());
    EXPECT_FALSE(view(form));
    EXPECT_TRUE(log().contains(QStringLiteral("DoPreview, Unknow File Type"))) << log().right(800).toStdString();
    // No handler registered for the extension: an empty pane.
    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("notes.txt")));
    EXPECT_FALSE(form.PreviewHandler());
    EXPECT_FALSE(container(form));
}

TEST_F(PreviewPaneTest, HostilePagesStayInside)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const QString probe = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    addFile(QStringLiteral("/probe.KWB"),
            dataRecord(QStringLiteral("p"), QStringLiteral("<cost title='外部' probe='%1'/>").arg(probe)));
    addFile(QStringLiteral("/broken.KWB"), dataRecord(QStringLiteral("b"), QStringLiteral("<cost/>"), QStringLiteral("broken.xsl")));
    addFile(QStringLiteral("/escape.KWB"), dataRecord(QStringLiteral("e"), QStringLiteral("<cost/>"), QStringLiteral("../../x")));
    const QString brokenXsl = TestEnv::Root() + QStringLiteral("/broken.xsl");
    {
        QFile f(brokenXsl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:template match='/'>");
    }
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), QStringLiteral("template/broken.xsl"), brokenXsl});

    TShellHostForm form(db->Root());
    form.resize(900, 500);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    const QString page = selectAndLoad(form, QStringLiteral("probe.KWB"));
    EXPECT_TRUE(page.contains(QStringLiteral("外部"))) << page.toStdString();
    QTest::qWait(1000);  // scripts and images had their time
    EXPECT_FALSE(listener.hasPendingConnections());
    EXPECT_FALSE(listener.waitForNewConnection(200));

    // A template that is not well-formed: its error is the page.
    const QString error = selectAndLoad(form, QStringLiteral("broken.KWB"));
    EXPECT_FALSE(error.trimmed().isEmpty());
    EXPECT_FALSE(error.contains(QStringLiteral("外部")));
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-preview-broken-template"));

    // A template id that leaves the template folder: no download, a log line, and the page says so.
    const int before = cloud.Admin({QStringLiteral("requests"), QStringLiteral("GET")}).count('\n');
    const QString empty = selectAndLoad(form, QStringLiteral("escape.KWB"));
    EXPECT_EQ(empty.trimmed(), QStringLiteral("数据页无法显示：找不到模板“../../x”。")) << empty.toStdString();
    EXPECT_EQ(cloud.Admin({QStringLiteral("requests"), QStringLiteral("GET")}).count('\n'), before);
    EXPECT_TRUE(log().contains(QStringLiteral("Invalid Id ../../x")));
}

TEST_F(PreviewPaneTest, WithoutATemplateFolderThePageIsShownNotSaved)
{
    db->Db().SetUserEnv(QStringLiteral("TemplateDir"), QString());
    const QString cwd = TestEnv::Root() + QStringLiteral("/cwd");
    QDir().mkpath(cwd);
    const QString old = QDir::currentPath();
    QDir::setCurrent(cwd);
    // The template is at hand in no folder, so the page is the transformation's error.
    addFile(QStringLiteral("/cost.KWB"), dataRecord(QStringLiteral("cost"), QStringLiteral("<cost title='无模板'/>")));
    TShellHostForm form(db->Root());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    selectAndLoad(form, QStringLiteral("cost.KWB"));
    EXPECT_FALSE(QFileInfo::exists(cwd + QStringLiteral("/Kwb.html")));
    EXPECT_TRUE(view(form));
    EXPECT_TRUE(log().contains(QStringLiteral("No TemplateDir, page not saved")));
    QDir::setCurrent(old);
}

TEST_F(PreviewPaneTest, HandlerContract)
{
    addFile(QStringLiteral("/a.KWB"), dataRecord(QStringLiteral("a"), QStringLiteral("<cost title='甲'/>")));
    addFile(QStringLiteral("/b.KWB"), dataRecord(QStringLiteral("b"), QStringLiteral("<cost title='乙'/>")));
    QWidget pane;
    pane.resize(600, 400);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane, 60000));

    TComPtr<IPreviewHandler> handler;
    ASSERT_EQ(CoCreateInstance(kPreviewClass, nullptr, IID_IPreviewHandler, handler.Out()), S_OK);
    TComPtr<IOleWindow> window;
    ASSERT_EQ(handler->QueryInterface(IID_IOleWindow, window.Out()), S_OK);
    TComPtr<IObjectWithSite> withSite;
    ASSERT_EQ(handler->QueryInterface(IID_IObjectWithSite, withSite.Out()), S_OK);
    TComPtr<IInitializeWithFile> init;
    ASSERT_EQ(handler->QueryInterface(IID_IInitializeWithFile, init.Out()), S_OK);

    HWND hwnd = 1;
    EXPECT_EQ(window->GetWindow(&hwnd), E_FAIL);  // no host form before DoPreview
    EXPECT_EQ(hwnd, 0u);
    MSG msg;
    EXPECT_EQ(handler->TranslateAccelerator(&msg), S_FALSE);  // no site, no frame
    TComPtr<IUnknown> site;
    EXPECT_EQ(withSite->GetSite(IID_IUnknown, site.Out()), E_FAIL);
    EXPECT_EQ(window->ContextSensitiveHelp(true), E_NOTIMPL);

    // SetWindow and SetRect before DoPreview only keep their values.
    const RECT r{10, 20, 410, 320};
    EXPECT_EQ(handler->SetWindow(PreviewWindowOf(&pane), &r), S_OK);
    EXPECT_TRUE(pane.findChildren<QWidget*>().isEmpty());

    for (const char* file : {"/a.KWB", "/b.KWB"}) {
        SCOPED_TRACE(file);
        const std::u16string path = db->LocalPath(QString::fromLatin1(file)).toStdU16String();
        ASSERT_EQ(init->Initialize(path.c_str(), 0), S_OK);
        // The host hands over the pane's window for every file.
        EXPECT_EQ(handler->SetWindow(PreviewWindowOf(&pane), &r), S_OK);
        EXPECT_EQ(handler->DoPreview(), S_OK);
        QWidget* host = pane.findChild<QWidget*>(QStringLiteral("PreviewContainer"));
        ASSERT_TRUE(host);
        EXPECT_EQ(host->geometry(), QRect(10, 20, 400, 300));
        EXPECT_EQ(window->GetWindow(&hwnd), S_OK);
        EXPECT_EQ(hwnd, PreviewWindowOf(host));
        EXPECT_EQ(PreviewWidgetOf(hwnd), host);
        EXPECT_FALSE(host->testAttribute(Qt::WA_NativeWindow));  // no window of its own
        const RECT r2{0, 0, 300, 200};
        EXPECT_EQ(handler->SetRect(&r2), S_OK);
        EXPECT_EQ(host->geometry(), QRect(0, 0, 300, 200));
        auto* v = pane.findChild<QWebEngineView*>(QStringLiteral("WebBrowser1"));
        ASSERT_TRUE(v);
        QSignalSpy loaded(v, &QWebEngineView::loadFinished);
        ASSERT_TRUE(loaded.wait(20000));
        QPointer<QWidget> gone = host;
        EXPECT_EQ(handler->Unload(), S_OK);
        EXPECT_FALSE(gone);
        EXPECT_EQ(window->GetWindow(&hwnd), E_FAIL);
    }
    handler.Reset();
    window.Reset();
    withSite.Reset();
    init.Reset();
    for (const char* line : {"IPreviewHandler_DoPreview Init", "CheckContainer FContainer = nil True", "ParentWindow ",
                             "TPreviewContainer.FormCreate", "DoPreview, TFilePreviewHandler", "DoPreview, LoadFile",
                             "TPreviewFormKWB.LoadFile(", "Unload  Done TFilePreviewHandler", "TPreviewContainer.FormDestroy",
                             "Destroy Done"})
        EXPECT_TRUE(log().contains(QLatin1String(line))) << line;
}

namespace {


void putFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(ExtractFilePath(path));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

} // namespace

// A drawing with its cache, a model file with a page, a budget project
// outside the index: PLAN.DWG, model.TMDL, budget.iOqx.
void addViewerFiles(PreviewPaneTest& t)
{
    auto& db = t.db;
    auto& work = t.work;
    auto addFile = [&](const QString& p, const QString& meta = QString()) { t.addFile(p, meta); };
    const QString fp = QStringLiteral("00112233445566778899aabbccddeeff");
    const QString cacheRoot = work + QStringLiteral("/qzdwgviewer");
    db->Db().SetUserEnv(QStringLiteral("CadCachedir"), cacheRoot);
    putFile(SharedFileName(cacheRoot + QStringLiteral("/Cache"), fp + QStringLiteral("_0000.png")),
            TestPng(900, 600, Qt::darkBlue, QStringLiteral("给水平面图")));
    for (int i = 1; i <= 3; ++i)
        putFile(SharedFileName(cacheRoot + QStringLiteral("/Cache"), fp + QStringLiteral("_%1.png").arg(i, 4, 10, QLatin1Char('0'))),
                TestPng(160, 120, Qt::darkGreen, QStringLiteral("区域%1").arg(i)));
    TDrawAttrib drawing;
    drawing.Fingerprint = fp;
    for (const char* title : {"一层", "二层", "三层"})
        static_cast<TModelArea*>(drawing.Areas()->AddNew())->Title = QString::fromUtf8(title);
    const QString attrib = drawing.GetXMLText();
    QJsonObject rec{{QStringLiteral("Name"), QStringLiteral("plan")},
                    {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                    {QStringLiteral("Meta"), attrib}};
    addFile(QStringLiteral("/PLAN.DWG"),
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("1"), rec}}).toJson(QJsonDocument::Compact)));
    addFile(QStringLiteral("/model.TMDL"),
            dataRecord(QStringLiteral("model"), QStringLiteral("<cost title='模型工程量'><item name='镀锌钢管DN25' qty='12.5' unit='m'/></cost>")));
    {
        // A model file as our ZIP storage writes it.
        QFile::remove(db->LocalPath(QStringLiteral("/model.TMDL")));
        auto zip = std::make_shared<TZipFile>();
        ASSERT_TRUE(zip->Open(db->LocalPath(QStringLiteral("/model.TMDL")), stgModeCreate));
        auto entry = zip->CreateStream(QStringLiteral("BIM_Share_VRTMQ"));
        entry->WriteBuffer("<QzDataPacket><FDataList/></QzDataPacket>", 41);
        entry.reset();
        zip->Close();
    }
    // A budget project outside any index row.
    addFile(QStringLiteral("/budget.iOqx"));
    {
        TSjDoc p;
        for (auto [name, level] : {std::pair<const char*, int>{"土建工程", 0}, {"基础", 1}, {"主体", 1}, {"安装工程", 0}}) {
            auto* d = new TDoc();
            d->Head.Name = QString::fromUtf8(name);
            d->Level = level;
            if (level == 1)
                d->SetAttribStr(QStringLiteral("DOCSELTMPATTRIBSNAME"), QStringLiteral("IsLock=1"));
            p.AddDoc(d);
        }
        ASSERT_TRUE(p.SaveToAloneFile(db->LocalPath(QStringLiteral("/budget.iOqx"))));
    }
}

// The colour the display shows at a point of a widget (the screen itself, not
// the widget's own rendering, which never shows what the window flushed).
QRgb screenPixel(const QImage& screen, QWidget* w, QPoint at)
{
    return screen.pixel(w->mapToGlobal(at)) & 0xFFFFFF;
}

// A drawing, a model and a budget project in the pane, each in its own viewer.
TEST_F(PreviewPaneTest, DrawingModelAndBudgetViewers)
{
    addViewerFiles(*this);
    if (HasFatalFailure())
        return;
    TShellHostForm form(db->Root());
    form.resize(1000, 620);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));

    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("PLAN.DWG")));
    auto* image = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("Image1"));
    ASSERT_TRUE(image);
    QTRY_VERIFY(image->isVisible());
    auto* index = form.PreviewPane()->findChild<QWidget*>(QStringLiteral("PanelIndex"));
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->isVisible());
    auto* button = form.PreviewPane()->findChild<QToolButton*>(QStringLiteral("ShowDwgBtn"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("图纸查看"));
    QTest::qWait(100);
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-preview-dwg"));

    const QString page = selectAndLoad(form, QStringLiteral("model.TMDL"));
    EXPECT_TRUE(page.contains(QStringLiteral("模型工程量"))) << page.toStdString();
    ASSERT_TRUE(form.PreviewPane()->findChild<QToolButton*>(QStringLiteral("ShowModelBtn")));
    EXPECT_TRUE(form.PreviewPane()->findChild<QToolButton*>(QStringLiteral("ExportCsvBtn")));
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-preview-tmdl"));

    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("budget.iOqx")));
    auto* tree = form.PreviewPane()->findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("土建工程"));
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-preview-ioqx"));
    EXPECT_TRUE(log().contains(QStringLiteral("PreViewOqx, Doc Count=4"))) << log().right(800).toStdString();
}

// A drawing the service read only in part says so in a line above its
// picture, as the viewer does when it opens it; a whole drawing beside it has
// no such line. The records are those the service writes: the note travels in
// the attributes.
TEST_F(PreviewPaneTest, ADrawingReadInPartSaysSoAboveItsPicture)
{
    struct TCase {
        const char* What;
        QString Name;
        QString Fingerprint;
        QString Note;  // empty: read whole
    } cases[] = {
        {"a 2018 DWG with 16 bytes flipped", QStringLiteral("损坏的 2018.dwg"), QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90"),
         QStringLiteral("文件已损坏, 对象数据段第 4 页的校验和不符 (文件第 49600 字节处)")},
        {"a DXF cut short, named .dwg", QStringLiteral("切了.dwg"), QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"),
         QStringLiteral("文件不完整, 在结尾之前就断了")},
        {"a whole drawing", QStringLiteral("完整.dwg"), QStringLiteral("00112233445566778899aabbccddeeff"), QString()},
    };
    const QString cacheRoot = work + QStringLiteral("/qzdwgviewer");
    db->Db().SetUserEnv(QStringLiteral("CadCachedir"), cacheRoot);
    for (const TCase& c : cases) {
        putFile(SharedFileName(cacheRoot + QStringLiteral("/Cache"), c.Fingerprint + QStringLiteral("_0000.png")),
                TestPng(900, 600, Qt::darkBlue, QStringLiteral("给水平面图")));
        TDrawAttrib drawing;
        drawing.Fingerprint = c.Fingerprint;
        drawing.Url = c.Name;
        drawing.ReadNote = c.Note;
        static_cast<TModelArea*>(drawing.Areas()->AddNew())->Title = QStringLiteral("一层");
        QJsonObject rec{{QStringLiteral("Name"), c.Name},
                        {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                        {QStringLiteral("Meta"), drawing.GetXMLText()}};
        addFile(QLatin1Char('/') + c.Name,
                QString::fromUtf8(QJsonDocument(QJsonObject{{c.Name, rec}}).toJson(QJsonDocument::Compact)));
    }
    TShellHostForm form(db->Root());
    form.resize(1000, 620);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(form.ItemOf(c.Name));
        form.FileList()->setCurrentItem(form.ItemOf(c.Name));
        auto* image = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("Image1"));
        ASSERT_TRUE(image);
        QTRY_VERIFY(image->isVisible());
        auto* note = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("NoteLabel"));
        ASSERT_TRUE(note);
        QTest::qWait(100);
        if (c.Note.isEmpty()) {
            EXPECT_FALSE(note->isVisible());
            continue;
        }
        ASSERT_TRUE(note->isVisible());
        EXPECT_TRUE(note->text().contains(c.Note)) << note->text().toStdString();
        EXPECT_TRUE(note->text().contains(QStringLiteral("只读出了一部分"))) << note->text().toStdString();
        // The line is above the picture, across the pane, and the picture stays whole below it.
        const QRect line(note->mapTo(&form, QPoint(0, 0)), note->size());
        const QRect picture(image->mapTo(&form, QPoint(0, 0)), image->size());
        EXPECT_LE(line.bottom(), picture.top());
        EXPECT_GE(line.height(), QFontMetrics(note->font()).height());
        EXPECT_GT(picture.height(), 100);
        EXPECT_GE(picture.left(), line.left());
        EXPECT_LE(picture.right(), line.right());
        // Its text is drawn: ink in the line's band of the window as shown.
        const QImage shot = form.grab().toImage();
        const QRgb ground = shot.pixel(line.right() - 1, line.top() + 1);
        int ink = 0;
        for (int y = line.top(); y <= line.bottom(); ++y)
            for (int x = line.left(); x < line.left() + line.width() / 2; ++x)
                ink += shot.pixel(x, y) != ground;
        EXPECT_GT(ink, 40);
        TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-preview-dwg-read-in-part-") +
                                           QString::fromLatin1(QByteArray(c.What).left(8).replace(' ', '-')));
    }
}

// The file list and the address bar stay drawn whatever the pane shows: web
// views, pictures, trees and nothing, one after another in either order.
TEST_F(PreviewPaneTest, EveryPaneStaysDrawnWhateverThePreviewShows)
{
    addViewerFiles(*this);
    if (HasFatalFailure())
        return;
    addFile(QStringLiteral("/cost.KWB"), dataRecord(QStringLiteral("cost"), QStringLiteral("<cost title='给水工程'/>")));
    addFile(QStringLiteral("/notes.txt"));

    TShellHostForm form(db->Root());
    form.move(0, 0);
    form.resize(1000, 620);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    QListWidget* list = form.FileList();
    auto* address = form.findChild<QLineEdit*>();
    ASSERT_TRUE(address);

    // Points away from any text and item: the list's empty lower right and the
    // address bar's lower right corner inside its frame; both are light in every style.
    auto dark = [&](QRgb c) { return qGray(c) < 100; };
    auto pixels = [&] {
        const QImage screen = form.screen()->grabWindow(0).toImage();
        return std::pair(screenPixel(screen, list, QPoint(list->width() - 12, list->height() - 12)),
                         screenPixel(screen, address, QPoint(address->width() - 6, address->height() - 5)));
    };
    const QStringList forward{QStringLiteral("PLAN.DWG"), QStringLiteral("model.TMDL"), QStringLiteral("budget.iOqx"),
                              QStringLiteral("cost.KWB"), QStringLiteral("notes.txt")};
    QStringList backward = forward;
    std::reverse(backward.begin(), backward.end());
    int step = 0;
    for (const QStringList& order : {forward, backward, forward, backward}) {
        for (const QString& name : order) {
            SCOPED_TRACE(name.toStdString());
            QListWidgetItem* item = form.ItemOf(name);
            ASSERT_TRUE(item);
            list->setCurrentItem(item);
            if (QWebEngineView* v = view(form)) {
                QSignalSpy loaded(v, &QWebEngineView::loadFinished);
                ASSERT_TRUE(loaded.count() > 0 || loaded.wait(20000));
            }
            // The window is composed anew after a web view came or went: give it time, not forever.
            // First let the new viewer reach the screen, so the grab is not of the last one.
            QTest::qWait(700);
            std::pair<QRgb, QRgb> seen;
            const bool drawn = QTest::qWaitFor(
                [&] {
                    seen = pixels();
                    return !dark(seen.first) && !dark(seen.second);
                },
                8000);
            if (step < 5 || !drawn)
                TestEnv::SaveScreenshot(nullptr, QStringLiteral("shellhost-panes-after-%1").arg(name));
            EXPECT_TRUE(drawn) << "list " << std::hex << seen.first << " address " << seen.second;
            ++step;
        }
        // A resize redraws everything once more.
        form.resize(form.width() + (step % 2 ? 40 : -40), form.height());
        QTest::qWait(700);
        std::pair<QRgb, QRgb> seen;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                seen = pixels();
                return !dark(seen.first) && !dark(seen.second);
            },
            8000))
            << "after a resize: list " << std::hex << seen.first << " address " << seen.second;
    }
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("shellhost-panes-last"));
}

// A model file whose record names no template, or one the store does not
// have, or whose record has no content, or that has no record at all: the
// page says what is missing.
TEST_F(PreviewPaneTest, AModelPageSaysWhatItLacks)
{
    const struct {
        const char* file;
        const char* record;
        const char* page;
    } cases[] = {
        // as "korvane-cloud meta derive" writes a record without a text
        {"/a.TMDL", R"({"a.TMDL":{"Name":"a.TMDL","MetaType":"data","TemplateId":"","Meta":"","MetaId":"0123ABCD"}})",
         "数据页无法显示：数据记录“a.TMDL”没有指定模板。"},
        {"/b.TMDL", R"({"1":{"Name":"b","MetaType":"data","TemplateId":"nowhere.xsl","Meta":"<cost/>","MetaId":""}})",
         "数据页无法显示：找不到模板“nowhere.xsl”。"},
        {"/c.TMDL", R"({"1":{"Name":"c","MetaType":"data","TemplateId":"cost.xsl","Meta":"","MetaId":""}})",
         "数据页无法显示：数据记录“c”没有内容。"},
        {"/d.tmdl", R"({"1":{"Name":"d","MetaType":"data","TemplateId":"cost.xsl","Meta":"<cost title='小写模型'/>","MetaId":""}})",
         "小写模型"},
        // no row in the index, and a row whose metadata holds no record
        {"/e.TMDL", nullptr, "数据页无法显示：模型文件“e.TMDL”没有数据记录。"},
        {"/f.TMDL", "{}", "数据页无法显示：模型文件“f.TMDL”没有数据记录。"},
    };
    for (const auto& c : cases)
        addFile(QString::fromLatin1(c.file), c.record ? QString::fromUtf8(c.record) : QString());
    TShellHostForm form(db->Root());
    form.resize(900, 500);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString page = selectAndLoad(form, QString::fromLatin1(c.file + 1));
        EXPECT_TRUE(page.contains(QString::fromUtf8(c.page))) << page.toStdString();
        EXPECT_TRUE(form.PreviewPane()->findChild<QToolButton*>(QStringLiteral("ShowModelBtn")));
    }
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-preview-tmdl-lower-case"));
}

// A cost file with no record yet (no row in the index, or a row without a
// record) says so, as a model file does, rather than leaving the pane blank.
TEST_F(PreviewPaneTest, ACostFileWithoutARecordSaysSo)
{
    addFile(QStringLiteral("/未派生.KWB"), QString());
    addFile(QStringLiteral("/空记录.kwb"), QStringLiteral("{}"));
    TShellHostForm form(db->Root());
    form.resize(900, 500);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    for (const QString name : {QStringLiteral("未派生.KWB"), QStringLiteral("空记录.kwb")}) {
        SCOPED_TRACE(name.toStdString());
        const QString page = selectAndLoad(form, name);
        EXPECT_TRUE(page.contains(QStringLiteral("数据页无法显示：造价文件“%1”没有数据记录。").arg(name)))
            << page.toStdString();
    }
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-preview-kwb-without-record"));
}

// The pane follows the change notices of the file it shows: a drawing's record
// and pictures that arrive while it is selected are shown without selecting it
// again; a notice for another file leaves the page alone; a new file in the
// folder keeps the selection and the page.
TEST_F(PreviewPaneTest, ThePaneFollowsItsFileAndKeepsItOverFolderChanges)
{
    const QString fp = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    const QString cacheRoot = work + QStringLiteral("/qzdwgviewer");
    db->Db().SetUserEnv(QStringLiteral("CadCachedir"), cacheRoot);
    // In step, its metadata not derived yet.
    addFile(QStringLiteral("/给水平面图.dwg"), QStringLiteral("{}"));
    addFile(QStringLiteral("/其他.dwg"), QStringLiteral("{}"));
    TShellHostForm form(db->Root());
    form.resize(1000, 620);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    form.FileList()->setCurrentItem(form.ItemOf(QStringLiteral("给水平面图.dwg")));
    auto* image = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("Image1"));
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->isVisible());

    // The record arrives as the client writes it: pictures first, then the row, then the notice.
    putFile(SharedFileName(cacheRoot + QStringLiteral("/Cache"), fp + QStringLiteral("_0000.png")),
            TestPng(900, 600, Qt::darkBlue, QStringLiteral("给水平面图")));
    TDrawAttrib drawing;
    drawing.Fingerprint = fp;
    QJsonObject rec{{QStringLiteral("Name"), QStringLiteral("给水平面图.dwg")},
                    {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                    {QStringLiteral("Meta"), drawing.GetXMLText()}};
    db->Db().SetFileMetaData(QStringLiteral("/给水平面图.dwg"),
                             QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("1"), rec}}).toJson(QJsonDocument::Compact)));
    // A notice of another file first: nothing to show anew.
    QPointer<QWidget> page = container(form);
    ASSERT_TRUE(page);
    SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, db->LocalPath(QStringLiteral("/其他.dwg")));
    QTest::qWait(800);
    EXPECT_TRUE(page);
    SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, db->LocalPath(QStringLiteral("/给水平面图.dwg")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* shown = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("Image1"));
            return shown && shown->isVisible();
        },
        10000));
    EXPECT_EQ(form.FileList()->currentItem(), form.ItemOf(QStringLiteral("给水平面图.dwg")));

    // A new file in the folder: the list shows it, the selection and the page stay.
    page = container(form);
    QPointer<QLabel> shown = form.PreviewPane()->findChild<QLabel*>(QStringLiteral("Image1"));
    addFile(QStringLiteral("/新图.dwg"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ItemOf(QStringLiteral("新图.dwg")) != nullptr; }, 10000));
    QTest::qWait(300);
    ASSERT_TRUE(form.FileList()->currentItem());
    EXPECT_EQ(form.FileList()->currentItem()->text(), QStringLiteral("给水平面图.dwg"));
    EXPECT_TRUE(form.FileList()->currentItem()->isSelected());
    EXPECT_EQ(form.PreviewFile(), db->LocalPath(QStringLiteral("/给水平面图.dwg")));
    EXPECT_TRUE(page);
    EXPECT_TRUE(shown && shown->isVisible());
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-preview-follows-its-file"));

    // The shown file deleted: its page goes with it.
    QFile::remove(db->LocalPath(QStringLiteral("/给水平面图.dwg")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ItemOf(QStringLiteral("给水平面图.dwg")) == nullptr; }, 10000));
    EXPECT_TRUE(form.PreviewFile().isEmpty());
    EXPECT_FALSE(container(form));
}

namespace {

// The viewable X windows whose name holds the text, anywhere in the tree
// (as "xdotool search --onlyvisible --name" finds them): "id name WxH".
QStringList viewableWindowsNamed(const QString& text)
{
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xwininfo"), args);
        return p.waitForFinished(10000) ? QString::fromLocal8Bit(p.readAllStandardOutput()) : QString();
    };
    QStringList out;
    static const QRegularExpression row(QStringLiteral("^\\s*(0x[0-9a-f]+) \"([^\"]*)\".*\\s(\\d+x\\d+)\\+"));
    for (const QString& line : run({QStringLiteral("-root"), QStringLiteral("-tree")}).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = row.match(line);
        if (!m.hasMatch() || !m.captured(2).contains(text))
            continue;
        if (run({QStringLiteral("-id"), m.captured(1)}).contains(QLatin1String("Map State: IsViewable")))
            out.append(m.captured(1) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ') + m.captured(3));
    }
    return out;
}

} // namespace

// A page in the pane stays inside the one window: the window is not made
// again for it, and no other window (a native pane, its parents, a top-level
// web view) shows up beside it, however often pages come and go; the page
// and the list beside it are on the screen, also on a display without
// OpenGL (test_shellhost_without_glx).
TEST_F(PreviewPaneTest, APageIsShownInsideTheOneWindow)
{
    addFile(QStringLiteral("/cost.KWB"), dataRecord(QStringLiteral("cost"), QStringLiteral("<cost title='给水工程'/>")));
    addFile(QStringLiteral("/b.KWB"), dataRecord(QStringLiteral("b"), QStringLiteral("<cost title='乙'/>")));
    addFile(QStringLiteral("/notes.txt"));
    TShellHostForm form(db->Root());
    form.resize(1100, 620);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    const WId window = form.winId();
    // The window's title and the program's name (a window without a title of its own carries that).
    const QString name = QStringLiteral("shellhost");
    const QStringList alone = viewableWindowsNamed(name);
    ASSERT_EQ(alone.size(), 1) << alone.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(alone[0].startsWith(QStringLiteral("0x%1 ").arg(window, 0, 16))) << alone[0].toStdString();

    for (const char* file : {"cost.KWB", "notes.txt", "b.KWB", "cost.KWB"}) {
        SCOPED_TRACE(file);
        form.FileList()->setCurrentItem(form.ItemOf(QString::fromUtf8(file)));
        if (QWebEngineView* v = view(form)) {
            QSignalSpy loaded(v, &QWebEngineView::loadFinished);
            ASSERT_TRUE(loaded.count() > 0 || loaded.wait(20000));
            EXPECT_EQ(v->window(), &form);
            EXPECT_TRUE(form.PreviewPane()->isAncestorOf(v));
        }
        QTest::qWait(500);
        EXPECT_EQ(form.winId(), window) << "the window was made again";
        EXPECT_EQ(viewableWindowsNamed(name).join(QLatin1Char('\n')).toStdString(), alone[0].toStdString());
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_TRUE(w == &form || !w->isVisible()) << w->metaObject()->className();
    }
    // The page is on the screen: its heading's ink in the pane, the file list
    // beside it drawn (its items' names) and not flushed black. The page's
    // renderer draws in a process of its own, late on a loaded machine: the
    // screen is looked at again until it shows the page (up to 60 s).
    QImage screen;
    auto inkIn = [&](QWidget* w) {
        int ink = 0, black = 0;
        for (int y = 0; y < std::min(w->height(), 120); ++y)
            for (int x = 0; x < w->width(); ++x) {
                const QRgb c = screenPixel(screen, w, QPoint(x, y));
                ink += qGray(c) < 100;
                black += c == 0;
            }
        return std::pair(ink, black);
    };
    QElapsedTimer painted;
    painted.start();
    do {
        QTest::qWait(200);
        screen = form.screen()->grabWindow(0).toImage();
    } while ((inkIn(form.PreviewPane()).first <= 500 || inkIn(form.FileList()).first <= 50) &&
             painted.elapsed() < 60000);
    const auto [pageInk, pageBlack] = inkIn(form.PreviewPane());
    const auto [listInk, listBlack] = inkIn(form.FileList());
    EXPECT_GT(pageInk, 500) << "the page's heading is not on the screen";
    EXPECT_GT(listInk, 50) << "the file list's names are not on the screen";
    EXPECT_LT(pageBlack + listBlack, pageInk + listInk) << "flushed black";
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("shellhost-one-window"));
}
