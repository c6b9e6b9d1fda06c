// The building-services model elements: TModelElement, a wrapper entity around
// one plan entity with the element's texts, size and 3D placement, and the
// point and run kinds built on it (count dots and devices, pipes, sprinklers,
// inlet markers). Every kind draws its plan through Draw2D and its 3D body
// through Draw3D, both on an ILogicalCanvas; the 3D bodies are meshes of the
// mesh generator, handed to the canvas and freed before the call returns.
#pragma once

#include "EntityCollection.h"
#include "GeoMath.h"
#include "DataList.h"
#include "PropertyEditor.h"
#include "UnitPropEditAttr.h"

#include <QString>
#include <cstdint>
#include <vector>

class TArc;
class TBlockReference;
class TCircle;
class TGrpCell;
class TMText;
class TPoly;
class TSegment;

// The colour pair of an element: a tag the caller may test, and the colour drawn.
struct TElmColorRec {
    int32_t Tag = 0;
    TByteColor Color;
};

// A Windows colour value ($00BBGGRR) with the given alpha and tag.
TElmColorRec ElmColorOf(TColor c, int32_t tag = 0, uint8_t alpha = 255);

// Change codes an element sends to its owner.
enum TElmNotifyCode : int {
    elmnHeights = 200,
    elmnPipeSize = 201,
    elmnHeadCount = 202,
    elmnDropLength = 203,
    elmnSizeText = 206,
    elmnName = 207,
    elmnQuantity = 208,
    elmnHeadKind = 209,
    elmnConnect = 221,
};

class TModelElement : public TDynEntity, public IPropertyObject {
    KV_CLASS(TModelElement)
public:
    TModelElement();

    // The record the property editor edits: the element itself.
    TDataPacket* PropertyRecord() override { return this; }

    // ---- added virtual operations, in slot order
    virtual void Draw2D(ILogicalCanvas& Canvas);
    virtual void Draw3D(ILogicalCanvas& Canvas, bool onlyFram);
    virtual QString GetTypeName() const { return TypeName(); }
    // Grey, tag 0.
    virtual TElmColorRec GetColor2D();
    virtual TElmColorRec GetColor3D() { return GetColor2D(); }
    virtual int64_t GetExtraValue() { return 0; }
    virtual QString TypeId() const { return ClassName(); }
    virtual QString TypeName() const = 0;
    virtual QString LabelName() const { return TypeName(); }
    virtual void SetSubType(const QString& Value) { FSubType = Value; }
    virtual void SetElmSize(const QString& Value) { FElmSize = Value; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // The points of a round section of radius Radius about (cx, cy); bs 0
    // picks the count by the radius (7 for 10, 14 from 28.5 on).
    static TPoint2DArray CreateCirclePoints(double Radius, int bs, double cx, double cy);

    // ---- the shared 3D operations; S, E and Center are relative to the
    // element's base point (Offset, BaseZ). Bodies without length, with a
    // section or wall of no width or height, or with a coordinate that is no
    // number make no mesh (nothing is raised); a finite axis is still drawn.
    void Draw3DLine(ILogicalCanvas& Canvas, int32_t DrawID, const TPoint2DArray& poly, const TVec3& S,
                    const TVec3& E, bool onlyFram);
    void Draw3DRectLine(ILogicalCanvas& Canvas, int32_t DrawID, double Width, double Height, const TVec3& S,
                        const TVec3& E, bool onlyFram);
    void Draw3DArc(ILogicalCanvas& Canvas, int32_t DrawID, const TPoint2DArray& poly, const TVec3& S, const TVec3& E,
                   const TVec3& Center, double SweepAngle);
    void Draw3DFramLine(ILogicalCanvas& Canvas, int32_t DrawID, const TPoint2DArray& poly, const TVec3& S,
                        const TVec3& E);
    void DrawBoard(ILogicalCanvas& Canvas, int32_t DrawID, const TVec3& Normal, const TPoint2DArray& poly,
                   double Thickness, double OftZ);

    // ---- properties
    QString Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    int32_t SysNum() const { return ColorMethod(); }
    void SetSysNum(int32_t v) { SetColorMethod(v); }
    QString SubType() const { return FSubType; }
    QString Group() const { return FGroup; }
    void SetGroup(const QString& v) { FGroup = v; }
    QString Memo() const { return FMemo; }
    void SetMemo(const QString& v) { FMemo = v; }
    double BaseZ() const { return FBaseZ; }
    void SetBaseZ(double v) { FBaseZ = v; }
    TVec2 Offset() const { return FOffset; }
    void SetOffset(const TVec2& v) { FOffset = v; }
    QString ElmSize() const { return FElmSize; }
    bool NeedOftLen() const { return FNeedOftLen; }
    void SetNeedOftLen(bool v) { FNeedOftLen = v; }

protected:
    // The base point added to every 3D point.
    TVec3 BasePoint() const { return TVec3(FOffset.X, FOffset.Y, FBaseZ); }
    // The inner entity as T; raises EAssertionFailed when it is missing or of another class.
    template <class T>
    T* InnerAs() const;

    QString FName;
    QString FSubType;
    QString FGroup;
    QString FMemo;
    QString FElmSize;
    double FBaseZ = 0;
    TVec2 FOffset;
    bool FNeedOftLen = true;
};

// ---- point elements

class TElmCountDot : public TModelElement {
    KV_CLASS(TElmCountDot)
public:
    TElmCountDot();
    // The cross of four segments at (x, y).
    TElmCountDot(double x, double y);

