// TGradientPanel: the title strip of dialogs - a panel painting a colour
// gradient (optionally from both ends to the middle), its caption centred
// vertically, and thin border lines on chosen edges.
#pragma once

#include "UITypes.h"

#include <QString>
#include <QWidget>

enum TGradientDirection { gdHorizontal, gdVertical };
enum TBevelEdge : unsigned { beLeft = 1, beTop = 2, beRight = 4, beBottom = 8 };

class TGradientPanel : public QWidget {
public:
    explicit TGradientPanel(QWidget* parent = nullptr);

    bool Gradient() const { return FGradient; }
    void SetGradient(bool v) { Store(FGradient, v); }
    TColor GradientStartColor() const { return FGradientStartColor; }
    void SetGradientStartColor(TColor v) { Store(FGradientStartColor, v); }
    TColor GradientEndColor() const { return FGradientEndColor; }
    void SetGradientEndColor(TColor v) { Store(FGradientEndColor, v); }
    // Pixels at the end of the gradient the panel leaves unpainted.
    int GradientEndSize() const { return FGradientEndSize; }
    void SetGradientEndSize(int v) { Store(FGradientEndSize, v); }
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor v) { Store(FBorderColor, v); }
    TGradientDirection GradientDirection() const { return FGradientDirection; }
    void SetGradientDirection(TGradientDirection v) { Store(FGradientDirection, v); }
    bool GradinetToCenter() const { return FGradinetToCenter; }
    void SetGradinetToCenter(bool v) { Store(FGradinetToCenter, v); }
    // The edges that get border lines: a set of TBevelEdge.
    unsigned BevelEdges() const { return FBevelEdges; }
    void SetBevelEdges(unsigned v) { Store(FBevelEdges, v); }
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& v) { Store(FCaption, v); }
    // Left, right or centred (horizontal part only).
    Qt::Alignment Alignment() const { return FAlignment; }
    void SetAlignment(Qt::Alignment v) { Store(FAlignment, v); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    template <class T>
    void Store(T& field, const T& v)
    {
        field = v;
        update();
    }

    bool FGradient = true;
    TColor FGradientStartColor = 0xFBEEE3;  // #E3EEFB
    TColor FGradientEndColor = 0xF0CAA6;    // #A6CAF0
    int FGradientEndSize = 0;
    TColor FBorderColor = 0x958C89;  // #898C95
    TGradientDirection FGradientDirection = gdVertical;
    bool FGradinetToCenter = false;
    unsigned FBevelEdges = beLeft | beTop | beRight | beBottom;
    QString FCaption;
    Qt::Alignment FAlignment = Qt::AlignLeft;
};
