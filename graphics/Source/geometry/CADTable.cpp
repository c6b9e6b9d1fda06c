/*
 * Keeps a table's row and column counts, overall size, cell margins and two suppression flags on
 * top of what a block reference already holds. Each override also runs the block reference's own
 * version, so both halves are cleared, copied, stored and scaled together. The binary form is
 * positional and the XML form is keyed by name. A field added here therefore needs a place in the
 * clear, copy, stream and XML methods, and in the scaling if it is a length.
 */
#include "CADTable.h"

#include "StreamUtils.h"

KV_CLASS_IMPL(TTable, TBlockReference) {}

void TTable::Clear()
{
    TBlockReference::Clear();
    NumColumns = NumRows = 0;
    Height = Width = HorizontalCellMargin = VerticalCellMargin = 0;
    IsHeaderSuppressed = IsTitleSuppressed = false;
}

// A source of another type leaves the table's own numbers as they were, but is still handed to the
// base, which takes from it what it can.
void TTable::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TTable*>(sou)) {
        NumColumns = s->NumColumns;
        NumRows = s->NumRows;
        Height = s->Height;
        Width = s->Width;
        HorizontalCellMargin = s->HorizontalCellMargin;
        VerticalCellMargin = s->VerticalCellMargin;
        IsHeaderSuppressed = s->IsHeaderSuppressed;
        IsTitleSuppressed = s->IsTitleSuppressed;
    }
    TBlockReference::AssignFrom(sou);
}

// The fields carry no names or tags in the stream, so this order is the format and LoadFromStream
// has to read in the same one.
void TTable::SaveToStream(TStream& stream)
{
    TBlockReference::SaveToStream(stream);
    WriteStreamInteger(stream, NumColumns);
    WriteStreamInteger(stream, NumRows);
    WriteStreamDouble(stream, Height);
    WriteStreamDouble(stream, Width);
    WriteStreamDouble(stream, HorizontalCellMargin);
    WriteStreamDouble(stream, VerticalCellMargin);
    WriteStreamBoolean(stream, IsHeaderSuppressed);
    WriteStreamBoolean(stream, IsTitleSuppressed);
}

void TTable::LoadFromStream(TStream& stream)
{
    TBlockReference::LoadFromStream(stream);
    ReadStreamInteger(stream, NumColumns);
    ReadStreamInteger(stream, NumRows);
    ReadStreamDouble(stream, Height);
    ReadStreamDouble(stream, Width);
    ReadStreamDouble(stream, HorizontalCellMargin);
    ReadStreamDouble(stream, VerticalCellMargin);
    ReadStreamBoolean(stream, IsHeaderSuppressed);
    ReadStreamBoolean(stream, IsTitleSuppressed);
}

void TTable::XMLEnCode(TXMLNode XMLNode)
{
    TBlockReference::XMLEnCode(XMLNode);
    WriteXMLInteger(XMLNode, QStringLiteral("NumColumns"), NumColumns);
    WriteXMLInteger(XMLNode, QStringLiteral("NumRows"), NumRows);
    WriteXMLFloat(XMLNode, QStringLiteral("Height"), Height);
    WriteXMLFloat(XMLNode, QStringLiteral("Width"), Width);
    WriteXMLFloat(XMLNode, QStringLiteral("HorizontalCellMargin"), HorizontalCellMargin);
    WriteXMLFloat(XMLNode, QStringLiteral("VerticalCellMargin"), VerticalCellMargin);
    WriteXMLBoolean(XMLNode, QStringLiteral("IsHeaderSuppressed"), IsHeaderSuppressed);
    WriteXMLBoolean(XMLNode, QStringLiteral("IsTitleSuppressed"), IsTitleSuppressed);
}

// Fields are found by key, so the spelling must match XMLEnCode while the order is free.
void TTable::XMLDecode(TXMLNode XMLNode)
{
    TBlockReference::XMLDecode(XMLNode);
    NumColumns = ReadXMLInteger(XMLNode, QStringLiteral("NumColumns"));
    NumRows = ReadXMLInteger(XMLNode, QStringLiteral("NumRows"));
    Height = ReadXMLFloat(XMLNode, QStringLiteral("Height"));
    Width = ReadXMLFloat(XMLNode, QStringLiteral("Width"));
    HorizontalCellMargin = ReadXMLFloat(XMLNode, QStringLiteral("HorizontalCellMargin"));
    VerticalCellMargin = ReadXMLFloat(XMLNode, QStringLiteral("VerticalCellMargin"));
    IsHeaderSuppressed = ReadXMLBoolean(XMLNode, QStringLiteral("IsHeaderSuppressed"));
    IsTitleSuppressed = ReadXMLBoolean(XMLNode, QStringLiteral("IsTitleSuppressed"));
}

// Only lengths follow the rate: at rate 2 a margin of 1.5 becomes 3, while the counts and flags
// stay.
void TTable::DoScale(double rate)
{
    TBlockReference::DoScale(rate);
    Height *= rate;
    Width *= rate;
    HorizontalCellMargin *= rate;
    VerticalCellMargin *= rate;
}