    // ---- added virtual operations: the Position accessors
    virtual TVec2 GetPosition() const;
    virtual void SetPosition(const TVec2& P);

    QString TypeName() const override { return QStringLiteral("计数点"); }
    TElmColorRec GetColor2D() override;
    void SetColor(const TByteColor& v) override;
    void GetVertex(TPoint2DArray& points) override;
    void GetCenter(TPoint2DArray& points) override;
    void GetMidVertex(TPoint2DArray& points) override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TVec2 Position() const { return GetPosition(); }
    int32_t NodeTyp() const { return FNodeTyp; }
    void SetNodeTyp(int32_t v) { FNodeTyp = v; }
    double Hi() const { return FHi; }
    void SetHi(double v) { FHi = v; }

protected:
    int32_t FNodeTyp = 0;
    double FHi = 0;
};

// A device placed as a point: a count dot of its own class.
class TElmDevice : public TElmCountDot {
    KV_CLASS(TElmDevice)
public:
    TElmDevice() = default;
    TElmDevice(double x, double y) : TElmCountDot(x, y) {}
};

// ---- runs

class TElmPipeBase : public TModelElement {
    KV_CLASS(TElmPipeBase)
public:
    TElmPipeBase() = default;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // The longest run of "." and digits in bz as a number; 0 for none.
    static double GetPipeDimByText(const QString& bz);
    // Dashed with a 100 / 80 line type (made when missing), or not dashed. Always True.
    static bool SetElmPipeDash(TEntity* Elm, bool Value);
    static double CalcAngleHeadRadius(double Size, double Bs) { return Bs * Size; }

