// The cost-file preview under Xvfb: DoPreview of a ".KWB" (index row,
// template and metadata on disk) until its page has loaded, beside a bare
// QWebEngineView loading the same HTML, for a 20 KB and a 5 MB page.
// Goal: the preview at most 1.5 times the bare view.
//   xvfb-run -a build/bin/bench_preview
#include "LocalFileDb.h"
#include "PreviewHandler.h"
#include "PreviewOpen.h"
#include "uPreViewKWB.h"
#include "XslTransform.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <QWebEnginePage>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <unistd.h>

namespace {

// Used twice: main writes it to cost.xsl for the preview, and prepare applies it directly to get
// the bare view's page. Its match on /cost and the attributes name and qty must fit what itemsXml
// writes.
const char* const kXsl = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html"/>
<xsl:template match="/cost"><html><head><title>造价</title></head><body><table>
<xsl:for-each select="item"><tr><td><xsl:value-of select="@name"/></td><td><xsl:value-of select="@qty"/></td></tr></xsl:for-each>
</table></body></html></xsl:template>
</xsl:stylesheet>)";

// Lives in main and is reached through g. Pages is keyed by the size asked for, not the size the
// page really has.
struct TSetup {
    QString Root, TemplateDir;
    std::unique_ptr<TLocalFileDb> Db;
    QWidget* Pane = nullptr;
    std::map<int, QString> Pages;  // size -> the marked page, as the preview saves it
};
TSetup* g;

// size() counts UTF-16 units, so twice that is only an estimate of the bytes; prepare corrects the
// difference. The attributes are in single quotes, which prepare relies on when it escapes them.
QString itemsXml(int bytes)
{
    QString xml = QStringLiteral("<cost>");
    for (int i = 0; xml.size() * 2 < bytes; ++i)
        xml += QStringLiteral("<item name='镀锌钢管DN%1' qty='%2'/>").arg(i).arg(i * 0.5);
    return xml + QStringLiteral("</cost>");
}

QString fileOf(int size) { return g->Root + QStringLiteral("/cost%1.KWB").arg(size); }

