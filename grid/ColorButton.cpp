/*
 * Implements a colour button in two parts: a main part with a glyph over a bar of the current
 * colour, and a narrow arrow part that opens a window of colours. A click in that window goes
 * through ColorClick to SetSelectedColor, which recolours the main part, presses the matching cell
 * and reports the change through OnColorSelected. The window is either a popup or, once its bar is
 * dragged, a torn-off tool window; FTornOff records which, and layout, hiding and highlighting
 * depend on it. Both parts send their hover events through eventFilter to HoverNotice, so that
 * they light as one control.
 */
#include "ColorButton.h"
#include "Graphics.h"

#include <QApplication>
#include <QColorDialog>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// The palette cells carry their index 0 to 39 as Tag, so these two values must stay outside that
// range.
enum : int { AutoTag = 41, OtherTag = 42 };
// SetDown releases only siblings with the same group number; a group of 0 takes no part in this.
constexpr int MainGroup = 1, DropDownGroup = 2;

// Serves both as the starting layout and as the lower limit of each entry in SetLayoutValue.
const std::array<int, 10> StandardLayout = {2, 4, 7, 7, 3, 0, 4, 4, 18, 22};

QColor PaintColor(TColor c) { return ColorToQColor(c); }

}  // namespace

// Names are compared exactly, odd spelling included, and an unknown name gives a fully transparent
// 16 by 16 pixmap. The 16 by 16 glyphs draw nothing below row 11, which leaves the last four rows
// for the colour bar that TSubColorButton paints.
QPixmap ColorButtonGlyph(const QString& name, bool disabled)
{
    const bool arrow = name == QLatin1String("TCOLORBUTTON_DROPDOWN");
    // The arrow needs only 5 by 5 pixels: its rows are 5, 3 and 1 pixels wide at y = 1, 2 and 3.
    QPixmap pm(arrow ? QSize(5, 5) : QSize(16, 16));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QColor ink = disabled ? QColor(128, 128, 128) : QColor(0, 0, 0);
    p.setPen(QPen(ink, 0));
    if (arrow) {
        // A small triangle pointing down.
        for (int y = 1, half = 2; half >= 0; ++y, --half)
            p.drawLine(2 - half, y, 2 + half, y);
    } else if (name == QLatin1String("TCOLORBUTTON_TEXT")) {
        // The letter A over the colour bar.
        p.drawLine(3, 11, 7, 1);
        // Repeating the slanted stroke one pixel to the right makes it two pixels thick; the right
        // leg is drawn the same way.
        p.drawLine(4, 11, 8, 1);
        p.drawLine(8, 1, 12, 11);
        p.drawLine(9, 1, 13, 11);
        p.drawLine(5, 7, 11, 7);
        p.drawLine(2, 11, 5, 11);
        p.drawLine(11, 11, 14, 11);
    } else if (name == QLatin1String("TCOLORBUTTON_LINES")) {
        // A pen writing a line.
        p.drawLine(4, 9, 11, 2);
        p.drawLine(5, 10, 12, 3);
        p.drawLine(4, 9, 5, 10);
        p.drawLine(11, 2, 12, 3);
        p.drawLine(3, 11, 4, 10);
        p.drawLine(1, 11, 3, 11);
    } else if (name == QLatin1String("TCOLOTBUTTON_BACKGROUD")) {
        // A paint bucket pouring.
        p.drawPolygon(QPolygon({QPoint(2, 6), QPoint(7, 1), QPoint(12, 6), QPoint(7, 11)}));
        p.drawLine(7, 1, 7, 5);
        p.drawLine(13, 7, 13, 10);
        p.drawLine(14, 8, 14, 10);
    }
    return pm;
}

// ---------------------------------------------------------------- speed button

