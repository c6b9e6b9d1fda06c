// The colour button under Xvfb: its layout values, the palette, the drop-down
// window's place on the screen, tearing it off, the hover of the two parts and
// the colour dialog, driven with events sent straight to the widgets.
#include "ColorButton.h"
#include "Graphics.h"
#include "TestEnv.h"

#include <QApplication>
#include <QColorDialog>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Each test gets its own shown host with one button in it. The host owns the button through the Qt
// parent link, so the raw pointer is not deleted here. A test changes the button directly or
// through events, then reads its state and the colours reported through OnColorSelected.
class ColorButtonGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(200, 120);
        host.move(40, 40);
        button = new TColorButton(&host);
        button->move(20, 20);
        // Every selection event is kept in order, so a test can prove that setting an equal colour
        // reports nothing.
        button->OnColorSelected = [this](TColorButton*, TColor c) { selected.push_back(c); };
        host.show();
        // A fatal failure here keeps the test body from running. The 60000 ms is only an upper
        // limit; the wait ends once the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    }
    // Also runs when the test has closed the window itself, so CloseUp has to accept a button that
    // is not dropped down.
    void TearDown() override { button->CloseUp(); }
    // The assertion returns from this helper alone: after a failed wait the calling test still
    // goes on with its next line.
    void Open()
    {
        button->DropDown();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(button->DropDownForm(), 60000));
    }
    // A mouse event at a point of w; global is where the mouse is on the screen
    // (the point mapped through w's place now, unless given).
    static void Send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held, QPoint global = {-1, -1})
    {
        // Qt reports no causing button for a move; the buttons still down travel in held.
        const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        // The point (-1, -1) means "not given", so that exact screen position cannot be passed on
        // purpose.
        if (global == QPoint(-1, -1))
            global = w->mapToGlobal(at);
        QMouseEvent e(type, QPointF(at), QPointF(global), b, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Both events are sent by hand, so the result does not depend on where the real pointer
    // stands.
    static void Hover(QWidget* w, bool enter)
    {
        if (enter) {
            QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
            QApplication::sendEvent(w, &e);
        } else {
            QEvent e(QEvent::Leave);
            QApplication::sendEvent(w, &e);
        }
    }
    // Renders the widget itself rather than reading the screen. The mask drops the alpha byte,
    // which leaves a plain 0xRRGGBB to compare.
    static QRgb At(QWidget* w, QPoint p) { return w->grab().toImage().pixel(p) & 0xFFFFFF; }
    static QRgb Rgb(TColor c) { return ColorToQColor(c).rgb() & 0xFFFFFF; }

    QWidget host;
    TColorButton* button = nullptr;
    std::vector<TColor> selected;
};

}  // namespace

TEST_F(ColorButtonGui, LayoutValuesKeepTheirMinimaAndLeaveTheWordStyle)
{
    EXPECT_TRUE(button->WordStyle());
    const int standard[10] = {2, 4, 7, 7, 3, 0, 4, 4, 18, 22};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(button->LayoutValue(i), standard[i]) << i;
    // 10 is under the minimum, so the size stays 18, yet the request still ends the word style.
    // Asking for exactly 18 further down does not.
    button->SetColorSize(10);
    EXPECT_EQ(button->ColorSize(), 18);
    EXPECT_FALSE(button->WordStyle());
    button->SetWordStyle(true);
    button->SetColorSize(18);  // equal: nothing changes
    EXPECT_TRUE(button->WordStyle());
    struct Case {
        int index, written, stored;
    };
    // A value under the index's minimum is stored as that minimum: -5 becomes 2 at index 0, and 21
    // becomes 22 at index 9. Larger values such as 12 or 30 are kept as written.
    for (const Case& c : {Case{0, -5, 2}, Case{2, 12, 12}, Case{5, 3, 3}, Case{9, 21, 22}, Case{9, 30, 30}}) {
        button->SetLayoutValue(c.index, c.written);
        EXPECT_EQ(button->LayoutValue(c.index), c.stored) << c.index << " " << c.written;
    }
    // The word style brings every standard value back.
    button->SetWordStyle(true);
    // Indexes 2, 5 and 9 held 12, 3 and 30 after the loop above and must be back at 7, 0 and 22.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(button->LayoutValue(i), standard[i]) << i;
    EXPECT_TRUE(button->DropDownMove());
    EXPECT_TRUE(button->Flat());
}

