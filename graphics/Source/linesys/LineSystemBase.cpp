/*
 * Turns a loose collection of lines and arcs into a network of linked nodes and answers which
 * lines hang together. Lines are broken down into segments and arcs, cleaned up and cut as the
 * options ask, and the nodes are then built from the members that remain. Analysis gives connected
 * nodes a shared system number, through which later queries find members or create new lines from
 * the links. The pressed and calculated flags keep a stage from running again until they are
 * reset, and a shared stop flag cuts the long loops short.
 */
#include "LineSystemBase.h"

#include "Arc.h"
#include "CADPolyLine.h"
#include "CADSolid.h"
#include "CirclePoint.h"
#include "EntityHelperEx.h"
#include "EntityUtils.h"
#include "FloatUtils.h"
#include "FigureUtils.h"
#include "LogicCanvas.h"
#include "Poly.h"
#include "Segment.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <cmath>
#include <typeinfo>
#include <unordered_set>

KV_CLASS_IMPL(TLineSystemBase, TEntityCollectionQuery) {}

namespace {

TVec2 StartOf(TEntity* e) { return TEntityHelperEx::GetEntityStartPoint(e); }
TVec2 EndOf(TEntity* e) { return TEntityHelperEx::GetEntityEndPoint(e); }

// The range widened by d on all four sides serves as a query window, so neighbours that stop just
// short of the entity are found as well.
TARect Grown(TEntity* e, double d)
{
    const TARect r = e->Range();
    return TARect(r.X1() - d, r.Y1() - d, r.X2() + d, r.Y2() + d);
}

// A segment of the plain kind (not a subclass that could change its answers):
// its ends and crossings are read directly, without the general dispatch.
TSegment* PlainSegment(TEntity* e) { return ExactlyAs<TSegment>(e); }

// As the entities' own crossing test skips a pair.
bool RangesApart(const TARect& a, const TARect& b, double eps)
{
    // Boxes that touch or lie exactly eps apart do not count as apart. With eps 1, a box ending at
    // X 10 and one starting at 10.5 still go on to the crossing test, since 10.5 is not above 11.
    return a.X1() > b.X2() + eps || b.X1() > a.X2() + eps || a.Y1() > b.Y2() + eps || b.Y1() > a.Y2() + eps;
}

bool IsSegOrArc(TEntity* e)
{
    return ExactlyAs<TSegment>(e) || ExactlyAs<TArc>(e) || dynamic_cast<TSegment*>(e) || dynamic_cast<TArc*>(e);
}

// Splits piece at p into itself (first part) and a new second part; False when p does not split it.
template <class K>
bool SplitAs(K* piece, const TVec2& p, double eps, TEntity*& second)
{
    K *first = nullptr, *rest = nullptr;
    if (!piece->BreakByPoint(p, eps, first, rest))
        return false;
    // The first part is only a carrier: its data is copied into piece and it is freed on return.
    // The piece keeps its address, so a collection that holds it stays valid, while rest passes to
    // the caller.
    std::unique_ptr<K> temp(first);
    piece->AssignFrom(first);
    second = rest;
    return true;
}

bool SplitPiece(TEntity* piece, const TVec2& p, double eps, TEntity*& second)
{
    // SplitAt hands back only the second part, so the plain segment needs no temporary first part
    // to be copied back.
    if (TSegment* s = PlainSegment(piece)) {
        TSegment* rest = nullptr;
        if (!s->SplitAt(p, eps, rest))
            return false;
        second = rest;
        return true;
    }
    if (auto* a = ExactlyAs<TArc>(piece))
        return SplitAs(a, p, eps, second);
    if (auto* s = dynamic_cast<TSegment*>(piece))
        return SplitAs(s, p, eps, second);
    if (auto* a = dynamic_cast<TArc*>(piece))
        return SplitAs(a, p, eps, second);
    // Only segments, arcs and their subclasses can be cut; any other member that reaches this
    // point raises an exception and ends the pressing.
    throw Exception(QStringLiteral("不正确类型: ") + piece->ClassName());
}

const TByteColor kYellow = TByteColor(TColor(0xFFFF));

}  // namespace

TLineSystemBase::TLineSystemBase() = default;

TLineSystemBase::~TLineSystemBase()
{
    FConectNodes.reset();
    FCalcCondition.reset();
}

// Made on first use so that a subclass's makers take part.
TConectNodeList* TLineSystemBase::ConectNodes()
{
    if (!FConectNodes)
        FConectNodes.reset(CreateNodeList());
    return FConectNodes.get();
}

TSysCondition* TLineSystemBase::CalcCondition()
{
    if (!FCalcCondition) {
        FCalcCondition.reset(CreateCalcCondition());
        // The initial values are loaded once, at creation, so tolerances a caller sets afterwards
        // are not overwritten by later calls.
        FCalcCondition->InitialCondition(nullptr);
    }
    return FCalcCondition.get();
}

TSysCondition* TLineSystemBase::CreateCalcCondition() { return new TSysCondition; }

TConectNodeList* TLineSystemBase::CreateNodeList() { return new TConectNodeList; }

// A snapshot of the member pointers. The entities still belong to the collection, and the list
// does not follow later additions or deletions.
std::vector<TEntity*> TLineSystemBase::Members()
{
    std::vector<TEntity*> r;
    r.reserve(static_cast<size_t>(GetEntityCount()));
    for (int i = 0; i < GetEntityCount(); ++i)
        r.push_back(GetEntity(i));
    return r;
}

// ---- coding

void TLineSystemBase::Clear()
{
    // The calculation condition is not reset, so tuned tolerances also apply to the next set of
    // lines. Dropping both flags lets pressing and analysis run again.
    TEntityCollectionQuery::Clear();
    ConectNodes()->Clear();
    FHavePressed = false;
    FCalculated = false;
    FAutoCorrectSize = 0;
}

void TLineSystemBase::AssignFrom(TDataPacket* sou)
{
    // A source of another kind skips this block and is left entirely to the base class.
    if (auto* s = dynamic_cast<TLineSystemBase*>(sou)) {
        ConectNodes()->AssignFrom(s->ConectNodes());
        CalcCondition()->AssignFrom(s->CalcCondition());
        FHavePressed = s->FHavePressed;
        FCalculated = s->FCalculated;
        FAutoCorrectSize = s->FAutoCorrectSize;
        FSysNum = s->FSysNum;
    }
    TEntityCollectionQuery::AssignFrom(sou);
}

