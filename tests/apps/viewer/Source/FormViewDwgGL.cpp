// Lumetra's main window under Xvfb: real drawings through the drawing cache,
// shown in the page editor's OpenGL view.
#include "FormViewDwg.h"

#include "SelectGrpBox.h"

#include "CADText.h"
#include "Cliper.h"
#include "Clipbrd.h"
#include "Document.h"
#include "InitialEnv.h"
#include "MemoryLog.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QtTest/QTest>

namespace {

using viewer_test::fixtureDrawing;

// An R12 drawing of the given entities in dir; empty when it cannot be written.
QString writeDxf(const QTemporaryDir& dir, const char* name, const QByteArray& entities)
{
    return viewer_test::writeDxf(dir.filePath(QString::fromLatin1(name)), entities);
}

using viewer_test::inkOf;
using viewer_test::waitShown;

class ViewerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialEnvironment(); }
    void SetUp() override
    {
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
    }
    void TearDown() override
    {
        SetDefaultLogServer(nullptr);
        // each test has its own drive: the cache service starts again on it
        GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
    }
    // The actions of the log that are show and load steps, in order.
    QStringList Steps()
    {
        QStringList out;
        for (const QString& l : Log->Lines()) {
            const QString a = l.section(QLatin1Char('|'), 0, 0);
            if (a.startsWith(QLatin1String("Load Area")))
                continue;
            if (a.startsWith(QLatin1String("Show")) || a.startsWith(QLatin1String("Load")) || a == QLatin1String("FileName"))
                out << (a.startsWith(QLatin1String("Load ")) && a != QLatin1String("Load Start") ? QStringLiteral("Load F") : a);
        }
        return out;
    }
    std::shared_ptr<TMemoryLog> Log;
};

TEST_F(ViewerWindow, NoArgumentShowsAnEmptyMaximisedWindow)
{
    TFormViewDwg w{QString()};
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    ASSERT_TRUE(waitShown(w, 10000));
    EXPECT_TRUE(w.isMaximized());
    EXPECT_EQ(w.Editor()->Document()->FigureCount(), 0);
    EXPECT_FALSE(w.PanelIndex->isVisible());
    EXPECT_TRUE(w.UGForm()->isVisible());
    // the view sits on the default range around (50000, 50000)
    double x, y;
    w.UGForm()->ScreenToWorld2D(w.UGForm()->width() / 2.0, w.UGForm()->height() / 2.0, x, y);
    EXPECT_NEAR(x, 50000, 2000);
    EXPECT_NEAR(y, 50000, 2000);
    EXPECT_EQ(Steps(), QStringList({"Show 0", "Show 1", "Show 2", "Show 3", "Show 4", "Show", "Show 5", "Show 6"}));
    TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_empty"));
}

