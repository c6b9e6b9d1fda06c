/*
 * Turns a flat, ordered list of records into a tree: a record's depth number alone decides its
 * parent, and the deeper records that directly follow it are its sub-tree. Structural edits insert
 * into or delete from that list, then renumber it, reset the row cache and report the change;
 * renumbering also derives kind and open state again. Painting runs from the cell event through
 * the slices of the tree column to glyph, image and check box, then hands the text a narrowed
 * rectangle. Mouse hits and the focus rectangle recompute the same horizontal layout, so these
 * paths must change together. FNewer selects between two such layouts.
 */
#include "AdvStrtbl.h"

#include "Cliper.h"
#include "StreamUtils.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QToolBar>

#include <algorithm>

KV_CLASS_IMPL(TAdvStrtbl, TStrTable) {}

namespace {
constexpr TColor kLineGrey = 0x808080;
// TColor keeps blue in the high byte and red in the low one, so 0xFF0000 is blue here, while
// 0x0000FF in GetDisplayColor is red.
constexpr TColor kMarkedBlue = 0xFF0000;
constexpr TColor kWhite = 0xFFFFFF;

// Pen and brush of a canvas back as they were when the scope ends.
class TCanvasState {
public:
    // Takes copies of pen and brush, so later changes on the canvas do not reach the saved values.
    // The destructor puts them back on early returns and exceptions too, which the drawing methods
    // rely on.
    explicit TCanvasState(TCanvas& c) : FCanvas(c), FPen(c.Pen()), FBrush(c.Brush()) {}
    ~TCanvasState()
    {
        FCanvas.Pen() = FPen;
        FCanvas.Brush() = FBrush;
    }
    // A copy would write the saved pen and brush back a second time, possibly after the canvas had
    // been changed on purpose.
    TCanvasState(const TCanvasState&) = delete;
    TCanvasState& operator=(const TCanvasState&) = delete;

private:
    // Held by reference: the canvas has to outlive this object.
    TCanvas& FCanvas;
    TPen FPen;
    TBrush FBrush;
};

// Null gives false, so callers can pass the record of an empty row.
bool IsParentKind(TStrRec* r) { return r && (r->rtype == dtSubTotal || r->rtype == dtTotal); }
} // namespace

TAdvStrtbl::TAdvStrtbl()
{
    // The added caption means "hide the toolbar".
    StatusNames().append(QStringLiteral("隐藏工具条"));
}

// The tracked pointer reads as null once the toolbar has been destroyed elsewhere, for example by
// its Qt parent, and deleting null does nothing.
TAdvStrtbl::~TAdvStrtbl() { delete FToolBar.data(); }

// Check box and own image live in TAdvStrRec, which is made here only when FNewer is off. That is
// why the code elsewhere reaches those two fields through a dynamic_cast and copes with null.
TStrRec* TAdvStrtbl::NewRecord() { return FNewer ? TStrTable::NewRecord() : new TAdvStrRec(); }

TStrRec* TAdvStrtbl::NewTreeRecord(TStrRec* tmpl)
{
    TStrRec* r = NewRecord();
    if (tmpl)
        r->AssignFrom(tmpl);
    return r;
}

// Forces a depth into 1..kLevels, so a depth of 0 is treated as 1 and one beyond the last level
// shares the last level's entry. Callers use the result as an array index without a further test.
int TAdvStrtbl::LevelIndex(int deep) { return std::clamp(deep, 1, kLevels); }

// ---- images

void TAdvStrtbl::SetImageList(const std::vector<QPixmap>* list)
{
    // Only the pointer is kept, so the list must live as long as this table uses it. The width of
    // the first image stands for the whole list.
    FImageList = list;
    ImageWid = list && !list->empty() ? list->front().width() : 0;
}

int TAdvStrtbl::ImageHeight() const
{
    return FImageList && !FImageList->empty() ? FImageList->front().height() : 0;
}

bool TAdvStrtbl::InImageList(int index) const { return index >= 0 && index < ImageCount(); }

void TAdvStrtbl::SetExpandIndex(int v)
{
    // Fills the entries of all levels and, unlike SetExpandIndexs, makes no range test. With -1 a
    // level ends up without an image, because InImageList rejects that index at paint time.
    // Painting reads the array through LevelImage, not the single value stored below.
    FExpandIndexs.fill(v);
    FormView();
    FExpandIndex = v;
}

void TAdvStrtbl::SetCloseIndex(int v)
{
    FCloseIndexs.fill(v);
    FormView();
    FCloseIndex = v;
}

void TAdvStrtbl::SetNoChildIndex(int v)
{
    FNoChildIndexs.fill(v);
    FormView();
    FNoChildIndex = v;
}

namespace {
// Index counts from 0, so level 1 is entry 0. Outside the array the answer is -1, which
// InImageList takes as no image.
int GetLevelEntry(const std::array<int32_t, TAdvStrtbl::kLevels>& a, int i)
{
    return i >= 0 && i < TAdvStrtbl::kLevels ? a[size_t(i)] : -1;
}
} // namespace

int TAdvStrtbl::GetExpandIndexs(int Index) const { return GetLevelEntry(FExpandIndexs, Index); }
int TAdvStrtbl::GetCloseIndexs(int Index) const { return GetLevelEntry(FCloseIndexs, Index); }
int TAdvStrtbl::GetNoChildIndexs(int Index) const { return GetLevelEntry(FNoChildIndexs, Index); }

// Generates the three setters for a single level. A bad level, an unchanged value or an index that
// InImageList rejects is dropped silently and without a repaint; so -1 cannot be set here, only
// through the setters that fill the whole array.
#define KV_SET_LEVEL_ENTRY(Name, Array)                                                                   \
    void TAdvStrtbl::Name(int Index, int Value)                                                           \
    {                                                                                                     \
        if (Index < 0 || Index >= kLevels || Array[size_t(Index)] == Value || Value < 0 || !InImageList(Value)) \
            return;                                                                                       \
        Array[size_t(Index)] = Value;                                                                     \
        FormView();                                                                                       \
    }
KV_SET_LEVEL_ENTRY(SetExpandIndexs, FExpandIndexs)
KV_SET_LEVEL_ENTRY(SetCloseIndexs, FCloseIndexs)
KV_SET_LEVEL_ENTRY(SetNoChildIndexs, FNoChildIndexs)
#undef KV_SET_LEVEL_ENTRY

void TAdvStrtbl::SetVirtualLine(bool v)
{
    if (v == FVirtualLine)
        return;
    FVirtualLine = v;
    FormView();
}

// ---- tree structure

bool TAdvStrtbl::TestIncludeSubX(TStrRec* rec)
{
    // Children directly follow their parent in the list, so looking at the next record is enough.
    // A record outside the list has none.
    const int i = IndexOfRec(rec);
    return i >= 0 && i + 1 < RecCount() && RecAt(i + 1)->deep > rec->deep;
}