void TLineSystemBase::SaveToStream(TStream& stream)
{
    // The stream holds bare values without names, so the order here and in LoadFromStream must
    // stay the same; a new field has to be added to both at the same place.
    TEntityCollectionQuery::SaveToStream(stream);
    ConectNodes()->SaveToStream(stream);
    CalcCondition()->SaveToStream(stream);
    WriteStreamBoolean(stream, FHavePressed);
    WriteStreamBoolean(stream, FCalculated);
    WriteStreamDouble(stream, FAutoCorrectSize);
    WriteStreamInteger(stream, FSysNum);
}

void TLineSystemBase::LoadFromStream(TStream& stream)
{
    TEntityCollectionQuery::LoadFromStream(stream);
    ConectNodes()->LoadFromStream(stream);
    CalcCondition()->LoadFromStream(stream);
    ReadStreamBoolean(stream, FHavePressed);
    ReadStreamBoolean(stream, FCalculated);
    ReadStreamDouble(stream, FAutoCorrectSize);
    ReadStreamInteger(stream, FSysNum);
}

void TLineSystemBase::XMLEnCode(TXMLNode XMLNode)
{
    TEntityCollectionQuery::XMLEnCode(XMLNode);
    WriteXMLPacket(XMLNode, QStringLiteral("ConectNodes"), ConectNodes());
    WriteXMLPacket(XMLNode, QStringLiteral("CalcCondition"), CalcCondition());
    // child elements: the node-text writers would keep only the last value
    if (FHavePressed)
        WriteXMLBoolean(XMLNode, QStringLiteral("HavePressed"), true);
    if (FCalculated)
        WriteXMLBoolean(XMLNode, QStringLiteral("Calculated"), true);
    // Zero numbers, like false flags, are left out of the XML.
    if (FAutoCorrectSize != 0)
        WriteXMLFloat(XMLNode, QStringLiteral("AutoCorrectSize"), FAutoCorrectSize);
    if (FSysNum != 0)
        WriteXMLInteger(XMLNode, QStringLiteral("SysNum"), FSysNum);
}

void TLineSystemBase::XMLDecode(TXMLNode XMLNode)
{
    TEntityCollectionQuery::XMLDecode(XMLNode);
    ReadXMLPacket(XMLNode, QStringLiteral("ConectNodes"), ConectNodes());
    ReadXMLPacket(XMLNode, QStringLiteral("CalcCondition"), CalcCondition());
    FHavePressed = ReadXMLBoolean(XMLNode, QStringLiteral("HavePressed"));
    FCalculated = ReadXMLBoolean(XMLNode, QStringLiteral("Calculated"));
    FAutoCorrectSize = ReadXMLFloat(XMLNode, QStringLiteral("AutoCorrectSize"));
    FSysNum = ReadXMLInteger(XMLNode, QStringLiteral("SysNum"));
    // The XML form carries no connections: a decoded system presses again
    // before its next query instead of answering from an empty network.
    FHavePressed = false;
    FCalculated = false;
}

// ---- building

void TLineSystemBase::ResetMemberMarks(TEntity* entity)
{
    entity->SetBlockName(QString());
    entity->SetLayerName(QString());
    // The status matters to the pressing: DoOverCheck removes whatever carries esDelete, so an
    // entity that arrived with that status would be dropped without being compared.
    entity->SetStatus(esNormal);
    entity->SetState(0);
    entity->SetSelected(false);
    entity->SetIsBackground(false);
}

// The marks are reset on the passed entity itself, not on a copy. A caller who still needs its
// layer or selection has to hand in a copy, as AddLine does.
TEntity* TLineSystemBase::AddEntity(TEntity* entity)
{
    ResetMemberMarks(entity);
    return TEntityCollectionQuery::AddEntity(entity);
}

// Breaks a shape down by recursion until only segments and arcs are left, and stores copies of
// those with line weight v. The weight is more than a drawing property: DoAddLineNode later puts
// it on the links. A kind that matches no branch is skipped when noErr is true and raises an
// exception otherwise.
void TLineSystemBase::AddLine(TEntity* Line, double v, bool noErr)
{
    auto add = [&](TEntity* copy) {
        copy->SetLineWeight(v);
        AddEntity(copy);
    };
    // the plain segment, the common case, without walking the class tree for every kind below
    if (ExactlyAs<TSegment>(Line)) {
        add(CreateEntity<TSegment>(Line));
    } else if (auto* pl = dynamic_cast<TPolyLine*>(Line)) {
        for (int i = 0; i < pl->GetEntityCount(); ++i)
            AddLine(pl->GetEntity(i), v, noErr);
    } else if (auto* poly = dynamic_cast<TPoly*>(Line)) {
        for (int i = 0; i < poly->SegCnt(); ++i) {
            // The temporary piece is freed here because the nested call stores its own copy; an
            // index that yields no entity is skipped.
            std::unique_ptr<TEntity> seg(poly->CreateSegEntity(i));
            if (seg)
                AddLine(seg.get(), v, noErr);
        }
    } else if (auto* solid = dynamic_cast<TSolid*>(Line)) {
        const int n = solid->NumOfPoint();
        for (int i = 0; i < n; ++i) {
            // The modulo closes the outline: with 4 points, i = 3 joins point 3 back to point 0.
            TSegment s(solid->GetPoint(i), solid->GetPoint((i + 1) % n));
            AddLine(&s, v, noErr);
        }
    } else if (dynamic_cast<TSegment*>(Line)) {
        // A segment subclass is stored as a plain TSegment, which lets the faster plain-segment
        // paths below apply to it.
        add(CreateEntity<TSegment>(Line));
    } else if (auto* arc = dynamic_cast<TArc*>(Line)) {
        if (std::abs(arc->SweepAngle()) < 180) {
            add(CreateEntity<TArc>(Line));
        } else {
            // the node model holds the smaller arc between two ends only
            const double half = arc->SweepAngle() / 2;
            // An arc starting at 30 with a sweep of 200 becomes one from 130 and one from 30, each
            // sweeping 100. Half of a negative sweep stays negative, so the direction is kept. The
            // second half is added first and therefore comes earlier in the member order.
            TArc* second = CreateEntity<TArc>(Line);
            second->SetStartAngle(arc->StartAngle() + half);
            second->SetSweepAngle(half);
            add(second);
            TArc* first = CreateEntity<TArc>(Line);
            first->SetSweepAngle(half);
            add(first);
        }
    } else if (auto* c = dynamic_cast<TCircle*>(Line)) {
        // Each half goes back through AddLine, where a sweep of exactly 180 is not below the limit
        // and is halved again. A circle thus ends up as four arcs of 90 degrees.
        for (const double start : {0.0, 180.0}) {
            TArc half(c->center(), c->Radius(), start, 180);
            AddLine(&half, v, noErr);
        }
    } else if (auto* dyn = dynamic_cast<TDynEntity*>(Line)) {
        // A dynamic entity without an inner entity adds nothing, and raises no exception even when
        // noErr is false.
        if (dyn->InnerEntity())
            AddLine(dyn->InnerEntity(), v, noErr);
    } else if (auto* coll = dynamic_cast<TEntityCollectionBase*>(Line)) {
        for (int i = 0; i < coll->GetEntityCount(); ++i)
            AddLine(coll->GetEntity(i), v, noErr);
    } else if (!noErr) {
        throw Exception(QStringLiteral("Not support entity type! ") + Line->ClassName());
    }
}

