// Small helpers of the legacy drawing layer's tests.
#pragma once

#include "Out.h"
#include "TestEnv.h"

#include <QImage>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace GrpBaseTest {

// Writes bytes into a file below the test's folder and returns its path.
inline QString WriteFile(const QString& name, const QByteArray& bytes)
{
    const QString path = TestEnv::Root() + QStringLiteral("/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

constexpr QRgb kBack = 0xFF000000;

// A 200 × 200 black image, a canvas on it and an output mapping one user
// unit to one pixel.
struct Surface {
    QImage image{200, 200, QImage::Format_RGB32};
    TCanvas canvas;
    TOut out{&canvas, 0, 0, 200, 200};
    explicit Surface(bool screenAixe = false)
    {
        image.fill(kBack);
        canvas.SetImage(&image);
        canvas.Pen().Color = clWhite;
        out.SetWindow(0, 0, 200, 200);
        out.SetScreenAixe(screenAixe);
    }
    QImage Shot()
    {
        canvas.Release();
        QImage copy = image.copy();
        canvas.SetImage(&image);
        return copy;
    }
    // Any lit pixel within one pixel of the mapped point.
    bool LitNear(double x, double y)
    {
        const QImage im = Shot();
        const int px = out.ToSysX(x), py = out.ToSysY(y);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (im.valid(px + dx, py + dy) && im.pixel(px + dx, py + dy) != kBack)
                    return true;
        return false;
    }
    bool Lit(int px, int py) { return Shot().pixel(px, py) != kBack; }
    int LitCount()
    {
        const QImage im = Shot();
        int n = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                n += im.pixel(x, y) != kBack;
        return n;
    }
};

} // namespace GrpBaseTest
