// The run elements: the pipe base with its size and height texts, horizontal
// pipes, vertical pipes and connecting vertical pipes.
#include "AzEntity.h"

#include "AzPublicFunction.h"
#include "BasicFigures.h"
#include "CADPolyLine.h"
#include "ElmProps.h"
#include "ElmRuns.h"
#include "EntityHelperEx.h"
#include "FigureTranslator.h"
#include "GeoMath.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <cmath>

using elmprops::Attr;
using elmprops::PipeSizes;
using elmprops::Prop;

namespace {

// Shared by horizontal, vertical and connecting pipes, so their inner entities get the same
// weight.
constexpr double PipeLineWeight = 20;

// The decimal point belongs to a number but a sign does not, so sizes read through this test
// cannot be negative.
bool isDimChar(QChar c)
{
    return c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The run's text read as a number; 0 when it is none.
double runNumber(const QString& run)
{
    bool ok = false;
    const double v = run.toDouble(&ok);
    // Runs such as 1.2.3 or a lone point pass isDimChar and still are no number.
    return ok && std::isfinite(v) ? v : 0.0;
}

// Delimited text as a string list reads it: "," and blanks separate parts,
// double quotes group (a doubled quote inside stands for one).
QStringList splitDelimited(const QString& text)
{
    QStringList parts;
    int i = 0;
    const int n = text.size();
    auto skipBlanks = [&] {
        // Every character up to code 32 is a blank here, tabs and line breaks included.
        while (i < n && text[i].unicode() <= 32)
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString part;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            // Commas and blanks are plain text between quotes. A missing closing quote is no
            // error: the part then runs to the end of the text.
            while (i < n) {
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        part += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                part += text[i++];
            }
            // Characters glued to the closing quote join the same part, so "a"b gives ab.
            while (i < n && text[i].unicode() > 32 && text[i] != QLatin1Char(','))
                part += text[i++];
        } else {
            while (i < n && text[i].unicode() > 32 && text[i] != QLatin1Char(','))
                part += text[i++];
        }
        parts << part;
        // Blanks end a part even without a comma, and those around a comma are dropped: 20 , 25
        // gives two parts.
        skipBlanks();
        if (i < n && text[i] == QLatin1Char(',')) {
            ++i;
            skipBlanks();
            // A comma at the very end stands for one more, empty part; the loop would end without
            // adding it. So 20, gives 20 and an empty part.
            if (i >= n)
                parts << QString();
        }
    }
    return parts;
}

}  // namespace

// ---- TElmPipeBase

KV_CLASS_IMPL(TElmPipeBase, TModelElement)
{
    Prop<TElmPipeBase>(ci, QStringLiteral("Tag"), &TElmPipeBase::Tag, &TElmPipeBase::SetTag);
    Prop<TElmPipeBase>(ci, QStringLiteral("Size"), &TElmPipeBase::Size, &TElmPipeBase::SetSize);
    Prop<TElmPipeBase>(ci, QStringLiteral("TagEntity"), &TElmPipeBase::TagEntity, &TElmPipeBase::SetTagEntity);
    Prop<TElmPipeBase>(ci, QStringLiteral("StartHi"), &TElmPipeBase::StartHi, &TElmPipeBase::SetStartHi);
    Prop<TElmPipeBase>(ci, QStringLiteral("EndHi"), &TElmPipeBase::EndHi, &TElmPipeBase::SetEndHi);
    Prop<TElmPipeBase>(ci, QStringLiteral("Gj"), &TElmPipeBase::Gj, &TElmPipeBase::SetGj);
    Prop<TElmPipeBase>(ci, QStringLiteral("Bg"), &TElmPipeBase::Bg, &TElmPipeBase::SetBg);
    Prop<TElmPipeBase>(ci, QStringLiteral("OftSpVect"), &TElmPipeBase::OftSpVect, &TElmPipeBase::SetOftSpVect);
    Prop<TElmPipeBase>(ci, QStringLiteral("OftEpVect"), &TElmPipeBase::OftEpVect, &TElmPipeBase::SetOftEpVect);
}

void TElmPipeBase::Clear()
{
    TModelElement::Clear();
    FStartHi = 0;
    FEndHi = 0;
    FOftSpVect = TVec3(0, 0, 0, 0);
    FOftEpVect = TVec3(0, 0, 0, 0);
}

