/*
 * Works on an ordered chain of drawing pieces by asking each piece for its start and end point and
 * comparing neighbours within a tolerance. The two static end-point functions are the base for
 * this: validity, closure, vertex lists, searching, splitting and gap bridging all go through
 * them, and they raise for a piece that has no ends. Splitting and merging are left to the
 * segments and arcs themselves, while the chain keeps its list in order around the result. Copies
 * are added straight to the list, past the kind check of AddEntity, so a chain can hold pieces
 * that AddEntity would refuse.
 */
#include "CADPolyLine.h"

#include "Arc.h"
#include "CADSolid.h"
#include "GeoMath.h"
#include "Segment.h"

#include <algorithm>
#include <memory>

KV_CLASS_IMPL(TPolyLine, TEntityCollection) {}
KV_CLASS_IMPL(TCADPolyLine, TPolyLine) {}

namespace {

QString classNameOf(TEntity* e)
{
    return e ? e->ClassName() : QStringLiteral("nil");
}

// Two new parts of a segment or an arc split at p; the caller owns them.
// Other kinds raise "不正确类型: " with their class name.
bool splitPiece(TEntity* piece, const TVec2& p, double eps, std::unique_ptr<TEntity>& part1,
                std::unique_ptr<TEntity>& part2)
{
    bool ok = false;
    if (auto* seg = dynamic_cast<TSegment*>(piece)) {
        TSegment *a = nullptr, *b = nullptr;
        ok = seg->BreakByPoint(p, eps, a, b);
        // Both pointers start as null and are taken over whatever the result, so parts handed back
        // are released even if the split reports false.
        part1.reset(a);
        part2.reset(b);
    } else if (auto* arc = dynamic_cast<TArc*>(piece)) {
        TArc *a = nullptr, *b = nullptr;
        ok = arc->BreakByPoint(p, eps, a, b);
        part1.reset(a);
        part2.reset(b);
    } else
        throw Exception(QStringLiteral("不正确类型: ") + classNameOf(piece));
    return ok;
}

TEntity* copyOf(TEntity* e)
{
    return static_cast<TEntity*>(e->NewCopy());
}

}  // namespace

// The base call is qualified so that the overridable AddEntity of self is not used for the
// children; they are copied into the list directly.
void AssignChildrenAsIs(TEntityCollection* self, TDataPacket* sou)
{
    self->TEntityCollectionBase::AssignFrom(sou);
    auto* c = dynamic_cast<TEntityCollection*>(sou);
    // Assigning a collection to itself must stop here, since the Clear below would empty the
    // source before its children were copied. A source that is no collection leaves the list alone
    // from here on.
    if (!c || c == self)
        return;
    TObjList* list = self->AsList();
    list->Clear();
    for (TEntity* e : c->ToArray())
        list->Add(copyOf(e));
    self->SetChanged(true);
}

// An empty solid, an unsupported kind and a null piece all fall through to the raise; null is
// reported as "nil".
TVec2 TPolyLine::PieceStartPoint(TEntity* piece)
{
    if (auto* seg = dynamic_cast<TSegment*>(piece))
        return seg->startPoint();
    if (auto* arc = dynamic_cast<TArc*>(piece))
        return arc->GetStartPoint();
    if (auto* solid = dynamic_cast<TSolid*>(piece); solid && solid->NumOfPoint() > 0)
        return solid->GetPoint(0);
    throw Exception(QStringLiteral("不支持类型") + classNameOf(piece));
}

TVec2 TPolyLine::PieceEndPoint(TEntity* piece)
{
    if (auto* seg = dynamic_cast<TSegment*>(piece))
        return seg->EndPoint();
    if (auto* arc = dynamic_cast<TArc*>(piece))
        return arc->GetEndPoint();
    if (auto* solid = dynamic_cast<TSolid*>(piece); solid && solid->NumOfPoint() > 0)
        return solid->GetPoint(solid->NumOfPoint() - 1);
    throw Exception(QStringLiteral("不支持类型: ") + classNameOf(piece));
}

TEntity* TPolyLine::AddEntity(TEntity* entity)
{
    // A null entity fails all three casts and raises as well, before the collection is touched.
    if (!dynamic_cast<TSegment*>(entity) && !dynamic_cast<TArc*>(entity) && !dynamic_cast<TSolid*>(entity))
        throw Exception(QStringLiteral("向多线段添加子线段错误"));
    return TEntityCollection::AddEntity(entity);
}

void TPolyLine::AssignFrom(TDataPacket* sou)
{
    // stored chains may hold pieces AddEntity would refuse; a copy keeps them
    AssignChildrenAsIs(this, sou);
}