TColorSpeedButton::TColorSpeedButton(QWidget* parent) : QToolButton(parent)
{
    // The checked state of the tool button holds the Down state. A click therefore toggles it
    // before the clicked signal arrives, which ColorClick has to allow for.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

// Group exclusion is done by hand among the direct children of the same parent, and only when a
// button goes down. setChecked does not emit clicked, so no colour is chosen by calling this.
void TColorSpeedButton::SetDown(bool down)
{
    if (down && GroupIndex != 0 && parentWidget())
        for (auto* b : parentWidget()->findChildren<TColorSpeedButton*>(Qt::FindDirectChildrenOnly))
            if (b != this && b->GroupIndex == GroupIndex)
                b->setChecked(false);
    setChecked(down);
}

// An empty name removes the icon and returns to text. TSubColorButton looks at whether an icon is
// set to choose between painting a bar and painting a box.
void TColorSpeedButton::SetGlyph(const QString& name)
{
    FGlyph = name;
    if (name.isEmpty()) {
        setIcon(QIcon());
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        return;
    }
    QIcon icon;
    const QPixmap normal = ColorButtonGlyph(name, false);
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(ColorButtonGlyph(name, true), QIcon::Disabled);
    setIcon(icon);
    // The icon size follows the pixmap, so the 5 by 5 arrow is not laid out as a larger icon.
    setIconSize(normal.size());
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

// The state set here shows up through initStyleOption at the next paint; an unchanged value causes
// no repaint.
void TColorSpeedButton::SetMouseInControl(bool in)
{
    if (FMouseIn == in)
        return;
    FMouseIn = in;
    update();
}

void TColorSpeedButton::initStyleOption(QStyleOptionToolButton* option) const
{
    QToolButton::initStyleOption(option);
    // Lit only by our own state, so that the two parts of the colour button light together.
    if (FMouseIn && isEnabled())
        option->state |= QStyle::State_MouseOver | QStyle::State_Raised;
    else
        option->state &= ~QStyle::State_MouseOver;
}

// For the two parts of the colour button the event filter consumes Enter and Leave, so this
// handler serves the buttons inside the drop-down window, which light one by one.
void TColorSpeedButton::enterEvent(QEnterEvent* e)
{
    QToolButton::enterEvent(e);
    SetMouseInControl(true);
}

void TColorSpeedButton::leaveEvent(QEvent* e)
{
    QToolButton::leaveEvent(e);
    SetMouseInControl(false);
}

void TSubColorButton::SetColor(TColor c)
{
    if (FColor == c)
        return;
    FColor = c;
    update();
}

// The base class paints the button first and the colour goes on top. With an icon it is a bar,
// with text a small square beside the caption, and otherwise a box filling most of the cell.
void TSubColorButton::paintEvent(QPaintEvent* e)
{
    QToolButton::paintEvent(e);
    QPainter p(this);
    // The drawing area is trimmed to suit the frame: a pressed button that is not flat moves its
    // box one pixel right and down, while a flat one keeps it in place.
    int l = 0, t = 0, r = width(), b = height();
    const bool pressing = isDown();
    if (Flat()) {
        --r, --b;
    } else if (pressing) {
        ++l, ++t;
    } else if (isEnabled() && !Down()) {
        --r, --b;
    }
    const bool enabled = isEnabled();
    const QColor own = PaintColor(FColor);
    const QColor inactive = PaintColor(clInactiveCaption);
    if (!icon().isNull()) {
        // The bar under the glyph.
        const int s = pressing ? 1 : 0;
        // In a main part of 23 by 22 the bar starts at x = 4, y = 15, just below a 16 pixel glyph
        // that is centred from row 3 and ends its drawing at row 14.
        const int x = (width() + 1) / 2 + s - 8, y = (height() + 1) / 2 + s + 4;
        p.fillRect(x, y, 16, 4, enabled ? own : inactive);
        return;
    }
    const QColor gray = enabled ? PaintColor(clGray) : inactive;
    // A disabled button hides its own colour: the box is filled with the button face and outlined
    // in the inactive colour.
    const QColor fill = enabled ? own : PaintColor(clBtnFace);
    // Rectangles as the class library's: the right and bottom edges lie outside.
    auto box = [&p](int x1, int y1, int x2, int y2) {
        // Empty or inverted boxes are dropped. The extra 1 is taken off because drawRect with a
        // thin pen covers one pixel more than its width and height: box(3, 3, 15, 15) paints
        // pixels 3 to 14.
        if (x2 > x1 && y2 > y1)
            p.drawRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1);
    };
    p.setPen(QPen(gray, 0));
    if (!text().isEmpty()) {
        // The first box is a frame around the whole button, the second the colour sample at its
        // left.
        const int d = (b - t) / 7;
        p.setBrush(Qt::NoBrush);
        box(l + d, t + d, r - d, b - d);
        const int e2 = (b - t) / 6 + 3;
        p.setBrush(fill);
        // The right edge is computed from b, not r, which keeps the sample square however wide the
        // button is. For a flat button 22 high, b is 21 and e2 is 6, so the box runs from 7, 6 to
        // 18, 17 and is 11 by 11.
        box(l + e2 + 1, t + e2, b - e2 + 3, b - e2 + 2);
    } else {
        // A flat cell of 18 by 18 has r = b = 17 and e2 = 3, so the box covers pixels 3 to 14 and
        // leaves 3 on each side.
        const int e2 = (b - t) / 6 + 1;
        p.setBrush(fill);
        box(l + e2, t + e2, r - e2 + 1, b - e2 + 1);
    }
}

// ---------------------------------------------------------------- drop-down window

TColorDropDown::TColorDropDown(TColorButton* owner) : QWidget(owner, Qt::Popup), FOwner(owner)
{
    setWindowTitle(QStringLiteral("Text Color Window"));
    // Without tracking, moves arrive only while a button is held, and the bar could not light
    // under a passing pointer.
    setMouseTracking(true);
    // Closing must only hide the window, because the owner keeps its pointer and shows the same
    // window again.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void TColorDropDown::SetBarHot(bool hot)
{
    if (FBarHot == hot)
        return;
    FBarHot = hot;
    update(FDragBarRect);
}

void TColorDropDown::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    if (!FTornOff && !FDragBarRect.isEmpty())
        p.fillRect(FDragBarRect, PaintColor(FBarHot ? clActiveCaption : clInactiveCaption));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TColorDropDown::mousePressEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    if (!FTornOff && e->button() == Qt::LeftButton && FDragBarRect.contains(at)) {
        FBarPressed = true;
        // Global coordinates are kept because the window itself moves during the drag, which would
        // shift local ones.
        FPressGlobal = e->globalPosition().toPoint();
        FPressWindowPos = pos();
        return;
    }
    // Other presses have to reach the base class, which closes a popup when the press falls
    // outside it.
    QWidget::mousePressEvent(e);
}

void TColorDropDown::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    if (!FTornOff)
        SetBarHot(FDragBarRect.adjusted(-2, -2, 2, 2).contains(at) && FDragBarRect.contains(at));
    if (FBarPressed && (e->buttons() & Qt::LeftButton)) {
        const QPoint global = e->globalPosition().toPoint();
        if (!FTornOff) {
            // Small movements of a pressed pointer do not count as a drag, so a plain click on the
            // bar leaves the popup as it is.
            if ((global - FPressGlobal).manhattanLength() < QApplication::startDragDistance())
                return;
            // Dragging the bar tears the window off; a window manager moves it from here.
            FOwner->TearOff();
            // If the platform takes over the move, the drag is finished here and the pressed flag
            // is cleared at once. Otherwise the window follows the pointer by hand, with the mouse
            // grabbed so that moves keep arriving outside it.
            if (windowHandle() && windowHandle()->startSystemMove()) {
                FBarPressed = false;
                return;
            }
            FMovingByHand = true;
            grabMouse();
        }
        // The position is worked out from the press point, not from the last move, so no error
        // builds up. A window at 100, 200 pressed at 110, 205 stands at 140, 220 when the pointer
        // is at 150, 225.
        if (FMovingByHand)
            move(FPressWindowPos + (global - FPressGlobal));
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void TColorDropDown::mouseReleaseEvent(QMouseEvent* e)
{
    if (FBarPressed) {
        FBarPressed = false;
        // The mouse was grabbed only for a move by hand, so it is released only then.
        if (FMovingByHand) {
            FMovingByHand = false;
            releaseMouse();
        }
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

void TColorDropDown::leaveEvent(QEvent* e)
{
    QWidget::leaveEvent(e);
    SetBarHot(false);
}

// Runs however the window gets hidden, by a click outside it, by CloseUp or by a change of window
// kind, so this is the one place that tells the owner to release the arrow part.
void TColorDropDown::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    FBarHot = false;
    FOwner->DropDownHidden();
}

// ---------------------------------------------------------------- the control

const std::array<TColor, 40>& TColorButton::Palette()
{
    // Built once, on first use. The table is written as 0xRRGGBB and converted to TColor, and its
    // order is the order on screen: entry i goes to column i % 8 of row i / 8, so entry 16, pure
    // red, starts the third row.
    static const std::array<TColor, 40> palette = [] {
        static const unsigned rgb[40] = {
            0x000000, 0x993300, 0x333300, 0x003300, 0x003366, 0x000080, 0x333399, 0x333333,
            0x800000, 0xFF6600, 0x808000, 0x008000, 0x008080, 0x0000FF, 0x666699, 0x808080,
            0xFF0000, 0xFF9900, 0x99CC00, 0x339966, 0x33CCCC, 0x3366FF, 0x800080, 0x999999,
            0xFF00FF, 0xFFCC00, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x00CCFF, 0x993366, 0xC0C0C0,
            0xFF99CC, 0xFFCC99, 0xFFFF99, 0xCCFFCC, 0xCCFFFF, 0x99CCFF, 0xCC99FF, 0xFFFFFF,
        };
        std::array<TColor, 40> a{};
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = RGB(int(rgb[i] >> 16), int(rgb[i] >> 8), int(rgb[i]));
        return a;
    }();
    return palette;
}

TColorButton::TColorButton(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    // The widget is not visible yet, so Qt holds the resize event back and AdjustSize does not run
    // before the parts exist.
    resize(32, 22);

    FMainButton = new TSubColorButton(this);
    FMainButton->SetColor(clDefault);
    FMainButton->setCheckable(false);
    FMainButton->SetGlyph(QStringLiteral("TCOLORBUTTON_TEXT"));
    FMainButton->installEventFilter(this);
    // OnClick is looked up at each click, so it may be set or replaced later. A click on the main
    // part does not change the selected colour.
    QObject::connect(FMainButton, &QToolButton::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });

    FDropDownButton = new TColorSpeedButton(this);
    FDropDownButton->GroupIndex = DropDownGroup;
    FDropDownButton->AllowAllUp = true;
    FDropDownButton->SetGlyph(QStringLiteral("TCOLORBUTTON_DROPDOWN"));
    FDropDownButton->installEventFilter(this);

    FDropDownForm = new TColorDropDown(this);
    auto colorClick = [this](QToolButton* b) { QObject::connect(b, &QToolButton::clicked, this, [this, b] { ColorClick(b); }); };
    FAutoButton = new TSubColorButton(FDropDownForm);
    FAutoButton->GroupIndex = MainGroup;
    FAutoButton->Tag = AutoTag;
    FAutoButton->AllowAllUp = true;
    FAutoButton->SetColor(clDefault);
    FAutoButton->setText(QStringLiteral("默认颜色"));
    FAutoButton->SetDown(true);
    colorClick(FAutoButton);
    for (int i = 0; i < 40; ++i) {
        auto* cell = new TSubColorButton(FDropDownForm);
        cell->GroupIndex = MainGroup;
        cell->AllowAllUp = true;
        cell->Tag = i;
        cell->SetColor(Palette()[size_t(i)]);
        colorClick(cell);
        FColorButtons[size_t(i)] = cell;
    }
    FOtherButton = new TColorSpeedButton(FDropDownForm);
    FOtherButton->setCheckable(false);
    FOtherButton->Tag = OtherTag;
    FOtherButton->setText(QStringLiteral("其它颜色..."));
    colorClick(FOtherButton);

    FLayout = StandardLayout;
    // Has to follow the creation of every button, because it sets their flat state, lays out the
    // window and places both parts.
    SetWordStyle(true);
    FColorDialog = new QColorDialog(this);
    FColorDialog->setOption(QColorDialog::DontUseNativeDialog);

    // OnUpdate is polled ten times a second, but only while the control is shown: showEvent starts
    // the timer and hideEvent stops it.
    FUpdateTimer = new QTimer(this);
    FUpdateTimer->setInterval(100);
    QObject::connect(FUpdateTimer, &QTimer::timeout, this, [this] {
        if (OnUpdate)
            OnUpdate(this);
    });
    AdjustSize();
}

TColorButton::~TColorButton()
{
    // The window's hideEvent calls back into this object, so it is hidden here while the object is
    // still whole.
    if (FDropDownForm && FDropDownForm->isVisible())
        FDropDownForm->hide();
}

// A bad index or an unchanged value is ignored. Anything else ends the word style, even when the
// value is then raised to the standard minimum: for entry 8, with a minimum of 18, a request for
// 10 stores 18 and one for 24 stores 24.
void TColorButton::SetLayoutValue(int index, int value)
{
    if (index < 0 || index >= int(FLayout.size()) || FLayout[size_t(index)] == value)
        return;
    FWordStyle = false;
    FLayout[size_t(index)] = std::max(value, StandardLayout[size_t(index)]);
    // A hidden window needs no work now, since DropDown lays it out again before showing it.
    if (FDropDownForm->isVisible())
        LayoutDropDown(!FDropDownForm->TornOff());
}

// Switching on resets flatness, layout, arrow width and the drag bar to the standard look.
// Switching off only clears the flag and leaves these settings as they are.
void TColorButton::SetWordStyle(bool on)
{
    if (FWordStyle == on)
        return;
    FWordStyle = on;
    if (!on)
        return;
    SetFlat(true);
    SetDropDownFlat(true);
    FLayout = StandardLayout;
    FDropDownWidth = 9;
    FDropDownMove = true;
    LayoutDropDown(!FDropDownForm->TornOff());
    AdjustSize();
}

// Used for clicks and for calls from the program alike, so OnColorSelected fires for both, but
// only on a real change. The new colour is stored before the callback, so a handler that sets the
// same colour again stops at the first test.
void TColorButton::SetSelectedColor(TColor c)
{
    if (FSelectedColor == c)
        return;
    FMainButton->SetColor(c);
    FSelectedColor = c;
    // The automatic button is tried before the palette. A colour found in neither leaves cell
    // null, and no button stays down.
    if (c == FAutoButton->Color()) {
        PressInGroup(FAutoButton);
    } else {
        TSubColorButton* cell = nullptr;
        for (auto* b : FColorButtons)
            if (b->Color() == c) {
                cell = b;
                break;
            }
        PressInGroup(cell);
    }
    if (OnColorSelected)
        OnColorSelected(this, c);
}

void TColorButton::PressInGroup(TColorSpeedButton* button)
{
    FAutoButton->SetDown(false);
    for (auto* b : FColorButtons)
        b->SetDown(false);
    if (button)
        button->SetDown(true);
}

void TColorButton::SetGlyphType(TGlyphType t)
{
    FGlyphType = t;
    // Indexed by the enum value, so the order must match TGlyphType and the spelling must match
    // ColorButtonGlyph.
    static const char* const names[] = {"TCOLOTBUTTON_BACKGROUD", "TCOLORBUTTON_TEXT", "TCOLORBUTTON_LINES"};
    FMainButton->SetGlyph(QLatin1String(names[t]));
}

void TColorButton::SetFlat(bool on)
{
    if (FFlat == on)
        return;
    FFlat = on;
    FMainButton->SetFlat(on);
    FDropDownButton->SetFlat(on);
}

// Concerns the buttons inside the window; the arrow part follows SetFlat.
void TColorButton::SetDropDownFlat(bool on)
{
    if (FDropDownFlat == on)
        return;
    FDropDownFlat = on;
    FAutoButton->SetFlat(on);
    for (auto* b : FColorButtons)
        b->SetFlat(on);
    FOtherButton->SetFlat(on);
}

void TColorButton::SetDropDownWidth(int w)
{
    FDropDownWidth = w;
    AdjustSize();
}

void TColorButton::SetDropDownMove(bool on)
{
    FDropDownMove = on;
    // The new setting takes effect when DropDown next lays out the window, so one torn off under
    // the old setting is closed.
    if (FDropDownForm->TornOff())
        FDropDownForm->hide();
}

QString TColorButton::CaptionAutoColor() const { return FAutoButton->text(); }
void TColorButton::SetCaptionAutoColor(const QString& s) { FAutoButton->setText(s); }
QString TColorButton::CaptionOtherColor() const { return FOtherButton->text(); }
void TColorButton::SetCaptionOtherColor(const QString& s) { FOtherButton->setText(s); }
QString TColorButton::DropDownCaption() const { return FDropDownForm->windowTitle(); }
void TColorButton::SetDropDownCaption(const QString& s) { FDropDownForm->setWindowTitle(s); }
// Also true for a torn-off window as long as it is visible.
bool TColorButton::DroppedDown() const { return FDropDownForm->isVisible(); }
bool TColorButton::DropDownMoved() const { return FDropDownForm->TornOff(); }
QRect TColorButton::DragBarRect() const { return FDropDownForm->DragBarRect(); }

// The arrow part is at least 9 wide and the main part at least 23, so the smallest control is 32
// by 22; an arrow width of 12 raises the minimum to 35. Resizing leads back here through
// resizeEvent, but the size then meets the minimum and the recursion ends.
void TColorButton::AdjustSize()
{
    FDropDownWidth = std::max(FDropDownWidth, 9);
    const int w = std::max(width(), FDropDownWidth + 23), h = std::max(height(), 22);
    if (w != width() || h != height())
        resize(w, h);
    FMainButton->setGeometry(0, 0, w - FDropDownWidth, h);
    FDropDownButton->setGeometry(FMainButton->width(), 0, FDropDownWidth, h);
}

void TColorButton::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    AdjustSize();
}

void TColorButton::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // A separate window does not inherit the font of its parent widget, so it is passed on by
        // hand.
        FDropDownForm->setFont(font());
    } else if (e->type() == QEvent::EnabledChange) {
        // The drop-down window is a window of its own: its buttons follow by hand.
        const bool on = isEnabled();
        FAutoButton->setEnabled(on);
        for (auto* b : FColorButtons)
            b->setEnabled(on);
        FOtherButton->setEnabled(on);
    }
}

