/*
 * Builds, stores and draws the axes of a plan and works out which part of the plan they cover. An
 * axis keeps its figures as children in a fixed order (name, bubble, line, then extension pieces)
 * and holds plain pointers to the first three, which have to be taken again whenever the children
 * are replaced. The grid groups its axes into numbered systems, joins the system boxes into a main
 * area, and answers name and line lookups against that area. So the area has to be set or computed
 * before a line is looked up by name. Streams are read back in exactly the order they were
 * written, with the later fields depending on the stored version.
 */
#include "AixeEntity.h"


#include "AixeSystem.h"
#include "AreaGroupList.h"
#include "InsertRect.h"

#include "Arc.h"
#include "AzEntity.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "EntityHelperEx.h"
#include "GeoMath.h"
#include "IdentifyTitle.h"
#include "LogicCanvas.h"
#include "Segment.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "SysUtils.h"
#include "XMLUtils.h"

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace {

// The child at index i as class T; any other class is the cast error of the class system.
template <class T>
T* ChildAs(TEntityCollection* c, int i)
{
    auto* e = dynamic_cast<T*>(c->GetEntity(i));
    if (!e)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return e;
}

// The angle from start to end in radians, brought into [0, 2π). A line pointing straight down
// gives -90 degrees, which becomes 270.
double DirectionAngle(const TSegment* s)
{
    const TVec2 d = s->EndPoint() - s->startPoint();
    double a = std::atan2(d.Y, d.X) * 180.0 / std::numbers::pi;
    if (a < 0)
        a += 360.0;
    // Adding 360 to a tiny negative angle can round to exactly 360, which has to become 0 to stay
    // in range.
    if (a >= 360.0)
        a -= 360.0;
    return a * std::numbers::pi / 180.0;
}

}  // namespace

// ---- TAixeRec

KV_CLASS_IMPL(TAixeRec, TEntityCollection) {}

TAixeRec::TAixeRec() = default;
TAixeRec::~TAixeRec() = default;

// Points the three fields at children 0, 1 and 2, and drops the list of extension pieces because
// it refers to the former children. A collection without children gets three blank ones in that
// same order; one with one or two children fails the assertion, and a child of the wrong class
// throws.
void TAixeRec::TakeParts()
{
    FBzLineVs.clear();
    if (GetEntityCount() == 0) {
        FNameEnt = static_cast<TText*>(AddEntity(new TText()));
        FCircle = static_cast<TCircle*>(AddEntity(new TCircle()));
        FBzLine = static_cast<TSegment*>(AddEntity(new TSegment()));
        return;
    }
    geo::Assert(GetEntityCount() >= 3);
    FNameEnt = ChildAs<TText>(this, 0);
    FCircle = ChildAs<TCircle>(this, 1);
    FBzLine = ChildAs<TSegment>(this, 2);
}

void TAixeRec::Clear()
{
    TEntityCollection::Clear();
    FAixeName.clear();
    FTextLen = 0;
    FBzLineVs.clear();
    FNameEnt = nullptr;
    FCircle = nullptr;
    FBzLine = nullptr;
}

void TAixeRec::AssignFrom(TDataPacket* sou)
{
    if (sou == this)
        return;
    // The base copies the children, so the part pointers are taken from this axis's own children
    // and not from the source, whose entities belong to it. An empty source leaves them null,
    // since TakeParts would otherwise add blank parts that the source does not have.
    TEntityCollection::AssignFrom(sou);
    if (auto* src = dynamic_cast<TAixeRec*>(sou)) {
        FAixeName = src->FAixeName;
        FTextLen = 0;
        FBzLineVs.clear();
        FNameEnt = nullptr;
        FCircle = nullptr;
        FBzLine = nullptr;
        if (GetEntityCount() > 0)
            TakeParts();
    }
}

void TAixeRec::SaveToStream(TStream& stream)
{
    TEntityCollection::SaveToStream(stream);
    WriteStreamString(stream, FAixeName);
}