// Gives the index one past the last descendant. With depths 1, 2, 3, 2, 1 and index 1 the scan
// passes the 3 and stops at index 3; a record without children gives index + 1. The index itself
// must be valid, as it is not tested.
int TAdvStrtbl::EndOfSubTree(int index)
{
    const int d = RecAt(index)->deep;
    int j = index + 1;
    while (j < RecCount() && RecAt(j)->deep > d)
        ++j;
    return j;
}

TDataShow TAdvStrtbl::ToggleExpand(TStrRec* rec)
{
    const int i = IndexOfRec(rec);
    if (i < 0)
        return dsNone;
    const bool closing = rec->status == dsExpand;
    rec->status = closing ? dsClose : dsExpand;
    // Hide or Show runs on descendants of every depth, not just on direct children. A record below
    // two parents that are closed in turn gets Hide once from each of them.
    for (int j = i + 1, end = EndOfSubTree(i); j < end; ++j)
        closing ? RecAt(j)->Hide() : RecAt(j)->Show();
    InvalidateRows();
    return rec->status;
}

void TAdvStrtbl::ShowLevel(int level)
{
    // Values from 91 up mean everything; the toolbar button for all data passes 99. Below that,
    // records at the given depth or deeper are closed and shallower ones opened: with level 2,
    // depth 1 is open and depth 2 closed, so depths 1 and 2 stay in view.
    if (level < 91) {
        for (int i = 0; i < RecCount(); ++i) {
            TStrRec* r = RecAt(i);
            const bool expanded = r->status == dsExpand;
            // Only records in the wrong state are toggled, since ToggleExpand flips the state and
            // would undo one that is already right.
            if ((r->deep >= level && expanded) || (r->deep < level && !expanded))
                ToggleExpand(r);
        }
    } else {
        // Sets state and hide count directly instead of toggling, so hides left over from nested
        // closings are cleared in one pass.
        for (TObject* o : recs())
            if (auto* r = dynamic_cast<TStrRec*>(o)) {
                r->status = dsExpand;
                r->HideCnt = 0;
            }
        InvalidateRows();
    }
    FormView();
}

// Rebuilds line numbers, kinds and open states from the depths alone. Whatever rtype or status a
// record had before is replaced: one followed by a deeper record becomes dtTotal, the others
// dtData. Callers therefore run it after the list and the depths are in their final form.
void TAdvStrtbl::ReSetLineNum()
{
    FCurRow = -1;
    // One counter for each level; slot 0 stays unused because LevelIndex starts at 1.
    std::array<int32_t, kLevels + 1> counters{};
    const int n = RecCount();
    for (int i = 0; i < n; ++i) {
        TStrRec* r = RecAt(i);
        const int d = LevelIndex(r->deep);
        ++counters[size_t(d)];
        // A new record at one level restarts the numbering of the levels below it. Depths 1, 2, 2,
        // 1, 2 get the numbers 1, 1, 2, 2, 1.
        std::fill(counters.begin() + d + 1, counters.end(), 0);
        if (!FDisAutoLineNum)
            r->row = counters[size_t(d)];
        TStrRec* next = i + 1 < n ? RecAt(i + 1) : nullptr;
        if (next && next->deep > r->deep) {
            r->rtype = dtTotal;
            // The first child tells whether the parent is open. A parent that itself lies inside a
            // closed one thus reads as closed as well, because its child is not showable.
            r->status = next->Showable() ? dsExpand : dsClose;
        } else {
            r->rtype = dtData;
            r->status = dsNormal;
        }
    }
    ResetRowCache();
}

// Adds a sibling of rec behind its whole sub-tree, so no child of rec changes its parent. With
// depths 1, 2, 3, 2 and rec at index 1, the new record of depth 2 goes to index 3. If rec is null
// or not in the list, the record goes to the end with depth 1. Returns the index of the new
// record.
int TAdvStrtbl::AppendAfterRec(TStrRec* rec, TStrRec* tmpl)
{
    TStrRec* r = NewTreeRecord(tmpl);
    r->rtype = dtData;
    int at;
    const int i = IndexOfRec(rec);
    if (i >= 0) {
        r->deep = rec->deep;
        at = EndOfSubTree(i);
    } else {
        r->deep = 1;
        at = RecCount();
    }
    recs().Insert(at, r);
    ResetRowCache();
    ReSetLineNum();
    DataChanged(0, 0);
    return at;
}

// Makes the new record the first child, directly below rec. Without a valid rec it falls back to a
// top-level record at the end.
int TAdvStrtbl::InsertSubRec(TStrRec* rec, TStrRec* tmpl)
{
    const int i = IndexOfRec(rec);
    if (i < 0)
        return AppendAfterRec(nullptr, tmpl);
    TStrRec* r = NewTreeRecord(tmpl);
    r->rtype = dtData;
    // At the deepest level there is no room for a child, so the new record keeps rec's depth and
    // becomes a sibling just below it.
    if (rec->deep >= kLevels) {
        r->deep = rec->deep;
    } else {
        r->deep = rec->deep + 1;
        rec->rtype = rec->deep > 1 ? dtSubTotal : dtTotal;
        // The parent is opened before the insertion, so Show runs on the children it already has
        // and not on the new record.
        if (rec->status != dsExpand)
            ToggleExpand(rec);
    }
    recs().Insert(i + 1, r);
    ResetRowCache();
    ReSetLineNum();
    DataChanged(0, 0);
    return i + 1;
}

// Adds the new record as the last child. Only records exactly one level deeper count as children;
// AppendAfterRec then skips the sub-tree of the last one. With no child yet, the first and last
// positions are the same and InsertSubRec does the work.
int TAdvStrtbl::AppendSubRec(TStrRec* rec, TStrRec* tmpl)
{
    const int i = IndexOfRec(rec);
    if (i < 0)
        return InsertSubRec(rec, tmpl);
    TStrRec* lastChild = nullptr;
    for (int j = i + 1, end = EndOfSubTree(i); j < end; ++j)
        if (RecAt(j)->deep == rec->deep + 1)
            lastChild = RecAt(j);
    return lastChild ? AppendAfterRec(lastChild, tmpl) : InsertSubRec(rec, tmpl);
}

bool TAdvStrtbl::Insert()
{
    // Text still in the cell editor is posted before the undo entry and the change of the list.
    PostCell();
    if (ParentDoc())
        AddUndo(QStringLiteral("添加"));
    TStrRec* r = nullptr;
    const int i = IndexOfRec(CurRec);
    // The new record takes the place of the current one at the same depth, and the current record
    // moves down with its sub-tree. Without a current record, insertion works only in an empty
    // table; otherwise the result is false.
    if (i >= 0) {
        r = NewRecord();
        r->deep = CurRec->deep;
        r->rtype = dtData;
        recs().Insert(i, r);
    } else if (RecCount() == 0) {
        r = NewRecord();
        r->deep = 1;
        r->rtype = dtData;
        recs().Add(r);
    }
    if (!r)
        return false;
    ResetRowCache();
    ReSetLineNum();
    DataChanged(0, 0);
    return true;
}