// Compares the handle, despite the method's name. The search is linear, the first match wins, and
// null means that no member has the handle.
TEntity* TLineSystemBase::FindGrpByName(const QString& Handle)
{
    for (int i = 0; i < GetEntityCount(); ++i)
        if (GetEntity(i)->Handle() == Handle)
            return GetEntity(i);
    return nullptr;
}

// Puts one line into the network as a link from its start node to its end node. With single true
// only this forward link is made, and the callers here run GenBackConnect afterwards for the
// reverse direction. With single false both links are made at once.
void TLineSystemBase::DoAddLineNode(TEntity* Line, bool single)
{
    // A line shorter than the minimum stays a member but gets no nodes. With a minimum of 1.0, a
    // length of 0.8 is left out and exactly 1.0 is kept.
    if (Line->AixeLen() < CalcCondition()->MinPipeLenght)
        return;
    TConectNodeList* nodes = ConectNodes();
    const TVec2 sp = StartOf(Line), ep = EndOf(Line);
    double r = 0;
    if (auto* a = dynamic_cast<TArc*>(Line))
        r = a->SweepAngle() < 0 ? -a->Radius() : a->Radius();
    TConectNode* ns = nodes->AddStartPoint(sp, 0, 0, 0);
    nodes->AddEndPoint(ns, ep, 0, r, Line->LineWeight(), single, 0, 0);
    if (!single) {
        TConectNode* ne = nodes->AddStartPoint(ep, 0, 0, 0);
        // Seen from the far end the same arc turns the other way, so the radius changes its sign.
        // The 1 in place of the 0 above tells the reverse link from the forward one.
        nodes->AddEndPoint(ne, sp, 1, -r, Line->LineWeight(), single, 0, 0);
    }
}

void TLineSystemBase::AddLineNodes(const std::vector<TEntity*>& lines, bool single)
{
    for (TEntity* e : lines) {
        if (FStop)
            break;
        DoAddLineNode(e, single);
    }
}

// Makes the entity for one link, the opposite of DoAddLineNode: the size of Radius gives the curve
// and its sign the direction. The caller owns the result.
TEntity* TLineSystemBase::CreateVectLine(TConectNode* node, const TNextNodeVect& vect)
{
    if (std::abs(vect.Radius) < FloatEps)
        return new TSegment(node->Pos, vect.Node->Pos);
    try {
        // Two ends 100 apart cannot be joined by an arc of radius 40, as the radius must be at
        // least half the distance. When the constructor throws, the link is still answered, with a
        // straight segment.
        return new TArc(node->Pos, vect.Node->Pos, std::abs(vect.Radius), vect.Radius > 0, false);
    } catch (const Exception&) {
        return new TSegment(node->Pos, vect.Node->Pos);
    }
}

// The base lets all pairs cut each other. On false, DoBreakEach skips the crossing of the pair but
// still offers the ends of the other line as cutting points.
bool TLineSystemBase::CanBreakEachPair(TEntity*, TEntity*) { return true; }

// ---- running

void TLineSystemBase::PressLines(TAnsysOptions option)
{
    // While the flag stands the call returns at once, even if it asks for other options than the
    // first one did.
    if (FHavePressed)
        return;
    // Set before the work starts, so a query made from within DoPressLines returns here instead of
    // recursing.
    FHavePressed = true;
    // a finished analysis leaves the stop flag set: a pressing after Clear
    // would otherwise skip every item
    FStop = false;
    DoPressLines(option);
}

void TLineSystemBase::AnalysisSystem(TAnsysOptions option)
{
    if (FCalculated)
        return;
    FStop = false;
    FCalculated = true;
    DoAnalysisSystem(option);
    FStop = true;
}

// The order of the steps carries the result. Short lines go first so they are not matched against
// others, correction and overlap removal settle the positions, and extending comes before breaking
// so that the crossings reached by moved ends are cut too. The nodes are built last, from the
// final members, because they hold positions and are not updated when a line moves.
void TLineSystemBase::DoPressLines(TAnsysOptions option)
{
    TSysCondition* c = CalcCondition();
    DeleteShortLines(c->MinPipeLenght);
    if (option.Contains(aopAutoCorrect)) {
        AutoCorrect(nullptr);
        // Correction can move the ends of a line and so bring its length below the minimum.
        DeleteShortLines(c->MinPipeLenght);
    }
    if (option.Contains(aopOverCheck))
        DoOverCheck(this);
    if (option.Contains(aopExtendCheck)) {
        // The first step moves free ends of segments onto a neighbour's body; the second closes
        // corners where two lines both miss their common crossing.
        DoExtendCheck(this, c->PipeCrossLookSize, c->ConnectDotSize);
        DoCornerJoin(this, c->PipeCrossLookSize, c->ConnectDotSize);
    }
    if (option.Contains(aopBreakEach))
        DoBreakEach(AsList(), c->PipeCrossLookSize, false);
    // Each of these three steps can move ends or cut off pieces, and what falls below the minimum
    // must not get into the network.
    if (option.Contains(aopOverCheck) || option.Contains(aopExtendCheck) || option.Contains(aopBreakEach))
        DeleteShortLines(c->MinPipeLenght);
    TConectNodeList* nodes = ConectNodes();
    // Set before the lines are added, so the node list takes in their ends with the current
    // tolerance.
    nodes->InDotSize = c->ConnectDotSize;
    nodes->Clear();
    AddLineNodes(Members(), true);
    nodes->GenBackConnect();
    if (option.Contains(aopDelOneLineNode))
        nodes->DeleteOneLineNode(false, false, -1, 0);
}

