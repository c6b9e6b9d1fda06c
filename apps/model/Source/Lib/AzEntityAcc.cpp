// Fittings: the branch records and their list, and the fitting element with
// its elbow, reducer and tee bodies.
#include "AzEntity.h"

#include "BasicFigures.h"
#include "ElmProps.h"
#include "GeoMath.h"
#include "NodeModel.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <cmath>
#include <numbers>

using elmprops::Prop;

namespace {

// Heights closer to 0 than this count as level when drawing. GetCanDraw2DDot and the choice of the
// level branch in a round elbow use the tighter 1e-12 instead.
constexpr double Eps = 0.0001;

double angleOf(const TVec2& v)
{
    return v.Angle();
}

// Vector angles are handled in degrees throughout, while the standard trigonometric functions take
// radians.
double rad(double deg)
{
    return deg * std::numbers::pi / 180;
}

// The test is exact, with no tolerance: a ZVect with even a tiny component counts as set, and its
// branch is then left out of a tee outline.
bool isZeroVec(const TVec2& v)
{
    return v.X == 0 && v.Y == 0;
}

}  // namespace

// ---- TAccRec

KV_CLASS_IMPL(TAccRec, TDataPacket)
{
    Prop<TAccRec>(ci, QStringLiteral("Point"), &TAccRec::Point, &TAccRec::SetPoint);
    Prop<TAccRec>(ci, QStringLiteral("Gg"), &TAccRec::Gg, &TAccRec::SetGg);
    Prop<TAccRec>(ci, QStringLiteral("Vect"), &TAccRec::Vect, &TAccRec::SetVect);
    Prop<TAccRec>(ci, QStringLiteral("ZVect"), &TAccRec::ZVect, &TAccRec::SetZVect);
    Prop<TAccRec>(ci, QStringLiteral("Hi"), &TAccRec::Hi, &TAccRec::SetHi);
    Prop<TAccRec>(ci, QStringLiteral("Gg2"), &TAccRec::Gg2, &TAccRec::SetGg2);
}

TAccRec::TAccRec()
{
    // LoadFromStream reads this class's fields only from version 1001 on, so the version raised
    // here must stay in step with that test.
    RaiseVersion(1001);
}

void TAccRec::AssignFrom(TDataPacket* sou)
{
    auto* r = dynamic_cast<TAccRec*>(sou);
    // A null source, one of another type and the record itself all leave the fields untouched.
    if (!r || r == this)
        return;
    FPoint = r->FPoint;
    FGg = r->FGg;
    FVect = r->FVect;
    FZVect = r->FZVect;
    FHi = r->FHi;
    FGg2 = r->FGg2;
}

void TAccRec::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    // The stream holds bare values without names, so this order must match LoadFromStream exactly;
    // FZVect comes last, after FGg2.
    StreamWriteVec2(stream, FPoint);
    WriteStreamString(stream, FGg);
    StreamWriteVec2(stream, FVect);
    WriteStreamDouble(stream, FHi);
    WriteStreamString(stream, FGg2);
    StreamWriteVec2(stream, FZVect);
}

void TAccRec::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    // Older records end after the base data. Reading on would consume bytes of whatever follows,
    // so the fields keep their present values.
    if (LoadVersion() <= 1000)
        return;
    StreamReadVec2(stream, FPoint);
    ReadStreamString(stream, FGg);
    StreamReadVec2(stream, FVect);
    ReadStreamDouble(stream, FHi);
    ReadStreamString(stream, FGg2);
    StreamReadVec2(stream, FZVect);
}

void TAccRec::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    XMLWriteVec2Attr(XMLNode, QStringLiteral("Point"), FPoint);
    WriteXMLAttr(XMLNode, QStringLiteral("Gg"), FGg);
    XMLWriteVec2Attr(XMLNode, QStringLiteral("Vect"), FVect);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Hi"), FHi);
    WriteXMLAttr(XMLNode, QStringLiteral("Gg2"), FGg2);
    XMLWriteVec2Attr(XMLNode, QStringLiteral("ZVect"), FZVect);
}

