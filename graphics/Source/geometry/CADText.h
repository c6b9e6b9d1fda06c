// The text entities: TText, one line laid along a direction from a start
// point, and TMText, a multi-line text placed by an insertion point, an
// attachment code and a rotation. Both measure themselves without fonts: a
// narrow character (code below 128) advances 0.67 of the width, a wide one
// the whole width.
#pragma once

#include "EntityCollection.h"
#include "MTextFormat.h"

#include <vector>

class TText : public TEntity {
    KV_CLASS(TText)
public:
    TText();

    int TypeID() const override { return 7; }

    // End point of the base line.
    TVec2 CalcTextEndPoint() const;

    TVec2 StartPoint() const { return FStartPoint; }
    void SetStartPoint(const TVec2& v);
    TVec2 Vector() const { return FVector; }
    // Stored normalised to unit length.
    void SetVector(const TVec2& v);
    double Height() const { return FHeight; }
    void SetHeight(double v);
    double Width() const { return FWidth; }
    void SetWidth(double v);
    QString TextStyleName() const { return FTextStyleName; }
    void SetTextStyleName(const QString& v) { FTextStyleName = v; }
    // Not owned; the document resolves it by name.
    TTextStyle* TextStyle() const { return FTextStyle; }
    void SetTextStyle(TTextStyle* v);
    QString Text() const { return FText; }
    void SetText(const QString& v);
    // Drawn in mirror image: the characters stand on the other side of the
    // base line (up is the direction turned clockwise), as a text of a
    // mirrored insertion shows. Kept in a status bit, so every stored form carries it.
    bool Mirrored() const { return GetStatusSet(4); }
    void SetMirrored(bool v);
    // Drawn backward: mirrored along its base line about the start point, so
    // the characters run against Vector (status bit 5).
    bool Backward() const { return GetStatusSet(5); }
    void SetBackward(bool v);
    // The characters slanted by this many degrees from upright, clockwise
    // positive as in CAD drawings, within a quarter turn either way: a
    // drawing's stored angle is read by ReadOblique (within 85), an
    // insertion's map may lean it further.
    double Oblique() const { return FOblique; }
    void SetOblique(double v);

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void CheckRange(TARect& r) override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override { return InDot(v, eps); }
    bool AtLeft(const TVec2& v) override;
    double DistenTo(const TVec2& v) override;
    double AixeLen() override;
    bool CheckValid() override { return !FText.isEmpty(); }
    bool SameWith(TEntity* entity, double eps) override;
    void GetVertex(TPoint2DArray& points) override;
    bool IsOverCrossBox(const TARect& r) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoMirror(const TALine& l) override;
    void DoScale(double rate) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoOffset(double oft) override;
    void DoBackGrp() override;
    // Joins a text that continues this one on the same base line.
    bool DoUnion(TEntity* entity, double eps) override;
    int DoCrossDot(TEntity*, TPoint2DArray&, double) override { return 0; }
    double DoOverLen(TEntity*, double) override { return 0; }
    void DoDraw(ILogicalCanvas& canvas) override;

protected:
    // The text's box as a closed outline: S+N*H, S, E, E+N*H.
    TPoint2DArray Outline() const;

    TVec2 FStartPoint;
    TVec2 FVector;
    double FHeight = 400;
    double FWidth = 300;
    QString FTextStyleName;
    TTextStyle* FTextStyle = nullptr;
    QString FText;
    double FOblique = 0;
};

// Base lines of a multi-line text's rows lie this many text heights apart.
inline constexpr double MTextLineSpacing = 5.0 / 3.0;

class TMText : public TEntity {
    KV_CLASS(TMText)
public:
    TMText();

    int TypeID() const override { return 8; }

    // Start of the first line's base line after the attachment shift.
    TVec2 GetBeginPoint() const;