void TLineSystemBase::ReBuildNodeModel(TEntityCollection* entitys, bool clearNodes)
{
    std::vector<TEntity*> l;
    for (int i = 0; i < entitys->GetEntityCount(); ++i)
        l.push_back(entitys->GetEntity(i));
    ReBuildNodeModel(l, clearNodes);
}

// Builds links from the given entities as they stand: nothing is corrected or broken, and the
// entities need not be members. With clearNodes false the links join the present network. The
// pressed flag is left alone, so a pressing that is still due clears these nodes and starts from
// the members.
void TLineSystemBase::ReBuildNodeModel(const std::vector<TEntity*>& entitys, bool clearNodes)
{
    TConectNodeList* nodes = ConectNodes();
    nodes->InDotSize = CalcCondition()->ConnectDotSize;
    if (clearNodes)
        nodes->Clear();
    AddLineNodes(entitys, true);
    nodes->GenBackConnect();
}

void TLineSystemBase::DeleteShortLines(double len)
{
    // Going from the end keeps the indexes still to be visited valid after a deletion. A line of
    // exactly len stays.
    for (int i = GetEntityCount() - 1; i >= 0 && !FStop; --i)
        if (GetEntity(i)->AixeLen() < len)
            DeleteEntity(i);
}

int TLineSystemBase::AutoCorrect(std::vector<TEntity*>* Corrected)
{
    TAutoCorrectTool tool;
    tool.SetLookSize(FAutoCorrectSize);
    std::vector<TEntity*> changed;
    const int n = tool.CorrectList(AsList(), &changed);
    // moved members go back into the index at their new place
    for (TEntity* e : changed)
        UpdateEntityIndex(e);
    // The moved members are appended, so entries already in the caller's list are kept; null is
    // allowed when only the count is wanted.
    if (Corrected)
        Corrected->insert(Corrected->end(), changed.begin(), changed.end());
    return n;
}

// Compares each line with its neighbours within the overlap width. Lines to be dropped are only
// marked with esDelete during the loop and removed in one pass at the end, so the count and the
// indexes stay valid while pairs are compared.
void TLineSystemBase::DoOverCheck(TLineSystemBase* system)
{
    const double w = system->CalcCondition()->OverCheckWidth;
    const double slope = system->CalcCondition()->OverCheckSlope;
    const int n = system->GetEntityCount();
    for (int i = 0; i < n && !FStop; ++i) {
        TEntity* e = system->GetEntity(i);
        if (e->Status() == esDelete)
            continue;
        TEntityList near;
        system->Query(Grown(e, w), near);
        for (TEntity* o : near) {
            if (o == e || o->Status() == esDelete)
                continue;
            // As used below, 2 drops e, 3 drops o, and 1 keeps both but lets them meet at one
            // point. Other results leave the pair alone.
            const int k = CheckOverLine(w, slope, e, o);
            if (k == 2) {
                e->SetStatus(esDelete);
                // Once e is marked there is no need to compare it further, and going on could drop
                // neighbours in favour of a line that is itself removed.
                break;
            }
            if (k == 3) {
                o->SetStatus(esDelete);
            } else if (k == 1) {
                // Picks the end of each line that lies on the other. With e from 0 to 10 and o
                // from 8 to 20 on one axis and a width of 1, pe is 10 and po is 8; both move to 9,
                // so the lines meet there without overlapping.
                const TVec2 pe = o->AtGrp(StartOf(e), w) ? StartOf(e) : EndOf(e);
                const TVec2 po = e->AtGrp(StartOf(o), w) ? StartOf(o) : EndOf(o);
                const TVec2 m = (pe + po) * 0.5;
                e->ExtendVertexTo(pe, m);
                o->ExtendVertexTo(po, m);
                // Both ends have moved, and later queries in this loop rely on the index.
                system->UpdateEntityIndex(e);
                system->UpdateEntityIndex(o);
            }
        }
    }
    for (int i = system->GetEntityCount() - 1; i >= 0 && !FStop; --i)
        if (system->GetEntity(i)->Status() == esDelete)
            system->DeleteEntity(i);
}

// Counts the crossing points that lie on both lines within eps, looking at the first two found,
// and puts the first good one in p1. If only the second holds, the result is 1 and p1 is that
// point. On 0, p1 may have been overwritten with a rejected point and must not be used.
int TLineSystemBase::CheckCrossPoint(TEntity* l1, TEntity* l2, double eps, TVec2& p1)
{
    TPoint2DArray pts;
    int n = l1->CrossDot(l2, pts, eps);
    // The reported count is limited to the points really present, so the indexing below stays
    // within the array.
    n = std::min(n, static_cast<int>(pts.size()));
    if (n <= 0)
        return 0;
    p1 = pts[0];
    const auto onBoth = [&](const TVec2& p) { return l1->AtGrp(p, eps) && l2->AtGrp(p, eps); };
    if (n > 1 && !onBoth(pts[1]))
        n = 1;
    if (n > 0 && !onBoth(p1)) {
        if (n == 1) {
            n = 0;
        } else {
            n = 1;
            p1 = pts[1];
        }
    }
    return n;
}

