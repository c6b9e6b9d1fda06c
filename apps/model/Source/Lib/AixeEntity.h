// The axis grid of a plan: TAixeRec is one named axis (name text, bubble,
// axis line and its extension pieces), TAixeEntitys the grid with its main
// area, its shift and its rotation. The model file keeps the grid in a stream
// of its own; the floor view draws it on every floor.
#pragma once

#include "BasicFigureFunction.h"
#include "DataList.h"
#include "EntityCollection.h"
#include "SceneQueryer2D.h"
#include "VectorTypes.h"

#include <QRect>
#include <QStringList>
#include <map>
#include <vector>

class TText;
class TCircle;
class TSegment;

// A substitute bubble already drawn, for the scene queryer of DoDrawTrack.
class TDrawPostion {
public:
    TVec2 FPoint;
};

class TAixeRec : public TEntityCollection {
    KV_CLASS(TAixeRec)
public:
    TAixeRec();
    ~TAixeRec() override;

    // An axis from recognised drawing entities; errors while building are
    // swallowed and the axis keeps what was built. The caller owns the result.
    static TAixeRec* CreateAixeEntity(TEntity* Circle, TEntity* BzEnt, TEntity* Line,
                                      const std::vector<TEntity*>* LineVs);

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
    // The bubble and the name; the axis line is drawn by whoever shows the grid.
    void DoDraw(ILogicalCanvas& canvas) override;

    // A bubble at the edge of scrRect for an axis whose own bubble lies
    // outside it; False when none is needed or one already stands within 60.
    bool DoDrawTrack(ILogicalCanvas& canvas, const TARect& scrRect, double MaxRadius,
                     ISceneQueryer2D<TDrawPostion>* Querye, TVec2& Center);

    QString AixeName() const { return FAixeName; }
    void SetAixeName(const QString& v) { FAixeName = v; }
    TText* NameEnt() const { return FNameEnt; }
    TCircle* Circle() const { return FCircle; }
    TSegment* BzLine() const { return FBzLine; }
    void SetNameEnt(TText* v) { FNameEnt = v; }
    void SetCircle(TCircle* v) { FCircle = v; }
    void SetBzLine(TSegment* v) { FBzLine = v; }
    // Children 3 and on, collected on first use; the list owns nothing.
    const std::vector<TEntity*>& BzLineVs();
    double TextLenght();
    // Where the axis line leaves the bubble.
    TVec2 CheckPoint() const;

private:
    void TakeParts();

    QString FAixeName;
    TText* FNameEnt = nullptr;
    TCircle* FCircle = nullptr;
    TSegment* FBzLine = nullptr;
    std::vector<TEntity*> FBzLineVs;
    double FTextLen = 0;
};

class TAixeEntitys : public TNorDataList {
    KV_CLASS(TAixeEntitys)
public:
    TAixeEntitys();
    ~TAixeEntitys() override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
    // Each axis's DoDraw in list order.
    void DoDraw(ILogicalCanvas& canvas);

    TAixeRec* Aixe(int i) const { return ItemAs<TAixeRec>(i); }
    TARect& MainArea() { return FMainArea; }
    void SetMainArea(const TARect& v) { FMainArea = v; }
    TVec2 Offset() const { return FOffset; }
    void SetOffset(const TVec2& v) { FOffset = v; }
    TVec2 RoatPoint() const { return FRoatPoint; }
    void SetRoatPoint(const TVec2& v) { FRoatPoint = v; }
    double RoatAngle() const { return FRoatAngle; }
    void SetRoatAngle(double v) { FRoatAngle = v; }
    bool HaveIdent() const { return GetStatusSet(0); }
    void SetHaveIdent(bool v) { SetStatusSet(0, v); }
    QString BaseNameX() const { return FBaseNameX; }
    QString BaseNameY() const { return FBaseNameY; }

    // ---- axis systems, the main area and the names in it
    // Numbers the axis systems and keeps each system's box.
    void DoCalcSysNumAear();
    // The boxes of the axis systems (numbered first when none is kept), in no promised order.
    std::vector<TARect> IdentAixeArea();
    // The main area: the element box (the largest clusters of Elms that hold
    // pp of them) with the systems that cross it or hold its centre; without
    // elements, the union of the system boxes.
    void DoIdentMainAixeArea(const std::vector<TEntity*>* Elms, double pp);
    // The names of the axes whose bubbles lie in the main area, without
    // repeats (case ignored); built on first use and kept.
    const QStringList& AixeNames();
    // The line of the first axis in the main area named exactly str; nil when none.
    TEntity* GetBzLine(const QString& str);
    // Where the two named axes, lengthened without bound, cross.
    bool GetSameBasePoint(const QString& NameX, const QString& NameY, TVec2& AnsPoint);
    // The form above with the base names; False without them.
    bool GetSameBasePoint(TVec2& AnsPoint);
    bool HaveBaseXY() const { return !FBaseNameX.isEmpty() && !FBaseNameY.isEmpty(); }
    // True unless identified and stored after 1010 or already asked once.
    bool NeedIdent();

private:
    TARect FMainArea;
    bool FFirst = true;
    QString FBaseNameX, FBaseNameY;
    TVec2 FOffset;
    TVec2 FRoatPoint;
    double FRoatAngle = 0;
    QStringList FAixeNames;
    std::map<int, TARect> FSysNumAear;
    bool FCheckOldVer = false;
};
