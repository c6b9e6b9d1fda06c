/*
 * Implements a leader, kept as a chain of vertices with a note, and a dimension, kept as an entity
 * collection with its text, block name and text position. The leader's hit test, distance, length
 * and drawing all walk the same neighbouring vertex pairs, so fewer than two vertices means no
 * line at all. Its setters, loads and copies mark the entity as changed after the vertices are
 * replaced. Both classes call their base first when saving and loading, and read fields in the
 * order they were written.
 */
#include "CADLeader.h"

#include "StreamUtils.h"

KV_CLASS_IMPL(TLeader, TEntity) {}
KV_CLASS_IMPL(TDimension, TEntityCollection) {}

// ---------------------------------------------------------------- TLeader

void TLeader::SetNumVertex(int32_t v)
{
    // A negative count becomes 0; cast directly, it would turn into a huge size. Growing adds
    // default points at the end and shrinking drops the last ones.
    FVertexes.resize(static_cast<size_t>(std::max(v, 0)));
    SetChanged(true);
}

TVec2 TLeader::GetVertexAt(int index) const
{
    // at() throws for an index outside the list; a negative index becomes a huge one in the cast
    // and is caught the same way.
    return FVertexes.at(static_cast<size_t>(index));
}

void TLeader::SetVertex(int index, const TVec2& Value)
{
    // A bad index throws here, before the entity is marked as changed.
    FVertexes.at(static_cast<size_t>(index)) = Value;
    SetChanged(true);
}

void TLeader::Clear()
{
    TEntity::Clear();
    FAnnotationString.clear();
    FHasArrowHead = false;
    FVertexes.clear();
}

void TLeader::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    if (auto* s = dynamic_cast<TLeader*>(sou)) {
        FAnnotationString = s->FAnnotationString;
        FHasArrowHead = s->FHasArrowHead;
        FVertexes = s->FVertexes;
    }
    // Runs for a source of another kind too, since the base class may have copied something even
    // then.
    SetChanged(true);
}

void TLeader::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    WriteStreamString(stream, FAnnotationString);
    WriteStreamBoolean(stream, FHasArrowHead);
    // Writes the count and then a list that carries its own count. ReadCountedPoints reads past
    // the first one, so the two must change together.
    cad::WriteCountedPoints(stream, FVertexes);
}

void TLeader::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    ReadStreamString(stream, FAnnotationString);
    ReadStreamBoolean(stream, FHasArrowHead);
    cad::ReadCountedPoints(stream, FVertexes);
    SetChanged(true);
}

void TLeader::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("AnnotationString"), FAnnotationString);
    WriteXMLBoolean(XMLNode, QStringLiteral("HasArrowHead"), FHasArrowHead);
    cad::XMLWriteCountedPoints(XMLNode, QStringLiteral("NumVertex"), QStringLiteral("Vertex"), FVertexes);
}

void TLeader::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    FAnnotationString = ReadXMLText(XMLNode, QStringLiteral("AnnotationString"));
    FHasArrowHead = ReadXMLBoolean(XMLNode, QStringLiteral("HasArrowHead"));
    // Both names must match those in XMLEnCode. NumVertex matters only when Vertex holds no text.
    cad::XMLReadCountedPoints(XMLNode, QStringLiteral("NumVertex"), QStringLiteral("Vertex"), FVertexes);
    SetChanged(true);
}

void TLeader::CheckRange(TARect& r)
{
    // Only widens the range it is given, so without vertices r stays as it came.
    for (const TVec2& p : FVertexes)
        r.ExpandTo(p);
}

bool TLeader::InDot(const TVec2& v, double eps)
{
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
    // list.
    for (size_t i = 0; i + 1 < FVertexes.size(); ++i)
        if (PointOnASegment(v, MakeASegment(FVertexes[i], FVertexes[i + 1]), eps))
            return true;
    return false;
}

double TLeader::DistenTo(const TVec2& v)
{
    // With fewer than two vertices this large start value is returned, so such a leader loses any
    // search for the nearest entity.
    double d = 1e100;
    for (size_t i = 0; i + 1 < FVertexes.size(); ++i)
        d = std::min(d, DistToASegment(v, MakeASegment(FVertexes[i], FVertexes[i + 1])));
    return d;
}

