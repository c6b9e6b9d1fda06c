/*
 * Lets a group of entities, or a single wrapped one, be used wherever one entity is expected. The
 * base collection reaches its children through the virtual GetEntity and GetEntityCount, mostly by
 * way of a ToArray snapshot, and then combines their answers: sums for lengths, minima for
 * distances, first hit for tests. The owning collection adds storage in an object list, deep
 * copying and streaming. The wrapper passes calls to its inner entity through Inner(), which
 * raises when there is none. Change marks tie it together: code that alters a child or inner
 * entity has to leave it marked, or a stale cached box would be used by the next Range.
 */
#include "EntityCollection.h"

#include "GeoMath.h"

#include <limits>

KV_CLASS_IMPL(TEntityCollectionBase, TEntity) {}
KV_CLASS_IMPL(TEntityCollection, TEntityCollectionBase) {}
KV_CLASS_IMPL(TDynEntity, TEntity) {}

namespace {

// A box counts as empty only when inverted on an axis. One of zero width, such as X1 = X2 = 3 for
// a vertical line, is a real extent and passes.
bool rectIsEmpty(const TARect& r)
{
    return r.X1() > r.X2() || r.Y1() > r.Y2();
}

// Two opposite corners are enough for an axis-parallel box. Callers rule out an inverted box
// first, since its corners would be taken as real points.
void growBy(TARect& r, const TARect& box)
{
    r.ExpandTo(box.BottomLeft);
    r.ExpandTo(box.TopRight);
}

// Sets a child's own change mark, not what its virtual setter may redirect.
void markChanged(TEntity* e)
{
    // For a TDynEntity child this sets the wrapper's own field, while its GetChanged reads the
    // inner entity; the wrapper's DoMove, DoRotate, DoScale and DoBackGrp therefore mark the inner
    // entity themselves.
    e->TEntity::SetChanged(true);
}

// The copy belongs to the caller, which must put it into an owning list or free it.
TEntity* copyOf(TEntity* e)
{
    return static_cast<TEntity*>(e->NewCopy());
}

}  // namespace

// ---- TEntityCollectionBase

TEntity* TEntityCollectionBase::GetEntity(int) const { return nullptr; }
// With a count of 0 ToArray is empty and the loops below do nothing, so a subclass has to override
// this together with GetEntity.
int TEntityCollectionBase::GetEntityCount() const { return 0; }

void TEntityCollectionBase::SetGroupColor(const TByteColor& v)
{
    for (TEntity* e : ToArray())
        e->SetColor(v);
}

void TEntityCollectionBase::SetStatus(TShowStatus v)
{
    TEntity::SetStatus(v);
    for (TEntity* e : ToArray())
        e->SetStatus(v);
}

// A child altered directly, without the collection being told, still makes the collection count as
// changed, because the children are asked each time rather than a flag being passed upwards.
bool TEntityCollectionBase::GetChanged() const
{
    if (FChanged)
        return true;
    for (TEntity* e : ToArray())
        if (e->GetChanged())
            return true;
    return false;
}

void TEntityCollectionBase::CheckRange(TARect& r)
{
    for (TEntity* e : ToArray()) {
        if (e->LightOff())
            continue;
        // Range instead of CheckRange lets an unchanged child answer from its cached box.
        const TARect box = e->Range();
        if (!rectIsEmpty(box))
            growBy(r, box);
    }
}

// Fills points from index 0, overwriting what it held, and drops crossings already found, such as
// one at a corner shared by two children. The returned count is what holds, not the size of
// points: with 2 points so far and a child giving 3, one of them known, points is resized to 5 but
// the result is 4.
int TEntityCollectionBase::DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps)
{
    int result = 0;
    for (TEntity* e : ToArray()) {
        TPoint2DArray found;
        const int k = e->CrossDot(entity, found, eps);
        if (k <= 0)
            continue;
        if (static_cast<int>(points.size()) < result + k)
            points.resize(static_cast<size_t>(result + k));
        int appended = 0;
        for (int i = 0; i < k && i < static_cast<int>(found.size()); ++i) {
            const TVec2& p = found[static_cast<size_t>(i)];
            // The limit includes the points just appended, so repeats within one child's own
            // crossings are dropped as well.
            if (PointsContain(points, p, result + appended))
                continue;
            points[static_cast<size_t>(result + appended)] = p;
            ++appended;
        }
        result += appended;
    }
    return result;
}

