// TPoly: the closed outline figure, a chain of vertices whose segments are
// straight or circular arcs. It is a drawing entity and at the same time the
// working polygon of the geometry code (booleans, region finding), which is
// why it keeps plain growable arrays of vertex and segment records, an
// optional point dictionary to merge vertices quickly, and classification
// scratch fields on the records.
//
// An arc segment runs from its start vertex around its centre by its sweep;
// its radius is the distance from the centre to the start vertex.
#pragma once

#include "Entity.h"
#include "FigureBase.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum TVertex2DStatus : uint8_t { vsUnknown, vsInside, vsOutside, vsOn };
enum TSeg2DStatus : uint8_t { ssUnknown, ssInside, ssOutSide, ssSame, ssOpposite };
enum TPointInMesh2DStatus : uint8_t { pimUnknown, pimIn, pimOn, pimOut };

struct TVertex2D {
    TVec2 Pos;
    TVertex2DStatus Status = vsUnknown;

    void SaveToStream(TStream& s) const;
    void LoadFromStream(TStream& s);
    // X "," Y; a zero coordinate is empty text.
    QString EncodeToStr() const;
    void DecodeFromStr(const QString& str);
};

struct TSeg2D {
    int32_t StartId = 0;
    int32_t EndId = 0;
    TSeg2DStatus Status = ssUnknown;
    TVec2 n;  // unit left normal of the chord; derived, never stored
    int32_t Flag = 0;
    TVec2 center;  // arc centre; zero for a straight segment
    double SweepAngle = 0;

    bool IsArc() const;
    void SaveToStream(TStream& s) const;
    void LoadFromStream(TStream& s);
    // StartId "," EndId "," center.X "," center.Y "," SweepAngle "," Flag.
    QString EncodeToStr() const;
    void DecodeFromStr(const QString& str);
};
using PSeg2D = TSeg2D*;

// One vertex of a polar signature about a centre: its distance, its angle
// from the reference direction, and the angular gaps to its neighbours.
struct TPolyPolarRec {
    double Radius = 0;
    double Seta = 0;
    double PreSeta = 0;
    double NextSeta = 0;
    int32_t OriginalVertexID = 0;

    // Rec's radius is this one's times scalar within RadiusEPS, and its gap
    // (PreSeta when AntiDirect, else NextSeta) this one's NextSeta within AngleEPS.
    bool Equivalent(const TPolyPolarRec& Rec, double scalar, double RadiusEPS, double AngleEPS,
                    bool AntiDirect) const;
};
using TPolyPolarRecArray = std::vector<TPolyPolarRec>;

// Seta ascending; within 2 degrees, Radius ascending, equal within 10.
class TPolyPolarRecCmper : public IComparer<TPolyPolarRec> {
public:
    int Compare(const TPolyPolarRec& Left, const TPolyPolarRec& Right) const override;
};

// Seta descending, with the same ties.
class TInvCmper : public IComparer<TPolyPolarRec> {
public:
    int Compare(const TPolyPolarRec& Left, const TPolyPolarRec& Right) const override;
};

struct TOffRec {
    bool IsLine = false;
    TALine Line;
    TAArc arc;
    TVec2 StartPos, EndPos;
    TVec2 OftStartPos, oftEndPos;
};

using TVertex2DArray = std::vector<TVertex2D>;
using TSeg2DArray = std::vector<TSeg2D>;

class TPoly : public TEntity {
    KV_CLASS(TPoly)
    // The booleans split and mark the records of their working copies.
    friend class TCSG2D;
public:
    TPoly();
    // With WithVertexDict the polygon keeps a point dictionary (tolerance
    // 1e-5) for the Add calls that ask for it.
    explicit TPoly(bool WithVertexDict);
    explicit TPoly(TPoly* poly);
    ~TPoly() override;

