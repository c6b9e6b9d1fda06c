// Lumetra's main window under Xvfb as a user views drawings of every size:
// circles stay round at any zoom, a drawing opens fitted, a search hit shows
// readable, a stray coordinate does not empty the view, texts pick anywhere
// on them, a file that cannot be read says why, Ctrl+= zooms in, the file
// dialog speaks Chinese, a copied table is tab-separated plain text and a
// hatch of tens of thousands of vertices with many holes shows its loops.
#include "FormViewDwg.h"

#include "CADText.h"
#include "CirclePoint.h"
#include "Clipbrd.h"
#include "Document.h"
#include "EntityCollection.h"
#include "HatchDrawing.h"
#include "InitialEnv.h"
#include "MemoryLog.h"
#include "Prompt.h"
#include "Segment.h"
#include "SelectGrpBox.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "UniCanvas.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <cmath>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

using viewer_test::screenOf;
using viewer_test::waitShown;

QByteArray num(double v) { return QByteArray::number(v, 'g', 17); }

QByteArray dxfLine(double x1, double y1, double x2, double y2, int colour = 7)
{
    return "0\nLINE\n8\n0\n62\n" + QByteArray::number(colour) + "\n10\n" + num(x1) + "\n20\n" + num(y1) +
           "\n30\n0\n11\n" + num(x2) + "\n21\n" + num(y2) + "\n31\n0\n";
}

QByteArray dxfCircle(double x, double y, double r, int colour = 1)
{
    return "0\nCIRCLE\n8\n0\n62\n" + QByteArray::number(colour) + "\n10\n" + num(x) + "\n20\n" + num(y) +
           "\n30\n0\n40\n" + num(r) + "\n";
}

QByteArray dxfText(double x, double y, double h, const QByteArray& text, int colour = 3)
{
    return "0\nTEXT\n8\n0\n62\n" + QByteArray::number(colour) + "\n10\n" + num(x) + "\n20\n" + num(y) +
           "\n30\n0\n40\n" + num(h) + "\n1\n" + text + "\n";
}

// A square frame W wide with its lower left at the origin.
QByteArray frame(double W)
{
    return dxfLine(0, 0, W, 0) + dxfLine(W, 0, W, W) + dxfLine(W, W, 0, W) + dxfLine(0, W, 0, 0);
}

// Hatch-coloured (red) pixels of img within 2 pixels of drawing point p.
bool hatchInkNear(TFormViewDwg& w, const QImage& img, const TVec2& p)
{
    const qreal dpr = img.devicePixelRatio();
    const QPoint s = screenOf(w, p);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = int(s.x() * dpr) + dx, py = int(s.y() * dpr) + dy;
            if (!img.rect().contains(px, py))
                continue;
            const QColor c = img.pixelColor(px, py);
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                return true;
        }
    return false;
}

// Drawing units per screen pixel of the view.
double unitsPerPixel(TFormViewDwg& w) { return w.UGForm()->ScreenLengthToWorld2D(100) / 100; }

struct TRoundness {
    int Pixels = 0;      // red pixels near the circle
    double Worst = 0;    // largest distance, in pixels, of one from the true circle
};

// The red pixels of the view around the circle (c, r) and how far the
// farthest of them lies from it.
TRoundness roundness(TFormViewDwg& w, const TVec2& c, double r)
{
    const QImage img = w.UGForm()->grabFramebuffer();
    const qreal dpr = img.devicePixelRatio();
    const QPoint cs = screenOf(w, c);
    const double rpx = r / unitsPerPixel(w) * dpr;
    const double cx = cs.x() * dpr, cy = cs.y() * dpr;
    TRoundness out;
    for (int y = std::max(0, int(cy - rpx - 8)); y < std::min(img.height(), int(cy + rpx + 8)); ++y)
        for (int x = std::max(0, int(cx - rpx - 8)); x < std::min(img.width(), int(cx + rpx + 8)); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (p.red() < 150 || p.green() > 90 || p.blue() > 90)
                continue;
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (std::fabs(d - rpx) > 0.5 * rpx)
                continue;  // not this circle
            ++out.Pixels;
            out.Worst = std::max(out.Worst, std::fabs(d - rpx));
        }
    return out;
}

class ViewerViewing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialEnvironment(); }
    void SetUp() override
    {
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
        Prompts = std::make_shared<TScriptedPrompt>();
        OldPrompt = SetPromptService(Prompts);
    }
    void TearDown() override
    {
        SetPromptService(OldPrompt);
        SetDefaultLogServer(nullptr);
        GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
    }
    QString Dxf(const QString& name, const QByteArray& entities)
    {
        return viewer_test::writeDxf(TestEnv::Root() + QLatin1Char('/') + name, entities);
    }
    std::unique_ptr<TFormViewDwg> Open(const QString& file)
    {
        auto w = std::make_unique<TFormViewDwg>(file);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), 60000));
        EXPECT_TRUE(waitShown(*w, 120000)) << Log->Lines().join('\n').toStdString();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get(), 60000));
        QTest::qWait(200);
        return w;
    }
    void Repaint(TFormViewDwg& w)
    {
        w.UGForm()->update();
        QTest::qWait(150);
    }
    std::shared_ptr<TMemoryLog> Log;
    std::shared_ptr<TScriptedPrompt> Prompts;
    std::shared_ptr<IPromptService> OldPrompt;
};

