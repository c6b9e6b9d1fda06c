// The loader's intermediate figures (hatches, outlines, fills, clip
// boundaries) that the converter turns into polygons, and TTransFactor, one
// placement of a block insertion.
#pragma once

#include "CADBlock.h"
#include "Segment.h"

class TTransFactor : public TDataPacket {
    KV_CLASS(TTransFactor)
public:
    TTransFactor() = default;
    TTransFactor(double ox, double oy, double rot, double sx, double sy)
        : OffsetX(ox), OffsetY(oy), Rotation(rot), ScaleX(sx), ScaleY(sy)
    {
    }
    // Values only, as AssignFrom copies them.
    TTransFactor(const TTransFactor& o) : TDataPacket() { *this = o; }
    TTransFactor& operator=(const TTransFactor& o)
    {
        OffsetX = o.OffsetX;
        OffsetY = o.OffsetY;
        Rotation = o.Rotation;
        ScaleX = o.ScaleX;
        ScaleY = o.ScaleY;
        return *this;
    }
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    double OffsetX = 0;
    double OffsetY = 0;
    double Rotation = 0;  // degrees, counter-clockwise
    double ScaleX = 0;
    double ScaleY = 0;
};

class TMiddleHatch : public TEntityCollection {
    KV_CLASS(TMiddleHatch)
public:
    // a gradient from the first colour to the second, laid as its name says
    // (LINEAR, CYLINDER, SPHERICAL, HEMISPHERICAL, CURVED, each also with
    // "INV" in front for the colours swapped) in the direction GradientAngle
    // (radians); the converter fills it in bands
    bool Gradient = false;
    TByteColor GradientFrom, GradientTo;
    double GradientAngle = 0;
    QString GradientName;  // upper case
};
class TMiddlePoly : public TEntityCollection {
    KV_CLASS(TMiddlePoly)
};
class TMiddleFill : public TMiddlePoly {
    KV_CLASS(TMiddleFill)
};
class TMiddleClipList : public TEntityCollection {
    KV_CLASS(TMiddleClipList)
};
class TMiddleClip_Rect : public TSegment {
    KV_CLASS(TMiddleClip_Rect)
};
class TMiddleClip_Poly : public TEntityCollection {
    KV_CLASS(TMiddleClip_Poly)
};

// The six classes above, for RegisterEntityClasses.
std::vector<const TClassInfo*> MiddleEntityClasses();