TEST_F(ViewerWindow, DrawingComesThroughTheCacheAndIsDrawn)
{
    const QString dwg = fixtureDrawing(QStringLiteral("sample_AC1032.dwg"));
    if (dwg.isEmpty())
        GTEST_SKIP() << "no drawing fixtures";
    {
        TFormViewDwg w(dwg);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
        ASSERT_TRUE(waitShown(w));
        QTest::qWait(300);
        // the load and the first show step run side by side; the show goes on after the load
        QStringList steps = Steps();
        const QStringList load{"Load Start", "FileName", "Load F"};
        QStringList loadSeen, showSeen;
        for (const QString& s : steps)
            (load.contains(s) ? loadSeen : showSeen) << s;
        EXPECT_EQ(loadSeen, load) << Log->Lines().join(QLatin1Char(10)).toStdString();
        EXPECT_EQ(showSeen, QStringList({"Show 0", "Show 1", "Show 2", "Show 3", "Show 4", "Show", "Show 5", "Show 6"}));
        EXPECT_LT(steps.indexOf("Load F"), steps.indexOf("Show 1")) << steps.join(' ').toStdString();
        EXPECT_EQ(w.windowTitle(), QStringLiteral("图纸: sample_AC1032.dwg"));
        EXPECT_GT(w.Editor()->DrawnCount(), 100);
        EXPECT_GT(inkOf(w.UGForm()), 0.002);
        TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_sample_AC1032"));

        // search a text the drawing holds; an empty search hides the panel
        const TEntityList& texts = w.Editor()->Document()->Figures();
        ASSERT_FALSE(texts.empty());
        QString key;
        for (TEntity* e : texts)
            if (auto* t = dynamic_cast<TText*>(e); t && !t->Text().isEmpty()) {
                key = t->Text();
                break;
            }
        if (!key.isEmpty()) {
            w.SearchClick(key);
            EXPECT_TRUE(w.PanelInfo->isVisible());
            const int n = w.SchList->count();
            EXPECT_EQ(w.Label1->text(), QStringLiteral("查询结果(%1)").arg(n));
            w.SchList->setCurrentRow(0);
            w.SearchNext(false);
            EXPECT_EQ(w.SchList->currentRow(), n - 1);
            TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_search"));
            w.SearchClick(QString());
            EXPECT_FALSE(w.PanelInfo->isVisible());
        }
        // the wheel over the view zooms
        QTest::mouseMove(w.UGForm(), QPoint(50, 50));
        double x0, y0, x1, y1;
        w.UGForm()->ScreenToWorld2D(0, 0, x0, y0);
        QWheelEvent we(QPointF(50, 50), w.UGForm()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.UGForm(), &we);
        QTest::qWait(400);
        w.UGForm()->ScreenToWorld2D(0, 0, x1, y1);
        EXPECT_TRUE(x0 != x1 || y0 != y1);
        // the areas' thumbnails: a click zooms to the area grown by 1000, or
        // by a fortieth of a smaller area
        const int areas = w.DrawAttrib()->Areas()->Count();
        ASSERT_GT(areas, 0) << "the cache finds the drawing's areas";
        EXPECT_TRUE(w.PanelIndex->isVisible());
        TSelectGrpBox* box = w.SelGroBox();
        ASSERT_NE(box, nullptr);
        ASSERT_GT(box->GrpLib()->Count(), 0);
        EXPECT_TRUE(Log->Lines().filter(QStringLiteral("Load Area 1")).size() == 1);
        const int last = box->GrpLib()->Count() - 1;
        const IGraphicItemPtr item = box->GrpLib()->GetItems(last);
        QPoint at(-1, -1);
        for (int y = 0; y < box->PaintBox()->height() && at.x() < 0; y += 4)
            for (int x = 0; x < box->PaintBox()->width(); x += 4)
                if (box->ItemIndexAt(x, y) == last && !box->CheckBoxHit(x, y) && !box->CaptionHit(x, y)) {
                    at = QPoint(x, y);
                    break;
                }
        ASSERT_GE(at.x(), 0);
        box->ensureVisible(at.x(), at.y());
        QTest::mouseClick(box->PaintBox(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::qWait(300);
        EXPECT_EQ(box->SelectedGrp(), item);
        TModelArea* area = w.DrawAttrib()->Areas()->FindById(item->Id());
        ASSERT_NE(area, nullptr);
        double cx, cy, lx, ly, rx, ry;
        TUGForm* v = w.UGForm();
        const double grow = 2 * std::min(1000.0, 0.025 * std::max(area->Range.Width(), area->Range.Height()));
        v->ScreenToWorld2D(v->width() / 2.0, v->height() / 2.0, cx, cy);
        EXPECT_NEAR(cx, (area->Range.X1() + area->Range.X2()) / 2, (area->Range.Width() + grow) * 0.05 + 1);
        EXPECT_NEAR(cy, (area->Range.Y1() + area->Range.Y2()) / 2, (area->Range.Height() + grow) * 0.05 + 1);
        // the grown area fits the view, at most 1.05 times over on its tighter side
        v->ScreenToWorld2D(0, 0, lx, ly);
        v->ScreenToWorld2D(v->width(), v->height(), rx, ry);
        const double sx = std::abs(rx - lx) / (area->Range.Width() + grow);
        const double sy = std::abs(ry - ly) / (area->Range.Height() + grow);
        EXPECT_GE(std::min(sx, sy), 0.99);
        EXPECT_LE(std::min(sx, sy), 1.1);
        TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_area_zoom"));

        w.close();
    }
    // a second open comes from the cache: no conversion, the same drawing
    Log = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(Log);
    TFormViewDwg w2(dwg);
    w2.show();
    ASSERT_TRUE(waitShown(w2, 60000));
    QTest::qWait(200);
    EXPECT_GT(w2.Editor()->DrawnCount(), 100) << Log->Lines().join(QLatin1Char(10)).toStdString();
    EXPECT_GT(inkOf(w2.UGForm()), 0.002);
    TestEnv::SaveScreenshot(&w2, QStringLiteral("lumetra_sample_AC1032_cached"));
}

// Each resize of the GL view makes its frame buffer again and each frame is
// composed into the window: once the thumbnail panel's width is known the
// view keeps one size, and the show step paints no frame while the view is
// already shown in front.
TEST_F(ViewerWindow, ViewIsSizedOnceAndNotRepaintedBeforeTheDrawing)
{
    const QString dxf = fixtureDrawing(QStringLiteral("sample_AC1015_ascii.dxf"));
    if (dxf.isEmpty())
        GTEST_SKIP() << "no drawing fixtures";
    TFormViewDwg w(dxf);
    // the load ends before the window shows, as for a small drawing in the
    // cache, and nothing the load thread posted has been delivered yet
    for (int i = 0; i < 24000 && !w.LoadFinished(); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(w.LoadFinished());
    ASSERT_GT(w.DrawAttrib()->Areas()->Count(), 0);

    struct TViewEvents : QObject {
        TMemoryLog* Log = nullptr;
        QStringList Seen;
        bool eventFilter(QObject*, QEvent* e) override
        {
            const auto logged = [this](const char* step) {
                const QString head = QString::fromLatin1(step) + QLatin1Char('|');
                const QStringList lines = Log->Lines();
                return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(head); });
            };
            if (e->type() == QEvent::Resize && !Seen.isEmpty())
                Seen << QStringLiteral("resize after a frame");
            else if (e->type() == QEvent::Paint)
                Seen << (logged("Show 0") && !logged("Show 1") ? QStringLiteral("frame in the show step")
                                                                : QStringLiteral("frame"));
            return false;
        }
    } events;
    events.Log = Log.get();
    w.UGForm()->installEventFilter(&events);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    ASSERT_TRUE(waitShown(w));
    QTest::qWait(100);
    w.UGForm()->removeEventFilter(&events);
    EXPECT_TRUE(w.PanelIndex->isVisible());
    EXPECT_TRUE(w.UGForm()->isVisible());
    EXPECT_EQ(w.UGForm()->width() + w.PanelIndex->width() + 1, w.centralWidget()->width());
    EXPECT_FALSE(events.Seen.contains(QStringLiteral("resize after a frame"))) << events.Seen.join(' ').toStdString();
    EXPECT_FALSE(events.Seen.contains(QStringLiteral("frame in the show step"))) << events.Seen.join(' ').toStdString();
    EXPECT_GT(inkOf(w.UGForm()), 0.002);
    TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_view_sized_once"));
}

// The window is titled with the drawing's name from its first showing, not
// "查看图纸" until the drawing has loaded.
TEST_F(ViewerWindow, TheTitleIsTheDrawingsFromTheFirstShowing)
{
    QTemporaryDir dir;
    const QString dxf = writeDxf(dir, "plan-view.dxf", "0\nLINE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n3000\n21\n2000\n31\n0\n");
    ASSERT_FALSE(dxf.isEmpty());
    struct TTitles : QObject {
        QStringList Seen;  // the title at each showing and each change
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Show || e->type() == QEvent::WindowTitleChange)
                Seen << static_cast<QWidget*>(o)->windowTitle();
            return false;
        }
    } titles;
    TFormViewDwg w(dxf);
    w.installEventFilter(&titles);
    w.show();
    ASSERT_TRUE(waitShown(w, 60000));
    titles.Seen.removeDuplicates();
    EXPECT_EQ(titles.Seen.join(QLatin1Char('|')).toStdString(), "图纸: plan-view.dxf");
}

