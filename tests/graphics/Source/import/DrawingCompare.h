// Drawings written by ezdxf (cadcorpus.py), converted by our reader and
// converter, drawn, and compared with ezdxf's own picture of the same file
// (ezdxf_picture.py) by a tolerant pixel measure.
//
//   const auto files = WriteCorpus(dir, {"colours"});        // one per case and version
//   TDocument doc;
//   ConvertForCompare(files[0].File, &doc);                   // reader + adapter + Rewrite, not moved
//   const TPictureCompare c = CompareWithEzdxf(files[0].File, doc, "corpus_colours_2018");
//   EXPECT_GT(c.InkRecall, 0.8) << c;                         // ezdxf's ink we also drew
//   EXPECT_GT(c.InkPrecision, 0.8) << c;                      // our ink ezdxf also drew
//   EXPECT_GT(c.HueAgreement, 0.8) << c;                      // of that, in the same colour bucket
//
// Both pictures and an overlay (ours red, ezdxf's green, both yellow) go to
// build/screenshots/<name>_{ours,ezdxf,overlay}.png. KORVANE_PYTHON3 is the
// interpreter with ezdxf (Debian's /usr/bin/python3); without ezdxf the
// helpers return nothing and CorpusReady() is false (the test skips).
#pragma once

#include "CADConverter.h"
#include "CadRecordAdapter.h"
#include "Document.h"
#include "ImportTestUtil.h"
#include "ShxFontDrawManager.h"
#include "TriangulationDLL.h"
#include "WindowsLogicCanvas.h"

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#ifndef KORVANE_PYTHON3
#define KORVANE_PYTHON3 "/usr/bin/python3"
#endif

inline QString CorpusScript(const char* name)
{
    return QStringLiteral(KORVANE_SOURCE_DIR "/tests/graphics/Source/import/") + QLatin1String(name);
}

// Runs one of the scripts; its standard output, or a null array when it failed.
inline QByteArray RunCorpusPython(const QStringList& args, int timeoutMs = 600000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral(KORVANE_PYTHON3), args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        qWarning("corpus script failed: %s", p.readAllStandardError().left(2000).constData());
        return QByteArray();
    }
    const QByteArray out = p.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

inline bool CorpusReady()
{
    static const bool ready =
        !RunCorpusPython({QStringLiteral("-c"), QStringLiteral("import ezdxf, matplotlib")}).isNull() && HelperReady();
    return ready;
}

struct TCorpusFile {
    QString Case;
    QString Version;  // "2018", "2000", "12"
    QString File;
};

// Writes the cases ("name" or "name:param") into dir; every case without a parameter when none is given.
inline std::vector<TCorpusFile> WriteCorpus(const QString& dir, const QStringList& cases = {})
{
    std::vector<TCorpusFile> files;
    const QByteArray out = RunCorpusPython(QStringList{CorpusScript("cadcorpus.py"), dir} + cases);
    for (const QByteArray& line : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            files.push_back({o.value(QLatin1String("case")).toString(), o.value(QLatin1String("version")).toString(),
                             o.value(QLatin1String("file")).toString()});
    }
    return files;
}

// Reader, adapter and the converter's rewriting (no move to the origin), as the cache would get it.
inline void ConvertForCompare(const QString& file, TDocument* doc)
{
    RegisterCADConverter();
    const TCadReadResult r = ReadCadFile(file, SourceSetup(), {});
    doc->Clear();
    BuildRawDocument(r, doc);
    TCADConverter conv;
    conv.Rewrite(doc);
}

// The drawing's top-level entities, in its order.
inline std::vector<TEntity*> TopLevel(TDocument& doc)
{
    std::vector<TEntity*> out;
    for (int i = 0; i < doc.Entities().Count(); ++i)
        out.push_back(static_cast<TEntity*>(doc.Entities().Items(i)));
    return out;
}

// Every entity of type T, at any depth (inside expanded insertions and collections).
template <class T>
std::vector<T*> Every(TDocument& doc)
{
    std::vector<T*> out;
    std::function<void(TEntity*)> walk = [&](TEntity* e) {
        if (auto* t = dynamic_cast<T*>(e))
            out.push_back(t);
        if (auto* c = dynamic_cast<TEntityCollection*>(e))
            for (int i = 0; i < c->EntityCount(); ++i)
                walk(c->GetEntity(i));
    };
    for (TEntity* e : TopLevel(doc))
        walk(e);
    return out;
}