    int TypeID() const override { return 4; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    // Loading rejects (EReadError, the polygon left empty) a count above its
    // capacity, a capacity beyond what the rest of the data could have
    // needed, records missing, and segments naming vertices that do not exist.
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // ---- entity operations
    void CheckRange(TARect& r) override;
    int DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps) override;
    double DoOverLen(TEntity* entity, double eps) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoBackGrp() override;
    void DoMirror(const TALine& l) override;
    void DoDraw(ILogicalCanvas& canvas) override;
    void DoScale(double rate) override;
    // Appends the other polygon's segments as straight pieces between their
    // ends (arcs become chords); False when entity is no TPoly. eps is unused.
    bool DoUnion(TEntity* entity, double eps) override;
    // The same polygon vertex for vertex and segment for segment within eps;
    // makes both counter-clockwise.
    bool SameWith(TEntity* entity, double eps) override;
    // 0 when crossing or holding the other's first point; arcs as 12 chords.
    double MinDist(TEntity* entity) override;
    // A vertex in r (grown by 0.05) or the outline crossing r's border.
    bool IsOverCrossBox(const TARect& r) override;
    // The full offset by oft for every segment (DoOffsetSegs).
    void DoOffset(double oft) override;
    // Pieces of a TSegment or TArc inside-or-on (InPoly) or outside the
    // polygon, appended to CutLines; True when CutLines holds anything.
    bool DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly) override;
    // Moves the vertex at startPoint to ToPoint and repairs the outline.
    void ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint) override;
    // OnlyCheckValid, then made counter-clockwise when valid.
    bool CheckValid() override;
    // Every vertex position, in index order.
    void GetVertex(TPoint2DArray& points) override;

    // Empty arrays of capacity 4; IsStandard and the dictionary are kept.
    void ClearPoly();

    // ---- construction: each appends one segment, finding or creating its
    // end vertices (merged within eps, or through the dictionary)
    // Straight; nothing is appended when both ends merge into one vertex.
    void AddEPS(const TVec2& p1, const TVec2& p2, int SegFlag, double eps, bool UseVertexDict);
    void Add(const TVec2& p1, const TVec2& p2, int SegFlag, bool UseVertexDict);
    // The closed chain through points, side k from points[k] to the next with
    // flags[k]: the same polygon as AddEPS side by side without the dictionary,
    // without searching every vertex for each end.
    void AddClosedChainEPS(const TPoint2DArray& points, const std::vector<char>& flags, int SegFlag, double eps);
    // The same with side k's own flag segFlags[k] (0 past its end).
    void AddClosedChainEPS(const TPoint2DArray& points, const std::vector<int32_t>& segFlags, double eps);
    // Arc from p1 about cent by Angle degrees; appended even when the ends merge.
    void AddEPS(const TVec2& p1, const TVec2& p2, const TVec2& cent, double Angle, int SegFlag, double eps);
    void Add(const TVec2& p1, const TVec2& p2, const TVec2& cent, double Angle, int SegFlag);
    // Arc from startPoint about cent by Angle; the end point is computed.
    void AddEPS(const TVec2& startPoint, const TVec2& cent, double Angle, int SegFlag, double eps);
    void Add(const TVec2& startPoint, const TVec2& cent, double Angle, int SegFlag);
    void Add(const TAArc& arc, int SegFlag);
    // Counter-clockwise arc about Centre from p1 to p2: sweep in [0, 360).
    void Add(const TVec2& p1, const TVec2& p2, const TVec2& Centre, int SegFlag);

    // ---- access (indices are not checked: they must lie below the counts)
    int VertexCnt() const { return FVertexCnt; }
    int SegCnt() const { return FSegCnt; }
    int VertexCapacity() const { return FVertexCapacity; }
    int SegCapacity() const { return FSegCapacity; }
    bool IsStandard() const { return FIsStandard; }
    void SetIsStandard(bool v) { FIsStandard = v; }
    bool Filled() const { return FFilled; }
    void SetFilled(bool v) { FFilled = v; }
    bool HasVertexDict() const { return FVertexDict != nullptr; }
    TVertex2D GetVertex(int Id) const { return FVertex[Id]; }
    void SetVertex(int Id, const TVertex2D& vect);
    TVec2 GetPos(int index) const { return FVertex[index].Pos; }
    void SetPos(int index, const TVec2& Value);
    TSeg2D GetSeg(int Pos) const { return FSeg[Pos]; }
    int GetSegFlag(int index) const { return FSeg[index].Flag; }
    void SetSegFlag(int index, int Value) { FSeg[index].Flag = Value; }

    // A new TSegment or TArc for one segment; the caller owns it.
    TEntity* CreateSegEntity(int segNum) const;
    TEntity* CreateSegEntity(const TSeg2D& Sg) const;

    // The outline as points in chain order, every arc as slides chords; 0
    // (points empty) for an invalid polygon. Makes the polygon counter-clockwise.
    int GetPolyStandardPoint(TPoint2DArray& points, int slides);
    // A copy with every arc replaced by slides chords; the caller owns it.
    TPoly* Standardlize(int slides);
    // In place; an invalid polygon ends up empty.
    void DoStandardize(int slides);

    // ---- comparison
    // poly lies inside or on this polygon (this one's chords).
    bool IncludePoly(TPoly* poly);
    // The intersection (TCSG2D.Intersect) of standardised copies; the caller owns it.
    TPoly* CrossPoly(TPoly* poly);
    // Congruent shapes (scale 1 within 0.001), and similar shapes at any scale,
    // by polar signatures about the vertex centres: 10 in radius and 2 degrees
    // in angle. Angle is the rotation in degrees onto testPoly; a mirrored match
    // gives MirrorDir, the bisector of the two reference directions.
    bool SamePoly(TPoly* testPoly, bool& IsMirrored, TVec2& MirrorDir, double& Angle);
    bool SimilarPoly(TPoly* testPoly, bool& IsMirrored, TVec2& MirrorDir, double& Angle);
    // From startNum on, the segment overlapping entity longest (more than
    // max(eps, 1e-5)); -1 when none. l receives that length (0 for none).
    int FindOverSegNum(int startNum, TEntity* entity, double eps, double& l);

    // ---- editing (outlines within 1.0 of each other merge; meant for drawing units)
    // Splits the first segment through Vertex (within LS, not at its ends);
    // the new piece is appended at the end of the array.
    bool BreakSegByPoint(const TVec2& Vertex, double LS);
    // Removes segment Pos; later ones move down; vertices stay.
    void DelSeg(int Pos);
    void DoOffsetVertexTo(int index, const TVec2& ToP);
    // A StartP that is no vertex moves nothing; the repair still runs.
    void DoOffsetVertexTo(const TVec2& StartP, const TVec2& ToP);
    // Copies with DoOffsetVertexTo; nil when the copy is invalid. The caller owns them.
    TPoly* OffsetVertexTo(int index, const TVec2& ToP);
    TPoly* OffsetVertexTo(const TVec2& StartP, const TVec2& ToP);
    // Offsets one segment by oft to its right, its neighbours lengthened or
    // shortened along their own lines or circles to meet it.
    void DoOffsetSeg(int index, double oft, double dir_eps);
    TPoly* OffsetSeg(int index, double oft);
    // The full offset, one distance per segment in array order: the pieces are
    // joined and the line-system outline tracer traces the new outline; the
    // polygon stays unchanged when no region is found or no tracer is installed.
    // Fewer distances than segments raise the assertion failure.
    void DoOffsetSegs(const std::vector<double>& ofts);
    void SelfOffsetSefs(const std::vector<double>& ofts);
    TPoly* OffsetSegs(const std::vector<double>& ofts);
    // A new polygon offset piece by piece (distances along the chain from
    // segment 0), consecutive pieces joined at their crossing; nil when a pair
    // does not meet or the result is invalid. A distance count other than
    // SegCnt raises "Assertion failure".
    TPoly* BloatTo(const std::vector<double>& ofts);
    TPoly* BloatTo(double oft);
    // BloatTo taken in place; nothing changes when it gives nil.
    void Bloat(const std::vector<double>& ofts);
    void Bloat(double oft);

    // Transform about p: q -> p + mat * (q - p); arcs keep their sweep magnitude.
    void TransByMat(const TVec2& p, const TMat33& mat);

    // ---- orientation, chain and validity
    // Index of the first segment starting at vertex Id, copied to seg; -1 when none.
    int FindNextSeg(int Id, TSeg2D& seg) const;
    int FindLastSeg(int Id, TSeg2D& seg) const;
    bool isAntiClockWise();
    // Reverses a clockwise polygon.
    void CheckClockWise();
    // At least 3 segments and vertices, as many of each, one closed chain, no self crossing.
    bool OnlyCheckValid();
    // Merges neighbouring pieces that continue each other; the polygon takes
    // the result only when it is valid, which is returned. Flags become 0.
    bool CorrectPoly(double eps);

    // ---- measures (arcs exactly)
    // Signed, positive counter-clockwise; 0 below 3 vertices or segments.
    double Area() const;
    double AixeLen() override;
    // Straight distance between the segment's end vertices, also for an arc.
    double LengthOf(int SegId) const;
    double SegLengthOf(int SegFlag) const;
    int SegCountOf(int SegFlag) const;

    // ---- shape tests
    bool IsCircle() const;
    bool IsRect() const;
    bool IsEmpty() const { return FVertexCnt == 0 && FSegCnt == 0; }

    // ---- chain queries
    // The segment LineNum steps along the chain from segment 0; -1 once it breaks.
    int GetSegNum(int LineNum) const;
    int GetSegByPoint(const TVec2& Vertex, double LS, TSeg2D& seg) const;
    bool IsVertex(const TVec2& p, double LS) const;
    // The first vertex within 1e-5 of Pos; -1 when none.
    int VertexIndex(const TVec2& Pos) const;

    // ---- point relations; RelationWith makes the polygon counter-clockwise
    // and answers arcs on a copy with 24 chords per arc
    TPointInMesh2DStatus RelationWith(const TVec2& p, double TEST_EPS);
    // pInterSeg is meaningful only for a standard polygon.
    TPointInMesh2DStatus RelationWith(const TVec2& p, PSeg2D& pInterSeg, double TEST_EPS);
    // The winding core on the chords, changing nothing.
    TPointInMesh2DStatus DoRelationWith(const TVec2& p, double eps);
    TPointInMesh2DStatus DoRelationWith(const TVec2& p, PSeg2D& seg, double eps);
    bool InDot(const TVec2& v, double eps) override;
    bool InPoly(const TVec2& p);
    bool AtLeft(const TVec2& v) override;
    // Chords only, no orientation fix: the bulk test.
    bool FastInDot(const TVec2& v, double eps);
    bool AtGrp(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, PSeg2D& seg, double eps);

    // ---- distances: 0 inside a filled polygon, else to the nearest segment
    double DistenTo(const TVec2& v) override;
    double DistenTo(const TVec2& v, PSeg2D& seg);
    double DistenToSeg(const TVec2& v, int segNum) const;

    // ---- special points
    void GetCenter(TPoint2DArray& points) override;
    // Mean of the vertex positions; asked only of a polygon with vertices.
    TVec2 GetGravityCenter() const;
    // The centroid of the first left-turning corner; raises "Found No InnerPoint".
    TVec2 GetRandomInnerPoint() const;
    void GetMidVertex(TPoint2DArray& points) override;
    void GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    void GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;

