// The page kind of the grid table tests: rows are packets of four texts,
// shown after a numbering column, with one empty row at the end where a new
// row is typed. Its rows are stored after the grid-table form; edits record
// undo snapshots in the document. The test program registers it; no library does.
#pragma once

#include "DataList.h"
#include "Doc.h"
#include "Gridtbl.h"
#include "ObjManager.h"
#include "StreamUtils.h"

#include <QMenu>
#include <QString>
#include <array>
#include <memory>
#include <vector>

// Keeps a small table in memory and answers the grid table's questions about it. Grid rows count
// the title rows while Rows starts at 0, so methods convert with GridRow and RowIndex; display
// column 0 is the numbering, which leaves ids 1 to 4 for Texts 0 to 3. An edit enters through
// UpdataCell, which records undo, changes or adds a packet and calls Refresh. Refresh then brings
// the grid's row count and the selection flags in line with Rows, so code that changes Rows
// directly has to call it too.
class TRowPacket : public TDataPacket {
    KV_CLASS(TRowPacket)
public:
    std::array<QString, 4> Texts;

    void SaveToStream(TStream& s) override
    {
        for (const QString& t : Texts)
            WriteStreamString(s, t);
    }
    void LoadFromStream(TStream& s) override
    {
        // No count is stored with the texts, so the size of the array is part of the stored form.
        for (QString& t : Texts)
            t = ReadStreamString(s);
    }
    void AssignFrom(TDataPacket* sou) override
    {
        // A packet of another class, or null, leaves the texts as they were.
        if (auto* r = dynamic_cast<TRowPacket*>(sou))
            Texts = r->Texts;
    }
};
KV_CLASS_IMPL(TRowPacket, TDataPacket) {}

class TTestRowsPage : public TGridTable {
    KV_CLASS(TTestRowsPage)
public:
    static constexpr int32_t ClassId = 29064;
    // Status 4: offered as a memo kind.
    static void Register(int32_t status = 0) { ObjManager().RegisterObj(ClassId, StaticClass(), status); }

    TTestRowsPage()
    {
        SetTableType(ClassId);
        AddField(4, QStringLiteral("No"), QStringLiteral("序号"), tdaMid);
        // With the numbering column these make ids 0 to 4, the range the id checks below rely on.
        for (const char* n : {"A", "B", "C", "D"})
            AddField(10, QString::fromLatin1(n), QStringLiteral("列") + QString::fromLatin1(n), tdaLeft);
    }
    QString TableTypeName() const override { return QStringLiteral("四列测试表"); }

    std::vector<std::unique_ptr<TRowPacket>> Rows;
    // Rows that may be selected and the selection.
    std::vector<bool> Selected;
    bool Dragable = false;
    bool ReadOnlyPage = false;
    // Counts the calls of UpdataCell, also those that change nothing.
    int Posts = 0;
    std::vector<int> Dropped;  // rows received by drops

    TRowPacket* AddRow(const QString& a, const QString& b = {}, const QString& c = {}, const QString& d = {})
    {
        auto r = std::make_unique<TRowPacket>();
        r->Texts = {a, b, c, d};
        Rows.push_back(std::move(r));
        // The pointer stays valid while Rows grows, because the vector moves the owners and not
        // the packets; clearing Rows in a load or an assignment ends it.
        return Rows.back().get();
    }
    // Row of the grid of a row index and back.
    int GridRow(int i) const { return TitleRows() + i; }
    int RowIndex(int gridRow) const { return gridRow - TitleRows(); }
    TRowPacket* RowAt(int gridRow) const
    {
        const int i = RowIndex(gridRow);
        // Title rows and the empty row give null. With 1 title row and 3 packets, grid row 3 is
        // index 2, and grid row 4 is index 3, which has no packet.
        return i >= 0 && i < int(Rows.size()) ? Rows[size_t(i)].get() : nullptr;
    }
    // Gives the grid the page's rows and repaints.
    void Refresh()
    {
        // GetRowCount gives the index of the empty last row, so the count is one more: 1 title row
        // and 3 packets give 4, and grid rows 0 to 4 are five.
        if (TDrawGrid* g = ShowGrid())
            g->SetRowCount(GetRowCount() + 1);
        // Flags belong to grid rows, not to packets: those that remain keep their value and new
        // ones start unselected.
        Selected.resize(size_t(GetRowCount() + 1));
        FormView();
    }

