// The tolerances and limits a line network is checked and analysed with.
#pragma once

#include "DataPacket.h"

class TSysCondition : public TDataPacket {
    KV_CLASS(TSysCondition)
public:
    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
    // nil: the defaults; otherwise a copy of cond (AssignFrom).
    virtual void InitialCondition(TSysCondition* cond);

    double PipeCrossLookSize = 0;
    double SameDirectAngle = 0;
    double EndCheckLookSize = 0;
    double ConnectDotSize = 0;
    double MinPipeLenght = 0;
    double MaxCrossLength = 0;
    double MaxCrossLength2 = 0;
    double OverCheckWidth = 0;
    double OverCheckSlope = 0;

private:
    // The nine values in storage order.
    double* Field(int i);
};