void TAccRec::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    XMLReadVec2Attr(XMLNode, QStringLiteral("Point"), FPoint);
    FGg = ReadXMLAttr(XMLNode, QStringLiteral("Gg"));
    XMLReadVec2Attr(XMLNode, QStringLiteral("Vect"), FVect);
    FHi = ReadXMLAttrFloat(XMLNode, QStringLiteral("Hi"));
    FGg2 = ReadXMLAttr(XMLNode, QStringLiteral("Gg2"));
    XMLReadVec2Attr(XMLNode, QStringLiteral("ZVect"), FZVect);
}

// ---- TAccList

KV_CLASS_IMPL(TAccList, TNorDataList)
{
    // No setter is given because SortByDirDim works the value out from the records.
    Prop<TAccList>(ci, QStringLiteral("Maxd"), &TAccList::Maxd, nullptr);
    Prop<TAccList>(ci, QStringLiteral("Draw2DDot"), &TAccList::Draw2DDot, &TAccList::SetDraw2DDot);
}

TAccList::TAccList()
{
    // The sort callback casts records to TAccRec without a check, so the list must hold no other
    // class.
    SetNewRecordClass(TAccRec::StaticClass());
}

// Sorts the branches by direction, then rotates the list so that the largest size leads. GetIsJxST
// and the tee outline in DrawRectBody read the records by position, so they depend on this order.
void TAccList::SortByDirDim()
{
    Sort([](TDataPacket* a, TDataPacket* b) {
        const double x = angleOf(static_cast<TAccRec*>(a)->Vect());
        const double y = angleOf(static_cast<TAccRec*>(b)->Vect());
        return std::fabs(x - y) < FloatTolerance ? 0 : (x < y ? -1 : 1);
    });
    FMaxd = 0;
    int n = 0;
    double prev = 0;
    for (int i = 0; i < Count(); ++i) {
        const double c = SafeStrToFloat(Rec(i)->Gg());
        const double a = angleOf(Rec(i)->Vect());
        // With three branches, a tie can move the lead so that the equal pair lands in places 0
        // and 1. Take 100 at 0 degrees, 50 at 90 and 100 at 180: the last ties with the first and
        // is not in line with its neighbour at 90, so n becomes 2 and the order turns into 180, 0,
        // 90. If the equal pair are already neighbours in line, the first of them keeps the lead.
        if (c > FMaxd || (Count() == 3 && c == FMaxd && !IsOnOneLineAngle(a, prev, 1))) {
            FMaxd = c;
            n = i;
        }
        prev = a;
    }
    // record n first, the cyclic order kept
    for (int k = 0; k < n; ++k)
        Move(0, Count() - 1);
}

// Joins the sizes with commas. For three branches the one off the straight run is put in the
// middle: 100, 100, 50 with the first two in line gives "100,50,100". With IsQj each part has both
// sizes, such as "200×100".
QString TAccList::ToGgString(bool IsQj) const
{
    auto s = [&](int i) {
        return IsQj ? Rec(i)->Gg() + QStringLiteral("×") + Rec(i)->Gg2() : Rec(i)->Gg();
    };
    auto line = [&](int i, int j) { return IsOnOneLineAngle(angleOf(Rec(i)->Vect()), angleOf(Rec(j)->Vect()), 5); };
    std::vector<int> order;
    if (Count() == 3) {
        // If records 0 and 1 form the run, 2 is the side branch. If 1 and 2 form it, 0 is the side
        // branch and the larger run end goes first: 50, 80, 100 gives "100,50,80". In the last
        // case the list order stands, which already has record 1 in the middle.
        if (line(0, 1))
            order = {0, 2, 1};
        else if (line(1, 2) && StrToIntRound(Rec(1)->Gg()) < StrToIntRound(Rec(2)->Gg()))
            order = {2, 0, 1};
        else if (line(1, 2))
            order = {1, 0, 2};
        else
            order = {0, 1, 2};
    } else {
        for (int i = 0; i < Count(); ++i)
            order.push_back(i);
    }
    QStringList parts;
    for (int i : order)
        parts << s(i);
    return parts.join(QLatin1Char(','));
}