// ezdxf's picture of the file into png; window (x0, y0, x1, y1) is used when
// given, else ezdxf's extents are, and the window drawn is returned in it.
inline bool EzdxfPicture(const QString& dxf, const QString& png, QSize size, TARect* window, bool given)
{
    QStringList args{CorpusScript("ezdxf_picture.py"), dxf, png, QString::number(size.width()),
                     QString::number(size.height())};
    if (given)
        for (double v : {window->BottomLeft.X, window->BottomLeft.Y, window->TopRight.X, window->TopRight.Y})
            args << QString::number(v, 'g', 17);
    const QByteArray out = RunCorpusPython(args);
    const QJsonObject o = QJsonDocument::fromJson(out.trimmed()).object();
    if (o.isEmpty())
        return false;
    *window = TARect(o.value(QLatin1String("x0")).toDouble(), o.value(QLatin1String("y0")).toDouble(),
                     o.value(QLatin1String("x1")).toDouble(), o.value(QLatin1String("y1")).toDouble());
    return true;
}

// The thumbnail canvas paints filled polygons in its background brush and no fills;
// the viewer fills both in the entity's colour, a fill by the triangles inside its
// segments (crossing number, so holes stay open) as the OpenGL canvas does.
class TCompareCanvas : public TWindowsLogicCanvas {
public:
    TCompareCanvas(QPainter* p, QSize size) : TWindowsLogicCanvas(p, 0, 0, size.width(), size.height(), 0), FPainter(p) {}

    void DrawPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, bool filled) override
    {
        if (!filled) {
            TWindowsLogicCanvas::DrawPolygon(ID, points, color, false);
            return;
        }
        Paint(points, color);
    }
    void DrawFill(int32_t, const TPoint2DArray& segments, TByteColor color) override
    {
        TPoint2DArray tris;
        if (TriangulateInside(segments, tris) <= 0)
            return;
        for (size_t k = 0; k + 2 < tris.size(); k += 3)
            Paint({tris[k], tris[k + 1], tris[k + 2]}, color);
    }

private:
    void Paint(const TPoint2DArray& points, TByteColor color)
    {
        QPolygonF poly;
        for (const TVec2& q : points)
            poly << QPointF(XToPixel(q.X), YToPixel(q.Y));
        FPainter->save();
        FPainter->setPen(QColor(color.R, color.G, color.B));
        FPainter->setBrush(QColor(color.R, color.G, color.B));
        FPainter->drawPolygon(poly);
        FPainter->restore();
    }
    QPainter* FPainter;
};

// Entities drawn white-on-black by the thumbnails' painter canvas, window mapped exactly onto the picture.
inline QImage DrawEntities(const std::vector<TEntity*>& ents, const TARect& window, QSize size)
{
    RegisterTextDrawer();  // texts draw nothing without the program's text drawer
    QImage img(size, QImage::Format_RGB888);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    TCompareCanvas canvas(&p, size);
    canvas.SetWindow(window.BottomLeft.X, window.BottomLeft.Y, window.TopRight.X - window.BottomLeft.X,
                     window.TopRight.Y - window.BottomLeft.Y);
    canvas.ReSize();
    for (TEntity* e : ents)
        e->Draw(canvas);
    return img;
}

// The document's entities drawn so.
inline QImage DrawDocument(TDocument& doc, const TARect& window, QSize size)
{
    doc.SetChanged(true);
    return DrawEntities(TopLevel(doc), window, size);
}

struct TPictureCompare {
    double InkRecall = 0;     // ezdxf's ink pixels with ours within the radius
    double InkPrecision = 0;  // our ink pixels with ezdxf's within the radius
    double HueAgreement = 0;  // of ezdxf's covered ink, the share with ours of the same colour bucket near
    int OurInk = 0, RefInk = 0;
    QString Pictures;  // the overlay's path
};