// Moves the free ends of a segment to where it crosses a neighbour. Here a is how far to look for
// a neighbour and b how close two ends must be to count as connected. Only the line being visited
// is changed, not the neighbour it reaches.
void TLineSystemBase::DoExtendCheck(TLineSystemBase* system, double a, double b)
{
    const int count = system->GetEntityCount();
    for (int i = 0; i < count && !FStop; ++i) {
        TEntity* fn = system->GetEntity(i);
        if (dynamic_cast<TArc*>(fn))
            continue;
        TEntityList near;
        system->Query(Grown(fn, a), near);
        const TVec2 S = StartOf(fn), E = EndOf(fn);
        bool sConn = false, eConn = false;
        for (TEntity* o : near) {
            // Arcs count neither as a connection nor as a target in this step; DoCornerJoin takes
            // them into account.
            if (o == fn || !dynamic_cast<TSegment*>(o))
                continue;
            const TVec2 os = StartOf(o), oe = EndOf(o);
            sConn = sConn || S.Equal(os, b) || S.Equal(oe, b);
            eConn = eConn || E.Equal(os, b) || E.Equal(oe, b);
        }
        if (sConn && eConn)
            continue;
        bool moved = false;
        for (TEntity* o : near) {
            if (o == fn || !dynamic_cast<TSegment*>(o))
                continue;
            const bool sOn = o->InDot(S, a), eOn = o->InDot(E, a);
            // With both ends near o the line runs along it or is very short, and there is no one
            // end to extend.
            if (sOn && eOn)
                continue;
            TVec2 p;
            // Exactly one crossing is required, since with two it would be unclear which one the
            // end should go to.
            if (sOn && !sConn && CheckCrossPoint(fn, o, a, p) == 1) {
                TEntityHelperEx::ExtendedLineStart(fn, p);
                moved = true;
            } else if (eOn && !eConn && CheckCrossPoint(fn, o, a, p) == 1) {
                TEntityHelperEx::ExtendedLineEnd(fn, p);
                moved = true;
            }
        }
        // One update after all neighbours is enough, as the list in near has already been fetched
        // for this line.
        if (moved)
            system->UpdateEntityIndex(fn);
    }
}

// Brings the nearer ends of two lines together at their only crossing X. With X at (10,0), a line
// from (0,0) to (9,0) and one from (10,5) to (10,1) each miss it by 1; with eps 2 both end points
// move to X and the result is 1.
int TLineSystemBase::JoinAtCross(TEntity* l1, TEntity* l2, double eps)
{
    TPoint2DArray pts;
    if (l1->CrossDot(l2, pts, eps) != 1 || pts.empty())
        return 0;
    const TVec2 X = pts[0];
    const double d1s = (X - StartOf(l1)).Length(), d1e = (X - EndOf(l1)).Length();
    const double d2s = (X - StartOf(l2)).Length(), d2e = (X - EndOf(l2)).Length();
    int r = 0;
    // Both lines must have an end closer than eps to X. If one of them only passes through,
    // neither is changed and the result stays 0.
    if (eps > std::min(d1s, d1e) && eps > std::min(d2s, d2e)) {
        if (d1s < d1e)
            TEntityHelperEx::ExtendedLineStart(l1, X);
        else
            TEntityHelperEx::ExtendedLineEnd(l1, X);
        if (d2s < d2e)
            TEntityHelperEx::ExtendedLineStart(l2, X);
        else
            TEntityHelperEx::ExtendedLineEnd(l2, X);
        r = 1;
    }
    UpdateEntityIndex(l1);
    UpdateEntityIndex(l2);
    return r;
}

// Closes corners left open by two lines that both stop short of or run past their crossing. The
// range a selects the neighbours, b tells which ends are already connected, and the look size from
// the condition decides which ends are near enough to be joined.
void TLineSystemBase::DoCornerJoin(TLineSystemBase* system, double a, double b)
{
    const double look = system->CalcCondition()->PipeCrossLookSize;
    const int count = system->GetEntityCount();
    for (int i = 0; i < count && !FStop; ++i) {
        TEntity* fn = system->GetEntity(i);
        if (!IsSegOrArc(fn))
            continue;
        TEntityList near;
        system->Query(Grown(fn, a), near);
        const TVec2 S = StartOf(fn), E = EndOf(fn);
        bool sConn = false, eConn = false;
        for (TEntity* o : near) {
            if (o == fn || !IsSegOrArc(o))
                continue;
            const TVec2 os = StartOf(o), oe = EndOf(o);
            sConn = sConn || S.Equal(os, b) || S.Equal(oe, b);
            eConn = eConn || E.Equal(os, b) || E.Equal(oe, b);
        }
        if (sConn && eConn)
            continue;
        int j = 0, k = 0;
        TEntity *cs = nullptr, *ce = nullptr;
        for (TEntity* o : near) {
            if (!IsSegOrArc(o))
                continue;
            if (o != fn) {
                const TVec2 os = StartOf(o), oe = EndOf(o);
                // The end is known to have no partner within b, so this wider test finds partners
                // that are close but not yet connected. The count tells whether there is just one,
                // and cs remembers the last one found.
                if (!sConn && (S.Equal(os, look) || S.Equal(oe, look))) {
                    ++j;
                    cs = o;
                }
                if (!eConn && (E.Equal(os, look) || E.Equal(oe, look))) {
                    ++k;
                    ce = o;
                }
            }
            // Ends that already agree within 1.0 on both axes are left as they are; only a wider
            // gap is worth moving the lines for.
            if (j == 1 && !S.Equal(StartOf(cs), 1.0) && !S.Equal(EndOf(cs), 1.0))
                system->JoinAtCross(fn, cs, look);
            if (k == 1 && !E.Equal(StartOf(ce), 1.0) && !E.Equal(EndOf(ce), 1.0))
                system->JoinAtCross(fn, ce, look);
        }
    }
}