bool TAdvStrtbl::AppendLine()
{
    AddUndo(QStringLiteral("添加数据"));
    return AppendAfterRec(CurRec) >= 0;
}

bool TAdvStrtbl::AppendSubLine()
{
    AddUndo(QStringLiteral("添加数据"));
    return InsertSubRec(CurRec) >= 0;
}

void TAdvStrtbl::DeleteAt(int index)
{
    // Runs the hook while the record still exists. Afterwards the record is freed, so pointers to
    // it are dead and later records move up by one index.
    TStrRec* r = RecAt(index);
    RunBeforeDelete(r);
    ExtractAndFree(r);
}

bool TAdvStrtbl::Delete()
{
    PostCell();
    if (HaveSelected()) {
        AddUndo(QStringLiteral("删除数据"));
        const bool deleted = DeleteSelected();
        // When the marked records could not be deleted but a current record remains, control goes
        // on to delete that one.
        if (deleted || !CurRec)
            return deleted;
    }
    const int i = IndexOfRec(CurRec);
    if (i < 0)
        return false;
    AddUndo(QStringLiteral("删除数据"));
    TStrRec* cur = CurRec;
    const int d = cur->deep;
    // Depth and kind are read first, because DeleteAt frees the record and the clean-up below
    // still needs both.
    const TDataType kind = cur->rtype;
    DeleteAt(i);
    // The index is not advanced: after a deletion the next record has moved to i. For a total of
    // depth 1 followed by depths 2, 3, 1 the loop removes two records and stops at the 1.
    if (kind == dtSubTotal || kind == dtTotal) {
        // The sub-tree goes with it; a total also takes the blank rows after it.
        while (i < RecCount() && (RecAt(i)->deep > d || (kind == dtTotal && RecAt(i)->rtype == dtSpace)))
            DeleteAt(i);
    } else {
        // A plain top-level record takes one blank row after it along.
        if (d == 1 && i < RecCount() && RecAt(i)->rtype == dtSpace)
            DeleteAt(i);
        // A blank row that would now end the list is removed too, as it no longer separates
        // anything.
        if (i == RecCount() && i > 0 && RecAt(i - 1)->rtype == dtSpace)
            DeleteAt(i - 1);
    }
    ReSetLineNum();
    ResetRowCache();
    // The current position is worked out anew only after the row cache has been reset, since rows
    // have shifted and the old current record is gone.
    ReSetCurPos();
    DataChanged(0, 0);
    if (FShowGrid && FShowGrid->isVisible())
        FShowGrid->setFocus();
    return true;
}

// Carries a mark down to all descendants in one pass over the list. Depths 1 (marked), 2, 2, 1:
// the first sets bit 1 in the mask, the two children find the mask non-zero and become marked, and
// the last clears bit 1 again and stays unmarked.
void TAdvStrtbl::SpreadSelection()
{
    // One bit per open level: the current level's bit and a mask of marked levels.
    uint32_t bit = 1, mask = 0;
    int prev = -1;
    for (int i = 0; i < RecCount(); ++i) {
        TStrRec* r = RecAt(i);
        if (prev >= 0 && r->deep > prev) {
            bit <<= 1;
        } else if (prev >= 0 && r->deep < prev) {
            // Going back up drops the marks of the levels being left, one bit for each, and stops
            // at the first bit.
            for (int k = r->deep; k < prev && bit > 1; ++k) {
                mask &= ~bit;
                bit >>= 1;
            }
        }
        if (r->Selected)
            mask |= bit;
        else
            mask &= ~bit;
        // A non-zero mask means that the record itself or an open ancestor is marked.
        if (mask)
            r->Selected = true;
        prev = r->deep;
        if (bit == 0x80000000u)  // deeper nests than the bits hold share the last one
            bit >>= 1;
    }
}

void TAdvStrtbl::SetSelected(int row, int col)
{
    (void)col;
    // Flips the mark of the record in this row and gives its sub-tree the same value, so children
    // that differed before now agree with their parent.
    TStrRec* r = GetRowRec(row);
    const int i = IndexOfRec(r);
    if (i < 0)
        return;
    r->Selected = !r->Selected;
    for (int j = i + 1, end = EndOfSubTree(i); j < end; ++j)
        RecAt(j)->Selected = r->Selected;
}

bool TAdvStrtbl::DeleteSelected()
{
    // Spreading first makes the base method see complete sub-trees. Without it, deleting a marked
    // parent could leave its children behind, attached by depth to whatever precedes them.
    SpreadSelection();
    return TStrTable::DeleteSelected();
}

void TAdvStrtbl::CopyClick()
{
    // Same reason as in DeleteSelected: a copied parent brings its descendants along.
    SpreadSelection();
    TStrTable::CopyClick();
}

// Returns how many boxes were ticked. It does not repaint.
int TAdvStrtbl::UnSelectAllChk()
{
    int n = 0;
    for (TObject* o : recs())
        if (auto* r = dynamic_cast<TAdvStrRec*>(o); r && r->CheckBox) {
            r->CheckBox = false;
            ++n;
        }
    return n;
}

// Relies on the order of the TDataType values: kinds from dtData upwards get a box.
bool TAdvStrtbl::EnDrawCheckBox(TStrRec* rec) { return rec && rec->rtype >= dtData; }

bool TAdvStrtbl::GetRowLevel(int row, TStrRec* rec, int& level)
{
    (void)row;
    if (!rec) {
        // A row without a record still gets level 1, which the FNewer layout draws with; the other
        // layout stops on false.
        level = 1;
        return false;
    }
    level = rec->deep;
    return true;
}

void TAdvStrtbl::SetCurRec(TStrRec* rec)
{
    const int i = IndexOfRec(rec);
    if (i < 0)
        return;
    // A hidden record has no visible row, so its closed ancestors are opened first. The walk goes
    // backwards and takes only records shallower than the last ancestor found: from depth 3,
    // preceded by 1, 2, 3, it skips the 3 and handles the 2, then the 1. It ends early at an
    // ancestor that is showable.
    if (!rec->Showable()) {
        int d = rec->deep;
        for (int j = i - 1; j >= 0; --j) {
            TStrRec* a = RecAt(j);
            if (a->deep >= d)
                continue;
            if (a->status == dsClose)
                ToggleExpand(a);
            if (a->Showable())
                break;
            d = a->deep;
        }
    }
    // Asked after the ancestors are open, because opening them moves rows.
    const int r = GetRecRow(rec);
    if (TDrawGrid* g = FShowGrid) {
        // The grid is enlarged before the row is set, with a few rows to spare.
        if (!FNewer && g->RowCount() < r)
            g->SetRowCount(r + 5);
        g->SetRow(r);
        g->SetCol(0);
        SetLastPos(-1, -1);
    } else {
        SetCurPos(r, 0);
    }
}

