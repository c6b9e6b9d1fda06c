// The sheet writer of the workbooks: the cells of a sheet as XML, and the
// saved workbook written again with them.
#pragma once

#include <QString>

#include <xlsxwriter.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A sheet's cells written into its XML here rather than by the writer: it
// prints every number with "%.16G" (16 digits, where a double needs up to 17,
// and "9663.370000000001" for 9663.37) and packs the rows at zlib's default
// level, which together were most of a save. The writer still keeps the
// strings, formats, sizes, merges and page setup and writes every other part;
// its cells are put as it would have put them, in its order.
class TSheetRows {
public:
    // Cells of a merged range as the writer makes them: the first one's text
    // (a blank when it has none, nothing when it is too long for a cell),
    // blanks over the rest; a blank without a format is none.
    static constexpr int32_t NoText = -1, TooLong = -2;
    void Merge(int row1, int col1, int row2, int col2, int32_t sst, lxw_format* f)
    {
        for (int r = row1; r <= row2; ++r)
            for (int c = col1; c <= col2; ++c) {
                const bool first = r == row1 && c == col1;
                if (first && sst >= 0)
                    FMerged.push_back(Op(r, c, TOp::Text, f, 0, sst, FSeq++));
                else if (f && !(first && sst == TooLong))
                    FMerged.push_back(Op(r, c, TOp::Blank, f, 0, 0, FSeq++));
            }
    }
    // Room for the rows' cells to come: a sheet of a long bill has a million.
    void Reserve(size_t cells) { FRows.reserve(cells); }
    // The rows' own cells, row by row and column by column (0-based).
    void Blank(int row, int col, lxw_format* f)
    {
        if (f)
            Add(Op(row, col, TOp::Blank, f, 0, 0, 0));
    }
    void Number(int row, int col, double v, lxw_format* f) { Add(Op(row, col, TOp::Number, f, v, 0, 0)); }
    void Text(int row, int col, int32_t sst, lxw_format* f) { Add(Op(row, col, TOp::Text, f, 0, sst, 0)); }
    // Cells past a sheet's last row or column the writer leaves out.
    static bool Within(int row, int col)
    {
        return row >= 0 && col >= 0 && lxw_row_t(row) < LXW_ROW_MAX && lxw_col_t(col) < LXW_COL_MAX;
    }

    // The <sheetData> element; the formats take their indices here, in the
    // order the writer gives them (row by row), and the dimensions grow.
    std::string Xml(lxw_worksheet* ws, const std::map<int, double>& heights);

private:
    // A number's value or a text's place among the shared strings.
    struct TOp {
        lxw_format* Format;
        union {
            double Value;
            int32_t Sst;
        };
        int Row, Col;
        uint32_t Seq;
        enum TKind : uint8_t { Blank, Number, Text } Kind;
    };
    static TOp Op(int row, int col, TOp::TKind kind, lxw_format* f, double v, int32_t sst, uint32_t seq)
    {
        TOp op;
        op.Format = f;
        if (kind == TOp::Number)
            op.Value = v;
        else
            op.Sst = sst;
        op.Row = row;
        op.Col = col;
        op.Seq = seq;
        op.Kind = kind;
        return op;
    }
    void Add(const TOp& op)
    {
        if (Within(op.Row, op.Col))
            FRows.push_back(op);
    }
    // Every cell once, the last written winning, in row and column order:
    // the rows' own and the merged ones, as they are kept.
    std::vector<const TOp*> Cells();
    std::vector<TOp> FRows, FMerged;
    uint32_t FSeq = 0;
};

// Puts each sheet's rows into the written workbook in place of the writer's
// <sheetData>. The workbook is written again entry by entry: the other
// entries as they are packed, the sheets deflated here, at a level that packs
// them no larger than the writer's zlib did, in a third of its time.
// Each sheet's rows become its whole XML in place and are let go once packed:
// a long bill's sheet is tens of megabytes.
void PutSheetData(const QString& fileName, std::vector<std::string>& sheets);