// Cuts each line of the list where other members cross it or end on it. The cutting points of a
// line are gathered over all its neighbours first and applied together, so its ends and box, read
// once at the start, stay true while the neighbours are examined. With endsOnly the crossings are
// left out and only the neighbours' ends can cut.
void TLineSystemBase::DoBreakEach(TObjList* list, double LS, bool endsOnly)
{
    // every broken line is re-indexed and its pieces added
    UseGridIndex();
    // Fixed before the loop because cutting adds members. New pieces need no visit of their own,
    // as all cutting points of the line they came from were applied together.
    const int count = list->Count();
    TEntityList near;
    TPoint2DArray pts, cross;
    // TVec2::Equal's rule with LS, worked out once: it runs for every point offered
    const double tol = LS == 0 ? DefaultZeroEps : LS;
    auto same = [tol](const TVec2& a, const TVec2& b) {
        return std::abs(a.X - b.X) <= tol && std::abs(a.Y - b.Y) <= tol;
    };
    for (int i = 0; i < count && !FStop; ++i) {
        auto* fn = static_cast<TEntity*>(list->Items(i));
        Query(Grown(fn, LS), near);
        TSegment* const sf = PlainSegment(fn);
        const TVec2 S = sf ? sf->startPoint() : StartOf(fn), E = sf ? sf->EndPoint() : EndOf(fn);
        // a point on a plain segment within LS lies within 1.42 LS of its ends' box
        const bool boxed = sf && LS > 0 && !IsOutlineMode(sf->IsLineCube(), sf->GetLineWeight());
        // The margin is a little wider than the bound it must cover: with LS 2 it is 3.000001
        // against 2.84, so rounding cannot reject a valid point.
        const double m = 1.5 * LS + 1e-6;
        const TARect reach(std::min(S.X, E.X) - m, std::min(S.Y, E.Y) - m, std::max(S.X, E.X) + m,
                           std::max(S.Y, E.Y) + m);
        pts.clear();
        auto offer = [&](const TVec2& p) {
            // A point at either end would not divide the line.
            if (same(p, S) || same(p, E))
                return;
            if (boxed && (p.X < reach.X1() || p.X > reach.X2() || p.Y < reach.Y1() || p.Y > reach.Y2()))
                return;
            // a point already taken first: the test on fn is the dearer one
            for (const TVec2& q : pts)
                if (same(q, p))
                    return;
            // Neighbours' ends are offered without any check of their position, so this test is
            // what ensures that a point lies on the line.
            if (!fn->AtGrp(p, LS))
                return;
            pts.push_back(p);
        };
        // ASegmentInterASegment's first step, made once for all of fn's pairs
        const TALine line = sf ? ALineOfPoints(S, E) : TALine{};
        // Read once for all pairs, as fn is not changed before the call after the loop.
        const TARect box = fn->Range();
        for (TEntity* o : near) {
            if (o == fn)
                continue;
            TSegment* const so = PlainSegment(o);
            if (!endsOnly && CanBreakEachPair(fn, o)) {
                if (sf && so) {
                    // what CrossDot answers for two segments, without its dispatch; two segments
                    // along the same axis have no single crossing (the solve finds none)
                    const TVec2 os = so->startPoint(), oe = so->EndPoint();
                    // The comparison is exact, so it covers only lines that are precisely
                    // horizontal or precisely vertical. Slightly tilted ones go on to the solve.
                    const bool sameAxis = (S.Y == E.Y && os.Y == oe.Y) || (S.X == E.X && os.X == oe.X);
                    const TASegment seg = MakeASegment(os, oe);
                    TVec2 p;
                    // The cheap box test spares the solve for distant pairs. The crossing is
                    // computed with the endless line through fn, so it must also be checked
                    // against the segment between S and E.
                    if (!sameAxis && !RangesApart(box, o->Range(), LS) && ALineInterASegment(line, seg, p, LS) &&
                        PointOnASegment(p, MakeASegment(S, E), LS))
                        offer(p);
                } else {
                    cross.clear();
                    // only the first k points are found ones
                    const int found = fn->CrossDot(o, cross, LS);
                    const int k = std::min(found, static_cast<int>(cross.size()));
                    for (int j = 0; j < k; ++j)
                        offer(cross[static_cast<size_t>(j)]);
                }
            }
            // These ends are what cuts overlapping lines on one axis. For fn from 0 to 10 and o
            // from 5 to 15 no crossing is offered, but the start of o at 5 lies on fn and divides
            // it there.
            offer(so ? so->startPoint() : StartOf(o));
            offer(so ? so->EndPoint() : EndOf(o));
        }
        BreakLineAtPoints(fn, LS, pts);
    }
}

// Cuts a member at the given points; the line itself becomes the first piece and the others join
// as new members. The result is false when nothing was cut, be it for lack of points, for a line
// below the minimum length or because no point divides it.
bool TLineSystemBase::BreakLineAtPoints(TEntity* line, double eps, const TPoint2DArray& pts)
{
    if (line->AixeLen() < CalcCondition()->MinPipeLenght || pts.empty())
        return false;
    std::vector<TEntity*> pieces;
    pieces.reserve(pts.size() + 1);  // at most a piece a point: one allocation
    pieces.push_back(line);
    for (const TVec2& p : pts) {
        // A point cuts the first piece that accepts it, and the new part is inserted right behind,
        // so the pieces stay in order along the line. For a line from 0 to 10 and the points 7 and
        // 3, the list becomes 0-7, 7-10 and then 0-3, 3-7, 7-10; the points need no sorting.
        for (size_t k = 0; k < pieces.size(); ++k) {
            TEntity* second = nullptr;
            if (SplitPiece(pieces[k], p, eps, second)) {
                pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, second);
                break;
            }
        }
    }
    if (pieces.size() <= 1)
        return false;
    line->SetChanged(true);
    // The line has shrunk to its first piece, so its old index entry covers too much.
    UpdateEntityIndex(line);
    // Starts at 1 because piece 0 is already a member; the others have no owner until they are
    // added.
    for (size_t k = 1; k < pieces.size(); ++k)
        AddEntity(pieces[k]);
    return true;
}

// ---- analysis

void TLineSystemBase::GetSingleNodes(std::vector<TConectNode*>& List, bool onlyPlain)
{
    List.clear();
    TConectNodeList* nodes = ConectNodes();
    for (int i = 0; i < nodes->GetCount(); ++i) {
        TConectNode* n = nodes->NodeAt(i);
        // Exactly one link marks a dead end. Nodes without links are not reported.
        if (n->NextNodes().size() == 1 && (!onlyPlain || n->NodeType == 0))
            List.push_back(n);
    }
}

// Pressing comes first but does nothing if it has already run. Without a marking or crossing
// option the work ends there and no system numbers are given.
void TLineSystemBase::DoAnalysisSystem(TAnsysOptions option)
{
    PressLines(option);
    const bool mark = option.Contains(aopIdSystem) || option.Contains(aopMarkSystem);
    if (!mark && !option.Contains(aopCreateCross))
        return;
    std::vector<TConectNode*> nodes;
    GetSingleNodes(nodes, false);
    // Runs before the numbering, so that whatever it does to the network is in place when the
    // systems are marked.
    if (option.Contains(aopCreateCross))
        DoCreateCross(nodes, ConectNodes());
    if (mark)
        MarkSystems(1, FSysNum);
}