void TAixeRec::LoadFromStream(TStream& stream)
{
    // Reset before the base replaces the children, so that a load that throws does not leave
    // pointers to the former ones.
    FNameEnt = nullptr;
    FCircle = nullptr;
    FBzLine = nullptr;
    FTextLen = 0;
    TEntityCollection::LoadFromStream(stream);
    ReadStreamString(stream, FAixeName);
    TakeParts();
}

void TAixeRec::XMLEnCode(TXMLNode XMLNode)
{
    TEntityCollection::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("AixeName"), FAixeName);
}

void TAixeRec::XMLDecode(TXMLNode XMLNode)
{
    FNameEnt = nullptr;
    FCircle = nullptr;
    FBzLine = nullptr;
    FTextLen = 0;
    TEntityCollection::XMLDecode(XMLNode);
    FAixeName = ReadXMLText(XMLNode, QStringLiteral("AixeName"));
    TakeParts();
}

TAixeRec* TAixeRec::CreateAixeEntity(TEntity* Circle, TEntity* BzEnt, TEntity* Line,
                                     const std::vector<TEntity*>* LineVs)
{
    auto* rec = new TAixeRec();
    rec->Clear();
    try {
        rec->FAixeName = RemoveBlanks(TEntityHelperEx::GetEntityText(BzEnt));
        // All three copies are finished before the first is added, so a failed copy leaves the
        // axis with no children instead of one or two, a count TakeParts rejects. The unique_ptrs
        // free what was built if a later copy throws.
        std::unique_ptr<TText> name;
        if (auto* m = dynamic_cast<TMText*>(BzEnt))
            name.reset(TStrHelpherEx::TransMtextToText(m));
        else {
            name = std::make_unique<TText>();
            name->AssignFrom(BzEnt);
        }
        auto circle = std::make_unique<TCircle>();
        circle->AssignFrom(Circle);
        auto line = std::make_unique<TSegment>();
        line->AssignFrom(Line);
        // The order of these three calls fixes the child indexes that TakeParts and BzLineVs rely
        // on.
        rec->FNameEnt = static_cast<TText*>(rec->AddEntity(name.release()));
        rec->FCircle = static_cast<TCircle*>(rec->AddEntity(circle.release()));
        rec->FBzLine = static_cast<TSegment*>(rec->AddEntity(line.release()));
        // The pieces follow as children 3 and on. One that is neither an arc nor a segment ends
        // the building: earlier pieces stay, and the turning and colouring below are skipped.
        if (LineVs)
            for (TEntity* v : *LineVs) {
                std::unique_ptr<TEntity> piece;
                if (dynamic_cast<TArc*>(v))
                    piece = std::make_unique<TArc>();
                else if (dynamic_cast<TSegment*>(v))
                    piece = std::make_unique<TSegment>();
                else
                    throw EInvalidCast(QStringLiteral("Invalid class typecast"));
                piece->AssignFrom(v);
                piece->SetColor(TByteColor(0, 128, 128, 255));
                piece->SetIsDash(false);
                piece->SetLineType(nullptr);
                piece->SetLineWeight(0);
                rec->AddEntity(piece.release());
            }
        TSegment* l = rec->FBzLine;
        const TVec2 c = rec->FCircle->center();
        const double ds = (l->startPoint() - c).Length(), de = (l->EndPoint() - c).Length();
        // Turns the line so that it starts at the end nearer the bubble, which makes its direction
        // point away from the bubble, as CheckPoint and DoDrawTrack expect. With the centre at
        // (0,0), a line from (100,0) to (10,0) has distances 100 and 10 and is swapped to run from
        // (10,0) to (100,0). Equal distances are swapped too.
        if (!(ds < de)) {
            const TVec2 s = l->startPoint(), e = l->EndPoint();
            l->SetStartPoint(e);
            l->SetEndPoint(s);
        }
        rec->FNameEnt->SetColor(TByteColor(255, 255, 255, 255));
        rec->FCircle->SetColor(TByteColor(200, 0, 0, 255));
        l->SetColor(TByteColor(0, 128, 0, 255));
        l->SetIsDash(false);
        l->SetLineWeight(0);
        l->SetLineType(nullptr);
    } catch (const std::exception&) {
    }
    return rec;
}