// A plain sum: a stretch covered by two children counts once for each.
double TEntityCollectionBase::DoOverLen(TEntity* entity, double eps)
{
    double len = 0;
    for (TEntity* e : ToArray())
        len += e->OverLen(entity, eps);
    return len;
}

void TEntityCollectionBase::DoTranslateOriginalTo(const TVec2& newOrig)
{
    // The wrapper is called here, not the hook, and it sets the child's change mark itself.
    for (TEntity* e : ToArray())
        e->TranslateOriginalTo(newOrig);
    FChanged = true;
}

void TEntityCollectionBase::DoMove(const TVec2& v)
{
    for (TEntity* e : ToArray()) {
        // The bare hook sets no mark on a plain child, hence the explicit one after it; without it
        // the child's Range would return the box from before the move.
        e->DoMove(v);
        markChanged(e);
    }
    FChanged = true;
}

void TEntityCollectionBase::DoRotate(const TVec2& center, double angle)
{
    for (TEntity* e : ToArray()) {
        e->DoRotate(center, angle);
        markChanged(e);
    }
    FChanged = true;
}

void TEntityCollectionBase::DoScale(double rate)
{
    for (TEntity* e : ToArray()) {
        e->DoScale(rate);
        markChanged(e);
    }
    FChanged = true;
}

void TEntityCollectionBase::DoBackGrp()
{
    for (TEntity* e : ToArray()) {
        e->DoBackGrp();
        markChanged(e);
    }
    FChanged = true;
}

void TEntityCollectionBase::DoMirror(const TALine& l)
{
    for (TEntity* e : ToArray()) {
        e->SelfMirror(l);
        markChanged(e);
    }
    FChanged = true;
}

void TEntityCollectionBase::DoDraw(ILogicalCanvas& canvas)
{
    // Draw, not DoDraw, so that hidden, switched-off or invalid children are left out one by one.
    for (TEntity* e : ToArray())
        e->Draw(canvas);
}

bool TEntityCollectionBase::IsOverCrossBox(const TARect& r)
{
    for (TEntity* e : ToArray())
        if (e->IsOverCrossBox(r))
            return true;
    return false;
}

void TEntityCollectionBase::SetLineWeight(double v)
{
    TEntity::SetLineWeight(v);
    for (TEntity* e : ToArray())
        e->SetLineWeight(v);
}

// Passes a copy of entity through the children in turn, each cutting what the one before left. If
// the first child leaves 2 pieces, the second cuts both and its results go into a new list. Once a
// child leaves nothing, the later ones have nothing to cut; without children the uncut copy itself
// comes out. The given entity is not altered.
bool TEntityCollectionBase::DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly)
{
    auto pieces = std::make_unique<TObjList>();
    pieces->Add(copyOf(entity));
    for (TEntity* child : ToArray()) {
        auto next = std::make_unique<TObjList>();
        for (int i = pieces->Count() - 1; i >= 0; --i) {
            TObjList cut;
            child->CutLine(pieces->ItemAs<TEntity>(i), cut, InPoly);
            while (cut.Count() > 0) {
                // Delete only unlinks the item, so the piece moves to next with a single owner;
                // left in cut, it would be freed along with that list.
                TObject* p = cut.Items(0);
                cut.Delete(0);
                next->Add(p);
            }
        }
        pieces = std::move(next);  // the old pieces are freed here
    }
    while (pieces->Count() > 0) {
        TObject* p = pieces->Items(0);
        pieces->Delete(0);
        CutLines.Add(p);
    }
    return CutLines.Count() > 0;
}

