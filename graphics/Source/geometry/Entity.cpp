/*
 * Holds what all drawing entities share: attributes, storage, a cached bounding box and the public
 * geometry operations. Those operations do the cheap checks and bookkeeping, then hand the real
 * work to virtual hooks that a figure class overrides. Changing an entity sets a changed flag, and
 * the next call of Range then recomputes the box on demand. The operations that return a new
 * entity copy this one and run the in-place version on the copy.
 */
#include "Entity.h"

#include "FloatUtils.h"
#include "GUIDGen.h"
#include "StreamUtils.h"

#include <limits>

KV_CLASS_IMPL(TEntity, TPrimary) {}

namespace {

constexpr double kBoxSpare = 0.05;

TARect emptyRect()
{
    // The start value for CheckRange, with the signs of the corners reversed. An entity whose
    // CheckRange does nothing keeps it as its range.
    return TARect(EmptyRectCoord, EmptyRectCoord, -EmptyRectCoord, -EmptyRectCoord);
}

// The two boxes are apart by more than eps on either axis.
bool rangesApart(const TARect& a, const TARect& b, double eps)
{
    // The comparison is strict and widened by eps: with eps 0.05, a box ending at X 10 and one
    // starting at 10.03 are not apart, but one starting at 10.06 is.
    return a.X1() > b.X2() + eps || b.X1() > a.X2() + eps || a.Y1() > b.Y2() + eps || b.Y1() > a.Y2() + eps;
}

}  // namespace

TEntity::TEntity() : FRect(emptyRect()), FDrawID(GlobalGUID().NextID())
{
    // 1011 is the first version whose entity data ends with the optional line type; LoadFromStream
    // tests for it.
    RaiseVersion(1011);
}

TEntity::~TEntity() = default;

// ---- defaults of the virtual operations

void TEntity::CheckRange(TARect&) {}
// These defaults mean "not supported": no points, no length, no change. A figure class overrides
// just the hooks it can serve.
int TEntity::DoCrossDot(TEntity*, TPoint2DArray&, double) { return 0; }
double TEntity::DoOverLen(TEntity*, double) { return 0; }
void TEntity::DoTranslateOriginalTo(const TVec2&) {}
void TEntity::DoMove(const TVec2&) {}
void TEntity::DoRotate(const TVec2&, double) {}
void TEntity::DoBackGrp() {}
void TEntity::DoMirror(const TALine&) {}
void TEntity::DoOffset(double) {}
bool TEntity::DoUnion(TEntity*, double) { return false; }
void TEntity::DoDraw(ILogicalCanvas&) {}
bool TEntity::IsOverCrossBox(const TARect&) { return false; }
void TEntity::DoScale(double) {}
bool TEntity::DoCutLine(TEntity*, TObjList&, bool) { return false; }
bool TEntity::InDot(const TVec2&, double) { return false; }
bool TEntity::AtGrp(const TVec2&, double) { return false; }
bool TEntity::AtLeft(const TVec2&) { return false; }
// A huge distance, so that an entity without its own measure loses a search for the nearest one.
double TEntity::DistenTo(const TVec2&) { return 1e100; }
double TEntity::AixeLen() { return 0; }
// Draw skips invalid entities, so a class that should appear must override this.
bool TEntity::CheckValid() { return false; }
bool TEntity::SameWith(TEntity*, double) { return false; }
void TEntity::GetVertex(TPoint2DArray&) {}
void TEntity::GetCenter(TPoint2DArray&) {}
void TEntity::GetVerticalVertex(const TVec2&, TPoint2DArray&, double) {}
void TEntity::GetTangentVertex(const TVec2&, TPoint2DArray&, double) {}
void TEntity::GetMidVertex(TPoint2DArray&) {}
void TEntity::ExtendVertexTo(const TVec2&, const TVec2&) {}
double TEntity::MinDist(TEntity*) { return std::numeric_limits<double>::max(); }

void TEntity::SetLineWeight(double v)
{
    FLineWeight = v;
    FChanged = true;
}

// ---- packet operations

void TEntity::Clear()
{
    TPrimary::Clear();
    FBlockName.clear();
    FLayerName.clear();
    FColor = TByteColor(0, 0, 0, 255);
    FLineWeight = 0;
    FIsDash = false;
    FColorMethod = 0;
    FLineType.reset();
    // The old box stays in FRect, but the flag makes Range discard it.
    FChanged = true;
}

void TEntity::AssignFrom(TDataPacket* sou)
{
    TPrimary::AssignFrom(sou);
    auto* e = AssignSource<TEntity>(sou, this);
    if (!e)
        return;
    // The flag and the box travel together: a source with a current box passes it on ready for
    // use, and one with an outdated box passes on the need to recompute.
    FChanged = e->GetChanged();
    FRect = e->FRect;
    FBlockName = e->FBlockName;
    FLayerName = e->FLayerName;
    FColor = e->FColor;
    FLineWeight = e->GetLineWeight();
    FIsDash = e->FIsDash;
    FTempVal = e->FTempVal;
    FAutoLineWeight = e->FAutoLineWeight;
    // Makes a separate object, since each entity owns its line type alone.
    if (e->FLineType && e != this)
        FLineType = std::make_unique<TCADLineType>(*e->FLineType);
}

