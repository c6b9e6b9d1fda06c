/*
 * Paints a splitter handle with a button in its middle and handles the mouse on it. BtnBound gives
 * the button area to both the press and the move handler; a press inside flips FBtnStatus and
 * calls OnSizeBtnClick, while other presses go on to QSplitterHandle. FAlign decides, through
 * Vertical, along which axis the button is measured and drawn. TSplitterExHost creates these
 * handles for its panes.
 */
#include "SplitterEx.h"
#include "Graphics.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

TSplitterEx::TSplitterEx(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent), FAlign(orientation == Qt::Horizontal ? saLeft : saTop)
{
    // Without tracking, move events come only while a button is held, and the hint, cursor and hot
    // colour would not follow a hovering mouse.
    setMouseTracking(true);
}

void TSplitterEx::SetBtnSize(int v)
{
    // A size out of range is ignored, not clamped: 60 leaves the default of 30 in place.
    if (v < 20 || v > 50 || v == FBtnSize)
        return;
    FBtnSize = v;
    update();
}

void TSplitterEx::SetPColor(TColor c)
{
    if (c == FPColor)
        return;
    FPColor = c;
    update();
}

void TSplitterEx::SetLColor(TColor c)
{
    if (c == FLColor)
        return;
    FLColor = c;
    update();
}

// QRect includes both corner points, hence the - 1. A bar 7 wide and 400 high with FBtnSize 30
// gives (0, 170) to (6, 229), 60 pixels long.
QRect TSplitterEx::BtnBound() const
{
    const int W = width(), H = height();
    // Right and bottom edges exclusive, as the class library's rectangles.
    if (Vertical())
        return QRect(QPoint(0, H / 2 - FBtnSize), QPoint(W - 1, H / 2 + FBtnSize - 1));
    return QRect(QPoint(W / 2 - FBtnSize, 0), QPoint(W / 2 + FBtnSize - 1, H - 1));
}

QString TSplitterEx::BtnHint() const
{
    const bool topOrLeft = FAlign == saTop || FAlign == saLeft;
    // The comparison works as an exclusive or: at the left or top a false status offers to hide
    // the pane, at the right or bottom a true one does.
    return FBtnStatus != topOrLeft ? QStringLiteral("隐藏窗口") : QStringLiteral("展开窗口");
}

void TSplitterEx::SetMouseInBtn(bool in)
{
    // Move events arrive in quick succession, so a repaint is asked for only when the state really
    // changes.
    if (FMouseInBtn == in)
        return;
    FMouseInBtn = in;
    update();
}

void TSplitterEx::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && BtnBound().contains(e->position().toPoint())) {
        FBtnStatus = !FBtnStatus;
        // Drawn at once and before the callback, so the handler finds both the new status and the
        // turned arrow in place.
        repaint();
        if (OnSizeBtnClick)
            OnSizeBtnClick(this);
        return;
    }
    QSplitterHandle::mousePressEvent(e);
}

void TSplitterEx::mouseMoveEvent(QMouseEvent* e)
{
    QSplitterHandle::mouseMoveEvent(e);
    if (BtnBound().contains(e->position().toPoint())) {
        setToolTip(BtnHint());
        setCursor(Qt::ArrowCursor);
        SetMouseInBtn(true);
    } else {
        setToolTip(QString());
        SetMouseInBtn(false);
        setCursor(Vertical() ? Qt::SplitHCursor : Qt::SplitVCursor);
    }
}

void TSplitterEx::leaveEvent(QEvent* e)
{
    QSplitterHandle::leaveEvent(e);
    // The mouse can leave the bar straight from the button, with no further move event to clear
    // the hot colour.
    SetMouseInBtn(false);
}

void TSplitterEx::paintEvent(QPaintEvent* e)
{
    QSplitterHandle::paintEvent(e);
    QPainter p(this);
    const int B = FBtnSize;
    QPolygon pts;
    QPolygon arrow;
    if (Vertical()) {
        const int W = width(), H = height(), a = W / 2, m = H / 2;
        if (!FBtnStatus) {
            // With W 7, H 400 and B 30, a is 3 and m is 200: the outline runs (6, 170), (3, 170),
            // (0, 173), (0, 227), (3, 230), (6, 230), and the arrow below is (5, 197), (2, 200),
            // (5, 203).
            pts << QPoint(W - 1, m - B) << QPoint(W - 1 - a, m - B) << QPoint(0, m - B + a) << QPoint(0, m + B - a)
                << QPoint(W - 1 - a, m + B) << QPoint(W - 1, m + B);
            const QPoint at(W - 2 - a, m - a);  // pointing left
            arrow << at + QPoint(a, 0) << at + QPoint(0, a) << at + QPoint(a, 2 * a);
        } else {
            pts << QPoint(0, m - B) << QPoint(a, m - B) << QPoint(W - 1, m - B + a) << QPoint(W - 1, m + B - a)
                << QPoint(a, m + B) << QPoint(0, m + B);
            const QPoint at(a - 1, m - a);  // pointing right
            arrow << at << at + QPoint(a, a) << at + QPoint(0, 2 * a);
        }
    } else {
        const int W = width(), H = height(), a = H / 2, m = W / 2;
        if (!FBtnStatus) {
            pts << QPoint(m - B, H - 1) << QPoint(m - B, H - 1 - a) << QPoint(m - B + a, 0) << QPoint(m + B - a, 0)
                << QPoint(m + B, H - 1 - a) << QPoint(m + B, H - 1);
            const QPoint at(m - a, H - 2 - a);  // pointing up
            arrow << at + QPoint(0, a) << at + QPoint(a, 0) << at + QPoint(2 * a, a);
        } else {
            pts << QPoint(m - B, 0) << QPoint(m - B, a) << QPoint(m - B + a, H - 1) << QPoint(m + B - a, H - 1)
                << QPoint(m + B, a) << QPoint(m + B, 0);
            const QPoint at(m - a, a - 1);  // pointing down
            arrow << at << at + QPoint(a, a) << at + QPoint(2 * a, 0);
        }
    }
    const QColor fill = ColorToQColor(FMouseInBtn ? HotColor : FLColor);
    // The outline: the fill colour a shade darker.
    QColor line = fill.toHsl();
    // The step is 25 * 255 / 240 = 26 in whole numbers, so the default fill's lightness of 203
    // becomes 177; max keeps dark fills from going below 0.
    line.setHsl(line.hslHue(), line.hslSaturation(), std::max(0, line.lightness() - 25 * 255 / 240));
    p.setPen(QPen(line, 0));
    p.setBrush(fill);
    p.drawPolygon(pts);
    const QColor arrowColor = ColorToQColor(FPColor);
    p.setPen(QPen(arrowColor, 0));
    p.setBrush(arrowColor);
    p.drawPolygon(arrow);
}

TSplitterExHost::TSplitterExHost(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent)
{
    setHandleWidth(7);
}

// Bar casts handles to TSplitterEx without a check and relies on this being their only source.
QSplitterHandle* TSplitterExHost::createHandle() { return new TSplitterEx(orientation(), this); }