void TElmPipeBase::AssignFrom(TDataPacket* sou)
{
    // Another kind of element, or the object itself, skips this copy but still reaches the base
    // class.
    if (auto* e = dynamic_cast<TElmPipeBase*>(sou); e && e != this) {
        FStartHi = e->FStartHi;
        FEndHi = e->FEndHi;
        FOftSpVect = e->FOftSpVect;
        FOftEpVect = e->FOftEpVect;
    }
    TModelElement::AssignFrom(sou);
}

// The order written here is the order LoadFromStream reads: base data, both heights, start offset,
// end offset. Change the two methods together.
void TElmPipeBase::SaveToStream(TStream& stream)
{
    TModelElement::SaveToStream(stream);
    WriteStreamDouble(stream, FStartHi);
    WriteStreamDouble(stream, FEndHi);
    StreamWriteVec3(stream, FOftSpVect);
    StreamWriteVec3(stream, FOftEpVect);
}

void TElmPipeBase::LoadFromStream(TStream& stream)
{
    TModelElement::LoadFromStream(stream);
    // Data older than 1020 holds no heights, and data older than 1035 no offsets. These reads are
    // then skipped, since reading on would take bytes that belong to whatever follows.
    if (LoadVersion() >= 1020) {
        ReadStreamDouble(stream, FStartHi);
        ReadStreamDouble(stream, FEndHi);
    }
    if (LoadVersion() >= 1035) {
        StreamReadVec3(stream, FOftSpVect);
        StreamReadVec3(stream, FOftEpVect);
    }
}

// Of this class's own fields the heights go to XML; the two offset vectors are written to the
// stream form only.
void TElmPipeBase::XMLEnCode(TXMLNode XMLNode)
{
    TModelElement::XMLEnCode(XMLNode);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("StartHi"), FStartHi);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("EndHi"), FEndHi);
}

void TElmPipeBase::XMLDecode(TXMLNode XMLNode)
{
    TModelElement::XMLDecode(XMLNode);
    FStartHi = ReadXMLAttrFloat(XMLNode, QStringLiteral("StartHi"));
    FEndHi = ReadXMLAttrFloat(XMLNode, QStringLiteral("EndHi"));
}

// The longest run of digits and points wins, and among equal lengths the first: 2xDN100 gives 100,
// DN25x20 gives 25. Text without a number gives 0.
double TElmPipeBase::GetPipeDimByText(const QString& bz)
{
    QString best;
    // i moves inside the body, by one over other characters and by a whole run over a number.
    for (int i = 0; i < bz.size();) {
        if (!isDimChar(bz[i])) {
            ++i;
            continue;
        }
        int j = i;
        while (j < bz.size() && isDimChar(bz[j]))
            ++j;
        if (j - i > best.size())
            best = bz.mid(i, j - i);
        i = j;
    }
    return runNumber(best);
}

// Elm has to exist, as it is used without a test. The result is true in either case.
bool TElmPipeBase::SetElmPipeDash(TEntity* Elm, bool Value)
{
    if (Value) {
        Elm->SetIsDash(true);
        // An entity that already has a line type keeps it. Switching off below clears the dash
        // flag alone, so the pattern is still there for the next time.
        if (!Elm->LineType()) {
            auto lt = std::make_unique<TCADLineType>();
            lt->Add(std::make_unique<TLineTypeDown>(100));
            lt->Add(std::make_unique<TLineTypeUp>(80));
            Elm->SetLineType(std::move(lt));
        }
    } else {
        Elm->SetIsDash(false);
    }
    return true;
}

// Keeps the number and its text in step. SizeFromElmSize goes the other way, from text to number,
// after loading.
void TElmPipeBase::SetSize(double v)
{
    SetTempVal(v);
    SetElmSize(FloatToStrShort(v));
}

QString TElmPipeBase::Gj() const
{
    return FloatToStrShort(Size());
}

// The block name keeps the text as typed while the size is the number found in it: DN100 is stored
// as DN100 with size 100. Text without a number sets the size to 0. The notice comes last, when
// the values agree.
void TElmPipeBase::SetGj(const QString& V)
{
    SetBlockName(V);
    SetSize(GetPipeDimByText(V));
    SetElmSize(FloatToStrShort(Size()));
    Notify(elmnPipeSize, nullptr);
}

