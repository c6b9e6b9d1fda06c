// A large generated drawing for the viewer's close test and show benchmark:
// a plan of square rooms on a grid, each of four wall segments, with a column
// circle in every tenth room and a room label in every twentieth, written with
// the document's own save as a .qzdwg.
#pragma once

#include "CADText.h"
#include "CirclePoint.h"
#include "Document.h"
#include "Segment.h"

#include <QString>

#include <cmath>

namespace ViewerTestData {

// Writes Count entities to FileName (a .qzdwg) and returns the count written.
inline int WriteGeneratedDrawing(const QString& FileName, int Count = 1000000)
{
    const QString wall = QStringLiteral("墙"), column = QStringLiteral("柱"), label = QStringLiteral("文字");
    TDocument doc;
    // no spatial index: only the file is wanted
    doc.SetIncludeIndex(false);
    doc.Layers().AddLayer(wall);
    doc.Layers().AddLayer(column);
    doc.Layers().AddLayer(label);
    // rooms of 3 m on a 4 m pitch; about 4.35 entities a room
    const int cols = std::max(1, int(std::sqrt(Count / 4.35)));
    constexpr double Pitch = 4000, Side = 3000;
    int n = 0;
    for (int room = 0; n < Count; ++room) {
        const double x = (room % cols) * Pitch, y = (room / cols) * Pitch;
        const TVec2 c[4] = {{x, y}, {x + Side, y}, {x + Side, y + Side}, {x, y + Side}};
        for (int k = 0; k < 4 && n < Count; ++k, ++n) {
            auto* s = new TSegment(c[k], c[(k + 1) % 4]);
            s->SetLayerName(wall);
            s->SetColor(TByteColor(TColor(0xFFFFFF)));
            doc.AddEntity(s);
        }
        if (room % 10 == 0 && n < Count) {
            auto* ci = new TCircle(TVec2(x + 300, y + 300), 200);
            ci->SetLayerName(column);
            ci->SetColor(TByteColor(TColor(0x00FFFF)));
            doc.AddEntity(ci);
            ++n;
        }
        if (room % 20 == 0 && n < Count) {
            auto* t = new TText;
            t->SetStartPoint(TVec2(x + 600, y + 1300));
            t->SetVector(TVec2(1, 0));
            t->SetHeight(350);
            t->SetWidth(350);
            t->SetText(QStringLiteral("房间%1").arg(room));
            t->SetLayerName(label);
            t->SetColor(TByteColor(TColor(0x00FF00)));
            doc.AddEntity(t);
            ++n;
        }
    }
    doc.SaveToFile(FileName);
    return n;
}

} // namespace ViewerTestData