TEST_F(ViewerViewing, CirclesStayRoundInDrawingsOfEverySizeAtEveryZoom)
{
    for (const double W : {1000.0, 5000.0, 10000.0, 100000.0}) {
        SCOPED_TRACE(testing::Message() << "drawing " << W << " wide");
        // a circle in the middle, a small one near the lower left corner
        const TVec2 big(W / 2, W / 2), small(W / 4, W / 4);
        const double R = W / 10, r = W / 160;
        const QString file = Dxf(QStringLiteral("circle%1.dxf").arg(W), frame(W) + dxfCircle(big.X, big.Y, R) +
                                                                           dxfCircle(small.X, small.Y, r));
        auto w = Open(file);
        TUGForm* v = w->UGForm();
        // opened fitted: the frame fills the view on its tighter side
        const QPoint lo = screenOf(*w, TVec2(0, 0)), hi = screenOf(*w, TVec2(W, W));
        const double fill = std::max(std::abs(hi.x() - lo.x()) / double(v->width()),
                                     std::abs(hi.y() - lo.y()) / double(v->height()));
        EXPECT_GT(fill, 0.85) << "the drawing fills only " << fill << " of the view";
        EXPECT_LE(fill, 1.0);
        struct TZoom {
            const char* Name;
            TARect View;
            TVec2 Centre;
            double Radius;
        };
        const TZoom zooms[] = {
            {"fitted", TARect(), big, R},
            {"in4", TARect(big.X - W / 8, big.Y - W / 8, big.X + W / 8, big.Y + W / 8), big, R},
            {"in16", TARect(small.X - W / 32, small.Y - W / 32, small.X + W / 32, small.Y + W / 32), small, r},
            {"out4", TARect(big.X - 2 * W, big.Y - 2 * W, big.X + 2 * W, big.Y + 2 * W), big, R},
        };
        for (const TZoom& z : zooms) {
            SCOPED_TRACE(z.Name);
            if (z.View.Width() > 0)
                w->Editor()->SetViewWindow(z.View, 1.05, true, true);
            Repaint(*w);
            const double rpx = z.Radius / unitsPerPixel(*w);
            const TRoundness got = roundness(*w, z.Centre, z.Radius);
            // the whole outline is there, and it bends with the circle
            EXPECT_GT(got.Pixels, 4 * rpx) << rpx;
            EXPECT_LE(got.Worst, 1.5 + 0.004 * rpx) << "radius " << rpx << " px";
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_circle_%1_%2").arg(W).arg(QLatin1String(z.Name)));
        }
        // the frame is a sheet: its thumbnail fits the view to it again
        TSelectGrpBox* box = w->SelGroBox();
        ASSERT_TRUE(box && box->GrpLib() && box->GrpLib()->Count() == 1);
        QPoint at(-1, -1);
        for (int y = 0; y < box->PaintBox()->height() && at.x() < 0; y += 4)
            for (int x = 0; x < box->PaintBox()->width(); x += 4)
                if (box->ItemIndexAt(x, y) == 0 && !box->CheckBoxHit(x, y) && !box->CaptionHit(x, y)) {
                    at = QPoint(x, y);
                    break;
                }
        ASSERT_GE(at.x(), 0);
        QTest::mouseClick(box->PaintBox(), Qt::LeftButton, Qt::NoModifier, at);
        Repaint(*w);
        const QPoint lo2 = screenOf(*w, TVec2(0, 0)), hi2 = screenOf(*w, TVec2(W, W));
        const double sheet = std::max(std::abs(hi2.x() - lo2.x()) / double(v->width()),
                                      std::abs(hi2.y() - lo2.y()) / double(v->height()));
        EXPECT_GT(sheet, 0.85) << "the sheet fills only " << sheet << " of the view";
        EXPECT_LE(sheet, 1.0);
    }
}

TEST_F(ViewerViewing, SearchHitIsCentredReadable)
{
    // a drawing 1000 units wide with a text 8 units high off its centre
    const double W = 1000;
    const QString file = Dxf(QStringLiteral("hit.dxf"), frame(W) + dxfCircle(500, 500, 100) +
                                                            dxfText(700, 150, 8, "VALVE-12") +
                                                            dxfText(100, 800, 8, "PUMP"));
    auto w = Open(file);
    w->SearchClick(QStringLiteral("VALVE"));
    ASSERT_TRUE(w->PanelInfo->isVisible());
    w->SearchNext(true);
    Repaint(*w);
    // centred, and at least a line of text tall on the screen
    double cx, cy;
    w->UGForm()->ScreenToWorld2D(w->UGForm()->width() / 2.0, w->UGForm()->height() / 2.0, cx, cy);
    const TARect box = w->SchList->count() ? static_cast<TEntity*>(w->SchList->item(0)->data(Qt::UserRole).value<void*>())->Range()
                                           : TARect();
    EXPECT_NEAR(cx, (box.X1() + box.X2()) / 2, 2);
    EXPECT_NEAR(cy, (box.Y1() + box.Y2()) / 2, 2);
    const double px = 8 / unitsPerPixel(*w);
    EXPECT_GE(px, 16) << "the hit is " << px << " px high";
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_search_hit"));
}

