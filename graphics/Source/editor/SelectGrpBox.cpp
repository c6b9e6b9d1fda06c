/*
 * Shows the items of a graphic library as a scrollable grid in which they can be selected, ticked
 * and renamed. TGrpPaintBox is the canvas inside the scroll area and forwards its Qt events to
 * callbacks that TSelectGrpBox installs. ResizeEx works out the cell size, the column count and
 * the canvas height; painting and hit testing both rely on these, so it has to run after the
 * library, the filter or the box size changes. Hover frames are TDrawCursor objects painted over
 * the finished grid, and captions are edited in a line edit that lies above the canvas.
 */
#include "SelectGrpBox.h"

#include "Controls.h"
#include "Graphics.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <cmath>

namespace {
// Windows-style rectangle (right and bottom outside) as a QRect.
QRect WinRect(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }
} // namespace

namespace grpbox {

// ---------------------------------------------------------------- TDrawCursor

TDrawCursor::TDrawCursor(QWidget* canvas, TColor Color) : FColor(Color), Canvas(canvas) {}

// Asks for a repaint of the frame's rectangle, in whichever order its corners are stored. The 3
// extra pixels on each side take in the pen, which reaches beyond the rectangle.
void TDrawCursor::UpdateArea() const
{
    if (Canvas)
        Canvas->update(QRect(QPoint(ox, oy), QPoint(ox1, oy1)).normalized().adjusted(-3, -3, 3, 3));
}

void TDrawCursor::Show(int x, int y, int x1, int y1)
{
    if (disp && ox == x && oy == y && ox1 == x1 && oy1 == y1)
        return;
    // The old frame has to go before the coordinates change, because hide() repaints the area they
    // still describe.
    hide();
    ox = x;
    oy = y;
    ox1 = x1;
    oy1 = y1;
    disp = true;
    UpdateArea();
}

void TDrawCursor::hide()
{
    if (!disp)
        return;
    // The coordinates are kept, so UpdateArea still knows which area to clean.
    disp = false;
    UpdateArea();
}

void TDrawCursor::Paint(QPainter& p) const
{
    if (!disp)
        return;
    p.save();
    // The exclusive-or mode is set only for the raster engine; on other engines the frame is drawn
    // as a plain outline. save and restore keep the mode away from later drawing.
    if (p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster)
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    QPen pen(ColorToQColor(FColor));
    pen.setStyle(PenStyle());
    pen.setWidth(PenWidth());
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(WinRect(ox, oy, ox1, oy1));
    p.restore();
}

}  // namespace grpbox

// ---------------------------------------------------------------- TGrpPaintBox

TGrpPaintBox::TGrpPaintBox(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt would send move events only while a button is held, and hovering would
    // go unnoticed.
    setMouseTracking(true);
    // Qt no longer clears the background before a paint, so the OnPaint handler has to fill the
    // whole clip itself, as PaintBoxPaint does first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGrpPaintBox::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    if (OnPaint)
        OnPaint(p, e->rect());
}

void TGrpPaintBox::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    FPressed = true;
    if (OnMouseDown)
        OnMouseDown(e);
}

void TGrpPaintBox::mouseReleaseEvent(QMouseEvent* e)
{
    // A release counts only when its press arrived here, so a button pressed elsewhere and let go
    // over the canvas makes no click.
    if (e->button() != Qt::LeftButton || !FPressed)
        return;
    FPressed = false;
    // The second press of a double click makes no click of its own.
    if (FAfterDouble) {
        FAfterDouble = false;
        return;
    }
    // Letting go outside the canvas cancels the click.
    if (rect().contains(e->position().toPoint()) && OnClick)
        OnClick(e);
}

void TGrpPaintBox::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Qt sends press, release, double click, release. The double click stands in for the second
    // press, so FPressed is set here, OnMouseDown is not called again, and the last release only
    // clears FAfterDouble.
    FPressed = true;
    FAfterDouble = true;
    if (OnDblClick)
        OnDblClick(e);
}

