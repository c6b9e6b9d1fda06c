/*
 * Implements a polygon held as a vertex array and a segment array whose records refer to vertices
 * by index; a segment is straight, or an arc when its sweep angle is not near zero. The adding
 * methods find or append vertices and finish in AppendSeg, while loading fills the arrays directly
 * after checking counts and ids. Walks such as GetPolyStandardPoint follow the chain from end id
 * to start id, not the array order. CheckValid comes before such a walk and may reverse the
 * segments to make them anticlockwise. Orientation is cached, and FChangedClockWise asks for it to
 * be worked out again.
 */
#include "Poly.h"

#include "FigureCross.h"
#include "NearPointIndex.h"
#include "Arc.h"
#include "Segment.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "SysUtils.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

KV_CLASS_IMPL(TPoly, TEntity) {}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kInitialCapacity = 4;
// Stored record sizes: a position is two doubles, and a segment is 4 + 4 + 16 + 8 + 4 = 36 bytes.
// They must follow the SaveToStream methods of the records.
constexpr int64_t kVertexBytes = 16;
constexpr int64_t kSegBytes = 36;

QString numText(double v)
{
    return FloatToStrMaxLen(v, 15, 4);
}

double numOf(const QString& s)
{
    // Blank text counts as 0, which is what lets fields padded by fieldsOf decode without an
    // error.
    return s.trimmed().isEmpty() ? 0 : StrToFloat(s.trimmed());
}

int32_t intOf(const QString& s)
{
    return s.trimmed().isEmpty() ? 0 : StrToInt(s.trimmed());
}

// The comma-separated fields of a record text; missing trailing fields read as empty.
QStringList fieldsOf(const QString& str, int count)
{
    QStringList f = str.split(QLatin1Char(','));
    while (f.size() < count)
        f << QString();
    return f;
}

// The texts strictly between each "(" and the following ")".
QStringList groupsOf(const QString& text)
{
    // "(1,2),(3,4)" gives "1,2" and "3,4"; the comma between the groups is skipped. An opening
    // bracket that is never closed ends the search and its text is dropped.
    QStringList groups;
    qsizetype i = 0;
    while ((i = text.indexOf(QLatin1Char('('), i)) >= 0) {
        const qsizetype j = text.indexOf(QLatin1Char(')'), i + 1);
        if (j < 0)
            break;
        groups << text.mid(i + 1, j - i - 1);
        i = j + 1;
    }
    return groups;
}

[[noreturn]] void badPolygon(const QString& what)
{
    throw EReadError(QStringLiteral("多边形数据错误: ") + what);
}

// A stored count must lie within its capacity. A capacity larger than the
// count is kept as stored (to be saved again as it was) but is not made up
// front: the arrays hold the records in use and grow toward it on demand.
void checkCount(int32_t capacity, int32_t count)
{
    // Passing this test also proves the capacity is not negative, because it is at least the
    // count.
    if (count < 0 || capacity < count)
        badPolygon(QStringLiteral("count %1 above capacity %2").arg(count).arg(capacity));
}

// Records to hold for count records of a stored capacity.
size_t slotsFor(int32_t capacity, int32_t count)
{
    // A stored capacity of 1000 with 10 records holds 10 slots; capacity 100 with 1 record holds
    // 4; capacity 2 with 1 record holds 2.
    return static_cast<size_t>(std::min(capacity, std::max(count, kInitialCapacity)));
}

// Makes room for the record at index count, within capacity.
template <class T>
void holdRecord(std::vector<T>& records, int32_t count, int32_t capacity)
{
    // Capacity must already exceed count, or the new size would leave no slot at that index. With
    // count 10 and capacity 1000 the array grows to 20; doubling keeps repeated appends cheap.
    if (count >= static_cast<int64_t>(records.size()))
        records.resize(static_cast<size_t>(
            std::min<int64_t>(capacity, std::max<int64_t>(kInitialCapacity, 2 * static_cast<int64_t>(count)))));
}

void checkIds(const TSeg2D& seg, int32_t vertexCnt)
{
    // Other methods index the vertex array by these ids without a test, so data read from outside
    // has to pass here before a segment is used.
    if (seg.StartId < 0 || seg.StartId >= vertexCnt || seg.EndId < 0 || seg.EndId >= vertexCnt)
        badPolygon(QStringLiteral("vertex id out of range"));
}

}  // namespace

// ---- records

void TVertex2D::SaveToStream(TStream& s) const
{
    StreamWriteVec2(s, Pos);
}

void TVertex2D::LoadFromStream(TStream& s)
{
    StreamReadVec2(s, Pos);
    // Status is not part of the stored record, so it starts as unknown after each load.
    Status = vsUnknown;
}

QString TVertex2D::EncodeToStr() const
{
    return numText(Pos.X) + QLatin1Char(',') + numText(Pos.Y);
}

void TVertex2D::DecodeFromStr(const QString& str)
{
    const QStringList f = fieldsOf(str, 2);
    Pos = TVec2(numOf(f[0]), numOf(f[1]));
    Status = vsUnknown;
}

bool TSeg2D::IsArc() const
{
    // The sign gives the direction of the sweep, so clockwise arcs with a negative angle count as
    // well.
    return std::abs(SweepAngle) > 1e-5;
}

void TSeg2D::SaveToStream(TStream& s) const
{
    // The normal n and Status are not written: the normal is recomputed from the vertices after
    // loading and the status restarts as unknown.
    WriteStreamInteger(s, StartId);
    WriteStreamInteger(s, EndId);
    StreamWriteVec2(s, center);
    WriteStreamDouble(s, SweepAngle);
    WriteStreamInteger(s, Flag);
}

void TSeg2D::LoadFromStream(TStream& s)
{
    ReadStreamInteger(s, StartId);
    ReadStreamInteger(s, EndId);
    StreamReadVec2(s, center);
    ReadStreamDouble(s, SweepAngle);
    ReadStreamInteger(s, Flag);
    Status = ssUnknown;
}