TEST_F(ViewerViewing, StrayCoordinateStaysOutOfTheExtent)
{
    const double W = 2000;
    // a line running out to 5e9 and a text there, beyond the drawing limits;
    // the conversion keeps them (it reads with the limit raised)
    auto w = Open(Dxf(QStringLiteral("stray.dxf"), frame(W) + dxfCircle(1000, 1000, 300) + dxfLine(0, 0, 5e9, 5) +
                                                        dxfText(5e9, 200, 100, "FAR") + dxfText(200, 200, 100, "NEAR")));
    EXPECT_EQ(w->Editor()->LeftOutCount(), 2) << Log->Lines().join('\n').toStdString();
    EXPECT_EQ(Log->Lines().filter(QStringLiteral("图元坐标超出图纸范围")).size(), 2);
    // the far text is no hit
    EXPECT_EQ(w->Editor()->Document()->FigureCount(), 1);
    ASSERT_TRUE(w->HandleActionExecute(QStringLiteral("ACT_ZOOM")));
    Repaint(*w);
    // zoom all frames the drawing that is there
    const QPoint lo = screenOf(*w, TVec2(0, 0)), hi = screenOf(*w, TVec2(W, W));
    const double fill = std::max(std::abs(hi.x() - lo.x()) / double(w->UGForm()->width()),
                                 std::abs(hi.y() - lo.y()) / double(w->UGForm()->height()));
    EXPECT_GT(fill, 0.8);
    EXPECT_GT(roundness(*w, TVec2(1000, 1000), 300).Pixels, 100);
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_stray_zoom_all"));
}

TEST_F(ViewerViewing, TextIsPickedAnywhereOnIt)
{
    const QString file = Dxf(QStringLiteral("pick.dxf"), frame(3000) + dxfText(500, 1000, 400, "TAG-7"));
    auto w = Open(file);
    TText* t = nullptr;
    for (TEntity* e : w->Editor()->Document()->Figures())
        t = t ? t : dynamic_cast<TText*>(e);
    ASSERT_NE(t, nullptr);
    const TVec2 e = t->CalcTextEndPoint();
    for (const double up : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(up);
        w->Editor()->UnSelectAll();
        QTest::qWait(50);
        const QPoint at = screenOf(*w, TVec2((500 + e.X) / 2, 1000 + up * 400));
        QTest::mouseClick(w->UGForm(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::qWait(100);
        EXPECT_EQ(w->Editor()->Selected().size(), 1u);
    }
}

TEST_F(ViewerViewing, FileThatCannotBeReadSaysWhyAndEnds)
{
    const QString folder = TestEnv::Root() + QStringLiteral("/x.dwg");
    QDir().mkpath(folder);
    const QString locked = Dxf(QStringLiteral("locked.dxf"), frame(1000));
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    const bool root = ::geteuid() == 0;  // reads whatever the permissions
    struct TCase {
        QString File;
        QString Reason;  // empty: whatever the reader says
    };
    std::vector<TCase> cases = {
        {TestEnv::Root() + QStringLiteral("/missing.dwg"), QStringLiteral("文件不存在")},
        {folder, QStringLiteral("文件夹")},
    };
    if (!root)
        cases.push_back({locked, QStringLiteral("没有读取权限")});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        auto before = Prompts->Calls().size();
        TFormViewDwg w(c.File);
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 60000));
        QTest::qWait(100);
        const auto calls = Prompts->Calls();
        ASSERT_EQ(calls.size(), before + 1) << Log->Lines().join('\n').toStdString();
        const QString name = QFileInfo(c.File).fileName();
        EXPECT_TRUE(calls.back().Text.contains(name)) << calls.back().Text.toStdString();
        if (!c.Reason.isEmpty())
            EXPECT_TRUE(calls.back().Text.contains(c.Reason)) << calls.back().Text.toStdString();
        EXPECT_EQ(calls.back().Caption, QStringLiteral("错误"));
        EXPECT_EQ(calls.back().Flags, unsigned(MB_OK | MB_ICONERROR));
        EXPECT_EQ(w.ExitCode(), 1);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("图纸: ") + name);
        TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_unreadable_") + QFileInfo(c.File).baseName());
    }
    // a file that reads ends well
    if (root) {
        TFormViewDwg ok(locked);
        ok.show();
        ASSERT_TRUE(waitShown(ok, 60000));
        EXPECT_EQ(ok.ExitCode(), 0);
        EXPECT_EQ(ok.windowTitle(), QStringLiteral("图纸: locked.dxf"));
    }
}

