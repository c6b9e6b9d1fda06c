// TDoc: a document, an ordered list of tables with its head, attributes,
// status bits, undo store and memo stores, that routes messages, macro
// functions and variables between its tables and its project.
#pragma once

#include "DataPage.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// TDoc holds this type in a unique_ptr while it is still incomplete here, so the TDoc constructor
// and destructor have to be defined in a place that sees the full TPageSaver.
class TPageSaver;
class TDoc;

// The tables of a document, which may be loaded only in part.
class TManageObjList {
public:
    using TNeedLoad = std::function<void()>;

    TManageObjList() = default;
    ~TManageObjList() { Clear(); }
    // The list holds raw pointers and its destructor calls Clear, so a copy would run Clear over
    // the same tables a second time.
    TManageObjList(const TManageObjList&) = delete;
    TManageObjList& operator=(const TManageObjList&) = delete;

    void Clear();
    // Frees the tables without EnPreLoad, only when all are loaded.
    void ClearPart();
    // Appends without looking for null or a duplicate, and leaves FCount as it was.
    void Add(TDataPageBase* item) { FList.push_back(item); }
    void Delete(int index);
    int IndexOf(TDataPageBase* item);
    void Insert(int index, TDataPageBase* item);
    void Move(int cur, int to);
    TDataPageBase* Get(int index);
    // Removes the item without freeing it.
    void Extract(TDataPageBase* item);
    int Count();
    // Counts only the tables held now and does not trigger OnNeedLoad, so it can be used while the
    // list is partly loaded.
    int LoadedCount() const { return static_cast<int>(FList.size()); }
    // The index is not checked: it must lie in 0 to LoadedCount() - 1. A negative one turns into a
    // huge size_t.
    TDataPageBase* Loaded(int index) const { return FList[static_cast<size_t>(index)]; }
    // Records a number only; FList is neither grown nor cut to match.
    void SetCount(int v) { FCount = v; }
    bool LoadedAll() const { return FLoadedAll; }
    void SetLoadedAll(bool v) { FLoadedAll = v; }
    // The handler gets no arguments, so it must already know which list it is to fill.
    TNeedLoad OnNeedLoad;

    // Asks OnNeedLoad for the tables not held.
    void LoadAll();

private:
    // The vector does not free what its pointers refer to; erasing an entry by itself leaves the
    // table alive.
    std::vector<TDataPageBase*> FList;
    bool FLoadedAll = true;
    int FCount = 0;
};

// What a document asks of its project.
class TDocParent {
public:
    virtual ~TDocParent() = default;
    virtual void SetChanged(bool flag) = 0;
    virtual bool GetReadOnly() = 0;
    virtual bool GetStatusSet(int n) = 0;
    virtual bool ExpGetValue(const QString& name, Variant& value) = 0;
    virtual bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) = 0;
    // Loads the document's tables that were left in the project's storage.
    virtual void NeedLoadDoc(TDoc* doc) = 0;
    // A project without stores of its own need not override these three; callers must then be
    // ready for nullptr.
    virtual IMemoManager* GetMemoManager(TDoc* doc) { (void)doc; return nullptr; }
    virtual IMemoManager* GetAttribManager(TDoc* doc) { (void)doc; return nullptr; }
    virtual IMemoManager* GetModifyManager(TDoc* doc) { (void)doc; return nullptr; }
};

// An OnLoadError handler gives its answer by setting Action, which is passed by reference.
enum TLoadErrorAction { flaException, flaAbort, flaIgnore };
using TLoadErrorEvent =
    std::function<void(TDoc* Sender, TDataPageBase* Obj, const std::exception& E, TLoadErrorAction& Action)>;

class TDoc : public TData {
    KV_CLASS(TDoc)
public:
    TDoc();
    ~TDoc() override;

    virtual void AssignFrom(TDoc* source);
    virtual void CloneFrom(TDoc* source);
    virtual int CopyMemoBuffer(IMemoManagerBuffer* dest, IMemoManagerBuffer* source, bool newIds);
    virtual TDoc* Clone();
    virtual TDataPageBase* CreateTable(int32_t classId);
    // The message is passed by non-const reference, so what a receiver writes into it is seen by
    // the sender and by later receivers of the same object.
    virtual int32_t DispatchMsg(TDataPageBase* sender, TDocMessage& message);
    virtual void SetChanged(bool flag);
    virtual QString TransName(const QString& name) { return name; }
    virtual QString GetTableName() { return Head.Name; }
    virtual bool GetReadOnly();
    // Read-only is kept as bit 1 of FStatusSet (value 2). RunningReadOnly is a separate field and
    // is not touched here.
    virtual void SetReadOnly(bool flag) { SetStatusSet(1, flag); }
    virtual IMemoManager* GetMemoManager();
    virtual IMemoManager* GetAttribManager();
    virtual IMemoManager* GetModifyManager();

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    bool SaveToAloneFile(const QString& fileName);
    // why (when given) gets the reason a file could not be read.
    bool LoadFromAloneFile(const QString& fileName, QString* why = nullptr);
    // Loads the matching record of a document stream into table.
    bool LoadTableFromStream(TStream& stream, TDataPageBase* table);