// Tests for equal run ends with clearly smaller side branches. Run sizes are compared as text, so
// "100" and "100.0" differ, and empty sizes fail. For 100, 100, 50 a JxstDim of 0.6 gives 60 > 50,
// hence true and MaxDim 100; a factor of 0.5 gives 50 > 50, hence false and MaxDim 0.
bool TAccList::GetIsJxST(double JxstDim, double& MaxDim) const
{
    auto whole = [&](int i) { return StrToIntRound(Rec(i)->Gg()); };
    bool result = false;
    if (Count() == 3)
        result = Rec(0)->Gg() == Rec(1)->Gg() && !Rec(0)->Gg().isEmpty() && whole(0) * JxstDim > whole(2);
    else if (Count() == 4)
        result = Rec(0)->Gg() == Rec(2)->Gg() && !Rec(0)->Gg().isEmpty() && whole(0) * JxstDim > whole(1) &&
                 whole(0) * JxstDim > whole(3);
    MaxDim = result ? whole(0) : 0;
    return result;
}

// True when at most one branch is level, as with a pipe that turns up or down; an empty list also
// passes. Two level branches need lines in plan and so rule the dot out.
bool TAccList::GetCanDraw2DDot() const
{
    int level = 0;
    for (int i = 0; i < Count(); ++i)
        if (std::fabs(Rec(i)->Hi()) <= 1e-12)
            ++level;
    return level <= 1;
}

// ---- TElmAcc

KV_CLASS_IMPL(TElmAcc, TElmCountDot)
{
    SetClassEditAttribute(ci, QStringLiteral("管件"));
    Prop<TElmAcc>(ci, QStringLiteral("Size"), &TElmAcc::Size, &TElmAcc::SetSize);
    Prop<TElmAcc>(ci, QStringLiteral("Num"), &TElmAcc::Num, &TElmAcc::SetNum);
    Prop<TElmAcc>(ci, QStringLiteral("EndHi"), &TElmAcc::EndHi, &TElmAcc::SetEndHi);
    Prop<TElmAcc>(ci, QStringLiteral("AccList"), &TElmAcc::AccList, &TElmAcc::SetAccList);
    Prop<TElmAcc>(ci, QStringLiteral("MaxSize"), &TElmAcc::MaxSize, &TElmAcc::SetMaxSize);
    // Has no setter, since MaxHd is worked out from the branches on each call.
    Prop<TElmAcc>(ci, QStringLiteral("MaxHd"), &TElmAcc::MaxHd, nullptr);
    Prop<TElmAcc>(ci, QStringLiteral("IsQj"), &TElmAcc::IsQj, &TElmAcc::SetIsQj);
}

TElmAcc::TElmAcc() : FAccList(std::make_unique<TAccList>()) {}

TElmAcc::TElmAcc(double x, double y) : TElmAcc()
{
    FInnerEntity = std::make_unique<TPointFigure>(TVec2(x, y));
}

TVec2 TElmAcc::GetPosition() const
{
    // The inner figure must already be a TPointFigure, as the constructor with coordinates makes
    // it; the pointer is used without a null test.
    return InnerAs<TPointFigure>()->Point();
}

void TElmAcc::SetPosition(const TVec2& P)
{
    InnerAs<TPointFigure>()->SetPoint(P);
}

TElmColorRec TElmAcc::GetColor2D()
{
    return ElmColorOf(0x4080FF);
}

// Both heights must move together: DrawRectBody places flat boards at FHi, while the round bodies
// and the upright rectangular elbow start from FEndHi.
void TElmAcc::SetEndHi(double v)
{
    FEndHi = v;
    FHi = v;
}

void TElmAcc::SetAccList(TAccList* v)
{
    // the list stays the fitting's own: the given one is copied
    if (v && v != FAccList.get())
        FAccList->AssignFrom(v);
}

// A positive FMaxSize, whether set, loaded or computed earlier, is returned as it is. Zero or less
// means not known yet and triggers a scan of the branches, with the result cached.
double TElmAcc::MaxSize() const
{
    if (FMaxSize <= 0) {
        double m = 0;
        for (int i = 0; i < FAccList->Count(); ++i)
            m = std::max(m, SafeStrToFloat(FAccList->Rec(i)->Gg()));
        FMaxSize = m;
    }
    return FMaxSize;
}

double TElmAcc::MaxHd() const
{
    double m = 0;
    for (int i = 0; i < FAccList->Count(); ++i)
        m = std::max(m, SafeStrToFloat(FAccList->Rec(i)->Gg2()));
    return m;
}

