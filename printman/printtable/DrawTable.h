// A print table laid out by hand on screen: a host gives it a paint box whose
// canvas its device draws on; header cells are then picked, moved, resized,
// drawn new with a rubber band and edited in place, the five page texts are
// edited in place, columns are resized, hidden and shown, and the selected
// cells formatted. Layout, pagination, printing and the stream stay the
// print table's.
#pragma once

#include "PrintTable.h"

#include <QPoint>

#include <memory>
#include <vector>

class QLineEdit;
class QObject;
class TPaintBox;
class TDrawTableEvents;

// How the table answers the mouse; the grid's row kinds (GridtblTypes.h) also
// have a dtNone, so these are scoped as the border types are.
namespace pdraw {
enum TBaseDrawType { dtDesign, dtDrag, dtNone };
}

class TDrawTable : public TPrintTable {
    KV_CLASS(TDrawTable)
public:
    TDrawTable();
    ~TDrawTable() override;

    // ---- added virtual operations, in slot order
    virtual void SetCellsOriFontSize();
    virtual double CalcCell(int rec);

    // ---- overrides
    void LoadFromStream(TStream& stream) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    int LineHeightStr(const QStringList& str) override;
    int LogStrHeight(const QString& s, int wid) override;
    int DrawStringsEx(int top, const QStringList& str, bool DrawBottom, const QString& ctrl) override;
    void DrawFieldTextSplit(IPrintDevice* device, TDataField* field, int top, int height,
                            const QString& text) override;
    void ClearBT(bool OnlyBT) override;

    // ---- binding
    TPaintBox* Paintbox() const { return FPaintBox; }
    // Routes the box's mouse events here and gives the editor the box's parent.
    void SetPaintbox(TPaintBox* box);
    QLineEdit* CellEdit() const { return FCellEdit; }
    void onPaint();
    void onClick() {}
    // The host's pop-up item of tag 1 turns dragging on or off.
    void PopMenuClick(QObject* item);

    // ---- mouse and keys (paint-box pixels)
    void onMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void onMouseMove(Qt::MouseButtons buttons, int X, int Y);
    void onMouseUp(Qt::MouseButton button, int X, int Y);
    void onDblClick();
    void onKeyUp(int key);

    // ---- cells
    TTableCell* NewCell(int Left, int Top, int Right, int Bottom);
    void Draw();
    TTableCell* GetSelectCell(int x, int y);
    TTableCell* GetExpandCell(int x, int y);
    TTableCell* GetDragCell(int x, int y);
    TTableCell* GetEditCell(int x, int y);
    void DragCell(TTableCell* cell, int dx, int dy);
    void DragedCell(TTableCell* cell);
    void ExpandCell(TTableCell* cell, int dx, int dy);
    void ExpandedCell(TTableCell* cell);
    void SetEditCell(TTableCell* cell);
    void EditEdCell(TTableCell* cell);
    const std::vector<TTableCell*>& GetSelectedCells();
    // The selection list as it stands (a right press keeps it while showing it unselected).
    const std::vector<TTableCell*>& SelectedCells() const { return FSelCells; }
    void ReDrawSelectedCell(bool Selected);
    void DelSelCells();
    void SetCellFont(TTableCell* cell, const QString& Name, int Size, TFontStyles Style, TColor Color);
    bool GetCellFont(TTableCell* cell, QString& Name, int& Size, TFontStyles& Style, TColor& Color);
    void SetSelCellsFontName(const QString& Name);
    void SetSelCellsFontSize(int Size);
    void SetSelCellsFontColor(TColor Color);
    void SetSelCellsFontStyle(TFontStyles Style, bool AddStyle);
    void SetCellBound(TTableCell* cell, pcell::TBoundType TopBound, pcell::TBoundType BottomBound, pcell::TBoundType LeftBound,
                      pcell::TBoundType RightBound);
    bool GetCellBound(TTableCell* cell, pcell::TBoundType& TopBound, pcell::TBoundType& BottomBound, pcell::TBoundType& LeftBound,
                      pcell::TBoundType& RightBound);
    // WhereBound: 0 top, 1 bottom, 2 left, 3 right.
    void SetSelCellsBound(pcell::TBoundType Bound, int WhereBound);
    void SetCellTextAlign(TTableCell* cell, TFieldAlign Align);
    TFieldAlign GetCellTextAlign(TTableCell* cell);
    void SetSelCellsAlign(TFieldAlign Align);

    // ---- page texts and columns
    int GetPosition(int x, int y);
    bool SetEditPosition(int pos);
    bool EditedTitle();
    void EditedAll();
    bool GetColSize(int x, int y);
    void ColSize(int x, int y);
    bool ColSized(int x, int y);
    void HideField();
    void ShowHideField();

    // ---- state
    TTableCell* CurCell() const { return FCurCell; }
    void SetCurCell(TTableCell* c) { FCurCell = c; }
    pdraw::TBaseDrawType DrawType = pdraw::dtDrag;
    bool FCanDraw = false;
    bool FCanDrag = false;
    int FExpandtype = -1;
    int FEditTitle = -1;
    bool FEditing = false;
    bool FDraging = false;
    bool FExpanding = false;
    bool FColSizeing = false;
    TTableCell* FSizeCell = nullptr;
    QString FFontName;
    int FFontSize = 9;
    TFontStyles FFontStyle{};
    TFieldAlign FTextAlign = ftLeft;
    pcell::TBoundType FTopLine = pcell::btNone, FLeftLine = pcell::btNone, FBottomLine = pcell::btNone, FrightLine = pcell::btNone;
    TColor FFontColor = clBlack;
    TColor FBackColor = clWhite;

private:
    void RedrawCell(TTableCell* cell);
    void FocusRect(int l, int t, int r, int b);
    void FocusLine(int x);
    void SetScreenCursor(TCursor c);
    int ToUnits(double px) const;
    // Lines of t wrapped to width pixels, as the header cells wrap.
    int WrappedLines(const QString& t, int width);
    void PlaceEditor(int x, int y, int w, int h);

    TPaintBox* FPaintBox = nullptr;
    TTableCell* FCurCell = nullptr;
    bool FAllowDrag = false;
    int FoldLeft = 0, FoldTop = 0;
    QLineEdit* FCellEdit = nullptr;
    std::vector<TTableCell*> FSelCells;
    int FMouseX = 0, FMouseY = 0;
    int FOldX = 0, FOldY = 0;
    double FPort = 1.0;
    std::unique_ptr<TDrawTableEvents> FEvents;
};
