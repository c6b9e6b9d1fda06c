/*
 * Implements the shared base of the model elements and the point element built on it. A
 * TModelElement keeps texts and placement beside an inner plan entity; Draw2D recolours and draws
 * that entity, while the 3D helpers shift relative points by BasePoint, check them, have the mesh
 * generator build a body and pass it to the canvas. Saving and loading run base class first and in
 * one fixed field order, with version thresholds for older streams. TElmCountDot builds its inner
 * block on the first SetPosition, and its position is read from that block. The registration at
 * the end makes the element kinds known to the class manager and the figure registry.
 */
#include "AzEntity.h"

#include "BasicFigures.h"
#include "CADBlock.h"
#include "ClassManager.h"
#include "ElmProps.h"
#include "EntityRegistry.h"
#include "GeoMath.h"
#include "MeshGenerator.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <cmath>
#include <numbers>

using Mesh::TMeshGenerator;

namespace {
// The canvas interface names the mesh by a type of its own that the mesh
// library's class stands for; canvases that read it cast it back.
const ::TMesh* CanvasMesh(const std::unique_ptr<Mesh::TMesh>& m)
{
    // Ownership stays with the unique_ptr, so the pointer is good for the length of the canvas
    // call and must not be kept.
    return reinterpret_cast<const ::TMesh*>(m.get());
}
}  // namespace
using elmprops::Prop;

// ---- property text forms

namespace elmprops {

QString VecText(const TVec2& v)
{
    // Fifteen significant digits keep typed decimals short, so (0.1, 2500) becomes "0.1,2500".
    // QString::arg writes a point as decimal sign whatever the locale, which leaves the comma free
    // as the separator Vec2OfText splits on.
    return QStringLiteral("%1,%2").arg(v.X, 0, 'g', 15).arg(v.Y, 0, 'g', 15);
}

QString VecText(const TVec3& v)
{
    return QStringLiteral("%1,%2,%3").arg(v.X, 0, 'g', 15).arg(v.Y, 0, 'g', 15).arg(v.Z, 0, 'g', 15);
}

static double partOf(const QStringList& parts, int i)
{
    // A missing part and a part that is no number both read as 0, so "12" becomes (12, 0); parts
    // beyond those asked for are ignored.
    return i < parts.size() ? parts[i].trimmed().toDouble() : 0.0;
}

TVec2 Vec2OfText(const QString& s)
{
    const QStringList parts = s.split(QLatin1Char(','));
    return TVec2(partOf(parts, 0), partOf(parts, 1));
}

TVec3 Vec3OfText(const QString& s)
{
    const QStringList parts = s.split(QLatin1Char(','));
    return TVec3(partOf(parts, 0), partOf(parts, 1), partOf(parts, 2));
}

}  // namespace elmprops

TElmColorRec ElmColorOf(TColor c, int32_t tag, uint8_t alpha)
{
    TElmColorRec r;
    r.Tag = tag;
    r.Color = TByteColor(c);
    // The colour value carries no alpha of its own, so alpha is set after the conversion.
    r.Color.SetAlpha(alpha);
    return r;
}

// ---- TModelElement

KV_CLASS_IMPL(TModelElement, TDynEntity)
{
    DefineInterface<TModelElement, IPropertyObject>(ci);
    Prop<TModelElement>(ci, QStringLiteral("SysNum"), &TModelElement::SysNum, &TModelElement::SetSysNum);
    Prop<TModelElement>(ci, QStringLiteral("SubType"), &TModelElement::SubType, &TModelElement::SetSubType);
    Prop<TModelElement>(ci, QStringLiteral("Group"), &TModelElement::Group, &TModelElement::SetGroup);
    Prop<TModelElement>(ci, QStringLiteral("Memo"), &TModelElement::Memo, &TModelElement::SetMemo);
    Prop<TModelElement>(ci, QStringLiteral("BaseZ"), &TModelElement::BaseZ, &TModelElement::SetBaseZ);
    Prop<TModelElement>(ci, QStringLiteral("Offset"), &TModelElement::Offset, &TModelElement::SetOffset);
    Prop<TModelElement>(ci, QStringLiteral("ElmSize"), &TModelElement::ElmSize, &TModelElement::SetElmSize);
    Prop<TModelElement>(ci, QStringLiteral("NeedOftLen"), &TModelElement::NeedOftLen, &TModelElement::SetNeedOftLen);
}