void TColorButton::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    FUpdateTimer->start();
}

void TColorButton::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    FUpdateTimer->stop();
    // A popup goes away with the control, while a torn-off window stays open.
    if (FDropDownForm->isVisible() && !FDropDownForm->TornOff())
        FDropDownForm->hide();
}

// Sets the fixed size of the window and places all its buttons, so they must exist already.
// Without the bar, b is minus the bar height: the window gets shorter and everything below moves
// up by the same amount, while the gap after the bar remains.
void TColorButton::LayoutDropDown(bool withBar)
{
    const int top = TopMargin(), bottom = BottomMargin(), hori = HoriMargin(), bar = DragBarHeight();
    const int barSpace = DragBarSpace(), space = ColorSpace(), size = ColorSize(), buttonH = ButtonHeight();
    const int b = withBar ? 0 : -bar;
    const int cw = 2 * hori + 8 * size + 7 * space;
    const int ch = top + bottom + bar + barSpace + ColorSpaceTop() + ColorSpaceBottom() + 5 * size + 4 * space +
                   2 * buttonH + b;
    TColorDropDown* f = FDropDownForm;
    f->setFixedSize(cw, ch);
    if (withBar) {
        const int h = (hori + 1) / 2;
        // QRect built from two points includes both corners, hence the 1 taken off: with top 2 and
        // a bar height of 7 it covers rows 2 to 8.
        f->FDragBarRect = QRect(QPoint(h, top), QPoint(cw - h - 1, top + bar - 1));
    } else {
        f->FDragBarRect = QRect();
    }
    FAutoButton->setGeometry(hori, top + bar + barSpace + b, cw - 2 * hori, buttonH);
    const int autoBottom = FAutoButton->y() + FAutoButton->height();
    for (int i = 0; i < 40; ++i)
        FColorButtons[size_t(i)]->setGeometry(FAutoButton->x() + (i % 8) * (space + size),
                                              autoBottom + ColorSpaceTop() + (i / 8) * (space + size), size, size);
    // Cell 39 is the last of the bottom row, so its lower edge is where the grid ends.
    FOtherButton->setGeometry(FAutoButton->x(), FColorButtons[39]->y() + size + ColorSpaceBottom(), FAutoButton->width(),
                              buttonH);
    f->update();
}

