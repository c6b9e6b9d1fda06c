// Records and a table kind for the object clipboard tests, shared with the
// second process of the system clipboard test so both know the same classes.
#pragma once

#include "DataPacket.h"
#include "DataPage.h"

#include <QString>
#include <memory>
#include <vector>

class TClipperBoard;

// Two record classes under one base, so conversion between them can be allowed.
class TClipBase : public TDataPacket {
    KV_CLASS(TClipBase)
public:
    int32_t Num = 0;
    double Val = 0;
    QString Text;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
};

class TClipRecA : public TClipBase {
    KV_CLASS(TClipRecA)
public:
    QString Extra;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
};

class TClipRecB : public TClipBase {
    KV_CLASS(TClipRecB)
};

// Never registered: it travels as class id 0.
class TClipUnreg : public TClipBase {
    KV_CLASS(TClipUnreg)
};

class TClipTable : public TDataPageBase {
    KV_CLASS(TClipTable)
public:
    TClipTable() { FTableType = 7310; }
    int32_t Extra = 0;
    void AssignFrom(TDataPageBase* src) override;
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
};

constexpr int32_t ClipRecAId = 7301;
constexpr int32_t ClipRecBId = 7302;
constexpr int32_t ClipTableId = 7310;

// Registers the document model and the classes above.
void RegisterClipSamples();

// Fills the clipboard with three records (A, A, B), both tables and, when
// memos (a memo buffer of three stores) is given, a memo, an attribute and a
// modification record per record written into memos.
void FillClipSample(TClipperBoard& board, IMemoManagerBuffer* memos);

// Every field of the held records and tables and of the records' memos, one line each.
QString DescribeClipboard(TClipperBoard& board);