inline std::ostream& operator<<(std::ostream& os, const TPictureCompare& c)
{
    return os << "recall " << c.InkRecall << " precision " << c.InkPrecision << " hue " << c.HueAgreement
              << " ink ours/ezdxf " << c.OurInk << "/" << c.RefInk << " see " << c.Pictures.toStdString();
}

// Colour bucket of a pixel: 0 background, 1 white/grey, 2.. seven hue sectors.
inline int HueBucket(QRgb c)
{
    const QColor q(c);
    if (std::max({q.red(), q.green(), q.blue()}) < 40)
        return 0;
    if (q.hsvSaturation() < 70)
        return 1;
    return 2 + ((q.hsvHue() + 26) % 360) / 52;
}

// Ink compared with a tolerance of radius pixels both ways.
inline TPictureCompare ComparePictures(const QImage& oursIn, const QImage& refIn, int radius = 3)
{
    const QImage ours = oursIn.convertToFormat(QImage::Format_RGB32);
    const QImage ref = refIn.convertToFormat(QImage::Format_RGB32).scaled(ours.size());
    const int w = ours.width(), h = ours.height();
    std::vector<uint8_t> a(size_t(w) * h), b(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            a[size_t(y) * w + x] = uint8_t(HueBucket(ours.pixel(x, y)));
            b[size_t(y) * w + x] = uint8_t(HueBucket(ref.pixel(x, y)));
        }
    auto near = [&](const std::vector<uint8_t>& m, int x, int y, int bucket) {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                    continue;
                const uint8_t v = m[size_t(yy) * w + xx];
                if (v && (bucket < 0 || v == bucket))
                    return true;
            }
        return false;
    };
    TPictureCompare c;
    int covered = 0, sameHue = 0, precise = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t va = a[size_t(y) * w + x], vb = b[size_t(y) * w + x];
            if (vb) {
                ++c.RefInk;
                if (near(a, x, y, -1)) {
                    ++covered;
                    sameHue += near(a, x, y, vb);
                }
            }
            if (va) {
                ++c.OurInk;
                precise += near(b, x, y, -1);
            }
        }
    c.InkRecall = c.RefInk ? double(covered) / c.RefInk : (c.OurInk ? 0 : 1);
    c.InkPrecision = c.OurInk ? double(precise) / c.OurInk : (c.RefInk ? 0 : 1);
    c.HueAgreement = covered ? double(sameHue) / covered : 1;
    return c;
}

// Draws doc, makes ezdxf's picture of dxf over the same window (ezdxf's
// extents of the file) and compares them; the pictures are saved under name.
inline TPictureCompare CompareWithEzdxf(const QString& dxf, TDocument& doc, const QString& name,
                                        QSize size = QSize(800, 500), int radius = 3)
{
    QString dir = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR", QStringLiteral(KORVANE_BINARY_DIR "/screenshots"));
    QDir().mkpath(dir);
    const QString refPng = dir + QLatin1Char('/') + name + QStringLiteral("_ezdxf.png");
    TARect window;
    TPictureCompare c;
    if (!EzdxfPicture(dxf, refPng, size, &window, false))
        return c;
    const QImage ours = DrawDocument(doc, window, size);
    ours.save(dir + QLatin1Char('/') + name + QStringLiteral("_ours.png"));
    const QImage ref(refPng);
    c = ComparePictures(ours, ref, radius);
    QImage overlay(size, QImage::Format_RGB32);
    const QImage o32 = ours.convertToFormat(QImage::Format_RGB32), r32 = ref.convertToFormat(QImage::Format_RGB32).scaled(size);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            overlay.setPixel(x, y, qRgb(HueBucket(o32.pixel(x, y)) ? 255 : 0, HueBucket(r32.pixel(x, y)) ? 255 : 0, 0));
    c.Pictures = dir + QLatin1Char('/') + name + QStringLiteral("_overlay.png");
    overlay.save(c.Pictures);
    return c;
}

// A test of the corpus: skipped where ezdxf or the reader helper is missing.
class TCorpusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CorpusReady())
            GTEST_SKIP() << "python3-ezdxf or the reader helper missing (scripts/install-deps)";
        RegisterCADConverter();
        RegisterTextDrawer();
    }
};