TModelElement::TModelElement()
{
    // LoadFromStream tests LoadVersion against 1030, 1031 and 1035. A newly stored field needs a
    // higher number here and a matching threshold there.
    RaiseVersion(1036);
}

TElmColorRec TModelElement::GetColor2D()
{
    // The three channels are equal, so the blue-green-red order of the value makes no difference.
    return ElmColorOf(0x808080);
}

void TModelElement::Draw2D(ILogicalCanvas& Canvas)
{
    try {
        // SetColor is virtual and runs before Draw, so a kind with a composite inner entity can
        // pass the colour on to its parts, as TElmCountDot does. The element keeps this colour
        // afterwards.
        SetColor(GetColor2D().Color);
        Draw(Canvas);
    } catch (const std::exception&) {
        // a broken element draws nothing; the plan goes on
    }
}

void TModelElement::Draw3D(ILogicalCanvas&, bool) {}

void TModelElement::Clear()
{
    TDynEntity::Clear();
    FName.clear();
    FSubType.clear();
    FGroup.clear();
    FMemo.clear();
    FElmSize.clear();
    FNeedOftLen = true;
}

void TModelElement::AssignFrom(TDataPacket* sou)
{
    // The element's own fields are copied when the source is another TModelElement; the base class
    // gets the source in either case and decides for itself.
    if (auto* e = dynamic_cast<TModelElement*>(sou); e && e != this) {
        FName = e->FName;
        FSubType = e->FSubType;
        FGroup = e->FGroup;
        FMemo = e->FMemo;
        // The system number has no field here: it lives in the base entity's colour method, so it
        // is copied through its accessors.
        SetSysNum(e->SysNum());
        FBaseZ = e->FBaseZ;
        FOffset = e->FOffset;
        FElmSize = e->FElmSize;
        FNeedOftLen = e->FNeedOftLen;
    }
    TDynEntity::AssignFrom(sou);
}

void TModelElement::SaveToStream(TStream& stream)
{
    // The order written here is the order LoadFromStream reads. The stream holds no field names,
    // so a swapped or inserted write would shift everything after it.
    TDynEntity::SaveToStream(stream);
    WriteStreamString(stream, FSubType);
    WriteStreamString(stream, FGroup);
    WriteStreamString(stream, FMemo);
    WriteStreamString(stream, FElmSize);
    WriteStreamDouble(stream, FBaseZ);
    StreamWriteVec2(stream, FOffset);
    WriteStreamBoolean(stream, FNeedOftLen);
}

void TModelElement::LoadFromStream(TStream& stream)
{
    TDynEntity::LoadFromStream(stream);
    // Fields newer than the stream are not read and keep their present values: version 1032
    // supplies the four texts but leaves FBaseZ, FOffset and FNeedOftLen alone.
    const int32_t v = LoadVersion();
    if (v >= 1030) {
        ReadStreamString(stream, FSubType);
        ReadStreamString(stream, FGroup);
        ReadStreamString(stream, FMemo);
    }
    if (v >= 1031)
        ReadStreamString(stream, FElmSize);
    if (v >= 1035) {
        ReadStreamDouble(stream, FBaseZ);
        StreamReadVec2(stream, FOffset);
        ReadStreamBoolean(stream, FNeedOftLen);
    }
}

void TModelElement::XMLEnCode(TXMLNode XMLNode)
{
    TDynEntity::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("Name"), FName);
    WriteXMLAttr(XMLNode, QStringLiteral("SubType"), FSubType);
    WriteXMLAttr(XMLNode, QStringLiteral("Group"), FGroup);
    WriteXMLAttr(XMLNode, QStringLiteral("Memo"), FMemo);
    WriteXMLAttr(XMLNode, QStringLiteral("ElmSize"), FElmSize);
}

