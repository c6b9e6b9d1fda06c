// TAdvStrtbl: the record table as a tree. Records carry depths 1..15; a record
// followed by deeper ones is their parent, collapses and expands them, and the
// table numbers records per level, inserts siblings and sub-items, deletes
// whole sub-trees and spreads marks over them. One column (ExpandCol) draws
// the tree: level slices with dotted lines, expand boxes, images, check boxes.
#pragma once

#include "StrTable.h"

#include <QPixmap>
#include <QPointer>
#include <array>
#include <memory>
#include <vector>

class QMenu;
class QToolBar;

class TAdvStrtbl : public TStrTable {
    KV_CLASS(TAdvStrtbl)
public:
    static constexpr int kLevels = 15;
    static constexpr int kSlice = 18;   // pixels per level
    static constexpr int kCheckWidth = 18;
    enum : int { tagInsert = 1701, tagDelete = 1702, tagAppend = 1703, tagAppendSub = 1704, tagSep = 1750,
                 tagCut = 1751, tagCopy = 1752, tagPaste = 1753 };
    // Glyph flags of one slice.
    enum : int { gfParent = 1, gfLast = 2, gfAbove = 4, gfExpanded = 8 };

    TAdvStrtbl();
    ~TAdvStrtbl() override;

    // ---- operations descendants override
    virtual TDataShow ToggleExpand(TStrRec* rec);
    virtual void BeforeToggleExpand() {}
    virtual bool EnDrawCheckBox(TStrRec* rec);
    virtual QWidget* CreateToolBar();
    virtual bool GetRowLevel(int row, TStrRec* rec, int& level);
    virtual void AfterTogCheckBoxStatus(TStrRec* rec) { (void)rec; }

    bool TestIncludeSubX(TStrRec* rec);
    void SetCurRec(TStrRec* rec);
    int UnSelectAllChk();
    // tmpl: a record the new one is first copied from (the newer table's callers); depth and kind are set after.
    int AppendAfterRec(TStrRec* rec, TStrRec* tmpl = nullptr);
    bool AppendSubLine();
    int InsertSubRec(TStrRec* rec, TStrRec* tmpl = nullptr);
    int AppendSubRec(TStrRec* rec, TStrRec* tmpl = nullptr);
    void ShowLevel(int level);
    void SpreadSelection();
    // A depth as an index of the per-level arrays and counters: 1..15 whatever is stored.
    static int LevelIndex(int deep);

    // ---- painting and hit testing of the tree column
    // fill False keeps the background a caller has painted (a fixed tree column).
    int DrawTreeCell(TCanvas& Canvas, const Types::TRect& Rect, TStrRec* rec, bool fill = true);
    void DrawTreeGlyph(TCanvas& Canvas, const Types::TRect& R, int flags, bool first);
    void DrawDotLine(TCanvas& Canvas, int X, int Y, int Len, bool Horz);
    void DrawTreeCheckBox(TCanvas& Canvas, const Types::TRect& R, int state);
    int GetRecImage(TStrRec* rec, int& index);
    bool IsLastRec(TStrRec* rec);
    bool HasLevelLine(TStrRec* rec, int level);
    int CountPrevShowable(TStrRec* rec);
    int CountShowable();
    bool HitTestRec(TStrRec* rec, const Types::TRect& CellRect, int X, int Y, bool checkBox);
    void GetTreeFocusRect(TCustomGrid* Sender, int ACol, int ARow, Types::TRect& Rect);