void TColorButton::DropDown()
{
    TColorDropDown* f = FDropDownForm;
    // A window torn off earlier is still a tool window and has to become a popup again before it
    // is placed at the button.
    if (f->FTornOff || !(f->windowFlags() & Qt::Popup)) {
        f->hide();
        f->setWindowFlags(Qt::Popup);
    }
    f->FTornOff = false;
    // Must come before the placing below, which uses the new width and height.
    LayoutDropDown(FDropDownMove);
    const QRect screen = (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->geometry();
    const QPoint mainAt = FMainButton->mapToGlobal(QPoint(0, 0));
    const QPoint at = mapToGlobal(QPoint(0, 0));
    int left = mainAt.x();
    // QRect::right is the last column inside, so one is added to get the edge. On a screen 1920
    // wide starting at 0, a window 200 wide wanted at 1800 is moved to 1720.
    if (left + f->width() > screen.right() + 1)
        left = screen.right() + 1 - f->width();
    int top = at.y() + height();
    // With too little room below, the window opens above the control.
    if (top + f->height() > screen.bottom() + 1)
        top = at.y() - f->height();
    f->move(left, top);
    // The arrow stays pressed while the popup is open; HoverNotice reads this to keep it lit, and
    // DropDownHidden releases it.
    FDropDownButton->SetDown(true);
    f->show();
}

void TColorButton::TearOff()
{
    TColorDropDown* f = FDropDownForm;
    if (f->FTornOff)
        return;
    // Position and visibility are read first, because setWindowFlags hides the window; both are
    // restored after the new layout.
    const QPoint at = f->pos();
    const bool shown = f->isVisible();
    f->FTornOff = true;  // the hide that changing the kind of window causes keeps the window
    f->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    LayoutDropDown(false);
    f->move(at);
    if (shown)
        f->show();
    FDropDownButton->SetDown(false);
    HoverNotice(FDropDownButton, false, true);
    f->update();
}

// Closes a torn-off window as well as a popup.
void TColorButton::CloseUp() { FDropDownForm->hide(); }

void TColorButton::DropDownHidden()
{
    // The arrow must be released before the notice, since HoverNotice keeps a pressed arrow lit.
    FDropDownButton->SetDown(false);
    HoverNotice(FDropDownButton, false, true);
    HoverNotice(FMainButton, false, true);
}

// Lights or dims one part and passes the notice to the other. The forwarded flag marks a notice
// that was passed on already; without it the two parts would call each other without end.
void TColorButton::HoverNotice(TColorSpeedButton* part, bool enter, bool forwarded)
{
    // A torn-off window does not count as open, so the parts then light and dim with the pointer
    // alone.
    const bool open = FDropDownForm->isVisible() && !FDropDownForm->TornOff();
    if (part == FMainButton) {
        if (enter) {
            part->SetMouseInControl(true);
            if (!forwarded)
                HoverNotice(FDropDownButton, true, true);
        } else {
            // While the window is open the main part stays lit.
            part->SetMouseInControl(open);
            if (!forwarded)
                HoverNotice(FDropDownButton, false, true);
        }
    } else if (part == FDropDownButton) {
        if (enter) {
            part->SetMouseInControl(true);
            if (!forwarded)
                HoverNotice(FMainButton, true, true);
        } else if (part->Down()) {
            // While pressed, the arrow stays lit and the main part is not told of the leave, so
            // both keep their light under the open popup.
            part->SetMouseInControl(true);
        } else {
            part->SetMouseInControl(false);
            if (!forwarded)
                HoverNotice(FMainButton, false, true);
        }
    }
}

bool TColorButton::eventFilter(QObject* watched, QEvent* e)
{
    auto* part = watched == FMainButton ? static_cast<TColorSpeedButton*>(FMainButton)
                 : watched == FDropDownButton ? FDropDownButton
                                              : nullptr;
    if (!part)
        return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::Enter:
        // Returning true keeps Enter and Leave from the button's own handlers, which would light
        // only the part under the pointer.
        HoverNotice(part, true, false);
        return true;
    case QEvent::Leave:
        HoverNotice(part, false, false);
        return true;
    case QEvent::MouseButtonPress:
        // The window opens on the press, not on the click. Consuming the event also keeps the
        // button from toggling its checked state, which DropDown sets itself.
        if (part == FDropDownButton && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && isEnabled()) {
            DropDown();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

void TColorButton::ColorClick(QToolButton* button)
{
    // A popup closes before the choice is handled, and so before the dialog opens; a torn-off
    // window stays for further choices.
    if (!FDropDownForm->TornOff())
        FDropDownForm->hide();
    auto* speed = static_cast<TColorSpeedButton*>(button);
    if (speed->Tag == OtherTag) {
        // Each line has the form ColorX=hex, with X from A to P for the custom slots 0 to 15, in
        // either case and with spaces allowed around both sides. "ColorC = FF" becomes key COLORC,
        // slot 2, value 0xFF. Lines that do not fit are skipped, among them those without an
        // equals sign, where eq is -1.
        for (const QString& line : FCustomColors) {
            const int eq = line.indexOf(QLatin1Char('='));
            const QString key = line.left(eq).trimmed().toUpper();
            bool ok = false;
            const TColor c = TColor(line.mid(eq + 1).trimmed().toUInt(&ok, 16));
            if (eq > 0 && ok && key.size() == 6 && key.startsWith(QLatin1String("COLOR")) && key[5] >= QLatin1Char('A') &&
                key[5] <= QLatin1Char('P'))
                QColorDialog::setCustomColor(key[5].unicode() - 'A', PaintColor(c));
        }
        // clDefault stands for no particular colour, so the dialog starts from black in that case.
        FColorDialog->setCurrentColor(PaintColor(FSelectedColor == clDefault ? clBlack : FSelectedColor));
        // exec blocks until the dialog closes, and cancelling leaves the selection as it was. An
        // accepted colour that is also in the palette presses its cell.
        if (FColorDialog->exec() == QDialog::Accepted)
            SetSelectedColor(QColorToColor(FColorDialog->currentColor()));
        return;
    }
    auto* sub = static_cast<TSubColorButton*>(button);
    // Needed even when the colour stays the same: clicking the cell that is already down has just
    // toggled it up, and SetSelectedColor returns early without pressing it again.
    PressInGroup(sub);
    SetSelectedColor(sub->Color());
}
