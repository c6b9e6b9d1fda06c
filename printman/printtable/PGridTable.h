// The general print table of a grid table page: one body line per grid row,
// one column per shown grid column, with column totals of its own. Its
// layout comes from a print macro function or from the grid's columns; it
// can be designed on screen and stands alone in a ".PTB" file.
#pragma once

#include "DrawTable.h"

#include <memory>
#include <vector>

class TGridTable;
class TMacroOrigin;

namespace PGridTable {

enum TTotalType { tttText = 0, tttDouble = 1 };

struct TTotalRec {
    TTotalType tp = tttDouble;
    int32_t col = 0;  // display column of the grid
    int32_t sou = 0;  // column of the print table
    double val = 0;
    int32_t dec = 0;
    QString txt;
};

}  // namespace PGridTable

class TP_GridTable : public TDrawTable {
    KV_CLASS(TP_GridTable)
public:
    TP_GridTable();
    ~TP_GridTable() override;

    // ---- added virtual operation
    virtual int32_t GetPageTypeNum();

    // ---- overrides
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;
    bool Initial() override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    bool ExpGetValue(const QString& name, Variant& value) override;
    int PrintLine(int top, int n) override;
    int GetLineHeight(int n) override;
    int GetRecCount() override;
    int GetRecHeight(int n, TTableTotal* total) override;

    void BuildFromGrid();
    void FormatRow(int n);
    // Reads a stand-alone ".PTB" file; a cut or foreign file raises
    // EReadError saying so. Macros the table names then run as the file's.
    void LoadFromPtbFile(const QString& fileName);

    QString PrintTable() const { return FTableName; }
    void SetPrintTable(const QString& v) { FTableName = v; }
    QString FunName() const { return FFunName; }
    void SetFunName(const QString& v) { FFunName = v; }
    TGridTable* Grid() const { return tbl; }
    const QStringList& RowTexts() const { return slist; }
    bool Loaded() const { return FLoaded; }
    int RowCount() const { return FRowCount; }
    // The table's own column totals (not the print table's totals object).
    const std::vector<std::unique_ptr<PGridTable::TTotalRec>>& GridTotals() const { return FTotal; }
    // Where the table came from, for the macros it names.
    void SetOrigin(std::shared_ptr<TMacroOrigin> origin) { FOrigin = std::move(origin); }

protected:
    std::shared_ptr<TMacroOrigin> StoredOrigin() override;

private:
    QString FTableName;
    QString FFunName;
    TGridTable* tbl = nullptr;
    QStringList slist;
    bool FLoaded = false;
    // Shadows the print table's totals object on purpose: these are the grid table's own.
    std::vector<std::unique_ptr<PGridTable::TTotalRec>> FTotal;
    int32_t FRowCount = 0;
    int32_t FCurRow = 0;
    std::shared_ptr<TMacroOrigin> FOrigin;
};

// The print service's reader of ".PTB" files: the table bound to the grid
// table of Doc it names; nil (logged) for a file it cannot read.
TObject* LoadGridPrintTableFile(const QString& fileName, TDoc* doc);