void TModelElement::XMLDecode(TXMLNode XMLNode)
{
    TDynEntity::XMLDecode(XMLNode);
    FName = ReadXMLAttr(XMLNode, QStringLiteral("Name"));
    FSubType = ReadXMLAttr(XMLNode, QStringLiteral("SubType"));
    FGroup = ReadXMLAttr(XMLNode, QStringLiteral("Group"));
    FMemo = ReadXMLAttr(XMLNode, QStringLiteral("Memo"));
    FElmSize = ReadXMLAttr(XMLNode, QStringLiteral("ElmSize"));
}

TPoint2DArray TModelElement::CreateCirclePoints(double Radius, int bs, double cx, double cy)
{
    // The cap of 14 bounds the mesh size of thick pipes. Radius 10 gives 3 + 4 = 7 points and
    // radius 60 gives 20 + 4, cut to 14.
    if (bs == 0)
        bs = std::min(static_cast<int>(std::nearbyint(Radius / 3)) + 4, 14);
    TPoint2DArray pts;
    if (bs <= 0)
        return pts;
    pts.reserve(size_t(bs));
    for (int i = 0; i < bs; ++i) {
        // The points start on the +X side and run counterclockwise, without repeating the first at
        // the end. Radius 10 with 4 points about (0, 0) gives (10, 0), (0, 10), (-10, 0) and (0,
        // -10), up to rounding.
        const double a = i * 2 * std::numbers::pi / bs;
        pts.emplace_back(cx + Radius * std::cos(a), cy + Radius * std::sin(a));
    }
    return pts;
}

// ---- the shared 3D operations

namespace {

// Lengths, widths, heights and thicknesses below this count as zero, and no body is generated for
// them.
constexpr double MinBodyLength = 1e-6;

bool finite3(const TVec3& p)
{
    return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}

double dist3(const TVec3& a, const TVec3& b)
{
    return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}

// At least three finite points spanning some width and some height.
bool sectionUsable(const TPoint2DArray& poly)
{
    if (poly.size() < 3)
        return false;
    double x1 = poly[0].X, x2 = x1, y1 = poly[0].Y, y2 = y1;
    for (const TVec2& p : poly) {
        // NaN has to be caught here, because std::min and std::max would keep the old bound and
        // hide it from the size test below.
        if (!std::isfinite(p.X) || !std::isfinite(p.Y))
            return false;
        x1 = std::min(x1, p.X);
        x2 = std::max(x2, p.X);
        y1 = std::min(y1, p.Y);
        y2 = std::max(y2, p.Y);
    }
    // This measures the bounding box: (0, 0), (5, 0), (10, 0) is refused because its height is 0.
    return x2 - x1 >= MinBodyLength && y2 - y1 >= MinBodyLength;
}

TVec3 raised(const TVec3& p, double h)
{
    return TVec3(p.X, p.Y, p.Z + h);
}

}  // namespace

void TModelElement::Draw3DLine(ILogicalCanvas& Canvas, int32_t DrawID, const TPoint2DArray& poly, const TVec3& S,
                               const TVec3& E, bool onlyFram)
{
    const TVec3 B = BasePoint();
    const TVec3 P0 = S + B;
    const TVec3 P1 = E + B;
    const bool finite = finite3(P0) && finite3(P1);
    std::unique_ptr<Mesh::TMesh> mesh;
    // The tests run before the generator is called, so a degenerate run gets no mesh while its
    // axis is still drawn below.
    if (finite && dist3(P0, P1) >= MinBodyLength && sectionUsable(poly))
        mesh = TMeshGenerator::Gen(poly, P0, P1, true);
    const TByteColor C = GetColor3D().Color;
    if (finite)
        Canvas.Draw3DLines(DrawID, {P0, P1}, C);
    // onlyFram flips both flags together, so one of the two is set in either mode.
    if (mesh)
        Canvas.DrawMesh(DrawID, CanvasMesh(mesh), C, !onlyFram, onlyFram);
}

