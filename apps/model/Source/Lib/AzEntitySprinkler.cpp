// The point elements with a symbol of their own: sprinklers, up-and-down
// sprinklers and inlet markers.
#include "AzEntity.h"

#include "BasicFigures.h"
#include "CADBlock.h"
#include "CADText.h"
#include "ElmProps.h"
#include "GeoMath.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <cmath>

using elmprops::Attr;
using elmprops::Prop;

namespace {

// Both the plan symbols and the hit test in InDot use this radius, so the ring that is drawn is
// also the ring that is picked. Change it in one place and the two stay together.
constexpr double MarkerRadius = 120;
const TByteColor HeadOrange = TByteColor(TColor(0x4080FF));
const TByteColor CountYellow = TByteColor(TColor(0x00FFFF));
// These two texts are data as well as labels: FSpkType holds one of them, and it is written to
// streams and XML. Changing a text here would leave elements saved earlier with a type that
// SetSpkType does not accept.
const QString SingleHead = QStringLiteral("单喷头");
const QString PairHead = QStringLiteral("上下喷头");
const QString DefaultXmmc = QStringLiteral("自喷喷头");

}  // namespace

// ---- TElmSprinkler

KV_CLASS_IMPL(TElmSprinkler, TElmCountDot)
{
    SetClassEditAttribute(ci, QStringLiteral("喷头"));
    Attr(Prop<TElmSprinkler>(ci, QStringLiteral("Xmmc"), &TElmSprinkler::Xmmc, &TElmSprinkler::SetXmmc),
         QStringLiteral("喷头名称"), QStringLiteral("(自喷喷头|下喷|上喷|侧喷)"));
    Attr(Prop<TElmSprinkler>(ci, QStringLiteral("SpkType"), &TElmSprinkler::SpkType, &TElmSprinkler::SetSpkType),
         QStringLiteral("类型"), QStringLiteral("(单喷头|上下喷头)"));
    Attr(Prop<TElmSprinkler>(ci, QStringLiteral("Lgcd"), &TElmSprinkler::Lgcd, &TElmSprinkler::SetLgcd),
         QStringLiteral("立管高(m)"));
    // The last two arguments leave the row editable but hidden by default, since the lower riser
    // length has a use only when the element draws a pair of heads.
    Attr(Prop<TElmSprinkler>(ci, QStringLiteral("XLgcd"), &TElmSprinkler::XLgcd, &TElmSprinkler::SetXLgcd),
         QStringLiteral("下立管高(m)"), QString(), false, true);
    Attr(Prop<TElmSprinkler>(ci, QStringLiteral("BS"), &TElmSprinkler::BS, &TElmSprinkler::SetBS),
         QStringLiteral("倍数"));
    // A null setter makes Prop leave the Setter empty, so the size can be read through the class
    // info but not written.
    Prop<TElmSprinkler>(ci, QStringLiteral("DefaultSize"), &TElmSprinkler::DefaultSize, nullptr);
    Prop<TElmSprinkler>(ci, QStringLiteral("OftLgVect"), &TElmSprinkler::OftLgVect, &TElmSprinkler::SetOftLgVect);
}

TElmSprinkler::TElmSprinkler()
{
    FDefaultSize = 25;
    FNodeTyp = 10;
    SetXmmc(DefaultXmmc);
    SetSpkType(SingleHead);
}

TElmSprinkler::TElmSprinkler(double x, double y)
{
    // SetPosition creates the inner circle on its first call, so after this line GetPosition has a
    // centre to read.
    TElmSprinkler::SetPosition(TVec2(x, y));
    FDefaultSize = 25;
}

TVec2 TElmSprinkler::GetPosition() const
{
    return InnerAs<TCircle>()->center();
}

// The position is held as the centre of the inner circle, not in a field of this class. The circle
// is made on demand, so this call also works on an element that has no inner entity yet.
void TElmSprinkler::SetPosition(const TVec2& P)
{
    if (!FInnerEntity)
        FInnerEntity = std::make_unique<TCircle>(TVec2(), MarkerRadius);
    InnerAs<TCircle>()->SetCenter(P);
}

QString TElmSprinkler::GetTypeName() const
{
    return IsSXSpk() ? PairHead : TypeName();
}