// The damage of a drawing read in part is said with its first frame: the box
// (the real one) has painted itself before the view shows a frame of the
// drawing, whatever holds up making the box (fonts looked up, a loaded
// machine), and the drawing is shown with the box still up.
TEST_F(ViewerViewing, ThePartReadIsSaidWithTheDrawingsFirstFrame)
{
    QByteArray whole = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < 50; ++i)
        whole += dxfLine(i * 10, 0, i * 10, 100);
    whole += "0\nENDSEC\n0\nEOF\n";
    const QString file = viewer_test::writeTestFile(QStringLiteral("cut_first_frame.dxf"), whole.left(whole.size() / 2 + 3));
    ASSERT_FALSE(file.isEmpty());
    SetPromptService(std::make_shared<TQtPromptService>());  // the boxes themselves
    TFormViewDwg w(file);
    // frames the view painted since the show step began (its empty frames before it aside)
    struct TViewFrames : QObject {
        TMemoryLog* Log = nullptr;
        int Frames = -1;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() != QEvent::Paint)
                return false;
            const QStringList lines = Log->Lines();
            if (Frames < 0 && std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QLatin1String("Show 3|")); }))
                Frames = 0;
            if (Frames >= 0)
                ++Frames;
            return false;
        }
    } view;
    view.Log = Log.get();
    w.UGForm()->installEventFilter(&view);
    int& frames = view.Frames;
    // the box's first painting, and how many frames of the drawing were out by then;
    // the box is answered once the drawing has been shown beside it
    struct TBoxWatch : QObject {
        int* Frames = nullptr;
        int FramesWhenPainted = -1;
        QString Text;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            auto* box = qobject_cast<QMessageBox*>(o);
            if (box && e->type() == QEvent::Paint && box->windowTitle() == QStringLiteral("提示") && FramesWhenPainted < 0) {
                FramesWhenPainted = std::max(*Frames, 0);
                Text = box->text();
            }
            return false;
        }
    } watch;
    watch.Frames = &frames;
    qApp->installEventFilter(&watch);
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && frames > 0 && watch.FramesWhenPainted >= 0)
            box->accept();
    });
    answer.start(20);
    w.show();
    const bool shown = QTest::qWaitFor([&] { return w.Shown() && frames > 0 && !QApplication::activeModalWidget(); }, 120000);
    answer.stop();
    qApp->removeEventFilter(&watch);
    w.UGForm()->removeEventFilter(&view);
    ASSERT_TRUE(shown) << "the drawing is shown and the box answered";
    EXPECT_TRUE(watch.Text.contains(QStringLiteral("只读出了一部分"))) << watch.Text.toStdString();
    EXPECT_EQ(watch.FramesWhenPainted, 0) << "frames of the drawing shown before the box saying its damage";
    EXPECT_GT(viewer_test::inkOf(w.UGForm()), 0.001) << "the part read is drawn";
}

// A drawing cut short opens as far as it was read: the window shows that part,
// one box says so, naming the file and why, and the program ends well. Cut
// in its header, nothing is read: the box says it cannot be opened and the
// window ends with a failing code.
TEST_F(ViewerViewing, ADrawingCutShortOpensThePartReadAndSaysSo)
{
    QByteArray whole = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < 50; ++i)
        whole += dxfLine(i * 10, 0, i * 10, 100);
    whole += "0\nENDSEC\n0\nEOF\n";
    std::vector<std::pair<QString, QByteArray>> cases = {
        {QStringLiteral("cut_r12.dxf"), whole.left(whole.size() / 2 + 3)},
        {QStringLiteral("cut_r12_late.dxf"), whole.left(whole.size() - 12)},
        {QStringLiteral("cut_in_header.dxf"), whole.left(40)},
    };
    const QString sample = viewer_test::fixtureDrawing(QStringLiteral("sample_AC1032_ascii.dxf"));
    if (!sample.isEmpty()) {
        QFile f(sample);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        cases.emplace_back(QStringLiteral("cut_2018.dxf"), all.left(all.size() * 7 / 10));
    }
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name.toStdString());
        const QString file = viewer_test::writeTestFile(name, bytes);
        ASSERT_FALSE(file.isEmpty());
        const auto before = Prompts->Calls().size();
        TFormViewDwg w(file);
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Shown(); }, 120000));
        QTest::qWait(100);
        const auto calls = Prompts->Calls();
        ASSERT_EQ(calls.size(), before + 1) << Log->Lines().join('\n').toStdString();
        const QString& text = calls.back().Text;
        EXPECT_TRUE(text.contains(name)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("文件不完整"))) << text.toStdString();
        // a drawing that cannot be opened is an error, one opened in part a warning
        EXPECT_EQ(calls.back().Caption,
                  name == QLatin1String("cut_in_header.dxf") ? QStringLiteral("错误") : QStringLiteral("提示"));
        EXPECT_EQ(w.windowTitle(), QStringLiteral("图纸: ") + name);
        if (name == QLatin1String("cut_in_header.dxf")) {
            EXPECT_TRUE(text.startsWith(QStringLiteral("无法打开图纸"))) << text.toStdString();
            EXPECT_EQ(w.ExitCode(), 1);
            EXPECT_FALSE(w.isVisible());
            continue;
        }
        // one thing said: the part read is open
        EXPECT_TRUE(text.contains(QStringLiteral("只读出了一部分"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("无法打开"))) << text.toStdString();
        EXPECT_EQ(w.ExitCode(), 0);
        EXPECT_TRUE(w.isVisible());
        EXPECT_GT(viewer_test::inkOf(w.UGForm()), 0.001) << "the part read is drawn";
        TestEnv::SaveScreenshot(&w, QStringLiteral("lumetra_partial_") + QFileInfo(file).baseName());
    }
    KORVANE_SKIP_WITHOUT_FIXTURES(!sample.isEmpty()) << " for the cut 2018 DXF; the others passed";
}

