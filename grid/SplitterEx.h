// TSplitterEx: a splitter bar with a button in its middle. A click on the
// button flips BtnStatus and raises OnSizeBtnClick, where the owning form
// collapses or restores the pane beside it; elsewhere the bar resizes as any
// splitter. It is the handle of a TSplitterExHost (a QSplitter).
#pragma once

#include "UITypes.h"

#include <QSplitter>
#include <QSplitterHandle>

#include <functional>

// The side of the pane the bar stands beside, as the class library aligns a splitter.
enum TSplitterAlign { saLeft, saRight, saTop, saBottom };

class TSplitterEx : public QSplitterHandle {
public:
    TSplitterEx(Qt::Orientation orientation, QSplitter* parent);

    bool BtnStatus() const { return FBtnStatus; }
    void SetBtnStatus(bool on)
    {
        FBtnStatus = on;
        update();
    }
    // Half the button's length along the bar; only 20 .. 50 are taken.
    int BtnSize() const { return FBtnSize; }
    void SetBtnSize(int v);
    TColor PColor() const { return FPColor; }
    void SetPColor(TColor c);
    TColor LColor() const { return FLColor; }
    void SetLColor(TColor c);
    TColor HotColor = 0x73BDFB;  // #FBBD73
    // Left or right: a vertical bar (a horizontal splitter); top or bottom: a horizontal bar.
    TSplitterAlign Align() const { return FAlign; }
    void SetAlign(TSplitterAlign a)
    {
        FAlign = a;
        update();
    }
    bool MouseInBtn() const { return FMouseInBtn; }
    // The button's rectangle on the bar.
    QRect BtnBound() const;
    // The hint over the button: what a click on it will do.
    QString BtnHint() const;

    std::function<void(TSplitterEx* sender)> OnSizeBtnClick;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    bool Vertical() const { return FAlign == saLeft || FAlign == saRight; }
    void SetMouseInBtn(bool in);

    bool FBtnStatus = false;
    int FBtnSize = 30;
    TColor FPColor = 0xFFFFFF;
    TColor FLColor = 0xF0CAA6;  // #A6CAF0
    bool FMouseInBtn = false;
    TSplitterAlign FAlign;
};

// A splitter whose bars are TSplitterEx, 7 pixels thick.
class TSplitterExHost : public QSplitter {
public:
    explicit TSplitterExHost(Qt::Orientation orientation, QWidget* parent = nullptr);
    // The bar before widget index (1 for the first bar).
    TSplitterEx* Bar(int index) const { return static_cast<TSplitterEx*>(handle(index)); }

protected:
    QSplitterHandle* createHandle() override;
};
