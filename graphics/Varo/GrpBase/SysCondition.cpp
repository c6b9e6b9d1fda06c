/*
 * Keeps nine tolerance values and moves them through clearing, stream, copy and XML with one loop
 * each. Every loop reaches the values through Field(i), so the order there decides the stream
 * layout, and kNames, read with the same index, gives the XML attribute names. InitialCondition
 * fills the values from another object or with fixed defaults.
 */
#include "SysCondition.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TSysCondition, TDataPacket) {}

namespace {
// Entry i must name the value that Field(i) returns; a changed spelling would no longer match the
// attributes in saved XML.
const char* const kNames[9] = {"PipeCrossLookSize", "SameDirectAngle", "EndCheckLookSize",
                               "ConnectDotSize",    "MinPipeLenght",   "MaxCrossLength",
                               "MaxCrossLength2",   "OverCheckWidth",  "OverCheckSlope"};
}

// i must be 0 to 8, as there is no range check. Moving an entry changes which value an existing
// stream loads into.
double* TSysCondition::Field(int i)
{
    double* f[9] = {&PipeCrossLookSize, &SameDirectAngle, &EndCheckLookSize, &ConnectDotSize, &MinPipeLenght,
                    &MaxCrossLength,    &MaxCrossLength2, &OverCheckWidth,   &OverCheckSlope};
    return f[i];
}

void TSysCondition::Clear()
{
    TDataPacket::Clear();
    for (int i = 0; i < 9; ++i)
        *Field(i) = 0;
}

void TSysCondition::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    for (int i = 0; i < 9; ++i)
        WriteStreamDouble(stream, *Field(i));
}

void TSysCondition::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    for (int i = 0; i < 9; ++i)
        ReadStreamDouble(stream, *Field(i));
}

void TSysCondition::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TSysCondition*>(sou); s && s != this)
        for (int i = 0; i < 9; ++i)
            *Field(i) = *s->Field(i);
    TDataPacket::AssignFrom(sou);
}

void TSysCondition::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    for (int i = 0; i < 9; ++i)
        WriteXMLAttrFloat(XMLNode, QString::fromLatin1(kNames[i]), *Field(i));
}

void TSysCondition::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    for (int i = 0; i < 9; ++i)
        *Field(i) = ReadXMLAttrFloat(XMLNode, QString::fromLatin1(kNames[i]));
}

void TSysCondition::InitialCondition(TSysCondition* cond)
{
    if (cond) {
        AssignFrom(cond);
        return;
    }
    PipeCrossLookSize = 55;
    SameDirectAngle = 2;
    EndCheckLookSize = 10;
    ConnectDotSize = 35;
    MinPipeLenght = 55;
    MaxCrossLength = 3000;
    // Derived from the line above, so it must follow it: 3000 / 3 gives 1000.
    MaxCrossLength2 = MaxCrossLength / 3;
    OverCheckWidth = 10;
    OverCheckSlope = 0.008;
}
