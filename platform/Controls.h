// Controls of the window toolkit: a custom-drawn control whose canvas can be
// drawn on at any time (track cursors and guides are drawn outside paint
// events), screen cursors on widgets, and the in-process drag manager with
// the Windows class library's flow on ordinary mouse events.
#pragma once

#include "Graphics.h"

#include <QImage>
#include <QObject>
#include <QRegion>
#include <QWidget>

#include <functional>

class QCursor;

// A custom-drawn control. Paint draws on Canvas inside a paint event; drawing
// on Canvas at any other time shows at once and stays until the next paint.
// The canvas draws into a backing image that the control shows.
class TCustomControl : public QWidget {
public:
    explicit TCustomControl(QWidget* parent = nullptr);
    ~TCustomControl() override;

    TCanvas& Canvas() { return FCanvas; }
    // Background of newly exposed parts of the backing image.
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor c);

    // Asks for a paint (Paint runs at the next paint event).
    void Invalidate();
    // Paints at once (into the backing image even while the control is hidden).
    void Repaint();
    // Adds r to the dirty region the next Paint gets as its clip; with erase
    // that part is filled with Color before Paint.
    virtual void InvalidateRect(const Types::TRect& r, bool erase = false);
    // Moves the pixels inside r by (dx, dy), after painting what is pending;
    // only the strip of r that the move exposes becomes dirty.
    void ScrollRect(const Types::TRect& r, int dx, int dy, bool erase = false);
    // Paints the dirty region now, into the backing image.
    void PaintPending();
    // True when part of r lies in the region being painted (always outside Paint).
    bool RectVisible(const Types::TRect& r) const;
    // The part still waiting to be painted.
    const QRegion& DirtyRegion() const { return FDirty; }
    // The backing image: what the control shows.
    const QImage& Picture() const { return FImage; }

protected:
    // Draws the whole control on Canvas; the clip is the part to repaint.
    virtual void Paint() {}

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ResizeImage();
    void CanvasChanged();
    void PaintDirty();

    QImage FImage;
    TCanvas FCanvas;
    TColor FColor = clBtnFace;
    TCursor FCursor = crDefault;
    bool FInPaint = false;
    // Waiting for Paint, and the part of it to erase first.
    QRegion FDirty;
    QRegion FErase;
    QRegion FPainting;
};

// The Qt cursor of a screen cursor id (the table of Forms.h, built-in shapes
// and cursors added at run time).
QCursor CursorOf(TCursor id);
// Sets a widget's cursor by id; crDefault gives it back to its parent's.
void SetControlCursor(QWidget* control, TCursor id);

// ---------------------------------------------------------------- dragging

enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };

// Pixels the mouse moves before a drag begun without Immediate starts.
constexpr int DragThreshold = 5;

// The drag events of a control, kept on the control (created on first use).
// X and Y are in the control's client coordinates.
class TDragEvents : public QObject {
    Q_OBJECT  // found among a control's children by type

public:
    explicit TDragEvents(QWidget* control);

    QWidget* Control() const { return FControl; }

    // The cursor shown while this control accepts a drag over it.
    TCursor DragCursor = crDrag;
    std::function<void(QWidget* sender)> OnStartDrag;
    // Accept starts True when the handler exists; without one, nothing is accepted.
    std::function<void(QWidget* sender, QWidget* source, int x, int y, TDragState state, bool& accept)> OnDragOver;
    std::function<void(QWidget* sender, QWidget* source, int x, int y)> OnDragDrop;
    // Target is null when the drag was cancelled or not accepted.
    std::function<void(QWidget* sender, QWidget* target, int x, int y)> OnEndDrag;

private:
    QWidget* FControl;
};

TDragEvents* DragEvents(QWidget* control);

// Starts dragging control: at once, or once the mouse has moved threshold
// pixels (DragThreshold when negative) from where it is now. The drag follows
// the mouse until the button is released (drop) or Escape is pressed (cancel).
void BeginDrag(QWidget* control, bool immediate, int threshold = -1);
// Ends the drag in progress: with drop, onto the target when it accepts.
void EndDrag(bool drop);
void CancelDrag();
// The control being dragged, or null.
QWidget* DragSource();
// True once the threshold was passed (a pending drag is not dragging yet).
bool Dragging();