QString TElmPipeBase::Bg() const
{
    // Heights are stored in millimetres and shown in metres. Ends within 0.001 of each other read
    // as one value, 3 for 3000; otherwise both appear, 3,3.5 for 3000 and 3500.
    if (std::fabs(FStartHi - FEndHi) <= 0.001)
        return FloatToStrShort(FStartHi / 1000);
    return FloatToStrShort(FStartHi / 1000) + QLatin1Char(',') + FloatToStrShort(FEndHi / 1000);
}

void TElmPipeBase::SetBg(const QString& V)
{
    // The parser gets both members to fill directly, so the notice follows when they are set.
    elmruns::ParseHeights(V, FStartHi, FEndHi);
    Notify(elmnHeights, nullptr);
}

// Small or missing sizes are drawn as 20 so the pipe stays visible in 3D; the stored size is not
// touched.
double TElmPipeBase::DrawDiameter() const
{
    return Size() > 20 ? Size() : 20;
}

// Text that is not one finite number, such as the list 20,25, leaves the present number as it is.
void TElmPipeBase::SizeFromElmSize()
{
    bool ok = false;
    const double v = ElmSize().toDouble(&ok);
    if (ok && std::isfinite(v))
        SetTempVal(v);
}

// ---- TElmPipe

KV_CLASS_IMPL(TElmPipe, TElmPipeBase)
{
    SetClassEditAttribute(ci, QStringLiteral("管道"));
    Prop<TElmPipe>(ci, QStringLiteral("IsVert"), &TElmPipe::IsVert, &TElmPipe::SetIsVert);
    Prop<TElmPipe>(ci, QStringLiteral("DefaultColor"), &TElmPipe::DefaultColor, &TElmPipe::SetDefaultColor);
    Attr(Prop<TElmPipe>(ci, QStringLiteral("NoGcl"), &TElmPipe::NoGcl, &TElmPipe::SetNoGcl),
         QStringLiteral("不计量"), QString(), true);
    Prop<TElmPipe>(ci, QStringLiteral("StartPoint"), &TElmPipe::StartPoint, nullptr);
    Prop<TElmPipe>(ci, QStringLiteral("EndPoint"), &TElmPipe::EndPoint, nullptr);
    Prop<TElmPipe>(ci, QStringLiteral("StartPoint3D"), &TElmPipe::StartPoint3D, nullptr);
    Prop<TElmPipe>(ci, QStringLiteral("EndPoint3D"), &TElmPipe::EndPoint3D, nullptr);
    // The base class registers Gj and Bg as well; they are registered again here to add a caption,
    // and PipeSizes for Gj.
    Attr(Prop<TElmPipe>(ci, QStringLiteral("Gj"), &TElmPipe::Gj, &TElmPipe::SetGj), QStringLiteral("管径"), PipeSizes);
    Attr(Prop<TElmPipe>(ci, QStringLiteral("Bg"), &TElmPipe::Bg, &TElmPipe::SetBg), QStringLiteral("高差(m)"));
}

TElmPipe::TElmPipe(double x, double y, double x1, double y1)
{
    FInnerEntity = std::make_unique<TSegment>(TVec2(x, y), TVec2(x1, y1));
    FInnerEntity->SetLineWeight(PipeLineWeight);
}

TElmPipe::TElmPipe(TGrpCell* grp)
{
    // The inner entity takes ownership of the converter's result directly. A null result throws
    // before the line weight is set on it.
    FInnerEntity.reset(TFigureTranslator::CreateEntity(grp));
    if (!FInnerEntity)
        throw EAssertionFailed(QStringLiteral("水平管: 图元无法转换为图形"));
    FInnerEntity->SetLineWeight(PipeLineWeight);
}

TElmPipe::TElmPipe(TEntity* grp)
{
    // The same three path types as for a duct are accepted, and null fails here too.
    geo::Assert(dynamic_cast<TSegment*>(grp) || dynamic_cast<TArc*>(grp) || dynamic_cast<TPolyLine*>(grp),
                "Assertion failure (TElmPipe)");
    SetInnerEntity(grp);
    FInnerEntity->SetLineWeight(PipeLineWeight);
}