const std::vector<TEntity*>& TAixeRec::BzLineVs()
{
    // An empty list means not collected yet. A child added after the list is filled does not
    // appear in it until TakeParts, Clear or AssignFrom empties it.
    if (FBzLineVs.empty())
        for (int i = 3; i < GetEntityCount(); ++i)
            FBzLineVs.push_back(GetEntity(i));
    return FBzLineVs;
}

double TAixeRec::TextLenght()
{
    // Zero stands for not measured yet, so a name that measures 0 is measured again on the next
    // call.
    if (FTextLen == 0)
        FTextLen = TElmIndicator::GetTextLenght(FAixeName);
    return FTextLen;
}

TVec2 TAixeRec::CheckPoint() const
{
    if (!FCircle || !FBzLine)
        return {};
    const double a = DirectionAngle(FBzLine);
    // One radius from the centre along the line's direction: centre (100,50), radius 10 and an
    // angle of 90 degrees give (100,60).
    return FCircle->center() + TVec2(std::cos(a), std::sin(a)) * FCircle->Radius();
}

void TAixeRec::DoDraw(ILogicalCanvas& canvas)
{
    // Bubble and name have separate try blocks, so a failure in one does not keep the other from
    // being drawn.
    try {
        if (FCircle)
            FCircle->Draw(canvas);
    } catch (const std::exception&) {
    }
    try {
        if (FNameEnt)
            FNameEnt->Draw(canvas);
    } catch (const std::exception&) {
    }
}

bool TAixeRec::DoDrawTrack(ILogicalCanvas& canvas, const TARect& scrRect, double MaxRadius,
                           ISceneQueryer2D<TDrawPostion>* Querye, TVec2& Center)
{
    if (!FCircle || !FBzLine)
        return false;
    const TVec2 p = CheckPoint();
    // The test uses the point where the line leaves the bubble, with a margin of 1 on every side,
    // not the bubble's centre.
    if (p.X >= scrRect.X1() - 1 && p.X <= scrRect.X2() + 1 && p.Y >= scrRect.Y1() - 1 && p.Y <= scrRect.Y2() + 1)
        return false;
    // Works on a copy, so the stored axis line keeps its length.
    TSegment line;
    line.AssignFrom(FBzLine);
    line.ExtendEnd(std::numeric_limits<int32_t>::max());
    // The first corner is repeated at the end, so consecutive pairs give all four sides.
    TPoint2DArray edge{TVec2(scrRect.X1(), scrRect.Y1()), TVec2(scrRect.X2(), scrRect.Y1()),
                       TVec2(scrRect.X2(), scrRect.Y2()), TVec2(scrRect.X1(), scrRect.Y2()),
                       TVec2(scrRect.X1(), scrRect.Y1())};
    TPoint2DArray cross;
    for (size_t i = 0; i + 1 < edge.size(); ++i) {
        TSegment side(edge[i], edge[i + 1]);
        line.CrossDot(&side, cross, 0.05);
    }
    if (cross.empty())
        return false;
    const TVec2 bc = FCircle->center();
    // The crossing nearest the real bubble is where the axis enters the rectangle coming from it.
    TVec2 q = cross[0];
    for (const TVec2& c : cross)
        if ((c - bc).Length() < (q - bc).Length())
            q = c;
    const double r = std::min(FCircle->Radius(), MaxRadius);
    const double ang = DirectionAngle(FBzLine);
    const TVec2 dir(std::cos(ang), std::sin(ang));
    // Moves the centre inward along the axis until the circle just touches a horizontal edge: at
    // 30 degrees the sine is 0.5, so r = 10 gives d = 20 and the centre lies 10 from that edge.
    // For nearly horizontal axes the sine is close to 0 and the cosine, then at least 0.99 in
    // size, takes its place, which keeps the division bounded.
    double s = std::sin(ang);
    if (std::fabs(s) <= 0.1)
        s = std::cos(ang);
    const double d = std::fabs(s) <= 0.1 ? std::fabs(r) : std::fabs(r / s);
    const TVec2 c = q + dir * d;
    // Without a queryer the spacing test is skipped. This method does not enter its own bubble in
    // the queryer; it hands the centre out through Center, which is written just on success.
    if (Querye) {
        std::vector<TDrawPostion*> near;
        Querye->Query(TARect(c.X - 60, c.Y - 60, c.X + 60, c.Y + 60), near);
        if (!near.empty())
            return false;
    }
    const int32_t id = 35;
    canvas.DrawCircle(id, c.X, c.Y, r, FCircle->Color(), false, false);
    const double len = TextLenght();
    // The text is fitted to 1.5 radii in width and 0.75 in height. With r = 20 and a length of 2,
    // w is 30, cw and h are 15, and the text starts 15 - 1.875 left of the centre and 7.5 below
    // c.Y in value. A zero length would divide by zero.
    if (len > 0) {
        const double w = 1.5 * r, cw = w / len, h = 0.75 * r;
        canvas.DrawText(id, c.X - len / 2 * cw + cw / 8, c.Y - h / 2, 1, 0, FAixeName, nullptr, h, cw,
                        FNameEnt ? FNameEnt->Color() : TByteColor(255, 255, 255, 255));
    }
    const TVec2 e = c + dir * r, f = e + dir * 1000.0;
    canvas.DrawWLine(id, e.X, e.Y, f.X, f.Y, 2, FBzLine->Color());
    Center = c;
    return true;
}