// ---- view: toolbar, menu

void TAdvStrtbl::SetViewTitle()
{
    TStrTable::SetViewTitle();
    if (TDrawGrid* g = FShowGrid) {
        // Set after the base call, so these are the values that remain.
        g->SetFixedCols(0);
        g->SetRowCount(2000);
    }
}

QPixmap TAdvStrtbl::ModifyGlyph()
{
    // A pencil over a grid, 16 by 16.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawRect(1, 4, 10, 10);
    p.drawLine(1, 9, 11, 9);
    p.drawLine(6, 4, 6, 14);
    p.setPen(QPen(QColor(0xC0, 0x40, 0x00), 2));
    p.drawLine(7, 12, 14, 3);
    p.setPen(Qt::black);
    p.drawPoint(6, 13);
    return pm;
}

QWidget* TAdvStrtbl::CreateToolBar()
{
    auto* bar = new QToolBar();
    bar->setObjectName(QStringLiteral("LevelToolBar"));
    struct Level {
        const char* caption;
        const char* hint;
        int level;
    };
    const Level levels[] = {{"1", "显示第1级数据", 1}, {"2", "显示第2级数据", 2}, {"3", "显示第3级数据", 3},
                            {"全", "显示全部数据", 99}};
    for (const Level& l : levels) {
        // The button's lambda captures its own copy of the level; the table of levels is gone when
        // the button is clicked.
        const int level = l.level;
        AddToolButton(bar, QIcon(), QString::fromUtf8(l.caption), QString::fromUtf8(l.hint),
                      [this, level] { ShowLevel(level); }, true, 99);
    }
    ModifyBtn = AddToolButton(bar, QIcon(ModifyGlyph()), QString(), QStringLiteral("允许全面修改表格"), {}, true, 98);
    return bar;
}

QWidget* TAdvStrtbl::GetToolBar()
{
    // State 0 suppresses the toolbar. Otherwise it is built at the first call and handed out again
    // later, or rebuilt once the old one has been destroyed.
    if (GetStateSet(0))
        return nullptr;
    if (!FToolBar)
        FToolBar = CreateToolBar();
    return FToolBar.data();
}

QMenu* TAdvStrtbl::CreatePopMenu(QObject* Owner)
{
    // An owner that is not a widget leaves the menu without a parent, and then Qt will not delete
    // it along with one.
    auto* menu = new QMenu(dynamic_cast<QWidget*>(Owner));
    const std::pair<int, const char*> items[] = {
        {tagInsert, "插入"}, {tagDelete, "删除"}, {tagAppend, "增加"}, {tagAppendSub, "增加子项"},
        {tagSep, "-"}, {tagCut, "剪切(&T)"}, {tagCopy, "复制(&C)"}, {tagPaste, "粘贴(&P)"}};
    for (const auto& [tag, caption] : items)
        AddMenuItem(menu, tag, QString::fromUtf8(caption), true);
    return menu;
}

void TAdvStrtbl::MenuPopup(QMenu* Menu)
{
    (void)Menu;
    // Everything is shown first, because the same menu is used again and items hidden for a blank
    // row would otherwise stay hidden.
    VisibleAllMenuItem(true);
    const bool blank = !CurRec || CurRec->rtype == dtEmpty || CurRec->rtype == dtSpace;
    if (blank) {
        VisibleMenuItem(tagDelete, false);
        VisibleMenuItem(tagAppendSub, false);
    }
    const bool marked = HaveSelected();
    EnabledMenuItem(tagCut, marked);
    EnabledMenuItem(tagCopy, marked);
    EnabledMenuItem(tagPaste, CliperBoard().GetObjCount(0u) > 0);
}

void TAdvStrtbl::PopMenuClick(QAction* Item)
{
    SetChanged(true);
    const int tag = Item ? Item->data().toInt() : 0;
    switch (tag) {
    case tagInsert:
        if (Insert())
            FormView();
        break;
    case tagDelete:
        if (Delete())
            FormView();
        break;
    case tagAppend:
        if (AppendLine())
            FormView();
        break;
    case tagAppendSub:
        if (AppendSubLine())
            FormView();
        break;
    case tagCut: CutClick(); break;
    case tagCopy: CopyClick(); break;
    case tagPaste: PasteClick(); break;
    default: TStrTable::PopMenuClick(Item); break;
    }
}

// ---- stored forms

void TAdvStrtbl::SaveToStream(TStream& stream)
{
    // The order here is the stored format: base data, three single indexes, the level count, one
    // triple for each level, then the line flag. LoadFromStream has to read in exactly this order.
    TStrTable::SaveToStream(stream);
    WriteStreamInteger(stream, FExpandIndex);
    WriteStreamInteger(stream, FCloseIndex);
    WriteStreamInteger(stream, FNoChildIndex);
    WriteStreamInteger(stream, kLevels);
    for (int i = 0; i < kLevels; ++i) {
        WriteStreamInteger(stream, FExpandIndexs[size_t(i)]);
        WriteStreamInteger(stream, FCloseIndexs[size_t(i)]);
        WriteStreamInteger(stream, FNoChildIndexs[size_t(i)]);
    }
    WriteStreamByte(stream, FVirtualLine ? 1 : 0);
}

void TAdvStrtbl::LoadFromStream(TStream& stream)
{
    TStrTable::LoadFromStream(stream);
    ReadStreamInteger(stream, FExpandIndex);
    ReadStreamInteger(stream, FCloseIndex);
    ReadStreamInteger(stream, FNoChildIndex);
    // Every stored triple is read; the first 15 are kept.
    const int32_t n = ReadStreamCount(stream, 12);
    for (int32_t i = 0; i < n; ++i) {
        // The three declarators are evaluated from left to right, so the values come in the order
        // SaveToStream wrote them. Triples beyond kLevels are read as well, since the flag behind
        // them would otherwise be read from the wrong place. With fewer triples than kLevels, the
        // remaining levels keep their values.
        int32_t e = ReadStreamInteger(stream), c = ReadStreamInteger(stream), x = ReadStreamInteger(stream);
        if (i < kLevels) {
            FExpandIndexs[size_t(i)] = e;
            FCloseIndexs[size_t(i)] = c;
            FNoChildIndexs[size_t(i)] = x;
        }
    }
    FVirtualLine = ReadStreamByte(stream) != 0;
    ResetRowCache();
}