QString TSeg2D::EncodeToStr() const
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(StartId)
        .arg(EndId)
        .arg(numText(center.X), numText(center.Y), numText(SweepAngle))
        .arg(Flag);
}

void TSeg2D::DecodeFromStr(const QString& str)
{
    const QStringList f = fieldsOf(str, 6);
    StartId = intOf(f[0]);
    EndId = intOf(f[1]);
    center = TVec2(numOf(f[2]), numOf(f[3]));
    SweepAngle = numOf(f[4]);
    Flag = intOf(f[5]);
    Status = ssUnknown;
}

// ---- life

TPoly::TPoly()
{
    ClearPoly();
}

TPoly::TPoly(bool WithVertexDict) : TPoly()
{
    // The tolerance is fixed here for the life of the dictionary. Without this object AddVertex
    // falls back to its linear search even when asked to use it.
    if (WithVertexDict)
        FVertexDict = std::make_unique<TVec2Dict>(std::make_shared<TVec2Cmper>(1e-5));
}

TPoly::TPoly(TPoly* poly) : TPoly()
{
    AssignFrom(poly);
}

TPoly::~TPoly() = default;

void TPoly::ClearPoly()
{
    // Capacities, array sizes and counts are reset together, since the appending methods rely on
    // count, slots held and capacity agreeing.
    FVertexCapacity = kInitialCapacity;
    FSegCapacity = kInitialCapacity;
    FVertex.assign(kInitialCapacity, TVertex2D());
    FSeg.assign(kInitialCapacity, TSeg2D());
    FVertexCnt = 0;
    FSegCnt = 0;
    FFilled = false;
    FChangedClockWise = true;
    FIsAntiClockWise = true;
}

void TPoly::Clear()
{
    TEntity::Clear();
    ClearPoly();
    FIsStandard = true;
}

void TPoly::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    // Another class of source, or this polygon itself, leaves the arrays as they are.
    if (auto* p = dynamic_cast<TPoly*>(sou); p && p != this) {
        FVertexCapacity = p->FVertexCapacity;
        FSegCapacity = p->FSegCapacity;
        FVertex = p->FVertex;
        FSeg = p->FSeg;
        FVertexCnt = p->FVertexCnt;
        FSegCnt = p->FSegCnt;
        FIsStandard = p->FIsStandard;
        FFilled = p->FFilled;
    }
    FChangedClockWise = true;
}

// ---- coding

void TPoly::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    WriteStreamInteger(stream, FVertexCapacity);
    WriteStreamInteger(stream, FSegCapacity);
    WriteStreamInteger(stream, FVertexCnt);
    for (int i = 0; i < FVertexCnt; ++i)
        FVertex[i].SaveToStream(stream);
    WriteStreamInteger(stream, FSegCnt);
    for (int i = 0; i < FSegCnt; ++i)
        FSeg[i].SaveToStream(stream);
    WriteStreamBoolean(stream, FFilled);
}

void TPoly::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    try {
        const int32_t vertexCap = ReadStreamInteger(stream);
        const int32_t segCap = ReadStreamInteger(stream);
        const int32_t vertexCnt = ReadStreamCount(stream, kVertexBytes);
        // Checked before the arrays are sized from these numbers, so an inconsistent record fails
        // before memory is taken for it.
        checkCount(vertexCap, vertexCnt);
        FVertex.assign(slotsFor(vertexCap, vertexCnt), TVertex2D());
        FVertexCapacity = vertexCap;
        // The old counts no longer match the fresh array. The new count is set once its records
        // have been read.
        FVertexCnt = 0;
        FSegCnt = 0;
        for (int i = 0; i < vertexCnt; ++i)
            FVertex[i].LoadFromStream(stream);
        FVertexCnt = vertexCnt;
        const int32_t segCnt = ReadStreamCount(stream, kSegBytes);
        checkCount(segCap, segCnt);
        FSeg.assign(slotsFor(segCap, segCnt), TSeg2D());
        FSegCapacity = segCap;
        for (int i = 0; i < segCnt; ++i) {
            FSeg[i].LoadFromStream(stream);
            // The id check has to come before CalcSegNormal, which reads both end vertices; that
            // is also why vertices are stored ahead of segments.
            checkIds(FSeg[i], FVertexCnt);
            CalcSegNormal(FSeg[i]);
        }
        FSegCnt = segCnt;
        ReadStreamBoolean(stream, FFilled);
    } catch (...) {
        // A half-read polygon is not kept: the arrays go back to empty and the caller still gets
        // the exception.
        ClearPoly();
        throw;
    }
    // Not stored in the record; it is derived from whether a segment is an arc.
    FIsStandard = CalcIsStandard();
    FChangedClockWise = true;
    SetChanged(true);
}

void TPoly::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    WriteXMLInteger(XMLNode, QStringLiteral("VertexCapacity"), FVertexCapacity);
    WriteXMLInteger(XMLNode, QStringLiteral("SegCapacity"), FSegCapacity);
    WriteXMLInteger(XMLNode, QStringLiteral("VertexCnt"), FVertexCnt);
    WriteXMLInteger(XMLNode, QStringLiteral("SegCnt"), FSegCnt);
    QStringList vertices, segs;
    for (int i = 0; i < FVertexCnt; ++i)
        vertices << QLatin1Char('(') + FVertex[i].EncodeToStr() + QLatin1Char(')');
    for (int i = 0; i < FSegCnt; ++i)
        segs << QLatin1Char('(') + FSeg[i].EncodeToStr() + QLatin1Char(')');
    WriteXMLText(XMLNode, QStringLiteral("Vertex"), vertices.join(QLatin1Char(',')));
    WriteXMLText(XMLNode, QStringLiteral("Seg"), segs.join(QLatin1Char(',')));
    WriteXMLBoolean(XMLNode, QStringLiteral("Filled"), FFilled);
}

