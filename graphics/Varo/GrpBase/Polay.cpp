/*
 * Keeps an outline as an ordered list of cells, where a cell's end (ax1, ay1) is meant to meet the
 * next cell's start (ax, ay), and the last leads back to the first. Drawing, hit tests, crossings
 * and extents go through the cells one by one, while area, turn, offset and inside tests are
 * handed to ring functions. Loose cells are put in order by ExtractChain, which CheckPolay and
 * GetPolays run until no cell is left. Editing calls split, merge or reverse cells and must keep
 * the end-to-start order. Copying duplicates cells, whereas Extract moves the same object between
 * lists.
 */
#include "Polay.h"

#include "GrpRing.h"
#include "StreamUtils.h"
#include "SysUtils.h"
#include "XMLUtils.h"

#include <cmath>
#include <memory>

using APublic::TALine;
using APublic::TARect;

KV_CLASS_IMPL(TPolay, TGrpCell) {}

namespace {
// The smallest cell record: the compact legacy one of atype, six doubles and ival.
constexpr int64_t kMinCellRecord = 1 + 6 * 8 + 4;

bool Near(double x1, double y1, double x2, double y2) { return SameDot(x1, y1, x2, y2); }
} // namespace

TPolay::TPolay() = default;

TPolay::~TPolay()
{
    FPolay.Clear();
}

void TPolay::Clear()
{
    TGrpCell::Clear();
    FPolay.Clear();
}

void TPolay::SetPolay(const TObjList& list)
{
    // Clearing comes first, so list must not be this object's own FPolay. The copies are plain
    // TGrpCell objects, whatever class the source cells have.
    FPolay.Clear();
    for (TObject* o : list) {
        auto* c = new TGrpCell;
        c->AssignFrom(static_cast<TGrpCell*>(o));
        FPolay.Add(c);
    }
}

void TPolay::SaveToStream(TStream& stream)
{
    TGrpCell::SaveToStream(stream);
    WriteStreamInteger(stream, FPolay.Count());
    for (TObject* o : FPolay)
        static_cast<TGrpCell*>(o)->SaveToStream(stream);
}

void TPolay::LoadFromStream(TStream& stream)
{
    Clear();
    TGrpCell::LoadFromStream(stream);
    // Stored cells are outside input: the count must fit in what remains,
    // and a record that breaks off leaves no half-built polygon.
    const int32_t n = ReadStreamCount(stream, kMinCellRecord);
    // Cells gather here and move over once all of them have loaded, so an exception midway leaves
    // FPolay empty.
    TObjList cells;
    for (int32_t i = 0; i < n; ++i) {
        auto c = std::make_unique<TGrpCell>();
        c->LoadFromStream(stream);
        cells.Add(c.release());
    }
    while (cells.Count() > 0)
        FPolay.Add(cells.Extract(cells.First()));
}

void TPolay::AssignFrom(TDataPacket* sou)
{
    // Self-assignment is kept away from SetPolay, which would clear the very list it is about to
    // copy.
    if (auto* p = dynamic_cast<TPolay*>(sou); p && p != this)
        SetPolay(p->FPolay);
    TGrpCell::AssignFrom(sou);
}

void TPolay::XMLEnCode(TXMLNode XMLNode)
{
    TGrpCell::XMLEnCode(XMLNode);
    WriteXMLObjList(XMLNode, QStringLiteral("Polay"), &FPolay);
}

void TPolay::XMLDecode(TXMLNode XMLNode)
{
    TGrpCell::XMLDecode(XMLNode);
    ReadXMLObjList(XMLNode, QStringLiteral("Polay"), &FPolay, TGrpCell::StaticClass());
}

void TPolay::Show(TOut* Canvas, bool UseBGK)
{
    for (TObject* o : FPolay) {
        auto* c = static_cast<TGrpCell*>(o);
        // The cells are drawn with the polygon's width, colour and status. The width is put back
        // afterwards; colour and status stay on the cells.
        const double w = c->Width();
        c->SetWidth(FWidth);
        c->SetColor(FColor);
        c->SetStatus(FStatus);
        c->Show(Canvas, UseBGK);
        c->SetWidth(w);
    }
}