bool TEntityCollectionBase::InDot(const TVec2& v, double eps)
{
    for (TEntity* e : ToArray())
        if (e->InDot(v, eps))
            return true;
    return false;
}

bool TEntityCollectionBase::AtGrp(const TVec2& v, double eps)
{
    for (TEntity* e : ToArray())
        if (e->AtGrp(v, eps))
            return true;
    return false;
}

double TEntityCollectionBase::DistenTo(const TVec2& v)
{
    const std::vector<TEntity*> children = ToArray();
    // No children: a distance large enough to lose against any ordinary one.
    if (children.empty())
        return 1e100;
    double d = children.front()->DistenTo(v);
    for (size_t i = 1; i < children.size(); ++i) {
        const double di = children[i]->DistenTo(v);
        // A later child must be nearer by more than 0.0001 to replace the value. After 5, a
        // distance of 4.99995 is ignored and 4.9998 is taken, so the result may exceed the true
        // minimum by up to 0.0001.
        if (di < d - 0.0001)
            d = di;
    }
    return d;
}

double TEntityCollectionBase::AixeLen()
{
    double len = 0;
    for (TEntity* e : ToArray())
        len += e->AixeLen();
    return len;
}

// The children append in order and nothing is merged, so a corner shared by two children can
// appear twice, unlike in DoCrossDot.
void TEntityCollectionBase::GetVertex(TPoint2DArray& points)
{
    for (TEntity* e : ToArray())
        e->GetVertex(points);
}

void TEntityCollectionBase::GetCenter(TPoint2DArray& points)
{
    for (TEntity* e : ToArray())
        e->GetCenter(points);
}

void TEntityCollectionBase::GetMidVertex(TPoint2DArray& points)
{
    for (TEntity* e : ToArray())
        e->GetMidVertex(points);
}

void TEntityCollectionBase::GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps)
{
    for (TEntity* e : ToArray())
        e->GetVerticalVertex(refPoint, points, eps);
}

void TEntityCollectionBase::GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps)
{
    for (TEntity* e : ToArray())
        e->GetTangentVertex(refPoint, points, eps);
}

// Each child is offered the move, so several children meeting at startPoint can follow together.
void TEntityCollectionBase::ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint)
{
    for (TEntity* e : ToArray())
        e->ExtendVertexTo(startPoint, ToPoint);
    FChanged = true;
}

double TEntityCollectionBase::MinDist(TEntity* entity)
{
    double d = std::numeric_limits<double>::max();
    // The question is put to entity with the child as argument. If entity is a collection too, it
    // turns the question round again for its own children, so every pair gets compared. Without
    // children the largest double is returned.
    for (TEntity* e : ToArray())
        d = std::min(d, entity->MinDist(e));
    return d;
}

int TEntityCollectionBase::FindSegIndex(const TVec2& v, double eps)
{
    int found = -1;
    double best = 0;
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i) {
        TEntity* e = GetEntity(i);
        // The tolerance differs per child: a line weight of 0.5 with eps 0.1 accepts points within
        // 0.6.
        if (!e->AtGrp(v, e->GetLineWeight() + eps))
            continue;
        const double d = e->DistenTo(v);
        // best means nothing until found is set, so the first hit is taken unconditionally.
        // Distances 0.3, 0.2, 0.2 give index 1.
        if (found < 0 || d < best) {
            found = i;
            best = d;
        }
    }
    return found;
}

TEntity* TEntityCollectionBase::FindSeg(const TVec2& v, double eps)
{
    const int i = FindSegIndex(v, eps);
    return i < 0 ? nullptr : GetEntity(i);
}

TEntityEnumerator* TEntityCollectionBase::GetEnumerator()
{
    return new TEntityEnumerator(this);
}

// A snapshot of unowned pointers: the list may change while a caller loops over it, but a child
// must not be freed before its turn.
std::vector<TEntity*> TEntityCollectionBase::ToArray() const
{
    std::vector<TEntity*> a;
    const int n = GetEntityCount();
    a.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        a.push_back(GetEntity(i));
    return a;
}

