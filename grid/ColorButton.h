// TColorButton: a split button for choosing a colour, as the text-colour
// button of a word processor. The main part shows a glyph over a bar in the
// selected colour; the narrow right part opens a drop-down window with a
// default-colour button, a palette of 40 colours and a button for the colour
// dialog. Dragging the window's drag bar tears it off into a floating tool
// window that stays open.
#pragma once

#include "UITypes.h"

#include <QRect>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <functional>

class QColorDialog;
class QTimer;
class TColorButton;

enum TGlyphType { gtBackGround, gtText, gtLines };

// The glyphs of the control, drawn by our code: "TCOLORBUTTON_TEXT",
// "TCOLORBUTTON_LINES", "TCOLOTBUTTON_BACKGROUD" (16 x 16, the bottom rows
// left free for the colour bar) and "TCOLORBUTTON_DROPDOWN" (5 x 5).
QPixmap ColorButtonGlyph(const QString& name, bool disabled = false);

// A speed button: its owner decides what stays pressed (Down); buttons of one
// group index on one parent release each other. It is lit while the mouse is
// over it, or while its owner keeps it lit.
class TColorSpeedButton : public QToolButton {
public:
    explicit TColorSpeedButton(QWidget* parent = nullptr);

    bool Down() const { return isChecked(); }
    // Pressing a button of a group releases the others of that group.
    void SetDown(bool down);
    bool Flat() const { return autoRaise(); }
    void SetFlat(bool flat) { setAutoRaise(flat); }
    QString Glyph() const { return FGlyph; }
    // A glyph of ColorButtonGlyph; its disabled form shows while disabled.
    void SetGlyph(const QString& name);
    bool MouseInControl() const { return FMouseIn; }
    void SetMouseInControl(bool in);

    int GroupIndex = 0;
    bool AllowAllUp = false;
    int Tag = 0;

protected:
    void initStyleOption(QStyleOptionToolButton* option) const override;
    // A click does not toggle: the owner sets Down.
    void nextCheckState() override {}
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    QString FGlyph;
    bool FMouseIn = false;
};

// A speed button with a colour: the main part draws it as a bar under its
// glyph, the default button as a swatch beside its caption, a palette cell as
// a swatch filling the button.
class TSubColorButton : public TColorSpeedButton {
public:
    explicit TSubColorButton(QWidget* parent = nullptr) : TColorSpeedButton(parent) {}

    TColor Color() const { return FColor; }
    void SetColor(TColor c);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TColor FColor = clWindow;
};

// The drop-down window: a popup, or a tool window once torn off.
class TColorDropDown : public QWidget {
public:
    explicit TColorDropDown(TColorButton* owner);

    bool TornOff() const { return FTornOff; }
    QRect DragBarRect() const { return FDragBarRect; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    friend class TColorButton;
    void SetBarHot(bool hot);

    TColorButton* FOwner;
    QRect FDragBarRect;
    bool FTornOff = false;
    bool FBarHot = false;
    // A press on the drag bar: where, and the window's place then.
    bool FBarPressed = false;
    bool FMovingByHand = false;
    QPoint FPressGlobal;
    QPoint FPressWindowPos;
};

class TColorButton : public QWidget {
public:
    explicit TColorButton(QWidget* parent = nullptr);
    ~TColorButton() override;

    // The ten layout integers, by index: TopMargin 0, BottomMargin 1,
    // HoriMargin 2, DragBarHeight 3, DragBarSpace 4, ColorSpace 5,
    // ColorSpaceTop 6, ColorSpaceBottom 7, ColorSize 8, ButtonHeight 9.
    int LayoutValue(int index) const { return FLayout[size_t(index)]; }
    // A new value switches WordStyle off and is raised to its minimum.
    void SetLayoutValue(int index, int value);
    int TopMargin() const { return FLayout[0]; }
    void SetTopMargin(int v) { SetLayoutValue(0, v); }
    int BottomMargin() const { return FLayout[1]; }
    void SetBottomMargin(int v) { SetLayoutValue(1, v); }
    int HoriMargin() const { return FLayout[2]; }
    void SetHoriMargin(int v) { SetLayoutValue(2, v); }
    int DragBarHeight() const { return FLayout[3]; }
    void SetDragBarHeight(int v) { SetLayoutValue(3, v); }
    int DragBarSpace() const { return FLayout[4]; }
    void SetDragBarSpace(int v) { SetLayoutValue(4, v); }
    int ColorSpace() const { return FLayout[5]; }
    void SetColorSpace(int v) { SetLayoutValue(5, v); }
    int ColorSpaceTop() const { return FLayout[6]; }
    void SetColorSpaceTop(int v) { SetLayoutValue(6, v); }
    int ColorSpaceBottom() const { return FLayout[7]; }
    void SetColorSpaceBottom(int v) { SetLayoutValue(7, v); }
    int ColorSize() const { return FLayout[8]; }
    void SetColorSize(int v) { SetLayoutValue(8, v); }
    int ButtonHeight() const { return FLayout[9]; }
    void SetButtonHeight(int v) { SetLayoutValue(9, v); }

