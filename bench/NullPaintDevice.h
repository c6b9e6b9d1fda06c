// A paint device whose engine takes every drawing call and keeps nothing
// (A4 at 1200 dpi): what a print run costs on it is the engine's own work.
#pragma once

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>

class TNullEngine : public QPaintEngine {
public:
    TNullEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTextItem(const QPointF&, const QTextItem&) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }
};

// A4 at 1200 dpi, for devices whose engine is their own.
class TA4PaintDevice : public QPaintDevice {
protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return 9921;
        case PdmHeight:
            return 14031;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 1200;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }
};

class TNullDevice : public TA4PaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &FEngine; }

private:
    mutable TNullEngine FEngine;
};
