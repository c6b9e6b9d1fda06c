// Lumetra's main window on a floor plan of half a million entities, twenty
// thousand of them room labels, written here: it opens, draws, and zooms and
// pans with the wheel and the middle button. Each step's frame time (render
// and read-back) is printed (with the open time and the memory peak)
// for the speed record; the test itself judges only what is shown.
#include "FormViewDwg.h"

#include "InitialEnv.h"
#include "MemoryLog.h"
#include "Prompt.h"
#include "TestEnv.h"
#include "ExtCtrls.h"
#include "UGForm.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCols = 200, kRows = 100;            // 20,000 rooms
constexpr double kRoomW = 6000, kRoomH = 4000;    // millimetres

QByteArray num(double v) { return QByteArray::number(v, 'f', 1); }

void line(QByteArray& out, double x1, double y1, double x2, double y2, int colour)
{
    out += "0\nLINE\n8\n0\n62\n" + QByteArray::number(colour) + "\n10\n" + num(x1) + "\n20\n" + num(y1) +
           "\n30\n0\n11\n" + num(x2) + "\n21\n" + num(y2) + "\n31\n0\n";
}

void rect(QByteArray& out, double x, double y, double w, double h, int colour)
{
    line(out, x, y, x + w, y, colour);
    line(out, x + w, y, x + w, y + h, colour);
    line(out, x + w, y + h, x, y + h, colour);
    line(out, x, y + h, x, y, colour);
}

// Each room: four walls, a door swing, a column, a table, a bed, nine shelf
// boards and the room's label: 25 entities, so 500,000 in all.
bool writeFloorPlan(const QString& path, int& entities, int& texts)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n");
    entities = texts = 0;
    QByteArray out;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            const double x = c * kRoomW, y = r * kRoomH;
            rect(out, x, y, kRoomW, kRoomH, 7);
            out += "0\nARC\n8\n0\n62\n3\n10\n" + num(x + 300) + "\n20\n" + num(y) + "\n30\n0\n40\n900\n50\n0\n51\n90\n";
            out += "0\nCIRCLE\n8\n0\n62\n1\n10\n" + num(x + kRoomW - 400) + "\n20\n" + num(y + kRoomH - 400) +
                   "\n30\n0\n40\n200\n";
            rect(out, x + 1500, y + 1200, 1600, 900, 4);
            rect(out, x + 3800, y + 500, 1400, 2000, 5);
            for (int s = 0; s < 9; ++s)
                line(out, x + 600 + 450 * s, y + kRoomH - 250, x + 600 + 450 * s + 380, y + kRoomH - 250, 6);
            out += "0\nTEXT\n8\n0\n62\n2\n10\n" + num(x + 800) + "\n20\n" + num(y + 2800) + "\n30\n0\n40\n350\n1\nR-" +
                   QByteArray::number(r * kCols + c).rightJustified(5, '0') + "\n";
            entities += 25;
            ++texts;
        }
        f.write(out);
        out.clear();
    }
    f.write("0\nENDSEC\n0\nEOF\n");
    return f.error() == QFile::NoError;
}

long peakKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

double unitsPerPixel(TFormViewDwg& w) { return w.UGForm()->ScreenLengthToWorld2D(100) / 100; }

} // namespace

