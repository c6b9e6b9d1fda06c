// The collapsible splitter under Xvfb: its button's size, hints and colours,
// a click on the button against a drag beside it.
#include "Graphics.h"
#include "SplitterEx.h"
#include "TestEnv.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Only host is held by value; the splitter is its child and the panes are reparented on being
// added, so the raw pointers own nothing and everything goes with host after each test.
class SplitterExGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(400, 240);
        splitter = new TSplitterExHost(Qt::Horizontal, &host);
        splitter->setGeometry(0, 0, 400, 240);
        left = new QWidget;
        right = new QWidget;
        splitter->addWidget(left);
        splitter->addWidget(right);
        // The panes and the 7 pixel bar must fill the 400 pixel host exactly: 200 + 7 + 193.
        // Collapsing gives the left pane's share to the right one, hence 393 in the handler below.
        splitter->setSizes({200, 193});
        bar = splitter->Bar(1);
        // The bar has already flipped its status when this runs, so true means the pane is to be
        // collapsed now.
        bar->OnSizeBtnClick = [this](TSplitterEx* s) {
            ++clicks;
            // As the forms do: collapse the pane, or give it its width back.
            splitter->setSizes(s->BtnStatus() ? QList<int>{0, 393} : QList<int>{200, 193});
        };
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    }
    // Delivers the event synchronously, so callers can check results on the next line. Local and
    // global positions are passed separately because a drag moves the bar along with the pointer.
    // A move carries no causing button; what is held down goes in the held argument.
    static void Send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held, QPoint global)
    {
        const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(at), QPointF(global), b, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    void Move(QPoint at) { Send(bar, QEvent::MouseMove, at, Qt::NoButton, bar->mapToGlobal(at)); }
    // Drops the alpha byte, as the tests do with grabbed pixels, so that only red, green and blue
    // are compared.
    static QRgb Rgb(TColor c) { return ColorToQColor(c).rgb() & 0xFFFFFF; }

    QWidget host;
    TSplitterExHost* splitter = nullptr;
    QWidget* left = nullptr;
    QWidget* right = nullptr;
    TSplitterEx* bar = nullptr;
    int clicks = 0;
};

}  // namespace

TEST_F(SplitterExGui, TheButtonSizeStaysWithinItsRange)
{
    EXPECT_EQ(bar->width(), 7);
    // A size out of range leaves 30 rather than the nearest limit: 60 reads back as 30 although 50
    // is accepted.
    for (auto [written, kept] : {std::pair{60, 30}, std::pair{10, 30}, std::pair{20, 20}, std::pair{50, 50}}) {
        bar->SetBtnSize(written);
        EXPECT_EQ(bar->BtnSize(), kept) << written;
        // Back to 30 so each case starts alike and the bounds below are computed from a known
        // size.
        bar->SetBtnSize(30);
    }
    // The size is half the button's length: around the middle of 240 it covers 90 to 149, both
    // ends included, over the full width 0 to 6.
    EXPECT_EQ(bar->BtnBound(), QRect(QPoint(0, 120 - 30), QPoint(6, 120 + 30 - 1)));
    TSplitterExHost across(Qt::Vertical);
    across.addWidget(new QWidget);
    across.addWidget(new QWidget);
    across.resize(300, 200);
    across.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&across, 60000));
    TSplitterEx* h = across.Bar(1);
    EXPECT_EQ(h->Align(), saTop);
    EXPECT_EQ(h->BtnBound(), QRect(QPoint(150 - 30, 0), QPoint(150 + 30 - 1, 6)));
}

TEST_F(SplitterExGui, TheHintSaysWhatAClickWillDo)
{
    struct Case {
        TSplitterAlign align;
        bool status;
        const char* hint;
    };
    // The status reads the opposite way for right and bottom: false offers to hide on the left but
    // to expand on the right.
    const std::vector<Case> cases = {
        {saLeft, false, "隐藏窗口"}, {saLeft, true, "展开窗口"},   {saTop, false, "隐藏窗口"},
        {saRight, false, "展开窗口"}, {saRight, true, "隐藏窗口"}, {saBottom, false, "展开窗口"},
    };
    for (const Case& c : cases) {
        bar->SetAlign(c.align);
        bar->SetBtnStatus(c.status);
        EXPECT_EQ(bar->BtnHint(), QString::fromUtf8(c.hint)) << c.align << c.status;
    }
    bar->SetAlign(saRight);
    bar->SetBtnStatus(false);
    // The hint, the hover flag and the cursor are refreshed by a mouse move, so one is sent before
    // they are checked.
    Move(bar->BtnBound().center());
    EXPECT_EQ(bar->toolTip(), QStringLiteral("展开窗口"));
    EXPECT_TRUE(bar->MouseInBtn());
    EXPECT_EQ(bar->cursor().shape(), Qt::ArrowCursor);
    // y 10 lies above the button, which starts at 90, so the bar acts as a plain splitter handle
    // again.
    Move(QPoint(3, 10));
    EXPECT_FALSE(bar->MouseInBtn());
    EXPECT_EQ(bar->cursor().shape(), Qt::SplitHCursor);
}

TEST_F(SplitterExGui, AClickOnTheButtonFlipsAClickBesideItResizes)
{
    const QPoint button = bar->BtnBound().center();
    QImage img = bar->grab().toImage();
    EXPECT_EQ(img.pixel(button) & 0xFFFFFF, Rgb(bar->PColor()));            // the arrow
    // The centre is at y 119, so this samples y 99: inside the button but clear of the arrow.
    EXPECT_EQ(img.pixel(1, button.y() - 20) & 0xFFFFFF, Rgb(bar->LColor()));  // the button
    Move(button);
    img = bar->grab().toImage();
    EXPECT_EQ(img.pixel(1, button.y() - 20) & 0xFFFFFF, Rgb(bar->HotColor));
    TestEnv::SaveScreenshot(&host, "splitter-ex-hot");

    Send(bar, QEvent::MouseButtonPress, button, Qt::LeftButton, bar->mapToGlobal(button));
    Send(bar, QEvent::MouseButtonRelease, button, Qt::NoButton, bar->mapToGlobal(button));
    EXPECT_TRUE(bar->BtnStatus());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(splitter->sizes()[0], 0);
    QApplication::processEvents();
    TestEnv::SaveScreenshot(&host, "splitter-ex-collapsed");
    // No release follows here: the press alone flips the status and restores the width.
    Send(bar, QEvent::MouseButtonPress, bar->BtnBound().center(), Qt::LeftButton,
         bar->mapToGlobal(bar->BtnBound().center()));
    EXPECT_FALSE(bar->BtnStatus());
    EXPECT_EQ(splitter->sizes()[0], 200);

    // Beside the button: a drag that resizes, no flip, no event.
    const QPoint beside(3, 20);
    const QPoint global = bar->mapToGlobal(beside);
    Send(bar, QEvent::MouseButtonPress, beside, Qt::LeftButton, global);
    // The local point stays the same because the bar follows the pointer; only the global point
    // moves, by -60, which takes the left pane from 200 to 140.
    Send(bar, QEvent::MouseMove, beside, Qt::LeftButton, global + QPoint(-60, 0));
    Send(bar, QEvent::MouseButtonRelease, beside, Qt::NoButton, global + QPoint(-60, 0));
    EXPECT_EQ(splitter->sizes()[0], 140);
    EXPECT_FALSE(bar->BtnStatus());
    EXPECT_EQ(clicks, 2);
}