void TEntity::SaveToStream(TStream& stream)
{
    TPrimary::SaveToStream(stream);
    WriteStreamString(stream, FBlockName);
    WriteStreamString(stream, FLayerName);
    StreamWriteByteColor(stream, FColor);
    WriteStreamDouble(stream, FLineWeight);
    WriteStreamBoolean(stream, FIsDash);
    // Must stay last in this part, because older data simply lacks it and the loader then skips
    // the read.
    WriteOptionalLineType(stream, FLineType.get());
}

void TEntity::LoadFromStream(TStream& stream)
{
    // Set before anything is read, so the cached box is already outdated if reading fails halfway.
    FChanged = true;
    TPrimary::LoadFromStream(stream);
    ReadStreamString(stream, FBlockName);
    ReadStreamString(stream, FLayerName);
    StreamReadByteColor(stream, FColor);
    ReadStreamDouble(stream, FLineWeight);
    ReadStreamBoolean(stream, FIsDash);
    // entities written before version 1011 carry no line type
    if (LoadVersion() > 1010)
        ReadOptionalLineType(stream, FLineType);
}

void TEntity::XMLEnCode(TXMLNode XMLNode)
{
    TPrimary::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("BlockName"), FBlockName);
    WriteXMLText(XMLNode, QStringLiteral("LayerName"), FLayerName);
    XMLWriteByteColorNode(XMLNode, QStringLiteral("Color"), FColor);
    WriteXMLFloat(XMLNode, QStringLiteral("LineWeight"), FLineWeight);
    WriteXMLBoolean(XMLNode, QStringLiteral("IsDash"), FIsDash);
}

void TEntity::XMLDecode(TXMLNode XMLNode)
{
    TPrimary::XMLDecode(XMLNode);
    FBlockName = ReadXMLText(XMLNode, QStringLiteral("BlockName"));
    FLayerName = ReadXMLText(XMLNode, QStringLiteral("LayerName"));
    XMLReadByteColorNode(XMLNode, QStringLiteral("Color"), FColor);
    FLineWeight = ReadXMLFloat(XMLNode, QStringLiteral("LineWeight"));
    FIsDash = ReadXMLBoolean(XMLNode, QStringLiteral("IsDash"));
    FChanged = true;
}

// ---- geometry wrappers

TARect TEntity::Range()
{
    // The box is reset first because CheckRange receives it as its starting value. The flag is
    // cleared last, so a CheckRange that throws leaves the entity marked for another try.
    if (GetChanged()) {
        FRect = emptyRect();
        CheckRange(FRect);
        SetChanged(false);
    }
    return FRect;
}

bool TEntity::InBox(const TARect& r)
{
    const TARect R = Range();
    // Wholly inside, with some slack: for a box starting at X 10, an entity starting at 9.96
    // passes (10 <= 10.01) and one at 9.94 does not.
    return r.X1() <= R.X1() + kBoxSpare && r.Y1() <= R.Y1() + kBoxSpare && R.X2() <= r.X2() + kBoxSpare &&
           R.Y2() <= r.Y2() + kBoxSpare;
}

bool TEntity::PartInBox(const TARect& r)
{
    if (InBox(r))
        return true;
    // Overlapping boxes are not enough: a diagonal line can miss a box that lies in the corner of
    // its range. The cheap test only spares the exact one.
    return !rangesApart(Range(), r, kBoxSpare) && IsOverCrossBox(r);
}

int TEntity::CrossDot(TEntity* entity, TPoint2DArray& points, double eps)
{
    // An entity has no crossings with itself. On this early return points is left untouched.
    if (!entity || entity == this || rangesApart(Range(), entity->Range(), eps))
        return 0;
    return DoCrossDot(entity, points, eps);
}

double TEntity::OverLen(TEntity* entity, double eps)
{
    if (!entity)
        return 0;
    // Overlap with itself is the full length, so the hook never sees the same entity twice.
    if (entity == this)
        return AixeLen();
    if (rangesApart(Range(), entity->Range(), eps))
        return 0;
    return DoOverLen(entity, eps);
}

bool TEntity::CutLine(TEntity* entity, TObjList& CutLines, bool InPoly)
{
    if (!entity)
        return false;
    const int cutKind = entity->TypeID();
    // Only entities of type 1 or 3 can be passed in as the other party.
    if (cutKind != 1 && cutKind != 3)
        return false;
    const int kind = TypeID();
    // For types 1, 3 and 13 this entity also needs a weight of at least 1.0: type 13 with 0.5 is
    // refused, while a type outside these three goes on whatever its weight.
    if ((kind == 1 || kind == 3 || kind == 13) && GetLineWeight() < 1.0)
        return false;
    return DoCutLine(entity, CutLines, InPoly);
}