    void AddTable(TDataPageBase* table);
    int DeleteTable(TDataPageBase* table);
    void ClearTables();
    void MoveTable(int from, int to) { FTables.Move(from, to); }
    int IndexOfTable(TDataPageBase* table) { return FTables.IndexOf(table); }
    TDataPageBase* TableByName(const QString& name);
    TDataPageBase* TableByNameEx(const QString& name);
    TDataPageBase* TableByType(int32_t type);
    TDataPageBase* TableByTypeEx(int32_t type);
    TDataPageBase* GetTables(int index);
    int GetTableCount();
    int TableCount() { return GetTableCount(); }
    void AddAltTable(TDataPageBase* table);
    // Drops the pointers only; the tables themselves are not freed.
    void ClearAltTable() { FAltTables.clear(); }
    // Hands out the live list, so changes made through it bypass AddTable and DeleteTable.
    TManageObjList& Tables() { return FTables; }

    void SetAttribStr(const QString& name, const QString& value);
    QString GetAttribStr(const QString& name) const;
    // The mask keeps the shift within 0 to 31, so n = 33 reads bit 1. With FStatusSet = 0x42, bits
    // 1 and 6 read true and the others false.
    bool GetStatusSet(int n) const { return (FStatusSet >> (n & 31)) & 1u; }
    void SetStatusSet(int n, bool v);
    // Writes the flag directly instead of calling SetChanged, so neither OnDocChanged nor the
    // parent hears of it.
    void ClearChangedStatus() { FChanged = false; }

    int32_t SendMsgToAll(TDataPageBase* sender, TDocMessage& message);
    int32_t SendMsgTo(TDataPageBase* sender, int32_t tagType, TDocMessage& message);
    int32_t SendMsgToName(TDataPageBase* sender, const QString& name, TDocMessage& message);

    bool ExpGetValue(const QString& name, Variant& value);
    bool FindValue(const QString& name, Variant& value);
    bool FindFunc(const QString& name, TVarList& args, Variant& result);
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result);

    // Tables of level >= 0 below level, ascending by level.
    int GetCalcList(QList<TDataPageBase*>& list, int32_t level);

    void MountData();
    void SetLoadedTables(bool flag);

    // Origin shared by the interpreters of this document's tables.
    const std::shared_ptr<TMacroOrigin>& MacroOrigin() const { return FMacroOrigin; }
    void SetMacroOrigin(const QString& fileName);

    bool Changed() const { return FChanged; }
    int32_t LoadingVer() const { return FLoadingVer; }
    bool LoadedTables() const { return FLoadedTables; }
    bool IncludeTables() const { return FIncludeTables; }
    void SetIncludeTables(bool v) { FIncludeTables = v; }
    int32_t ID() const { return FID; }
    void SetID(int32_t v) { FID = v; }
    int32_t CompressType() const { return FCompressType; }
    void SetCompressType(int32_t v) { FCompressType = v; }
    int32_t ShowStatus() const { return FShowStatus; }
    void SetShowStatus(int32_t v) { FShowStatus = v; }
    uint32_t StatusSetValue() const { return FStatusSet; }
    // A reference to the stored list: edits take effect at once, without passing through
    // SetAttribStr.
    QStringList& AttribsList() { return FAttribs; }
    int32_t Remi() const { return FRemi; }
    void SetRemi(int32_t v) { FRemi = v; }
    // The document keeps ownership, so callers must not delete the result; it is null while no
    // saver is set.
    TPageSaver* PageSaver() const { return FPageSaver.get(); }
    // Built anew on each call: a UniqIDStr of "12" gives "@_12".
    QString DocNameID() { return QStringLiteral("@_") + UniqIDStr(); }
    // The version can only rise here: after 5, a call with 3 leaves 5.
    void SetVersion(int32_t v) { Head.Version = std::max(Head.Version, v); }
    bool IsHide() const { return GetStatusSet(6); }
    bool IsSelected() const { return GetStatusSet(7); }
    TDocParent* Parent() const { return FParent; }
    // Stores the pointer without taking ownership, so the project must outlive its use by the
    // document, or be replaced with nullptr first.
    void SetParent(TDocParent* p) { FParent = p; }
    void SetMemoManagers(IMemoManager* memo, IMemoManager* attrib, IMemoManager* modify);

    TLoadErrorEvent OnLoadError;
    std::function<void(TObject*)> OnDocChanged;
    int32_t FDocType = 8000;
    TTableHead Head;
    int32_t Level = 0;
    uint16_t CurPageNo = 0;
    uint16_t CurGroupNo = 0;
    QString Filter;
    QString DefaultExt;
    bool RunningReadOnly = false;

private:
    bool DocFunction(const QString& name, TVarList& args, Variant& result);
    // Reads one table record; the table or keeper is added to the list.
    void ReadTableRecord(TStream& stream, bool packed);

    // Members are destroyed in reverse order, so this list goes after the page saver, the
    // attributes and the macro origin declared below it. Tables still held at that point must not
    // reach for those members while being cleared.
    TManageObjList FTables;
    bool FChanged = false;
    int32_t FLoadingVer = 0;
    std::unique_ptr<TPageSaver> FPageSaver;
    bool FLoadedTables = true;
    bool FIncludeTables = true;
    // One bit per status, 32 in all; bit 1 is read-only, bit 6 hidden and bit 7 selected.
    uint32_t FStatusSet = 0;
    int32_t FID = 0;
    int32_t FShowStatus = 0;
    int32_t FCompressType = 0;
    QStringList FAttribs;
    int32_t FRemi = 0;
    IMemoManager* FMemoManager = nullptr;
    IMemoManager* FAttribManager = nullptr;
    IMemoManager* FModifyManager = nullptr;
    // Held apart from FTables; destroying this QList frees none of the tables it points to.
    QList<TDataPageBase*> FAltTables;
    TDocParent* FParent = nullptr;
    std::shared_ptr<TMacroOrigin> FMacroOrigin;
};