    QString Text() const { return FText; }
    void SetText(const QString& v);
    // The text with its inline formats (MTextFormat.h), heights as factors of
    // TextHeight; empty when it has none. Text stays the plain text.
    QString FormattedText() const { return FFormattedText; }
    void SetFormattedText(const QString& v);
    double TextHeight() const { return FTextHeight; }
    void SetTextHeight(double v);
    double Width() const { return FWidth; }
    void SetWidth(double v);
    double Rotation() const { return FRotation; }
    void SetRotation(double v);
    TTextStyle* TextStyle() const { return FTextStyle; }
    void SetTextStyle(TTextStyle* v);
    QString TextStyleName() const { return FTextStyleName; }
    void SetTextStyleName(const QString& v);
    int32_t Attachment() const { return FAttachment; }
    void SetAttachment(int32_t v);
    double ActualHeight() const { return FActualHeight; }
    void SetActualHeight(double v);
    double ActualWidth() const { return FActualWidth; }
    void SetActualWidth(double v);
    TVec2 Location() const { return FLocation; }
    void SetLocation(const TVec2& v);
    TVec2 InsertPoint() const { return FInsertPoint; }
    void SetInsertPoint(const TVec2& v);
    // Rows lie LineSpacingFactor times MTextLineSpacing text heights apart;
    // style 2 exactly so, any other at least so (taller pieces push them apart).
    double LineSpacingFactor() const { return FLineSpacingFactor; }
    void SetLineSpacingFactor(double v);
    int32_t LineSpacingStyle() const { return FLineSpacingStyle; }
    void SetLineSpacingStyle(int32_t v);
    // Columns: 0 none, 1 static (ColumnCount of them, each ColumnHeights[0]
    // high), 2 dynamic (as many as the text needs, each as high as its entry
    // of ColumnHeights, the last standing for the rest); Width is a column's.
    int32_t ColumnType() const { return FColumnType; }
    int32_t ColumnCount() const { return FColumnCount; }
    double ColumnGutter() const { return FColumnGutter; }
    const std::vector<double>& ColumnHeights() const { return FColumnHeights; }
    void SetColumns(int32_t Type, int32_t Count, double Gutter, const std::vector<double>& Heights);
    // Spacing style and columns as the canvas lays the rows out.
    TMTextLayout Layout() const;
    // The width factor its characters take: its style's (1 without a style or
    // for a style of none); an inline "\W" changes it from there on.
    double WidthFactor() const;
    // Drawn in mirror image across the line through its insertion point along
    // its direction, as a multi-line text of a mirrored insertion shows: its
    // characters stand below their base lines and its rows follow upward
    // (status bit 4, so every stored form carries it).
    bool Mirrored() const { return GetStatusSet(4); }
    void SetMirrored(bool v);
    // A text an insertion stretches unequally or leans keeps its layout:
    // its characters are Stretch times as wide as its height and width factor
    // make them (its rows wrap at Width all the same), and every point of it
    // moves along its base lines by Shear times its height above the insertion
    // point (before the mirror). 1 and 0 for a text drawn as laid out.
    double Stretch() const { return FStretch; }
    void SetStretch(double v);
    double Shear() const { return FShear; }
    void SetShear(double v);

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void CheckRange(TARect& r) override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override { return InDot(v, eps); }
    bool AtLeft(const TVec2&) override { return false; }
    double DistenTo(const TVec2& v) override;
    double AixeLen() override { return 0; }
    bool CheckValid() override { return !FText.isEmpty(); }
    bool SameWith(TEntity* entity, double eps) override;
    void GetVertex(TPoint2DArray& points) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoMirror(const TALine& l) override;
    void DoScale(double rate) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoOffset(double) override {}
    void DoBackGrp() override {}
    bool DoUnion(TEntity*, double) override { return false; }
    int DoCrossDot(TEntity*, TPoint2DArray&, double) override { return 0; }
    double DoOverLen(TEntity*, double) override { return 0; }
    void DoDraw(ILogicalCanvas& canvas) override;

protected:
    // Corners of the measured box from Location, turned by Rotation (sheared and mirrored).
    TPoint2DArray BoxCorners() const;
    // p mirrored across the line of Mirrored.
    TVec2 MirroredPoint(const TVec2& p) const;

    QString FText;
    double FTextHeight = 0;
    double FWidth = 0;
    double FRotation = 0;
    TTextStyle* FTextStyle = nullptr;
    QString FTextStyleName;
    int32_t FAttachment = 0;
    double FActualHeight = 0;
    double FActualWidth = 0;
    TVec2 FLocation;
    TVec2 FInsertPoint;
    QString FFormattedText;
    double FLineSpacingFactor = 1;
    int32_t FLineSpacingStyle = 1;
    int32_t FColumnType = 0;
    int32_t FColumnCount = 0;
    double FColumnGutter = 0;
    std::vector<double> FColumnHeights;
    double FStretch = 1;
    double FShear = 0;
};

// Every entity kind of the CAD units in this library (texts, blocks,
// solids, leaders, tables, pictures); the entity registry registers them.
const std::vector<const TClassInfo*>& CADEntityClasses();

// Helpers the CAD units share.
namespace cad {
inline double Dot(const TVec2& a, const TVec2& b) { return a.X * b.X + a.Y * b.Y; }
inline double Cross(const TVec2& a, const TVec2& b) { return a.X * b.Y - a.Y * b.X; }
// v inside the closed outline (even-odd) or within eps of one of its edges.
bool PointInOutline(const TPoint2DArray& outline, const TVec2& v, double eps);
// Smallest distance from v to the edges of the closed outline.
double DistToOutline(const TPoint2DArray& outline, const TVec2& v);
// Any edge of the closed outline crosses the box's border.
bool OutlineCrossBox(const TPoint2DArray& outline, const TARect& r);
// A point list stored after its own Int32 count field: the count is written
// from the list; on reading, the list's own count decides the length, so a
// stored count that differs from it is no error.
void WriteCountedPoints(TStream& s, const TPoint2DArray& points);
void ReadCountedPoints(TStream& s, TPoint2DArray& points);
// The XML form: integer CountName (left out when 0), then the list as ListName.
// Reading: a list replaces the count's points; without one the count's points
// stand at the origin.
void XMLWriteCountedPoints(TXMLNode node, const QString& CountName, const QString& ListName,
                           const TPoint2DArray& points);
void XMLReadCountedPoints(TXMLNode node, const QString& CountName, const QString& ListName, TPoint2DArray& points);
}  // namespace cad
