// The painted selection box of thumbnails: lays the items of a graphic
// library out in columns with numbers, captions and check boxes, tracks the
// mouse, selects, checks and renames items and reports clicks. The rubber
// bands of the original XOR drawing are overlay frames drawn after the cells
// and repainted when they move.
#pragma once

#include "GraphicLib.h"
#include "UITypes.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>
#include <functional>

class QPainter;

// The grid units have a TDrawCursor of their own: these cursors live in a
// namespace so that a program linking both gets each class once.
namespace grpbox {

// A rectangle outline over a widget, drawn by the widget's paint after its content.
class TDrawCursor {
public:
    explicit TDrawCursor(QWidget* Canvas, TColor Color = 0xFF0000);
    virtual ~TDrawCursor() = default;

    void Show(int x, int y, int x1, int y1);
    void hide();
    // Draws the frame when shown (with the XOR raster operation of the original rubber band).
    void Paint(QPainter& p) const;

    bool disp = false;
    int ox = 0, oy = 0, ox1 = 0, oy1 = 0;
    TColor FColor;
    QWidget* Canvas;

protected:
    virtual Qt::PenStyle PenStyle() const { return Qt::DashLine; }
    virtual int PenWidth() const { return 0; }

private:
    void UpdateArea() const;
};

class TSelectCursor : public TDrawCursor {
public:
    using TDrawCursor::TDrawCursor;

protected:
    Qt::PenStyle PenStyle() const override { return Qt::SolidLine; }
    int PenWidth() const override { return 2; }
};

class TInputBoxCursor : public TDrawCursor {
public:
    using TDrawCursor::TDrawCursor;

protected:
    Qt::PenStyle PenStyle() const override { return Qt::SolidLine; }
    int PenWidth() const override { return 1; }
};

}  // namespace grpbox

using grpbox::TDrawCursor;
using grpbox::TInputBoxCursor;
using grpbox::TSelectCursor;

// The paint box of a scroll box: forwards paint and mouse events.
class TGrpPaintBox : public QWidget {
public:
    explicit TGrpPaintBox(QWidget* parent = nullptr);

    std::function<void(QPainter&, const QRect&)> OnPaint;
    std::function<void(QMouseEvent*)> OnMouseDown;
    std::function<void(QMouseEvent*)> OnClick;
    std::function<void(QMouseEvent*)> OnDblClick;
    std::function<void(QMouseEvent*)> OnMouseMove;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    bool FPressed = false;
    bool FAfterDouble = false;
};

class TPaintScrollBox : public QScrollArea {
public:
    explicit TPaintScrollBox(QWidget* AOwner = nullptr);
    ~TPaintScrollBox() override;

    TGrpPaintBox* PaintBox() const { return FPaintBox; }
    TSelectCursor* TrackCursor() const { return FTrackCursor.get(); }
    // A red outline of pen width 2, drawn with the next paint.
    void DrawFocusRect(int x, int y, int x1, int y1);
    int VertScrollPos() const;
    void SetVertScrollPos(int v);

protected:
    TGrpPaintBox* FPaintBox;
    std::unique_ptr<TSelectCursor> FTrackCursor;
    QRect FFocusRect;
};

// The in-place caption editor: Enter and Escape end it, as does leaving it.
class TInnerEdit : public QLineEdit {
public:
    explicit TInnerEdit(QWidget* parent) : QLineEdit(parent) {}
    std::function<void()> OnEnter;
    std::function<void()> OnEscape;
    std::function<void()> OnExit;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
};

class TSelectGrpBox : public TPaintScrollBox {
public:
    using TGrpEvent = std::function<void(TSelectGrpBox* Sender, const IGraphicItemPtr& grp)>;

    explicit TSelectGrpBox(QWidget* AOwner = nullptr);
    ~TSelectGrpBox() override;

    // Shows a library with grpId as the current item.
    void Load(const IGraphicLibPtr& grpLib, const QString& grpId);
    // Lays out and, when Show, repaints.
    void ResizeEx(bool Show);
    // Hides the rubber bands, forgets the cell under the mouse and paints anew.
    void Repaint();

    // Hit tests in paint-box coordinates.
    int ItemIndexAt(int x, int y) const;
    QRect CellRectAt(int x, int y) const;  // left, top, right, bottom inclusive
    bool CheckBoxHit(int x, int y) const;
    QRect CaptionRectAt(int x, int y) const;
    bool CaptionHit(int x, int y) const;

