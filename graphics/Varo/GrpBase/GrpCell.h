// The drawing cell of the legacy drawing layer: one element whose kind is
// the number atype, its geometry in fixed slots, stored in binary and XML.
#pragma once

#include "APublic.h"
#include "DataPacket.h"
#include "Graphics.h"

#include <QString>

class TOut;

enum TGrpStatus : uint8_t { gsNormal, gsSelect, gsDelete, gsCursor };

// One class serves each kind, so a slot has no fixed meaning: atype decides which slots count and
// how they are read. Segments (3) and arcs (4, 5, 7) run from (ax, ay) to (ax1, ay1), and arcs
// take aval as their radius. A circle (6) has its centre in (ax, ay) and its radius in aval. Kinds
// 1 and 2 are the endless lines x = aval and y = aval. Code that changes atype must leave the
// slots valid for the new kind.
class TGrpCell : public TDataPacket {
    KV_CLASS(TGrpCell)
public:
    TGrpCell();

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    virtual void Show(TOut* Canvas, bool UseBGK);
    virtual void ShowXor(TOut* Canvas, int wid);
    virtual void ShowSelectDot(TOut*) {}
    virtual void OftShow(TOut* Canvas) { Show(Canvas, true); }
    virtual void Range(APublic::TARect& r);
    virtual int InSpecialDot(double, double, double) { return 0; }
    virtual void AssignAttrib(TGrpCell* sou);
    virtual void AssignMainAttrib(TGrpCell* sou);
    virtual void AssignPosition(TGrpCell* sou);
    // Goes through the virtual AssignFrom, so a subclass that overrides AssignFrom changes this
    // path too.
    virtual void Assign(TDataPacket* sou) { AssignFrom(sou); }
    virtual void Copy(TGrpCell* sou);
    virtual void SetStatusPen(TPen& pen);
    // Stores the value and nothing more; a redraw is up to the caller.
    virtual void SetStatus(TGrpStatus Value) { FStatus = Value; }
    void InvStatus();

    // Gives the centre of an arc. The geometry code reads x and y only after a true result and
    // treats false as a cell without a usable arc.
    bool Center(double& x, double& y) const;

    // Geometry (GrpCellGeo.cpp).
    virtual int GrpCrossDot1(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int& nn);
    // Crosses the carriers, the full lines and circles, without regard to where the cells end; nn
    // receives the same count as the result.
    virtual int GrpCrossDot2(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int& nn);
    // The fixed 0.05 is in drawing units. The ring tests rely on it too, as the distance within
    // which a point lies on an edge.
    virtual bool AtGrp(double x, double y) { return AtGrp1(x, y, 0.05); }
    virtual bool AtGrp1(double x, double y, double LS);
    virtual void BackGrp();
    virtual bool InDot(double x1, double y1, double LS);
    virtual bool IncludeDot(double x1, double y1, double LS);
    virtual bool InDotPoint(double x, double y, double LS, TAPoint& po);
    virtual bool HaveSamePos(TGrpCell* gp);
    virtual double AixeLen();
    virtual bool Offset(double oft, TGrpCell* gp);
    int GrpCrossDot(TGrpCell* g1, TAPoint& p1, TAPoint& p2);
    int GrpCrossDotLS(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int& nn, double LS);
    int CrossDot(const APublic::TALine& L, TAPoint& P1, TAPoint& P2) const;
    int RectCrossDot(const APublic::TARect& R, TAPoint& P1, TAPoint& P2) const;
    double InRectLenPoint(const APublic::TARect& R, TAPoint& p1, TAPoint& p2);
    double InRectLen(const APublic::TARect& R);
    bool ExtendStart(double oft);
    bool ExtendEnd(double oft);
    int OverLen1(double w, TGrpCell* s, double& len, double& dd, double df);
    int OverLen(double w, TGrpCell* s, double& len, double df);
    double VectAngle() const;
    double ArcAngle() const;
    bool AtLeft(double x, double y) const;
    double DistToStart(double x, double y);
    double Disten(double x, double y) const;
    int DotByDist(double x, double y, double d, TAPoint& p1);
    TAPoint DotDistStart(double d) const;
    bool SearchVertPoint(double x1, double y1, const TAPoint& p1, TAPoint& p) const;
    bool SearchCrossPoint(double x1, double y1, const TAPoint& p1, TAPoint& p) const;
    virtual bool OutSideBox(double x1, double y1, double x2, double y2, double LS);
    void Roate(double angle);
    // Defined beside the polygon it tests with.
    virtual bool CrossBox(double x1, double y1, double x2, double y2);
    virtual bool InBox(double x1, double y1, double x2, double y2);
    // The in-arc angle test.
    bool InArcAngle(double x, double y) const;
    // Raise ERangeError for n outside 0 .. PointCount - 1.
    TAPoint GetPoints(int n) const;
    void SetPoints(int n, const TAPoint& p);

    // Kinds 11 and 15 reuse aval as half the side of their mark. Zero or less falls back to 2, so
    // the mark keeps an area that can be hit.
    double DotSize() const { return aval > 0 ? aval : 2.0; }
    int PointCount() const { return static_cast<int>(FPoints.size()); }
    // A negative n counts as zero and empties the array.
    void SetPointCount(int n) { FPoints.resize(n > 0 ? n : 0); }
    // The reference follows later changes to the cell; copy the array to keep a snapshot.
    const TAPointArray& Points() const { return FPoints; }

    int BlockNum() const { return FBlockNum; }
    void SetBlockNum(int v) { FBlockNum = v; }
    double Width() const { return FWidth; }
    void SetWidth(double v) { FWidth = v; }
    TColor Color() const { return FColor; }
    void SetColor(TColor v) { FColor = v; }
    int Style() const { return FStyle; }
    void SetStyle(int v) { FStyle = v; }
    const QString& FontName() const { return FFontName; }
    void SetFontName(const QString& v) { FFontName = v; }
    double FontSize() const { return FFontSize; }
    void SetFontSize(double v) { FFontSize = v; }
    const QString& Text() const { return FText; }
    void SetText(const QString& v) { FText = v; }
    const QString& Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    const QString& DefaultText() const { return FDefaultText; }
    void SetDefaultText(const QString& v) { FDefaultText = v; }
    int GrpID() const { return FGrpID; }
    void SetGrpID(int v) { FGrpID = v; }
    TGrpStatus Status() const { return FStatus; }
    int Action() const { return FAction; }
    void SetAction(int v) { FAction = v; }

    uint8_t atype = 0;
    double ax = 0, ay = 0, ax1 = 0, ay1 = 0, aval = 0, rval = 0;
    int32_t ival = 0;

protected:
    // The text kinds 12 and 13 show: Text, or for 13 Name when Text is empty.
    QString ShownText() const;
    // r must be the count GrpCrossDot2 gave for the same p1 and p2. The result is the count that
    // remains, and a lone survivor is found in p1.
    int FilterCross(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int r, double LS, bool useAtGrp);

    int FBlockNum = 0;
    double FWidth = 0;
    TColor FColor = clWhite;
    int FStyle = 0;
    QString FFontName;
    // The hit tests take this as the text height in drawing units, and half of it as the width of
    // one character.
    double FFontSize = 0;
    QString FText;
    QString FName;
    TAPointArray FPoints;
    QString FDefaultText;
    int FGrpID = 0;
    TGrpStatus FStatus = gsNormal;
    int FAction = 0;
};