    int32_t Tag() const { return FTag; }
    void SetTag(int32_t v) { FTag = v; }
    double Size() const { return TempVal(); }
    // TempVal, then the size text through SetElmSize.
    void SetSize(double v);
    TEntity* TagEntity() const { return FTagEntity; }
    void SetTagEntity(TEntity* v) { FTagEntity = v; }
    double StartHi() const { return FStartHi; }
    void SetStartHi(double v) { FStartHi = v; }
    double EndHi() const { return FEndHi; }
    void SetEndHi(double v) { FEndHi = v; }
    // The size as short number text.
    QString Gj() const;
    void SetGj(const QString& V);
    // Heights in metres: "start" or "start,end".
    QString Bg() const;
    void SetBg(const QString& V);
    TVec3 OftSpVect() const { return FOftSpVect; }
    void SetOftSpVect(const TVec3& v) { FOftSpVect = v; }
    TVec3 OftEpVect() const { return FOftEpVect; }
    void SetOftEpVect(const TVec3& v) { FOftEpVect = v; }

protected:
    // The diameter drawn in 3D: the size, at least 20.
    double DrawDiameter() const;
    // The numeric size is not stored: after a load it is read again from the
    // stored size text when that is a number.
    void SizeFromElmSize();

    double FEndHi = 0;
    double FStartHi = 0;
    int32_t FTag = 0;
    TEntity* FTagEntity = nullptr;
    TVec3 FOftSpVect{0, 0, 0, 0};
    TVec3 FOftEpVect{0, 0, 0, 0};
};

class TElmPipe : public TElmPipeBase {
    KV_CLASS(TElmPipe)
public:
    TElmPipe() = default;
    TElmPipe(double x, double y, double x1, double y1);
    // The entity the legacy cell translates to; a cell that translates to
    // nothing raises.
    explicit TElmPipe(TGrpCell* grp);
    // A copy of a segment, arc or polyline; any other entity raises EAssertionFailed.
    explicit TElmPipe(TEntity* grp);

    QString TypeName() const override { return QStringLiteral("水平管"); }
    void LoadFromStream(TStream& stream) override;
    void XMLDecode(TXMLNode XMLNode) override;
    TElmColorRec GetColor2D() override;
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;

    bool IsVert() const { return GetStatusSet(9); }
    void SetIsVert(bool v) { SetStatusSet(9, v); }
    bool DefaultColor() const { return GetStatusSet(10); }
    void SetDefaultColor(bool v) { SetStatusSet(10, v); }
    bool NoGcl() const { return GetStatusSet(11); }
    void SetNoGcl(bool Value);
    TVec2 StartPoint() const;
    TVec2 EndPoint() const;
    TVec3 StartPoint3D() const { return TVec3(StartPoint().X, StartPoint().Y, FStartHi); }
    TVec3 EndPoint3D() const { return TVec3(EndPoint().X, EndPoint().Y, FEndHi); }

    // Two copies split at p (owned by the caller), or False with both nil.
    bool BreakByPoint(const TVec2& p, TElmPipe*& pipe1, TElmPipe*& pipe2, double eps);
};

class TElmVertPipe : public TElmPipeBase {
    KV_CLASS(TElmVertPipe)
public:
    TElmVertPipe() = default;
    TElmVertPipe(double x, double y);

    QString TypeName() const override { return QStringLiteral("立管"); }
    void LoadFromStream(TStream& stream) override;
    void XMLDecode(TXMLNode XMLNode) override;
    TElmColorRec GetColor2D() override;
    void Draw2D(ILogicalCanvas& Canvas) override;
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;

    // The centre of the inner circle; another inner entity raises EInvalidCast.
    TVec2 Position() const;
    void SetPosition(const TVec2& v);
    // Height in metres.
    double LgGd() const { return (FEndHi - FStartHi) / 1000; }
    void SetLgGd(double v);
};

class TElmAutoVertPipe : public TElmPipeBase {
    KV_CLASS(TElmAutoVertPipe)
public:
    TElmAutoVertPipe() = default;
    TElmAutoVertPipe(double x, double y);