TEST_F(ColorButtonGui, ThePaletteIsExactAndLaidOutInRowsOfEight)
{
    // Written as 0xRRGGBB, row by row, so entry i belongs to column i % 8 and row i / 8.
    const unsigned rgb[40] = {
        0x000000, 0x993300, 0x333300, 0x003300, 0x003366, 0x000080, 0x333399, 0x333333,
        0x800000, 0xFF6600, 0x808000, 0x008000, 0x008080, 0x0000FF, 0x666699, 0x808080,
        0xFF0000, 0xFF9900, 0x99CC00, 0x339966, 0x33CCCC, 0x3366FF, 0x800080, 0x999999,
        0xFF00FF, 0xFFCC00, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x00CCFF, 0x993366, 0xC0C0C0,
        0xFF99CC, 0xFFCC99, 0xFFFF99, 0xCCFFCC, 0xCCFFFF, 0x99CCFF, 0xCC99FF, 0xFFFFFF,
    };
    Open();
    TColorDropDown* form = button->DropDownForm();
    // 2 x 7 + 8 x 18 wide; margins, bar, gaps, five rows and two buttons high.
    EXPECT_EQ(form->size(), QSize(158, 2 + 4 + 7 + 3 + 4 + 4 + 5 * 18 + 2 * 22));
    // The two points are inclusive corners: x from 4 to 153 is 150 pixels, the window's 158 less 4
    // on each side, and y from 2 to 8 is 7 pixels.
    EXPECT_EQ(button->DragBarRect(), QRect(QPoint(4, 2), QPoint(153, 8)));
    const QImage img = form->grab().toImage();
    for (int i = 0; i < 40; ++i) {
        TSubColorButton* cell = button->ColorButtons(i);
        // Cell 13, for example, is in column 5 of row 1: x = 7 + 5 * 18 = 97 and y = 38 + 18 = 56.
        EXPECT_EQ(cell->geometry(), QRect(7 + (i % 8) * 18, 12 + 22 + 4 + (i / 8) * 18, 18, 18)) << i;
        EXPECT_EQ(Rgb(cell->Color()), rgb[i]) << i;
        // The centre pixel proves that the colour is really painted, not just stored in the cell.
        EXPECT_EQ(img.pixel(cell->geometry().center()) & 0xFFFFFF, rgb[i]) << i;
    }
    // The last row starts at y = 110, so this button starts at 110 + 18 + 4 = 132 and ends at 154,
    // 4 pixels above the window's lower edge. Its width is that of eight cells, 8 * 18 = 144.
    EXPECT_EQ(button->OtherButton()->geometry(), QRect(7, button->ColorButtons(39)->y() + 18 + 4, 144, 22));
    EXPECT_EQ(button->AutoButton()->text(), QStringLiteral("默认颜色"));
    EXPECT_EQ(button->OtherButton()->text(), QStringLiteral("其它颜色..."));
    TestEnv::SaveScreenshot(form, "color-button-drop-down");
}