void TPoly::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    try {
        const int32_t vertexCap = ReadXMLInteger(XMLNode, QStringLiteral("VertexCapacity"));
        const int32_t segCap = ReadXMLInteger(XMLNode, QStringLiteral("SegCapacity"));
        const int32_t vertexCnt = ReadXMLInteger(XMLNode, QStringLiteral("VertexCnt"));
        const int32_t segCnt = ReadXMLInteger(XMLNode, QStringLiteral("SegCnt"));
        const QStringList vertexGroups = groupsOf(TakeXMLText(XMLNode, QStringLiteral("Vertex")));
        const QStringList segGroups = groupsOf(TakeXMLText(XMLNode, QStringLiteral("Seg")));
        // Runs before the size comparison and the allocation below, so a negative count never
        // reaches the conversion to a size.
        checkCount(vertexCap, vertexCnt);
        checkCount(segCap, segCnt);
        // fewer records than counted: the text ends early
        if (vertexGroups.size() < vertexCnt || segGroups.size() < segCnt)
            badPolygon(QStringLiteral("records missing"));
        FVertex.assign(slotsFor(vertexCap, vertexCnt), TVertex2D());
        FSeg.assign(slotsFor(segCap, segCnt), TSeg2D());
        FVertexCapacity = vertexCap;
        FSegCapacity = segCap;
        FVertexCnt = 0;
        FSegCnt = 0;
        // records beyond the counts would sit in unused places: they are not read
        for (int k = 0; k < vertexCnt; ++k)
            FVertex[k].DecodeFromStr(vertexGroups[k]);
        FVertexCnt = vertexCnt;
        for (int k = 0; k < segCnt; ++k) {
            FSeg[k].DecodeFromStr(segGroups[k]);
            checkIds(FSeg[k], FVertexCnt);
            CalcSegNormal(FSeg[k]);
        }
        FSegCnt = segCnt;
    } catch (...) {
        // As in LoadFromStream, a failure part of the way through leaves an empty polygon instead
        // of segments with unchecked ids.
        ClearPoly();
        throw;
    }
    FIsStandard = CalcIsStandard();
    FFilled = ReadXMLBoolean(XMLNode, QStringLiteral("Filled"));
    FChangedClockWise = true;
    SetChanged(true);
}

// ---- construction

void TPoly::CheckVertexCapacity()
{
    // A capacity of 0 (read from data) would otherwise never grow.
    if (FVertexCnt >= FVertexCapacity)
        FVertexCapacity = FVertexCnt > 0 ? 2 * FVertexCnt : kInitialCapacity;
    // The capacity is now above the count, as holdRecord requires. A full polygon of 4 vertices
    // and capacity 4 gets 8 for both.
    holdRecord(FVertex, FVertexCnt, FVertexCapacity);
}

void TPoly::CheckSegCapacity()
{
    if (FSegCnt >= FSegCapacity)
        FSegCapacity = FSegCnt > 0 ? 2 * FSegCnt : kInitialCapacity;
    holdRecord(FSeg, FSegCnt, FSegCapacity);
}

int TPoly::AppendVertex(const TVec2& p)
{
    // Makes the slot exist before it is written. No search for an equal point is made here;
    // callers that want shared vertices look first.
    CheckVertexCapacity();
    FVertex[FVertexCnt] = TVertex2D{p, vsUnknown};
    SetChanged(true);
    return FVertexCnt++;
}

int TPoly::AddVertex(const TVec2& p, double eps, bool UseVertexDict)
{
    if (UseVertexDict && FVertexDict) {
        int index;
        // On this path the dictionary's own comparer decides what counts as equal, and eps is not
        // used.
        if (FVertexDict->TryGetValue(p, index))
            return index;
        index = AppendVertex(p);
        FVertexDict->AddOrSet(p, index);
        return index;
    }
    // Returns the lowest matching index. The scan grows with the vertex count, which is why the
    // bulk methods below use an index of their own.
    for (int i = 0; i < FVertexCnt; ++i)
        if (TLinearAlgebra::Compare(p, FVertex[i].Pos, eps) == 0)
            return i;
    return AppendVertex(p);
}

void TPoly::AppendSeg(int startId, int endId, const TVec2& center, double sweep, int flag)
{
    // Both ids must name existing vertices, because CalcSegNormal reads them. FIsStandard is not
    // touched here, so callers that append an arc clear it themselves.
    CheckSegCapacity();
    TSeg2D seg;
    seg.StartId = startId;
    seg.EndId = endId;
    seg.Status = ssUnknown;
    seg.Flag = flag;
    seg.center = center;
    seg.SweepAngle = sweep;
    CalcSegNormal(seg);
    FSeg[FSegCnt] = seg;
    ++FSegCnt;
    SetChanged(true);
    FChangedClockWise = true;
}

void TPoly::AddEPS(const TVec2& p1, const TVec2& p2, int SegFlag, double eps, bool UseVertexDict)
{
    const int a = AddVertex(p1, eps, UseVertexDict);
    const int b = AddVertex(p2, eps, UseVertexDict);
    // Ends that fall on the same vertex would give a side of no length, so nothing is appended;
    // the vertex itself stays.
    if (a != b)
        AppendSeg(a, b, TVec2(), 0, SegFlag);
}

void TPoly::AddClosedChainEPS(const TPoint2DArray& points, const std::vector<char>& flags, int SegFlag, double eps)
{
    std::vector<int32_t> segFlags(flags.size());
    // Any non-zero entry selects SegFlag for that side and zero gives flag 0.
    for (size_t k = 0; k < flags.size(); ++k)
        segFlags[k] = flags[k] ? SegFlag : 0;
    AddClosedChainEPS(points, segFlags, eps);
}