// Tells whether exactly two branches form a bend. If either branch point lies within 5 of the
// fitting in plan, the branch runs vertically, so IsVect is set and the plan angle is not tested.
bool TElmAcc::CheckIsAngleHead(bool& IsVect, double MaxAngle) const
{
    IsVect = false;
    if (FAccList->Count() != 2)
        return false;
    const TAccRec* r0 = FAccList->Rec(0);
    const TAccRec* r1 = FAccList->Rec(1);
    const TVec2 p = GetPosition();
    if (p.Equal(r0->Point(), 5) || p.Equal(r1->Point(), 5)) {
        IsVect = true;
        return true;
    }
    double x = std::fabs(angleOf(r0->Vect()) - angleOf(r1->Vect()));
    // Takes the shorter way round: directions 350 and 10 differ by 340, which becomes 20.
    if (x > 180)
        x = 360 - x;
    return x <= MaxAngle;
}

// Recognises a straight size change: two opposite branches, within 2 degrees, of unequal size and
// with the same ZVect angle. The difference needs no folding, because 360 - d is as far from 180
// as d is.
bool TElmAcc::CheckIsDxtHead() const
{
    if (FAccList->Count() != 2)
        return false;
    const TAccRec* r0 = FAccList->Rec(0);
    const TAccRec* r1 = FAccList->Rec(1);
    const double d = std::fabs(angleOf(r0->Vect()) - angleOf(r1->Vect()));
    return std::fabs(d - 180) <= 2 && SafeStrToFloat(r0->Gg()) - SafeStrToFloat(r1->Gg()) != 0 &&
           angleOf(r0->ZVect()) - angleOf(r1->ZVect()) == 0;
}

// Builds a seven-point elbow outline around the origin, with its arms along d and d + s degrees.
// For a=125, b=80, c=100, d=0, s=90 the outer corner G is (-50,-50) and the inner corner N is
// (50,50). The first arm ends at x = 138.4 from y = -50 to 50, and the inner corner is cut between
// (106.6,50) and (50,106.6). The sweep s must not be 0 or 360, as sin f is a divisor.
TPoint2DArray TElmAcc::CreateElbowPoints(double a, double b, double c, double d, double s, bool Flag)
{
    const TVec2 u1 = TVec2(1, 0).Roate(d);
    const TVec2 u2 = u1.Roate(s);
    const TVec2 m = u1.Roate(s / 2);
    const double f = rad(std::fabs(s) / 2);
    TVec2 G, N;
    if (Flag) {
        G = -m * (c / std::sin(f));
    } else {
        G = -m * ((c / 2) / std::sin(f));
        N = m * ((c / 2) / std::sin(f));
    }
    // N lies c * cot further along each arm than G, so the outer edges need that extra length for
    // the end faces to be square to the arms.
    const double cot = std::cos(f) / std::sin(f);
    return {G,
            G + u1 * (a * std::cos(f) + c * cot),
            N + u1 * (a * std::cos(f)),
            N + u1 * (b * std::cos(f)),
            N + u2 * (b * std::cos(f)),
            N + u2 * (a * std::cos(f)),
            G + u2 * (a * std::cos(f) + c * cot)};
}

void TElmAcc::Draw2D(ILogicalCanvas& Canvas)
{
    Canvas.SetLayerDeep(170);
    const TByteColor k = GetColor2D().Color;
    const TVec2 p = GetPosition();
    if (FAccList->Draw2DDot()) {
        Canvas.DrawCircle(DrawID(), p.X, p.Y, Size() / 2 + 10, k, false, true);
        return;
    }
    for (int i = 0; i < FAccList->Count(); ++i) {
        const TAccRec* r = FAccList->Rec(i);
        // Only level branches are drawn as lines; a rising or falling one has no true length in
        // plan.
        if (std::fabs(r->Hi()) < Eps)
            Canvas.DrawWLine(DrawID(), p.X, p.Y, r->Point().X, r->Point().Y, 21, k);
    }
}

void TElmAcc::Draw3D(ILogicalCanvas& Canvas, bool onlyFram)
{
    // The rectangular body takes no frame flag. In the round body only the separate branches
    // honour onlyFram; elbows ignore it.
    if (IsQj())
        DrawRectBody(Canvas);
    else
        DrawRoundBody(Canvas, onlyFram);
}

