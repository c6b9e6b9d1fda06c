// The interface of an expanded report's column definitions and header cells,
// free of the grid and of the print-table engine, whose border types share
// their names: the report's header sees one side, PrnTableFields.cpp the other.
#pragma once

#include <QString>

#include <vector>

class TStream;

namespace prnpage {

// The column definitions (FFields, of TDataField) and header cells (FCells,
// of TTableCell) the commands build, kept apart: the print-table engine's
// border type and the grid's share their names.
struct TPrnDefs;
struct TPrnDefsDeleter {
    void operator()(TPrnDefs* d) const;
};
TPrnDefs* NewPrnDefs();
void SavePrnDefs(TPrnDefs& d, TStream& s);
void LoadPrnDefs(TPrnDefs& d, TStream& s);
void AssignPrnDefs(TPrnDefs& d, const TPrnDefs& from);
void ClearPrnDefs(TPrnDefs& d);
int PrnDefsFieldCount(const TPrnDefs& d);
// Field j's width in design units (0-based).
int PrnDefsFieldWidth(const TPrnDefs& d, int j);
void AddPrnDefsField(TPrnDefs& d, const QString& name, int width, int align);
// A header cell as the grid sees it: rectangle in logical units, edge codes
// (0 none, 1 double, 2 single, 3 unchanged), text, font and TFieldAlign code.
struct TPrnHeaderCell {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int BTop = 0, BLeft = 0, BBottom = 0, BRight = 0;
    int Align = 0;
    QString Text, FontName;
    bool Visible = true;
};
std::vector<TPrnHeaderCell> PrnDefsCells(const TPrnDefs& d);
int PrnDefsCellCount(const TPrnDefs& d);
int PrnDefsFieldAlign(const TPrnDefs& d, int j);
// The header cell and field of ADDFIELD; cell height given.
void AddPrnDefsFieldCell(TPrnDefs& d, int num, int width, const QString& align, int kind, const QString& caption,
                         int left, int height);
// Cell operations of the commands; -1 or false for an index outside the cells.
int JoinPrnDefsCells(TPrnDefs& d, const std::vector<int>& cells, int height, const QString& caption);
int CombinePrnDefsCells(TPrnDefs& d, const std::vector<int>& cells);
int SplitPrnDefsCell(TPrnDefs& d, int c, int height, const QString& caption);
bool SetPrnDefsCell(TPrnDefs& d, int c, const QString& text);
bool SetPrnDefsCellBound(TPrnDefs& d, int c, const QString& letters);
bool SetPrnDefsCellStyle(TPrnDefs& d, int c, const QString& align, const QString* fontName, const int* fontSize);
int AppendPrnDefsCell(TPrnDefs& d, int top, int left, int width, int height, const QString& caption);
void SetPrnDefsHeights(TPrnDefs& d, int h);
QString SetPrnDefsFieldAlign(TPrnDefs& d, int n, const QString& align);
int SetPrnDefsFieldWidth(TPrnDefs& d, int n, int w);

}  // namespace prnpage