void TAdvStrtbl::AssignFrom(TDataPageBase* source)
{
    // The tree settings are copied only from a table of the same kind and generation; the base
    // part is copied in either case. The image list pointer is not taken over.
    if (auto* sou = dynamic_cast<TAdvStrtbl*>(source); sou && SameGeneration(sou)) {
        NoReCalced = sou->NoReCalced;
        FExpandCol = sou->FExpandCol;
        ImageWid = sou->ImageWid;
        FVirtualLine = sou->FVirtualLine;
        FExpandIndex = sou->FExpandIndex;
        FCloseIndex = sou->FCloseIndex;
        FNoChildIndex = sou->FNoChildIndex;
        CurDataIndex = sou->CurDataIndex;
        CurOpenIndex = sou->CurOpenIndex;
        CurCloseIndex = sou->CurCloseIndex;
        FExpandIndexs = sou->FExpandIndexs;
        FCloseIndexs = sou->FCloseIndexs;
        FNoChildIndexs = sou->FNoChildIndexs;
        FOwnShowCurrentRow = sou->FOwnShowCurrentRow;
    }
    TStrTable::AssignFrom(source);
    ResetRowCache();
}

// ---- macro methods

bool TAdvStrtbl::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    // NoReCalced is on for the whole call, including the fallback to the base class, and is
    // cleared on return or exception whatever it was before.
    struct TReCalcScope {
        bool& f;
        explicit TReCalcScope(bool& flag) : f(flag) { f = true; }
        ~TReCalcScope() { f = false; }
    } scope(NoReCalced);
    const size_t n = p.size();
    // Name and argument count must both match; a known name with another count goes on to the base
    // class.
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };
    auto num = [&](size_t i) { return int32_t(p[i].ToInteger()); };
    // An appended record takes the depth given as an argument.
    auto withDepth = [&](int index, size_t arg) {
        // The argument position differs by method: for RECAPPEND the depth comes first, for
        // RECINSERTAFTER it follows the record index. A missing argument leaves the depth chosen
        // by AppendAfterRec.
        if (n > arg && index >= 0)
            GetRecByIndex(index)->deep = num(arg);
        return int32_t(index);
    };
    if (is("RECAPPEND", 0) || is("RECAPPEND", 1)) {
        // Passing the last record makes the new one its sibling; in an empty table null leads to
        // depth 1.
        TStrRec* last = RecCount() ? RecAt(RecCount() - 1) : nullptr;
        result = withDepth(AppendAfterRec(last), 0);
    } else if (is("RECINSERTAFTER", 1) || is("RECINSERTAFTER", 2)) {
        result = withDepth(AppendAfterRec(GetRecByIndex(num(0))), 1);
    } else if (is("RECINSERTAFTERSUB", 1)) {
        result = int32_t(InsertSubRec(GetRecByIndex(num(0))));
    } else if (is("RECAPPENDAFTERSUB", 1)) {
        result = int32_t(AppendSubRec(GetRecByIndex(num(0))));
    } else if (is("RECLINESTATUS", 1)) {
        TStrRec* r = GetRecByIndex(num(0));
        if (!r) {
            result = QString();
        } else {
            // Kinds other than data and total, such as subtotals and blank rows, answer NONE. A
            // marked record gets a star appended, for example DATA*.
            QString s = r->rtype == dtData ? QStringLiteral("DATA")
                      : r->rtype == dtTotal ? QStringLiteral("TOTL")
                                            : QStringLiteral("NONE");
            if (r->Selected)
                s += u'*';
            result = s;
        }
    } else if (is("SETEXPANDINDEX", 1)) {
        SetExpandIndex(num(0));
        result = true;
    } else if (is("SETCLOSEINDEX", 1)) {
        SetCloseIndex(num(0));
        result = true;
    } else if (is("SETCURLINEINDEX", 3)) {
        CurDataIndex = num(0);
        CurOpenIndex = num(1);
        CurCloseIndex = num(2);
        result = true;
    } else if (is("SETNOCHILDINDEX", 1)) {
        SetNoChildIndex(num(0));
        result = true;
    } else if (is("SETEXPANDINDEXS", 2)) {
        SetExpandIndexs(num(0), num(1));
        result = true;
    } else if (is("SETCLOSEINDEXS", 2)) {
        SetCloseIndexs(num(0), num(1));
        result = true;
    } else if (is("SETNOCHILDINDEXS", 2)) {
        SetNoChildIndexs(num(0), num(1));
        result = true;
    } else if (is("SETVIRTUALLINE", 1)) {
        SetVirtualLine(p[0].ToBool());
        result = true;
    } else if (is("SETRECIMAGEINDEX", 2)) {
        if (auto* r = dynamic_cast<TAdvStrRec*>(GetRecByIndex(num(0))))
            r->ImageIndex = num(1);
        FormView();
        // Answers true even if the record does not exist or cannot hold an image.
        result = true;
    } else if (!FNewer && is("SHOWLEVEL", 1)) {
        ShowLevel(num(0));
        result = int32_t(0);
    } else {
        return TStrTable::ExpGetFunc(name, p, result);
    }
    return true;
}

// ---- painting and hit testing

bool TAdvStrtbl::IsLastRec(TStrRec* rec)
{
    const int i = IndexOfRec(rec);
    if (i < 0)
        return true;
    for (int j = i + 1; j < RecCount(); ++j) {
        TStrRec* r = RecAt(j);
        if (!r->Showable())
            continue;
        if (r->deep < rec->deep)
            return true;
        if (r->deep == rec->deep) {
            // Blank rows do not count as siblings.
            for (int k = i + 1; k <= j; ++k)
                if (RecAt(k)->rtype != dtSpace)
                    return false;
            return true;
        }
    }
    return true;
}

// Tells whether the line of an outer level passes through this row. It finds the nearest earlier
// record of that level and looks for a later showable sibling before the group ends. With depths
// 1, 2, 3, 2 and the record of depth 3, level 2 has a line because of the last record, level 1 has
// none.
bool TAdvStrtbl::HasLevelLine(TStrRec* rec, int level)
{
    int i = IndexOfRec(rec);
    if (i < 0)
        return false;
    int a = i - 1;
    while (a >= 0 && RecAt(a)->deep != level)
        --a;
    if (a < 0)
        return false;
    for (int j = a + 1; j < RecCount(); ++j) {
        TStrRec* r = RecAt(j);
        if (r->deep < level)
            return false;
        if (r->deep == level && r->Showable())
            return true;
    }
    return false;
}

// Counts earlier showable records that are not deeper, so the parent counts as well as siblings.
int TAdvStrtbl::CountPrevShowable(TStrRec* rec)
{
    const int i = IndexOfRec(rec);
    int n = 0;
    for (int j = 0; j < i; ++j)
        if (RecAt(j)->Showable() && RecAt(j)->deep <= rec->deep)
            ++n;
    return n;
}

// The yes-or-no form of CountPrevShowable; it stops at the nearest match. For a record not in the
// list the loop does not start.
bool TAdvStrtbl::HasPrevShowable(TStrRec* rec)
{
    for (int j = IndexOfRec(rec) - 1; j >= 0; --j)
        if (RecAt(j)->Showable() && RecAt(j)->deep <= rec->deep)
            return true;
    return false;
}

