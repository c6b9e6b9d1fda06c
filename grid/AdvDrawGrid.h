// The cell-style grid: per-cell border kinds, merged cells covering further
// rows and columns, and an editor that takes the cell's font and alignment.
// The grid stores no styles; it asks its owner through OnGetCellStyle.
#pragma once

#include "Grids.h"
#include "XMLUtils.h"

#include <cstddef>
#include <cstdint>

// The grid's border kinds; the print engine has kinds of its own (pcell).
namespace advdrawgrid {
enum TBoundType : uint8_t { btNodef = 0, btNone = 1, btDot = 2, btDash = 3, btSingle = 4, btDouble = 5, btNoChange = 6 };
}
enum TVertAlign : uint8_t { valTop = 0, valCenter = 1, valBottom = 2 };
enum THorzAlign : uint8_t { halLeft = 0, halCenter = 1, halRight = 2 };

// The style of one cell; report cells store these 24 bytes as they are.
struct TCellStyle {
    advdrawgrid::TBoundType BLeft = advdrawgrid::btNodef;
    advdrawgrid::TBoundType BTop = advdrawgrid::btNodef;
    advdrawgrid::TBoundType BRight = advdrawgrid::btNodef;
    advdrawgrid::TBoundType BBottom = advdrawgrid::btNodef;
    advdrawgrid::TBoundType BLTRB = advdrawgrid::btNodef;
    advdrawgrid::TBoundType BLBRT = advdrawgrid::btNodef;
    TVertAlign Vert = valTop;
    THorzAlign Horz = halLeft;
    int32_t OftTop = 0;
    int32_t OftLeft = 0;
    int32_t ExtRows = 0;
    int32_t ExtCols = 0;

    bool Covered() const { return OftTop != 0 || OftLeft != 0; }
    bool operator==(const TCellStyle&) const = default;
};
static_assert(sizeof(TCellStyle) == 24);
static_assert(offsetof(TCellStyle, BLBRT) == 5 && offsetof(TCellStyle, Vert) == 6 && offsetof(TCellStyle, Horz) == 7);
static_assert(offsetof(TCellStyle, OftTop) == 8 && offsetof(TCellStyle, OftLeft) == 12 &&
              offsetof(TCellStyle, ExtRows) == 16 && offsetof(TCellStyle, ExtCols) == 20);

void CellStyleXMLEnCode(const TCellStyle& style, TXMLNode node);
void CellStyleXMLDecode(TCellStyle& style, TXMLNode node);
// The plain grid look: left and top single, right and bottom from the neighbours.
bool IsDefaultBorder(const TCellStyle& style);

// The editor of the cell-style grid: the cell's alignment and vertical placement.
class TNewInplaceEdit : public TInplaceEdit {
public:
    explicit TNewInplaceEdit(QWidget* owner = nullptr) : TInplaceEdit(owner) {}

    THorzAlign HorzAlign() const { return FHorzAlign; }
    void SetHorzAlign(THorzAlign value);
    TVertAlign VertAlign() const { return FVertAlign; }
    void SetVertAlign(TVertAlign value) { FVertAlign = value; }
    // The editor's font (the cell's, set before the editor shows).
    TFont& Font() { return FFont; }
    void ApplyFont();
    void Move(const Types::TRect& loc) override;

private:
    THorzAlign FHorzAlign = halLeft;
    TVertAlign FVertAlign = valTop;
    TFont FFont;
};

class TAdvDrawGrid : public TDrawGrid {
public:
    explicit TAdvDrawGrid(QWidget* parent = nullptr);

    std::function<void(TAdvDrawGrid* sender, int col, int row, TFont& font)> OnGetCellFont;
    std::function<void(TAdvDrawGrid* sender, int col, int row, TCellStyle& style)> OnGetCellStyle;

    bool DefaultGrid() const { return FDefaultGrid; }
    void SetDefaultGrid(bool value) { FDefaultGrid = value; }
    TColor HighlightColor() const { return FHighlightColor; }
    void SetHighlightColor(TColor value) { FHighlightColor = value; }
    TColor HighlightTextColor() const { return FHighlightTextColor; }
    void SetHighlightTextColor(TColor value) { FHighlightTextColor = value; }
    bool EnabledMergeDisp() const { return FEnabledMergeDisp; }
    void SetEnabledMergeDisp(bool value) { FEnabledMergeDisp = value; }

    // The style of a cell: all zero, then OnGetCellStyle.
    TCellStyle CellStyle(int col, int row);
    // True when the cell is covered; the origin of its merged cell either way.
    virtual bool GetMergeOrigin(int col, int row, int& oCol, int& oRow);

    TGridCoord CellAtPoint(int x, int y, const TGridLayout& layout) override;
    void CellRangeToRect(const TGridRect& range, Types::TRect& rect, bool withLines) override;
    void GoToCell(int col, int row, bool moveAnchor) override;

protected:
    TInplaceEdit* NewEditor() override;
    void BeforeEditorShow() override;
    void Paint() override;

private:
    void PaintStyledCells(const TGridLayout& l, int firstCol, int firstRow, int startX, int startY, int stopX,
                          int stopY, TColor color, TGridDrawState includeState);
    void DrawBorders(const TGridLayout& l, const TCellStyle& s, int oCol, int oRow, const Types::TRect& r,
                     TGridDrawState state);

    int FColOffset = 0;  // this grid never scrolls by pixels
    bool FDefaultGrid = true;
    bool FEnabledMergeDisp = false;
};
