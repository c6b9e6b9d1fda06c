/*
 * Provides an in-memory grid page with four fixed columns for print tests. NewPage sizes the row
 * store, SetCell fills it, and the grid reads texts back through GetDisplayData, which lets the
 * base class answer for title rows. Register ties the class to the same id that the constructor
 * sets as table type. Editing is refused, so texts change only through SetCell or loading.
 */
#include "TestGridPage.h"

#include "Gridtbl.h"
#include "ObjManager.h"
#include "StreamUtils.h"

#include <array>
#include <vector>

namespace {

class TNumPage : public TGridTable {
    KV_CLASS(TNumPage)
public:
    TNumPage()
    {
        SetTableType(TestGrid::ClassId);
        AddField(56, QStringLiteral("N"), QStringLiteral("名称"), tdaLeft)->ID = 1;
        AddField(28, QStringLiteral("Q"), QStringLiteral("数量"), tdaRight)->ID = 2;
        AddField(42, QStringLiteral("P"), QStringLiteral("单价"), tdaMid)->ID = 3;
        TTableField* note = AddField(30, QStringLiteral("R"), QStringLiteral("备注"), tdaLeft);
        note->ID = 4;
        note->SetShow(dsHide);
    }
    // Indexed by column id, so slot 0 stays unused and ids 1 to 4 need five slots.
    std::vector<std::array<QString, 5>> Rows;

    int GetRowCount() override { return int(Rows.size()); }
    bool SetCurPos(int row, int col) override
    {
        FCurRow = row;
        FCurCol = col;
        return true;
    }
    bool EnableEdit(int, int) override { return false; }
    bool UpdataCell(int, int, const QString&) override { return false; }
    QString GetOrgData(int row, int col) override { return GetDisplayData(row, col); }
    QString GetDisplayData(int row, int col) override
    {
        if (row < TitleRows())
            return TGridTable::GetDisplayData(row, col);
        // Display rows count the title rows, Rows does not: with one title row, display row 1
        // reads Rows[0].
        const int i = row - TitleRows(), id = TransDisplayCol(col);
        return i >= 0 && i < int(Rows.size()) && id >= 1 && id <= 4 ? Rows[size_t(i)][size_t(id)] : QString();
    }
    void SaveToStream(TStream& s) override
    {
        TGridTable::SaveToStream(s);
        // The row count precedes the texts because LoadFromStream sizes Rows from it before
        // reading four strings per row.
        WriteStreamInteger(s, int32_t(Rows.size()));
        for (auto& r : Rows)
            for (int k = 1; k <= 4; ++k)
                WriteStreamString(s, r[size_t(k)]);
    }
    void LoadFromStream(TStream& s) override
    {
        TGridTable::LoadFromStream(s);
        Rows.resize(size_t(ReadStreamInteger(s)));
        for (auto& r : Rows)
            for (int k = 1; k <= 4; ++k)
                r[size_t(k)] = ReadStreamString(s);
    }
};
KV_CLASS_IMPL(TNumPage, TGridTable) {}

}  // namespace

namespace TestGrid {

void Register() { ObjManager().RegisterObj(ClassId, TNumPage::StaticClass(), 0); }

TDataPageBase* NewPage(const QString& tableName, const QString& headerName, int rows)
{
    auto* p = new TNumPage;
    p->TableName = tableName;
    p->Head.Name = headerName;
    p->Rows.resize(size_t(rows));
    return p;
}

void SetCell(TDataPageBase* page, int row, int id, const QString& text)
{
    // Row is 1-based; row 0 wraps to a huge index and at() throws. The id is unchecked and must be
    // 1 to 4.
    static_cast<TNumPage*>(page)->Rows.at(size_t(row - 1))[size_t(id)] = text;
}

void HideColumn(TDataPageBase* page, int id, bool hide)
{
    auto* p = static_cast<TNumPage*>(page);
    for (int i = 0; i < p->FieldCount(); ++i)
        if (p->Field(i)->ID == id)
            p->Field(i)->SetShow(hide ? dsHide : dsNormal);
}

}  // namespace TestGrid