bool TAdvStrtbl::OneShowable()
{
    int n = 0;
    // Stops at the second showable record, so a long list is not read to its end.
    for (TObject* o : recs())
        if (auto* r = dynamic_cast<TStrRec*>(o); r && r->Showable() && ++n > 1)
            return false;
    return n == 1;
}

int TAdvStrtbl::CountShowable()
{
    int n = 0;
    for (TObject* o : recs())
        if (auto* r = dynamic_cast<TStrRec*>(o); r && r->Showable())
            ++n;
    return n;
}

int TAdvStrtbl::LevelImage(TStrRec* rec) const
{
    // Depths count from 1 and the arrays from 0. LevelIndex keeps the result inside the array for
    // depths out of range.
    const size_t k = size_t(LevelIndex(rec->deep) - 1);
    if (rec->status == dsExpand)
        return FExpandIndexs[k];
    if (rec->status == dsClose)
        return FCloseIndexs[k];
    return FNoChildIndexs[k];
}

// Order of choice: the record's own image, then the special images of the current record, then
// that of its level and state. The return value is the width, 0 when there is no such image. The
// index is written even then, so callers must test the width before using it.
int TAdvStrtbl::GetRecImage(TStrRec* rec, int& index)
{
    const int w = ImageWid;
    auto* adv = dynamic_cast<TAdvStrRec*>(rec);
    if (adv && InImageList(adv->ImageIndex)) {
        index = adv->ImageIndex;
        return w;
    }
    if (rec == CurRec && rec->rtype == dtData)
        index = CurDataIndex;
    else if (rec == CurRec && rec->status == dsExpand)
        index = CurOpenIndex;
    else if (rec == CurRec && rec->status == dsClose)
        index = CurCloseIndex;
    else
        index = LevelImage(rec);
    return InImageList(index) ? w : 0;
}

void TAdvStrtbl::DrawDotLine(TCanvas& Canvas, int X, int Y, int Len, bool Horz)
{
    QPainter* p = Canvas.Painter();
    if (!p)
        return;
    p->save();
    p->setPen(QPen(ColorToQColor(kLineGrey), 1));
    // Draws every second pixel and leaves out the starting point: a length of 5 gives dots at
    // offsets 1, 3 and 5. A length of zero or less draws nothing.
    for (int i = 1; i <= Len; i += 2)
        p->drawPoint(Horz ? X + i : X, Horz ? Y : Y + i);
    p->restore();
}

void TAdvStrtbl::DrawTreeGlyph(TCanvas& Canvas, const Types::TRect& R, int flags, bool first)
{
    TCanvasState keep(Canvas);
    const int H = R.Bottom - R.Top, W = R.Right - R.Left;
    // Centres a 17 pixel high glyph in the slice. For a slice 16 wide and 21 high, e is 2, the
    // middle row Ym is Top + 10 and the middle column Xm is Left + 7; lines and box are placed
    // from these.
    const int e = (H - 17) / 2, Y0 = R.Top + e, Ym = Y0 + 8, X1 = R.Left + (W - 5) / 2, Xm = X1 + 2;
    if (!(flags & gfParent)) {
        if (!FVirtualLine)
            return;
        // Records without a box get lines only. Value 0 starts a line downwards with a branch, 2
        // comes from above and ends in the branch, 4 runs through with a branch, and 6 runs
        // through without one, as used for outer levels.
        switch (flags & 6) {
        case 0:
            DrawDotLine(Canvas, Xm, Y0 + 9, H - e - 10, false);
            DrawDotLine(Canvas, X1 + 1, Ym, R.Right - Xm, true);
            break;
        case 2:
            if (!first)
                DrawDotLine(Canvas, Xm, R.Top - 1, e + 8, false);
            DrawDotLine(Canvas, X1 + 1, Ym, R.Right - Xm, true);
            break;
        case 4:
            DrawDotLine(Canvas, Xm, R.Top - 1, H + 1, false);
            DrawDotLine(Canvas, Xm, Ym, R.Right - Xm, true);
            break;
        default:
            DrawDotLine(Canvas, Xm, R.Top - 1, H + 1, false);
            break;
        }
        return;
    }
    Canvas.Pen().Color = kLineGrey;
    Canvas.Pen().Style = psSolid;
    Canvas.Pen().Width = 1;
    Canvas.Brush().Style = bsClear;
    Canvas.Rectangle(R.Left + 4, Y0 + 4, R.Right - 5, Y0 + 13);
    Canvas.Pen().Color = clBlack;
    // The horizontal stroke is in the box of open and closed parents alike; the vertical stroke at
    // the end is added only when closed, turning the minus into a plus.
    Canvas.MoveTo(R.Left + 6, Ym);
    Canvas.LineTo(R.Right - 7, Ym);
    if (FVirtualLine) {
        // The lines stop at the box edges instead of crossing it: the lower part starts at Y0 +
        // 13, just where the box ends, and the upper part stops above it.
        const bool last = flags & gfLast, above = flags & gfAbove;
        if (!last)
            DrawDotLine(Canvas, Xm, Y0 + 13, H - 12, false);
        if (last && !first)
            DrawDotLine(Canvas, Xm, R.Top - 2, e + 5, false);
        if (above && !last)
            DrawDotLine(Canvas, Xm, R.Top - 2, e + 5, false);
        if (above && last)
            DrawDotLine(Canvas, Xm, Y0 + 13, H - 12, false);
        DrawDotLine(Canvas, R.Right - 5, Ym, 5, true);
    }
    if (!(flags & gfExpanded)) {
        Canvas.Pen().Color = clBlack;
        Canvas.Pen().Style = psSolid;
        Canvas.MoveTo(Xm, Y0 + 6);
        Canvas.LineTo(Xm, Y0 + 11);
    }
}

void TAdvStrtbl::DrawTreeCheckBox(TCanvas& Canvas, const Types::TRect& R, int state)
{
    // A negative state draws nothing, 0 an empty box and 1 a ticked one.
    if (state < 0)
        return;
    TCanvasState keep(Canvas);
    // Five pixels at the right are kept free as a gap to whatever follows the box.
    const int H = R.Bottom - R.Top, W = R.Right - R.Left - 5, e = (H - 15) / 2;
    Canvas.Pen().Color = kLineGrey;
    Canvas.Pen().Width = 1;
    Canvas.Pen().Style = psSolid;
    Canvas.Brush().Style = bsClear;
    Canvas.Rectangle(R.Left + 2, R.Top + e + 2, R.Left + W, R.Top + e + 13);
    if (state == 1) {
        Canvas.Pen().Color = clBlack;
        Canvas.Pen().Width = 2;
        Canvas.MoveTo(R.Left + 4, R.Top + H / 2 - 1);
        Canvas.LineTo(R.Left + W / 2, R.Top + H / 2 + 2);
        Canvas.LineTo(R.Left + W - 3, R.Top + e + 4);
    }
}