void TModelElement::Draw3DRectLine(ILogicalCanvas& Canvas, int32_t DrawID, double Width, double Height,
                                   const TVec3& S, const TVec3& E, bool onlyFram)
{
    const TVec3 B = BasePoint();
    const TVec3 SB = S + B;
    const TVec3 EB = E + B;
    const bool finite = finite3(SB) && finite3(EB) && std::isfinite(Width) && std::isfinite(Height);
    const TByteColor C = GetColor3D().Color;
    if (finite && dist3(SB, EB) >= MinBodyLength && std::fabs(Width) >= MinBodyLength &&
        std::fabs(Height) >= MinBodyLength) {
        // S and E lie on the lower edge for a positive Height, and Width is passed as the wall
        // thickness. A start at Z 3000 with Height 200 gives a wall from 3000 to 3200.
        std::unique_ptr<Mesh::TMesh> mesh =
            TMeshGenerator::GenWall(SB, EB, raised(EB, Height), raised(SB, Height), {}, {}, Width);
        if (mesh)
            Canvas.DrawMesh(DrawID, CanvasMesh(mesh), C, !onlyFram, onlyFram);
    }
    // The axis is drawn at half height, which is Z 3100 for a wall from 3000 to 3200, even when
    // the body was too small for a mesh.
    if (finite)
        Canvas.Draw3DLines(DrawID, {raised(SB, Height / 2), raised(EB, Height / 2)}, C);
}

void TModelElement::Draw3DArc(ILogicalCanvas& Canvas, int32_t DrawID, const TPoint2DArray& poly, const TVec3& S,
                              const TVec3& E, const TVec3& Center, double SweepAngle)
{
    const TVec3 B = BasePoint();
    const TVec3 SB = S + B;
    const TVec3 EB = E + B;
    const TVec3 CB = Center + B;
    if (!finite3(SB) || !finite3(EB) || !finite3(CB) || !std::isfinite(SweepAngle) || !sectionUsable(poly))
        return;
    // The base point cancels out in a difference, so the relative points serve here. The radius is
    // measured in plan, as the arc lies in the XY plane.
    const double radius = std::hypot(S.X - Center.X, S.Y - Center.Y);
    // This is the arc length for a sweep in degrees: radius 1000 and 90 degrees give about 1571. A
    // sweep of 0 ends here, so the choice below sees a real sign.
    if (radius * std::fabs(SweepAngle) * std::numbers::pi / 180 < MinBodyLength)
        return;
    // A negative sweep swaps the two ends, so the generator receives the arc in the same turning
    // sense for both signs.
    std::unique_ptr<Mesh::TMesh> mesh = SweepAngle > 0 ? TMeshGenerator::GenArcXY(poly, CB, SB, EB, 0, true)
                                                 : TMeshGenerator::GenArcXY(poly, CB, EB, SB, 0, true);
    if (mesh)
        Canvas.DrawMesh(DrawID, CanvasMesh(mesh), GetColor3D().Color, true, false);
}

void TModelElement::Draw3DFramLine(ILogicalCanvas& Canvas, int32_t DrawID, const TPoint2DArray& poly,
                                   const TVec3& S, const TVec3& E)
{
    const TVec3 B = BasePoint();
    const TVec3 SB = S + B;
    const TVec3 EB = E + B;
    if (poly.empty() || !finite3(SB) || !finite3(EB))
        return;
    // Ends that coincide in plan within 5 make a vertical run, which has no usable plan direction
    // to turn the section by.
    const bool vertical = TVec2(S.X, S.Y).Equal(TVec2(E.X, E.Y), 5);
    double c = 1, s = 0;
    if (!vertical) {
        // The plan direction is turned by (0, 1) to point across the run. Angle gives degrees,
        // hence the conversion before cos and sin.
        const double a = TVec2(E.X - S.X, E.Y - S.Y).RoateVect(TVec2(0, 1)).Angle() * std::numbers::pi / 180;
        c = std::cos(a);
        s = std::sin(a);
    }
    auto place = [&](const TVec3& Q, const TVec2& p) {
        // On a vertical run the section lies flat: point (50, 20) lands at Q.X + 50, Q.Y + 20.
        // Otherwise its X goes sideways and its Y straight up, also on a sloping run.
        return vertical ? TVec3(Q.X + p.X, Q.Y + p.Y, Q.Z) : TVec3(Q.X + c * p.X, Q.Y + s * p.X, Q.Z + p.Y);
    };
    const TByteColor C = GetColor3D().Color;
    TPoint3DArray edges;
    // The points go in pairs, one pair per line, so a section of four points gives eight points
    // for the four lengthwise edges.
    for (const TVec2& p : poly) {
        edges.push_back(place(SB, p));
        edges.push_back(place(EB, p));
    }
    Canvas.Draw3DLines(DrawID, edges, C);
    for (const TVec3& Q : {SB, EB}) {
        TPoint3DArray ring;
        for (size_t i = 0; i < poly.size(); ++i) {
            ring.push_back(place(Q, poly[i]));
            // The modulo joins the last point to the first and closes the end outline.
            ring.push_back(place(Q, poly[(i + 1) % poly.size()]));
        }
        Canvas.Draw3DLines(DrawID, ring, C);
    }
}

