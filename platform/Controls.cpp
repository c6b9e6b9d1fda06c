/*
 * Draws custom controls through a backing image and runs drags inside the process. Invalidation
 * collects regions in FDirty and FErase; PaintDirty takes them, erases and calls Paint with the
 * clip set, and paintEvent copies the image to the screen. Drawing on the canvas at other times
 * changes the same image and only asks for that copy. Drags go through one TDragManager, fed by an
 * application event filter: Begin records the source, Start activates the drag, MoveTo tells
 * targets about enter, move and leave, and Finish ends it.
 */
#include "Controls.h"

#include "Forms.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- TCustomControl

TCustomControl::TCustomControl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    FCanvas.OnChange = [this] { CanvasChanged(); };
    ResizeImage();
    FDirty = FErase = QRegion(FImage.rect());
}

TCustomControl::~TCustomControl() { FCanvas.Release(); }

void TCustomControl::SetColor(TColor c)
{
    if (c == FColor)
        return;
    FColor = c;
    Invalidate();
}

void TCustomControl::SetCursor(TCursor c)
{
    FCursor = c;
    SetControlCursor(this, c);
}

void TCustomControl::Invalidate()
{
    FDirty = FErase = QRegion(rect());
    update();
}

void TCustomControl::Repaint()
{
    Invalidate();
    // Empties the dirty region, so the paint event that repaint() triggers only copies the image
    // and Paint doesn't run twice.
    PaintDirty();
    repaint();
}

void TCustomControl::InvalidateRect(const Types::TRect& r, bool erase)
{
    const QRect q = r.ToQRect() & rect();
    if (q.isEmpty())
        return;
    FDirty += q;
    if (erase)
        FErase += q;
    update(q);
}

void TCustomControl::PaintPending()
{
    const QRect area = FDirty.boundingRect();
    PaintDirty();
    if (!area.isEmpty())
        update(area);
}

bool TCustomControl::RectVisible(const Types::TRect& r) const
{
    return !FInPaint || FPainting.intersects(r.ToQRect());
}

void TCustomControl::ScrollRect(const Types::TRect& r, int dx, int dy, bool erase)
{
    // Pending parts are painted before the move: FDirty is not shifted along with the pixels, so
    // stale ones would land outside it and not be redrawn.
    PaintPending();
    ResizeImage();
    const QRect area = r.ToQRect() & FImage.rect();
    if (area.isEmpty() || (dx == 0 && dy == 0))
        return;
    // The pixels that stay inside the area after the move.
    const QRect dst = area.translated(dx, dy) & area;
    // With r 100 pixels wide from x = 0 and dx = 10, dst is x 10 to 99, copied from 0 to 89, and 0
    // to 9 is exposed. A move by the full size or more leaves dst empty and exposes the whole
    // area.
    if (!dst.isEmpty()) {
        FCanvas.Release();  // the pixels are moved directly, not through a painter
        const int bpp = FImage.depth() / 8;
        const qsizetype bpl = FImage.bytesPerLine();
        uchar* bits = FImage.bits();
        const size_t bytes = size_t(dst.width()) * bpp;
        auto moveRow = [&](int y) {
            memmove(bits + y * bpl + qsizetype(dst.left()) * bpp,
                    bits + (y - dy) * bpl + qsizetype(dst.left() - dx) * bpp, bytes);
        };
        // Moving down copies from the bottom row up, so that no source row y - dy is overwritten
        // before it is read; moving up goes the other way. With dy 0, memmove copes with the
        // overlap inside a row.
        if (dy > 0)
            for (int y = dst.bottom(); y >= dst.top(); --y)
                moveRow(y);
        else
            for (int y = dst.top(); y <= dst.bottom(); ++y)
                moveRow(y);
    }
    const QRegion exposed = QRegion(area) - QRegion(dst);
    FDirty += exposed;
    if (erase)
        FErase += exposed;
    update(area);
}

void TCustomControl::ResizeImage()
{
    // At least 1 x 1, because a QImage without area is null and can't be painted on.
    const QSize s = size().expandedTo(QSize(1, 1));
    if (FImage.size() == s)
        return;
    FCanvas.Release();
    QImage image(s, QImage::Format_RGB32);
    image.fill(ColorToQColor(FColor));
    if (!FImage.isNull()) {
        QPainter p(&image);
        p.drawImage(0, 0, FImage);
    }
    FImage = image;
    FCanvas.SetImage(&FImage);
}

void TCustomControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ResizeImage();
    FDirty = FErase = QRegion(rect());
}

// Stays quiet during Paint, where asking for an update would make each paint event cause another.
void TCustomControl::CanvasChanged()
{
    // Drawing outside a paint event shows at once; the next paint event only
    // copies the backing image unless the control was invalidated.
    if (!FInPaint)
        update();
}