void TElmPipe::LoadFromStream(TStream& stream)
{
    TElmPipeBase::LoadFromStream(stream);
    // Has to follow the base call, because the number is derived from the element size text.
    SizeFromElmSize();
}

void TElmPipe::XMLDecode(TXMLNode XMLNode)
{
    TElmPipeBase::XMLDecode(XMLNode);
    SizeFromElmSize();
}

TElmColorRec TElmPipe::GetColor2D()
{
    // A size below 0.0001 in amount counts as not set.
    const bool noSize = std::fabs(Size()) < 0.0001;
    TElmColorRec r;
    if (DefaultColor()) {
        // A missing size takes precedence even over the pipe's own colour, so it shows in both
        // colour modes.
        if (noSize)
            return ElmColorOf(0x0000FF, 1000);
        r.Tag = 1000;
        r.Color = Color();
        return r;
    }
    // Without the own colour, vertical and horizontal pipes have separate fixed colours, and each
    // has another one for a missing size.
    if (IsVert())
        return ElmColorOf(noSize ? 0x0080FF : 0xFFF040, 1000);
    return ElmColorOf(noSize ? 0x0000FF : 0xFFC080, 1000);
}

void TElmPipe::SetNoGcl(bool Value)
{
    SetStatusSet(11, Value);
    // The dashes show the flag in the drawing, so both are changed before the notice goes out.
    SetElmPipeDash(InnerAs<TEntity>(), Value);
    Notify(elmnQuantity, nullptr);
}

TVec2 TElmPipe::StartPoint() const
{
    return TEntityHelperEx::GetEntityStartPoint(InnerAs<TEntity>());
}

TVec2 TElmPipe::EndPoint() const
{
    return TEntityHelperEx::GetEntityEndPoint(InnerAs<TEntity>());
}

bool TElmPipe::BreakByPoint(const TVec2& p, TElmPipe*& pipe1, TElmPipe*& pipe2, double eps)
{
    return elmruns::BreakRun(this, p, pipe1, pipe2, eps);
}

void TElmPipe::Draw3D(ILogicalCanvas& Canvas, bool)
{
    const TVec3 zero(0, 0, 0, 0);
    // The offsets count only while FNeedOftLen is set. They are subtracted for drawing, so a start
    // at x 1000 with offset 50 is drawn from 950, and the stored geometry stays as it is.
    const TVec3 s = FNeedOftLen ? FOftSpVect : zero;
    const TVec3 e = FNeedOftLen ? FOftEpVect : zero;
    const TVec2 sp = StartPoint();
    const TVec2 ep = EndPoint();
    const TVec3 S(sp.X - s.X, sp.Y - s.Y, FStartHi - s.Z);
    const TVec3 E(ep.X - e.X, ep.Y - e.Y, FEndHi - e.Z);
    const TPoint2DArray section = CreateCirclePoints(DrawDiameter() / 2, 0, 0, 0);
    if (auto* arc = dynamic_cast<TArc*>(FInnerEntity.get())) {
        // The arc centre takes the mean of the stored heights, without the offsets.
        const TVec3 C(arc->center().X, arc->center().Y, (FEndHi + FStartHi) / 2);
        Draw3DArc(Canvas, DrawID(), section, S, E, C, arc->SweepAngle());
    } else {
        Draw3DLine(Canvas, DrawID(), section, S, E, false);
    }
}

// ---- vertical pipes

void DrawPipeDisc(ILogicalCanvas& Canvas, TModelElement* Elm, TCircle* circle, double inset)
{
    // Uses the element's current 2D colour, so a pipe that is marked for a missing size shows that
    // in its disc too.
    TByteColor c = Elm->GetColor2D().Color;
    c.SetAlpha(80);
    // The inset keeps the disc inside the outline: 100 less 1 for a new vertical pipe, 80 less 10
    // for a connecting one.
    Canvas.DrawCircle(Elm->DrawID(), circle->center().X, circle->center().Y, circle->Radius() - inset, c, false, true);
}