// Turns the asynchronous load into a result: false when the load fails or takes over a minute.
// Call it right after starting the load, before events run again, or the signal may be gone and
// the wait lasts the full minute.
bool waitLoaded(QWebEngineView* v)
{
    QEventLoop loop;
    bool ok = false;
    // With loop as the context the connection ends when this function returns, so a later load
    // can't write to the dead ok.
    QObject::connect(v, &QWebEngineView::loadFinished, &loop, [&](bool r) {
        ok = r;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return ok;
}

void prepare(int size)
{
    const QString cloudPath = QStringLiteral("/cost%1.KWB").arg(size);
    QFile f(fileOf(size));
    f.open(QIODevice::WriteOnly);
    f.write("kwb");
    f.close();
    // The page runs a little shorter than its data: grow the data until the page has the size.
    QString xml;
    // Grows by an eighth each time: 20480, 23040, 25920 and so on, until the finished page,
    // counted in UTF-8 bytes, is large enough.
    for (int want = size;; want = want * 9 / 8) {
        xml = itemsXml(want);
        g->Pages[size] = TPreviewFormKWB::MarkPage(TransformXml(xml, QString::fromUtf8(kXsl)));
        if (g->Pages[size].toUtf8().size() >= size)
            break;
    }
    // The XML goes inside a JSON string. The order matters: single quotes become double first,
    // then each double quote gets its backslash, so qty='0.5' ends as qty=\"0.5\". The page above
    // was made before this, from the plain XML.
    xml.replace(QLatin1Char('\''), QLatin1Char('"'));
    xml.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    TFileIndex index;
    index.Path = cloudPath;
    index.DataVer = 1;
    g->Db->UpdateFileIndex(cloudPath, index);
    g->Db->SetFileMetaData(cloudPath, QStringLiteral(R"({"1":{"Name":"c","MetaType":"data","TemplateId":"cost.xsl","Meta":"%1"}})").arg(xml));
}

// The text a loaded view shows.
QString shownText(QWebEngineView* v)
{
    // toPlainText answers through a callback, so a local loop waits for it. After a minute without
    // an answer the text stays empty, which CheckSameText treats as a failure.
    QEventLoop loop;
    QString text;
    v->page()->toPlainText([&](const QString& t) {
        text = t;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return text;
}

// Before timing: the preview and the bare view show the same text of the
// page at every size; a difference ends the program with exit code 1.
void CheckSameText()
{
    for (int size : {20 * 1024, 5 * 1024 * 1024}) {
        TComPreviewHandler* obj = OpenPreview(fileOf(size), g->Pane);
        // Found by object name inside the pane. If there is no such view or it doesn't load, the
        // text stays empty and the check below stops the program.
        auto* pv = g->Pane->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1"));
        QString ours = pv && waitLoaded(pv) ? shownText(pv) : QString();
        obj->Unload();
        obj->ObjRelease();
        auto* v = new QWebEngineView(g->Pane);
        v->setGeometry(g->Pane->rect());
        v->show();
        const QString file = g->TemplateDir + QStringLiteral("/bare.html");
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(g->Pages[size].toUtf8());
        f.close();
        v->load(QUrl::fromLocalFile(file));
        const QString theirs = waitLoaded(v) ? shownText(v) : QString();
        delete v;
        sidebyside::Alter(ours);
        // Two empty texts would be equal, so emptiness is tested as well; otherwise two failed
        // loads would pass.
        if (ours != theirs || ours.isEmpty())
            sidebyside::Stop(QStringLiteral("%1 KB page: the preview shows %2 characters of text, the bare view %3")
                                 .arg(size / 1024)
                                 .arg(ours.size())
                                 .arg(theirs.size())
                                 .toStdString());
        std::printf("equal work, %d KB page: both show the same %lld characters of text\n", size / 1024,
                    static_cast<long long>(ours.size()));
    }
}

void BM_DoPreview(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    // Each pass opens a preview, waits for its page and closes it again, so the closing is timed,
    // as the delete is in BM_BareWebView.
    for (auto _ : state) {
        TComPreviewHandler* obj = OpenPreview(fileOf(size), g->Pane);
        auto* v = g->Pane->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1"));
        if (!v || !waitLoaded(v))
            state.SkipWithError("no page");
        obj->Unload();
        obj->ObjRelease();
    }
    // Shows the page's real size, which may be a little above the one asked for.
    state.SetLabel(QStringLiteral("%1 KB page").arg(g->Pages[size].toUtf8().size() / 1024).toStdString());
}

void BM_BareWebView(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const QByteArray page = g->Pages[size].toUtf8();
    const QString file = g->TemplateDir + QStringLiteral("/bare.html");
    for (auto _ : state) {
        auto* v = new QWebEngineView(g->Pane);
        v->setGeometry(g->Pane->rect());
        v->show();
        // As the preview must: setHtml takes pages under 2 MB only.
        if (page.size() < 1500 * 1024) {
            v->setHtml(QString::fromUtf8(page));
        } else {
            // The 5 MB page comes this way, being above the limit of 1,536,000 bytes; writing the
            // file counts in the time.
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.write(page);
            f.close();
            v->load(QUrl::fromLocalFile(file));
        }
        if (!waitLoaded(v))
            state.SkipWithError("no page");
        delete v;
    }
}

// The sizes must be among those main prepares: for another one Pages[size] would quietly add an
// empty page.
BENCHMARK(BM_DoPreview)->Arg(20 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond)->MinTime(sidebyside::MinTime(2));
BENCHMARK(BM_BareWebView)->Arg(20 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond)->MinTime(sidebyside::MinTime(2));

} // namespace

int main(int argc, char** argv)
{
    // Declared first and so destroyed last, after the database, the pane and the application that
    // use files below it.
    QTemporaryDir tmp;
    // The variables are set before the application and the database exist, so that what reads them
    // at start already finds the temporary folders.
    qputenv("HOME", QFile::encodeName(tmp.path() + QStringLiteral("/home")));
    qputenv("KORVANE_REGISTRY_DIR", QFile::encodeName(tmp.path() + QStringLiteral("/registry")));
    qputenv("KORVANE_MACHINE_REGISTRY_DIR", QFile::encodeName(tmp.path() + QStringLiteral("/machine")));
    qputenv("KORVANE_DRIVE_ROOT", QFile::encodeName(tmp.path() + QStringLiteral("/drive")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")));
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Takes effect only if set before the application object is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TSetup setup;
    g = &setup;
    setup.Root = tmp.path() + QStringLiteral("/Cloud");
    setup.TemplateDir = tmp.path() + QStringLiteral("/template");
    QDir().mkpath(setup.Root);
    QDir().mkpath(setup.TemplateDir);
    // The metadata written by prepare names this template, so it must be on disk before the first
    // preview opens.
    QFile xsl(setup.TemplateDir + QStringLiteral("/cost.xsl"));
    xsl.open(QIODevice::WriteOnly);
    xsl.write(kXsl);
    xsl.close();
    setup.Db = std::make_unique<TLocalFileDb>(QStringLiteral("bench"));
    setup.Db->SetUserEnv(QStringLiteral("Rootdir"), setup.Root);
    setup.Db->SetUserEnv(QStringLiteral("TemplateDir"), setup.TemplateDir);
    QWidget pane;
    pane.resize(800, 600);
    pane.show();
    setup.Pane = &pane;
    for (int size : {20 * 1024, 5 * 1024 * 1024})
        prepare(size);
    // Needs the pages from prepare, and comes before the benchmark arguments are read, so no
    // filter can skip it.
    CheckSameText();
    benchmark::Initialize(&argc, argv);
    sidebyside::RunAll();
    benchmark::Shutdown();
    return 0;
}