void TPoly::AddClosedChainEPS(const TPoint2DArray& points, const std::vector<int32_t>& segFlags, double eps)
{
    // AddVertex takes the first vertex within eps on both axes. Vertices are
    // filed in cells of 2 eps: such a vertex lies in the 3 x 3 cells around
    // the point's. Points with no usable cell (not finite, far out, or no
    // positive eps) are compared with every vertex, as AddVertex does.
    const double size = 2 * eps;
    auto cellOf = [&](const TVec2& p, int64_t& cx, int64_t& cy) {
        const double x = std::floor(p.X / size), y = std::floor(p.Y / size);
        // Written as a negated comparison so that a NaN tolerance is refused too. Below 1e15 a
        // double still holds whole numbers exactly, so the cast and the steps of one cell are
        // exact.
        if (!(size > 0) || !std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e15 || std::abs(y) > 1e15)
            return false;
        cx = int64_t(x);
        cy = int64_t(y);
        return true;
    };
    // Different cells may share a key. That costs extra comparisons but no wrong match, since
    // consider compares the real positions.
    auto keyOf = [](int64_t cx, int64_t cy) { return uint64_t(cx) * 0x9E3779B97F4A7C15ull ^ uint64_t(cy); };
    std::unordered_multimap<uint64_t, int> cells;
    std::vector<int> loose;
    auto file = [&](int id) {
        int64_t cx, cy;
        if (cellOf(FVertex[id].Pos, cx, cy))
            cells.emplace(keyOf(cx, cy), id);
        else
            loose.push_back(id);
    };
    // Vertices already in the polygon are filed first, so the new chain joins them where it
    // touches.
    for (int i = 0; i < FVertexCnt; ++i)
        file(i);
    auto vertexOf = [&](const TVec2& p) {
        int64_t cx, cy;
        if (!cellOf(p, cx, cy)) {
            const int before = FVertexCnt;
            const int id = AddVertex(p, eps, false);
            // AddVertex may have returned an existing vertex, which is filed already; a higher
            // count tells that a new one was made.
            if (FVertexCnt > before)
                file(id);
            return id;
        }
        int best = -1;
        auto consider = [&](int id) {
            // The map yields candidates in no useful order, so the smallest id is kept to give the
            // same answer as a scan from the front.
            if ((best < 0 || id < best) && TLinearAlgebra::Compare(p, FVertex[id].Pos, eps) == 0)
                best = id;
        };
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) {
                const auto range = cells.equal_range(keyOf(cx + dx, cy + dy));
                for (auto it = range.first; it != range.second; ++it)
                    consider(it->second);
            }
        // A vertex just beyond the cell limit can still be within eps of a point just inside it.
        for (const int id : loose)
            consider(id);
        if (best >= 0)
            return best;
        const int id = AppendVertex(p);
        file(id);
        return id;
    };
    const size_t n = points.size();
    // Side k runs from point k to the next, the last one back to point 0: four points give 0-1,
    // 1-2, 2-3 and 3-0. A collapsed side is dropped without shifting the flags of later sides, and
    // sides past the end of segFlags get 0.
    for (size_t k = 0; k < n; ++k) {
        const int a = vertexOf(points[k]);
        const int b = vertexOf(points[(k + 1) % n]);
        if (a != b)
            AppendSeg(a, b, TVec2(), 0, k < segFlags.size() ? segFlags[k] : 0);
    }
}

void TPoly::Add(const TVec2& p1, const TVec2& p2, int SegFlag, bool UseVertexDict)
{
    AddEPS(p1, p2, SegFlag, 1e-5, UseVertexDict);
}

void TPoly::AddEPS(const TVec2& p1, const TVec2& p2, const TVec2& cent, double Angle, int SegFlag, double eps)
{
    const int a = AddVertex(p1, eps, false);
    const int b = AddVertex(p2, eps, false);
    // No test for equal ends here: a full circle starts and ends on the same vertex and is still a
    // real arc.
    AppendSeg(a, b, cent, Angle, SegFlag);
    FIsStandard = false;
}

void TPoly::Add(const TVec2& p1, const TVec2& p2, const TVec2& cent, double Angle, int SegFlag)
{
    AddEPS(p1, p2, cent, Angle, SegFlag, 1e-5);
}

namespace {

TVec2 arcEndPoint(const TVec2& startPoint, const TVec2& cent, double Angle)
{
    const double r = (startPoint - cent).Length();
    // Angles are in degrees until this line. Start (10,0), centre (0,0) and Angle 90 give (0,10);
    // a negative Angle turns clockwise.
    const double a = (PointsAngle(cent, startPoint) + Angle) * kPi / 180;
    return cent + TVec2(std::cos(a), std::sin(a)) * r;
}

}  // namespace

void TPoly::AddEPS(const TVec2& startPoint, const TVec2& cent, double Angle, int SegFlag, double eps)
{
    // The computed end goes through AddVertex like a given one, so it lands on an existing vertex
    // when one lies within eps.
    AddEPS(startPoint, arcEndPoint(startPoint, cent, Angle), cent, Angle, SegFlag, eps);
}

void TPoly::Add(const TVec2& startPoint, const TVec2& cent, double Angle, int SegFlag)
{
    Add(startPoint, arcEndPoint(startPoint, cent, Angle), cent, Angle, SegFlag);
}

void TPoly::Add(const TAArc& arc, int SegFlag)
{
    const double a = arc.StartAngle * kPi / 180;
    Add(arc.Center + TVec2(std::cos(a), std::sin(a)) * arc.Radius, arc.Center, arc.SweepAngle, SegFlag);
}

void TPoly::Add(const TVec2& p1, const TVec2& p2, const TVec2& Centre, int SegFlag)
{
    const int a = AddVertex(p1, 1e-5, false);
    const int b = AddVertex(p2, 1e-5, false);
    // Uses the stored positions, which may differ slightly from p1 and p2 when existing vertices
    // were matched.
    TVec2 u = FVertex[a].Pos - Centre;
    TVec2 w = FVertex[b].Pos - Centre;
    TLinearAlgebra::Normalize(u);
    TLinearAlgebra::Normalize(w);
    // Rounding can push the dot product of two unit vectors just past 1, where acos would return
    // NaN; the clamp prevents that.
    const double c = std::acos(std::clamp(TLinearAlgebra::Dot(u, w), -1.0, 1.0)) * 180 / kPi;
    // The arc runs anticlockwise from p1 to p2. For directions (1,0) and (0,-1) the angle between
    // them is 90, the cross product is -1, and the sweep becomes 270.
    const double sweep = TLinearAlgebra::Cross(u, w) < 0 ? 360 - c : c;
    AppendSeg(a, b, Centre, sweep, SegFlag);
    FIsStandard = false;
}