TEST_F(ColorButtonGui, SelectingAColourPressesItsCellOrNone)
{
    EXPECT_TRUE(button->AutoButton()->Down());
    // Black maps to 0, so the condition holds and the orange 0xFF6600 is chosen, which is palette
    // entry 9.
    button->SetSelectedColor(Rgb(0) == 0 ? RGB(0xFF, 0x66, 0x00) : 0);
    EXPECT_TRUE(button->ColorButtons(9)->Down());
    EXPECT_FALSE(button->AutoButton()->Down());
    ASSERT_EQ(selected.size(), 1u);
    // Outside the palette: every cell and the default released, the main part shows it all the same.
    const TColor odd = RGB(0x12, 0x34, 0x56);
    button->SetSelectedColor(odd);
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE(button->ColorButtons(i)->Down()) << i;
    EXPECT_FALSE(button->AutoButton()->Down());
    EXPECT_EQ(button->MainButton()->Color(), odd);
    EXPECT_EQ(selected, (std::vector<TColor>{RGB(0xFF, 0x66, 0x00), odd}));
    button->SetSelectedColor(odd);  // equal: no event
    EXPECT_EQ(selected.size(), 2u);
    // The bar under the glyph carries the colour.
    TSubColorButton* main = button->MainButton();
    // Measured from the middle of the part: with a part of 23 x 22, x is 12 - 8 = 4 and y is 11 +
    // 4 = 15, so the sampled pixel is (12, 17), inside the bar.
    const int x = (main->width() + 1) / 2 - 8, y = (main->height() + 1) / 2 + 4;
    EXPECT_EQ(At(main, QPoint(x + 8, y + 2)), 0x123456u);
    TestEnv::SaveScreenshot(&host, "color-button-odd-colour");
    button->SetSelectedColor(clDefault);
    EXPECT_TRUE(button->AutoButton()->Down());

    // A click on a cell closes the window and selects its colour.
    Open();
    // Entry 13 is the pure blue 0x0000FF, the colour expected below.
    QTest::mouseClick(button->ColorButtons(13), Qt::LeftButton);
    EXPECT_FALSE(button->DroppedDown());
    EXPECT_EQ(button->SelectedColor(), RGB(0, 0, 0xFF));
    EXPECT_TRUE(button->ColorButtons(13)->Down());
    EXPECT_FALSE(button->DropDownButton()->Down());
}

TEST_F(ColorButtonGui, TheSizeIsAdjustedAndTheGlyphFollowsTheType)
{
    // Too small both ways: the control grows to 32 x 22, which is 23 for the main part plus 9 for
    // the drop-down part.
    button->resize(20, 10);
    QApplication::processEvents();
    EXPECT_EQ(button->size(), QSize(32, 22));
    EXPECT_EQ(button->MainButton()->geometry(), QRect(0, 0, 23, 22));
    EXPECT_EQ(button->DropDownButton()->geometry(), QRect(23, 0, 9, 22));
    button->SetDropDownWidth(3);
    EXPECT_EQ(button->DropDownWidth(), 9);
    button->SetDropDownWidth(14);
    // The main part keeps its 23 pixels and the control widens: 23 + 14 = 37.
    EXPECT_EQ(button->size(), QSize(37, 22));
    struct Case {
        TGlyphType type;
        const char* glyph;
    };
    for (const Case& c : {Case{gtBackGround, "TCOLOTBUTTON_BACKGROUD"}, Case{gtText, "TCOLORBUTTON_TEXT"},
                          Case{gtLines, "TCOLORBUTTON_LINES"}}) {
        button->SetGlyphType(c.type);
        EXPECT_EQ(button->MainButton()->Glyph(), QLatin1String(c.glyph));
        EXPECT_FALSE(button->MainButton()->icon().isNull());
    }
    // Disabled: the drop-down window's buttons too.
    button->setEnabled(false);
    EXPECT_FALSE(button->ColorButtons(5)->isEnabled());
    EXPECT_FALSE(button->OtherButton()->isEnabled());
    button->setEnabled(true);
    EXPECT_TRUE(button->ColorButtons(5)->isEnabled());
    // The action update runs while the control is shown.
    auto* timer = button->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 100);
    int updates = 0;
    button->OnUpdate = [&](TColorButton*) { ++updates; };
    // Emits the timer's signal directly instead of waiting 100 ms. No event loop runs before the
    // count is read, so a real tick cannot add to it.
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(updates, 1);
    host.hide();
    EXPECT_FALSE(timer->isActive());
}

