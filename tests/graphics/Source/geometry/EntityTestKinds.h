// Small entity kinds for the entity-model tests: a segment with just enough
// geometry to exercise the base operations, and a descendant of it.
#pragma once

#include "Entity.h"
#include "EntityCollection.h"
#include "PacketRoundTrip.h"
#include "StreamUtils.h"

// Stream ids the tests register their kinds under (outside the system's ranges).
constexpr int32_t TestSegStreamID = 29001;
constexpr int32_t TestSegChildStreamID = 29002;

class TTestSeg : public TEntity {
    KV_CLASS(TTestSeg)
public:
    TTestSeg() = default;
    TTestSeg(const TVec2& a, const TVec2& b) : sp(a), ep(b) {}

    TVec2 sp, ep;
    // Calls of the hooks the tests watch.
    int CrossCalls = 0;
    int CutCalls = 0;

    int TypeID() const override { return 1; }
    void CheckRange(TARect& r) override;
    int DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps) override;
    void DoTranslateOriginalTo(const TVec2& o) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& c, double a) override;
    void DoBackGrp() override { std::swap(sp, ep); }
    void DoMirror(const TALine& l) override;
    void DoScale(double rate) override;
    // Joins a segment that starts where this one ends.
    bool DoUnion(TEntity* entity, double eps) override;
    void DoDraw(ILogicalCanvas& canvas) override;
    bool IsOverCrossBox(const TARect& r) override;
    // Puts a copy of the line into CutLines.
    bool DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly) override;
    bool AtGrp(const TVec2& v, double eps) override;
    double DistenTo(const TVec2& v) override;
    double AixeLen() override { return (ep - sp).Length(); }
    bool CheckValid() override { return AixeLen() > 1e-5; }
    void GetVertex(TPoint2DArray& points) override;
    double MinDist(TEntity* entity) override;

    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(TXMLNode n) override;
    void XMLDecode(TXMLNode n) override;
};

class TTestSegChild : public TTestSeg {
    KV_CLASS(TTestSegChild)
public:
    using TTestSeg::TTestSeg;
};

// Registers the entity classes and the test kinds (by id and by name) once.
void RegisterTestKinds();

// ---- helpers the entity-model tests share

// The packet's binary form.
inline QByteArray save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

// Loads the packet from bytes; returns how many were left unread.
inline int64_t load(TDataPacket& p, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    p.LoadFromStream(ms);
    return ms.Remaining();
}

inline QString rectText(const TARect& r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.X1()).arg(r.Y1()).arg(r.X2()).arg(r.Y2());
}