int TPolay::GrpCrossDot1(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int& nn)
{
    // Gathers at most two points over the cells. If the first hit cell gives one point and the
    // next gives two, p2 takes the first of those two. The search then stops, so nn covers just
    // the cells visited. Points are not compared, so a hit on a shared corner can be reported
    // twice.
    nn = 0;
    int found = 0;
    for (TObject* o : FPolay) {
        TAPoint q1, q2;
        int cnt = 0;
        const int k = static_cast<TGrpCell*>(o)->GrpCrossDot1(g1, q1, q2, cnt);
        nn += cnt;
        for (int j = 0; j < k && found < 2; ++j)
            (found++ == 0 ? p1 : p2) = j == 0 ? q1 : q2;
        if (found >= 2)
            break;
    }
    return found;
}

int TPolay::GrpCrossDot2(TGrpCell*, TAPoint&, TAPoint&, int&)
{
    throw Exception(QStringLiteral("TPolay unsupport metherd GrpCrossDot2()"));
}

bool TPolay::AtGrp1(double x, double y, double LS)
{
    return AtGrpEx(x, y, LS) != nullptr;
}

void TPolay::Range(TARect& r)
{
    // Starts inverted so that the first corner added sets all limits. An empty polygon returns
    // this inverted box, with x1 greater than x2.
    r = {1e19, 1e19, -1e19, -1e19};
    for (TObject* o : FPolay) {
        TARect c;
        static_cast<TGrpCell*>(o)->Range(c);
        ARectAddDot(r, c.x1, c.y1);
        ARectAddDot(r, c.x2, c.y2);
    }
}

void TPolay::BackGrp()
{
    // Both steps are needed: turning the cells swaps their starts and ends, and reversing the list
    // makes ends meet starts again.
    for (TObject* o : FPolay)
        static_cast<TGrpCell*>(o)->BackGrp();
    for (int i = 0, j = FPolay.Count() - 1; i < j; ++i, --j)
        FPolay.Exchange(i, j);
}

bool TPolay::InDot(double x1, double y1, double)
{
    return DotInRing(&FPolay, x1, y1);
}

int TPolay::IndexOfStart(double x, double y) const
{
    for (int i = 0; i < FPolay.Count(); ++i)
        if (Near(GetItems(i)->ax, GetItems(i)->ay, x, y))
            return i;
    return -1;
}

TGrpCell* TPolay::FindCellByStart(double x, double y) const
{
    const int i = IndexOfStart(x, y);
    return i < 0 ? nullptr : GetItems(i);
}

