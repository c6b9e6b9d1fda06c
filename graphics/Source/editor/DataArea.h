// Turning a loose selection of texts into a table: the texts' extents are
// grouped into row ranges (Y) and column ranges (X) by overlap, and the texts
// of each cell joined, so that a table drawn in a drawing can be copied as
// plain text.
#pragma once

#include "BasicFigureFunction.h"
#include "DataPacket.h"

#include <QString>
#include <memory>
#include <vector>

class TEntity;
class TEntityCollection;

// A closed range; a new one is empty (min 1e99, max -1e99).
class TDataArea {
public:
    void AddArea(double v1, double v2);
    // Overlap with tolerance LS.
    bool InArea(double v1, double v2, double LS) const;
    void Merge(const TDataArea* aera);

    double FValMin = 1e99;
    double FValMax = -1e99;
};

class TDataAreaList {
public:
    void Add(double v1, double v2);
    void Clear() { FList.clear(); }
    void MergeArea();
    void AssignAreas(const TDataAreaList* sou);
    // The last range overlapping [v1, v2] within the look size; -1 when none.
    int FindAreaNum(double v1, double v2) const;
    void Sort(bool desc);
    // nil outside 0 .. Count-1.
    TDataArea* GetAreas(int n) const;
    int Count() const { return static_cast<int>(FList.size()); }

    double LookSize() const { return FLookSize; }
    void SetLookSize(double v) { FLookSize = v; }
    bool AutoMerge() const { return FAutoMerge; }
    // Turning it on also merges what overlaps now.
    void SetAutoMerge(bool v);

private:
    std::vector<std::unique_ptr<TDataArea>> FList;
    double FLookSize = 0;
    bool FAutoMerge = true;
};

// Row ranges on the Y axis and column ranges on the X axis.
class TTableArea {
public:
    void Add(const TARect& rect);
    bool FindPosition(const TARect& rect, int& row, int& col) const;
    // Rows top first, columns left first.
    void Sort();
    void Clear();
    void SetLookSize(double v);
    double LookSize() const { return FRows.LookSize(); }
    void SetAutoMerge(bool v);

    TDataAreaList FRows;
    TDataAreaList FCols;
};

struct TStringCell {
    QString Txt;
    double MinPos = 0;  // left edge of the leftmost text in the cell
    int Lx = 0;
};

class TTextAreaEx : public TDataPacket {
    KV_CLASS(TTextAreaEx)
public:
    TTextAreaEx();
    ~TTextAreaEx() override;

    // Adds a copy of txt.
    void AddText(TEntity* txt);
    // True when a table of at least one row and one column was formed.
    bool Analysis();
    QString GetCells(int row, int col) const;
    // Rows from the top, cells split by ColSplitChar, CR LF after every row.
    QString GetTableText() const;

    int RowCount() const { return FTableArea.FRows.Count(); }
    int ColCount() const { return FTableArea.FCols.Count(); }
    TEntityCollection* OrgTexts() const { return FOrgTexts.get(); }
    const TTableArea& TableArea() const { return FTableArea; }
    QChar ColSplitChar() const { return FColSplitChar; }
    void SetColSplitChar(QChar c) { FColSplitChar = c; }
    double MinLineSpace() const { return FMinLineSpace; }
    void SetMinLineSpace(double v) { FMinLineSpace = v; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

private:
    std::unique_ptr<TEntityCollection> FOrgTexts;
    QChar FColSplitChar = QLatin1Char(' ');
    double FMinLineSpace = 0.25;
    TTableArea FTableArea;
    std::vector<TStringCell> FTableConext;
};