    // ---- properties
    const std::vector<QPixmap>* ImageList() const { return FImageList; }
    // Not owned; none gives an image width of 0.
    void SetImageList(const std::vector<QPixmap>* list);
    int ExpandIndex() const { return FExpandIndex; }
    void SetExpandIndex(int v);
    int CloseIndex() const { return FCloseIndex; }
    void SetCloseIndex(int v);
    int NoChildIndex() const { return FNoChildIndex; }
    void SetNoChildIndex(int v);
    int GetExpandIndexs(int Index) const;
    int GetCloseIndexs(int Index) const;
    int GetNoChildIndexs(int Index) const;
    void SetExpandIndexs(int Index, int Value);
    void SetCloseIndexs(int Index, int Value);
    void SetNoChildIndexs(int Index, int Value);
    int CurDataIndex = 0;
    int CurOpenIndex = 3;
    int CurCloseIndex = 4;
    bool VirtualLine() const { return FVirtualLine; }
    void SetVirtualLine(bool v);
    bool GetHasCheckBox() const { return CHWIDTH > 0; }
    void SetHasCheckBox(bool v) { CHWIDTH = v ? kCheckWidth : 0; }
    int ExpandCol() const { return FExpandCol; }
    void SetExpandCol(int v) { FExpandCol = v; }
    int ImageWidth() const { return ImageWid; }
    QWidget* ModifyButton() const { return ModifyBtn; }
    // The picture of the modify button, drawn here.
    static QPixmap ModifyGlyph();

    // ---- overrides
    TStrRec* NewRecord() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    void SetViewTitle() override;
    void CopyClick() override;
    bool Insert() override;
    bool Delete() override;
    bool AppendLine() override;
    void PopMenuClick(QAction* Item) override;
    void MenuPopup(QMenu* Menu) override;
    QMenu* CreatePopMenu(QObject* Owner) override;
    QWidget* GetToolBar() override;
    void SetSelected(int row, int col) override;
    bool DeleteSelected() override;
    void ReSetLineNum() override;
    void OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State) override;
    void MouseClick(int row, int col, TShiftState Shift) override;
    QWidget* CreateView(QWidget* Owner) override;
    void OnColumnMoved(TDrawGrid* Sender, int FromIndex, int ToIndex) override;
    bool GetDisplayColor(int row, int col, TColor& cf, TColor& cb) override;

    bool NoReCalced = false;

protected:
    int Depth(TStrRec* rec) const { return rec ? rec->deep : 0; }
    TStrRec* NewTreeRecord(TStrRec* tmpl);
    // The newer table's cell: slices, the check-box slot in every row, then the image.
    int DrawTreeCellN(TCanvas& Canvas, const Types::TRect& Rect, TStrRec* rec, int row, int level);
    // The level slices and the record's own glyph, the same in both tables.
    void DrawTreeSlices(TCanvas& Canvas, const Types::TRect& Rect, TStrRec* rec, int level);
    int DrawRecImage(TCanvas& Canvas, const Types::TRect& Rect, TStrRec* rec, int x);
    bool GetDisplayColorN(int row, int col, TColor& cf, TColor& cb);
    // Index after rec's sub-tree (the first following record not deeper than it).
    int EndOfSubTree(int index);
    void DeleteAt(int index);
    // A showable row has this record: the image index chosen by level and state (no current-record images).
    int LevelImage(TStrRec* rec) const;
    bool InImageList(int index) const;
    int ImageCount() const { return FImageList ? int(FImageList->size()) : 0; }
    int ImageHeight() const;
    // The painting's questions, answered at the first record that decides them.
    bool HasPrevShowable(TStrRec* rec);
    bool OneShowable();

    int32_t FExpandCol = -1;
    QWidget* ModifyBtn = nullptr;
    QPointer<QWidget> FToolBar;  // a host may take it into its window and free it there
    const std::vector<QPixmap>* FImageList = nullptr;
    int32_t ImageWid = 0;
    int32_t CHWIDTH = 0;
    bool FOwnShowCurrentRow = false;  // the newer table's own current-row highlighting
    bool FVirtualLine = true;
    int32_t FExpandIndex = 1;
    int32_t FCloseIndex = 0;
    int32_t FNoChildIndex = 2;
    std::array<int32_t, kLevels> FExpandIndexs{};
    std::array<int32_t, kLevels> FCloseIndexs{};
    std::array<int32_t, kLevels> FNoChildIndexs{};
};
