/*
 * Gives the loader's intermediate figures their class information and stores and restores a block
 * placement. TTransFactor carries its five values through copying, binary streams and XML, each
 * time letting TDataPacket handle its own part first. The figure classes add nothing here beyond
 * their place in the class tree.
 */
#include "MiddleEntities.h"

#include "StreamUtils.h"

KV_CLASS_IMPL(TTransFactor, TDataPacket) {}
KV_CLASS_IMPL(TMiddleHatch, TEntityCollection) {}
KV_CLASS_IMPL(TMiddlePoly, TEntityCollection) {}
KV_CLASS_IMPL(TMiddleFill, TMiddlePoly) {}
KV_CLASS_IMPL(TMiddleClipList, TEntityCollection) {}
KV_CLASS_IMPL(TMiddleClip_Rect, TSegment) {}
KV_CLASS_IMPL(TMiddleClip_Poly, TEntityCollection) {}

void TTransFactor::Clear()
{
    TDataPacket::Clear();
    // The scales become 0 too, not 1, matching the field defaults.
    OffsetX = OffsetY = Rotation = ScaleX = ScaleY = 0;
}

void TTransFactor::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    // A source of another class leaves the five values as they were.
    if (auto* t = dynamic_cast<TTransFactor*>(sou)) {
        OffsetX = t->OffsetX;
        OffsetY = t->OffsetY;
        Rotation = t->Rotation;
        ScaleX = t->ScaleX;
        ScaleY = t->ScaleY;
    }
}

void TTransFactor::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    // Raw doubles without names or a count: LoadFromStream must read the same values in the same
    // order, or every later read from the stream shifts.
    for (double v : {OffsetX, OffsetY, Rotation, ScaleX, ScaleY})
        stream.WriteBuffer(&v, sizeof v);
}

void TTransFactor::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    for (double* v : {&OffsetX, &OffsetY, &Rotation, &ScaleX, &ScaleY})
        stream.ReadBuffer(v, sizeof *v);
}

void TTransFactor::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLFloat(XMLNode, QStringLiteral("OffsetX"), OffsetX);
    WriteXMLFloat(XMLNode, QStringLiteral("OffsetY"), OffsetY);
    WriteXMLFloat(XMLNode, QStringLiteral("Rotation"), Rotation);
    WriteXMLFloat(XMLNode, QStringLiteral("ScaleX"), ScaleX);
    WriteXMLFloat(XMLNode, QStringLiteral("ScaleY"), ScaleY);
}

void TTransFactor::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    OffsetX = ReadXMLFloat(XMLNode, QStringLiteral("OffsetX"));
    OffsetY = ReadXMLFloat(XMLNode, QStringLiteral("OffsetY"));
    Rotation = ReadXMLFloat(XMLNode, QStringLiteral("Rotation"));
    ScaleX = ReadXMLFloat(XMLNode, QStringLiteral("ScaleX"));
    ScaleY = ReadXMLFloat(XMLNode, QStringLiteral("ScaleY"));
}

std::vector<const TClassInfo*> MiddleEntityClasses()
{
    // TTransFactor is left out, being a data packet and not an entity.
    return {TMiddleHatch::StaticClass(),    TMiddlePoly::StaticClass(),      TMiddleFill::StaticClass(),
            TMiddleClipList::StaticClass(), TMiddleClip_Rect::StaticClass(), TMiddleClip_Poly::StaticClass()};
}