void TPoly::CalcSegNormal(TSeg2D& seg) const
{
    TVec2 d = FVertex[seg.EndId].Pos - FVertex[seg.StartId].Pos;
    TLinearAlgebra::Normalize(d);
    // The direction turned 90 degrees to the left: (1,0) gives (0,1), which points inwards on an
    // anticlockwise polygon. For an arc it is the normal of the chord.
    seg.n = TVec2(-d.Y, d.X);
}

void TPoly::UpdateNormals()
{
    for (int i = 0; i < FSegCnt; ++i)
        CalcSegNormal(FSeg[i]);
}

bool TPoly::CalcIsStandard() const
{
    for (int i = 0; i < FSegCnt; ++i)
        if (FSeg[i].IsArc())
            return false;
    return true;
}

// ---- access

void TPoly::SetVertex(int Id, const TVertex2D& vect)
{
    FVertex[Id] = vect;
    SetChanged(true);
}

void TPoly::SetPos(int index, const TVec2& Value)
{
    FVertex[index].Pos = Value;
    SetChanged(true);
}

void TPoly::GetVertex(TPoint2DArray& points)
{
    // Appends to points without clearing it, in storage order, which need not be the order along
    // the chain.
    for (int i = 0; i < FVertexCnt; ++i)
        points.push_back(FVertex[i].Pos);
}

TEntity* TPoly::CreateSegEntity(int segNum) const
{
    return CreateSegEntity(FSeg[segNum]);
}

TEntity* TPoly::CreateSegEntity(const TSeg2D& Sg) const
{
    // The caller owns the new entity; the polygon keeps no reference to it. An arc is built from
    // centre, start and sweep, so its end vertex is not consulted.
    const TVec2& s = FVertex[Sg.StartId].Pos;
    if (!Sg.IsArc())
        return new TSegment(s, FVertex[Sg.EndId].Pos);
    return new TArc(Sg.center, s, Sg.SweepAngle);
}

int TPoly::GetArcPoints(const TSeg2D& seg, TPoint2DArray& points, int count) const
{
    const TVec2& s = FVertex[seg.StartId].Pos;
    const double a = PointsAngle(seg.center, s);
    const double r = (s - seg.center).Length();
    // Both ends are included, hence count + 1 points, and count must be positive because the sweep
    // is divided by it. A sweep of 90 from angle 0 with count 3 gives 0, 30, 60 and 90 degrees.
    points.resize(static_cast<size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) {
        const double t = (seg.SweepAngle / count * i + a) * kPi / 180;
        points[i] = seg.center + TVec2(std::cos(t), std::sin(t)) * r;
    }
    return count + 1;
}

int TPoly::GetPolyStandardPoint(TPoint2DArray& points, int slides)
{
    points.clear();
    // Has to come first: it may swap the ends of the segments, which would make a start id or a
    // table taken earlier wrong. It also proves the chain closed, so the loop below gets back to
    // a.
    if (!CheckValid())
        return 0;
    points.reserve(FSegCnt);
    const int a = FSeg[0].StartId;
    int b = a;
    TPoint2DArray tmp;
    const std::vector<int> next = nextSegTable();
    do {
        TSeg2D seg;
        if (findNextSeg(next, b, seg) < 0)
            break;
        if (!seg.IsArc())
            points.push_back(FVertex[seg.StartId].Pos);
        else {
            const int q = GetArcPoints(seg, tmp, slides);
            // The last arc point is left out because the next segment begins there: 24 slides
            // produce 25 points, of which 24 are added.
            points.insert(points.end(), tmp.begin(), tmp.begin() + (q - 1));
        }
        b = seg.EndId;
    } while (b != a);
    return static_cast<int>(points.size());
}

TPoly* TPoly::Standardlize(int slides)
{
    // The work is done on a copy that the caller then owns; the unique_ptr releases it if
    // standardizing throws.
    std::unique_ptr<TPoly> copy(static_cast<TPoly*>(NewCopy()));
    if (!FIsStandard)
        copy->DoStandardize(slides);
    return copy.release();
}

void TPoly::DoStandardize(int slides)
{
    if (FIsStandard)
        return;
    TPoint2DArray points;
    // The points must be taken before Clear empties the arrays. An invalid chain gives k = 0, the
    // loop does not run, and the polygon ends up empty.
    const int k = GetPolyStandardPoint(points, slides);
    Clear();
    // Add(p, q, 0, false) for each side, its vertex lookups through an index
    TNearPointIndex index(1e-5, size_t(k));
    auto vertexOf = [&](const TVec2& p) { return index.FindOrAdd(p, [&](const TVec2& q) { return AppendVertex(q); }); };
    for (int i = 0; i < k; ++i) {
        const int a = vertexOf(points[i]);
        const int b = vertexOf(points[(i + 1) % k]);
        if (a != b)
            AppendSeg(a, b, TVec2(), 0, 0);
    }
    SetChanged(true);
    FIsStandard = true;
    FChangedClockWise = true;
}

// ---- orientation, chain and validity

int TPoly::FindNextSeg(int Id, TSeg2D& seg) const
{
    // The first match in storage order wins, a rule that nextSegTable reproduces.
    for (int i = 0; i < FSegCnt; ++i)
        if (FSeg[i].StartId == Id) {
            seg = FSeg[i];
            return i;
        }
    return -1;
}

std::vector<int> TPoly::nextSegTable() const
{
    // The table is normally as long as the vertex array, and longer if a start id goes past it. A
    // negative start id cannot be an index, so an empty table is returned as a signal to search
    // instead.
    int top = FVertexCnt;
    for (int i = 0; i < FSegCnt; ++i) {
        if (FSeg[i].StartId < 0)
            return {};
        top = std::max(top, FSeg[i].StartId + 1);
    }
    std::vector<int> next(size_t(top), -1);
    // Filled from the back so that, of several segments leaving one vertex, the lowest index is
    // written last and stays.
    for (int i = FSegCnt - 1; i >= 0; --i)
        next[size_t(FSeg[i].StartId)] = i;
    return next;
}