    QString TypeName() const override { return QStringLiteral("连接立管"); }
    TElmColorRec GetColor2D() override;
    void Draw2D(ILogicalCanvas& Canvas) override;
    // No 3D form.
    void Draw3D(ILogicalCanvas&, bool) override {}

    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TVec2 Position() const;
    void SetPosition(const TVec2& v);
    // The list of sizes, "," between them.
    QString Gj() const { return FSizeStr; }
    void SetGj(const QString& V);

protected:
    QString FSizeStr;
};

// Draws the filled disc of a vertical pipe's plan circle.
void DrawPipeDisc(ILogicalCanvas& Canvas, TModelElement* Elm, TCircle* circle, double inset);

// ---- sprinklers

class TElmSprinkler : public TElmCountDot {
    KV_CLASS(TElmSprinkler)
public:
    TElmSprinkler();
    TElmSprinkler(double x, double y);

    // ---- added virtual operations
    virtual void SetLgcd(double Value);
    virtual void SetXLgcd(double Value);

    TVec2 GetPosition() const override;
    void SetPosition(const TVec2& P) override;
    QString TypeName() const override { return QStringLiteral("喷头"); }
    QString GetTypeName() const override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override;
    void Draw2D(ILogicalCanvas& Canvas) override;
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    bool IsSXSpk() const { return FSpkType == QStringLiteral("上下喷头"); }
    QString Xmmc() const;
    void SetXmmc(const QString& v);
    QString SpkType() const { return FSpkType; }
    void SetSpkType(const QString& v);
    double Lgcd() const { return FLgcd; }
    double XLgcd() const { return FXLgcd; }
    int32_t BS() const { return FBS > 0 ? FBS : 1; }
    void SetBS(int32_t v);
    double DefaultSize() const { return FDefaultSize; }
    TVec3 OftLgVect() const { return FOftLgVect; }
    void SetOftLgVect(const TVec3& v) { FOftLgVect = v; }

protected:
    // The two circles (the second for a pair) and the head count.
    void DrawSymbol(ILogicalCanvas& Canvas, bool pair);
    // The up-and-down pair with the lower drop L1 and the upper drop L2.
    void DrawPair(ILogicalCanvas& Canvas, double L1, double L2, bool onlyFram);
    // A drop of L metres and the head at its end; V.Y lowers its start.
    void DrawHead(ILogicalCanvas& Canvas, double L, const TVec3& V, bool onlyFram);

    double FDefaultSize = 0;
    int32_t FBS = 0;
    double FLgcd = 0;
    TVec3 FOftLgVect{0, 0, 0, 0};
    double FXLgcd = 0;
    QString FSpkType;
};

class TElmSXSprinkler : public TElmSprinkler, public IAttribChecker {
    KV_CLASS(TElmSXSprinkler)
public:
    TElmSXSprinkler();

    QString TypeName() const override { return QStringLiteral("上下喷头"); }
    void SetLgcd(double Value) override;
    void Draw2D(ILogicalCanvas& Canvas) override;
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;

    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    bool CheckPropHide(const QString& Name, bool Hide) override;
    bool CheckPropReadOnly(const QString&, bool ReadOnly) override { return ReadOnly; }
    QString CheckPropName(const QString& Name) override { return Name; }
    bool CheckAutoDialog() override { return false; }
    bool CheckLock() override { return false; }
    bool CheckLockPublic() override { return false; }

    // The lower drop of the pair, kept apart from the sprinkler's own field.
    double XLgcd() const { return FXLgcdOwn; }
    void SetOwnXLgcd(double Value);

protected:
    double FXLgcdOwn = 0;
};

// ---- inlet markers

class TElmIndicator : public TElmCountDot {
    KV_CLASS(TElmIndicator)
public:
    TElmIndicator() = default;
    TElmIndicator(double x, double y);

    TVec2 GetPosition() const override;
    void SetPosition(const TVec2& P) override;
    QString TypeName() const override { return QStringLiteral("入水口"); }
    TElmColorRec GetColor3D() override;
    void DoDraw(ILogicalCanvas& canvas) override;
    bool AtGrp(const TVec2& v, double eps) override;
    void Draw2D(ILogicalCanvas& Canvas) override;
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;
    void AssignFrom(TDataPacket* sou) override;