TEST_F(ViewerViewing, CtrlEqualsZoomsIn)
{
    auto w = Open(Dxf(QStringLiteral("keys.dxf"), frame(5000) + dxfCircle(2500, 2500, 1000)));
    w->UGForm()->setFocus();
    struct TKey {
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        bool In;
    };
    const TKey keys[] = {{Qt::Key_Equal, Qt::ControlModifier, true},
                         {Qt::Key_Minus, Qt::ControlModifier, false},
                         {Qt::Key_Plus, Qt::ControlModifier, true}};
    for (const TKey& k : keys) {
        const double before = unitsPerPixel(*w);
        QTest::keyClick(w.get(), k.Key, k.Mods);
        QTest::qWait(150);
        const double after = unitsPerPixel(*w);
        EXPECT_EQ(after < before * 0.99, k.In) << k.Key << " " << before << " -> " << after;
        EXPECT_EQ(after > before * 1.01, !k.In) << k.Key;
    }
}

TEST_F(ViewerViewing, FileDialogSpeaksChineseThroughout)
{
    auto w = Open(Dxf(QStringLiteral("dialog.dxf"), frame(1000)));
    QStringList latin;
    bool seen = false;
    QTimer::singleShot(500, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        seen = true;
        TestEnv::SaveScreenshot(d, QStringLiteral("lumetra_open_dialog"));
        // every label, button and menu text the dialog shows: no English word in it
        // (an upper-case format name such as DXF is no English word)
        const QRegularExpression word(QStringLiteral("[a-z]{2,}"));
        auto check = [&](const QString& t) {
            QString s = t;
            s.remove(QRegularExpression(QStringLiteral("\\(\\*[^)]*\\)|\\*\\.[a-z]+|&")));
            if (s.contains(word))
                latin << t;
        };
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->isVisible())
                check(l->text());
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>())
            if (b->isVisible()) {
                check(b->text());
                check(b->toolTip());
            }
        // the headers and the kinds of the listed files (names, sizes and
        // dates are the files' own and the system's)
        for (QTreeView* t : d->findChildren<QTreeView*>())
            if (t->isVisible() && t->model()) {
                for (int c = 0; c < t->model()->columnCount(); ++c)
                    check(t->model()->headerData(c, Qt::Horizontal).toString());
                const QModelIndex root = t->rootIndex();
                for (int r = 0; r < t->model()->rowCount(root); ++r)
                    if (t->model()->columnCount(root) > 2)
                        check(t->model()->index(r, 2, root).data().toString());
            }
        d->reject();
    });
    QAction* open = nullptr;
    for (QAction* a : w->menuBar()->actions())
        if (a->menu())
            for (QAction* b : a->menu()->actions())
                if (b->shortcut() == QKeySequence(QKeySequence::Open))
                    open = b;
    ASSERT_NE(open, nullptr);
    open->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(latin, QStringList());
}

// Texts already plain, one of them on two lines, laid out in two rows of two.
QString writeTableDrawing(const QString& file)
{
    TDocument doc;
    doc.SetIncludeIndex(false);
    auto text = [&doc](double x, double y, const QString& s) {
        auto* t = new TText;
        t->SetStartPoint(TVec2(x, y));
        t->SetVector(TVec2(1, 0));
        t->SetHeight(250);
        t->SetWidth(250);
        t->SetText(s);
        doc.AddEntity(t);
    };
    text(0, 1000, QStringLiteral("名称"));
    text(3000, 1000, QStringLiteral("规格 DN50"));
    text(0, 0, QStringLiteral("阀门"));
    auto* m = new TMText;
    m->SetText(QStringLiteral("闸阀\r\nZ41H-16"));
    m->SetTextHeight(250);
    m->SetWidth(2000);
    m->SetAttachment(1);
    m->SetInsertPoint(TVec2(3000, 250));
    m->SetLocation(TVec2(3000, 250));
    m->SetActualWidth(1800);
    m->SetActualHeight(500);
    doc.AddEntity(m);
    doc.SaveToFile(file);
    return file;
}