// ---- TAixeEntitys

KV_CLASS_IMPL(TAixeEntitys, TNorDataList) {}

TAixeEntitys::TAixeEntitys()
{
    SetNewRecordClass(TAixeRec::StaticClass());
    // LoadFromStream compares stored versions with 1010 and 1012, so a new stream field needs a
    // higher number here and its own test there.
    FVersion = 1012;
}

TAixeEntitys::~TAixeEntitys() = default;

void TAixeEntitys::Clear()
{
    TNorDataList::Clear();
    FMainArea = TARect();
}

void TAixeEntitys::AssignFrom(TDataPacket* sou)
{
    if (sou == this)
        return;
    if (auto* src = dynamic_cast<TAixeEntitys*>(sou)) {
        FMainArea = src->FMainArea;
        FOffset = src->FOffset;
        FRoatPoint = src->FRoatPoint;
        FRoatAngle = src->FRoatAngle;
    }
    TNorDataList::AssignFrom(sou);
}

void TAixeEntitys::SaveToStream(TStream& stream)
{
    TNorDataList::SaveToStream(stream);
    // Nine doubles after the base data; LoadFromStream must read them in this order.
    for (double v : {FMainArea.X1(), FMainArea.Y1(), FMainArea.X2(), FMainArea.Y2(), FOffset.X, FOffset.Y,
                     FRoatPoint.X, FRoatPoint.Y, FRoatAngle})
        WriteStreamDouble(stream, v);
}

void TAixeEntitys::LoadFromStream(TStream& stream)
{
    TNorDataList::LoadFromStream(stream);
    const int32_t v = LoadVersion();
    // A stream of version 1011 yields the four area values but not the shift and rotation, which
    // then keep their present values.
    if (v >= 1010)
        for (double* d : {&FMainArea.X1(), &FMainArea.Y1(), &FMainArea.X2(), &FMainArea.Y2()})
            ReadStreamDouble(stream, *d);
    if (v >= 1012)
        for (double* d : {&FOffset.X, &FOffset.Y, &FRoatPoint.X, &FRoatPoint.Y, &FRoatAngle})
            ReadStreamDouble(stream, *d);
}

void TAixeEntitys::XMLEnCode(TXMLNode XMLNode)
{
    TNorDataList::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("MainArea"), FMainArea.ToString());
    WriteXMLText(XMLNode, QStringLiteral("Offset"), XMLFloatToStr(FOffset.X) + QLatin1Char(',') + XMLFloatToStr(FOffset.Y));
    WriteXMLText(XMLNode, QStringLiteral("RoatPoint"),
                 XMLFloatToStr(FRoatPoint.X) + QLatin1Char(',') + XMLFloatToStr(FRoatPoint.Y));
    if (FRoatAngle != 0)
        WriteXMLText(XMLNode, QStringLiteral("RoatAngle"), XMLFloatToStr(FRoatAngle));
}