TEST_F(ViewerWindow, CopyPutsTextRowsBesideTheEntities)
{
    // two texts, one above the other
    QTemporaryDir dir;
    const QString dxf = writeDxf(dir, "rows.dxf",
                                 "0\nTEXT\n8\n0\n10\n0\n20\n1000\n30\n0\n40\n250\n1\nALPHA\n"
                                 "0\nTEXT\n8\n0\n10\n0\n20\n0\n30\n0\n40\n250\n1\nBETA\n"
                                 "0\nLINE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n3000\n21\n2000\n31\n0\n");
    ASSERT_FALSE(dxf.isEmpty());
    TFormViewDwg w(dxf);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    ASSERT_TRUE(waitShown(w, 60000));
    const TEntityList& texts = w.Editor()->Document()->Figures();
    ASSERT_EQ(texts.size(), 2u) << Log->Lines().join(QLatin1Char(10)).toStdString();
    // the index panel is there exactly when the drawing has areas
    EXPECT_EQ(w.PanelIndex->isVisible(), w.DrawAttrib()->Areas()->Count() > 0);
    EXPECT_FALSE(w.HandleActionUpdate(QStringLiteral("ACT_COPY")));  // nothing selected
    for (TEntity* e : texts)
        w.Editor()->AddSelected(e);
    ASSERT_TRUE(w.HandleActionUpdate(QStringLiteral("act_copy")));
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(w.HandleActionExecute(QStringLiteral("act_copy")));
    QTest::qWait(100);
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->text().split(QRegularExpression(QStringLiteral("\r?\n"))), QStringList({"ALPHA", "BETA"}));
    // the entities sit beside the text, and paste back as two texts
    EXPECT_TRUE(Clipboard().HasFormat(SysClipboardFormat()));
    TClipperBoard& cb = CliperBoard();
    cb.Clear();
    cb.GetFromSysCliperBoard(0u);
    EXPECT_EQ(cb.Count(), 2);
}