TEST_F(ViewerViewing, CopyGivesPlainTextInTabSeparatedRows)
{
    auto w = Open(writeTableDrawing(TestEnv::Root() + QStringLiteral("/table.qzdwg")));
    const TEntityList& texts = w->Editor()->Document()->Figures();
    ASSERT_EQ(texts.size(), 4u) << Log->Lines().join('\n').toStdString();
    TMText* multi = nullptr;
    for (TEntity* e : texts)
        multi = multi ? multi : dynamic_cast<TMText*>(e);
    ASSERT_NE(multi, nullptr);
    auto copied = [&] {
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier);
        QTest::qWait(100);
        const QMimeData* md = QGuiApplication::clipboard()->mimeData();
        return md ? md->text() : QString();
    };
    w->UGForm()->setFocus();
    // the whole table: one line a row, tabs between the cells; the cell of
    // two lines is quoted so that it stays one cell
    w->Editor()->SelectAll();
    EXPECT_EQ(copied(), QStringLiteral("名称\t规格 DN50\r\n阀门\t\"闸阀\nZ41H-16\""));
    // one text alone: its lines as they are
    w->Editor()->UnSelectAll();
    w->Editor()->AddSelected(multi);
    EXPECT_EQ(copied(), QStringLiteral("闸阀\r\nZ41H-16"));
}

TEST_F(ViewerViewing, LargeHatchWithHolesShowsItsLoops)
{
    // one solid hatch: an outline of 30,000 vertices with 200 holes, in a
    // frame; its holes are joined into one fill of more segments than the
    // fill limit, so the outline of every loop is drawn, not the fill
    const ViewerTestData::THatchDrawing d;
    const QString file = TestEnv::Root() + QStringLiteral("/hatch.dxf");
    ASSERT_TRUE(ViewerTestData::WriteHatchDrawing(file, d));
    QElapsedTimer t;
    t.start();
    auto w = Open(file);
    std::printf("hatch drawing shown after %lld ms\n", static_cast<long long>(t.elapsed()));
    Repaint(*w);
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_hatch_30000_200_holes"));
    const QImage img = w->UGForm()->grabFramebuffer();
    const qreal dpr = img.devicePixelRatio();
    const QRgb bg = img.pixel(1, 1);
    auto inkNear = [&](double x, double y) { return hatchInkNear(*w, img, TVec2(x, y)); };
    int rims = 0;
    for (int row = 0; row < d.HoleRows; ++row)
        for (int col = 0; col < d.HoleColumns; ++col)
            rims += inkNear(d.HoleX(col), d.HoleY(row) + d.HoleRadius) &&
                    inkNear(d.HoleX(col) - d.HoleRadius, d.HoleY(row));
    EXPECT_EQ(rims, d.HoleColumns * d.HoleRows);
    for (int k = 0; k < 12; ++k) {
        const double a = 2 * M_PI * (k + 0.25) / 12;
        const double r = d.Radius * (1 + d.Wave * std::sin(60 * a));
        EXPECT_TRUE(inkNear(d.Centre + r * std::cos(a), d.Centre + r * std::sin(a))) << "outline at " << k;
    }
    for (const TVec2& p : {TVec2(300, 300), TVec2(d.Side() - 300, 300), TVec2(d.Side() - 300, d.Side() - 300)}) {
        const QPoint s = screenOf(*w, p);
        EXPECT_EQ(img.pixel(int(s.x() * dpr), int(s.y() * dpr)), bg) << p.X << "," << p.Y;
    }
}

TEST_F(ViewerViewing, HatchOutlineShowsNoSlitsBetweenItsHoles)
{
    // few enough vertices to open at once, more segments than the fill limit:
    // the loops are drawn as outlines, and the slits that join each hole to the
    // loop on its right (along the row through the holes' rightmost points)
    // are no edges of the area
    ViewerTestData::THatchDrawing d;
    d.OutlineVertices = 240;
    d.HoleColumns = 3;
    d.HoleRows = 2;
    const QString file = TestEnv::Root() + QStringLiteral("/slits.dxf");
    ASSERT_TRUE(ViewerTestData::WriteHatchDrawing(file, d));
    auto w = Open(file);
    Repaint(*w);
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_hatch_outline_no_slits"));
    const QImage img = w->UGForm()->grabFramebuffer();
    for (int row = 0; row < d.HoleRows; ++row) {
        const double y = d.HoleY(row);
        for (int col = 0; col < d.HoleColumns; ++col) {
            SCOPED_TRACE(testing::Message() << "hole " << col << "," << row);
            const double x = d.HoleX(col);
            EXPECT_TRUE(hatchInkNear(*w, img, TVec2(x, y + d.HoleRadius)));
            EXPECT_TRUE(hatchInkNear(*w, img, TVec2(x + d.HoleRadius, y)));
            // halfway to the next hole on the right, or to the outline
            const double right = col + 1 < d.HoleColumns ? d.HoleX(col + 1) - d.HoleRadius : d.Centre + d.Radius * 0.95;
            EXPECT_FALSE(hatchInkNear(*w, img, TVec2((x + d.HoleRadius + right) / 2, y)));
        }
    }
    EXPECT_TRUE(hatchInkNear(*w, img, TVec2(d.Centre, d.Centre + d.Radius)));
}

} // namespace