KV_CLASS_IMPL(TElmVertPipe, TElmPipeBase)
{
    SetClassEditAttribute(ci, QStringLiteral("立管"));
    Prop<TElmVertPipe>(ci, QStringLiteral("Position"), &TElmVertPipe::Position, &TElmVertPipe::SetPosition);
    Attr(Prop<TElmVertPipe>(ci, QStringLiteral("Gj"), &TElmVertPipe::Gj, &TElmVertPipe::SetGj),
         QStringLiteral("管径"), PipeSizes);
    Attr(Prop<TElmVertPipe>(ci, QStringLiteral("LgGd"), &TElmVertPipe::LgGd, &TElmVertPipe::SetLgGd),
         QStringLiteral("高度(m)"));
}

TElmVertPipe::TElmVertPipe(double x, double y)
{
    // The radius is that of the plan symbol and does not follow the pipe size.
    FInnerEntity = std::make_unique<TCircle>(TVec2(x, y), 100);
    FInnerEntity->SetLineWeight(PipeLineWeight);
}

namespace {
// Throws for a null entity as well as for another type, so callers can use the result without a
// test.
TCircle* circleOf(TEntity* inner)
{
    auto* c = dynamic_cast<TCircle*>(inner);
    if (!c)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return c;
}
}  // namespace

void TElmVertPipe::LoadFromStream(TStream& stream)
{
    TElmPipeBase::LoadFromStream(stream);
    // As with TElmPipe, the number can be derived once the base has read the text.
    SizeFromElmSize();
}

void TElmVertPipe::XMLDecode(TXMLNode XMLNode)
{
    TElmPipeBase::XMLDecode(XMLNode);
    SizeFromElmSize();
}

TVec2 TElmVertPipe::Position() const
{
    return circleOf(FInnerEntity.get())->center();
}

void TElmVertPipe::SetPosition(const TVec2& v)
{
    circleOf(FInnerEntity.get())->SetCenter(v);
}

void TElmVertPipe::SetLgGd(double v)
{
    // The value is in metres, rounded to whole millimetres and counted from the start: start 1000
    // with 2.8 puts the end at 3800. A negative value puts the end below the start.
    FEndHi = FStartHi + RoundDecimals(v, 3) * 1000;
    Notify(elmnHeights, nullptr);
}

TElmColorRec TElmVertPipe::GetColor2D()
{
    // A vertical pipe needs both a size and a length; when either is missing it gets the fixed
    // colour in place of its own.
    if (std::fabs(Size()) < 0.0001 || std::fabs(FEndHi - FStartHi) < 0.0001)
        return ElmColorOf(0x0000FF);
    TElmColorRec r;
    r.Color = Color();
    return r;
}

void TElmVertPipe::Draw2D(ILogicalCanvas& Canvas)
{
    TModelElement::Draw2D(Canvas);
    DrawPipeDisc(Canvas, this, circleOf(FInnerEntity.get()), 1);
}

void TElmVertPipe::Draw3D(ILogicalCanvas& Canvas, bool onlyFram)
{
    const TVec3 s = FNeedOftLen ? FOftSpVect : TVec3(0, 0, 0, 0);
    // NaN in any part of the offset drops it altogether; otherwise it could reach the height and
    // spoil the drawing.
    const bool nan = std::isnan(s.X) || std::isnan(s.Y) || std::isnan(s.Z) || std::isnan(s.W);
    // the start is raised by the offset's Y, as the producing program writes it
    const double z = nan ? FStartHi : FStartHi + s.Y;
    const TVec2 p = Position();
    const TVec3 S(p.X, p.Y, z);
    // The end height is used as stored. Unlike in TElmPipe::Draw3D, the end offset plays no part.
    const TVec3 E(p.X, p.Y, FEndHi);
    const TPoint2DArray section = CreateCirclePoints(DrawDiameter() / 2, 0, 0, 0);
    if (auto* arc = dynamic_cast<TArc*>(FInnerEntity.get()))
        Draw3DArc(Canvas, DrawID(), section, S, E, TVec3(arc->center().X, arc->center().Y, 0), arc->SweepAngle());
    else if (onlyFram)
        Draw3DFramLine(Canvas, DrawID(), section, S, E);
    else
        Draw3DLine(Canvas, DrawID(), section, S, E, false);
}

// ---- connecting vertical pipes