int TPoly::findNextSeg(const std::vector<int>& next, int Id, TSeg2D& seg) const
{
    // With segments present a built table has at least one entry, so an empty one can only mean
    // that nextSegTable gave up.
    if (next.empty() && FSegCnt > 0)
        return FindNextSeg(Id, seg);
    const int i = Id >= 0 && size_t(Id) < next.size() ? next[size_t(Id)] : -1;
    if (i >= 0)
        seg = FSeg[i];
    return i;
}

int TPoly::FindLastSeg(int Id, TSeg2D& seg) const
{
    // Mirror of FindNextSeg: finds the segment that arrives at Id instead of the one that leaves
    // it.
    for (int i = 0; i < FSegCnt; ++i)
        if (FSeg[i].EndId == Id) {
            seg = FSeg[i];
            return i;
        }
    return -1;
}

bool TPoly::isAntiClockWise()
{
    if (!FChangedClockWise)
        return FIsAntiClockWise;
    FIsAntiClockWise = true;
    // With fewer than three vertices or segments the answer is true but is not cached, so the flag
    // still asks for a calculation once the polygon has grown.
    if (FVertexCnt > 2 && FSegCnt > 2) {
        // Signed area of the triangle from the origin to the side. The unit square taken
        // anticlockwise from (0,0) sums to 0 + 0.5 + 0.5 + 0 = 1; the other way round it gives -1.
        auto term = [](const TVec2& s, const TVec2& e) { return (s.X * e.Y - e.X * s.Y) / 2; };
        double sum = 0;
        TPoint2DArray pts;
        for (int i = 0; i < FSegCnt; ++i) {
            const TSeg2D& seg = FSeg[i];
            if (!seg.IsArc())
                sum += term(FVertex[seg.StartId].Pos, FVertex[seg.EndId].Pos);
            else {
                // Three chords stand in for the arc, since only the sign of the total is used.
                GetArcPoints(seg, pts, 3);
                for (size_t j = 0; j + 1 < pts.size(); ++j)
                    sum += term(pts[j], pts[j + 1]);
            }
        }
        FIsAntiClockWise = sum > 0;
        FChangedClockWise = false;
    }
    return FIsAntiClockWise;
}

void TPoly::CheckClockWise()
{
    if (!isAntiClockWise()) {
        // DoBackGrp marks the orientation as changed, so the flag may be cleared only after it.
        DoBackGrp();
        FIsAntiClockWise = true;
    }
    FChangedClockWise = false;
}

bool TPoly::CheckVertexDegree() const
{
    // An isolated vertex has degree 0 and fails, as does a point where two loops touch, with
    // degree 4.
    std::vector<int> degree(FVertexCnt, 0);
    for (int i = 0; i < FSegCnt; ++i) {
        ++degree[FSeg[i].StartId];
        ++degree[FSeg[i].EndId];
    }
    return std::all_of(degree.begin(), degree.end(), [](int d) { return d == 2; });
}

bool TPoly::IsClosedChain() const
{
    // Needs at least one segment, which OnlyCheckValid makes sure of beforehand.
    const int a = FSeg[0].StartId;
    int b = a;
    int count = 0;
    const std::vector<int> next = nextSegTable();
    // A walk caught in a loop that misses the start stops once it has taken
    // more segments than there are.
    do {
        TSeg2D seg;
        if (findNextSeg(next, b, seg) < 0)
            break;
        ++count;
        b = seg.EndId;
    } while (b != a && count <= FSegCnt);
    // Rejects separate loops that pass the degree test: two triangles have 6 segments, but the
    // walk is back at its start after 3. Segments that do not run head to tail break the walk
    // early.
    return count == FSegCnt;
}

bool TPoly::straightApart(const TSeg2D& a, const TSeg2D& b) const
{
    const TVec2 &a1 = FVertex[a.StartId].Pos, &a2 = FVertex[a.EndId].Pos;
    const TVec2 &b1 = FVertex[b.StartId].Pos, &b2 = FVertex[b.EndId].Pos;
    constexpr double spare = 1e-4;  // beyond the crossing tolerance of 1e-5
    // True means certainly apart and saves the exact test; false only means that the exact test
    // has to decide.
    if (std::max(a1.X, a2.X) + spare < std::min(b1.X, b2.X) || std::max(b1.X, b2.X) + spare < std::min(a1.X, a2.X) ||
        std::max(a1.Y, a2.Y) + spare < std::min(b1.Y, b2.Y) || std::max(b1.Y, b2.Y) + spare < std::min(a1.Y, a2.Y))
        return true;
    // both ends of one segment clearly on one side of the other's line
    auto oneSide = [&](const TVec2& p, const TVec2& q, const TVec2& r1, const TVec2& r2) {
        const TVec2 d = q - p;
        const double len = d.Length();
        // So short a segment has no reliable direction to measure sides against.
        if (len <= spare)
            return false;
        // Dividing by the length turns the cross products into distances. Against a line along X
        // from 0 to 10, points at heights 2 and 5 give 2 and 5, both beyond spare.
        const double s1 = TLinearAlgebra::Cross(d, r1 - p) / len, s2 = TLinearAlgebra::Cross(d, r2 - p) / len;
        return (s1 > spare && s2 > spare) || (s1 < -spare && s2 < -spare);
    };
    return oneSide(a1, a2, b1, b2) || oneSide(b1, b2, a1, a2);
}