void TAdvStrtbl::DrawTreeSlices(TCanvas& Canvas, const Types::TRect& Rect, TStrRec* rec, int level)
{
    // Slice k covers one level, counted from 1: level 1 starts at the cell's left edge, level 3
    // two slices further right.
    auto slice = [&](int k) {
        return Types::TRect{Rect.Left + (k - 1) * kSlice, Rect.Top, Rect.Left + k * kSlice, Rect.Bottom};
    };
    if (level == 1 && (!rec || rec->rtype == dtSpace)) {
        DrawTreeGlyph(Canvas, slice(1), 6, false);
        return;
    }
    // For a record of depth 3, slices 2 and 1 get a through line where their level continues
    // further down; slice 3 then takes the record's own glyph.
    for (int k = level - 1; k >= 1; --k)
        if (HasLevelLine(rec, k))
            DrawTreeGlyph(Canvas, slice(k), 6, false);
    const Types::TRect own = slice(level);
    if (!rec) {
        DrawTreeGlyph(Canvas, own, 6, false);
    } else if (rec->rtype == dtSpace) {
        if (!IsLastRec(rec))
            DrawTreeGlyph(Canvas, own, 6, false);
    } else {
        const bool last = IsLastRec(rec);
        const int prev = HasPrevShowable(rec) ? 1 : 0;
        int flags = IsParentKind(rec) ? gfParent : 0;
        if (last)
            flags |= gfLast;
        // Last and above are not set together here, so a record's own glyph keeps its branch
        // instead of becoming a plain through line.
        if (prev > 0 && !last)
            flags |= gfAbove;
        if (rec->status == dsExpand)
            flags |= gfExpanded;
        // The first glyph has nothing above to connect to, so the upward line is left out.
        const bool first = OneShowable() || (prev == 0 && rec->rtype == dtTotal);
        DrawTreeGlyph(Canvas, own, flags, first);
    }
}

int TAdvStrtbl::DrawRecImage(TCanvas& Canvas, const Types::TRect& Rect, TStrRec* rec, int x)
{
    if (!FImageList || !rec)
        return 0;
    int index = -1;
    const int w = GetRecImage(rec, index);
    if (w <= 0)
        return 0;
    // Centres the image in the row: with a row height of 21 and an image height of 16 it starts 3
    // pixels below the top.
    const int top = Rect.Top + ((Rect.Bottom - Rect.Top) - ImageHeight() + 1) / 2;
    if (QPainter* p = Canvas.Painter())
        p->drawPixmap(x, top, (*FImageList)[size_t(index)]);
    // The width is returned even without a painter, so the text position does not depend on
    // whether the image was painted.
    return w;
}

// Draws the tree part of one cell and returns the x where the text may start. Without FNewer the
// order is slices, image, check box, and a row without a record returns at once with nothing
// drawn. HitTestRec and GetTreeFocusRect repeat this layout.
int TAdvStrtbl::DrawTreeCell(TCanvas& Canvas, const Types::TRect& Rect, TStrRec* rec, bool fill)
{
    int left = Rect.Left;
    try {
        int row = -1, col = -1;
        // The row is found again from a point just inside the rectangle, because the caller passes
        // no row number.
        if (FShowGrid)
            FShowGrid->MouseToCell(Rect.Left + 1, Rect.Top + 1, col, row);
        int level = 1;
        const bool hasLevel = GetRowLevel(row, rec, level);
        if (!hasLevel && !FNewer)
            return left;
        TCanvasState keep(Canvas);
        if (fill) {
            // Defaults for the case that GetDisplayColor returns false and leaves both colours
            // alone.
            TColor cf = clBlack, cb = kWhite;
            GetDisplayColor(row, FExpandCol, cf, cb);
            Canvas.Brush().Style = bsSolid;
            // A mark wins over the row colour, and a background of 0 is taken as not set and
            // becomes white.
            Canvas.Brush().Color = rec && rec->Selected ? kMarkedBlue : cb != 0 ? cb : kWhite;
            Canvas.FillRect(Types::TRect{Rect.Left, Rect.Top, Rect.Right, Rect.Bottom + 1});
        }
        DrawTreeSlices(Canvas, Rect, rec, level);
        if (FNewer)
            return DrawTreeCellN(Canvas, Rect, rec, row, level);
        int imageWidth = 0;
        if (rec && rec->rtype != dtSpace)
            imageWidth = DrawRecImage(Canvas, Rect, rec, Rect.Left + level * kSlice);
        left = Rect.Left + Depth(rec) * kSlice + imageWidth;
        // Here the box takes up room only in rows that have one, unlike the fixed slot in
        // DrawTreeCellN.
        if (CHWIDTH == kCheckWidth && EnDrawCheckBox(rec)) {
            auto* adv = dynamic_cast<TAdvStrRec*>(rec);
            DrawTreeCheckBox(Canvas, Types::TRect{left, Rect.Top, left + kCheckWidth, Rect.Bottom},
                             adv && adv->CheckBox ? 1 : 0);
            left += kCheckWidth;
        }
    } catch (const std::exception&) {
        // A failing paint leaves the text where it got to.
    }
    return left;
}

// In this layout the check box slot comes before the image, the reverse of DrawTreeCell.
int TAdvStrtbl::DrawTreeCellN(TCanvas& Canvas, const Types::TRect& Rect, TStrRec* rec, int row, int level)
{
    (void)row;
    // The slot is kept in every row, so texts line up whether a box is drawn or not.
    const int slot = Rect.Left + (rec ? rec->deep : level) * kSlice;
    if (CHWIDTH > 0 && rec && rec->rtype >= dtData) {
        auto* adv = dynamic_cast<TAdvStrRec*>(rec);
        DrawTreeCheckBox(Canvas, Types::TRect{slot, Rect.Top, slot + CHWIDTH, Rect.Bottom}, adv && adv->CheckBox ? 1 : 0);
    }
    int imageWidth = 0;
    if (!(level == 1 && (!rec || rec->rtype == dtSpace)))
        imageWidth = DrawRecImage(Canvas, Rect, rec, slot + CHWIDTH);
    return slot + CHWIDTH + imageWidth;
}

void TAdvStrtbl::OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State)
{
    Types::TRect r = Rect;
    const int firstRow = FNewer ? 1 : TitleRows();
    // Display columns can be moved, so the column is translated before it is compared. A negative
    // FExpandCol means there is no tree column.
    if (FExpandCol >= 0 && TransDisplayCol(Col) == FExpandCol && Row >= firstRow)
        r.Left = DrawTreeCell(Sender->Canvas(), Rect, GetRowRec(Row));
    // The base class draws the text into what is left to the right of the tree part.
    TStrTable::OnDrawCell(Sender, Col, Row, r, State);
}