// The index starts at -1, so this must be called before GetCurrent. With 3 children it returns
// true for 0, 1 and 2, then false while staying on 2; with none it is false at once.
bool TEntityEnumerator::MoveNext()
{
    const bool more = FIndex < FList->GetEntityCount() - 1;
    if (more)
        ++FIndex;
    return more;
}

// ---- TEntityCollection

TEntity* TEntityCollection::GetEntity(int index) const
{
    if (index < 0 || index >= FEntityList.Count())
        return nullptr;
    return static_cast<TEntity*>(FEntityList.Items(index));
}

TEntity* TEntityCollection::AddEntity(TEntity* entity)
{
    FEntityList.Add(entity);
    FChanged = true;
    return entity;
}

void TEntityCollection::DeleteEntity(int index)
{
    // Fetched before Delete, which drops the pointer without freeing the object.
    TObject* e = FEntityList.Items(index);
    FEntityList.Delete(index);
    delete e;
    FChanged = true;
}

void TEntityCollection::RemoveEntity(TEntity* entity)
{
    // An entity that is not in the list is left alone, since it belongs to someone else.
    if (FEntityList.Remove(entity) >= 0)
        delete entity;
    FChanged = true;
}

// Empties only the children; Clear also resets the fields shared by all entities.
void TEntityCollection::ClearEntity()
{
    FEntityList.Clear();
}

TEntity* TEntityCollection::ExtractEntity(int index)
{
    TEntity* e = GetEntity(index);
    if (!e)
        return nullptr;
    // Unlinks without freeing, so ownership passes to the caller.
    FEntityList.Delete(index);
    FChanged = true;
    return e;
}

void TEntityCollection::Clear()
{
    TEntityCollectionBase::Clear();
    FEntityList.Clear();
}

void TEntityCollection::AppendCopiesOf(TEntityCollection* sou)
{
    for (TEntity* e : sou->ToArray())
        AddEntity(copyOf(e));
}

void TEntityCollection::AssignFrom(TDataPacket* sou)
{
    TEntityCollectionBase::AssignFrom(sou);
    auto* c = dynamic_cast<TEntityCollection*>(sou);
    // A source that is no collection leaves the children as they are. Assigning to itself must
    // stop here, because the Clear below would free the children about to be copied.
    if (!c || c == this)
        return;
    FEntityList.Clear();
    AppendCopiesOf(c);
}

// No geometry is compared: another collection is always accepted and its children are appended as
// copies, so entity keeps its own.
bool TEntityCollection::DoUnion(TEntity* entity, double)
{
    auto* c = dynamic_cast<TEntityCollection*>(entity);
    if (!c || c == this)
        return false;
    AppendCopiesOf(c);
    FChanged = true;
    return true;
}

void TEntityCollection::SaveToStream(TStream& stream)
{
    TEntityCollectionBase::SaveToStream(stream);
    WritePacketList(stream, &FEntityList);
}

// Reads in the order SaveToStream writes, shared part first and then the children; a change to one
// needs the same change in the other.
void TEntityCollection::LoadFromStream(TStream& stream)
{
    TEntityCollectionBase::LoadFromStream(stream);
    ReadPacketList(stream, &FEntityList, TEntity::StaticClass());
}

void TEntityCollection::XMLEnCode(TXMLNode XMLNode)
{
    TEntityCollectionBase::XMLEnCode(XMLNode);
    XMLEnCodePacketList(XMLNode, QStringLiteral("Entities"), &FEntityList);
}

void TEntityCollection::XMLDecode(TXMLNode XMLNode)
{
    TEntityCollectionBase::XMLDecode(XMLNode);
    XMLDecodePacketList(XMLNode, QStringLiteral("Entities"), &FEntityList, TEntity::StaticClass());
}

// ---- TDynEntity