KV_CLASS_IMPL(TElmAutoVertPipe, TElmPipeBase)
{
    SetClassEditAttribute(ci, QStringLiteral("连接立管"));
    Prop<TElmAutoVertPipe>(ci, QStringLiteral("Position"), &TElmAutoVertPipe::Position,
                           &TElmAutoVertPipe::SetPosition);
    Attr(Prop<TElmAutoVertPipe>(ci, QStringLiteral("Gj"), &TElmAutoVertPipe::Gj, &TElmAutoVertPipe::SetGj),
         QStringLiteral("管径"), PipeSizes);
}

TElmAutoVertPipe::TElmAutoVertPipe(double x, double y)
{
    FInnerEntity = std::make_unique<TCircle>(TVec2(x, y), 80);
    FInnerEntity->SetLineWeight(PipeLineWeight);
}

TVec2 TElmAutoVertPipe::Position() const
{
    return circleOf(FInnerEntity.get())->center();
}

void TElmAutoVertPipe::SetPosition(const TVec2& v)
{
    circleOf(FInnerEntity.get())->SetCenter(v);
}

// Takes a list of sizes where the base class takes one: DN20,DN25 is stored as 20,25. Each part
// gives its first number, not its longest as in GetPipeDimByText.
void TElmAutoVertPipe::SetGj(const QString& V)
{
    QString t = V;
    // The full-width comma of Chinese input separates sizes as well.
    t.replace(QStringLiteral("，"), QStringLiteral(","), Qt::CaseInsensitive);
    // Without a comma the text stays one part, so DN 20 gives 20. Splitting it at the blank would
    // give 0,20.
    const QStringList parts = t.contains(QLatin1Char(',')) ? splitDelimited(t) : QStringList{t};
    QStringList sizes;
    for (const QString& part : parts) {
        int i = 0;
        while (i < part.size() && !isDimChar(part[i]))
            ++i;
        int j = i;
        while (j < part.size() && isDimChar(part[j]))
            ++j;
        bool ok = false;
        const double v = part.mid(i, j - i).toDouble(&ok);
        // A part without a readable number keeps its place as 0, so 20,x,25 gives 20,0,25. Empty
        // text gives a single 0 in the same way.
        sizes << (ok && std::isfinite(v) ? FloatToStrShort(v) : QStringLiteral("0"));
    }
    const QString result = sizes.isEmpty() ? QStringLiteral("0") : sizes.join(QLatin1Char(','));
    // FSizeStr, the block name and the element size all take the same list before the notice goes
    // out.
    FSizeStr = result;
    SetBlockName(result);
    SetElmSize(result);
    Notify(elmnPipeSize, nullptr);
}

TElmColorRec TElmAutoVertPipe::GetColor2D()
{
    if (std::fabs(Size()) < 0.0001)
        return ElmColorOf(0x0000FF);
    TElmColorRec r;
    r.Color = Color();
    return r;
}

void TElmAutoVertPipe::Draw2D(ILogicalCanvas& Canvas)
{
    TModelElement::Draw2D(Canvas);
    DrawPipeDisc(Canvas, this, circleOf(FInnerEntity.get()), 10);
}

void TElmAutoVertPipe::AssignFrom(TDataPacket* sou)
{
    TElmPipeBase::AssignFrom(sou);
    if (auto* e = dynamic_cast<TElmAutoVertPipe*>(sou))
        FSizeStr = e->FSizeStr;
}

void TElmAutoVertPipe::SaveToStream(TStream& stream)
{
    TElmPipeBase::SaveToStream(stream);
    // Written behind all base data, and LoadFromStream reads it at the same place without a
    // version test.
    WriteStreamString(stream, FSizeStr);
}

void TElmAutoVertPipe::LoadFromStream(TStream& stream)
{
    TElmPipeBase::LoadFromStream(stream);
    ReadStreamString(stream, FSizeStr);
}

void TElmAutoVertPipe::XMLEnCode(TXMLNode XMLNode)
{
    TElmPipeBase::XMLEnCode(XMLNode);
    // The list has its own attribute next to those of the base class; XMLDecode reads it back
    // under the same name.
    WriteXMLAttr(XMLNode, QStringLiteral("SizeStr"), FSizeStr);
}

void TElmAutoVertPipe::XMLDecode(TXMLNode XMLNode)
{
    TElmPipeBase::XMLDecode(XMLNode);
    FSizeStr = ReadXMLAttr(XMLNode, QStringLiteral("SizeStr"));
}
