// TEntity: the abstract 2D drawing entity every figure kind derives from. It
// holds what all kinds share (block and layer names, colour, line weight,
// dash flag, an owned complex line type, a drawing id), caches the bounding
// box, stores the shared part in binary and XML form, and declares the
// geometric operations the kinds implement. Callers use the wrappers (Move,
// SelfScale...), which run the Do hooks and then set the change mark, so
// that the cached box is recomputed on the next Range; the hooks are public
// only so that collections and wrappers can drive their children's.
#pragma once

#include "BasicFigureFunction.h"
#include "CADLineType.h"
#include "LogicCanvas.h"
#include "Primary.h"

#include <algorithm>
#include <memory>

class TEntity;

// The box of an item, for spatial indexes. Held through std::shared_ptr.
template <class T>
class IAABBGetter {
public:
    virtual ~IAABBGetter() = default;
    virtual TARect AABBOf(T* Item) = 0;
};

class TEntity : public TPrimary {
    KV_CLASS(TEntity)
public:
    TEntity();
    ~TEntity() override;

    // ---- virtual operations; the defaults are what a bare entity does
    virtual bool GetChanged() const { return FChanged; }
    virtual void SetChanged(bool v) { FChanged = v; }
    virtual void SetDrawID(int32_t v) { FDrawID = v; }
    virtual int32_t GetDrawID() const { return FDrawID; }
    virtual void SetIsDash(bool v) { FIsDash = v; }
    // Grows r to contain the entity.
    virtual void CheckRange(TARect& r);
    // Crossing points with entity into points; their count.
    virtual int DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps);
    // Length along which the two overlap.
    virtual double DoOverLen(TEntity* entity, double eps);
    // Every coordinate re-expressed relative to newOrig.
    virtual void DoTranslateOriginalTo(const TVec2& newOrig);
    virtual void DoMove(const TVec2& v);
    // About center by angle degrees, counter-clockwise.
    virtual void DoRotate(const TVec2& center, double angle);
    // Direction reversed.
    virtual void DoBackGrp();
    virtual void DoMirror(const TALine& l);
    virtual void DoOffset(double oft);
    // Merges entity into this one; True when merged.
    virtual bool DoUnion(TEntity* entity, double eps);
    virtual void SetColor(const TByteColor& v) { FColor = v; }
    // Emits the entity's drawing calls.
    virtual void DoDraw(ILogicalCanvas& canvas);
    // The entity crosses the box's border.
    virtual bool IsOverCrossBox(const TARect& r);
    // The field, and the change mark set.
    virtual void SetLineWeight(double v);
    virtual double GetLineWeight() const { return FLineWeight; }
    // About the origin.
    virtual void DoScale(double rate);
    // Cuts the given line entity by this entity's area; the pieces go into CutLines (owning).
    virtual bool DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly);
    virtual bool InDot(const TVec2& v, double eps);
    virtual bool AtGrp(const TVec2& v, double eps);
    virtual bool AtLeft(const TVec2& v);
    virtual double DistenTo(const TVec2& v);
    virtual double AixeLen();
    // Complete enough to draw.
    virtual bool CheckValid();
    virtual bool SameWith(TEntity* entity, double eps);
    // The point helpers append to points.
    virtual void GetVertex(TPoint2DArray& points);
    virtual void GetCenter(TPoint2DArray& points);
    virtual void GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps);
    virtual void GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps);
    virtual void GetMidVertex(TPoint2DArray& points);
    // Moves the vertex at startPoint to ToPoint (extend or trim).
    virtual void ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint);
    // Smallest distance between the two; the largest double here.
    virtual double MinDist(TEntity* entity);

    // ---- packet operations
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // ---- geometry wrappers
    // Recomputes the cached box when the entity is marked changed.
    TARect Range();
    // The range lies inside r with 0.05 to spare on every side.
    bool InBox(const TARect& r);
    bool PartInBox(const TARect& r);
    int CrossDot(TEntity* entity, TPoint2DArray& points, double eps);
    double OverLen(TEntity* entity, double eps);
    // Only segments and arcs are cut, and thin segments, arcs and polylines cut nothing.
    bool CutLine(TEntity* entity, TObjList& CutLines, bool InPoly);
    // Nothing for hidden, switched-off or invalid entities.
    void Draw(ILogicalCanvas& canvas);
    void Move(const TVec2& v);
    void Rotate(const TVec2& center, double angle);
    void BackGrp();
    void TranslateOriginalTo(const TVec2& newOrig);
    void SelfMirror(const TALine& l);
    void SelfOffset(double oft);
    void SelfScale(double rate);
    void SelfScale(const TVec2& center, double rate);
    bool SelfUnion(TEntity* entity, double eps);
    // New copies changed by the Self operation; the caller owns them.
    TEntity* Mirror(const TALine& l);
    TEntity* Offset(double oft);
    TEntity* Scale(double rate);
    TEntity* Scale(const TVec2& center, double rate);
    // nil unless entity is of exactly this class and the merge succeeds.
    TEntity* Union(TEntity* entity, double eps);

    // ---- properties
    QString BlockName() const { return FBlockName; }
    void SetBlockName(const QString& v) { FBlockName = v; }
    QString LayerName() const { return FLayerName; }
    void SetLayerName(const QString& v) { FLayerName = v; }
    TByteColor Color() const { return FColor; }
    double LineWeight() const { return GetLineWeight(); }
    bool IsDash() const { return FIsDash; }
    bool Changed() const { return GetChanged(); }
    int32_t ColorMethod() const { return FColorMethod; }
    void SetColorMethod(int32_t v) { FColorMethod = v; }
    TObject* RefObject() const { return FRefObject; }
    void SetRefObject(TObject* v) { FRefObject = v; }
    int32_t DrawID() const { return GetDrawID(); }
    double TempVal() const { return FTempVal; }
    void SetTempVal(double v) { FTempVal = v; }
    bool AutoLineWeight() const { return FAutoLineWeight; }
    void SetAutoLineWeight(bool v) { FAutoLineWeight = v; }
    // The line weight a CAD program shows the entity's lines with (line
    // weights on), in hundredths of a millimetre: 0 the thinnest line. While
    // a drawing is read it may be ShownWeightByLayer, ShownWeightByBlock or
    // ShownWeightDefault. Kept in bits 16 to 23 of State, which stored
    // drawings of before hold as 0.
    static constexpr int ShownWeightDefault = 253, ShownWeightByBlock = 254, ShownWeightByLayer = 255;
    int ShownWeight() const { return (State() >> 16) & 0xFF; }
    void SetShownWeight(int v) { SetState((State() & ~0xFF0000) | (std::clamp(v, 0, 0xFF) << 16)); }
    TCADLineType* LineType() const { return FLineType.get(); }
    // Frees the old line type and owns the new one.
    void SetLineType(TCADLineType* v);
    void SetLineType(std::unique_ptr<TCADLineType> v) { FLineType = std::move(v); }
    double Len() { return AixeLen(); }
    // 0 when not dashed, 1 dashed without line type, else the line type's
    // Count plus its Length rounded (halves to even).
    int32_t PenStyle() const;