    // Rebuilds the label from SysBh (or <SysNum>) and Material.
    void UpdateBzText();
    // The widest line of Text in units of the text height; Rows its lines.
    static double GetTextLenght(const QString& Text, int& Rows);
    static double GetTextLenght(const QString& Text)
    {
        int rows = 0;
        return GetTextLenght(Text, rows);
    }

    double Size() const { return TempVal(); }
    void SetSize(double v) { SetTempVal(v); }
    TVec2 Vect() const { return FVect; }
    void SetVect(const TVec2& v) { FVect = v; }
    // The label; raises when the inner block holds none.
    TMText* BzText() const;
    QString SysBh() const { return FSysBh; }
    void SetSysBh(const QString& v);
    QString Lb() const { return FLb; }
    void SetLb(const QString& v);
    QString Material() const { return FMaterial; }
    void SetMaterial(const QString& v);
    double TextOftX() const { return FTextOftX; }
    double TextOftY() const { return FTextOftY; }

protected:
    TVec2 FVect;
    double FTextOftX = 0;
    double FTextOftY = 0;
    QString FLb;
    QString FSysBh;
    QString FMaterial;
};

// ---- cable trays

class TElmBridge : public TModelElement {
    KV_CLASS(TElmBridge)
public:
    TElmBridge() = default;
    // A band of the width (350 when not above 0) from (x, y) to (x1, y1).
    TElmBridge(double x, double y, double x1, double y1, double width);
    // The entity the legacy cell translates to; a cell that translates to nothing raises.
    TElmBridge(TGrpCell* grp, double width);
    // A copy of a segment, arc or polyline; any other entity raises EAssertionFailed.
    explicit TElmBridge(TEntity* grp);

    // Free size text to "width*height" (see the four-state scan).
    static QString TrnasBzTextGg(const QString& BzText);
    static double GetWidthByText(const QString& bz);
    static double GetHeightByText(const QString& bz);
    // The four corners of a section: standing on its bottom edge, or centred with X along the height.
    static TPoint2DArray CreateRectPoints(double Width, double Height, bool Vect, double cx, double cy);

    QString TypeName() const override { return QStringLiteral("桥架"); }
    TElmColorRec GetColor2D() override;
    void DoDraw(ILogicalCanvas& canvas) override;
    bool InDot(const TVec2& v, double eps) override;
    double DistenTo(const TVec2& v) override { return TModelElement::DistenTo(v); }
    void Draw2D(ILogicalCanvas& Canvas) override;
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    bool BreakByPoint(const TVec2& p, TElmBridge*& pipe1, TElmBridge*& pipe2, double eps);

    TVec2 StartPoint() const;
    TVec2 EndPoint() const;
    TVec3 StartPoint3D() const { return TVec3(StartPoint().X, StartPoint().Y, FStartHi); }
    TVec3 EndPoint3D() const { return TVec3(EndPoint().X, EndPoint().Y, FEndHi); }
    double StartHi() const { return FStartHi; }
    void SetStartHi(double v) { FStartHi = v; }
    double EndHi() const { return FEndHi; }
    void SetEndHi(double v) { FEndHi = v; }
    bool DefaultColor() const { return GetStatusSet(10); }
    void SetDefaultColor(bool v) { SetStatusSet(10, v); }
    QString Gg() const;
    void SetGg(const QString& V);
    double Width() const { return GetWidthByText(BlockName()); }
    void SetWidth(double v);
    double Height() const { return GetHeightByText(BlockName()); }
    void SetHeight(double v);
    // Both elevations in metres, always two values.
    QString Bg() const;
    void SetBg(const QString& V);
    QString HintText() const;
    bool IsValidSize() const;
    TVec2 Vect() const { return FVect; }
    void SetVect(const TVec2& v) { FVect = v; }
    TVec3 OftSpVect() const { return FOftSpVect; }
    void SetOftSpVect(const TVec3& v) { FOftSpVect = v; }
    TVec3 OftEpVect() const { return FOftEpVect; }
    void SetOftEpVect(const TVec3& v) { FOftEpVect = v; }

protected:
    double FEndHi = 0;
    double FStartHi = 0;
    TVec2 FVect;
    TVec3 FOftSpVect{0, 0, 0, 0};
    TVec3 FOftEpVect{0, 0, 0, 0};
};

class TElmVertBridge : public TModelElement {
    KV_CLASS(TElmVertBridge)
public:
    TElmVertBridge() = default;
    // A square marker, or a hexagon for a shaft (DjStatus), at (x, y).
    TElmVertBridge(double x, double y, bool DjStatus);