void TCustomControl::PaintDirty()
{
    if (FInPaint)
        return;  // a paint asked for inside Paint waits for the next one
    ResizeImage();
    const QRegion area = FDirty & QRegion(FImage.rect());
    const QRegion erase = FErase & area;
    // Emptied before Paint, so that what Paint itself invalidates is kept for the next round
    // instead of being wiped.
    FDirty = FErase = QRegion();
    if (area.isEmpty())
        return;
    // Resets the state on every way out, an exception from Paint included; FInPaint left set would
    // block later painting.
    struct TPaintScope {
        TCustomControl* C;
        ~TPaintScope()
        {
            C->FCanvas.ClearClip();
            C->FInPaint = false;
            C->FPainting = QRegion();
        }
    } scope{this};
    FInPaint = true;
    FPainting = area;
    if (QPainter* p = FCanvas.Painter()) {
        // The painter may carry a transform or composition mode from earlier drawing, while the
        // clip and the fill are meant in plain image pixels.
        p->resetTransform();
        p->setClipRegion(area);
        if (!erase.isEmpty()) {
            p->setCompositionMode(QPainter::CompositionMode_SourceOver);
            const QColor c = ColorToQColor(FColor);
            for (const QRect& e : erase)
                p->fillRect(e, c);
        }
    }
    Paint();
}

void TCustomControl::paintEvent(QPaintEvent* event)
{
    PaintDirty();
    QPainter screen(this);
    screen.drawImage(event->rect(), FImage, event->rect());
}

// ---------------------------------------------------------------- cursors

QCursor CursorOf(TCursor id) { return Screen().Cursors(id); }

void SetControlCursor(QWidget* control, TCursor id)
{
    if (!control)
        return;
    if (id == crDefault)
        control->unsetCursor();
    else
        control->setCursor(CursorOf(id));
}

// ---------------------------------------------------------------- dragging

TDragEvents::TDragEvents(QWidget* control) : QObject(control), FControl(control) {}

namespace {

// Follows the mouse through an application event filter, so that a drag runs
// on the mouse events any widget receives (and so under QTest too).
class TDragManager : public QObject {
public:
    static TDragManager& Instance()
    {
        static TDragManager* manager = [] {
            auto* m = new TDragManager;
            if (QCoreApplication::instance()) {
                m->setParent(QCoreApplication::instance());
                QCoreApplication::instance()->installEventFilter(m);
            }
            return m;
        }();
        return *manager;
    }

    // Records a pending drag; with immediate it becomes active here, otherwise eventFilter starts
    // it once the mouse has moved far enough. A drag still in progress is cancelled first.
    void Begin(QWidget* control, bool immediate, int threshold)
    {
        if (FSource)
            Finish(false);
        FSource = control;
        FThreshold = threshold < 0 ? DragThreshold : threshold;
        // The position of the last mouse event seen, which eventFilter records even when nothing
        // is dragged.
        FStart = FLastGlobal;
        FActive = false;
        FTarget = nullptr;
        FAccepted = false;
        if (TDragEvents* e = Find(control); e && e->OnStartDrag)
            e->OnStartDrag(control);
        // OnStartDrag may have ended the drag, which clears FSource.
        if (immediate && FSource)
            Start();
    }