void TAixeEntitys::XMLDecode(TXMLNode XMLNode)
{
    TNorDataList::XMLDecode(XMLNode);
    FMainArea.FromString(ReadXMLText(XMLNode, QStringLiteral("MainArea")));
    // Parses "x,y", so "12.5,-3" gives (12.5, -3). Text that does not split into exactly two parts
    // gives a default vector.
    auto pair = [&](const QString& name) {
        const QStringList xy = ReadXMLText(XMLNode, name).split(QLatin1Char(','));
        return xy.size() == 2 ? TVec2(xy[0].trimmed().toDouble(), xy[1].trimmed().toDouble()) : TVec2();
    };
    FOffset = pair(QStringLiteral("Offset"));
    FRoatPoint = pair(QStringLiteral("RoatPoint"));
    FRoatAngle = ReadXMLText(XMLNode, QStringLiteral("RoatAngle")).toDouble();
}

void TAixeEntitys::DoDraw(ILogicalCanvas& canvas)
{
    for (int i = 0; i < Count(); ++i)
        Aixe(i)->DoDraw(canvas);
}

// ---- axis systems and the main area

namespace {

// The corners are at opposite extremes, so the first box grown into it sets both of them.
TARect emptyBox() { return TARect(EmptyRectCoord, EmptyRectCoord, -EmptyRectCoord, -EmptyRectCoord); }

void growBy(TARect& r, const TARect& b)
{
    r.ExpandTo(b.BottomLeft);
    r.ExpandTo(b.TopRight);
}

// The outline of a box as a rectangle figure.
std::unique_ptr<TRect> outline(const TARect& r)
{
    auto o = std::make_unique<TRect>();
    o->FormRect(r.BottomLeft, r.TopRight, 0);
    return o;
}

}  // namespace

void TAixeEntitys::DoCalcSysNumAear()
{
    TAxisLineSystem::DoIdentAxisGroup(this);
    std::map<int, std::vector<TEntity*>> groups;
    std::vector<int> order;
    for (int i = 0; i < Count(); ++i) {
        TAixeRec* a = Aixe(i);
        if (!a->Circle())
            continue;
        // The bubble's ID serves as the system number, so it is read after the grouping call
        // above. An axis without a bubble belongs to no system here.
        const int num = a->Circle()->ID();
        if (!groups.count(num))
            order.push_back(num);
        std::vector<TEntity*>& g = groups[num];
        g.push_back(a->Circle());
        if (a->BzLine())
            g.push_back(a->BzLine());
        for (TEntity* v : a->BzLineVs())
            g.push_back(v);
    }
    FSysNumAear.clear();
    for (int num : order) {
        TARect box = emptyBox();
        for (TEntity* e : groups[num])
            growBy(box, e->Range());
        FSysNumAear[num] = box;
    }
}

std::vector<TARect> TAixeEntitys::IdentAixeArea()
{
    // The kept boxes are reused as long as there are some; after the axes change, DoCalcSysNumAear
    // has to be called to refresh them.
    if (FSysNumAear.empty())
        DoCalcSysNumAear();
    std::vector<TARect> out;
    for (const auto& [num, box] : FSysNumAear)
        out.push_back(box);
    return out;
}