    // ---- added virtual operations
    virtual QString GetGg() const;
    virtual void SetGg(const QString& V);
    virtual double GetWidth() const;

    QString TypeName() const override { return QStringLiteral("桥架立管"); }
    TElmColorRec GetColor2D() override;
    TElmColorRec GetColor3D() override;
    void DoDraw(ILogicalCanvas& canvas) override;
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TVec2 Position() const;
    void SetPosition(const TVec2& v);
    TVec2 Vect() const { return FVect; }
    void SetVect(const TVec2& v) { FVect = v; }
    double StartHi() const { return FStartHi; }
    void SetStartHi(double v) { FStartHi = v; }
    double EndHi() const { return FEndHi; }
    void SetEndHi(double v) { FEndHi = v; }
    double Width() const { return GetWidth(); }
    void SetWidth(double v) { FWidth = v; }
    double Height() const { return TElmBridge::GetHeightByText(BlockName()); }
    void SetHeight(double v) { FHeight = v; }
    double OftSize() const { return FOftSize; }
    void SetOftSize(double v) { FOftSize = v; }
    bool IsDj() const { return FIsDj; }
    void SetIsDj(bool v) { FIsDj = v; }
    QString Gg() const { return GetGg(); }
    double LgGd() const { return (FEndHi - FStartHi) / 1000; }
    void SetLgGd(double v);
    bool ConnectPdx() const { return FConnectPdx; }
    void SetConnectPdx(bool v);

protected:
    // The riser box, or the bend along an arc.
    void DrawRiserBox(ILogicalCanvas& Canvas);

    TVec2 FVect;
    double FEndHi = 0;
    double FStartHi = 0;
    double FWidth = 0;
    double FHeight = 0;
    double FOftSize = 0;
    bool FIsDj = false;
    bool FConnectPdx = false;
};

// ---- ducts

class TElmFg : public TElmPipeBase {
    KV_CLASS(TElmFg)
public:
    TElmFg();
    TElmFg(double x, double y, double x1, double y1, double Width);
    // The entity the legacy cell translates to, line weight 40; a cell that translates to nothing raises.
    explicit TElmFg(TGrpCell* grp);
    // A copy of a segment, arc or polyline; any other entity raises EAssertionFailed.
    TElmFg(TEntity* grp, double Width);

    // Free size text to "width*height" or "D" + diameter.
    static QString TrnasBzTextGg(const QString& BzText);
    // True for a text starting with "D" or "Φ"; dim the rest as a whole number.
    static bool GetDimsByText(const QString& bz, double& dim);
    static double GetWidthByText(const QString& bz);
    static double GetHeightByText(const QString& bz);

    QString TypeName() const override { return QStringLiteral("风管"); }
    TElmColorRec GetColor2D() override;
    void DoDraw(ILogicalCanvas& canvas) override;
    double DistenTo(const TVec2& v) override { return TElmPipeBase::DistenTo(v); }
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;

    bool BreakByPoint(const TVec2& p, TElmFg*& pipe1, TElmFg*& pipe2, double eps);