    bool WordStyle() const { return FWordStyle; }
    void SetWordStyle(bool on);
    TColor SelectedColor() const { return FSelectedColor; }
    void SetSelectedColor(TColor c);
    TGlyphType GlyphType() const { return FGlyphType; }
    void SetGlyphType(TGlyphType t);
    bool Flat() const { return FFlat; }
    void SetFlat(bool on);
    bool DropDownFlat() const { return FDropDownFlat; }
    void SetDropDownFlat(bool on);
    int DropDownWidth() const { return FDropDownWidth; }
    void SetDropDownWidth(int w);
    bool DropDownMove() const { return FDropDownMove; }
    // Clearing it closes a torn-off window.
    void SetDropDownMove(bool on);
    QString CaptionAutoColor() const;
    void SetCaptionAutoColor(const QString& s);
    QString CaptionOtherColor() const;
    void SetCaptionOtherColor(const QString& s);
    QString DropDownCaption() const;
    void SetDropDownCaption(const QString& s);
    // The colour dialog's custom colours, lines "ColorA=RRGGBB" .. "ColorP=..."
    // with the colour as a TColor in hex.
    QStringList CustomColors() const { return FCustomColors; }
    void SetCustomColors(const QStringList& colors) { FCustomColors = colors; }

    // Opens the drop-down window under the control (left and above where the
    // screen ends), with a drag bar when DropDownMove.
    void DropDown();
    // Tears the drop-down window off: a floating tool window without drag bar.
    void TearOff();
    // Closes the drop-down window.
    void CloseUp();
    bool DroppedDown() const;
    bool DropDownMoved() const;

    // A colour button of the drop-down window was clicked.
    void ColorClick(QToolButton* button);

    TSubColorButton* MainButton() const { return FMainButton; }
    TColorSpeedButton* DropDownButton() const { return FDropDownButton; }
    TColorDropDown* DropDownForm() const { return FDropDownForm; }
    TSubColorButton* AutoButton() const { return FAutoButton; }
    TSubColorButton* ColorButtons(int i) const { return FColorButtons[size_t(i)]; }
    TColorSpeedButton* OtherButton() const { return FOtherButton; }
    QColorDialog* ColorDialog() const { return FColorDialog; }
    QRect DragBarRect() const;

    // The 40 palette colours, row by row.
    static const std::array<TColor, 40>& Palette();

    std::function<void(TColorButton* sender)> OnClick;
    std::function<void(TColorButton* sender, TColor color)> OnColorSelected;
    // Raised every 100 ms while the control is shown, for enabling it from state.
    std::function<void(TColorButton* sender)> OnUpdate;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    friend class TColorDropDown;
    void AdjustSize();
    void LayoutDropDown(bool withBar);
    // Enter or leave of a part, direct or passed on from the other part.
    void HoverNotice(TColorSpeedButton* part, bool enter, bool forwarded);
    void DropDownHidden();
    void PressInGroup(TColorSpeedButton* button);

    std::array<int, 10> FLayout{};
    int FDropDownWidth = 9;
    QColorDialog* FColorDialog = nullptr;
    TGlyphType FGlyphType = gtText;
    TSubColorButton* FMainButton = nullptr;
    TColorSpeedButton* FDropDownButton = nullptr;
    TColorDropDown* FDropDownForm = nullptr;
    std::array<TSubColorButton*, 40> FColorButtons{};
    TSubColorButton* FAutoButton = nullptr;
    TColorSpeedButton* FOtherButton = nullptr;
    bool FDropDownFlat = false;
    bool FFlat = false;
    TColor FSelectedColor = clDefault;
    bool FDropDownMove = false;
    bool FWordStyle = false;
    QStringList FCustomColors;
    QTimer* FUpdateTimer = nullptr;
};