bool TLineSystemBase::MarkSystems(int StartNum, int& count)
{
    // Zero means not yet numbered, so a system must not receive it.
    if (StartNum < 1)
        throw Exception(QStringLiteral("参数错误(StartNum)"));
    // Counts only the systems numbered in this call. With StartNum 1 and three separate parts they
    // get 1, 2 and 3 and count ends at 3; nodes that already carry a number are passed over. On
    // false, count holds the systems finished so far.
    count = 0;
    TConectNodeList* nodes = ConectNodes();
    for (int i = 0; i < nodes->GetCount(); ++i) {
        TConectNode* n = nodes->NodeAt(i);
        if (n->SystemNum != 0)
            continue;
        if (!nodes->MarkSystem(n, StartNum + count))
            return false;
        ++count;
    }
    return true;
}

void TLineSystemBase::ReMarkAllSystem()
{
    FSysNum = 0;
    // The old numbers must go first, because MarkSystems skips nodes that have one.
    ConectNodes()->ClearSystemNum();
    MarkSystems(1, FSysNum);
}

// Spreads num over all nodes reachable from node and appends each newly numbered one to List. A
// start node that already has a number adds nothing and only answers whether that number is num.
// On false, the nodes reached so far keep num and stay in List.
bool TLineSystemBase::MarkConnected(TConectNode* node, int num, std::vector<TConectNode*>& List)
{
    if (num < 1)
        throw Exception(QStringLiteral("参数错误(num)"));
    if (node->SystemNum != 0)
        return node->SystemNum == num;
    // an explicit stack: networks can be deeper than the call stack allows
    struct TFrame {
        TConectNode* node;
        size_t next;
    };
    node->SystemNum = num;
    List.push_back(node);
    std::vector<TFrame> stack{{node, 0}};
    while (!stack.empty()) {
        TFrame& f = stack.back();
        if (f.next >= f.node->NextNodes().size()) {
            stack.pop_back();
            continue;
        }
        // The position is advanced before a new frame is pushed, since push_back may move the
        // stack and leave f dangling.
        TConectNode* t = f.node->NextNodes()[f.next++].Node;
        if (t->SystemNum != 0) {
            // Meeting another number means that this part was already marked as a different
            // system, so the walk gives up.
            if (t->SystemNum != num)
                return false;
            continue;
        }
        t->SystemNum = num;
        List.push_back(t);
        stack.push_back({t, 0});
    }
    return true;
}

// Removes nodes that merely divide a straight run and links their two neighbours directly. Only
// the network changes; the member lines keep their pieces.
void TLineSystemBase::DeleteOneLineNode(bool CheckDim)
{
    TConectNodeList* nodes = ConectNodes();
    const double angle = CalcCondition()->SameDirectAngle;
    for (int i = nodes->GetCount() - 1; i >= 0; --i) {
        if (i >= nodes->GetCount())
            continue;
        TConectNode* node = nodes->NodeAt(i);
        if (node->NextNodes().size() != 2)
            continue;
        TConectNode* A = node->NextNodes()[0].Node;
        TConectNode* B = node->NextNodes()[1].Node;
        // If both links led to the same node, joining them would link that node to itself, so such
        // loops are left alone, as are nodes linked to themselves.
        if (A == B || A == node || B == node || !nodes->NodeIsOnOneLine(node, angle))
            continue;
        // The node is kept where the dimension changes: 100 against 150 keeps it, while 100
        // against 100.005 is taken as equal.
        if (CheckDim && std::abs(nodes->GetLineDim(node, A) - nodes->GetLineDim(node, B)) > 0.01)
            continue;
        // Both reverse links are checked before either is changed, so the exception leaves the
        // links around this node untouched.
        if (A->FindNextNode(node) < 0 || B->FindNextNode(node) < 0)
            throw Exception(QStringLiteral("Assertion failed (LineSystemBase): missing reverse connection"));
        // The neighbours are turned to each other before the node goes, so neither is left
        // pointing at a removed node.
        A->MoveNextNode(node, B);
        B->MoveNextNode(node, A);
        nodes->RemoveNode(node);
    }
}

// ---- dimension marks

void TLineSystemBase::SetNodeLineDim(TConectNode* node, TConectNode* node1, double dim, bool force)
{
    ConectNodes()->SetLineDimTD(node, node1, dim, force);
}

void TLineSystemBase::SetDimByLines(bool, TEntityCollectionBase* lines)
{
    TConectNodeList* nodes = ConectNodes();
    for (int i = 0; i < lines->GetEntityCount(); ++i) {
        TEntity* e = lines->GetEntity(i);
        TConectNode* ns = nodes->FindNode(StartOf(e), 0, 0);
        TConectNode* ne = nodes->FindNode(EndOf(e), 0, 0);
        // The line weight serves as the dimension. A line with an end that has no node is passed
        // over silently.
        if (ns && ne)
            SetNodeLineDim(ns, ne, e->LineWeight(), true);
    }
}

void TLineSystemBase::ReMarkBz(bool igNotFound, bool OnlyEqu)
{
    TConectNodeList* nodes = ConectNodes();
    // All links start again from 0. The members then put their line weight on the links between
    // their end nodes, and only after that may the node list extend these values and fill in the
    // rest, since both calls build on what the members have set.
    for (int i = 0; i < nodes->GetCount(); ++i)
        for (TNextNodeVect& v : nodes->NodeAt(i)->NextNodes())
            v.Value = 0;
    SetDimByLines(igNotFound, this);
    nodes->ExtendMarkDim();
    nodes->AutoSetUnMarkDim(OnlyEqu);
}

// Both points must have a node; otherwise nothing is set and the result is false.
bool TLineSystemBase::SetLienDimPoint(const TVec2& p1, const TVec2& p2, double dim, bool force)
{
    TConectNode* n1 = ConectNodes()->FindNode(p1, 0, 0);
    TConectNode* n2 = ConectNodes()->FindNode(p2, 0, 0);
    if (!n1 || !n2)
        return false;
    SetNodeLineDim(n1, n2, dim, force);
    return true;
}

// ---- queries

TConectNode* TLineSystemBase::GetNodeByPoint(const TVec2& p, double LS, int IndexZ)
{
    // Uses the call that builds the network rather than FindNode, so asking for a point may add a
    // node there. The callers rely on the result not being null.
    return ConectNodes()->AddStartPoint(p, 0, LS, IndexZ);
}