    TVec2 StartPoint() const;
    TVec2 EndPoint() const;
    TVec3 StartPoint3D() const { return TVec3(StartPoint().X, StartPoint().Y, FStartHi); }
    TVec3 EndPoint3D() const { return TVec3(EndPoint().X, EndPoint().Y, FEndHi); }
    bool DefaultColor() const { return GetStatusSet(10); }
    void SetDefaultColor(bool v) { SetStatusSet(10, v); }
    bool IsCircle() const { return GetStatusSet(11); }
    void SetIsCircle(bool v) { SetStatusSet(11, v); }
    bool NoGcl() const { return GetStatusSet(12); }
    void SetNoGcl(bool Value);
    double Width() const;
    double Height() const { return GetHeightByText(BlockName()); }
    QString Gg() const { return BlockName(); }
    void SetGg(const QString& V);
    QString BzText() const;
    QString HintText() const;
    bool IsValidSize() const;
    TVec2 Vect() const { return FVect; }
    void SetVect(const TVec2& v) { FVect = v; }

protected:
    TVec2 FVect;
};

class TElmFgFt : public TElmCountDot {
    KV_CLASS(TElmFgFt)
public:
    TElmFgFt();
    TElmFgFt(double x, double y);

    void SetPosition(const TVec2& P) override;
    QString TypeName() const override { return QStringLiteral("封头"); }
    TElmColorRec GetColor2D() override;
    TElmColorRec GetColor3D() override { return GetColor2D(); }
    void DoDraw(ILogicalCanvas& canvas) override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override { return InDot(v, eps); }
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;
    void AssignFrom(TDataPacket* sou) override;

    QString Gg() const { return BlockName(); }
    void SetGg(const QString& V);
    bool IsCircle() const { return GetStatusSet(11); }
    void SetIsCircle(bool v) { SetStatusSet(11, v); }
    double Width() const;
    double Height() const { return TElmFg::GetHeightByText(BlockName()); }
    // The symbol's segment; nil without one.
    TSegment* InnerLine() const;
    double OftLen() const { return FOftLen; }
    TVec2 Vect() const { return FVect; }
    void SetVect(const TVec2& v) { FVect = v; }

protected:
    double FOftLen = 0;
    TVec2 FVect;
};

class TElmVertFg : public TElmVertBridge {
    KV_CLASS(TElmVertFg)
public:
    TElmVertFg() = default;
    TElmVertFg(double x, double y, bool DjStatus) : TElmVertBridge(x, y, DjStatus) {}

    QString GetGg() const override { return BlockName(); }
    void SetGg(const QString& V) override;
    double GetWidth() const override;
    QString TypeName() const override { return QStringLiteral("竖向风管"); }
    void Draw2D(ILogicalCanvas& Canvas) override;
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;

    bool IsCircle() const { return GetStatusSet(11); }
    void SetIsCircle(bool v) { SetStatusSet(11, v); }
};

// ---- areas

class TElmArea : public TModelElement {
    KV_CLASS(TElmArea)
public:
    TElmArea() = default;
    // A copy of the polygon, its own fill off.
    explicit TElmArea(TPoly* Poly);

    QString TypeName() const override { return QStringLiteral("面积"); }
    TElmColorRec GetColor2D() override;
    void DoDraw(ILogicalCanvas& canvas) override;
    // On the boundary only.
    bool InDot(const TVec2& v, double eps) override;
};

// ---- fittings

// One branch of a fitting.
class TAccRec : public TDataPacket {
    KV_CLASS(TAccRec)
public:
    TAccRec();