// The name is stored as the block name. An empty block name reads back as the default, so callers
// do not get an empty text here even after SetXmmc was given one.
QString TElmSprinkler::Xmmc() const
{
    return BlockName().isEmpty() ? DefaultXmmc : BlockName();
}

void TElmSprinkler::SetXmmc(const QString& v)
{
    SetBlockName(v);
    Notify(elmnName, nullptr);
}

// A text other than the two known ones leaves the type as it was, but the notification still goes
// out.
void TElmSprinkler::SetSpkType(const QString& v)
{
    if (v == SingleHead || v == PairHead)
        FSpkType = v;
    Notify(elmnHeadKind, nullptr);
}

void TElmSprinkler::SetLgcd(double Value)
{
    FLgcd = IsSXSpk() ? std::fabs(Value) : Value;
    Notify(elmnDropLength, nullptr);
}

void TElmSprinkler::SetXLgcd(double Value)
{
    FXLgcd = std::fabs(Value);
    Notify(elmnDropLength, nullptr);
}

// A multiplier of 1 means the same as none, so 1, 0 and negative values are all stored as 0, while
// 3 stays 3. DrawSymbol prints the number just for values above 1.
void TElmSprinkler::SetBS(int32_t v)
{
    FBS = v > 1 ? v : 0;
    Notify(elmnHeadCount, nullptr);
}

// Tests the distance to the ring, not to the disc. With eps 10 a point hits when it lies 110 to
// 130 from the centre; the centre itself misses.
bool TElmSprinkler::InDot(const TVec2& v, double eps)
{
    return std::fabs((v - GetPosition()).Length() - MarkerRadius) <= eps;
}

bool TElmSprinkler::AtGrp(const TVec2& v, double eps)
{
    return InDot(v, eps);
}

// The plan symbol is a circle of radius 120, with a second one of radius 95 inside it for a pair.
// The multiplier is written at the upper right, outside the circle.
void TElmSprinkler::DrawSymbol(ILogicalCanvas& Canvas, bool pair)
{
    const TVec2 p = GetPosition();
    const int32_t id = DrawID();
    Canvas.DrawArc(id, p.X, p.Y, MarkerRadius, 0, 360, Color(), false);
    if (pair)
        Canvas.DrawArc(id, p.X, p.Y, MarkerRadius - 25, 0, 360, Color(), false);
    if (FBS > 1)
        Canvas.DrawText(id, p.X + MarkerRadius, p.Y + MarkerRadius, 1, 0, QString::number(FBS), nullptr, 80, 80,
                        CountYellow);
}

void TElmSprinkler::Draw2D(ILogicalCanvas& Canvas)
{
    DrawSymbol(Canvas, IsSXSpk());
}