bool TLineSystemBase::GetConnectedLines(double x, double y, std::vector<TEntity*>& List, int num, int IndexZ)
{
    PressLines(FDefaultPreOption);
    TConectNode* n = GetNodeByPoint(TVec2(x, y), 0, IndexZ);
    // A numbered node takes the short way through its system number, and num is then ignored.
    if (n->SystemNum != 0)
        return GetSystemLines(List, n->SystemNum);
    std::vector<TConectNode*> marked;
    // The numbering is lasting: the nodes keep num, and a later query at one of them takes the
    // branch above. A num below 1 raises an exception.
    if (!MarkConnected(n, num, marked))
        return false;
    const std::unordered_set<TConectNode*> set(marked.begin(), marked.end());
    const double ls = CalcCondition()->ConnectDotSize;
    TConectNodeList* nodes = ConectNodes();
    std::vector<TConectNode*> hits;
    // An end touches the marked part if any node within the connect size belongs to it, not just
    // the nearest one.
    auto touches = [&](const TVec2& p) {
        nodes->GetNodes(p, hits, ls);
        for (TConectNode* h : hits)
            if (set.count(h))
                return true;
        return false;
    };
    for (TEntity* e : Members())
        if (touches(StartOf(e)) || touches(EndOf(e)))
            List.push_back(e);
    return true;
}

bool TLineSystemBase::GetConnectedLines(const std::vector<TVec2>& points, std::vector<TEntity*>& List)
{
    // Takes the system numbers as they stand and neither presses nor marks, so the systems have to
    // be numbered before this call.
    return GetSystemsLines(List, ConectNodes()->GetPointsSysnum(points));
}

bool TLineSystemBase::GetSystemLines(std::vector<TEntity*>& List, int num)
{
    return GetSystemsLines(List, {num});
}

bool TLineSystemBase::GetSystemsLines(std::vector<TEntity*>& List, const std::vector<int>& nums)
{
    // What the caller had in the list is discarded, and the result tells whether any line was
    // found.
    List.clear();
    TConectNodeList* nodes = ConectNodes();
    const double ls = CalcCondition()->ConnectDotSize;
    for (TEntity* e : Members()) {
        // One end is enough, as marking follows the links and gives both ends of a linked line the
        // same number. The end node is only looked up when the start has none.
        TConectNode* n = nodes->FindNode(StartOf(e), ls, 0);
        if (!n)
            n = nodes->FindNode(EndOf(e), ls, 0);
        if (n && std::find(nums.begin(), nums.end(), n->SystemNum) != nums.end())
            List.push_back(e);
    }
    return !List.empty();
}

TConectNode* TLineSystemBase::GetSystemNode(int num)
{
    PressLines(FDefaultPreOption);
    TConectNodeList* nodes = ConectNodes();
    // Returns the first match in list order; which node of the system that is depends on how the
    // network was built.
    for (int i = 0; i < nodes->GetCount(); ++i)
        if (nodes->NodeAt(i)->SystemNum == num)
            return nodes->NodeAt(i);
    return nullptr;
}

int TLineSystemBase::GetSystemNodes(std::vector<TConectNode*>& nodes, int num)
{
    PressLines(FDefaultPreOption);
    nodes.clear();
    ConectNodes()->GetNodesBySysNum(nodes, num);
    return static_cast<int>(nodes.size());
}

// Creates new entities from the links of the system at the point, unlike GetConnectedLines, which
// returns the members themselves. The caller owns the collection, and null means that no node was
// gathered.
TEntityCollection* TLineSystemBase::CreateConnectedLines(double x, double y, int num, int IndexZ)
{
    PressLines(FDefaultPreOption);
    TConectNode* n = GetNodeByPoint(TVec2(x, y), 0, IndexZ);
    std::vector<TConectNode*> nodes;
    if (n->SystemNum != 0)
        ConectNodes()->GetNodesBySysNum(nodes, n->SystemNum);
    else
        MarkConnected(n, num, nodes);
    if (nodes.empty())
        return nullptr;
    return CreateLines(nodes, {});
}

TEntityCollection* TLineSystemBase::CreateLines(const std::vector<TConectNode*>& nodes,
                                                const TCreateEntityFunc& newEntFunc)
{
    PressLines(FDefaultPreOption);
    auto* r = new TEntityCollection;
    for (TConectNode* n : nodes)
        for (const TNextNodeVect& v : n->NextNodes()) {
            // A line is linked from both of its ends; taking only links with tp 0 creates it once
            // instead of twice.
            if (v.tp != 0)
                continue;
            // The maker may return null to leave a link out.
            if (TEntity* e = newEntFunc ? newEntFunc(n, v) : CreateVectLine(n, v))
                r->AddEntity(e);
        }
    return r;
}

TEntityCollection* TLineSystemBase::CreateSystemLines(TEntityCollection* List, const std::vector<int>& nums,
                                                      const TCreateEntityFunc& newEntFunc)
{
    // Without a list a new one is made, and the caller has to take it from the return value; a
    // given list is filled and returned.
    if (!List)
        List = new TEntityCollection;
    const TCreateEntityFunc maker =
        newEntFunc ? newEntFunc : [this](TConectNode* n, const TNextNodeVect& v) { return CreateVectLine(n, v); };
    ConectNodes()->GetSystemLines(List, nums, maker);
    return List;
}

TEntityCollection* TLineSystemBase::CreateSystemLines(TEntityCollection* List, const std::vector<TVec2>& points,
                                                      const TCreateEntityFunc& newEntFunc)
{
    // The points are turned into system numbers first, so this form too depends on the systems
    // having been marked.
    return CreateSystemLines(List, ConectNodes()->GetPointsSysnum(points), newEntFunc);
}

void TLineSystemBase::ShowNodes(ILogicalCanvas& Canvas)
{
    TConectNodeList* nodes = ConectNodes();
    for (int i = 0; i < nodes->GetCount(); ++i) {
        TConectNode* n = nodes->NodeAt(i);
        Canvas.DrawCircle(9, n->Pos.X, n->Pos.Y, 150, kYellow, false, true);
        // A link stored at both ends is drawn from each side. Only the two positions are passed
        // on, so the curve of an arc link is not shown.
        for (const TNextNodeVect& v : n->NextNodes())
            TEntityHelperEx::DrawArray(9, n->Pos, v.Node->Pos, Canvas, kYellow, 10, 30);
    }
}