TEST_F(ColorButtonGui, NearTheScreensCornerTheWindowOpensLeftAndAbove)
{
    const QRect screen = host.screen()->geometry();
    Open();
    TColorDropDown* form = button->DropDownForm();
    const QPoint at = button->mapToGlobal(QPoint(0, 0));
    // With enough room the window hangs from the control's lower left corner; this is the case the
    // corner placement differs from.
    EXPECT_EQ(form->pos(), QPoint(at.x(), at.y() + button->height()));
    button->CloseUp();
    // QRect's right() and bottom() are the last pixel inside, hence the + 1 that puts the host's
    // edges flush with the screen's.
    host.move(screen.right() - host.width() + 1, screen.bottom() - host.height() + 1);
    // Gives the move time to take effect before global positions are worked out from it.
    QTest::qWait(50);
    button->move(host.width() - button->width() - 2, host.height() - button->height() - 2);
    Open();
    const QPoint corner = button->mapToGlobal(QPoint(0, 0));
    // The window is pushed left just until it fits, and its lower edge meets the control's top. On
    // a screen 1280 wide, a window of 158 starts at 1279 + 1 - 158 = 1122.
    EXPECT_EQ(form->pos(), QPoint(screen.right() + 1 - form->width(), corner.y() - form->height()));
    TestEnv::SaveScreenshot(nullptr, "color-button-at-the-corner");
}

TEST_F(ColorButtonGui, PressingTheDropDownPartOpensTheWindow)
{
    // Only a press is sent, without a release, so the window has to open on the press itself.
    Send(button->DropDownButton(), QEvent::MouseButtonPress, QPoint(4, 10), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(button->DropDownForm(), 60000));
    EXPECT_TRUE(button->DroppedDown());
    EXPECT_TRUE(button->DropDownButton()->Down());
    EXPECT_TRUE(button->DropDownForm()->windowFlags() & Qt::Popup);
    // Escape closes it, releasing the part.
    QTest::keyClick(button->DropDownForm(), Qt::Key_Escape);
    EXPECT_FALSE(button->DroppedDown());
    EXPECT_FALSE(button->DropDownButton()->Down());
}

TEST_F(ColorButtonGui, DraggingTheBarTearsTheWindowOff)
{
    Open();
    TColorDropDown* form = button->DropDownForm();
    // Must be read while the window is still attached, since tearing off removes the bar and
    // changes the height.
    const int attachedHeight = form->height();
    const QPoint start = form->pos();
    const QPoint bar = button->DragBarRect().center();
    // Taken before anything moves. The later screen points are offsets from this one, because
    // mapping through the window would give other results once it has moved.
    const QPoint pressed = form->mapToGlobal(bar);
    Send(form, QEvent::MouseButtonPress, bar, Qt::LeftButton);
    Send(form, QEvent::MouseMove, bar + QPoint(30, 40), Qt::LeftButton, pressed + QPoint(30, 40));
    EXPECT_TRUE(button->DropDownMoved());
    EXPECT_TRUE(form->windowFlags() & Qt::Tool);
    EXPECT_TRUE(form->isVisible());
    // No window manager here: the window follows the mouse by hand.
    Send(form, QEvent::MouseMove, bar + QPoint(20, 20), Qt::LeftButton, pressed + QPoint(50, 60));
    // The mouse is now (50, 60) from where it was pressed, and the window has moved by the same
    // amount, so the bar stays under the mouse.
    EXPECT_EQ(form->pos(), start + QPoint(50, 60));
    // After a release the button is no longer among those held, hence NoButton.
    Send(form, QEvent::MouseButtonRelease, bar + QPoint(20, 20), Qt::NoButton, pressed + QPoint(50, 60));
    // Floating: no drag bar, the window shorter by it; the drop-down part released.
    EXPECT_TRUE(button->DragBarRect().isEmpty());
    EXPECT_EQ(form->height(), attachedHeight - button->DragBarHeight());
    EXPECT_FALSE(button->DropDownButton()->Down());
    QTest::qWait(30);
    TestEnv::SaveScreenshot(nullptr, "color-button-torn-off");
}

