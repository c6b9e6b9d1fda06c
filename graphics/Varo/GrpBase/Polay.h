// The legacy cell polygon: a drawing cell owning an ordered loop of line and
// arc cells, with the clean-up cell data taken from drawings needs.
#pragma once

#include "DataList.h"
#include "GrpCell.h"

class TPolay : public TGrpCell {
    KV_CLASS(TPolay)
public:
    TPolay();
    ~TPolay() override;

    void Clear() override;
    void SaveToStream(TStream& stream) override;
    // Clears first; a short or hostile record raises and leaves the polygon empty.
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void Show(TOut* Canvas, bool UseBGK) override;
    int GrpCrossDot1(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int& nn) override;
    int GrpCrossDot2(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int& nn) override;
    bool AtGrp1(double x, double y, double LS) override;
    void Range(APublic::TARect& r) override;
    void BackGrp() override;
    bool InDot(double x1, double y1, double LS) override;
    bool HaveSamePos(TGrpCell* gp) override;
    double AixeLen() override;
    bool Offset(double oft, TGrpCell* gp) override;

    TObjList& Polay() { return FPolay; }
    // Replaces the cells by copies of list's cells.
    void SetPolay(const TObjList& list);
    int Count() const { return FPolay.Count(); }
    int GetCount() const { return FPolay.Count(); }
    TGrpCell* GetItems(int n) const { return static_cast<TGrpCell*>(FPolay.Items(n)); }
    TGrpCell* operator[](int n) const { return GetItems(n); }

    void Add(TGrpCell* grp) { FPolay.Add(grp); }
    void Delete(int n);
    void Remove(TGrpCell* grp);
    TGrpCell* AtGrpEx(double x, double y, double LS);
    bool IncludePolay(TPolay* Po);
    int InsideLen(TGrpCell* g, double& len);
    bool BreakEage(int n, const TAPoint& P, bool Check);
    bool BreakPoint(const TAPoint& P);
    int CheckDirect();
    int GetPolays(TDataList* Items);
    void CheckPolay();
    void CheckEndPoint();
    void MegerEages();
    double GetMj();
    double GetAngle();
    double Mj() { return GetMj(); }
    double Angle() { return GetAngle(); }
    // Bit n of ival.
    void SetStatusSet(int n, bool v);
    bool GetStatusSet(int n) const;

protected:
    TGrpCell* FindCellByStart(double x, double y) const;
    int IndexOfStart(double x, double y) const;
    bool ExtractChain(TPolay* polay, int value);
    bool MergeCells(TGrpCell* a, TGrpCell* b);

private:
    TObjList FPolay;
};