double TLeader::AixeLen()
{
    // Sums the lengths of the pieces: (0,0), (3,4), (3,10) gives 5 + 6 = 11. One vertex or none
    // gives 0.
    double len = 0;
    for (size_t i = 0; i + 1 < FVertexes.size(); ++i)
        len += (FVertexes[i + 1] - FVertexes[i]).Length();
    return len;
}

void TLeader::GetVertex(TPoint2DArray& points)
{
    // Appends to the caller's array without clearing it, so points gathered from several entities
    // can share one array.
    points.insert(points.end(), FVertexes.begin(), FVertexes.end());
}

void TLeader::DoMove(const TVec2& v)
{
    for (TVec2& p : FVertexes)
        p = MovePoint(p, v);
}

void TLeader::DoScale(double rate)
{
    // Scales about the coordinate origin, so the leader moves as well as grows unless it lies
    // there.
    for (TVec2& p : FVertexes)
        p = p * rate;
}

void TLeader::DoTranslateOriginalTo(const TVec2& newOrig)
{
    for (TVec2& p : FVertexes)
        p = TranslatePoint(p, newOrig);
}

void TLeader::DoRotate(const TVec2& center, double angle)
{
    for (TVec2& p : FVertexes)
        p = RotatePoint(p, center, angle);
    SetChanged(true);
}

void TLeader::DoMirror(const TALine& l)
{
    for (TVec2& p : FVertexes)
        p = MirrorPoint(p, l);
    SetChanged(true);
}

void TLeader::DoDraw(ILogicalCanvas& canvas)
{
    // Each piece is a separate line, but all carry the same DrawID, colour and dash setting.
    for (size_t i = 0; i + 1 < FVertexes.size(); ++i)
        canvas.DrawLine(DrawID(), FVertexes[i].X, FVertexes[i].Y, FVertexes[i + 1].X, FVertexes[i + 1].Y, Color(),
                        IsDash());
}

// ---------------------------------------------------------------- TDimension

void TDimension::Clear()
{
    TEntityCollection::Clear();
    FDimText.clear();
    FDimBlockName.clear();
}

void TDimension::AssignFrom(TDataPacket* sou)
{
    // The dimension's own fields come only from another TDimension; the base copy below runs for
    // any source.
    if (auto* s = dynamic_cast<TDimension*>(sou)) {
        FDimText = s->FDimText;
        FDimBlockName = s->FDimBlockName;
        FTextPosition = s->FTextPosition;
    }
    TEntityCollection::AssignFrom(sou);
}

void TDimension::SaveToStream(TStream& stream)
{
    TEntityCollection::SaveToStream(stream);
    WriteStreamString(stream, FDimText);
    WriteStreamString(stream, FDimBlockName);
    StreamWriteVec2(stream, FTextPosition);
}

void TDimension::LoadFromStream(TStream& stream)
{
    TEntityCollection::LoadFromStream(stream);
    // Text, block name and position must stay in the order SaveToStream uses, as nothing in the
    // stream tells them apart.
    ReadStreamString(stream, FDimText);
    ReadStreamString(stream, FDimBlockName);
    StreamReadVec2(stream, FTextPosition);
}

void TDimension::XMLEnCode(TXMLNode XMLNode)
{
    TEntityCollection::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("DimText"), FDimText);
    WriteXMLText(XMLNode, QStringLiteral("DimBlockName"), FDimBlockName);
    XMLWriteVec2Node(XMLNode, QStringLiteral("TextPosition"), FTextPosition);
}

void TDimension::XMLDecode(TXMLNode XMLNode)
{
    TEntityCollection::XMLDecode(XMLNode);
    FDimText = ReadXMLText(XMLNode, QStringLiteral("DimText"));
    FDimBlockName = ReadXMLText(XMLNode, QStringLiteral("DimBlockName"));
    XMLReadVec2Node(XMLNode, QStringLiteral("TextPosition"), FTextPosition);
}

bool TDimension::SameWith(TEntity* entity, double)
{
    auto* o = dynamic_cast<TDimension*>(entity);
    // Both strings must match, letter case ignored. The tolerance, the text position and the child
    // entities play no part, and a null entity or another kind gives false.
    return o && FDimText.compare(o->FDimText, Qt::CaseInsensitive) == 0 &&
           FDimBlockName.compare(o->FDimBlockName, Qt::CaseInsensitive) == 0;
}

void TDimension::DoScale(double rate)
{
    TEntityCollection::DoScale(rate);
    // The text position scales about (0, 0): (4, 6) at rate 0.5 becomes (2, 3).
    FTextPosition = FTextPosition * rate;
}