    void Clear() override {}
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TVec2 Point() const { return FPoint; }
    void SetPoint(const TVec2& v) { FPoint = v; }
    QString Gg() const { return FGg; }
    void SetGg(const QString& v) { FGg = v; }
    TVec2 Vect() const { return FVect; }
    void SetVect(const TVec2& v) { FVect = v; }
    TVec2 ZVect() const { return FZVect; }
    void SetZVect(const TVec2& v) { FZVect = v; }
    double Hi() const { return FHi; }
    void SetHi(double v) { FHi = v; }
    QString Gg2() const { return FGg2; }
    void SetGg2(const QString& v) { FGg2 = v; }

protected:
    TVec2 FPoint;
    QString FGg;
    TVec2 FVect;
    TVec2 FZVect;
    double FHi = 0;
    QString FGg2;
};

class TAccList : public TNorDataList {
    KV_CLASS(TAccList)
public:
    TAccList();

    TAccRec* Rec(int i) const { return static_cast<TAccRec*>(Items(i)); }
    // Orders the branches by direction and rotates the largest first.
    void SortByDirDim();
    QString ToGgString(bool IsQj) const;
    bool GetIsJxST(double JxstDim, double& MaxDim) const;
    bool GetCanDraw2DDot() const;

    double Maxd() const { return FMaxd; }
    bool Draw2DDot() const { return FDraw2DDot; }
    void SetDraw2DDot(bool v) { FDraw2DDot = v; }

protected:
    double FMaxd = 0;
    bool FDraw2DDot = true;
};

class TElmAcc : public TElmCountDot {
    KV_CLASS(TElmAcc)
public:
    TElmAcc();
    TElmAcc(double x, double y);

    TVec2 GetPosition() const override;
    void SetPosition(const TVec2& P) override;
    QString TypeName() const override { return QStringLiteral("管件"); }
    TElmColorRec GetColor2D() override;
    void DoDraw(ILogicalCanvas& canvas) override { Draw2D(canvas); }
    void Draw2D(ILogicalCanvas& Canvas) override;
    void Draw3D(ILogicalCanvas& Canvas, bool onlyFram) override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    bool GetIsJxST(double JxstDim, double& MaxDim) const { return FAccList->GetIsJxST(JxstDim, MaxDim); }
    // Two branches meeting at no more than MaxAngle, or one of them vertical (IsVect).
    bool CheckIsAngleHead(bool& IsVect, double MaxAngle) const;
    // Two opposite branches of different sizes.
    bool CheckIsDxtHead() const;
    // The seven points of a mitred bend outline.
    static TPoint2DArray CreateElbowPoints(double a, double b, double c, double d, double s, bool Flag);

    double Size() const { return TempVal(); }
    void SetSize(double v) { SetTempVal(v); }
    int32_t Num() const { return FNum; }
    void SetNum(int32_t v) { FNum = v; }
    double EndHi() const { return FEndHi; }
    void SetEndHi(double v);
    TAccList* AccList() const { return FAccList.get(); }
    void SetAccList(TAccList* v);
    // The largest branch size, computed once and kept until Clear or a write of 0.
    double MaxSize() const;
    void SetMaxSize(double v) { FMaxSize = v; }
    double MaxHd() const;
    bool IsQj() const { return GetStatusSet(17); }
    void SetIsQj(bool v) { SetStatusSet(17, v); }

protected:
    void DrawRoundBody(ILogicalCanvas& Canvas, bool onlyFram);
    void DrawRectBody(ILogicalCanvas& Canvas);

    int32_t FNum = 0;
    double FEndHi = 0;
    std::unique_ptr<TAccList> FAccList;
    mutable double FMaxSize = 0;
};

// ---- registration

// The element kinds of this library in type id order.
std::vector<const TClassInfo*> ModelElementClasses();
// Registers the element kinds by name and by stream id, together with the
// figure kinds they hold. Running it again changes nothing.
void RegisterModelElementClasses();

template <class T>
T* TModelElement::InnerAs() const
{
    auto* e = dynamic_cast<T*>(FInnerEntity.get());
    if (!e)
        throw EAssertionFailed(QStringLiteral("Assertion failure (%1: %2)")
                                   .arg(ClassName(), FInnerEntity ? FInnerEntity->ClassName() : QStringLiteral("nil")));
    return e;
}