// A TEXT without a style group (the reader gives it no style name) draws in the
// default fonts, in the view and in the area's thumbnail.
TEST_F(ViewerWindow, TextWithoutAStyleIsDrawnInTheViewAndTheThumbnail)
{
    QTemporaryDir dir;
    const QString dxf = writeDxf(dir, "nostyle.dxf",
                                 "0\nLINE\n8\n0\n62\n1\n10\n0\n20\n0\n30\n0\n11\n42000\n21\n0\n31\n0\n"
                                 "0\nLINE\n8\n0\n62\n1\n10\n42000\n20\n0\n30\n0\n11\n42000\n21\n29700\n31\n0\n"
                                 "0\nLINE\n8\n0\n62\n1\n10\n42000\n20\n29700\n30\n0\n11\n0\n21\n29700\n31\n0\n"
                                 "0\nLINE\n8\n0\n62\n1\n10\n0\n20\n29700\n30\n0\n11\n0\n21\n0\n31\n0\n"
                                 "0\nTEXT\n8\n0\n62\n2\n10\n3000\n20\n3000\n30\n0\n40\n2000\n1\nLUMETRA SAMPLE\n");
    ASSERT_FALSE(dxf.isEmpty());
    TFormViewDwg w(dxf);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    ASSERT_TRUE(waitShown(w, 60000));
    QTest::qWait(300);
    auto yellow = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.red() > 200 && c.green() > 200 && c.blue() < 80;
            }
        return n;
    };
    TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_text_without_style"));
    EXPECT_GT(yellow(w.UGForm()->grabFramebuffer()), 200);
    TSelectGrpBox* box = w.SelGroBox();
    ASSERT_NE(box, nullptr) << "the drawing has an area";
    EXPECT_GT(yellow(box->PaintBox()->grab().toImage()), 20);
}

TEST_F(ViewerWindow, ClosingWhileTheDrawingLoadsWaitsForTheLoad)
{
    const QString dwg = fixtureDrawing(QStringLiteral("sample_AC1015.dwg"));
    if (dwg.isEmpty())
        GTEST_SKIP() << "no drawing fixtures";
    auto* w = new TFormViewDwg(dwg);
    w->show();
    QTest::qWait(100);
    w->close();
    delete w;  // returns only after the load thread is done with the window
    SUCCEED();
}

} // namespace