TEntity* TDynEntity::Inner() const
{
    if (!FInnerEntity)
        throw Exception(QStringLiteral("内含图形为空"));
    return FInnerEntity.get();
}

// Tells what is wrapped, whereas TypeID keeps naming the wrapper itself.
int TDynEntity::TypeIDEx() const
{
    return FInnerEntity ? FInnerEntity->TypeIDEx() : TypeID();
}

void TDynEntity::SetInnerEntity(const TClassInfo* AClass)
{
    geo::Assert(AClass && AClass->InheritsFrom(TEntity::StaticClass()));
    // An inner entity of the same class is reused, so pointers from InnerEntity stay valid; with
    // another class it is freed and they dangle.
    if (FInnerEntity && FInnerEntity->ClassType() == AClass) {
        FInnerEntity->Clear();
    } else {
        FInnerEntity.reset();
        FInnerEntity.reset(static_cast<TEntity*>(TDataPacket::CreatePacket(AClass)));
    }
    FDrawID = FInnerEntity->GetDrawID();
}

// entity must not be the present inner entity, which the first step clears or frees before
// anything is copied.
void TDynEntity::SetInnerEntity(TEntity* entity)
{
    SetInnerEntity(entity->ClassType());
    FInnerEntity->AssignFrom(entity);
}

// The inner entity is emptied but kept, so the wrapper still has one of the same class.
void TDynEntity::Clear()
{
    TEntity::Clear();
    if (FInnerEntity)
        FInnerEntity->Clear();
}

// Copies deeply: the wrapper gets its own inner entity, or none when the source has none. A source
// that is no TDynEntity changes only the shared fields.
void TDynEntity::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    auto* d = dynamic_cast<TDynEntity*>(sou);
    if (!d || d == this)
        return;
    if (!d->FInnerEntity) {
        FInnerEntity.reset();
        return;
    }
    if (!FInnerEntity || FInnerEntity->ClassType() != d->FInnerEntity->ClassType()) {
        FInnerEntity.reset();
        FInnerEntity.reset(static_cast<TEntity*>(TDataPacket::CreatePacket(d->FInnerEntity->ClassType())));
    }
    FInnerEntity->AssignFrom(d->FInnerEntity.get());
}

void TDynEntity::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    // Uses get() rather than Inner(), so a wrapper without an inner entity does not raise here.
    WritePacket(stream, FInnerEntity.get());
}

void TDynEntity::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    ReadPacket(stream, FInnerEntity);
}

void TDynEntity::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    XMLEnCodePacketIfAny(XMLNode, QStringLiteral("Inner"), FInnerEntity.get());
}

void TDynEntity::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    XMLDecodePacketOrNil(XMLNode, QStringLiteral("Inner"), FInnerEntity);
}

bool TDynEntity::GetChanged() const
{
    return FInnerEntity ? FInnerEntity->GetChanged() : FChanged;
}

void TDynEntity::SetChanged(bool v)
{
    if (FInnerEntity)
        FInnerEntity->SetChanged(v);
    else
        FChanged = v;
}

int32_t TDynEntity::GetDrawID() const
{
    return FInnerEntity ? FInnerEntity->GetDrawID() : FDrawID;
}

void TDynEntity::SetDrawID(int32_t v)
{
    if (FInnerEntity)
        FInnerEntity->SetDrawID(v);
    else
        FDrawID = v;
}

// Color() is not virtual and reads the wrapper's own field, so that has to be kept in step with
// the inner entity.
void TDynEntity::SetColor(const TByteColor& v)
{
    TEntity::SetColor(v);
    if (FInnerEntity)
        FInnerEntity->SetColor(v);
}

void TDynEntity::SetStatus(TShowStatus v)
{
    Inner()->SetStatus(v);
}

void TDynEntity::CheckRange(TARect& r)
{
    const TARect box = Inner()->Range();
    // an inner entity without extent must not widen the box to everything
    if (!rectIsEmpty(box))
        growBy(r, box);
}