void TElmAcc::DrawRoundBody(ILogicalCanvas& Canvas, bool onlyFram)
{
    const TVec2 P = GetPosition();
    const int32_t id = DrawID();
    bool isVect = false;
    if (CheckIsAngleHead(isVect, 170)) {
        const double S = std::max(MaxSize(), 20.0);
        const double R = TElmPipeBase::CalcAngleHeadRadius(S, 1.25);
        const TPoint2DArray section = CreateCirclePoints(S / 2, 0, 0, 0);
        TAccRec* r0 = FAccList->Rec(0);
        TAccRec* r1 = FAccList->Rec(1);
        if (std::fabs(r0->Hi()) < Eps && std::fabs(r1->Hi()) < Eps) {
            if (angleOf(r0->Vect()) > angleOf(r1->Vect()))
                std::swap(r0, r1);
            // Works out how far along each branch the bend starts. Branches at 0 and 240 give diff
            // 240, then x = 60 and t = R * tan(30), about 57.7 for R = 100. Since diff exceeds
            // 180, the arc also gets true for its fourth argument.
            const double diff = angleOf(r1->Vect()) - angleOf(r0->Vect());
            double x = diff;
            if (x < 0)
                x += 360;
            if (x >= 180)
                x -= 180;
            if (x > 90)
                x = 180 - x;
            const double t = R * std::tan(rad(x) / 2);
            try {
                const TArc arc(P + r0->Vect() * t, P + r1->Vect() * t, R, diff > 180, false);
                const TVec2 a = arc.GetStartPoint(), b = arc.GetEndPoint(), c = arc.center();
                Draw3DArc(Canvas, id, section, TVec3(a.X, a.Y, FEndHi), TVec3(b.X, b.Y, FEndHi),
                          TVec3(c.X, c.Y, FEndHi), arc.SweepAngle());
            } catch (const std::exception&) {
                // a bend that cannot be built is left out
            }
        } else if (!(std::fabs(r0->Hi()) <= 1e-12 && std::fabs(r1->Hi()) <= 1e-12)) {
            // One branch is level and the other vertical. With P at (0,0), the level branch along
            // +X, R = 50, FEndHi = 3000 and Vect().Y = 1, the bend runs from A (50,0,3000) to B
            // (0,0,3050). Its centre C (50,0,3050) is 50 from both.
            const TAccRec* h = std::fabs(r0->Hi()) <= 1e-12 ? r0 : r1;
            const TAccRec* v = h == r0 ? r1 : r0;
            const TVec2 ap = P + h->Vect() * R;
            const TVec3 A(ap.X, ap.Y, FEndHi);
            const TVec3 B(P.X, P.Y, FEndHi + v->Vect().Y * R);
            const TVec3 C(ap.X, ap.Y, B.Z);
            TVec2 n = ap - P;
            if (n.Length() > 1e-9)
                n = n / n.Length();
            n = n.Roate(90);
            if (A.Z > B.Z)
                n = -n;
            double alpha = n.Angle();
            // Only the sign of the sweep depends on alpha. Folding angles above 315 to below 45
            // makes one half-circle, from just past 315 through 0 to 135, give 1 and the other
            // give -1.
            if (alpha > 315)
                alpha = 360 - alpha;
            Draw3DArc(Canvas, id, section, A, B, C, alpha > 135 ? -1 : 1);
        }
        return;
    }
    for (int i = 0; i < FAccList->Count(); ++i) {
        const TAccRec* r = FAccList->Rec(i);
        // Each branch starts one unit behind the centre and one above FEndHi, so the bodies
        // overlap where they meet. The diameter is the size plus 4, but at least 24.
        const TVec2 a = P - r->Vect() * 1;
        const TVec3 A(a.X, a.Y, FEndHi + 1);
        const TVec3 B(r->Point().X, r->Point().Y, FEndHi + r->Hi());
        const double D = std::max(SafeStrToFloat(r->Gg()) + 4, 24.0);
        const TPoint2DArray section = CreateCirclePoints(D / 2, 0, 0, 0);
        if (onlyFram)
            Draw3DFramLine(Canvas, id, section, A, B);
        else
            Draw3DLine(Canvas, id, section, A, B, false);
    }
}

