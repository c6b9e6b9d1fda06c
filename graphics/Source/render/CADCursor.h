// Snap cursors: the marks the drawing editor puts on a snap point in the plan
// view, one shape per kind of snap. Every mark is drawn into the view's
// drawing canvas under one reserved ID, so drawing any mark removes the
// previous one; lengths are pixels turned into millimetres at the current
// zoom, so the marks keep their size on the screen.
#pragma once

#include "VectorTypes.h"

class TUGForm;

class TCADCursor {
public:
    // The shape ID of every mark.
    static constexpr int CursorID = -9999;

    explicit TCADCursor(TUGForm* UGForm);
    virtual ~TCADCursor() = default;
    TCADCursor(const TCADCursor&) = delete;
    TCADCursor& operator=(const TCADCursor&) = delete;

    // Marks (X, Y): drawing millimetres when InWorld, else a window pixel.
    // Outside the pure plan view nothing happens.
    void Draw(double X, double Y, bool InWorld);
    virtual void Clear();

    bool EnChain() const { return FEnChain; }
    void SetEnChain(bool v) { FEnChain = v; }
    TCADCursor* Chain() const { return FChain; }
    void SetChain(TCADCursor* c) { FChain = c; }
    TByteColor CursorColor() const { return FCursorColor; }
    void SetCursorColor(TByteColor c) { FCursorColor = c; }

protected:
    virtual void DoDraw(const TVec2& p) = 0;
    // Six and two pixels in millimetres.
    double A() const;
    double W() const;
    void Line(double x1, double y1, double x2, double y2);
    void Circle(double cx, double cy, double r);

    bool FEnChain = false;
    TCADCursor* FChain = nullptr;
    TUGForm* FUGForm;
    TByteColor FCursorColor;

private:
    double FA = 0, FW = 0;
};

#define KV_CURSOR_CLASS(Name)                   \
    class Name : public TCADCursor {            \
    public:                                     \
        using TCADCursor::TCADCursor;           \
        void Clear() override;                  \
                                                \
    protected:                                  \
        void DoDraw(const TVec2& p) override;   \
    };

KV_CURSOR_CLASS(TXCursor2D)         // a diagonal cross
KV_CURSOR_CLASS(TVertexCursor2D)    // a square
KV_CURSOR_CLASS(TCenterCursor2D)    // a circle with a small cross
KV_CURSOR_CLASS(TVerticalCursor2D)  // a right-angle sign
KV_CURSOR_CLASS(TTangentCursor2D)   // a circle on a horizontal line
KV_CURSOR_CLASS(TNearestCursor2D)   // an hourglass
KV_CURSOR_CLASS(TMidCursor2D)       // a triangle

#undef KV_CURSOR_CLASS