void TAixeEntitys::DoIdentMainAixeArea(const std::vector<TEntity*>* Elms, double pp)
{
    TAreaGroupList<TEntity> areas(std::make_shared<TAABBGetter>());
    TARect elmBox;
    if (Elms) {
        areas.SetLookSize(10000);
        for (TEntity* e : *Elms)
            areas.Add(e);
        areas.MergeArea();
        areas.Sort(TAreaGroupCountCompare<TEntity>(false));
        if (areas.Count() > 0) {
            elmBox = areas.GetAreaGroups(0)->Range();
            int taken = 0;
            for (int i = 0; i < areas.Count(); ++i) {
                const TAreaGroup<TEntity>* g = areas.GetAreaGroups(i);
                growBy(elmBox, g->Range());
                taken += g->Count();
                // Clusters are taken from the largest down until their share reaches pp. With 100
                // elements in clusters of 60, 30 and 10, a pp of 0.9 stops after two, while 0.95
                // takes all three.
                if (double(taken) / double(Elms->size()) >= pp)
                    break;
            }
        }
    }
    const std::vector<TARect> systems = IdentAixeArea();
    if (elmBox.IsZero()) {
        FMainArea = emptyBox();
        for (const TARect& b : systems)
            growBy(FMainArea, b);
        return;
    }
    FMainArea = elmBox;
    const std::unique_ptr<TRect> elmOutline = outline(elmBox);
    const TVec2 c = elmBox.Center();
    for (const TARect& b : systems) {
        const std::unique_ptr<TRect> o = outline(b);
        TPoint2DArray cross;
        const bool crosses = elmOutline->CrossDot(o.get(), cross, 0) > 0;
        // The centre test catches a system box that surrounds the element box, where the outlines
        // do not cross. A system lying wholly inside the element box needs no growth.
        if (crosses || (c.X >= b.X1() && c.X <= b.X2() && c.Y >= b.Y1() && c.Y <= b.Y2()))
            growBy(FMainArea, b);
    }
}

const QStringList& TAixeEntitys::AixeNames()
{
    // No elements are passed, so the area becomes the union of the system boxes and the 0.95 has
    // no effect.
    if (FMainArea.IsZero())
        DoIdentMainAixeArea(nullptr, 0.95);
    if (FFirst) {
        FAixeNames.clear();
        for (int i = 0; i < Count(); ++i) {
            TAixeRec* a = Aixe(i);
            if (a->AixeName().isEmpty() || !a->Circle() || !a->Circle()->InBox(FMainArea))
                continue;
            // The first spelling met is kept: "A1" followed by "a1" leaves "A1".
            if (!FAixeNames.contains(a->AixeName(), Qt::CaseInsensitive))
                FAixeNames << a->AixeName();
        }
        FFirst = false;
    }
    return FAixeNames;
}

TEntity* TAixeEntitys::GetBzLine(const QString& str)
{
    for (int i = 0; i < Count(); ++i) {
        TAixeRec* a = Aixe(i);
        // The comparison here is case-sensitive, unlike the one in AixeNames, and the main area is
        // used as it stands without being computed. The returned line still belongs to its axis.
        if (a->Circle() && a->Circle()->InBox(FMainArea) && a->AixeName() == str)
            return a->BzLine();
    }
    return nullptr;
}

bool TAixeEntitys::GetSameBasePoint(const QString& NameX, const QString& NameY, TVec2& AnsPoint)
{
    TEntity* l1 = GetBzLine(NameX);
    TEntity* l2 = GetBzLine(NameY);
    if (!l1 || !l2)
        return false;
    // The lines are lengthened as copies, so the grid is unchanged. Lines that do not cross, such
    // as parallel ones, give false and leave AnsPoint untouched.
    TSegment a, b;
    a.AssignFrom(l1);
    b.AssignFrom(l2);
    TEntityHelperEx::ExtendedLine(&a, -1);
    TEntityHelperEx::ExtendedLine(&b, -1);
    TPoint2DArray cross;
    if (a.CrossDot(&b, cross, 0.05) < 1 || cross.empty())
        return false;
    AnsPoint = cross.front();
    return true;
}

bool TAixeEntitys::GetSameBasePoint(TVec2& AnsPoint)
{
    return HaveBaseXY() && GetSameBasePoint(FBaseNameX, FBaseNameY, AnsPoint);
}

bool TAixeEntitys::NeedIdent()
{
    // Asking changes the answer for an old grid: one identified and stored at version 1010 gives
    // true on the first call and false afterwards. A grid not yet identified gives true however
    // often it is asked.
    const bool need = !(HaveIdent() && (LoadVersion() > 1010 || FCheckOldVer));
    FCheckOldVer = true;
    return need;
}