protected:
    void CalcSegNormal(TSeg2D& seg) const;
    void UpdateNormals();
    bool CalcIsStandard() const;

    // The records held: at least the count, at most the capacity (a stored
    // capacity is not made up front; CheckSegCapacity / CheckVertexCapacity
    // make room for the next record).
    TSeg2DArray FSeg;
    TVertex2DArray FVertex;
    std::unique_ptr<TVec2Dict> FVertexDict;
    int32_t FVertexCapacity = 0;
    int32_t FVertexCnt = 0;
    int32_t FSegCapacity = 0;
    int32_t FSegCnt = 0;
    bool FIsStandard = false;
    bool FFilled = false;
    bool FChangedClockWise = true;
    bool FIsAntiClockWise = true;

private:
    bool MatchPoly(TPoly* testPoly, bool& IsMirrored, TVec2& MirrorDir, double& Angle, double& scale);
    void GetPolarRecs(TPolyPolarRecArray& recs, const TVec2& center) const;
    static bool MatchPolarRecs(const TPolyPolarRecArray& a, const TPolyPolarRecArray& b,
                               const TPolyPolarRecArray& bMirrored, int& start, bool& mirrored, double& scale);
    // One segment as straight pieces: the chord, or slides chords of an arc.
    void SegToASegments(std::vector<TASegment>& segs, int index, int slides) const;
    void MoveVertex(int index, const TVec2& p);
    void CleanTopology();
    void RebuildPoly();
    void SplitSeg(int i, const TVec2& Vertex);
    void OffsetSegCore(int a, double b, double dir_eps);
    void LinkMovedLine(int a, int vId, const TVec2& p, const TVec2& q, int nb, double dir_eps);
    void LinkMovedArc(int a, int vId, const TVec2& p, const TVec2& q, int nb);
    void BridgeMovedEnd(int a, int vId, const TVec2& p);
    void RecalcSweep(int seg);
    // The geometry of poly; this polygon's own entity attributes stay.
    void TakeGeometry(TPoly* poly);
    // The dictionary rebuilt from the vertices after they were renumbered.
    void ReindexVertexDict();
    int AddVertex(const TVec2& p, double eps, bool UseVertexDict);
    int AppendVertex(const TVec2& p);
    void AppendSeg(int startId, int endId, const TVec2& center, double sweep, int flag);
    void CheckVertexCapacity();
    void CheckSegCapacity();
    // count + 1 points along an arc segment from its start vertex.
    int GetArcPoints(const TSeg2D& seg, TPoint2DArray& points, int count) const;
    bool CheckVertexDegree() const;
    bool IsClosedChain() const;
    // For each vertex id the first segment starting there (-1: none); empty
    // when some segment names no vertex.
    std::vector<int> nextSegTable() const;
    int findNextSeg(const std::vector<int>& next, int Id, TSeg2D& seg) const;
    bool HasSelfCross() const;
    // Two straight segments cannot meet: boxes apart, or one wholly beside the other's line.
    bool straightApart(const TSeg2D& a, const TSeg2D& b) const;
    double SegLength(const TSeg2D& seg) const;
    bool PointOnSeg(const TVec2& p, const TSeg2D& seg, double eps) const;
    double DistToSeg(const TVec2& v, const TSeg2D& seg) const;
    TPointInMesh2DStatus WindingRelation(const TVec2& p, PSeg2D& seg, double eps);
    bool OutsideRange(const TVec2& p, double eps);
    // Every point of the polygon (vertices and arc centres) through T.
    template <class F>
    void MapPoints(F T);
};