void TModelElement::DrawBoard(ILogicalCanvas& Canvas, int32_t DrawID, const TVec3& Normal,
                              const TPoint2DArray& poly, double Thickness, double OftZ)
{
    if (poly.empty())
        return;
    // The thickness counts towards the outline level: base 3000, thickness 100 and OftZ 50 put it
    // at Z 3150.
    const double z = FBaseZ + Thickness + OftZ;
    TPoint2DArray plan;
    TPoint3DArray outline;
    for (const TVec2& p : poly) {
        plan.emplace_back(p.X + FOffset.X, p.Y + FOffset.Y);
        outline.emplace_back(p.X + FOffset.X, p.Y + FOffset.Y, z);
    }
    // The flat copy exists for this test, which takes plan points. It includes the offset, so an
    // offset that is no number is refused as well.
    if (!std::isfinite(z) || !finite3(Normal) || std::fabs(Thickness) < MinBodyLength || !sectionUsable(plan))
        return;
    std::unique_ptr<Mesh::TMesh> mesh = TMeshGenerator::GenBoard(Normal, outline, {}, {}, Thickness);
    if (mesh)
        Canvas.DrawMesh(DrawID, CanvasMesh(mesh), GetColor3D().Color, true, false);
}

// ---- TElmCountDot

KV_CLASS_IMPL(TElmCountDot, TModelElement)
{
    Prop<TElmCountDot>(ci, QStringLiteral("Position"), &TElmCountDot::GetPosition, &TElmCountDot::SetPosition);
    Prop<TElmCountDot>(ci, QStringLiteral("NodeTyp"), &TElmCountDot::NodeTyp, &TElmCountDot::SetNodeTyp);
    Prop<TElmCountDot>(ci, QStringLiteral("Hi"), &TElmCountDot::Hi, &TElmCountDot::SetHi);
}

// No inner block exists yet, so GetPosition raises until SetPosition or some other step supplies
// one.
TElmCountDot::TElmCountDot() = default;

TElmCountDot::TElmCountDot(double x, double y)
{
    // the own accessor: a derived kind's constructor sets its own inner entity
    TElmCountDot::SetPosition(TVec2(x, y));
}

TVec2 TElmCountDot::GetPosition() const
{
    return InnerAs<TBlockReference>()->Position();
}

void TElmCountDot::SetPosition(const TVec2& P)
{
    // The block is built once, its four segments reaching 120 to each side of the origin; later
    // calls just move it. An inner entity of another class is left in place, and InnerAs below
    // raises.
    if (!FInnerEntity) {
        auto block = std::make_unique<TBlockReference>();
        const double r = 120;
        block->AddEntity(new TSegment(TVec2(-r, -r), TVec2(r, r)));
        block->AddEntity(new TSegment(TVec2(-r, r), TVec2(r, -r)));
        block->AddEntity(new TSegment(TVec2(0, -r), TVec2(0, r)));
        block->AddEntity(new TSegment(TVec2(-r, 0), TVec2(r, 0)));
        block->SetXScale(1.0);
        block->SetYScale(1.0);
        block->SetRotation(0);
        block->Move(P);
        FInnerEntity = std::move(block);
    }
    InnerAs<TBlockReference>()->SetPosition(P);
}