bool TPoly::HasSelfCross() const
{
    // A segment meets its two neighbours at its ends; a third meeting is a
    // crossing. Pairs are found by sweeping boxes along x instead of trying
    // every pair (a hatch outline joined with its holes has tens of
    // thousands of segments); each pair met is counted as the all-pairs loop
    // counted it, with the lower index first.
    struct TBox {
        double MinX, MinY, MaxX, MaxY;
    };
    constexpr double spare = 1e-4;  // beyond the crossing tolerance of 1e-5
    const size_t n = static_cast<size_t>(std::max(FSegCnt, 0));
    std::vector<TBox> boxes(n);
    std::vector<int> order, loose;  // loose: no finite box, tried against every segment
    order.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const TSeg2D& g = FSeg[i];
        const TVec2 &s = FVertex[g.StartId].Pos, &e = FVertex[g.EndId].Pos;
        TBox b{std::min(s.X, e.X), std::min(s.Y, e.Y), std::max(s.X, e.X), std::max(s.Y, e.Y)};
        if (g.IsArc()) {
            // the whole circle the arc lies on
            const double r = std::max((s - g.center).Length(), (e - g.center).Length());
            b = {std::min(b.MinX, g.center.X - r), std::min(b.MinY, g.center.Y - r), std::max(b.MaxX, g.center.X + r),
                 std::max(b.MaxY, g.center.Y + r)};
        }
        boxes[i] = b;
        // NaN limits would break the ordering that std::sort requires, so such segments stay out
        // of the sweep.
        if (std::isfinite(b.MinX) && std::isfinite(b.MinY) && std::isfinite(b.MaxX) && std::isfinite(b.MaxY))
            order.push_back(int(i));
        else
            loose.push_back(int(i));
    }
    std::vector<int> c(n, 0);
    // True once a segment has met more than two others.
    auto meet = [&](int i, int j) {
        if (i > j)
            std::swap(i, j);
        if (!FSeg[i].IsArc() && !FSeg[j].IsArc() && straightApart(FSeg[i], FSeg[j]))
            return false;
        TVec2 p1, p2;
        const int k = Seg2DCrossDot(*this, *this, FSeg[i], FSeg[j], p1, p2, 1e-5);
        // k can be 2 where arcs are involved. In a plain square each side counts its two
        // neighbours and stops at 2; in a bow-tie the two crossing sides reach 3.
        c[size_t(i)] += k;
        c[size_t(j)] += k;
        return c[size_t(i)] > 2 || c[size_t(j)] > 2;
    };
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return boxes[size_t(a)].MinX < boxes[size_t(b)].MinX || (boxes[size_t(a)].MinX == boxes[size_t(b)].MinX && a < b);
    });
    for (size_t p = 0; p < order.size(); ++p) {
        const TBox& a = boxes[size_t(order[p])];
        for (size_t q = p + 1; q < order.size(); ++q) {
            const TBox& b = boxes[size_t(order[q])];
            // The order is by MinX, so later boxes start at least as far right and the scan can
            // stop. The Y test below says nothing about later boxes and only skips this one.
            if (b.MinX > a.MaxX + spare)
                break;
            if (a.MaxY + spare < b.MinY || b.MaxY + spare < a.MinY)
                continue;
            if (meet(order[p], order[q]))
                return true;
        }
    }
    for (size_t p = 0; p < loose.size(); ++p)
        for (size_t j = 0; j < n; ++j) {
            // pairs of two loose segments once
            if (int(j) == loose[p] || (std::find(loose.begin(), loose.begin() + std::ptrdiff_t(p), int(j)) !=
                                       loose.begin() + std::ptrdiff_t(p)))
                continue;
            if (meet(loose[p], int(j)))
                return true;
        }
    return false;
}

bool TPoly::OnlyCheckValid()
{
    // A simple closed chain has as many vertices as segments. The cheap tests come first, and
    // IsClosedChain relies on this one because it reads segment 0.
    if (FVertexCnt < 3 || FSegCnt < 3 || FVertexCnt != FSegCnt)
        return false;
    return CheckVertexDegree() && IsClosedChain() && !HasSelfCross();
}

bool TPoly::CheckValid()
{
    if (!OnlyCheckValid())
        return false;
    // A successful check can therefore change the polygon: a clockwise one has its segments
    // reversed.
    CheckClockWise();
    return true;
}

// ---- entity operations

void TPoly::CheckRange(TARect& r)
{
    // An empty polygon leaves r as it was; otherwise r is only widened, so ranges of several
    // entities can be gathered in one rectangle.
    if (FVertexCnt == 0 || FSegCnt == 0)
        return;
    for (int i = 0; i < FVertexCnt; ++i)
        ARectIncludePoint(r, FVertex[i].Pos);
    static const TVec2 axes[4] = {TVec2(1, 0), TVec2(0, 1), TVec2(-1, 0), TVec2(0, -1)};
    for (int i = 0; i < FSegCnt; ++i) {
        const TSeg2D& seg = FSeg[i];
        if (!seg.IsArc())
            continue;
        const TVec2& s = FVertex[seg.StartId].Pos;
        const double a = PointsAngle(seg.center, s);
        const double rad = (s - seg.center).Length();
        for (int j = 0; j < 4; ++j)
            if (AngleInArc(j * 90.0, a, seg.SweepAngle, 1e-5))
                ARectIncludePoint(r, seg.center + axes[j] * rad);
    }
}

// Applies T to the vertices and arc centres. Sweep angles and normals are left alone, so a caller
// whose mapping turns or mirrors the figure has to adjust them.
template <class F>
void TPoly::MapPoints(F T)
{
    for (int i = 0; i < FVertexCnt; ++i)
        FVertex[i].Pos = T(FVertex[i].Pos);
    for (int i = 0; i < FSegCnt; ++i)
        if (FSeg[i].IsArc())
            FSeg[i].center = T(FSeg[i].center);
}

void TPoly::DoMove(const TVec2& v)
{
    // A shift keeps directions, so the normals need no update here, unlike in DoRotate.
    MapPoints([&](const TVec2& q) { return MovePoint(q, v); });
    SetChanged(true);
    FChangedClockWise = true;
}

void TPoly::DoRotate(const TVec2& center, double angle)
{
    MapPoints([&](const TVec2& q) { return RotatePoint(q, center, angle); });
    UpdateNormals();
    SetChanged(true);
    FChangedClockWise = true;
}

void TPoly::DoScale(double rate)
{
    MapPoints([&](const TVec2& q) { return q * rate; });
    FChangedClockWise = true;
}