// The texts a search finds: plain ones and those inside collections, among
// many entities of other classes, in every window of the process alike.
TEST_F(ViewerViewing, SearchFindsTextsInsideCollectionsAmongOtherEntities)
{
    const QString file = TestEnv::Root() + QStringLiteral("/nested.qzdwg");
    {
        TDocument doc;
        doc.SetIncludeIndex(false);
        auto text = [](double x, const QString& s) {
            auto* t = new TText;
            t->SetStartPoint(TVec2(x, 500));
            t->SetVector(TVec2(1, 0));
            t->SetHeight(100);
            t->SetWidth(100);
            t->SetText(s);
            return t;
        };
        for (int i = 0; i < 50; ++i)
            doc.AddEntity(new TSegment(TVec2(i * 100, 0), TVec2(i * 100, 2000)));
        auto* lines = new TEntityCollection;
        lines->AddEntity(new TSegment(TVec2(0, 0), TVec2(5000, 0)));
        doc.AddEntity(lines);
        doc.AddEntity(text(100, QStringLiteral("PLAIN")));
        auto* block = new TEntityCollection;
        block->AddEntity(new TSegment(TVec2(0, 100), TVec2(5000, 100)));
        block->AddEntity(text(2000, QStringLiteral("INNER")));
        doc.AddEntity(block);
        for (int i = 0; i < 50; ++i)
            doc.AddEntity(new TCircle(TVec2(i * 100, 1500), 40));
        doc.SaveToFile(file);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto w = Open(file);
        QStringList found;
        for (TEntity* e : w->Editor()->Document()->Figures())
            if (auto* t = dynamic_cast<TText*>(e))
                found << t->Text();
        found.sort();
        EXPECT_EQ(found, (QStringList{QStringLiteral("INNER"), QStringLiteral("PLAIN")}));
    }
}

namespace {

// The centres (pixels from the left) of the lit runs along row y of the view's
// picture.
std::vector<double> litRunsAlongRow(const QImage& img, int y)
{
    const QRgb bg = img.pixel(1, 1);
    auto lit = [&](int x) {
        const QRgb c = img.pixel(x, y);
        return std::abs(qRed(c) - qRed(bg)) + std::abs(qGreen(c) - qGreen(bg)) + std::abs(qBlue(c) - qBlue(bg)) > 90;
    };
    std::vector<double> centres;
    for (int x = 0; x < img.width();) {
        if (!lit(x)) {
            ++x;
            continue;
        }
        const int from = x;
        while (x < img.width() && lit(x))
            ++x;
        centres.push_back((from + x) / 2.0);
    }
    return centres;
}

// Where the view shows drawing x, in picture pixels from the left (a line
// there lights the pixel this falls in).
double pixelOfX(TFormViewDwg& w, const QImage& img, double x, double y)
{
    double x0, y0;
    w.UGForm()->ScreenToWorld2D(0, 0, x0, y0);
    (void)y;
    return (x - x0) / unitsPerPixel(w) * img.devicePixelRatio();
}

// The ticks of a comb in view: each of them lights one run along the row
// across the ticks' middle, centred within a pixel of where its coordinate
// lies, and no run is lit between them.
void expectComb(TFormViewDwg& w, const QImage& img, const TVec2& first, double step, int count, double height,
                std::vector<double>* seen = nullptr)
{
    const qreal dpr = img.devicePixelRatio();
    const int row = int(screenOf(w, first + TVec2(0, height / 2)).y() * dpr);
    ASSERT_TRUE(row > 0 && row < img.height()) << row;
    const std::vector<double> runs = litRunsAlongRow(img, row);
    std::vector<double> want;
    for (int k = 0; k < count; ++k) {
        const double px = pixelOfX(w, img, first.X + k * step, first.Y);
        if (px > 2 && px < img.width() - 2)
            want.push_back(px);
    }
    ASSERT_GE(want.size(), 8u) << "too few ticks in view";
    EXPECT_EQ(runs.size(), want.size()) << "ticks merged or lines strayed";
    for (const double p : want) {
        double best = 1e9;
        for (const double r : runs)
            best = std::min(best, std::fabs(r - (std::floor(p) + 0.5)));
        EXPECT_LE(best, 1.0) << "the tick at pixel " << p << " shows " << best << " px away";
    }
    if (seen)
        for (const double p : want)
            seen->push_back(p - want.front());
}

QByteArray comb(const TVec2& first, double step, int count, double height)
{
    QByteArray b;
    for (int k = 0; k < count; ++k)
        b += dxfLine(first.X + k * step, first.Y, first.X + k * step, first.Y + height);
    return b;
}

} // namespace

