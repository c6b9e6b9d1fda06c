// Helpers of the main window's tests under Xvfb.
#pragma once

#include "FormViewDwg.h"
#include "UGForm.h"

#include <QImage>
#include <QtTest/QTest>

namespace viewer_test {

inline bool waitShown(TFormViewDwg& w, int ms = 240000)
{
    return QTest::qWaitFor([&] { return w.Shown(); }, ms);
}

// The share of pixels of the view that differ from its background.
inline double inkOf(TUGForm* v)
{
    const QImage img = v->grabFramebuffer();
    const QRgb bg = img.pixel(1, 1);
    int ink = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            ink += img.pixel(x, y) != bg;
    return double(ink) / (img.width() / 2 * (img.height() / 2) + 1);
}

} // namespace viewer_test
