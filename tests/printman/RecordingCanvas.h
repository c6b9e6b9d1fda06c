// A paint device that records what is drawn on it: every text item with its
// base-line position and pixel size, every line and every picture, so device
// tests can see what reached the canvas.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>

#include <vector>

struct TRecordedText {
    double X;
    double BaseLine;
    QString Text;
    int PixelSize;
    QString Family;
};

// Claims all features, so QPainter passes the transform on as state instead of applying it to the
// coordinates first; text, lines and images are therefore mapped here with FTransform. Records add
// up over successive painters, since begin() clears nothing.
class TRecordingEngine : public QPaintEngine {
public:
    TRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override
    {
        // Only the fields flagged dirty are valid in this state, so others must keep the value
        // stored earlier.
        if (state.state() & DirtyTransform)
            FTransform = state.transform();
        // Holds the last pen set, not one for each line; -1 means that no pen state has arrived
        // yet.
        if (state.state() & DirtyPen)
            PenWidth = state.pen().width();
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { Pictures.push_back(r); }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override
    {
        Pictures.push_back(FTransform.mapRect(r));
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        // Only the position is mapped: the recorded pixel size is the font's own and does not grow
        // with a scaling transform.
        const QPointF at = FTransform.map(p);
        Texts.push_back({at.x(), at.y(), item.text(), item.font().pixelSize(), item.font().family()});
    }
    void drawLines(const QLineF* lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            Lines.push_back(FTransform.map(lines[i]));
    }
    void drawLines(const QLine* lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            Lines.push_back(FTransform.map(QLineF(lines[i])));
    }
    // Paths, polygons and rectangles leave no record, so a frame drawn with drawRect does not show
    // up in Lines.
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    Type type() const override { return QPaintEngine::User; }

    std::vector<TRecordedText> Texts;
    std::vector<QLineF> Lines;
    std::vector<QRectF> Pictures;
    int PenWidth = -1;

private:
    QTransform FTransform;
};

class TRecordingDevice : public QPaintDevice {
public:
    TRecordingDevice(int width, int height, int dpi) : FWidth(width), FHeight(height), FDpi(dpi) {}
    QPaintEngine* paintEngine() const override { return &FEngine; }
    TRecordingEngine& Engine() { return FEngine; }

protected:
    // Logical and physical resolution are the same on both axes, so point sizes convert
    // predictably: 9 points at 96 dpi are 12 pixels.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return FWidth;
        case PdmHeight:
            return FHeight;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return FDpi;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0xFFFFFF;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // This metric is the ratio multiplied by Qt's fixed scale, so the bare scale stands
            // for a ratio of 1.
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    int FWidth, FHeight, FDpi;
    // Mutable because paintEngine() is const but has to return a non-const pointer to this member.
    mutable TRecordingEngine FEngine;
};