// A survey drawing in metres at x 500,000, y 3,000,000, 20 wide, with a comb
// of millimetre ticks in its middle: Ctrl+= and Ctrl+- zoom a notch each, and
// the wheel zooms in about the comb step by
// step past 20 pixels a millimetre (the view of the whole shows some 50
// pixels a metre), and there every tick shows apart where its coordinate says.
TEST_F(ViewerViewing, WheelZoomGoesOnPastMillimetresOfASurveyDrawing)
{
    const TVec2 at(500000, 3000000);
    const double mm = 0.001;
    auto w = Open(Dxf(QStringLiteral("survey.dxf"), dxfLine(at.X, at.Y, at.X + 20, at.Y) +
                                                        dxfLine(at.X + 20, at.Y, at.X + 20, at.Y + 20) +
                                                        dxfLine(at.X + 20, at.Y + 20, at.X, at.Y + 20) +
                                                        dxfLine(at.X, at.Y + 20, at.X, at.Y) +
                                                        comb(at + TVec2(10 - 20 * mm, 10), mm, 41, mm / 2)));
    TUGForm* v = w->UGForm();
    // the conversion moves the frame's lower left corner to the origin
    const TVec2 first(10 - 20 * mm, 10);
    // the keys zoom in and out here too, also right after Ctrl+0 shows it all
    w->UGForm()->setFocus();
    QTest::keyClick(w.get(), Qt::Key_0, Qt::ControlModifier);
    QTest::qWait(100);
    for (const auto& [key, in] : {std::pair{Qt::Key_Equal, true}, std::pair{Qt::Key_Equal, true},
                                  std::pair{Qt::Key_Minus, false}, std::pair{Qt::Key_Minus, false}}) {
        const double was = unitsPerPixel(*w);
        QTest::keyClick(w.get(), key, Qt::ControlModifier);
        QTest::qWait(100);
        const double now = unitsPerPixel(*w);
        EXPECT_NEAR(now, in ? was / 1.2 : was * 1.2, was * 0.01) << (in ? "Ctrl+=" : "Ctrl+-");
    }
    const QPoint p = screenOf(*w, TVec2(10, 10));
    QTest::mouseClick(v, Qt::MiddleButton, Qt::NoModifier, p);
    QTest::qWait(50);
    auto wheel = [&] {
        QWheelEvent e(QPointF(p), v->mapToGlobal(QPointF(p)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(v, &e);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !v->Timer()->Enabled(); }, 10000));
        QCoreApplication::processEvents();
    };
    double before = unitsPerPixel(*w);
    const double fitted = before;
    int steps = 0;
    // on until a millimetre is 40 pixels wide, every step nearer than the last
    while (mm / before < 40 && steps < 60) {
        wheel();
        ++steps;
        const double now = unitsPerPixel(*w);
        ASSERT_LT(now, before * 0.9) << "the zoom stopped after " << steps << " steps at " << 1 / now
                                     << " px a unit (" << mm / now << " px a millimetre)";
        before = now;
    }
    EXPECT_GE(mm / before, 40) << steps << " steps from " << 1 / fitted << " px a unit";
    // the point kept under the pointer is a pixel's rounding off the comb's
    // middle, which 40 steps carry out of view: the comb back to the middle
    w->Editor()->SetViewCenter(10, 10);
    EXPECT_NEAR(unitsPerPixel(*w), before, before * 0.01);
    Repaint(*w);
    const QImage img = v->grabFramebuffer();
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_survey_comb_wheel"));
    expectComb(*w, img, first, mm, 41, mm / 2);
}

// The same comb of millimetre ticks drawn straight onto the view at survey
// coordinates and near the origin: both show every tick apart, each within a
// pixel of where it lies, spaced alike; and as the view moves by parts of a
// pixel the ticks move with it (no jitter, no tick left behind).
TEST_F(ViewerViewing, MillimetreTicksStayInPlaceFarFromTheOrigin)
{
    auto w = Open(Dxf(QStringLiteral("blank.dxf"), frame(100)));
    const double mm = 0.001;
    std::vector<double> spacing[2];
    int k = 0;
    for (const TVec2 at : {TVec2(500000, 3000000), TVec2(10, 10)}) {
        SCOPED_TRACE(testing::Message() << "comb at " << at.X << ", " << at.Y);
        TDocument doc;
        auto white = [](TEntity* e) {
            e->SetColor(TByteColor(255, 255, 255, 255));
            return e;
        };
        for (int i = 0; i < 41; ++i)
            doc.AddEntity(white(new TSegment(at + TVec2(i * mm, 0), at + TVec2(i * mm, mm / 2))));
        // and something a little away, as a drawing has
        doc.AddEntity(white(new TSegment(at + TVec2(-5, -5), at + TVec2(5, -5))));
        w->Editor()->ShowDoc(&doc);
        for (int shift = 0; shift < 4; ++shift) {
            SCOPED_TRACE(testing::Message() << "moved by " << shift << " quarter pixels");
            TViewPosition2D view;
            // some 40 pixels a millimetre
            view.ViewSize = w->UGForm()->height() * mm / 40;
            view.OriginX = at.X + 20 * mm + shift * mm / 160;
            view.OriginY = at.Y + mm / 4;
            w->Editor()->SetCurViewPosition(view);
            Repaint(*w);
            const QImage img = w->UGForm()->grabFramebuffer();
            if (shift == 0)
                TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_comb_%1").arg(k));
            expectComb(*w, img, at, mm, 41, mm / 2, shift == 0 ? &spacing[k] : nullptr);
        }
        ++k;
    }
    ASSERT_EQ(spacing[0].size(), spacing[1].size());
    for (size_t i = 0; i < spacing[0].size(); ++i)
        EXPECT_NEAR(spacing[0][i], spacing[1][i], 1.0) << "tick " << i;
    w->Editor()->ShowDoc(nullptr);
}