// The outline tracer of the full offset, installed by the line-system
// library (whose line collection and region finder live above the figures).
// pieces: the offset pieces and their bridges (segments and arcs, not owned);
// they go into a line collection with PipeCrossLookSize 2.0, SameDirectAngle
// 1.5, EndCheckLookSize 1.0, ConnectDotSize 2.0, MinPipeLenght 1.0,
// MaxCrossLength 80.0, MaxCrossLength2 160.0, OverCheckWidth 1.0 and
// OverCheckSlope 0.008. With M the centre and W the width of the network's
// range: inward, the region around seed (M when none is given), else the
// outer boundary seen from M - (W, 0); outward, that outer boundary. True
// with result filled when a region was found.
using TOffsetOutlineFunc = std::function<bool(const std::vector<TEntity*>& pieces, bool inward,
                                              const std::optional<TVec2>& seed, TPoly& result)>;
void SetOffsetOutlineFunc(TOffsetOutlineFunc func);
const TOffsetOutlineFunc& OffsetOutlineFunc();

// Crossing points of segment segA of polyA with segment segB of polyB (0 to
// 2), each taken as a straight segment or an arc.
int Seg2DCrossDot(const TPoly& polyA, const TPoly& polyB, const TSeg2D& segA, const TSeg2D& segB, TVec2& p1,
                  TVec2& p2, double eps);