bool TPolay::HaveSamePos(TGrpCell* gp)
{
    auto* p = dynamic_cast<TPolay*>(gp);
    const int n = Count();
    if (!p || n == 0 || p->Count() != n)
        return false;
    // Equal outlines may begin at different cells, so the first start is looked up in p and both
    // lists are walked from there. With 4 cells and a = 2, cells 0 to 3 are compared with 2, 3, 0
    // and 1.
    const int a = p->IndexOfStart(GetItems(0)->ax, GetItems(0)->ay);
    if (a < 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (!GetItems(i)->HaveSamePos(p->GetItems((a + i) % n)))
            return false;
    return true;
}

double TPolay::AixeLen()
{
    double s = 0;
    for (TObject* o : FPolay) {
        auto* c = static_cast<TGrpCell*>(o);
        // Type 3 is the straight cell, as CrossBox builds them, and counts regardless; other types
        // need a non-zero aval.
        if (c->atype == 3 || c->aval != 0)
            s += c->AixeLen();
    }
    return s;
}

bool TPolay::Offset(double oft, TGrpCell* gp)
{
    auto* p = dynamic_cast<TPolay*>(gp);
    if (!p)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    OffsetRing(&FPolay, oft, &p->FPolay);
    return true;
}

void TPolay::Delete(int n)
{
    if (n >= 0 && n < FPolay.Count())
        FPolay.Delete(n);
}

void TPolay::Remove(TGrpCell* grp)
{
    if (FPolay.IndexOf(grp) >= 0)
        FPolay.Remove(grp);
}

TGrpCell* TPolay::AtGrpEx(double x, double y, double LS)
{
    for (TObject* o : FPolay)
        if (static_cast<TGrpCell*>(o)->AtGrp1(x, y, LS))
            return static_cast<TGrpCell*>(o);
    return nullptr;
}

bool TPolay::IncludePolay(TPolay* Po)
{
    // Tests just the end points, so the course of a cell between them is not looked at. An empty
    // Po counts as included.
    for (TObject* o : Po->FPolay) {
        auto* c = static_cast<TGrpCell*>(o);
        if (!InDot(c->ax, c->ay, 0) || !InDot(c->ax1, c->ay1, 0))
            return false;
    }
    return true;
}

int TPolay::InsideLen(TGrpCell* g, double& len)
{
    return CellInRingLen(g, &FPolay, len);
}

bool TPolay::BreakEage(int n, const TAPoint& P, bool Check)
{
    if (n < 0 || n >= Count())
        return false;
    TGrpCell* c = GetItems(n);
    if (Check && !c->AtGrp(P.X, P.Y))
        return false;
    // A break at an existing end is refused, since it would leave a cell of no length.
    if (Near(P.X, P.Y, c->ax, c->ay) || Near(P.X, P.Y, c->ax1, c->ay1))
        return false;
    // The copy is taken before c is shortened, so it keeps the old end and has the same class.
    // Splitting (0,0)-(10,0) at (4,0) leaves c as (0,0)-(4,0) and inserts (4,0)-(10,0) right
    // behind it.
    auto* copy = static_cast<TGrpCell*>(TDataPacket::CreatePacket(c->ClassType()));
    copy->AssignFrom(c);
    c->ax1 = P.X, c->ay1 = P.Y;
    copy->ax = P.X, copy->ay = P.Y;
    FPolay.Insert(n + 1, copy);
    return true;
}

bool TPolay::BreakPoint(const TAPoint& P)
{
    for (int i = 0; i < Count(); ++i)
        if (GetItems(i)->AtGrp(P.X, P.Y))
            return BreakEage(i, P, false);
    return false;
}

int TPolay::CheckDirect()
{
    int status = 0;
    // The status describes the ring as it was before any reversal.
    if (RingTurn(&FPolay, status) < 0)
        BackGrp();
    return status;
}

bool TPolay::ExtractChain(TPolay* polay, int value)
{
    if (Count() == 0)
        return false;
    // At least one cell moves on each call with a non-empty list, which is what ends the loops in
    // CheckPolay and GetPolays. True means the chain closed; on false the cells moved so far stay
    // in polay.
    auto* first = static_cast<TGrpCell*>(FPolay.Extract(FPolay.First()));
    polay->Add(first);
    first->SetBlockNum(value);
    TGrpCell* last = first;
    for (;;) {
        TGrpCell* c = FindCellByStart(last->ax1, last->ay1);
        if (!c)
            return false;
        FPolay.Extract(c);
        polay->Add(c);
        c->SetBlockNum(value);
        if (Near(c->ax1, c->ay1, first->ax, first->ay))
            return true;
        last = c;
    }
}

void TPolay::CheckPolay()
{
    TPolay t;
    for (int i = 0; Count() > 0; ++i)
        ExtractChain(&t, i);
    while (t.Count() > 0)
        FPolay.Add(t.FPolay.Extract(t.FPolay.First()));
}

int TPolay::GetPolays(TDataList* Items)
{
    Items->ClearItems();
    TPolay copy;
    // Works on copies because ExtractChain empties its source; this polygon stays unchanged. Open
    // chains become items too, as the result is not tested.
    copy.SetPolay(FPolay);
    for (int i = 0; copy.Count() > 0; ++i) {
        auto* p = new TPolay;
        copy.ExtractChain(p, i);
        p->CheckEndPoint();
        Items->UpdateItem(p);
    }
    return Items->GetCount();
}

void TPolay::CheckEndPoint()
{
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        TGrpCell* a = GetItems(i);
        TGrpCell* b = GetItems((i + 1) % n);
        // Joints closer than 1e-5 on both axes are left alone. Others are moved to the crossing of
        // the two cells, but just when there is exactly one and both ends already lie near it.
        if (std::fabs(a->ax1 - b->ax) < 1e-5 && std::fabs(a->ay1 - b->ay) < 1e-5)
            continue;
        TAPoint x, x2;
        int nn = 0;
        if (a->GrpCrossDotLS(b, x, x2, nn, 1.0) != 1)
            continue;
        if (Near(a->ax1, a->ay1, x.X, x.Y) && Near(b->ax, b->ay, x.X, x.Y)) {
            a->ax1 = x.X, a->ay1 = x.Y;
            b->ax = x.X, b->ay = x.Y;
        }
    }
}