// Draws one of four shapes: a level elbow, an upright elbow, a reducer or a tee outline. Sizes are
// raised to at least 80 before the margin of 2, so W and T are never below 82.
void TElmAcc::DrawRectBody(ILogicalCanvas& Canvas)
{
    const TVec2 P = GetPosition();
    const int32_t id = DrawID();
    const double W = std::max(MaxSize(), 80.0) + 2;
    const double T = std::max(MaxHd(), 80.0) + 2;
    const double a = W / 2 + 2;
    const double R1 = 1.25 * W, R2 = 0.8 * W;
    const TVec3 up(0, 0, 1);
    bool isVect = false;
    if (CheckIsAngleHead(isVect, 170)) {
        TAccRec* r0 = FAccList->Rec(0);
        TAccRec* r1 = FAccList->Rec(1);
        // Branches at 0 and 270 differ by 270, so they are swapped; the sweep then starts at 270
        // and comes to 0 - 270 + 360 = 90.
        if (angleOf(r1->Vect()) - angleOf(r0->Vect()) > 180)
            std::swap(r0, r1);
        if (!isVect) {
            double s = angleOf(r1->Vect()) - angleOf(r0->Vect());
            if (s < 0)
                s += 360;
            TPoint2DArray pts = CreateElbowPoints(R1, R2, W, angleOf(r0->Vect()), s, false);
            for (TVec2& q : pts)
                q = q + P;
            DrawBoard(Canvas, id, up, pts, T, FHi);
            return;
        }
        // An upright elbow bends in the height plane, so its profile is scaled by T; the width
        // becomes the length of the extrusion from pa to pb.
        const double R1v = 1.25 * T, R2v = 0.8 * T;
        const double z0 = angleOf(r0->ZVect()), z1 = angleOf(r1->ZVect());
        if (z0 - z1 == 0)
            return;
        // Gives the tilt from the horizontal, 0 to 90: both 170 and 190 become 10. The branch with
        // the smaller tilt is taken as the level one.
        auto fold = [](double x) {
            if (x >= 180)
                x -= 180;
            if (x > 90)
                x -= 180;
            return std::fabs(x);
        };
        const TAccRec* h;
        if (z0 == 0)
            h = r0;
        else if (z1 == 0)
            h = r1;
        else
            h = fold(z0) < fold(z1) ? r0 : r1;
        const TAccRec* v = h == r0 ? r1 : r0;
        double u, w;
        const double gamma = angleOf(v->ZVect());
        // Without a ZVect the level branch has no angle in the profile, so its plan direction
        // picks side 0 or 180. At exactly 90 degrees the other branch decides: upward gives 180,
        // otherwise 0.
        if (isZeroVec(h->ZVect())) {
            const double beta = angleOf(h->Vect());
            const bool turn = (v->ZVect().Y > 0 && beta >= 90 && beta < 270) ||
                              (v->ZVect().Y <= 0 && beta > 90 && beta < 270);
            const double u0 = turn ? 180 : 0;
            if (u0 > gamma) {
                w = u0 - gamma;
                u = w > 180 ? angleOf(h->ZVect()) : gamma;
            } else {
                // u is the start angle and w the sweep. For u0 = 0 and gamma = 270, w is 270, so
                // the start moves to 270 and the sweep is later cut to 90, which ends at 0 again.
                w = gamma - u0;
                u = w > 180 ? gamma : u0;
            }
        } else {
            const double alpha = angleOf(h->ZVect());
            if (alpha > gamma) {
                w = alpha - gamma;
                u = w > 180 ? alpha : gamma;
            } else {
                w = gamma - alpha;
                u = w > 180 ? gamma : alpha;
            }
        }
        if (w > 180)
            w = 360 - w;
        const double beta = angleOf(h->Vect());
        // Choosing the turn by side keeps the extrusion axis the same for opposite branches: plan
        // directions 0 and 180 give the same pa and pb. The side itself is carried by the profile
        // angle.
        const bool right = (beta >= 0 && beta <= 90) || (beta >= 270 && beta <= 360);
        const TVec2 pa = P + h->Vect().Roate(right ? -90 : 90) * a;
        const TVec2 pb = P + h->Vect().Roate(right ? 90 : -90) * a;
        // This is half the height above FEndHi: a MaxHd of 200 gives T = 202 and an offset of 100.
        const double z = FEndHi + T / 2 - 1;
        Draw3DLine(Canvas, id, CreateElbowPoints(R1v, R2v, T, u, w, false), TVec3(pa.X, pa.Y, z),
                   TVec3(pb.X, pb.Y, z), false);
        return;
    }
    TPoint2DArray outline;
    // The outline is a four-point taper. Sizes 200 and 100 give W = 202, so the faces lie 121.2
    // from the centre with half widths of 100 and 50.
    if (CheckIsDxtHead()) {
        for (int i = 0; i < 2; ++i) {
            const TAccRec* r = FAccList->Rec(i);
            const double e = std::max(SafeStrToFloat(r->Gg()), 80.0) / 2;
            const TVec2 q = P + r->Vect() * (0.6 * W);
            outline.push_back(q + r->Vect().Roate(-90) * e);
            outline.push_back(q + r->Vect().Roate(90) * e);
        }
    } else if (FAccList->Count() > 2) {
        for (int i = 0; i < FAccList->Count(); ++i) {
            const TAccRec* r = FAccList->Rec(i);
            if (!isZeroVec(r->ZVect()))
                continue;
            const double e = std::max(SafeStrToFloat(r->Gg()), 80.0) / 2;
            const TVec2 q = P + r->Vect() * R2;
            const TVec2 t = P + r->Vect() * R1;
            outline.push_back(q + r->Vect().Roate(-90) * e);
            outline.push_back(t + r->Vect().Roate(-90) * e);
            outline.push_back(t + r->Vect().Roate(90) * e);
            outline.push_back(q + r->Vect().Roate(90) * e);
        }
    } else {
        // Two aligned branches of equal size, or fewer than two branches, get no body.
        return;
    }
    DrawBoard(Canvas, id, up, outline, T, FHi);
}

