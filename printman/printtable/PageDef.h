// Bottom-table definitions of a print table: blocks of labelled, bordered
// cells described one row segment at a time ("名称@20M|数量@10RE"), with a
// cursor so that consecutive segments line up, turned into table cells.
#pragma once

#include "DataList.h"
#include "DataPacket.h"
#include "PrintCells.h"

#include <memory>
#include <vector>

// One segment; bit 0 of the data status marks a segment that starts a row.
class TPageDefRec : public TDataPacket {
    KV_CLASS(TPageDefRec)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    int Top() const { return FTop; }
    int Left() const { return FLeft; }
    int Hi() const { return FHi; }
    int Wid() const { return FWid; }
    const QString& Defs() const { return FDefs; }

    int FTop = 0;
    int FLeft = 0;
    int FHi = 0;
    int FWid = 0;
    QString FDefs;
};

// One parsed cell of a definition text: its left inside the segment, width,
// alignment and border kind.
struct TPageDefCell {
    QString Caption;
    int Left = 0;
    int Width = 20;
    TFieldAlign Align = ftLeft;
    QString Kind;
};

class TPageDef : public TDataPacket {
    KV_CLASS(TPageDef)
public:
    TPageDef();
    ~TPageDef() override;

    int AddDef(int Left, int Top, int Hi, const QString& Defs, int stat);
    // Appends one cell per defined cell; the result is Top + the block's height.
    int FormCells(int Top, std::vector<std::unique_ptr<TTableCell>>& Cells, bool ClearCells);
    // Lines of s at width wid (half-width units), at least 1.
    static int LogStrHeight(const QString& s, int wid);

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    TObjList& Defs() { return FDefs; }
    int Count() const { return FDefs.Count(); }
    TPageDefRec* Def(int i) const { return FDefs.ItemAs<TPageDefRec>(i); }
    const std::vector<TPageDefCell>& CurFields() const { return FFields; }
    int Width() const { return FMaxWidth; }
    int Height() const { return FMaxHeight; }
    int LineHeight() const { return FLineHeight; }
    void SetLineHeight(int v) { FLineHeight = v; }

private:
    // Parses a definition text into FFields (cells of the same position keep
    // what the last parse gave them when their format is empty); the total width.
    int Parse(const QString& defs);

    TObjList FDefs;
    int FCurTop = 0;
    int FCurLeft = 0;
    int FLastTop = 0;
    int FLastLeft = 0;
    int FLineTop = 0;
    std::vector<TPageDefCell> FFields;
    int FMaxWidth = 0;
    int FMaxHeight = 0;
    int FLineHeight = 0;
};