void TPoly::DoTranslateOriginalTo(const TVec2& newOrig)
{
    MapPoints([&](const TVec2& q) { return TranslatePoint(q, newOrig); });
    SetChanged(true);
    FChangedClockWise = true;
}

void TPoly::DoMirror(const TALine& l)
{
    MapPoints([&](const TVec2& q) { return MirrorPoint(q, l); });
    for (int i = 0; i < FSegCnt; ++i)
        FSeg[i].SweepAngle = -FSeg[i].SweepAngle;
    FChangedClockWise = true;
    CheckClockWise();
    // Must follow CheckClockWise: DoBackGrp only negates the stored normals, which still belong to
    // the figure before mirroring.
    UpdateNormals();
    SetChanged(true);
    FChangedClockWise = true;
}

void TPoly::DoBackGrp()
{
    for (int i = 0; i < FSegCnt; ++i) {
        TSeg2D& seg = FSeg[i];
        // Ends, sweep and normal are reversed together so that each segment still describes the
        // same curve. The array order can stay, since walks go by start id.
        std::swap(seg.StartId, seg.EndId);
        seg.SweepAngle = -seg.SweepAngle;
        seg.n = -seg.n;
    }
    SetChanged(true);
    FChangedClockWise = true;
}

void TPoly::TransByMat(const TVec2& p, const TMat33& mat)
{
    // A zero matrix would collapse the figure onto p, so it is ignored.
    if (mat.IsZero())
        return;
    // p is the fixed point of the mapping: q = p gives p again.
    auto T = [&](const TVec2& q) { return p + mat * (q - p); };
    // Arcs go first because they need the vertex positions from before the mapping, which the loop
    // after this one overwrites.
    for (int i = 0; i < FSegCnt; ++i) {
        TSeg2D& seg = FSeg[i];
        if (!seg.IsArc())
            continue;
        const TVec2& s = FVertex[seg.StartId].Pos;
        // The middle of the arc, needed as a third point: the two ends alone do not tell which way
        // the arc turns.
        const TVec2 m = seg.center + (s - seg.center).Roate(seg.SweepAngle / 2);
        seg.center = T(seg.center);
        TAArc a;
        a.SweepAngle = seg.SweepAngle;
        AArcFrom3Points(T(s), T(m), T(FVertex[seg.EndId].Pos), a);
        // Only the sign of the fitted sweep is used, and the size of the angle is kept. A matrix
        // that mirrors makes the three points run the other way, so the stored sweep is negated.
        if ((a.SweepAngle > 0) != (seg.SweepAngle > 0))
            seg.SweepAngle = -seg.SweepAngle;
    }
    for (int i = 0; i < FVertexCnt; ++i)
        FVertex[i].Pos = T(FVertex[i].Pos);
    FChangedClockWise = true;
    CheckClockWise();
    // Comes after the vertices have moved and the chain may have been reversed, since both affect
    // the normals.
    UpdateNormals();
    SetChanged(true);
}

void TPoly::DoDraw(ILogicalCanvas& canvas)
{
    TPoint2DArray points;
    // Arcs are drawn as 24 chords. An invalid polygon yields no points and is not drawn.
    if (GetPolyStandardPoint(points, 24) == 0)
        return;
    if (GetLineWeight() > 0)
        canvas.DrawWPolygon(GetDrawID(), points, FColor, GetLineWeight(), FFilled);
    else
        canvas.DrawPolygon(GetDrawID(), points, FColor, FFilled);
}

// ---- crossings of polygon segments

int Seg2DCrossDot(const TPoly& polyA, const TPoly& polyB, const TSeg2D& segA, const TSeg2D& segB, TVec2& p1,
                  TVec2& p2, double eps)
{
    // Ids are local to a polygon, so each segment's ends are looked up in its own. The result is
    // the number of meeting points; two straight segments give at most one, in p1, and p2 is then
    // not written.
    const TVec2 as = polyA.GetPos(segA.StartId), ae = polyA.GetPos(segA.EndId);
    const TVec2 bs = polyB.GetPos(segB.StartId), be = polyB.GetPos(segB.EndId);
    const bool arcA = segA.IsArc(), arcB = segB.IsArc();
    if (!arcA && !arcB)
        return ASegmentInterASegment(MakeASegment(as, ae), MakeASegment(bs, be), p1, eps) ? 1 : 0;
    if (!arcA)
        return ASegmentInterAArc(MakeASegment(as, ae), AArcFromCenterStart(segB.center, bs, segB.SweepAngle), p1,
                                 p2, eps);
    if (!arcB)
        return ASegmentInterAArc(MakeASegment(bs, be), AArcFromCenterStart(segA.center, as, segA.SweepAngle), p1,
                                 p2, eps);
    return AArcInterAArc(AArcFromCenterStart(segA.center, as, segA.SweepAngle),
                         AArcFromCenterStart(segB.center, bs, segB.SweepAngle), p1, p2, eps);
}

int TPoly::DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps)
{
    return EntityCrossDot(this, entity, points, eps);
}

double TPoly::DoOverLen(TEntity* entity, double eps)
{
    return EntityOverLen(this, entity, eps);
}

bool TPoly::DoUnion(TEntity* entity, double)
{
    // Only another polygon can be joined; for other entities nothing changes and false is
    // returned.
    auto* other = dynamic_cast<TPoly*>(entity);
    if (!other)
        return false;
    // read the other's records first: entity may be this polygon
    std::vector<std::pair<TVec2, TVec2>> ends;
    std::vector<int> flags;
    for (int i = 0; i < other->FSegCnt; ++i) {
        const TSeg2D& seg = other->FSeg[i];
        ends.emplace_back(other->FVertex[seg.StartId].Pos, other->FVertex[seg.EndId].Pos);
        flags.push_back(seg.Flag);
    }
    for (size_t i = 0; i < ends.size(); ++i)
        Add(ends[i].first, ends[i].second, flags[i], false);
    SetChanged(true);
    FChangedClockWise = true;
    return true;
}