protected:
    // Point helpers for the hooks of the kinds.
    static TVec2 MovePoint(const TVec2& p, const TVec2& v) { return p + v; }
    static TVec2 RotatePoint(const TVec2& p, const TVec2& center, double angle);
    static TVec2 MirrorPoint(const TVec2& p, const TALine& l);
    static TVec2 TranslatePoint(const TVec2& p, const TVec2& newOrig) { return p - newOrig; }

    QString FBlockName;
    QString FLayerName;
    TByteColor FColor{0, 0, 0, 255};
    double FLineWeight = 0;
    bool FIsDash = false;
    bool FChanged = true;
    TARect FRect;
    int32_t FColorMethod = 0;
    TObject* FRefObject = nullptr;
    int32_t FDrawID = 0;
    double FTempVal = 0;
    bool FAutoLineWeight = true;
    std::unique_ptr<TCADLineType> FLineType;
};

// e as a T when its class is T itself, not a subclass: one comparison
// instead of a walk of the class tree.
template <class T>
T* ExactlyAs(TEntity* e)
{
    return e && typeid(*e) == typeid(T) ? static_cast<T*>(e) : nullptr;
}

// A new entity of class T assigned from entity; the caller owns it.
template <class T>
T* CreateEntity(TEntity* entity)
{
    auto* e = new T();
    try {
        e->AssignFrom(entity);
    } catch (...) {
        delete e;
        throw;
    }
    return e;
}

// e->NewCopy() as a T: an entity of class T itself is made directly, a
// subclass through its registered maker.
template <class T>
T* NewCopyOf(T* e)
{
    if (typeid(*e) == typeid(T))
        return CreateEntity<T>(e);
    return static_cast<T*>(e->NewCopy());
}

// The box getter of entities: Range, computed first when the entity is marked changed.
class TAABBGetter : public IAABBGetter<TEntity> {
public:
    TARect AABBOf(TEntity* Item) override { return Item->Range(); }
};