    IGraphicLibPtr GrpLib() const { return FCurLib; }
    void SetGrpLib(const IGraphicLibPtr& lib) { FCurLib = lib; }
    int RowCount() const { return FRowCount; }
    int ColCount() const { return FColCount; }
    int SelectPos() const { return FSelectPos; }
    IGraphicItemPtr SelectedGrp() const { return FSelectedGrp; }
    int Size_X() const { return FSize_X; }
    int Size_Y() const { return FSize_Y; }
    void SetSize_X(int v);
    void SetSize_Y(int v);
    int Size_Space() const { return FSize_Space; }
    void SetSize_Space(int v) { FSize_Space = v; }
    int Size_Offset() const { return FSize_Offset; }
    void SetSize_Offset(int v) { FSize_Offset = v; }
    QString CurGrpId() const { return FCurGrpId; }
    void SetCurGrpId(const QString& v);
    QString GrpFilter() const { return FTxFilter; }
    void SetGrpFilter(const QString& v);
    bool IdSelectedGrp() const { return FIdSelectedGrp; }
    void SetIdSelectedGrp(bool v) { FIdSelectedGrp = v; }
    int FixColCount() const { return FFixColCount; }
    void SetFixColCount(int v) { FFixColCount = v; }
    bool NoVertScroll() const { return FNoVertScroll; }
    void SetNoVertScroll(bool v) { FNoVertScroll = v; }
    bool HaveCheckBox() const { return FHaveCheckBox; }
    void SetHaveCheckBox(bool v) { FHaveCheckBox = v; }
    bool EnCaptionEdit() const { return FEnCaptionEdit; }
    void SetEnCaptionEdit(bool v) { FEnCaptionEdit = v; }
    bool AutoCompress() const { return FAutoCompress; }
    void SetAutoCompress(bool v) { FAutoCompress = v; }
    TInnerEdit* InnerEdit() const { return FInnerEdit; }
    IGraphicItemPtr EditingItem() const { return FEditingItem; }
    TInputBoxCursor* InputHintCur() const { return FInputHintCur.get(); }
    // The last hover hint: its title and text.
    QString HintTitle() const { return FHintTitle; }
    QString HintText() const { return FHintText; }

    TGrpEvent OnSelectGrp;
    TGrpEvent OnDblClickGrp;
    TGrpEvent OnCaptionChanged;
    TGrpEvent OnCheckItem;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void PaintBoxPaint(QPainter& p, const QRect& clip);
    void PaintBoxMouseDown(QMouseEvent* e);
    void PaintBoxClick(QMouseEvent* e);
    void PaintBoxDblClick(QMouseEvent* e);
    void PaintBoxMouseMove(QMouseEvent* e);
    void PaintBoxMouseLeave();
    void PaintBoxMouseEnter();
    void HideCursors();
    void HideHint();
    void StartEdit(const IGraphicItemPtr& item, const QRect& captionRect);
    void FinishEdit();
    int ItemCount() const;
    IGraphicItemPtr ItemAt(int index) const;
    int IndexOf(const IGraphicItemPtr& item) const;

    IGraphicLibPtr FCurLib;
    int FRowCount = 0;
    int FColCount = 1;
    int FSelectPos = -1;
    int FSize_X = 98, FSize_Y = 98;
    int FSize_X1 = 98, FSize_Y1 = 98;
    int FSize_Space = 15;
    int FSize_Offset = 3;
    int FMouseX = 0, FMouseY = 0;
    IGraphicItemPtr FSelectedGrp;
    QString FCurGrpId;
    QString FTxFilter;
    int FLastGrpNum = -1;
    bool FIdSelectedGrp = false;
    int FFixColCount = 0;
    bool FNoVertScroll = false;
    bool FHaveCheckBox = true;
    bool FEnCaptionEdit = true;
    TInnerEdit* FInnerEdit = nullptr;
    IGraphicItemPtr FEditingItem;
    bool FAutoCompress = true;
    std::unique_ptr<TInputBoxCursor> FInputHintCur;
    QString FHintTitle;
    QString FHintText;
};

// The check state a text stands for: 1 checked ("-1", "T", "TRUE", "是"), 2 half-checked ("TT"), 0 unchecked.
int CheckStateOfText(const QString& s);
// A 15 x 15 check box drawn without bitmaps: a gray square, a tick when checked (gray when half-checked).
void DrawCheckBox(QPainter& p, int left, int top, int state);
