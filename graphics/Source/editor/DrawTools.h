// The drawing tools of a drawing page: each asks the edit controller for
// points, distances and angles (or takes them from its queue of values given
// in advance), previews while the mouse moves and hands back the entities it
// made. The chain tools join line and arc pieces into a polyline or a polygon.
#pragma once

#include "EditEntity.h"

#include <deque>
#include <memory>
#include <vector>

class TArc;

enum TDrawType : uint8_t {
    draw_None,
    draw_Line,
    draw_PolyLine,
    draw_Circle,
    draw_DCircle,
    draw_Poly,
    draw_Rect,
    draw_DRect,
    draw_Arc,
    draw_DArc,
    draw_SArc,
    draw_CArc,
    draw_AArc,
    draw_BArc,
    draw_ABArc,
    draw_Point,
    draw_Text
};

struct TControlValue {
    TVec2 Point;
    double Value = 0;
    bool IsValue = false;  // a distance or angle; else a point
};

// Segments for an arc preview: |sweep| / 5 rounded half to even, within 6..32.
int ArcSlides(double SweepAngle);

class TDrawToolBase : public TObject {
    KV_CLASS(TDrawToolBase)
public:
    explicit TDrawToolBase(TEditEntity* Owner);
    ~TDrawToolBase() override;
    // A new tool of this one's class for Owner.
    virtual TDrawToolBase* NewOfClass(TEditEntity* Owner) const = 0;
    virtual void Track(const TVec2& mousePoint) = 0;
    // Appends the made entities; the number made.
    virtual int DoEdit(TEntityList& Entities, bool EnableHint) = 0;
    virtual void AssignProp(TDrawToolBase* Tool);

    int Edit(TEntityList& Entities, bool EnableHint);
    void ShowTrack(const TVec2& mousePoint) { Track(mousePoint); }

    void QueuePoint(const TVec2& p) { FValueQueue.push_back({p, 0, false}); }
    void QueueValue(double v) { FValueQueue.push_back({{}, v, true}); }
    void ClearQueue() { FValueQueue.clear(); }
    void ClearInputs() { FControlValues.clear(); }
    const std::vector<TControlValue>& ControlValues() const { return FControlValues; }

    int Tag() const { return FTag; }
    void SetTag(int v) { FTag = v; }
    bool InChain() const { return FInChain; }
    void SetInChain(bool v) { FInChain = v; }
    TEditEntity* Owner() const { return FOwner; }

protected:
    bool InputPoint(TVec2& point);
    bool InputLine(const TVec2& from, TVec2& point);
    bool InputDist(const TVec2& from, double& distance);
    bool InputAngle(const TVec2& at, double radius, double refAngle, double& angle);
    void Prompt(const QString& text, bool EnableHint);
    // Checks e; a failed one is freed and the text shown. True when kept.
    bool Accept(TEntity* e, bool sizeOk, const QString& errText, TEntityList& Entities);
    // Accept for an arc: kept when its radius and its length both exceed 1. The number kept.
    int AcceptArc(TArc* arc, double radius, const QString& errText, TEntityList& Entities);
    // The end of the arc tools that take the centre o and the start s: the angle, then the arc.
    int FinishCenterArc(const TVec2& o, const TVec2& s, const QString& errText, TEntityList& Entities,
                        bool EnableHint);
    // The owner's view canvas for previews, nil without a view.
    TUniCanvas* PreviewCanvas();

    std::deque<TControlValue> FValueQueue;
    int FTag = 0;
    bool FInChain = false;
    TEditEntity* FOwner;
    std::vector<TControlValue> FControlValues;
};

#define KV_DRAW_TOOL(Cls)                                                          \
    KV_CLASS(Cls)                                                                  \
public:                                                                            \
    TDrawToolBase* NewOfClass(TEditEntity* Owner) const override { return new Cls(Owner); }

class TDrawLineTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawLineTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2&) override {}
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

class TDrawCircleTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawCircleTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2& mousePoint) override;
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

class TDrawDotCircleTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawDotCircleTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2& mousePoint) override;
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

class TDrawRectTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawRectTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2& mousePoint) override;
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

class TDrawDotRectTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawDotRectTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2& mousePoint) override;
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

class TDrawDotArcTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawDotArcTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2& mousePoint) override;
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

class TDrawStartCenterAngleArcTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawStartCenterAngleArcTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2&) override {}
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

class TDrawCenterStartAngleArcTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawCenterStartAngleArcTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2&) override {}
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

class TDrawTwoDotArcTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawTwoDotArcTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2& mousePoint) override;
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
    void AssignProp(TDrawToolBase* Tool) override;

    bool IsAntiClockWise() const { return FIsAntiClockWise; }
    void SetIsAntiClockWise(bool v) { FIsAntiClockWise = v; }
    bool IsBig() const { return FIsBig; }
    void SetIsBig(bool v) { FIsBig = v; }

private:
    bool FIsAntiClockWise = true;
    bool FIsBig = false;
};

class TDrawPointTool : public TDrawToolBase {
    KV_DRAW_TOOL(TDrawPointTool)
    using TDrawToolBase::TDrawToolBase;
    void Track(const TVec2&) override {}
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

// Joins pieces made by a segment tool; each piece after the first starts where
// the previous one ended. Enter keeps the pieces, Escape drops them.
class TDrawToolChain : public TDrawToolBase {
    KV_CLASS(TDrawToolChain)
public:
    explicit TDrawToolChain(TEditEntity* Owner);
    ~TDrawToolChain() override;
    void Track(const TVec2& mousePoint) override;
    int DoEdit(TEntityList& Entities, bool EnableHint) override;

    // A class the chain does not take cancels the owner's command.
    void SetTool(TDrawToolBase* Tool);
    // Drops the last piece and restarts the piece being drawn.
    void Pop();
    int ChainCount() const { return int(FCandi.size()); }
    TDrawToolBase* SegmentTool() const { return FTool.get(); }
    const TEntityList& Pieces() const { return FCandi; }

protected:
    void ClearPieces();
    void DeletePieceDrawing(TEntity* piece);

    std::vector<const TClassInfo*> FChainTypes;
    TEntityList FCandi;  // owned
    std::unique_ptr<TDrawToolBase> FTool;
    // Tools replaced while they waited for input: freed once their run returned.
    std::vector<std::unique_ptr<TDrawToolBase>> FRetired;
};

class TDrawPolyLineTool : public TDrawToolChain {
    KV_DRAW_TOOL(TDrawPolyLineTool)
    using TDrawToolChain::TDrawToolChain;
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};

class TDrawPolyTool : public TDrawToolChain {
    KV_DRAW_TOOL(TDrawPolyTool)
    using TDrawToolChain::TDrawToolChain;
    int DoEdit(TEntityList& Entities, bool EnableHint) override;
};