void TEntity::Draw(ILogicalCanvas& canvas)
{
    if (IsHide() || LightOff() || !CheckValid())
        return;
    // a weight of its own for its lines, else that of the entity it belongs to
    const int w = ShownWeight();
    // Outside this range the canvas weight is left as the caller set it.
    if (w <= 0 || w >= ShownWeightDefault) {
        DoDraw(canvas);
        return;
    }
    // thin again after it, also when drawing it fails
    struct TThinAfter {
        ILogicalCanvas& Canvas;
        ~TThinAfter() { Canvas.SetLineWeight(0); }
    } thinAfter{canvas};
    // The shown weight counts hundredths, so 35 becomes 0.35. The guard above already exists here,
    // which covers a failure in either call.
    canvas.SetLineWeight(w / 100.0);
    DoDraw(canvas);
}

void TEntity::Move(const TVec2& v)
{
    DoMove(v);
    // Set after the hook, because a call of Range inside it would clear the flag and could leave
    // an outdated box.
    FChanged = true;
}

void TEntity::Rotate(const TVec2& center, double angle)
{
    DoRotate(center, angle);
    FChanged = true;
}

void TEntity::BackGrp()
{
    DoBackGrp();
    FChanged = true;
}

void TEntity::TranslateOriginalTo(const TVec2& newOrig)
{
    DoTranslateOriginalTo(newOrig);
    FChanged = true;
}

void TEntity::SelfMirror(const TALine& l)
{
    DoMirror(l);
    SetChanged(true);
}

void TEntity::SelfOffset(double oft)
{
    DoOffset(oft);
    SetChanged(true);
}

void TEntity::SelfScale(double rate)
{
    DoScale(rate);
    SetChanged(true);
}

void TEntity::SelfScale(const TVec2& center, double rate)
{
    // Relies on DoScale working about the origin. With centre (10, 0) and rate 2, the point (12,
    // 0) goes to 2, then 4, then 14, twice as far from the centre as before.
    Move(-center);
    DoScale(rate);
    Move(center);
    SetChanged(true);
}

bool TEntity::SelfUnion(TEntity* entity, double eps)
{
    const bool r = DoUnion(entity, eps);
    // Marked even when the union fails, in case the hook altered something before giving up.
    SetChanged(true);
    return r;
}

namespace {

// A copy of e changed by op; freed when op raises.
template <class Op>
TEntity* changedCopy(TEntity* e, Op op)
{
    std::unique_ptr<TEntity> copy(static_cast<TEntity*>(e->NewCopy()));
    op(*copy);
    return copy.release();
}

}  // namespace

// The caller owns the returned copy, and this entity keeps its geometry.
TEntity* TEntity::Mirror(const TALine& l)
{
    return changedCopy(this, [&](TEntity& c) { c.SelfMirror(l); });
}

TEntity* TEntity::Offset(double oft)
{
    return changedCopy(this, [&](TEntity& c) { c.SelfOffset(oft); });
}

TEntity* TEntity::Scale(double rate)
{
    return changedCopy(this, [&](TEntity& c) { c.SelfScale(rate); });
}

TEntity* TEntity::Scale(const TVec2& center, double rate)
{
    return changedCopy(this, [&](TEntity& c) { c.SelfScale(center, rate); });
}

TEntity* TEntity::Union(TEntity* entity, double eps)
{
    // The classes must be identical; a derived class does not count as a match.
    if (!entity || entity->ClassType() != ClassType())
        return nullptr;
    std::unique_ptr<TEntity> copy(static_cast<TEntity*>(NewCopy()));
    // The union is tried on the copy, which is freed on failure, so this entity stays as it was.
    if (!copy->SelfUnion(entity, eps))
        return nullptr;
    return copy.release();
}

// ---- properties

void TEntity::SetLineType(TCADLineType* v)
{
    // Takes ownership of v, and null removes the line type. Without the check, setting the current
    // pointer again would delete the object and keep its address.
    if (v != FLineType.get())
        FLineType.reset(v);
}

int32_t TEntity::PenStyle() const
{
    if (!FIsDash)
        return 0;
    if (!FLineType)
        return 1;
    // Element count plus rounded length, so 4 elements with a length of 12 give 16.
    return FLineType->Count() + static_cast<int32_t>(RoundFloat(FLineType->Length()));
}

// ---- point helpers

TVec2 TEntity::RotatePoint(const TVec2& p, const TVec2& center, double angle)
{
    return center + (p - center).Roate(angle);
}

TVec2 TEntity::MirrorPoint(const TVec2& p, const TALine& l)
{
    TVec2 n = l.Vector;
    n.Normalize();
    const TVec2 d = p - l.Point;
    // The foot of the perpendicular from p. The direction must have length 1, as it enters the
    // product twice. For the X axis and p (3, 4) the foot is (3, 0) and the result (3, -4).
    const TVec2 f = l.Point + n * (d.X * n.X + d.Y * n.Y);
    return p + (f - p) * 2;
}
