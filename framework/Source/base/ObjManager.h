// The process-wide registry from numeric class ids to classes: stored and
// pasted objects are written as a class id and made again from it when read.
#pragma once

#include "InterfaceBase.h"

#include <QList>
#include <cstdint>
#include <functional>

class TDataPageBase;
class TDoc;
class TStream;

class TObjManager {
public:
    static constexpr int Capacity = 501;

    TObjManager() = default;

    // False when the registry is full or the id is already there (its status
    // is then updated); raises "重复的类ID:" + id when the id belongs to another class.
    bool RegisterObj(int32_t TableID, const TClassInfo* AClass, int32_t Status = 0);
    const TClassInfo* GetByID(int32_t TableID) const;
    // Id of the first entry whose class name is exactly the name; 0 when none.
    int32_t GetClassID(const QString& ClassName) const;
    // Id of exactly that class (no inheritance); 0 when none.
    int32_t GetClassID(const TClassInfo* AClass) const;
    const TClassInfo* GetClass(int Index) const;
    int32_t GetStatus(int Index) const;
    int32_t GetID(int Index) const;
    // Index of the last entry; -1 when empty.
    int Count() const { return Num; }

    // A new object of the class registered under the id (its virtual
    // constructor); nullptr for an unregistered id. The caller owns it.
    TObject* CreateObject(int32_t TableID) const;
    // By the class's kind: a table gets owner as its document, a document
    // owner as its project; others are made plainly.
    TObject* CreateObject(int32_t TableID, TObject* Owner) const;
    // A table of the class registered under the id for doc (not added to it);
    // nullptr unless the id names a table class.
    TDataPageBase* CreateTable(int32_t TableID, TDoc* doc) const;
    // The first registered table class whose TableTypeName is exactly the name.
    const TClassInfo* GetByName(const QString& KindName) const;

    // Registered classes inheriting from Base whose status lacks bit 8.
    int GetClassList(const TClassInfo* Base, QList<const TClassInfo*>& List) const;
    // The same for classes implementing the interface.
    int GetClassListIntf(const GUID& IID, QList<const TClassInfo*>& List) const;
    // Classes inheriting from Base whose status shares a bit with Option, with their ids.
    int GetClassListEx(const TClassInfo* Base, QList<const TClassInfo*>& Classes, QList<int32_t>& IDs,
                       int32_t Option) const;

private:
    int Num = -1;
    const TClassInfo* ClassArray[Capacity] = {};
    int32_t IDArray[Capacity] = {};
    int32_t FStatus[Capacity] = {};
};

// The program's registry, made at start and freed at the end.
TObjManager& ObjManager();

// Stored-table record: int32 class id (0 = none, and nothing follows), int32
// byte count, the table stream (one zlib stream at level 1 when packed).
void SaveTableToStream(TStream& stream, TDataPageBase* table, bool packed);
// The table (or a TSaveDataPage for an unregistered class), not added to doc;
// the caller owns it. An unpacked record is bounded by its byte count, a
// packed one inflates to at most maxSize bytes (-1: no bound). prepare sees
// a registered table before it reads itself (and runs its macros).
TDataPageBase* LoadTableFromStream(TStream& stream, TDoc* doc, bool packed, int64_t maxSize = -1,
                                   const std::function<void(TDataPageBase*)>& prepare = {});

// zlib stream of the bytes at a level (-1 the library's default).
QByteArray ZPack(const QByteArray& bytes, int level);
// Inflates one zlib stream in steps; raises EZDecompressionError on bad or cut
// data, or once the output passes maxSize bytes (-1: no bound).
QByteArray ZUnpack(const QByteArray& bytes, int64_t maxSize = -1);
KORVANE_EXCEPTION(EZDecompressionError, Exception)