// Stricter than AddEntity: a solid can be added but makes the chain invalid. The kind check runs
// over the whole chain first, so the end points read in the second loop exist. The joint from the
// last piece back to the first is not checked.
bool TPolyLine::CheckValid()
{
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i) {
        TEntity* e = GetEntity(i);
        if (!dynamic_cast<TSegment*>(e) && !dynamic_cast<TArc*>(e))
            return false;
        if (!e->CheckValid())
            return false;
    }
    for (int i = 0; i + 1 < n; ++i) {
        TEntity* a = GetEntity(i);
        TEntity* b = GetEntity(i + 1);
        // The tolerance follows the shorter neighbour: lengths 30 and 3000 allow a gap of 10,
        // while 6000 and 9000 would give 2000 and are capped at 800.
        const double tol = std::min(std::min(a->AixeLen(), b->AixeLen()) / 3, 800.0);
        if (!PieceEndPoint(a).Equal(PieceStartPoint(b), tol))
            return false;
    }
    return true;
}

void TPolyLine::SetColor(const TByteColor& v)
{
    TEntityCollection::SetColor(v);
    SetGroupColor(v);
}

void TPolyLine::SetIsDash(bool v)
{
    TEntityCollection::SetIsDash(v);
    for (TEntity* e : ToArray())
        e->SetIsDash(v);
}

void TPolyLine::DoBackGrp()
{
    TEntityCollection::DoBackGrp();
    const int n = GetEntityCount();
    // Reversing the pieces alone would leave neighbours meeting at the wrong ends, so the order is
    // mirrored too. With five pieces, 0 and 4 then 1 and 3 change places and the middle one stays.
    for (int i = 0; i < n / 2; ++i)
        FEntityList.Exchange(i, n - 1 - i);
}

void TPolyLine::GetVertex(TPoint2DArray& points)
{
    points.clear();
    const int n = GetEntityCount();
    if (n == 0)
        return;
    try {
        points.push_back(PieceStartPoint(GetEntity(0)));
        for (int i = 0; i < n; ++i) {
            const TVec2 e = PieceEndPoint(GetEntity(i));
            points.push_back(e);
            if (i + 1 < n) {
                const TVec2 s = PieceStartPoint(GetEntity(i + 1));
                // Pieces from x = 0 to 10 and from 12 to 20 give 0, 10, 12, 20; GetVertexArray
                // gives 0, 10, 20 for the same chain.
                if (!s.Equal(e, 1e-5))
                    points.push_back(s);
            }
        }
    } catch (const Exception&) {
        // a piece without ends: the points gathered so far
    }
}

TVec2 TPolyLine::StartPoint() const
{
    if (GetEntityCount() == 0)
        throw Exception(QStringLiteral("多线段为空"));
    return PieceStartPoint(GetEntity(0));
}

TVec2 TPolyLine::EndPoint() const
{
    if (GetEntityCount() == 0)
        throw Exception(QStringLiteral("多线段为空"));
    return PieceEndPoint(GetEntity(GetEntityCount() - 1));
}

bool TPolyLine::IsClosed() const
{
    // A single piece never counts as closed, even an arc whose two ends coincide.
    if (GetEntityCount() < 2)
        return false;
    return StartPoint().Equal(EndPoint(), 1e-5);
}

int TPolyLine::GetSegIndex(TEntity* ent) const
{
    for (int i = 0; i < GetEntityCount(); ++i)
        if (GetEntity(i) == ent)
            return i;
    return -1;
}

// A piece without ends raises if it is reached before a match is found.
TEntity* TPolyLine::FindStartPoint(const TVec2& Vertex, double LS) const
{
    for (TEntity* e : ToArray())
        if (PieceStartPoint(e).Equal(Vertex, LS))
            return e;
    return nullptr;
}

TEntity* TPolyLine::FindEndPoint(const TVec2& Vertex, double LS) const
{
    for (TEntity* e : ToArray())
        if (PieceEndPoint(e).Equal(Vertex, LS))
            return e;
    return nullptr;
}

TPoint2DArray TPolyLine::GetVertexArray() const
{
    TPoint2DArray points;
    const int n = GetEntityCount();
    if (n == 0)
        return points;
    try {
        points.push_back(PieceStartPoint(GetEntity(0)));
        for (int i = 0; i < n; ++i)
            points.push_back(PieceEndPoint(GetEntity(i)));
    } catch (const Exception&) {
        // a piece without ends: the points gathered so far
    }
    return points;
}

bool TPolyLine::BreakSegByPoint(const TVec2& Vertex, double LS)
{
    for (int i = 0; i < GetEntityCount(); ++i) {
        TEntity* piece = GetEntity(i);
        std::unique_ptr<TEntity> part1, part2;
        if (!splitPiece(piece, Vertex, LS, part1, part2))
            continue;
        // The existing object takes over the first part, so pointers to this piece stay valid. The
        // second part goes in directly behind it, which keeps the chain running end to start.
        piece->AssignFrom(part1.get());
        piece->SetChanged(true);
        FEntityList.Insert(i + 1, part2.release());
        FChanged = true;
        return true;
    }
    return false;
}