TEST_F(ColorButtonGui, ATornOffWindowStaysOpenUntilMovingIsSwitchedOff)
{
    Open();
    button->TearOff();
    TColorDropDown* form = button->DropDownForm();
    // Changing the flags of a Qt window hides it, so its exposure is waited for again before
    // clicking.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 60000));
    EXPECT_TRUE(form->windowFlags() & Qt::Tool);
    // Entry 16 is red. The same click on an attached window would close it; here it only selects.
    QTest::mouseClick(button->ColorButtons(16), Qt::LeftButton);
    EXPECT_TRUE(button->DroppedDown());
    EXPECT_EQ(button->SelectedColor(), RGB(0xFF, 0, 0));
    // Losing the focus does not close it either.
    host.activateWindow();
    QTest::qWait(30);
    EXPECT_TRUE(button->DroppedDown());
    // A layout change lays it out again, still without a bar.
    button->SetColorSize(24);
    EXPECT_EQ(button->ColorButtons(1)->geometry().size(), QSize(24, 24));
    EXPECT_TRUE(button->DragBarRect().isEmpty());
    TestEnv::SaveScreenshot(form, "color-button-floating");
    button->SetDropDownMove(false);
    EXPECT_FALSE(button->DroppedDown());
    // Opened again it is a popup under the control, without a bar now.
    Open();
    EXPECT_FALSE(button->DropDownMoved());
    EXPECT_TRUE(form->windowFlags() & Qt::Popup);
    // The bar was missing before because the window floated; now it is missing because moving is
    // switched off.
    EXPECT_TRUE(button->DragBarRect().isEmpty());
}

TEST_F(ColorButtonGui, TheTwoPartsLightTogether)
{
    TColorSpeedButton* main = button->MainButton();
    TColorSpeedButton* drop = button->DropDownButton();
    // Only one part receives the event, so the other can light only through the link between them.
    Hover(main, true);
    EXPECT_TRUE(main->MouseInControl());
    EXPECT_TRUE(drop->MouseInControl());
    Hover(main, false);
    EXPECT_FALSE(main->MouseInControl());
    EXPECT_FALSE(drop->MouseInControl());
    Hover(drop, true);
    EXPECT_TRUE(main->MouseInControl());
    // While the window is open, leaving keeps both lit; closing it puts both out.
    Open();
    Hover(drop, false);
    EXPECT_TRUE(drop->MouseInControl());
    Hover(main, false);
    EXPECT_TRUE(main->MouseInControl());
    TestEnv::SaveScreenshot(&host, "color-button-lit");
    // No further leave event follows: the earlier ones came while the window was open, so closing
    // has to clear both parts itself.
    button->CloseUp();
    EXPECT_FALSE(main->MouseInControl());
    EXPECT_FALSE(drop->MouseInControl());
}

TEST_F(ColorButtonGui, TheOtherColourButtonAsksTheColourDialog)
{
    // The hex digits run blue, green, red: 0000FF must reach the dialog's first custom colour as
    // pure red.
    button->SetCustomColors({QStringLiteral("ColorA=0000FF")});
    Open();
    bool seen = false;
    // Has to be queued before the click, which does not return until the dialog ends; the timer
    // fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        seen = true;
        EXPECT_EQ(QColorDialog::customColor(0), QColor(0xFF, 0, 0));
        dlg->setCurrentColor(QColor(0x11, 0x22, 0x33));
        dlg->accept();
    });
    QTest::mouseClick(button->OtherButton(), Qt::LeftButton);
    // Without this check, a dialog that was never found would skip the expectations inside the
    // lambda unnoticed.
    EXPECT_TRUE(seen);
    EXPECT_EQ(button->SelectedColor(), RGB(0x11, 0x22, 0x33));
    EXPECT_EQ(selected.back(), RGB(0x11, 0x22, 0x33));
    // Cancelled: the colour stays.
    Open();
    QTimer::singleShot(0, [] {
        if (QWidget* dlg = QApplication::activeModalWidget())
            static_cast<QDialog*>(dlg)->reject();
    });
    QTest::mouseClick(button->OtherButton(), Qt::LeftButton);
    EXPECT_EQ(button->SelectedColor(), RGB(0x11, 0x22, 0x33));
}