void TGrpPaintBox::mouseMoveEvent(QMouseEvent* e)
{
    if (OnMouseMove)
        OnMouseMove(e);
}

void TGrpPaintBox::enterEvent(QEnterEvent*)
{
    if (OnMouseEnter)
        OnMouseEnter();
}

void TGrpPaintBox::leaveEvent(QEvent*)
{
    if (OnMouseLeave)
        OnMouseLeave();
}

// ---------------------------------------------------------------- TPaintScrollBox

TPaintScrollBox::TPaintScrollBox(QWidget* AOwner) : QScrollArea(AOwner), FPaintBox(new TGrpPaintBox())
{
    // The scroll area must not stretch the canvas, as ResizeEx sets its size. setWidget makes the
    // scroll area its owner.
    setWidgetResizable(false);
    setWidget(FPaintBox);
    FPaintBox->move(0, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setTracking(true);
    FTrackCursor = std::make_unique<TSelectCursor>(FPaintBox, 0xFFFF1C);
}

TPaintScrollBox::~TPaintScrollBox() = default;

// Only stores the rectangle, with both corners inside it; PaintBoxPaint does the drawing.
void TPaintScrollBox::DrawFocusRect(int x, int y, int x1, int y1) { FFocusRect = QRect(QPoint(x, y), QPoint(x1, y1)); }

int TPaintScrollBox::VertScrollPos() const { return verticalScrollBar()->value(); }

void TPaintScrollBox::SetVertScrollPos(int v) { verticalScrollBar()->setValue(v); }

// ---------------------------------------------------------------- TInnerEdit

void TInnerEdit::keyPressEvent(QKeyEvent* e)
{
    // Returning without the base call leaves the key event accepted, so Enter and Escape do not
    // travel up to a dialog, where they would press the default button or close it.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (OnEnter)
            OnEnter();
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        if (OnEscape)
            OnEscape();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void TInnerEdit::focusOutEvent(QFocusEvent* e)
{
    // The base class finishes its own focus handling first, because OnExit may hide this editor.
    QLineEdit::focusOutEvent(e);
    if (OnExit)
        OnExit();
}

// ---------------------------------------------------------------- check boxes

int CheckStateOfText(const QString& s)
{
    // Upper case makes the comparison ignore letter case: "true" gives 1, "tt" gives 2, and text
    // not listed, "0" or empty, gives 0.
    const QString t = s.toUpper();
    if (t == QLatin1String("-1") || t == QLatin1String("T") || t == QLatin1String("TRUE") || t == QStringLiteral("是"))
        return 1;
    if (t == QLatin1String("TT"))
        return 2;
    return 0;
}

void DrawCheckBox(QPainter& p, int left, int top, int state)
{
    p.save();
    p.setPen(QPen(Qt::gray, 1));
    p.setBrush(Qt::white);
    // With a pen 1 wide, a 14 by 14 rectangle covers 15 by 15 pixels, which is the 15 that
    // PaintBoxPaint uses to centre the box.
    p.drawRect(left, top, 14, 14);
    if (state != 0) {
        QPen tick(state == 1 ? Qt::black : Qt::gray, 2);
        p.setPen(tick);
        // Switched on after the box is drawn, so that only the slanted tick is smoothed.
        p.setRenderHint(QPainter::Antialiasing);
        const QPoint pts[3] = {QPoint(left + 2, top + 7), QPoint(left + 7, top + 12), QPoint(left + 13, top + 3)};
        p.drawPolyline(pts, 3);
    }
    p.restore();
}

// ---------------------------------------------------------------- TSelectGrpBox

TSelectGrpBox::TSelectGrpBox(QWidget* AOwner) : TPaintScrollBox(AOwner)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // The base constructor has already created FPaintBox, so the second frame and the callbacks
    // can attach to it here.
    FInputHintCur = std::make_unique<TInputBoxCursor>(FPaintBox, 0xFFFFFF);
    FPaintBox->OnPaint = [this](QPainter& p, const QRect& clip) { PaintBoxPaint(p, clip); };
    FPaintBox->OnMouseDown = [this](QMouseEvent* e) { PaintBoxMouseDown(e); };
    FPaintBox->OnClick = [this](QMouseEvent* e) { PaintBoxClick(e); };
    FPaintBox->OnDblClick = [this](QMouseEvent* e) { PaintBoxDblClick(e); };
    FPaintBox->OnMouseMove = [this](QMouseEvent* e) { PaintBoxMouseMove(e); };
    FPaintBox->OnMouseEnter = [this] { PaintBoxMouseEnter(); };
    FPaintBox->OnMouseLeave = [this] { PaintBoxMouseLeave(); };
    // Rows above the scroll position are left out of a paint, so a scroll paints anew.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, FPaintBox, [this] { FPaintBox->update(); });
}

TSelectGrpBox::~TSelectGrpBox() = default;

int TSelectGrpBox::ItemCount() const { return FCurLib ? FCurLib->Count() : 0; }

IGraphicItemPtr TSelectGrpBox::ItemAt(int index) const
{
    // Any index out of range gives nil, including the -1 that ItemIndexAt answers for empty space,
    // so the two can be chained without a test.
    return index >= 0 && index < ItemCount() ? FCurLib->GetItems(index) : nullptr;
}

int TSelectGrpBox::IndexOf(const IGraphicItemPtr& item) const
{
    if (!item)
        return -1;
    // Compares pointers, not ids: another object with the same id is not found.
    for (int i = 0, n = ItemCount(); i < n; ++i)
        if (FCurLib->GetItems(i) == item)
            return i;
    return -1;
}

void TSelectGrpBox::SetSize_X(int v)
{
    FSize_X = v;
    // FSize_X1 keeps the size as set, while ResizeEx may overwrite FSize_X when the column count
    // is fixed. SetSize_Y does the same for the height.
    FSize_X1 = v;
}

void TSelectGrpBox::SetSize_Y(int v)
{
    FSize_Y = v;
    FSize_Y1 = v;
}

void TSelectGrpBox::SetCurGrpId(const QString& v)
{
    FCurGrpId = v;
    HideCursors();
    Repaint();
}

void TSelectGrpBox::SetGrpFilter(const QString& v)
{
    FTxFilter = v;
    if (FCurLib)
        FCurLib->SetFilter(v);
    // The number of rows follows from the library's item count, so a filter change needs a new
    // layout.
    ResizeEx(true);
}

void TSelectGrpBox::Load(const IGraphicLibPtr& grpLib, const QString& grpId)
{
    FCurLib = grpLib;
    FSelectedGrp = grpLib ? grpLib->GetItemById(grpId) : nullptr;
    // An item that is not found gives -1, which means no highlighted cell.
    FSelectPos = IndexOf(FSelectedGrp);
    ResizeEx(true);
}

void TSelectGrpBox::ResizeEx(bool Show)
{
    const int sp = FSize_Space, mg = FSize_Offset;
    if (FFixColCount > 0) {
        // Halves round to even, as the run-time's Round does.
        const double w = (double(FPaintBox->width()) + sp - 2.0 * mg) / FFixColCount - sp;
        FSize_X = static_cast<int>(std::rint(w));
        // The height is scaled from the sizes as set, not from the last result, so rounding does
        // not add up over many layouts. A set size of 100 by 80 at a new width of 150 gives 120; a
        // set width of 0 leaves the height alone.
        FSize_Y = FSize_X1 != 0 ? static_cast<int>(std::rint(double(FSize_Y1) * FSize_X / FSize_X1)) : FSize_Y;
    }
    // The 20 pixels are room for the vertical scroll bar. width() is the outer width of the box,
    // so it does not change when that bar comes or goes.
    int pbw = FNoVertScroll ? width() : width() - 20;
    // At least one column, which also keeps the divisions by FColCount valid. With width 400,
    // spacing 20, offset 4 and cells 100 wide, (400 + 20 - 8) / 124 gives 3 columns.
    FColCount = std::max(1, (pbw + sp - 2 * mg) / (FSize_X + sp + mg));
    const int n = ItemCount();
    // A partly filled last row counts in full: 7 items in 3 columns make 3 rows, and at a cell
    // height of 80 with spacing 20 the canvas is 305 high.
    FRowCount = n / FColCount + (n % FColCount ? 1 : 0);
    const int pbh = (FSize_Y + sp) * FRowCount + 5;
    // When all rows fit, the space for the scroll bar is given back to the canvas; the column
    // count stays as computed.
    if (!FNoVertScroll && pbh < height())
        pbw = width();
    FPaintBox->resize(std::max(pbw, 0), pbh);
    if (Show)
        Repaint();
}

void TSelectGrpBox::Repaint()
{
    HideCursors();
    // Forgetting the last hovered item makes the next mouse move set up the frame and the hint
    // again, even over the same cell.
    FLastGrpNum = -1;
    FPaintBox->unsetCursor();
    FPaintBox->update();
}

void TSelectGrpBox::HideCursors()
{
    FTrackCursor->hide();
    FInputHintCur->hide();
}

void TSelectGrpBox::HideHint()
{
    QToolTip::hideText();
}

void TSelectGrpBox::resizeEvent(QResizeEvent* e)
{
    TPaintScrollBox::resizeEvent(e);
    ResizeEx(true);
}

void TSelectGrpBox::PaintBoxPaint(QPainter& p, const QRect& clip)
{
    // Fills the clip before anything else, since Qt does not clear this canvas, and does so even
    // without a library.
    p.fillRect(clip, palette().color(QPalette::Base));
    if (FCurLib) {
        const int sp = FSize_Space, mg = FSize_Offset;
        const int scroll = VertScrollPos();
        const int n = ItemCount();
        const int fontH = QFontMetrics(p.font()).height();
        int x = mg, y = mg;
        for (int i = 0; i < n; ++i) {
            const QRect cell = WinRect(x, y + sp - 18, x + FSize_X + sp + 2, y + sp + FSize_Y + 3);
            // Draws only cells that touch the clip and are not wholly above the view. At cell
            // height 80, spacing 20 and scroll 250 the limit is 150, so rows at y = 4 and 104 are
            // skipped and the row at 204 is drawn.
            if (y >= scroll - (FSize_Y + sp) && cell.intersects(clip)) {
                IGraphicItemPtr item = FCurLib->GetItems(i);
                const QRect band = WinRect(x, y + sp - 16, x + FSize_X - 1, y + sp - 1);
                // The highlight is filled first, so the number, the caption and the picture land
                // on top of it.
                if (i == FSelectPos) {
                    p.save();
                    p.setBrush(ColorToQColor(0x69B9FB));
                    p.setPen(QPen(ColorToQColor(0x3399FF), 2));
                    p.drawRoundedRect(WinRect(x, y + sp - 18, x + FSize_X + sp + 1, y + sp + FSize_Y + 1), 1.5, 1.5);
                    p.restore();
                }
                p.setBrush(Qt::NoBrush);
                p.setPen(palette().color(QPalette::Text));
                p.drawText(WinRect(x + 2, y + sp + 2, x + sp + 2, y + sp + FSize_Y + 2),
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::number(i + 1));
                QRect capRect = band.translated(sp, 0);
                if (FHaveCheckBox)
                    capRect.setLeft(capRect.left() + 6);
                // An item without a caption is labelled with its id; the text is cut with an
                // ellipsis to fit the band.
                const QString caption = item->Caption().isEmpty() ? item->Id() : item->Caption();
                p.drawText(capRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                           p.fontMetrics().elidedText(caption, Qt::ElideRight, capRect.width()));
                if (FHaveCheckBox)
                    DrawCheckBox(p, band.left() + fontH / 4, band.top() + (band.height() - 15) / 2,
                                 CheckStateOfText(item->Selected() ? QStringLiteral("-1") : QStringLiteral("0")));
                item->Draw(p, Types::Rect(x + sp, y + sp, x + sp + FSize_X - 1, y + FSize_Y + sp - 1));
                // Set after the item has been drawn, and not for cells that were skipped.
                if (FAutoCompress)
                    item->SetCompressed(true);
            }
            // Runs for skipped cells as well, because the position of a later cell follows from
            // stepping over the ones before it.
            if ((i + 1) % FColCount != 0) {
                x += FSize_X + sp + mg;
            } else {
                y += FSize_Y + sp;
                x = mg;
            }
        }
        if (FIdSelectedGrp && FSelectPos >= 0 && FSelectPos < n) {
            const int r = (FSelectPos / FColCount) * (FSize_Y + sp + mg - 2);
            const int c = (FSelectPos % FColCount) * (FSize_X + sp + mg - 2);
            DrawFocusRect(c + 2, r + 1, c + FSize_X + sp, r + FSize_Y + sp);
            p.save();
            p.setPen(QPen(Qt::red, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRect(FFocusRect);
            p.restore();
        }
    }
    // Painted last, since the exclusive-or frames need the finished picture under them and the
    // cells would otherwise cover them.
    FTrackCursor->Paint(p);
    FInputHintCur->Paint(p);
}

int TSelectGrpBox::ItemIndexAt(int x, int y) const
{
    // Integer division cuts toward zero, so without this test x = -5 would count as column 0.
    if (x < 0 || y < 0)
        return -1;
    const int col = x / (FSize_X + FSize_Space);
    // The slack right of the last column belongs to no item.
    if (col >= FColCount)
        return -1;
    // With steps of 120 by 100 and 3 columns, the point (250, 130) is column 2 of row 1, index 5.
    // With only 5 items that is past the end and gives -1.
    const int index = col + (y / (FSize_Y + FSize_Space)) * FColCount;
    return index < ItemCount() ? index : -1;
}

QRect TSelectGrpBox::CellRectAt(int x, int y) const
{
    // Gives the cell of the hit-test grid, whose steps leave out FSize_Offset, and does not test
    // whether an item is there. Callers that need the painted place add (col + 1) * FSize_Offset:
    // with steps of 120 and offset 4, column 2 starts at 240 + 12 = 252, which equals 4 + 2 * 124
    // in the paint loop.
    const int col = x / (FSize_X + FSize_Space);
    const int row = y / (FSize_Y + FSize_Space);
    const int left = col * (FSize_X + FSize_Space);
    const int top = row * (FSize_Y + FSize_Space);
    return QRect(QPoint(left, top), QPoint(left + FSize_X + FSize_Space - 1, top + FSize_Y + FSize_Space - 1));
}

bool TSelectGrpBox::CheckBoxHit(int x, int y) const
{
    if (!FHaveCheckBox || ItemIndexAt(x, y) < 0)
        return false;
    const QRect c = CellRectAt(x, y);
    const int l = c.left() + FSize_Offset, t = c.top() + FSize_Offset;
    return x >= l && x < l + 16 && y >= t && y < t + 16;
}

QRect TSelectGrpBox::CaptionRectAt(int x, int y) const
{
    const QRect c = CellRectAt(x, y);
    const int col = x / (FSize_X + FSize_Space);
    const int mg = FSize_Offset;
    // A check box moves the left edge 16 pixels further right. CaptionHit, the hover frame and the
    // inline editor all start from this rectangle, so a change here moves them together.
    const int left = c.left() + (FHaveCheckBox ? mg + 16 : mg) + (col + 1) * mg + 6;
    const int top = c.top() + mg + 2;
    const int right = c.right() + (col + 1) * mg - 2;
    const int bottom = c.top() + mg + FSize_Space;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

bool TSelectGrpBox::CaptionHit(int x, int y) const
{
    if (ItemIndexAt(x, y) < 0)
        return false;
    const QRect r = CaptionRectAt(x, y);
    return x > r.left() && x <= r.right() && y >= r.top() && y <= r.bottom();
}

void TSelectGrpBox::PaintBoxMouseDown(QMouseEvent* e)
{
    // PaintBoxClick works with this point, so a click belongs to the cell where the button went
    // down, not to where it was let go.
    FMouseX = e->position().toPoint().x();
    FMouseY = e->position().toPoint().y();
}

void TSelectGrpBox::PaintBoxClick(QMouseEvent*)
{
    // While a caption edit is still open, the click only ends it and selects nothing.
    if (FEditingItem) {
        FinishEdit();
        return;
    }
    HideCursors();
    const int x = FMouseX, y = FMouseY;
    // The check box is tested before the caption, and both before the rest of the cell. A hit
    // guarantees an item, so FSelectedGrp is not nil below; FSelectPos stays, and with it the
    // highlight.
    if (CheckBoxHit(x, y)) {
        FSelectedGrp = ItemAt(ItemIndexAt(x, y));
        FSelectedGrp->SetSelected(!FSelectedGrp->Selected());
        if (OnCheckItem)
            OnCheckItem(this, FSelectedGrp);
        Repaint();
    } else if (CaptionHit(x, y)) {
        if (FEnCaptionEdit) {
            FSelectedGrp = ItemAt(ItemIndexAt(x, y));
            StartEdit(FSelectedGrp, CaptionRectAt(x, y));
        }
    } else {
        // A click on empty space gives nil and position -1, which clears the selection without
        // calling OnSelectGrp.
        FSelectedGrp = ItemAt(ItemIndexAt(x, y));
        FSelectPos = IndexOf(FSelectedGrp);
        if (FSelectPos >= 0 && OnSelectGrp)
            OnSelectGrp(this, FSelectedGrp);
        Repaint();
    }
}

void TSelectGrpBox::PaintBoxDblClick(QMouseEvent* e)
{
    HideCursors();
    // The position comes from the event itself, because the second press does not update FMouseX
    // and FMouseY.
    const QPoint pt = e->position().toPoint();
    FSelectedGrp = ItemAt(ItemIndexAt(pt.x(), pt.y()));
    FSelectPos = IndexOf(FSelectedGrp);
    if (FSelectPos >= 0 && OnDblClickGrp)
        OnDblClickGrp(this, FSelectedGrp);
    Repaint();
}

void TSelectGrpBox::PaintBoxMouseMove(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    const int x = pt.x(), y = pt.y();
    // Runs on every move, since the pointer can enter or leave the caption inside one cell; Show
    // returns at once when the frame has not changed.
    if (FEnCaptionEdit && CaptionHit(x, y)) {
        const QRect r = CaptionRectAt(x, y);
        FInputHintCur->Show(r.left() - 4, r.top(), r.right() + 1, r.bottom() + 1);
        FPaintBox->setCursor(Qt::IBeamCursor);
    } else {
        FInputHintCur->hide();
        FPaintBox->unsetCursor();
    }
    const int num = ItemIndexAt(x, y);
    // The rest depends only on the hovered item, so moves within one cell neither redraw the frame
    // nor restart the hint.
    if (num == FLastGrpNum)
        return;
    FLastGrpNum = num;
    const int col = x / (FSize_X + FSize_Space);
    if (num >= 0 && num != FSelectPos && col < FColCount) {
        const QRect c = CellRectAt(x, y).translated((col + 1) * FSize_Offset, FSize_Offset + 2);
        FTrackCursor->Show(c.left(), c.top(), c.right() + 1, c.bottom() + 1);
    } else {
        FTrackCursor->hide();
    }
    HideHint();
    FHintTitle.clear();
    FHintText.clear();
    if (num >= 0) {
        IGraphicItemPtr item = ItemAt(num);
        FHintTitle = FHaveCheckBox ? (item->Selected() ? QStringLiteral("参与识别") : QStringLiteral("不参与识别"))
                                   : QString();
        FHintText = item->Caption();
        const QRect c = CellRectAt(x, y);
        // The caption is escaped because the tip with a title is HTML: a caption like "A<B" would
        // otherwise be read as markup.
        const QString tip = FHintTitle.isEmpty()
                                ? FHintText.toHtmlEscaped()
                                : QStringLiteral("<b>%1</b><br>%2").arg(FHintTitle, FHintText.toHtmlEscaped());
        QToolTip::showText(FPaintBox->mapToGlobal(c.bottomRight()), tip, FPaintBox);
    }
}

void TSelectGrpBox::PaintBoxMouseLeave()
{
    HideCursors();
    HideHint();
}

void TSelectGrpBox::PaintBoxMouseEnter()
{
    // Hovering takes the focus because wheelEvent scrolls by its own step only when the box or its
    // canvas has it.
    if (isEnabled() && isVisible() && focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
}

void TSelectGrpBox::wheelEvent(QWheelEvent* e)
{
    if (!hasFocus() && !FPaintBox->hasFocus()) {
        TPaintScrollBox::wheelEvent(e);
        return;
    }
    const int dy = e->angleDelta().y();
    if (dy == 0)
        return;
    // Only the direction of the wheel counts: each event moves half a cell height, 40 pixels for a
    // height of 80, and the scroll bar keeps the value in its range.
    SetVertScrollPos(VertScrollPos() + (dy < 0 ? FSize_Y / 2 : -FSize_Y / 2));
    e->accept();
    Repaint();
}

void TSelectGrpBox::StartEdit(const IGraphicItemPtr& item, const QRect& r)
{
    if (!item)
        return;
    if (!FInnerEdit) {
        // Created at the first edit and reused afterwards; the Qt parent owns it.
        FInnerEdit = new TInnerEdit(this);
        FInnerEdit->OnEnter = [this] { FinishEdit(); };
        // Escape puts the old caption back into the editor, so FinishEdit finds no difference and
        // reports no change.
        FInnerEdit->OnEscape = [this] {
            if (FEditingItem)
                FInnerEdit->setText(FEditingItem->Caption());
            FinishEdit();
        };
        FInnerEdit->OnExit = [this] { FinishEdit(); };
    }
    FEditingItem = item;
    // The rectangle is in canvas coordinates while the editor is a child of the scroll box, so the
    // scroll position is taken off. There is no horizontal counterpart, as that scroll bar is
    // switched off.
    FInnerEdit->setGeometry(r.left(), r.top() + FSize_Space - VertScrollPos() - 16, r.width() + 4,
                            FInnerEdit->sizeHint().height());
    FInnerEdit->setText(item->Caption());
    FInnerEdit->deselect();
    FInnerEdit->show();
    FInnerEdit->raise();
    FInnerEdit->setFocus();
}

void TSelectGrpBox::FinishEdit()
{
    if (!FEditingItem)
        return;
    // Clearing FEditingItem must come before hide(): hiding the focused editor makes it lose the
    // focus, which calls FinishEdit again, and that inner call has to return at the test above.
    // The local pointer keeps the item alive through the callback.
    IGraphicItemPtr item = std::move(FEditingItem);
    FEditingItem.reset();
    FInnerEdit->hide();
    // The caption is stored and OnCaptionChanged called only on a real difference, so leaving the
    // editor untouched has no effect on the item.
    if (FInnerEdit->text() != item->Caption()) {
        item->SetCaption(FInnerEdit->text());
        if (OnCaptionChanged)
            OnCaptionChanged(this, item);
    }
    Repaint();
}
