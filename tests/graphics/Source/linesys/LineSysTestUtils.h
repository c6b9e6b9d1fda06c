// Small builders shared by the line-system tests.
#pragma once

#include "Arc.h"
#include "LineCollect.h"
#include "Segment.h"

#include <Classes.h>

#include <QByteArray>

namespace linesys_test {

inline TSegment* Seg(double x1, double y1, double x2, double y2) { return new TSegment(TVec2(x1, y1), TVec2(x2, y2)); }

// Adds copies of the segments (weight w) through AddLine.
inline void AddSegs(TLineSystemBase& sys, std::initializer_list<std::array<double, 4>> segs, double w = 0)
{
    for (const auto& s : segs) {
        TSegment t(TVec2(s[0], s[1]), TVec2(s[2], s[3]));
        sys.AddLine(&t, w, false);
    }
}

inline QByteArray Bytes(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

inline TSegment* SegAt(TLineSystemBase& sys, int i) { return dynamic_cast<TSegment*>(sys.GetEntity(i)); }

}  // namespace linesys_test