// Draws one riser with its head. L is in metres and positive downwards, and V.Y shifts the start
// of the riser down. With FHi 3, L 0.5 and V.Y 0 the riser runs from 3000 to 2500, and the head
// hangs below that.
void TElmSprinkler::DrawHead(ILogicalCanvas& Canvas, double L, const TVec3& V, bool onlyFram)
{
    const double z0 = FHi * 1000 - V.Y;
    const double zE = z0 - L * 1000;
    const TVec2 p = GetPosition();
    const int32_t id = DrawID();
    // The riser is drawn before the colour changes, so it keeps the element's own colour and the
    // head alone is orange.
    Draw3DLine(Canvas, id, CreateCirclePoints(FDefaultSize / 2, 0, 0, 0), TVec3(p.X, p.Y, z0), TVec3(p.X, p.Y, zE),
               false);

    const TByteColor old = Color();
    const TByteColor oldInner = FInnerEntity ? FInnerEntity->Color() : old;
    // Both colours are saved and put back, the element's and the inner entity's, because the
    // orange is meant for this drawing alone. The catch block below runs the same restore, so a
    // failing canvas call does not leave the element orange.
    auto restore = [&] {
        SetColor(old);
        if (FInnerEntity)
            FInnerEntity->SetColor(oldInner);
    };
    SetColor(HeadOrange);
    try {
        // s turns the head to point away from the riser. With zE at 2500 and s 1 the collar spans
        // 2498.5 to 2501.5, the stem runs to 2450 and the plate spans 2449 to 2451. A negative L
        // mirrors all three upwards.
        const double s = L >= 0 ? 1 : -1;
        auto cylinder = [&](double r, double za, double zb) {
            const TPoint2DArray section = CreateCirclePoints(r, 0, 0, 0);
            const TVec3 a(p.X, p.Y, za);
            const TVec3 b(p.X, p.Y, zb);
            if (onlyFram)
                Draw3DFramLine(Canvas, id, section, a, b);
            else
                Draw3DLine(Canvas, id, section, a, b, false);
        };
        cylinder(30, zE - 1.5 * s, zE + 1.5 * s);
        cylinder(5, zE, zE - 50 * s);
        cylinder(15, zE - 51 * s, zE - 49 * s);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// L1 is the length of the lower riser and L2 that of the upper one, both given as positive values;
// the minus sign sends the second upwards. When FNeedOftLen is set, each riser starts r away from
// the pipe axis: with r 30 and FHi 3 they start at 2970 and 3030.
void TElmSprinkler::DrawPair(ILogicalCanvas& Canvas, double L1, double L2, bool onlyFram)
{
    const double r = TElmPipeBase::CalcAngleHeadRadius(FDefaultSize, 1.25);
    const TVec3 zero(0, 0, 0);
    DrawHead(Canvas, L1, FNeedOftLen ? TVec3(0, r, 0) : zero, onlyFram);
    DrawHead(Canvas, -L2, FNeedOftLen ? TVec3(0, -r, 0) : zero, onlyFram);
}

void TElmSprinkler::Draw3D(ILogicalCanvas& Canvas, bool onlyFram)
{
    if (IsSXSpk())
        DrawPair(Canvas, FXLgcd, FLgcd, onlyFram);
    else
        DrawHead(Canvas, FLgcd, FNeedOftLen ? FOftLgVect : TVec3(0, 0, 0), onlyFram);
}

void TElmSprinkler::Clear()
{
    TElmCountDot::Clear();
    FBS = 0;
    FOftLgVect = TVec3(0, 0, 0, 0);
}

// The cast lets a source of another class through to the base, which copies what it can, and the
// fields here then keep their values. Assigning an element to itself skips the copy.
void TElmSprinkler::AssignFrom(TDataPacket* sou)
{
    if (auto* e = dynamic_cast<TElmSprinkler*>(sou); e && e != this) {
        FLgcd = e->FLgcd;
        FBS = e->FBS;
        FOftLgVect = e->FOftLgVect;
        FXLgcd = e->FXLgcd;
        FSpkType = e->FSpkType;
    }
    TElmCountDot::AssignFrom(sou);
}

// The order and types of these writes are the file format. LoadFromStream reads them back in the
// same sequence, so a new field has to go at the end and needs a version check there.
void TElmSprinkler::SaveToStream(TStream& stream)
{
    TElmCountDot::SaveToStream(stream);
    WriteStreamDouble(stream, FLgcd);
    WriteStreamInteger(stream, FBS);
    WriteStreamDouble(stream, FXLgcd);
    WriteStreamString(stream, FSpkType);
}

void TElmSprinkler::LoadFromStream(TStream& stream)
{
    TElmCountDot::LoadFromStream(stream);
    ReadStreamDouble(stream, FLgcd);
    ReadStreamInteger(stream, FBS);
    // Streams of version 1033 and below end after the multiplier. Reading on would consume bytes
    // that belong to the next data, so for them the lower length and the type keep the values they
    // had before loading.
    if (LoadVersion() > 1033) {
        ReadStreamDouble(stream, FXLgcd);
        ReadStreamString(stream, FSpkType);
    }
}

void TElmSprinkler::XMLEnCode(TXMLNode XMLNode)
{
    TElmCountDot::XMLEnCode(XMLNode);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Lgcd"), FLgcd);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("XLgcd"), FXLgcd);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("BS"), FBS);
    WriteXMLAttr(XMLNode, QStringLiteral("SpkType"), FSpkType);
}

void TElmSprinkler::XMLDecode(TXMLNode XMLNode)
{
    TElmCountDot::XMLDecode(XMLNode);
    FLgcd = ReadXMLAttrFloat(XMLNode, QStringLiteral("Lgcd"));
    FXLgcd = ReadXMLAttrFloat(XMLNode, QStringLiteral("XLgcd"));
    FBS = ReadXMLAttrInteger(XMLNode, QStringLiteral("BS"));
    FSpkType = ReadXMLAttr(XMLNode, QStringLiteral("SpkType"));
}

// ---- TElmSXSprinkler

KV_CLASS_IMPL(TElmSXSprinkler, TElmSprinkler)
{
    SetClassEditAttribute(ci, QStringLiteral("上下喷头"));
    DefineInterface<TElmSXSprinkler, IAttribChecker>(ci);
    Attr(Prop<TElmSXSprinkler>(ci, QStringLiteral("Xmmc"), &TElmSXSprinkler::Xmmc, &TElmSXSprinkler::SetXmmc),
         QStringLiteral("名称"));
    Attr(Prop<TElmSXSprinkler>(ci, QStringLiteral("Lgcd"), &TElmSXSprinkler::Lgcd, &TElmSXSprinkler::SetLgcd),
         QStringLiteral("上立管高(m)"));
    // This row edits FXLgcdOwn, a field separate from the FXLgcd of the base class. Drawing and
    // saving in this class use the own field for the lower riser.
    Attr(Prop<TElmSXSprinkler>(ci, QStringLiteral("XLgcd"), &TElmSXSprinkler::XLgcd, &TElmSXSprinkler::SetOwnXLgcd),
         QStringLiteral("下立管高(m)"));
}

TElmSXSprinkler::TElmSXSprinkler()
{
    FDefaultSize = 25;
    FNodeTyp = 10;
    SetXmmc(DefaultXmmc);
}

// Unlike the base setter this one drops the sign without asking for the type, because this class
// draws a pair in every case.
void TElmSXSprinkler::SetLgcd(double Value)
{
    FLgcd = std::fabs(Value);
    Notify(elmnDropLength, nullptr);
}

void TElmSXSprinkler::SetOwnXLgcd(double Value)
{
    FXLgcdOwn = std::fabs(Value);
    Notify(elmnDropLength, nullptr);
}

// The base rows with these titles are replaced by the rows this class registers under other
// titles, so they are hidden to avoid showing one value twice. The texts must match the titles
// given in the registration of TElmSprinkler exactly.
bool TElmSXSprinkler::CheckPropHide(const QString& Name, bool Hide)
{
    if (Name == QStringLiteral("喷头名称") || Name == QStringLiteral("立管高(m)"))
        return true;
    return Hide;
}

void TElmSXSprinkler::Draw2D(ILogicalCanvas& Canvas)
{
    DrawSymbol(Canvas, true);
}

void TElmSXSprinkler::Draw3D(ILogicalCanvas& Canvas, bool onlyFram)
{
    // The lower length comes first, as DrawPair expects. It is the own field here, where the base
    // class passes FXLgcd.
    DrawPair(Canvas, FXLgcdOwn, FLgcd, onlyFram);
}

void TElmSXSprinkler::AssignFrom(TDataPacket* sou)
{
    if (auto* e = dynamic_cast<TElmSXSprinkler*>(sou); e && e != this)
        FXLgcdOwn = e->FXLgcdOwn;
    TElmSprinkler::AssignFrom(sou);
}

void TElmSXSprinkler::SaveToStream(TStream& stream)
{
    // The base part, with its own FXLgcd, comes first in the stream and the lower length of this
    // class follows it. Loading depends on that order.
    TElmSprinkler::SaveToStream(stream);
    WriteStreamDouble(stream, FXLgcdOwn);
}

void TElmSXSprinkler::LoadFromStream(TStream& stream)
{
    TElmSprinkler::LoadFromStream(stream);
    ReadStreamDouble(stream, FXLgcdOwn);
}

void TElmSXSprinkler::XMLEnCode(TXMLNode XMLNode)
{
    // The base call writes an attribute of the same name from FXLgcd, so the own value has to be
    // written after it.
    TElmSprinkler::XMLEnCode(XMLNode);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("XLgcd"), FXLgcdOwn);
}

void TElmSXSprinkler::XMLDecode(TXMLNode XMLNode)
{
    TElmSprinkler::XMLDecode(XMLNode);
    FXLgcdOwn = ReadXMLAttrFloat(XMLNode, QStringLiteral("XLgcd"));
}

// ---- TElmIndicator

KV_CLASS_IMPL(TElmIndicator, TElmCountDot)
{
    SetClassEditAttribute(ci, QStringLiteral("入水口"));
    Prop<TElmIndicator>(ci, QStringLiteral("Position"), &TElmIndicator::GetPosition, &TElmIndicator::SetPosition);
    Prop<TElmIndicator>(ci, QStringLiteral("Size"), &TElmIndicator::Size, &TElmIndicator::SetSize);
    Prop<TElmIndicator>(ci, QStringLiteral("Vect"), &TElmIndicator::Vect, &TElmIndicator::SetVect);
    Prop<TElmIndicator>(ci, QStringLiteral("BzText"), &TElmIndicator::BzText, nullptr);
    Attr(Prop<TElmIndicator>(ci, QStringLiteral("SysBh"), &TElmIndicator::SysBh, &TElmIndicator::SetSysBh),
         QStringLiteral("编号"));
    Attr(Prop<TElmIndicator>(ci, QStringLiteral("Lb"), &TElmIndicator::Lb, &TElmIndicator::SetLb),
         QStringLiteral("类别"));
    Attr(Prop<TElmIndicator>(ci, QStringLiteral("Material"), &TElmIndicator::Material, &TElmIndicator::SetMaterial),
         QStringLiteral("项目名称"));
}

// Builds the marker as a block reference holding one text label. FVect is set before the label
// because the label takes its rotation from it; (1, 0) gives an angle of 0.
TElmIndicator::TElmIndicator(double x, double y)
{
    FTextOftX = 300;
    FTextOftY = 300;
    auto block = std::make_unique<TBlockReference>();
    block->SetXScale(1);
    block->SetYScale(1);
    block->SetRotation(0);
    block->Move(TVec2(x, y));
    FVect = TVec2(1, 0);
    auto* label = new TMText();
    label->SetTextHeight(150);
    label->SetWidth(150 * 3.75);
    // The label starts 20 beyond the end of the leader line, one text height up. For a marker at
    // (1000, 2000) the insert point is (1320, 2470).
    label->SetInsertPoint(TVec2(x + FTextOftX + 20, y + 150 + FTextOftY + 20));
    label->SetRotation(FVect.Angle());
    label->SetLocation(label->InsertPoint());
    label->SetActualHeight(label->TextHeight());
    label->SetActualWidth(label->Width());
    label->SetAttachment(1);
    // The label has to be the first entity of the block, since BzText finds it at index 0.
    block->AddEntity(label);
    block->SetPosition(TVec2(x, y));
    FInnerEntity = std::move(block);
}

TVec2 TElmIndicator::GetPosition() const
{
    return InnerAs<TBlockReference>()->Position();
}

void TElmIndicator::SetPosition(const TVec2& P)
{
    InnerAs<TBlockReference>()->SetPosition(P);
}

// Returns the label inside the block, still held by the block. An empty block fails the assertion
// and a first entity of another class raises EInvalidCast, so callers get no null pointer.
TMText* TElmIndicator::BzText() const
{
    auto* block = InnerAs<TBlockReference>();
    geo::Assert(block->EntityCount() > 0, "Assertion failure (TElmIndicator: no label)");
    auto* text = dynamic_cast<TMText*>(block->GetEntity(0));
    if (!text)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return text;
}

TElmColorRec TElmIndicator::GetColor3D()
{
    return ElmColorOf(0x4080FF);
}

// Rebuilds the label from the number and the material, then fits its width to the text. Without a
// number the system number stands in: SysNum 3 with material DN gives "<3>,DN". Setters that
// change either part have to call this before they notify.
void TElmIndicator::UpdateBzText()
{
    QString text = FSysBh.isEmpty() ? QStringLiteral("<%1>").arg(SysNum()) : FSysBh;
    if (!FMaterial.isEmpty())
        text += QLatin1Char(',') + FMaterial;
    TMText* label = BzText();
    label->SetText(text);
    label->SetWidth(GetTextLenght(text) * label->TextHeight());
    label->SetActualHeight(label->TextHeight());
    label->SetActualWidth(label->Width());
}

// Estimates the width of the widest line in units of the text height, and counts the lines in
// Rows. "J1," gives 0.75 + 0.5 + 0.3 = 1.55. The order of the tests matters: i is caught as narrow
// before the range a to z would give it 0.75.
double TElmIndicator::GetTextLenght(const QString& Text, int& Rows)
{
    Rows = 1;
    double w = 0;
    double m = 0;
    for (const QChar ch : Text) {
        const char16_t c = ch.unicode();
        // Either character ends the line, but just the line feed adds a row, so a CR LF pair
        // counts once. The second reset finds w at 0 and leaves the maximum alone.
        if (c == 10 || c == 13) {
            m = std::max(m, w);
            w = 0;
            if (c == 10)
                ++Rows;
        } else if (c < 128 && QByteArrayView("!,.:i|`").contains(char(c))) {
            w += 0.3;
        } else if (c == u'%') {
            w += 0.35;
        } else if (c < 128 && QByteArrayView("'()1<I[]").contains(char(c))) {
            w += 0.5;
        } else if (c == u'0' || c == u'>') {
            w += 0.65;
        } else if (c >= u'a' && c <= u'z') {
            w += 0.75;
        } else if (c == u'V' || c == u'W') {
            w += 1.0;
        } else if (c < 255) {
            w += 0.75;
        } else {
            w += 1.0;
        }
    }
    return std::max(m, w);
}

void TElmIndicator::SetSysBh(const QString& v)
{
    // Blanks and control characters are cut from the end but not from the start, and the rest is
    // made upper case. Input of blanks alone becomes empty, which brings back the system number in
    // the label.
    QString t = v;
    while (!t.isEmpty() && t.back().unicode() <= 32)
        t.chop(1);
    FSysBh = t.toUpper();
    UpdateBzText();
    Notify(elmnName, nullptr);
}

void TElmIndicator::SetLb(const QString& v)
{
    FLb = v;
    UpdateBzText();
    Notify(elmnName, nullptr);
}

void TElmIndicator::SetMaterial(const QString& v)
{
    FMaterial = v;
    UpdateBzText();
    Notify(elmnName, nullptr);
}

void TElmIndicator::DoDraw(ILogicalCanvas& canvas)
{
    // The label has a colour of its own, so it is given the current plan colour before the base
    // class draws.
    BzText()->SetColor(GetColor2D().Color);
    TElmCountDot::DoDraw(canvas);
}

// The pick area is a square around the position, not a circle. With Size 100 and eps 10 it reaches
// 60 along each axis, corners included.
bool TElmIndicator::AtGrp(const TVec2& v, double eps)
{
    const TVec2 p = GetPosition();
    const double d = eps + Size() / 2;
    return std::fabs(v.X - p.X) <= d && std::fabs(v.Y - p.Y) <= d;
}

void TElmIndicator::Draw2D(ILogicalCanvas& Canvas)
{
    TElmCountDot::Draw2D(Canvas);
    const TVec2 p = GetPosition();
    const int32_t id = DrawID();
    Canvas.DrawPolygon(id, CreateCirclePoints(MarkerRadius, 4, p.X, p.Y), HeadOrange, false);
    Canvas.DrawPolygon(id, CreateCirclePoints(MarkerRadius - 50, 4, p.X, p.Y), HeadOrange, true);
    const TByteColor col = GetColor2D().Color;
    // The leader runs from the marker to this corner, and a level line then underlines the label.
    // Its length follows the text: a text of width 1.25 at height 150 gets a line of 187.5.
    const TVec2 c = p + TVec2(FTextOftX, FTextOftY);
    Canvas.DrawLine(id, p, c, col, false);
    const TMText* label = BzText();
    Canvas.DrawLine(id, c, c + TVec2(GetTextLenght(label->Text()) * label->TextHeight(), 0), col, false);
}

void TElmIndicator::Draw3D(ILogicalCanvas& Canvas, bool)
{
    // The size is raised to at least 25 so that a marker without a size still shows: Size 0 gives
    // a radius of 37.5, Size 100 one of 75.
    const double s = std::max(Size(), 25.0);
    const TVec2 p = GetPosition();
    const TVec2 q = p + FVect * 20;
    Draw3DLine(Canvas, DrawID(), CreateCirclePoints(s / 2 + 25, 0, 0, 0), TVec3(p.X, p.Y, FHi),
               TVec3(q.X, q.Y, FHi), false);
}

void TElmIndicator::AssignFrom(TDataPacket* sou)
{
    if (auto* e = dynamic_cast<TElmIndicator*>(sou); e && e != this) {
        FLb = e->FLb;
        FSysBh = e->FSysBh;
        FMaterial = e->FMaterial;
        FTextOftX = e->FTextOftX;
        FTextOftY = e->FTextOftY;
        FVect = e->FVect;
    }
    TElmCountDot::AssignFrom(sou);
}
