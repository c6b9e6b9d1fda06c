// Small helpers of the editor tests: a drawing of segments and polygons, an
// observer that keeps what it is told, and a clock the test sets.
#pragma once

#include "Document.h"
#include "EditEntity.h"
#include "Poly.h"
#include "Segment.h"

#include <QStringList>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <initializer_list>
#include <memory>

struct TRecObserver : IObserver {
    void Notify(int Kind, const QString& Text) override { Texts << QStringLiteral("%1:%2").arg(Kind).arg(Text); }
    QStringList Texts;
    // Texts of one kind.
    QStringList OfKind(int k) const
    {
        QStringList r;
        const QString pre = QStringLiteral("%1:").arg(k);
        for (const QString& s : Texts)
            if (s.startsWith(pre))
                r << s.mid(pre.size());
        return r;
    }
};

// Replaces the editor's tick count for one test; sleeps stay real.
struct TFakeClock {
    TFakeClock()
    {
        Saved = TEditEntity::Clock();
        TEditEntity::Clock().TickCount = [this] { return Now; };
    }
    ~TFakeClock() { TEditEntity::Clock() = Saved; }
    uint32_t Now = 100000;
    TEditClock Saved;
};

// A capture set of the given kinds.
constexpr TCaptureModeSet Set(std::initializer_list<TCaptureMode> modes)
{
    TCaptureModeSet s = 0;
    for (TCaptureMode m : modes)
        s |= CaptureBit(m);
    return s;
}

// Docks the controller's view into a shown window, draws it over the whole
// drawing and records its notifications; false when the window never shows.
inline bool ShowEditorView(TEditEntity* e, QWidget& host, std::shared_ptr<TRecObserver>& obs)
{
    e->DockToWindow(&host, false);
    host.show();
    host.activateWindow();
    if (!QTest::qWaitForWindowExposed(&host, 60000))
        return false;
    e->FEnableFormViewTimer = false;
    e->FormView();
    e->ZoomAll();
    QTest::qWait(30);
    obs = std::make_shared<TRecObserver>();
    e->RegisterObserver(obs);
    return true;
}

// The pixel of a drawing point, and the drawing point the controller sees for a pixel.
inline QPoint ViewPixel(TUGForm* view, double x, double y)
{
    int sx, sy;
    view->WorldToScreen2D(x, y, sx, sy);
    return {sx, sy};
}
inline TVec2 ViewPoint(TUGForm* view, QPoint p)
{
    double x, y;
    view->ScreenToWorld2D(p.x(), p.y(), x, y);
    return {std::trunc(x), std::trunc(y)};
}

inline TSegment* AddLine(TDocument& doc, double x1, double y1, double x2, double y2)
{
    auto* s = new TSegment(TVec2(x1, y1), TVec2(x2, y2));
    s->SetColor(TByteColor{255, 255, 255, 255});  // seen on the black view
    doc.AddEntity(s);
    return s;
}

inline TPoly* AddSquare(TDocument& doc, double x, double y, double side)
{
    auto* p = new TPoly;
    const TVec2 c[4] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    for (int i = 0; i < 4; ++i)
        p->Add(c[i], c[(i + 1) % 4], 0, false);
    p->CheckValid();
    doc.AddEntity(p);
    return p;
}