bool TPolay::MergeCells(TGrpCell* a, TGrpCell* b)
{
    if (a->atype != b->atype || std::fabs(a->aval - b->aval) >= 0.0001)
        return false;
    if (a->atype == 4 || a->atype == 5 || a->atype == 7) {
        double c1x, c1y, c2x, c2y;
        if (!a->Center(c1x, c1y) || !b->Center(c2x, c2y) || !Near(c1x, c1y, c2x, c2y))
            return false;
        // Arcs on one centre join while their total stays below 180 degrees: 100 + 70 merges, 100
        // + 90 does not.
        if (a->ArcAngle() + b->ArcAngle() >= 180)
            return false;
    } else if (a->atype == 3) {
        // Directions near the 0/360 seam count as equal: 359.95 and 0.02 differ by 359.93, which
        // passes the second test.
        const double d = std::fabs(a->VectAngle() - b->VectAngle());
        if (!(d <= 0.1 || d >= 359.9))
            return false;
    } else {
        return false;
    }
    // The shared end of a moves to the far end of b, whichever way b runs: (0,0)-(5,0) with
    // (5,0)-(9,0) becomes (0,0)-(9,0). On true, b is redundant and the caller deletes it.
    if (Near(a->ax, a->ay, b->ax, b->ay))
        a->ax = b->ax1, a->ay = b->ay1;
    else if (Near(a->ax, a->ay, b->ax1, b->ay1))
        a->ax = b->ax, a->ay = b->ay;
    else if (Near(a->ax1, a->ay1, b->ax, b->ay))
        a->ax1 = b->ax1, a->ay1 = b->ay1;
    else if (Near(a->ax1, a->ay1, b->ax1, b->ay1))
        a->ax1 = b->ax, a->ay1 = b->ay;
    else
        return false;
    return true;
}

void TPolay::MegerEages()
{
    // Running backwards means a deletion does not shift the pairs still to be checked, and a
    // merged cell can merge again with the one before it.
    for (int i = Count() - 1; i >= 1; --i)
        if (MergeCells(GetItems(i - 1), GetItems(i)))
            FPolay.Delete(i);
    // The pair across the list's ends is joined just while more than 3 cells remain.
    if (Count() > 3 && MergeCells(GetItems(0), GetItems(Count() - 1)))
        FPolay.Delete(Count() - 1);
}

double TPolay::GetMj()
{
    double area, arcArea;
    return RingArea(&FPolay, area, arcArea) * 1000000;
}

double TPolay::GetAngle()
{
    if (Count() == 0)
        return 0;
    TGrpCell* last = GetItems(Count() - 1);
    // Begins with the last cell's direction so that the closing corner is counted. Directions 0,
    // 90, 180 and 270 start from 270; the first turn of -270 becomes 90 and the sum is 360. The
    // opposite way round gives -360. Curved cells count by their chords.
    double b = LineAngle(last->ax, last->ay, last->ax1, last->ay1);
    double sum = 0;
    for (TObject* o : FPolay) {
        auto* c = static_cast<TGrpCell*>(o);
        const double d = LineAngle(c->ax, c->ay, c->ax1, c->ay1);
        double e = d - b;
        // An exact reversal could be a turn to either side, so the whole result is given up as 0.
        if (e == 180 || e == -180)
            return 0;
        if (e > 180)
            e -= 360;
        else if (e < -180)
            e += 360;
        sum += e;
        b = d;
    }
    return sum;
}

// Box crossing of a cell: its crossings with the box outline as a polygon.
bool TGrpCell::CrossBox(double x1, double y1, double x2, double y2)
{
    // These types are tested by their point (ax, ay) alone, with the box edges included.
    switch (atype) {
    case 6: case 11: case 12: case 13: case 15: {
        const TARect r = MakeARect(x1, y1, x2, y2);
        return ax >= r.x1 && ax <= r.x2 && ay >= r.y1 && ay <= r.y2;
    }
    default:
        break;
    }
    TPolay box;
    // The first corner is repeated at the end so that the fourth side closes the box. A cell lying
    // wholly inside without touching a side yields no crossing.
    const double px[5] = {x1, x2, x2, x1, x1}, py[5] = {y1, y1, y2, y2, y1};
    for (int i = 0; i < 4; ++i) {
        auto* c = new TGrpCell;
        c->atype = 3;
        c->ax = px[i], c->ay = py[i], c->ax1 = px[i + 1], c->ay1 = py[i + 1];
        box.Add(c);
    }
    TAPoint p1, p2;
    int nn = 0;
    return box.GrpCrossDot1(this, p1, p2, nn) > 0;
}

void TPolay::SetStatusSet(int n, bool v)
{
    // The index wraps at 32, so 33 means bit 1. Unsigned arithmetic keeps bit 31 usable. Setting
    // bit 1 in an ival of 5 gives 7.
    const uint32_t bit = 1u << (n & 31);
    ival = static_cast<int32_t>(v ? (uint32_t(ival) | bit) : (uint32_t(ival) & ~bit));
}

bool TPolay::GetStatusSet(int n) const
{
    return (uint32_t(ival) >> (n & 31)) & 1u;
}