// Tests the expand box or, with checkBox set, the check box against a mouse position. The expand
// box sits in the record's own slice: at depth 2 with a slice of 16 and a cell starting at 0, x
// from 17 to 31 hits, since both borders are excluded.
bool TAdvStrtbl::HitTestRec(TStrRec* rec, const Types::TRect& CellRect, int X, int Y, bool checkBox)
{
    if (!rec)
        return false;
    int g = CellRect.Left + (rec->deep - 1) * kSlice;
    int width = kSlice;
    const int h = CellRect.Top + ((CellRect.Bottom - CellRect.Top) - 16) / 2;
    if (checkBox && FNewer) {
        // The slot alone: no image before it and no kind test.
        if (CHWIDTH == 0)
            return false;
        g += kSlice;
        width = CHWIDTH;
    } else if (checkBox) {
        if (CHWIDTH == 0 || !EnDrawCheckBox(rec))
            return false;
        g += kSlice;
        if (FImageList) {
            int index = -1;
            // In this layout the image lies before the check box, so its width shifts the target
            // just as in DrawTreeCell.
            g += GetRecImage(rec, index);
        }
    } else if (!IsParentKind(rec)) {
        return false;
    }
    // A side effect of the test: a press in the tree area left of the target's end closes the
    // editor, even when the box itself is missed.
    if (X < g + width && FShowGrid)
        FShowGrid->SetEditorMode(false);
    return g < X && X < g + width && h < Y && Y < h + kSlice;
}

void TAdvStrtbl::MouseClick(int row, int col, TShiftState Shift)
{
    // Clicks outside the tree column, or in row 0, go to the base class. Clicks inside it are
    // handled here alone.
    if (FExpandCol < 0 || TransDisplayCol(col) != FExpandCol || row <= 0 || !FShowGrid) {
        TStrTable::MouseClick(row, col, Shift);
        return;
    }
    TStrRec* rec = GetRowRec(row);
    if (!rec)
        return;
    const Types::TRect cell = FShowGrid->CellRect(col, row);
    // The expand box is tried first; the check box is tested only when that one was missed.
    if (HitTestRec(rec, cell, MouseX, MouseY, false)) {
        if (rec->status == dsNormal)
            return;
        BeforeToggleExpand();
        ToggleExpand(rec);
        FormView();
    } else if (HitTestRec(rec, cell, MouseX, MouseY, true)) {
        if (auto* adv = dynamic_cast<TAdvStrRec*>(rec))
            adv->CheckBox = !adv->CheckBox;
        AfterTogCheckBoxStatus(rec);
        RefreshRow(FCurRow);
    }
}

void TAdvStrtbl::GetTreeFocusRect(TCustomGrid* Sender, int ACol, int ARow, Types::TRect& Rect)
{
    // While the editor is open the rectangle stays as it was given.
    if (Sender && Sender->EditorMode())
        return;
    ImageWid = 0;
    if (FExpandCol < 0 || TransDisplayCol(ACol) != FExpandCol || ARow <= 0)
        return;
    TStrRec* rec = GetRowRec(ARow);
    if (!rec) {
        // An empty row is indented like one of depth 1 with a check box slot.
        Rect.Left += kSlice + CHWIDTH;
        return;
    }
    if (FImageList) {
        auto* adv = dynamic_cast<TAdvStrRec*>(rec);
        const int index = adv && InImageList(adv->ImageIndex) ? adv->ImageIndex : LevelImage(rec);
        if (InImageList(index))
            ImageWid = (*FImageList)[size_t(index)].width();
    }
    // Depth 2 with slices of 16 and an image 16 wide moves the left edge by 48, plus the room for
    // the check box. The sum has to agree with what DrawTreeCell returns, or the focus frame would
    // cut into the tree or the text.
    Rect.Left += rec->deep * kSlice + ImageWid;
    if (FNewer)
        Rect.Left += CHWIDTH;
    else if (CHWIDTH > 0 && EnDrawCheckBox(rec))
        Rect.Left += kCheckWidth;
}

QWidget* TAdvStrtbl::CreateView(QWidget* Owner)
{
    QWidget* view = TStrTable::CreateView(Owner);
    if (auto* g = dynamic_cast<TDrawGrid*>(view)) {
        g->SetFirstHorzLine(FExpandCol < 0);
        // The lambda holds this table by plain pointer, so the grid must not ask for a focus
        // rectangle after the table is gone.
        g->OnGetFocusRect = [this](TCustomGrid* s, int c, int r, Types::TRect& rect) { GetTreeFocusRect(s, c, r, rect); };
    }
    return view;
}

void TAdvStrtbl::OnColumnMoved(TDrawGrid* Sender, int FromIndex, int ToIndex)
{
    TStrTable::OnColumnMoved(Sender, FromIndex, ToIndex);
    // The whole grid is repainted, because the tree column may now be shown at another position.
    if (FShowGrid)
        FShowGrid->update();
}

// Returns false when it has no opinion and leaves both colours untouched, so callers set defaults
// first. The current row wins; then data columns get the total colour or the window colour, and
// fixed columns turn red when the lowest status bit is set.
bool TAdvStrtbl::GetDisplayColor(int row, int col, TColor& cf, TColor& cb)
{
    if (FNewer)
        return GetDisplayColorN(row, col, cf, cb);
    if (row == FCurRow && ShowCurrentRow()) {
        cf = kWhite;
        cb = CurrentCellColor();
        return true;
    }
    TStrRec* rec = GetRowRec(row);
    if (!rec)
        return false;
    const int fixed = FShowGrid ? FShowGrid->FixedCols() : 0;
    if (col >= fixed) {
        cf = clBlack;
        cb = rec->rtype == dtTotal && !ColorValues().empty() ? ColorValues().front() : clWindow;
        return true;
    }
    if (rec->DataStatus() & 1) {
        cf = clBlack;
        cb = 0x0000FF;
        return true;
    }
    return false;
}

bool TAdvStrtbl::GetDisplayColorN(int row, int col, TColor& cf, TColor& cb)
{
    // Here the table's own flag decides about the current row, not ShowCurrentRow().
    if (row == FCurRow && FOwnShowCurrentRow) {
        cf = kWhite;
        cb = CurrentCellColor();
        return true;
    }
    TStrRec* rec = GetRowRec(row);
    const int fixed = FShowGrid ? FShowGrid->FixedCols() : 0;
    // Rows without a record and fixed columns are left to the base class, whereas the other
    // variant answers for them itself.
    if (!rec || col < fixed)
        return TStrTable::GetDisplayColor(row, col, cf, cb);
    cf = clBlack;
    cb = rec->rtype == dtTotal && !ColorValues().empty() ? ColorValues().front() : clWindow;
    return true;
}