TPolyLine* TPolyLine::NewEmptyLike() const
{
    // Created from the runtime class, so splitting a TCADPolyLine yields two of its own kind.
    auto* line = static_cast<TPolyLine*>(TDataPacket::CreatePacket(ClassType()));
    line->FColor = FColor;
    line->FLineWeight = GetLineWeight();
    line->FStatus = FStatus;
    line->FIsDash = FIsDash;
    line->FLayerName = FLayerName;
    line->FBlockName = FBlockName;
    line->FState = FState;
    return line;
}

bool TPolyLine::BreakByPoint(const TVec2& p, double eps, TPolyLine*& line1, TPolyLine*& line2)
{
    line1 = nullptr;
    line2 = nullptr;
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i) {
        TEntity* piece = GetEntity(i);
        const TVec2 e = PieceEndPoint(piece);
        std::unique_ptr<TPolyLine> first, second;
        // A point at a piece's end needs no split: the chain is cut between that piece and the
        // next. Only otherwise is the piece itself divided, with copies of the earlier pieces
        // going to the first chain and of the later ones to the second.
        if (!e.Equal(p, eps)) {
            std::unique_ptr<TEntity> part1, part2;
            if (!splitPiece(piece, p, eps, part1, part2))
                continue;
            first.reset(NewEmptyLike());
            second.reset(NewEmptyLike());
            for (int k = 0; k < i; ++k)
                first->FEntityList.Add(copyOf(GetEntity(k)));
            first->FEntityList.Add(part1.release());
            second->FEntityList.Add(part2.release());
            for (int k = i + 1; k < n; ++k)
                second->FEntityList.Add(copyOf(GetEntity(k)));
        } else if (i + 1 < n) {
            // With four pieces and p at the end of piece 1, the first chain gets copies of 0 and
            // 1, the second of 2 and 3. At the end of the last piece nothing would remain for the
            // second chain, so no cut is made there.
            first.reset(NewEmptyLike());
            second.reset(NewEmptyLike());
            for (int k = 0; k <= i; ++k)
                first->FEntityList.Add(copyOf(GetEntity(k)));
            for (int k = i + 1; k < n; ++k)
                second->FEntityList.Add(copyOf(GetEntity(k)));
        } else
            continue;
        line1 = first.release();
        line2 = second.release();
        return true;
    }
    return false;
}

bool TPolyLine::DeletePoint(const TVec2& Vertex, double LS)
{
    const int n = GetEntityCount();
    if (n < 2)
        return false;
    bool result = false;
    // pieces taken out shorten the chain: stop at its current end
    for (int i = 0; i + 1 < n && i + 1 < GetEntityCount(); ++i) {
        TEntity* a = GetEntity(i);
        TEntity* b = GetEntity(i + 1);
        // The test order matters: SelfUnion changes a when it succeeds, so it may run only for a
        // joint that lies at Vertex. Piece b is then covered by a and is removed.
        if (!PieceEndPoint(a).Equal(Vertex, LS) || !a->SelfUnion(b, LS))
            continue;
        DeleteEntity(i + 1);
        geo::Assert(CheckValid(), "多线段删除顶点后无效");
        result = true;
    }
    return result;
}

void TPolyLine::MegerLine()
{
    constexpr double eps = 0.05;
    // Closure is decided once, before merging starts, and selects whether the last piece may also
    // merge with the first.
    const bool closed = GetEntityCount() >= 2 && StartPoint().Equal(EndPoint(), 1e-5);
    if (closed) {
        // a piece never merges with itself: stop at one piece
        int j = 0;
        while (j < GetEntityCount() && GetEntityCount() > 1) {
            // The modulo pairs the last piece with the first. With four pieces, j = 3 gives k = 0;
            // if they merge, deleting piece 0 leaves three, j is no longer below the count and the
            // loop ends.
            const int k = (j + 1) % GetEntityCount();
            if (GetEntity(j)->SelfUnion(GetEntity(k), eps))
                DeleteEntity(k);
            else
                ++j;
        }
    } else {
        int i = 0;
        while (i < GetEntityCount() - 1) {
            // The index stays put after a merge, so the grown piece is tried against its new
            // neighbour; a straight run of several segments collapses into one.
            if (GetEntity(i)->SelfUnion(GetEntity(i + 1), eps))
                DeleteEntity(i + 1);
            else
                ++i;
        }
    }
}

// The result is a plain TPolyLine even when called on a derived chain, and this chain's own
// colour, layer and other attributes are not carried over. An open end between the last and first
// piece is not bridged.
TPolyLine* TPolyLine::GenerateConnectPolyLine() const
{
    auto line = std::make_unique<TPolyLine>();
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i) {
        line->FEntityList.Add(copyOf(GetEntity(i)));
        if (i + 1 < n) {
            const TVec2 e = PieceEndPoint(GetEntity(i));
            const TVec2 s = PieceStartPoint(GetEntity(i + 1));
            if (!e.Equal(s, 1e-5))
                line->FEntityList.Add(new TSegment(e, s));
        }
    }
    return line.release();
}