    int GetRowCount() override { return TitleRows() + int(Rows.size()); }  // with the empty row
    bool SetCurPos(int row, int col) override
    {
        FCurRow = row;
        FCurCol = col;
        return true;
    }
    // There is no upper bound on the row, so the empty row can be edited.
    bool EnableEdit(int row, int col) override { return row >= TitleRows() && TransDisplayCol(col) >= 1; }
    QString GetOrgData(int row, int col) override
    {
        const int id = TransDisplayCol(col);
        TRowPacket* r = RowAt(row);
        return r && id >= 1 && id <= 4 ? r->Texts[size_t(id - 1)] : QString();
    }
    QString GetDisplayData(int row, int col) override
    {
        if (row < TitleRows())
            return TGridTable::GetDisplayData(row, col);
        if (TransDisplayCol(col) == 0)
            return RowAt(row) ? QString::number(RowIndex(row) + 1) : QString();
        return GetOrgData(row, col);
    }
    bool UpdataCell(int row, int col, const QString& v) override
    {
        ++Posts;
        const int id = TransDisplayCol(col);
        // Refused before AddUndo, so an unchanged text leaves no undo step. The empty row reads as
        // empty text, so posting empty text there adds no packet.
        if (id < 1 || id > 4 || row < TitleRows() || GetOrgData(row, col) == v)
            return false;
        // Recorded before the texts change, so that the undo step holds the old state.
        AddUndo(QStringLiteral("编辑单元格"));
        // The empty row has index Rows.size(), which is just where AddRow puts the new packet, so
        // RowAt finds it below.
        if (!RowAt(row))
            AddRow({});
        RowAt(row)->Texts[size_t(id - 1)] = v;
        SetChanged(true);
        Refresh();
        return true;
    }
    TDataPacket* GetCellPacket(int row, int col, int& index) override
    {
        index = TransDisplayCol(col);
        return RowAt(row);
    }
    // The empty row's index equals GetRowCount, so it cannot be selected.
    bool CanSelect(int row, int) override { return row >= TitleRows() && row < GetRowCount(); }
    void SetSelected(int row, int) override
    {
        // Selected is empty until the first Refresh; a selection made before that is ignored.
        if (row >= 0 && row < int(Selected.size()))
            Selected[size_t(row)] = true;
    }
    bool GetSelected(int row, int) override { return row >= 0 && row < int(Selected.size()) && Selected[size_t(row)]; }
    bool HaveSelected() override { return std::find(Selected.begin(), Selected.end(), true) != Selected.end(); }
    int UnSelectRows() override
    {
        int n = 0;
        for (size_t i = 0; i < Selected.size(); ++i)
            if (Selected[i])
                Selected[i] = false, ++n;
        return n;
    }
    bool GetReadOnly() override { return ReadOnlyPage || TGridTable::GetReadOnly(); }
    bool EnableDrag() override { return Dragable; }
    bool AcceptDrag(QObject*, int, int) override { return true; }
    bool DragDrop(QObject*, int, int, Qt::KeyboardModifiers) override
    {
        // The drop is only recorded; the packets stay where they are.
        Dropped = DragRowsState().Rows;
        return true;
    }
    // The answer of a memo page: its first text.
    bool GetAnsText(QString& text) override
    {
        if (Rows.empty())
            return false;
        text = Rows[0]->Texts[0];
        return true;
    }
    QMenu* CreatePopMenu(QObject*) override { return new QMenu; }
    void AfterUndoRedo() override
    {
        TGridTable::AfterUndoRedo();
        // Undo can change the number of packets, which the grid and the flags learn only here.
        Refresh();
    }

    void SaveToStream(TStream& s) override
    {
        TGridTable::SaveToStream(s);
        WriteStreamInteger(s, int32_t(Rows.size()));
        for (const auto& r : Rows)
            r->SaveToStream(s);
    }
    void LoadFromStream(TStream& s) override
    {
        TGridTable::LoadFromStream(s);
        // Cleared first, so that loading into a filled page replaces its rows.
        Rows.clear();
        const int32_t n = ReadStreamCount(s, 8);
        for (int32_t i = 0; i < n; ++i) {
            auto r = std::make_unique<TRowPacket>();
            r->LoadFromStream(s);
            Rows.push_back(std::move(r));
        }
    }
    void AssignFrom(TDataPageBase* source) override
    {
        TGridTable::AssignFrom(source);
        // Assigned to itself, the page would clear the very rows it is about to copy.
        if (auto* p = dynamic_cast<TTestRowsPage*>(source); p && p != this) {
            Rows.clear();
            for (const auto& r : p->Rows) {
                // Each packet is copied anew, so that later edits of one page do not show in the
                // other.
                auto c = std::make_unique<TRowPacket>();
                c->Texts = r->Texts;
                Rows.push_back(std::move(c));
            }
        }
    }
};
KV_CLASS_IMPL(TTestRowsPage, TGridTable) {}