TEST(ViewerLargeDrawing, HalfAMillionEntitiesOpenDrawZoomAndPan)
{
    InitialEnvironment();
    auto log = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(log);
    auto prompts = std::make_shared<TScriptedPrompt>();
    auto oldPrompt = SetPromptService(prompts);

    const QString file = TestEnv::Root() + QStringLiteral("/floor500k.dxf");
    int entities = 0, texts = 0;
    ASSERT_TRUE(writeFloorPlan(file, entities, texts));
    ASSERT_EQ(entities, 500000);
    ASSERT_EQ(texts, 20000);

    QElapsedTimer open;
    open.start();
    auto w = std::make_unique<TFormViewDwg>(file);
    w->resize(1280, 800);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 60000));
    ASSERT_TRUE(viewer_test::waitShown(*w, 600000)) << log->Lines().join('\n').toStdString();
    const qint64 openMs = open.elapsed();
    TUGForm* v = w->UGForm();
    QTest::qWait(200);

    // opened fitted: the plan's corners are in view and it is drawn
    const QPoint lo = viewer_test::screenOf(*w, TVec2(0, 0)),
                 hi = viewer_test::screenOf(*w, TVec2(kCols * kRoomW, kRows * kRoomH));
    EXPECT_TRUE(v->rect().adjusted(-2, -2, 2, 2).contains(lo)) << lo.x() << "," << lo.y();
    EXPECT_TRUE(v->rect().adjusted(-2, -2, 2, 2).contains(hi)) << hi.x() << "," << hi.y();
    EXPECT_GT(viewer_test::inkOf(v), 0.2);
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_floor500k_fitted"));

    // one step: the event, its view change (the view applies zoom and pan on
    // its timer), then the frame rendered and read back, timed
    std::vector<std::pair<const char*, double>> steps;
    auto frame = [&](const char* what, auto&& send) {
        send();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !v->Timer()->Enabled(); }, 10000));
        QElapsedTimer t;
        t.start();
        const QImage img = v->grabFramebuffer();
        steps.emplace_back(what, t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
        return img;
    };
    const QPoint centre = v->rect().center();
    auto wheel = [&](int delta) {
        QWheelEvent e(centre, v->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(v, &e);
    };
    frame("fitted", [] {});
    // the pointer enters the view with a middle click, as a user's would
    QTest::mouseClick(v, Qt::MiddleButton, Qt::NoModifier, centre);
    const double fitted = unitsPerPixel(*w);
    // in until a few rooms fill the view and their labels read
    for (int i = 0; i < 20; ++i)
        frame("zoom in", [&] { wheel(120); });
    const double zoomed = unitsPerPixel(*w);
    EXPECT_LT(zoomed, fitted / 20) << fitted << " -> " << zoomed;
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_floor500k_zoomed"));
    EXPECT_GT(viewer_test::inkOf(v), 0.01);

    // pan with the middle button held: the plan follows the pointer
    const TVec2 anchor(kCols * kRoomW / 2, kRows * kRoomH / 2);
    const QPoint before = viewer_test::screenOf(*w, anchor);
    QTest::mousePress(v, Qt::MiddleButton, Qt::NoModifier, centre);
    for (int i = 1; i <= 8; ++i)
        frame("pan", [&] {
            QMouseEvent e(QEvent::MouseMove, QPointF(centre + QPoint(30 * i, 20 * i)),
                          QPointF(v->mapToGlobal(centre + QPoint(30 * i, 20 * i))), Qt::NoButton, Qt::MiddleButton,
                          Qt::NoModifier);
            QApplication::sendEvent(v, &e);
        });
    QTest::mouseRelease(v, Qt::MiddleButton, Qt::NoModifier, centre + QPoint(240, 160));
    const QPoint after = viewer_test::screenOf(*w, anchor);
    EXPECT_NEAR(after.x() - before.x(), 240, 8);
    EXPECT_NEAR(after.y() - before.y(), 160, 8);
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_floor500k_panned"));

    for (int i = 0; i < 20; ++i)
        frame("zoom out", [&] { wheel(-120); });
    EXPECT_GT(unitsPerPixel(*w), zoomed * 20);
    EXPECT_GT(viewer_test::inkOf(v), 0.05);

    std::vector<double> ms;
    for (const auto& [what, t] : steps) {
        std::printf("frame %-9s %8.1f ms\n", what, t);
        ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("floor plan: %d entities, %d texts; opened in %lld ms; frames median %.1f ms, worst %.1f ms; "
                "memory peak %ld MiB\n",
                entities, texts, static_cast<long long>(openMs), ms[ms.size() / 2], ms.back(), peakKiB() / 1024);
    w.reset();
    SetPromptService(oldPrompt);
    SetDefaultLogServer(nullptr);
    GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
    QFile::remove(file);
}
