// TClipperBoard: the object clipboard. It holds copies of records (any
// registered data packet), optionally two whole tables and the records'
// memos; copies all of it, compressed, onto the system clipboard under a
// format registered by name, reads it back, and on paste converts the records
// to the class the target asks for, with the user's consent when classes differ.
#pragma once

#include "DataPacket.h"
#include "InterfaceBase.h"
#include "SysUtils.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TDataPageBase;
class TStream;

KORVANE_EXCEPTION(EBinClipboardError, Exception)

// "Korvane System Clipboard" (what a format of 0 stands for) and "Korvane Doc Clipboard".
unsigned SysClipboardFormat();
unsigned DocClipboardFormat();

class TClipperBoard {
public:
    TClipperBoard();
    virtual ~TClipperBoard();
    TClipperBoard(const TClipperBoard&) = delete;
    TClipperBoard& operator=(const TClipperBoard&) = delete;

    // The records as the target class wants them; they belong to the clipboard.
    // Failures are logged and answer an empty list.
    virtual const QList<TDataPacket*>& GetObjs(const TClassInfo* ClassType, unsigned Format);
    virtual const QList<TDataPacket*>& GetObjs(const TClassInfo* ClassType, const QString& FormatName);
    virtual int GetObjCount(unsigned Format);
    virtual int GetObjCount(const QString& FormatName);
    virtual void CopyToSysCliperBoard(unsigned Format, IMemoManagerBuffer* MemoManager);
    virtual void GetFromSysCliperBoard(unsigned Format);
    virtual void CopyToSysCliperBoard(const QString& FormatName, IMemoManagerBuffer* MemoManager);
    virtual void GetFromSysCliperBoard(const QString& FormatName);
    virtual void ChangeObjClass(TDataPacket* Target, TDataPacket* Source);
    virtual bool CanChangeClass(const TClassInfo* SourceClass, const TClassInfo* TargetClass);

    // Appends a clone of the record.
    void Add(TDataPacket* Record);
    void Clear();
    int Count() const { return static_cast<int>(FObjs.size()); }
    TDataPacket* Items(int Index) const { return FObjs[static_cast<size_t>(Index)].get(); }

    void SetSysTable(TDataPageBase* Table);
    void SetAltTable(TDataPageBase* Table);
    TDataPageBase* SysTable() const { return FSysTable.get(); }
    TDataPageBase* AltTable() const { return FAltTable.get(); }
    void AddAutoChangeClass(const TClassInfo* Class);
    bool UseSysClipboard() const { return FUseSysClipboard; }
    void SetUseSysClipboard(bool v) { FUseSysClipboard = v; }
    // The memo store of the clipboard (a TMemoManagerCliper), made on first use.
    IMemoManagerBuffer* GetMemoClipboard();
    IMemoManagerBuffer* MemoClipboard() { return GetMemoClipboard(); }
    // Data from the system clipboard is refused when it inflates past this
    // (from the configuration record when the clipboard is made).
    int64_t MaxDataSize() const { return FMaxDataSize; }
    void SetMaxDataSize(int64_t v) { FMaxDataSize = v; }

    void SaveToStream(TStream& Stream);
    void LoadFromStream(TStream& Stream);

private:
    void SetTable(std::unique_ptr<TDataPageBase>& held, TDataPageBase* table);
    // The block's stream, or false when the clipboard lacks the format.
    bool ReadBlock(unsigned Format, QByteArray& Bytes);
    void WriteBlock(unsigned Format, const QByteArray& Bytes);

    std::vector<std::unique_ptr<TDataPacket>> FObjs;
    std::vector<std::unique_ptr<TDataPacket>> FOutsOwned;
    QList<TDataPacket*> FOuts;
    const TClassInfo* FClassType = nullptr;
    bool FModify = true;
    std::unique_ptr<TDataPageBase> FSysTable;
    std::unique_ptr<TDataPageBase> FAltTable;
    QList<const TClassInfo*> FAutoChangeClassList;
    bool FUseSysClipboard = true;
    std::unique_ptr<IMemoManagerBuffer> FMemoClipboard;
    int64_t FMaxDataSize;
    QString FOriginName;  // whom the macros of pasted tables are attributed to
};

// The program's clipboard; the two formats are registered when it is made.
TClipperBoard& CliperBoard();