int TDynEntity::DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps)
{
    return Inner()->DoCrossDot(entity, points, eps);
}

double TDynEntity::DoOverLen(TEntity* entity, double eps)
{
    return Inner()->OverLen(entity, eps);
}

void TDynEntity::DoTranslateOriginalTo(const TVec2& newOrig)
{
    // The wrapper call marks the inner entity, so no SetChanged follows as it does in DoMove.
    Inner()->TranslateOriginalTo(newOrig);
}

// The geometric hooks change the inner entity, so its box is stale afterwards:
// Move, Rotate and BackGrp only mark the wrapper's own field, which the
// wrapper's Range does not look at while there is an inner entity.
void TDynEntity::DoMove(const TVec2& v)
{
    // Inner() raises when there is no inner entity, which makes the direct use of FInnerEntity on
    // the next line valid; the hooks below rely on the same order.
    Inner()->DoMove(v);
    FInnerEntity->SetChanged(true);
}

void TDynEntity::DoRotate(const TVec2& center, double angle)
{
    Inner()->DoRotate(center, angle);
    FInnerEntity->SetChanged(true);
}

void TDynEntity::DoBackGrp()
{
    Inner()->DoBackGrp();
    FInnerEntity->SetChanged(true);
}

void TDynEntity::DoMirror(const TALine& l)
{
    Inner()->DoMirror(l);
    FInnerEntity->SetChanged(true);
}

void TDynEntity::DoOffset(double oft)
{
    Inner()->DoOffset(oft);
    FInnerEntity->SetChanged(true);
}

// entity is passed on as given: if it is a wrapper too, the inner entity gets the wrapper and not
// its content. SameWith does likewise.
bool TDynEntity::DoUnion(TEntity* entity, double eps)
{
    return Inner()->DoUnion(entity, eps);
}

void TDynEntity::DoDraw(ILogicalCanvas& canvas)
{
    Inner()->DoDraw(canvas);
}

bool TDynEntity::IsOverCrossBox(const TARect& r)
{
    return Inner()->IsOverCrossBox(r);
}

// The weight is stored only in the inner entity, so GetLineWeight has to forward as well;
// FindSegIndex thereby gets the inner weight for its tolerance.
void TDynEntity::SetLineWeight(double v)
{
    Inner()->SetLineWeight(v);
}

double TDynEntity::GetLineWeight() const
{
    return Inner()->GetLineWeight();
}

void TDynEntity::DoScale(double rate)
{
    Inner()->DoScale(rate);
    FInnerEntity->SetChanged(true);
}

bool TDynEntity::InDot(const TVec2& v, double eps)
{
    return Inner()->InDot(v, eps);
}

bool TDynEntity::AtGrp(const TVec2& v, double eps)
{
    return Inner()->AtGrp(v, eps);
}

bool TDynEntity::AtLeft(const TVec2& v)
{
    return Inner()->AtLeft(v);
}

double TDynEntity::DistenTo(const TVec2& v)
{
    return Inner()->DistenTo(v);
}

// Len() on the wrapper comes through here and so gives the inner entity's length.
double TDynEntity::AixeLen()
{
    return Inner()->AixeLen();
}

// Without an inner entity this raises instead of answering false.
bool TDynEntity::CheckValid()
{
    return Inner()->CheckValid();
}

bool TDynEntity::SameWith(TEntity* entity, double eps)
{
    return Inner()->SameWith(entity, eps);
}

void TDynEntity::GetVertex(TPoint2DArray& points)
{
    Inner()->GetVertex(points);
}

void TDynEntity::GetCenter(TPoint2DArray& points)
{
    Inner()->GetCenter(points);
}

void TDynEntity::GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps)
{
    Inner()->GetVerticalVertex(refPoint, points, eps);
}

void TDynEntity::GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps)
{
    Inner()->GetTangentVertex(refPoint, points, eps);
}

void TDynEntity::ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint)
{
    Inner()->ExtendVertexTo(startPoint, ToPoint);
}