    // Ends a pending or active drag. The state is cleared before any handler runs, so a handler
    // that calls EndDrag finds nothing left to end and one that calls BeginDrag can start a new
    // drag. The target hears dsDragLeave, then OnDragDrop if it accepts a drop, and the source
    // hears OnEndDrag last.
    void Finish(bool drop)
    {
        if (!FSource)
            return;
        // Guarded copies turn null when a handler deletes the widget.
        QPointer<QWidget> source = FSource;
        QPointer<QWidget> target = FTarget;
        const bool wasActive = FActive;
        FSource = nullptr;
        FTarget = nullptr;
        FActive = false;
        // Only Start pushes an override cursor, so a drag that never became active has none to
        // remove.
        if (wasActive && QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        bool dropped = false;
        QPoint at;
        if (target) {
            at = ToLocal(target);
            // The target hears the drag leave; its answer decides the drop.
            const bool accept = Over(target, source, at, dsDragLeave);
            if (drop && accept && target) {
                if (TDragEvents* e = Find(target); e && e->OnDragDrop)
                    e->OnDragDrop(target, source, at.x(), at.y());
                dropped = true;
            }
        }
        if (source)
            if (TDragEvents* e = Find(source); e && e->OnEndDrag)
                e->OnEndDrag(source, dropped ? target.data() : nullptr, dropped ? at.x() : 0, dropped ? at.y() : 0);
    }

    QWidget* Source() const { return FSource; }
    bool Active() const { return FSource && FActive; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            if (!watched->isWidgetType())
                return false;  // the window's copy; the widget's follows
            auto* me = static_cast<QMouseEvent*>(event);
            FLastGlobal = me->globalPosition().toPoint();
            FLastReceiver = static_cast<QWidget*>(watched);
            FLastLocal = me->position().toPoint();
            if (!FSource)
                return false;
            if (event->type() == QEvent::MouseMove) {
                if (!FActive) {
                    const QPoint d = FLastGlobal - FStart;
                    // Either axis is enough: with threshold 5 and a start at (100, 100), (104,
                    // 104) is still pending and (105, 100) starts the drag.
                    if (std::abs(d.x()) >= FThreshold || std::abs(d.y()) >= FThreshold)
                        Start();
                } else {
                    MoveTo();
                }
            } else if (event->type() == QEvent::MouseButtonRelease) {
                Finish(true);
            }
            // During a drag, even a pending one, mouse events stop here and don't reach the
            // widget.
            return true;
        }
        case QEvent::KeyPress:
            if (FSource && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                Finish(false);
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    static TDragEvents* Find(QWidget* w)
    {
        return w ? w->findChild<TDragEvents*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    }

    void Start()
    {
        FActive = true;
        // Pushed before MoveTo, which only changes an override cursor that already exists.
        QGuiApplication::setOverrideCursor(CursorOf(crNoDrop));
        MoveTo();
    }

    // The point of the last mouse event in w's client coordinates.
    QPoint ToLocal(QWidget* w) const
    {
        if (FLastReceiver && FLastReceiver->window() == w->window())
            return w->mapFrom(w->window(), FLastReceiver->mapTo(FLastReceiver->window(), FLastLocal));
        return w->mapFromGlobal(FLastGlobal);
    }

    // The innermost control under the mouse that takes drag-overs.
    QWidget* TargetUnderMouse() const
    {
        // The receiver may hold the mouse while the pointer is over something else, so the widget
        // is looked up by position in the receiver's window, and outside that window by screen
        // position.
        QWidget* under = nullptr;
        if (FLastReceiver) {
            QWidget* top = FLastReceiver->window();
            const QPoint p = FLastReceiver->mapTo(top, FLastLocal);
            if (top->rect().contains(p))
                under = top->childAt(p) ? top->childAt(p) : top;
        }
        if (!under)
            under = QApplication::widgetAt(FLastGlobal);
        // A label without OnDragOver inside a panel that has one makes the panel the target.
        for (QWidget* w = under; w; w = w->parentWidget())
            if (TDragEvents* e = Find(w); e && e->OnDragOver)
                return w;
        return nullptr;
    }

    bool Over(QWidget* target, QWidget* source, const QPoint& at, TDragState state)
    {
        TDragEvents* e = Find(target);
        if (!e || !e->OnDragOver)
            return false;
        bool accept = true;
        e->OnDragOver(target, source, at.x(), at.y(), state, accept);
        return accept;
    }

    // A change of target sends leave to the old one and enter to the new one; staying on it sends
    // move. The latest enter or move answer picks the cursor, while the drop asks again in Finish.
    void MoveTo()
    {
        QWidget* target = TargetUnderMouse();
        if (target != FTarget) {
            if (FTarget)
                Over(FTarget, FSource, ToLocal(FTarget), dsDragLeave);
            FTarget = target;
            FAccepted = target && Over(target, FSource, ToLocal(target), dsDragEnter);
        } else if (target) {
            FAccepted = Over(target, FSource, ToLocal(target), dsDragMove);
        }
        if (!FSource)
            return;  // a handler ended the drag
        TDragEvents* e = FTarget ? Find(FTarget) : nullptr;
        const TCursor shown = FAccepted && e ? e->DragCursor : crNoDrop;
        if (QGuiApplication::overrideCursor())
            QGuiApplication::changeOverrideCursor(CursorOf(shown));
    }

    // Guarded pointers, because these widgets can be deleted during a drag.
    QPointer<QWidget> FSource;
    QPointer<QWidget> FTarget;
    QPointer<QWidget> FLastReceiver;
    QPoint FLastLocal;
    QPoint FLastGlobal;
    QPoint FStart;
    int FThreshold = DragThreshold;
    bool FActive = false;
    bool FAccepted = false;
};

}  // namespace

TDragEvents* DragEvents(QWidget* control)
{
    if (!control)
        return nullptr;
    TDragManager::Instance();  // watches the mouse from now on
    if (auto* e = control->findChild<TDragEvents*>(QString(), Qt::FindDirectChildrenOnly))
        return e;
    return new TDragEvents(control);
}

void BeginDrag(QWidget* control, bool immediate, int threshold)
{
    if (control)
        TDragManager::Instance().Begin(control, immediate, threshold);
}

void EndDrag(bool drop) { TDragManager::Instance().Finish(drop); }
void CancelDrag() { TDragManager::Instance().Finish(false); }
QWidget* DragSource() { return TDragManager::Instance().Source(); }
bool Dragging() { return TDragManager::Instance().Active(); }