void TElmAcc::Clear()
{
    TElmCountDot::Clear();
    FNum = 0;
    FEndHi = 0;
    // Zero makes MaxSize scan the branches again once the list is refilled.
    FMaxSize = 0;
    FAccList->Clear();
}

void TElmAcc::AssignFrom(TDataPacket* sou)
{
    // The test guards only this class's own fields; a source of another type is still handed to
    // the base.
    if (auto* e = dynamic_cast<TElmAcc*>(sou); e && e != this) {
        FNum = e->FNum;
        FEndHi = e->FEndHi;
        FAccList->AssignFrom(e->FAccList.get());
    }
    TElmCountDot::AssignFrom(sou);
}

void TElmAcc::SaveToStream(TStream& stream)
{
    TElmCountDot::SaveToStream(stream);
    WriteStreamInteger(stream, FNum);
    WriteStreamDouble(stream, FEndHi);
    // The raw field is written rather than MaxSize(), so a size not yet worked out stays 0 and is
    // computed after loading.
    WriteStreamDouble(stream, FMaxSize);
    FAccList->SaveToStream(stream);
}

void TElmAcc::LoadFromStream(TStream& stream)
{
    TElmCountDot::LoadFromStream(stream);
    // Streams before version 1036 hold none of these four values, so reading stops after the base
    // part. From there on the order must match SaveToStream.
    if (LoadVersion() < 1036)
        return;
    ReadStreamInteger(stream, FNum);
    ReadStreamDouble(stream, FEndHi);
    ReadStreamDouble(stream, FMaxSize);
    FAccList->LoadFromStream(stream);
}

void TElmAcc::XMLEnCode(TXMLNode XMLNode)
{
    TElmCountDot::XMLEnCode(XMLNode);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Num"), FNum);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("EndHi"), FEndHi);
    // As in the stream, the raw field is stored, and 0 leaves the size to be found from the
    // branches.
    WriteXMLAttrFloat(XMLNode, QStringLiteral("MaxSize"), FMaxSize);
    WriteXMLPacket(XMLNode, QStringLiteral("AccList"), FAccList.get());
}

void TElmAcc::XMLDecode(TXMLNode XMLNode)
{
    TElmCountDot::XMLDecode(XMLNode);
    FNum = ReadXMLAttrInteger(XMLNode, QStringLiteral("Num"));
    FEndHi = ReadXMLAttrFloat(XMLNode, QStringLiteral("EndHi"));
    FMaxSize = ReadXMLAttrFloat(XMLNode, QStringLiteral("MaxSize"));
    ReadXMLPacket(XMLNode, QStringLiteral("AccList"), FAccList.get());
}