TElmColorRec TElmCountDot::GetColor2D()
{
    TElmColorRec r;
    // Returning the present colour makes the SetColor call in Draw2D leave a dot's colour as it
    // is, where the base class would turn it grey.
    r.Color = Color();
    return r;
}

void TElmCountDot::SetColor(const TByteColor& v)
{
    TModelElement::SetColor(v);
    // The block's segments are coloured through the group colour. Without a block the base call
    // alone takes effect, so a colour may be set before the position.
    if (auto* block = dynamic_cast<TBlockReference*>(FInnerEntity.get()))
        block->SetGroupColor(v);
}

void TElmCountDot::GetVertex(TPoint2DArray& points)
{
    // A dot has a single point, so the vertex, centre and midpoint queries all append it. They add
    // to the caller's array and do not clear it.
    points.push_back(GetPosition());
}

void TElmCountDot::GetCenter(TPoint2DArray& points)
{
    points.push_back(GetPosition());
}

void TElmCountDot::GetMidVertex(TPoint2DArray& points)
{
    points.push_back(GetPosition());
}

void TElmCountDot::Clear()
{
    TModelElement::Clear();
    FNodeTyp = 0;
    FHi = 0;
}

void TElmCountDot::AssignFrom(TDataPacket* sou)
{
    if (auto* e = dynamic_cast<TElmCountDot*>(sou); e && e != this) {
        FNodeTyp = e->FNodeTyp;
        FHi = e->FHi;
    }
    TModelElement::AssignFrom(sou);
}

void TElmCountDot::SaveToStream(TStream& stream)
{
    TModelElement::SaveToStream(stream);
    WriteStreamInteger(stream, FNodeTyp);
    WriteStreamDouble(stream, FHi);
}

void TElmCountDot::LoadFromStream(TStream& stream)
{
    TModelElement::LoadFromStream(stream);
    // The thresholds apply to the same version number as in the base class: a stream of version
    // 1015 supplies FNodeTyp and leaves FHi as it was.
    if (LoadVersion() >= 1010)
        ReadStreamInteger(stream, FNodeTyp);
    if (LoadVersion() >= 1020)
        ReadStreamDouble(stream, FHi);
}

void TElmCountDot::XMLEnCode(TXMLNode XMLNode)
{
    TModelElement::XMLEnCode(XMLNode);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("NodeTyp"), FNodeTyp);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Hi"), FHi);
}

void TElmCountDot::XMLDecode(TXMLNode XMLNode)
{
    TModelElement::XMLDecode(XMLNode);
    FNodeTyp = ReadXMLAttrInteger(XMLNode, QStringLiteral("NodeTyp"));
    FHi = ReadXMLAttrFloat(XMLNode, QStringLiteral("Hi"));
}

KV_CLASS_IMPL(TElmDevice, TElmCountDot) {}

// ---- registration

std::vector<const TClassInfo*> ModelElementClasses()
{
    // The position in this list matters, as it follows the type ids: a new kind belongs at the
    // end, since an insertion would shift those after it. TModelElement and TElmPipeBase are
    // absent because they are abstract.
    return {TElmCountDot::StaticClass(),  TElmPipe::StaticClass(),      TElmVertPipe::StaticClass(),
            TElmBridge::StaticClass(),    TElmVertBridge::StaticClass(), TElmDevice::StaticClass(),
            TElmFg::StaticClass(),        TElmArea::StaticClass(),      TElmSprinkler::StaticClass(),
            TElmIndicator::StaticClass(), TElmAcc::StaticClass(),       TElmFgFt::StaticClass(),
            TElmVertFg::StaticClass(),    TElmAutoVertPipe::StaticClass(), TElmSXSprinkler::StaticClass()};
}

void RegisterModelElementClasses()
{
    const std::vector<const TClassInfo*> kinds = ModelElementClasses();
    ClassManager().RegisterClasses(kinds);
    // Fitting branches and their list are data packets, not entities, so they go to the class
    // manager and stay out of the figure registration.
    ClassManager().RegisterClasses({TAccRec::StaticClass(), TAccList::StaticClass()});
    RegisterFigureClasses(kinds);
}
