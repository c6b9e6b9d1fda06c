/*
 * Implements the document: a head, attributes and the table pages it owns, with binary and XML
 * storage, messages to its tables and the functions that macros call on it. TManageObjList holds
 * the tables and may be only partly loaded; a call that needs the rest runs OnNeedLoad, which
 * leads through MountData to the parent's NeedLoadDoc. SaveToStream, LoadFromStream and
 * LoadTableFromStream share one fixed order of fields, so they must change together. While
 * loading, list and document flags are set ahead of the work, which keeps nested calls from
 * starting a second load.
 */
#include "Doc.h"

#include "AttribList.h"
#include "DataPacket.h"
#include "DatapageEnv.h"
#include "MemoManager.h"
#include "ObjManager.h"
#include "PageSaver.h"
#include "Prompt.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <QFileInfo>
#include <algorithm>

KV_CLASS_IMPL(TDoc, TData) {}

namespace {

// Ends the reading of table records after a load error that was not raised on.
struct TDocLoadStop {};

// Types 1 to 3 mean that each table record is compressed by itself; other values store it plain.
bool packedType(int32_t t) { return t >= 1 && t <= 3; }

// Type 1 gives the fastest level, 2 the zlib default (-1) and 3 the strongest (9). Test packedType
// first, because 0 would also come out as 9.
int zlibLevel(int32_t t) { return t == 1 ? 1 : t == 2 ? -1 : 9; }

}  // namespace

// ---- TManageObjList

void TManageObjList::Clear()
{
    // The list is emptied before the first delete, so code run by a table's destructor finds no
    // half-destroyed neighbours in it. Tables go in reverse order of their position.
    std::vector<TDataPageBase*> list;
    list.swap(FList);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        delete *it;
    // An emptied list counts as complete, so a later Count() gives 0 and does not ask for a load.
    FLoadedAll = true;
    FCount = 0;
}

void TManageObjList::ClearPart()
{
    // Unloads a complete list down to the tables whose EnPreLoad() is true. FCount is not touched,
    // so Count() can go on reporting the full number without loading.
    if (!FLoadedAll)
        return;
    // Runs backwards so that erasing an entry does not shift the ones still to be checked.
    for (int i = static_cast<int>(FList.size()) - 1; i >= 0; --i)
        if (!FList[static_cast<size_t>(i)]->EnPreLoad()) {
            delete FList[static_cast<size_t>(i)];
            FList.erase(FList.begin() + i);
        }
    FLoadedAll = false;
}

void TManageObjList::LoadAll()
{
    if (FLoadedAll || !OnNeedLoad)
        return;
    // Set before the callback: calls made on this list during loading come back here and must
    // return at once instead of loading again.
    FLoadedAll = true;
    OnNeedLoad();
    FCount = static_cast<int>(FList.size());
}

void TManageObjList::Delete(int index)
{
    // Loading first makes the index refer to the full list, not to the preloaded part.
    LoadAll();
    if (index < 0 || index >= static_cast<int>(FList.size()))
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    delete FList[static_cast<size_t>(index)];
    FList.erase(FList.begin() + index);
}

int TManageObjList::IndexOf(TDataPageBase* item)
{
    LoadAll();
    auto it = std::find(FList.begin(), FList.end(), item);
    return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

void TManageObjList::Insert(int index, TDataPageBase* item)
{
    LoadAll();
    // An index outside the list is moved to the nearest end instead of raising: with 3 tables, 9
    // appends and -1 puts the item first.
    index = std::clamp(index, 0, static_cast<int>(FList.size()));
    FList.insert(FList.begin() + index, item);
}

void TManageObjList::Move(int cur, int to)
{
    LoadAll();
    const int n = static_cast<int>(FList.size());
    if (cur < 0 || cur >= n || to < 0 || to >= n)
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(cur < 0 || cur >= n ? cur : to));
    // The target is the position in the finished list. With A, B, C, Move(0, 2) takes A out,
    // leaving B, C, and inserts it at 2, giving B, C, A.
    TDataPageBase* t = FList[static_cast<size_t>(cur)];
    FList.erase(FList.begin() + cur);
    FList.insert(FList.begin() + to, t);
}

TDataPageBase* TManageObjList::Get(int index)
{
    // Loads only when the total is unknown or the index lies past the loaded part. On a partly
    // loaded list a small index therefore means a position among the loaded tables; the loops in
    // TDoc call GetTableCount() first, which loads all. A bad index gives nullptr, whereas Delete
    // raises.
    if (FCount < 0 || index >= static_cast<int>(FList.size()))
        LoadAll();
    return index >= 0 && index < static_cast<int>(FList.size()) ? FList[static_cast<size_t>(index)] : nullptr;
}

void TManageObjList::Extract(TDataPageBase* item)
{
    // Takes the item out without deleting it, so the caller becomes its owner. It searches only
    // what is loaded and never triggers a load.
    auto it = std::find(FList.begin(), FList.end(), item);
    if (it != FList.end())
        FList.erase(it);
}

int TManageObjList::Count()
{
    if (FLoadedAll)
        return static_cast<int>(FList.size());
    // A negative FCount means the total is unknown and only loading can tell it. Otherwise the
    // stored total answers: with FCount 5 and 2 tables loaded the result is 5, and with 3 loaded
    // against a stored 2 it is 3.
    if (FCount < 0)
        LoadAll();
    return std::max(FCount, static_cast<int>(FList.size()));
}

// ---- TDoc

TDoc::TDoc()
{
    // Must come first: it registers the classes and sets up the global state that the rest of the
    // constructor and later table creation use.
    InitDatapageUnit();
    Head.Version = 1000;
    Head.Name = QStringLiteral("分项工程");
    DefaultExt = DatapageConfig().DocExt;
    Filter = QStringLiteral("分项工程文件[*") + DefaultExt + QStringLiteral("]|*") + DefaultExt;
    // The callback captures this document, so it must not outlive it; the destructor removes it.
    FTables.OnNeedLoad = [this] { MountData(); };
    auto& make = DatapageConfig().PageSaverClass;
    FPageSaver = make ? make() : std::make_unique<TPageSaverMemory>();
}

TDoc::~TDoc()
{
    // Removed before the tables are freed, so a destructor that asks the list for something cannot
    // start loading a document that is going away.
    FTables.OnNeedLoad = nullptr;
    FTables.Clear();
}

void TDoc::SetMacroOrigin(const QString& fileName)
{
    const QFileInfo fi(fileName);
    // Loaded tables get SetParentDoc again after the origin is replaced. Tables not yet loaded are
    // left alone here; AddTable makes the same call when they arrive.
    FMacroOrigin = std::make_shared<TMacroOrigin>(fi.fileName(), fi.absolutePath());
    for (int i = 0; i < FTables.LoadedCount(); ++i)
        FTables.Loaded(i)->SetParentDoc(this);
}

void TDoc::SetMemoManagers(IMemoManager* memo, IMemoManager* attrib, IMemoManager* modify)
{
    FMemoManager = memo;
    FAttribManager = attrib;
    FModifyManager = modify;
}

IMemoManager* TDoc::GetMemoManager()
{
    // The parent is asked until it gives a manager, which is then kept. The attribute and modify
    // managers below work the same way, so passing null to SetMemoManagers makes the next call ask
    // again.
    if (!FMemoManager && FParent)
        FMemoManager = FParent->GetMemoManager(this);
    return FMemoManager;
}

IMemoManager* TDoc::GetAttribManager()
{
    if (!FAttribManager && FParent)
        FAttribManager = FParent->GetAttribManager(this);
    return FAttribManager;
}

IMemoManager* TDoc::GetModifyManager()
{
    if (!FModifyManager && FParent)
        FModifyManager = FParent->GetModifyManager(this);
    return FModifyManager;
}

void TDoc::AddTable(TDataPageBase* table)
{
    // The document owns the table from here on. Its name is put into upper case, which
    // SendMsgToName relies on because it compares names exactly.
    FTables.Add(table);
    table->TableName = table->TableName.toUpper();
    table->SetParentDoc(this);
    SetChanged(true);
}

int TDoc::DeleteTable(TDataPageBase* table)
{
    if (!table)
        return -1;
    // Returns the position the table had, or -1 if it is null or not in the list. IndexOf loads
    // the whole list first.
    const int i = FTables.IndexOf(table);
    if (i >= 0)
        FTables.Delete(i);
    // Only the pointer value is compared, so this works although the table may just have been
    // freed. A table known only as an alternate is dropped from the list but not deleted.
    FAltTables.removeAll(table);
    return i;
}

void TDoc::ClearTables() { FTables.Clear(); }

TDataPageBase* TDoc::TableByName(const QString& name)
{
    // Counting loads the whole list, so a lookup by name may fetch the document's data. Case is
    // ignored and the first match wins.
    for (int i = 0, n = GetTableCount(); i < n; ++i)
        if (TDataPageBase* t = FTables.Get(i); t && t->TableName.compare(name, Qt::CaseInsensitive) == 0)
            return t;
    return nullptr;
}

TDataPageBase* TDoc::TableByNameEx(const QString& name)
{
    // "A@B" means child table B of table A. Just the first @ splits the name, so in "A@B@C" table
    // A is asked for "B@C".
    const int at = name.indexOf(QLatin1Char('@'));
    if (at < 0)
        return TableByName(name);
    TDataPageBase* t = TableByName(name.left(at));
    return t ? t->TableByName(name.mid(at + 1)) : nullptr;
}

TDataPageBase* TDoc::TableByType(int32_t type)
{
    for (int i = 0, n = GetTableCount(); i < n; ++i)
        if (TDataPageBase* t = FTables.Get(i); t && t->TableType() == type)
            return t;
    return nullptr;
}

TDataPageBase* TDoc::TableByTypeEx(int32_t type)
{
    // A main type anywhere in the list wins over a subtype that stands earlier. The subtype is
    // compared in full here, while SendMsgTo looks only at its low 16 bits.
    if (TDataPageBase* t = TableByType(type))
        return t;
    for (int i = 0, n = GetTableCount(); i < n; ++i)
        if (TDataPageBase* t = FTables.Get(i); t && t->TableTypeSub() == type)
            return t;
    return nullptr;
}

TDataPageBase* TDoc::GetTables(int index)
{
    return index >= 0 && index < GetTableCount() ? FTables.Get(index) : nullptr;
}

int TDoc::GetTableCount()
{
    FTables.LoadAll();
    return FTables.Count();
}

void TDoc::AddAltTable(TDataPageBase* table)
{
    // Alternates are listed once and are not owned. They receive messages after the document's own
    // tables, but TableByName does not find them and SaveToStream does not write them.
    if (!FAltTables.contains(table))
        FAltTables.append(table);
}

void TDoc::SetAttribStr(const QString& name, const QString& value) { SetAttribValue(FAttribs, name, value); }

QString TDoc::GetAttribStr(const QString& name) const { return GetAttribValue(FAttribs, name); }

void TDoc::SetStatusSet(int n, bool v)
{
    // The mask keeps the shift within 0 to 31, so number 33 addresses bit 1.
    const uint32_t bit = 1u << (n & 31);
    FStatusSet = v ? (FStatusSet | bit) : (FStatusSet & ~bit);
}

// Any of the three sources is enough, so clearing bit 1 does not make the document writable while
// its parent is read-only or RunningReadOnly is set.
bool TDoc::GetReadOnly() { return (FParent && FParent->GetReadOnly()) || GetStatusSet(1) || RunningReadOnly; }

void TDoc::SetChanged(bool flag)
{
    // This call can only raise the mark; passing false does nothing. LoadFromStream resets
    // FChanged directly. The parent is marked before the event, which fires on each call, even if
    // the mark was already set.
    if (!flag)
        return;
    FChanged = true;
    if (FParent)
        FParent->SetChanged(true);
    if (OnDocChanged)
        OnDocChanged(this);
}

// ---- copying

void TDoc::AssignFrom(TDoc* source)
{
    if (!source)
        return;
    Head = source->Head;
    Level = source->Level;
    CurPageNo = source->CurPageNo;
    CurGroupNo = source->CurGroupNo;
    FStatusSet = source->FStatusSet;
    FIncludeTables = source->FIncludeTables;
    FShowStatus = source->FShowStatus;
    FAttribs = source->FAttribs;
    FRemi = source->FRemi;
    // The tables are copied right here, so MountData must not ask the parent for them later.
    FLoadedTables = true;
    // A plain assignment keeps this document's own unique id; only a copy made within a clone
    // takes over the source's.
    if (TDataPacket::CloneDepth() > 0)
        FUniqID = source->FUniqID;
    ClearTables();
    const int n = source->GetTableCount();
    for (int i = 0; i < n; ++i) {
        TDataPageBase* src = source->GetTables(i);
        // The copy has the same class as its source, and both type numbers are set before the
        // content is assigned.
        auto* t = static_cast<TDataPageBase*>(src->ClassType()->Create());
        t->SetTableType(src->TableType());
        t->SetTableTypeSub(src->TableTypeSub());
        t->AssignFrom(src);
        AddTable(t);
        // A table that fails to initialise is reported but stays in the document.
        if (!t->Initial())
            PromptMessageBox(QStringLiteral("初始化失败：") + t->TableName, QStringLiteral("提示"), MB_OK);
    }
}

void TDoc::CloneFrom(TDoc* source)
{
    // A temporary packet that exists only to run the copy inside TDataPacket::CloneFrom. Its
    // AssignFrom ignores the null argument passed below and copies Src to Self, and
    // TDoc::AssignFrom looks at CloneDepth() to decide about the unique id.
    struct TDepthRaiser : TDataPacket {
        TDoc* Self = nullptr;
        TDoc* Src = nullptr;
        void AssignFrom(TDataPacket*) override { Self->AssignFrom(Src); }
    } raiser;
    raiser.Self = this;
    raiser.Src = source;
    raiser.CloneFrom(nullptr);
}

TDoc* TDoc::Clone()
{
    auto* d = static_cast<TDoc*>(ClassType()->Create());
    // The parent is set first, so tables initialised during the copy can already reach the memo
    // managers through it. The caller owns the returned document.
    d->SetParent(FParent);
    d->CloneFrom(this);
    return d;
}

int TDoc::CopyMemoBuffer(IMemoManagerBuffer* dest, IMemoManagerBuffer* source, bool newIds)
{
    for (int i = 0, n = GetTableCount(); i < n; ++i)
        GetTables(i)->CopyMemoBuffer(dest, source, newIds);
    return 0;
}

TDataPageBase* TDoc::CreateTable(int32_t classId) { return ObjManager().CreateTable(classId, this); }

// ---- messages

int32_t TDoc::SendMsgToAll(TDataPageBase* sender, TDocMessage& m)
{
    // The result is the reply of the last table reached, or -1 if there was none. With a sender,
    // delivery goes through its SendMsgToTable; without one, the table and its direct children are
    // called here and the children's replies are dropped.
    int32_t r = -1;
    auto send = [&](TDataPageBase* t) {
        if (t && t != sender)
            r = sender ? sender->SendMsgToTable(t, m) : [&] {
                const int32_t a = t->DispatchMsg(nullptr, m);
                for (int i = 0, n = t->GetTableCount(); i < n; ++i)
                    if (TDataPageBase* c = t->GetTables(i))
                        c->DispatchMsg(nullptr, m);
                return a;
            }();
    };
    // The count is read once. If a handler removes tables, Get() gives nullptr for the missing
    // tail and send skips it.
    for (int i = 0, n = GetTableCount(); i < n; ++i)
        send(FTables.Get(i));
    // Loops over a copy of the list, so a handler may add or remove alternates meanwhile.
    for (TDataPageBase* t : QList<TDataPageBase*>(FAltTables))
        send(t);
    return r;
}

int32_t TDoc::SendMsgTo(TDataPageBase* sender, int32_t tagType, TDocMessage& m)
{
    int32_t r = -1;
    auto send = [&](TDataPageBase* t) {
        if (!t)
            return;
        // A table matches by its type or by the low 16 bits of its subtype: subtype 0x10005
        // answers to tag 5. The sender gets no message itself, but its children are still searched
        // below.
        if ((t->TableType() == tagType || (t->TableTypeSub() & 0xFFFF) == tagType) && t != sender)
            r = t->DispatchMsg(sender, m);
        if (t->GetTableCount() > 0) {
            const int32_t rc = t->SendMsgToChild(sender, tagType, m);
            // Here -1 means that no child answered, and it must not overwrite an earlier reply.
            if (rc != -1)
                r = rc;
        }
    };
    for (int i = 0, n = GetTableCount(); i < n; ++i)
        send(FTables.Get(i));
    for (TDataPageBase* t : QList<TDataPageBase*>(FAltTables))
        send(t);
    return r;
}

int32_t TDoc::SendMsgToName(TDataPageBase* sender, const QString& name, TDocMessage& m)
{
    int32_t r = -1;
    auto send = [&](TDataPageBase* t) {
        // The comparison is case-sensitive, unlike TableByName, so the name must be given in upper
        // case as AddTable stores it. Every table with that name is reached.
        if (!t || t->TableName != name)
            return;
        if (sender) {
            r = sender->SendMsgToTable(t, m);
        } else {
            r = t->DispatchMsg(nullptr, m);
            for (int i = 0, n = t->GetTableCount(); i < n; ++i)
                if (TDataPageBase* c = t->GetTables(i))
                    c->DispatchMsg(nullptr, m);
        }
    };
    for (int i = 0, n = GetTableCount(); i < n; ++i)
        send(FTables.Get(i));
    for (TDataPageBase* t : QList<TDataPageBase*>(FAltTables))
        send(t);
    return r;
}

int32_t TDoc::DispatchMsg(TDataPageBase*, TDocMessage& m)
{
    // The document answers only message 5: p1 tells whether status bit 0 is set here or in the
    // parent. The return value 5 marks it as answered, 0 as not handled.
    if (m.msg != 5)
        return 0;
    m.p1 = (GetStatusSet(0) || (FParent && FParent->GetStatusSet(0))) ? 1 : 0;
    return 5;
}

// ---- names and functions

bool TDoc::ExpGetValue(const QString& name, Variant& value)
{
    // A value name needs a table part: "T1$X" asks table T1 for "X". Without a $ the document has
    // no value to give, and FindValue goes on to the parent.
    const QString n = TransName(name);
    const int d = n.indexOf(QLatin1Char('$'));
    if (d < 0)
        return false;
    TDataPageBase* t = TableByName(n.left(d));
    return t && t->ExpGetValue(n.mid(d + 1), value);
}

bool TDoc::FindValue(const QString& name, Variant& value)
{
    return ExpGetValue(name, value) || (FParent && FParent->ExpGetValue(name, value));
}

bool TDoc::FindFunc(const QString& name, TVarList& args, Variant& result)
{
    // A name containing { skips the document's own functions and goes straight to the parent.
    if (!name.contains(QLatin1Char('{')) && ExpGetFunc(name, args, result))
        return true;
    return FParent && FParent->ExpGetFunc(name, args, result);
}

bool TDoc::ExpGetFunc(const QString& name, TVarList& args, Variant& result)
{
    const QString n = TransName(name);
    const int d = n.indexOf(QLatin1Char('$'));
    // The part before $ selects the table and the rest is its function. If the table does not
    // exist the call fails, and the document's own functions are not tried.
    if (d >= 0) {
        TDataPageBase* t = TableByName(n.left(d));
        return t && t->ExpGetFunc(n.mid(d + 1), args, result);
    }
    return DocFunction(n, args, result);
}

bool TDoc::DocFunction(const QString& name, TVarList& p, Variant& result)
{
    const size_t n = p.size();
    // Name and argument count must both fit. A known name with the wrong count falls through to
    // the final false, so FindFunc can still try the parent.
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };
    // Macros number tables from 1: 1 becomes index 0, while 0 becomes -1, for which GetTables
    // returns nullptr and the callers give an empty text.
    auto byIndex = [&]() -> TDataPageBase* { return GetTables(p[0].ToInteger() - 1); };

    if (is("TABLEEXISTS", 1)) {
        result = TableByName(p[0].ToString()) != nullptr;
    } else if (is("TABLE", 1)) {
        TDataPageBase* t = byIndex();
        result = t ? t->TableName : QString();
    } else if (is("TABLENAME", 1)) {
        TDataPageBase* t = byIndex();
        result = t ? t->Head.Name : QString();
    } else if (is("TABLETYPE", 1)) {
        TDataPageBase* t = byIndex();
        result = t ? t->TableTypeName() : QString();
    } else if (is("TABLETYPEBYNAME", 1)) {
        TDataPageBase* t = TableByName(p[0].ToString());
        result = t ? t->TableTypeName() : QString();
    } else if (is("TABLECOUNT", 0)) {
        result = GetTableCount();
    } else if (is("DOCNAME", 0)) {
        result = Head.Name;
    } else if (is("DOCID", 0)) {
        result = FID;
    } else if (is("DOCLEVEL", 0)) {
        result = Level;
    } else if (is("SETDOCSTATUS", 2)) {
        SetStatusSet(p[0].ToInteger(), p[1].ToBool());
        result = true;
    } else if (is("GETDOCSTATUS", 1)) {
        result = GetStatusSet(p[0].ToInteger());
    } else if (name == QLatin1String("CREATETABLE") && n >= 3 && n <= 5) {
        const QString tname = p[0].ToString().toUpper();
        // From here the function counts as handled: an early return true with this result tells
        // the macro that no table was made, because the name is taken, the class is unknown or
        // creation failed.
        result = false;
        if (TableByName(tname))
            return true;
        const TClassInfo* cls = ObjManager().GetByName(p[1].ToString());
        if (!cls)
            return true;
        const int32_t id = ObjManager().GetClassID(cls);
        TDataPageBase* t = ObjManager().CreateTable(id, this);
        if (!t)
            return true;
        if (!p[2].ToBool())
            t->SetStateSet(0, true);
        t->TableName = tname;
        if (n >= 4)
            t->Head.Name = p[3].ToString();
        if (n >= 5)
            t->FPrintFile = p[4].ToString();
        // The table joins the document before it is initialised, so its start-up code can find it
        // and its neighbours.
        AddTable(t);
        t->Initial();
        t->FisrtAppend();
        result = true;
        // Sent last, when the table is complete. The message carries a bare pointer; the document
        // remains the owner.
        SendMessageToForm(WM_TABLECREATED, 0, reinterpret_cast<LPARAM>(t));
    } else if (is("SAVEDOCXML", 1)) {
        const QString file = p[0].ToString() + QStringLiteral(".XML");
        // Asked before the file is written. A running macro answers for its own rights; otherwise
        // the origin of the document decides.
        if (FCalculatingMacro)
            FCalculatingMacro->CheckPrivilege(TMacroPrivilege::WriteFile, name, {file});
        else
            CheckMacroPrivilege(FMacroOrigin.get(), TMacroPrivilege::WriteFile, name, {file});
        // XMLEnCode writes the tables only while this flag is set, so it is forced on and put back
        // afterwards, also when saving raises.
        const bool keep = FIncludeTables;
        FIncludeTables = true;
        try {
            SaveToXMLFile(file);
        } catch (...) {
            FIncludeTables = keep;
            throw;
        }
        FIncludeTables = keep;
        result = true;
    } else if (is("SETDOCREADONLY", 1)) {
        // The result is the state before the change, and it includes a read-only parent or
        // RunningReadOnly.
        const bool old = GetReadOnly();
        SetReadOnly(p[0].ToBool());
        result = old;
    } else if (is("GETDOCATTRIBS", 1)) {
        result = GetAttribStr(p[0].ToString());
    } else if (is("GETDOCATTRIBVALS", 1)) {
        // A missing attribute or a text that is not a number gives 0.
        bool ok = false;
        const double d = GetAttribStr(p[0].ToString()).trimmed().toDouble(&ok);
        result = ok ? d : 0.0;
    } else if (is("SETDOCATTRIBS", 2)) {
        SetAttribStr(p[0].ToString(), p[1].ToString());
        result = true;
    } else {
        return false;
    }
    return true;
}

int TDoc::GetCalcList(QList<TDataPageBase*>& list, int32_t level)
{
    list.clear();
    for (int i = 0, n = GetTableCount(); i < n; ++i) {
        TDataPageBase* t = FTables.Get(i);
        // Keeps tables with a level from 0 up to but not including the limit, in ascending order,
        // with equal levels in document order. For A=2, B=0, C=2, D=5 and limit 5, D is left out
        // and the list becomes B, A, C.
        const int32_t l = t->GetCalcLevel();
        if (l < 0 || l >= level)
            continue;
        int at = 0;
        while (at < list.size() && list[at]->GetCalcLevel() <= l)
            ++at;
        list.insert(at, t);
    }
    return static_cast<int>(list.size());
}

// ---- loading on demand

void TDoc::MountData()
{
    // The flag is tested inside the lock, so a second caller that had to wait finds the work done.
    RunLocked(this, [this] {
        if (FLoadedTables)
            return;
        // Set before the parent is called, because loading works on this same document and may
        // come back here.
        FLoadedTables = true;
        if (!FParent)
            throw Exception(QStringLiteral("Error in Reload Document(no AllDoc)"));
        FParent->NeedLoadDoc(this);
    });
}

void TDoc::SetLoadedTables(bool flag)
{
    // Frees the tables that need not stay in memory. With false, the next full access goes through
    // MountData and fetches them from the parent again; with true, MountData returns without
    // loading.
    if (FTables.LoadedAll())
        FTables.ClearPart();
    FLoadedTables = flag;
}

// ---- streams

void TDoc::SaveToStream(TStream& s)
{
    // The order and width of these fields are the file format. The readers pick fields by version,
    // so a new field needs a new version number and a matching branch in both of them.
    WriteStreamString(s, Head.FileID);
    WriteStreamInteger(s, Head.Version);
    WriteStreamString(s, Head.Name);
    WriteStreamInteger(s, Head.Attrib);
    WriteStreamInteger(s, Level);
    WriteStreamWord(s, CurPageNo);
    WriteStreamWord(s, CurGroupNo);
    WriteStreamInteger(s, FID);
    WriteStreamCardinal(s, FStatusSet);
    WriteStreamBoolean(s, FIncludeTables);
    WriteStreamInteger(s, FShowStatus);
    WriteStreamString(s, JoinAttribLines(FAttribs));
    WriteStreamInteger(s, FRemi);
    WriteStreamInteger(s, FCompressType);
    WriteStreamString(s, FUniqID);
    WriteStreamString(s, FRems);
    // Without tables the stream only counts them: nothing is loaded for it.
    const int total = FIncludeTables ? GetTableCount() : FTables.Count();
    // Two counts follow each other: all tables of the document, then the records really present.
    // With 5 tables, 2 of them preloaded and tables not included, the stream holds 5 and then 2.
    WriteStreamInteger(s, total);
    QList<TDataPageBase*> tables;
    if (FIncludeTables) {
        for (int i = 0; i < total; ++i)
            tables.append(FTables.Get(i));
    } else {
        for (int i = 0; i < FTables.LoadedCount(); ++i)
            if (FTables.Loaded(i)->EnPreLoad())
                tables.append(FTables.Loaded(i));
    }
    WriteStreamInteger(s, static_cast<int32_t>(tables.size()));
    for (TDataPageBase* t : tables) {
        // Each table is written to memory first because its byte count, taken after packing,
        // stands before its data.
        TMemoryStream tmp;
        t->SaveToStream(tmp);
        QByteArray bytes = tmp.ToBytes();
        if (packedType(FCompressType))
            bytes = ZPack(bytes, zlibLevel(FCompressType));
        WriteStreamInteger(s, t->TableType());
        WriteStreamInteger(s, static_cast<int32_t>(bytes.size()));
        s.WriteBuffer(bytes.constData(), bytes.size());
    }
    // Uses the members and not the getters, so only managers already in use are saved and the
    // parent is not asked for new ones.
    for (IMemoManager* m : {FMemoManager, FAttribManager, FModifyManager})
        if (m)
            m->SaveIndex();
}

void TDoc::ReadTableRecord(TStream& s, bool packed)
{
    const int32_t id = ReadStreamInteger(s);
    int32_t n = 0;
    if (FLoadingVer >= 110) {
        n = ReadStreamInteger(s);
        if (n < 0)
            throw EInOutError(QStringLiteral("错误的文件类型"));
        // Checks the count against what is left in the stream before it is used to read or skip.
        s.CheckRemaining(n);
    } else {
        throw EInOutError(QStringLiteral("不支持的数据版本 < 110"));
    }
    std::unique_ptr<TDataPageBase> table;
    try {
        // A failure here is only reported. With no table, the code below puts the record into a
        // TSaveDataPage, so a table of unknown class still gets its place in the document.
        table.reset(CreateTable(id));
    } catch (const std::exception& e) {
        PromptMessageBox(QString::asprintf("创建表格%d失败:%s", id, e.what()), QStringLiteral("提示"), MB_OK);
    }
    const int64_t start = s.Position();
    // Passed to the error handler. It is null when no table could be made, even if a TSaveDataPage
    // has taken its place since.
    TDataPageBase* current = table.get();
    try {
        if (n > 0 && packed) {
            // All packed bytes are taken from the main stream at once; the table then reads from
            // its own unpacked buffer and cannot run into the next record.
            const QByteArray plain = ZUnpack(s.ReadBytes(n));
            TBytesReadStream in(plain);
            if (table) {
                table->LoadFromStream(in);
            } else {
                auto keeper = std::make_unique<TSaveDataPage>();
                keeper->SetParentDoc(this);
                keeper->LoadDataStream(in, plain.size());
                table = std::move(keeper);
            }
        } else if (table) {
            table->LoadFromStream(s);
        } else {
            if (n < 1)
                throw EInOutError(QStringLiteral("错误的文件类型"));
            auto keeper = std::make_unique<TSaveDataPage>();
            keeper->SetParentDoc(this);
            keeper->LoadDataStream(s, n);
            table = std::move(keeper);
        }
        // The count bounds the record whatever the kind read.
        if (n > 0)
            s.SetPosition(start + n);
    } catch (const std::exception& e) {
        // Without a handler the error is raised on. flaAbort ends loading quietly and keeps the
        // tables read so far; flaIgnore keeps this table with whatever it had read and goes on.
        TLoadErrorAction action = flaException;
        if (OnLoadError)
            OnLoadError(this, current, e, action);
        if (action == flaAbort)
            throw TDocLoadStop();
        if (action != flaIgnore)
            throw;
        if (table)
            AddTable(table.release());
        // A record with a byte count can be skipped whole; without one the rest is lost.
        if (packed || n > 0) {
            s.SetPosition(start + n);
            return;
        }
        throw TDocLoadStop();
    }
    // Until this point the smart pointer frees the table if anything raises; now the document owns
    // it.
    AddTable(table.release());
}

void TDoc::LoadFromStream(TStream& s)
{
    RecordFormatSwitches().RecordVersion = false;
    RecordFormatSwitches().StatusAndUniqID = true;
    const int64_t start = s.Position();
    const QString fileId = ReadStreamString(s);
    if (fileId != Head.FileID) {
        // The stream goes back to where it was, and no field of the document has been changed yet.
        s.SetPosition(start);
        throw EInOutError(QStringLiteral("错误的文件类型"));
    }
    // The version read is kept apart from Head.Version, so the next save uses the document's own
    // version and not the old one.
    FLoadingVer = ReadStreamInteger(s);
    Head.Name = ReadStreamString(s);
    Head.Attrib = ReadStreamInteger(s);
    RecordFormatSwitches().RecordVersion = FLoadingVer > 100;
    RecordFormatSwitches().StatusAndUniqID = true;
    Level = ReadStreamInteger(s);
    CurPageNo = ReadStreamWord(s);
    CurGroupNo = ReadStreamWord(s);
    bool include = true;
    // Fields came in steps: 120 added the id, status and include flag, 121 the show status and
    // attributes, 122 the compression type, 999 the unique id and total. Reading a field its
    // version lacks would shift everything after it.
    if (FLoadingVer < 120) {
        FStatusSet = 0;
        FID = 0;
    } else {
        FID = ReadStreamInteger(s);
        FStatusSet = ReadStreamCardinal(s);
        include = ReadStreamBoolean(s);
    }
    if (FLoadingVer < 121) {
        FShowStatus = 0;
    } else {
        FShowStatus = ReadStreamInteger(s);
        FAttribs = SplitAttribLines(ReadStreamString(s));
        FRemi = ReadStreamInteger(s);
    }
    FCompressType = FLoadingVer < 122 ? 0 : ReadStreamInteger(s);
    // -1 stands for an unknown total, which makes Count() load the tables to find out.
    int32_t total = -1;
    if (FLoadingVer < 999) {
        FUniqID.clear();
    } else {
        FUniqID = ReadStreamString(s);
        FRems = ReadStreamString(s);
        total = ReadStreamInteger(s);
    }
    FIncludeTables = include;
    ClearTables();
    // If the file holds no tables this stays false, so MountData will ask the parent when they are
    // needed.
    FLoadedTables = include;
    FTables.SetCount(total);
    // The list counts as complete while records are read, so nothing done by a table can start a
    // load on demand in the middle of this one.
    FTables.SetLoadedAll(true);
    // Runs on every way out, exceptions included. It gives the list its real state, and clears the
    // changed mark that AddTable set, since loading is not an edit.
    struct TFinish {
        TDoc* D;
        ~TFinish()
        {
            D->FTables.SetLoadedAll(D->FIncludeTables);
            D->FChanged = false;
        }
    } finish{this};
    // Above version 999 a file without its tables still has records for the preloaded ones; at 999
    // or below nothing follows.
    if (include || FLoadingVer > 999) {
        // Each record takes at least its class id.
        const int32_t m = ReadStreamCount(s, 4);
        const bool packed = packedType(FCompressType);
        // A stop request ends the loop but not the load: tables added so far stay, and no error
        // reaches the caller.
        try {
            for (int32_t i = 0; i < m; ++i)
                ReadTableRecord(s, packed);
        } catch (const TDocLoadStop&) {
        }
    }
}

bool TDoc::SaveToAloneFile(const QString& fileName)
{
    try {
        // Errors become a message to the user and a false result, so callers must check the
        // result.
        SaveBytesAtomically(fileName, [this](TStream& s) { SaveToStream(s); });
        return true;
    } catch (const std::exception&) {
        PromptMessageBox(QStringLiteral("文档保存失败"), QStringLiteral("提示"), MB_OK | MB_ICONERROR);
        return false;
    }
}

bool TDoc::LoadFromAloneFile(const QString& fileName, QString* why)
{
    if (!QFileInfo::exists(fileName)) {
        if (why)
            *why = QStringLiteral("文件不存在");
        return false;
    }
    try {
        TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
        // Set before reading, so each table added gets SetParentDoc with the new origin in place.
        // If reading fails halfway, the document keeps what was read up to then.
        SetMacroOrigin(fileName);
        LoadFromStream(fs);
        return true;
    } catch (const std::exception&) {
        if (why)
            *why = ExceptionText(std::current_exception());
        return false;
    }
}

bool TDoc::LoadTableFromStream(TStream& s, TDataPageBase* table)
{
    // Read the head and the records' frames without keeping any table.
    const int64_t start = s.Position();
    // The head fields of this document are overwritten and its tables freed below, so call it on a
    // document made for this purpose, and never with a table that the document itself owns.
    const QString fileId = ReadStreamString(s);
    if (fileId != Head.FileID) {
        s.SetPosition(start);
        throw EInOutError(QStringLiteral("错误的文件类型"));
    }
    FLoadingVer = ReadStreamInteger(s);
    Head.Name = ReadStreamString(s);
    Head.Attrib = ReadStreamInteger(s);
    Level = ReadStreamInteger(s);
    CurPageNo = ReadStreamWord(s);
    CurGroupNo = ReadStreamWord(s);
    bool include = true;
    if (FLoadingVer >= 120) {
        FID = ReadStreamInteger(s);
        FStatusSet = ReadStreamCardinal(s);
        include = ReadStreamBoolean(s);
    }
    if (FLoadingVer >= 121) {
        FShowStatus = ReadStreamInteger(s);
        FAttribs = SplitAttribLines(ReadStreamString(s));
        FRemi = ReadStreamInteger(s);
    }
    FCompressType = FLoadingVer < 122 ? 0 : ReadStreamInteger(s);
    if (FLoadingVer >= 999) {
        FUniqID = ReadStreamString(s);
        FRems = ReadStreamString(s);
        // The total is read only to move on to the record count.
        ReadStreamInteger(s);
    }
    ClearTables();
    if (!(include || FLoadingVer > 999))
        return false;
    if (FLoadingVer < 110)
        throw EInOutError(QStringLiteral("不支持的数据版本 < 110"));
    const bool packed = packedType(FCompressType);
    const int32_t m = ReadStreamCount(s, 4);
    for (int32_t i = 0; i < m; ++i) {
        const int32_t id = ReadStreamInteger(s);
        const int32_t n = ReadStreamInteger(s);
        if (n < 0)
            throw EInOutError(QStringLiteral("错误的文件类型"));
        const QByteArray raw = s.ReadBytes(n);
        // The type is compared first, so records of other kinds are passed over without unpacking.
        if (id != table->TableType())
            continue;
        const QByteArray plain = packed && n > 0 ? ZUnpack(raw) : raw;
        // The name lies inside the record, so a temporary page reads it. That uses up its stream,
        // and the real table therefore starts again on a fresh one over the same bytes.
        TSaveDataPage probe;
        TBytesReadStream in(plain);
        probe.LoadDataStream(in, plain.size());
        if (probe.TableName.compare(table->TableName, Qt::CaseInsensitive) != 0)
            continue;
        TBytesReadStream body(plain);
        table->LoadFromStream(body);
        return true;
    }
    return false;
}

// ---- XML

void TDoc::XMLEnCode(TXMLNode node)
{
    WriteXMLAttrInteger(node, QStringLiteral("DocType"), FDocType);
    WriteXMLText(node, QStringLiteral("FileID"), Head.FileID);
    WriteXMLInteger(node, QStringLiteral("Version"), Head.Version);
    WriteXMLText(node, QStringLiteral("Name"), Head.Name);
    WriteXMLInteger(node, QStringLiteral("Attrib"), Head.Attrib);
    WriteXMLInteger(node, QStringLiteral("Level"), Level);
    WriteXMLWord(node, QStringLiteral("CurPageNo"), CurPageNo);
    WriteXMLWord(node, QStringLiteral("CurGroupNo"), CurGroupNo);
    WriteXMLInteger(node, QStringLiteral("DocID"), FID);
    WriteXMLCardinal(node, QStringLiteral("StatusSet"), FStatusSet);
    WriteXMLBoolean(node, QStringLiteral("IncludeTables"), FIncludeTables);
    WriteXMLInteger(node, QStringLiteral("ShowStatus"), FShowStatus);
    WriteXMLStrings(node, QStringLiteral("Attribs"), FAttribs);
    // With tables included, counting them loads the whole document. FUniqID, FRems, FRemi and the
    // compression type are not written to XML.
    if (FIncludeTables) {
        TXMLNode tables = AddXMLChild(node, QStringLiteral("ChildTables"));
        for (int i = 0, n = GetTableCount(); i < n; ++i)
            GetTables(i)->XMLEnCode(AddXMLChild(tables, QStringLiteral("Table")));
    }
}

void TDoc::XMLDecode(TXMLNode node)
{
    Head.FileID = ReadXMLText(node, QStringLiteral("FileID"));
    Head.Version = ReadXMLInteger(node, QStringLiteral("Version"));
    Head.Name = ReadXMLText(node, QStringLiteral("Name"));
    Head.Attrib = ReadXMLInteger(node, QStringLiteral("Attrib"));
    Level = ReadXMLInteger(node, QStringLiteral("Level"));
    CurPageNo = ReadXMLWord(node, QStringLiteral("CurPageNo"));
    CurGroupNo = ReadXMLWord(node, QStringLiteral("CurGroupNo"));
    FID = ReadXMLInteger(node, QStringLiteral("DocID"));
    FStatusSet = ReadXMLCardinal(node, QStringLiteral("StatusSet"));
    FIncludeTables = ReadXMLBoolean(node, QStringLiteral("IncludeTables"));
    FShowStatus = ReadXMLInteger(node, QStringLiteral("ShowStatus"));
    ReadXMLStrings(node, QStringLiteral("Attribs"), FAttribs);
    ClearTables();
    if (!FIncludeTables)
        return;
    // The tables come from this node, so a later access must not fetch them from the parent.
    FLoadedTables = true;
    TXMLNode tables;
    // Takes the first element with this name, in any case. If there is none, the document simply
    // stays without tables.
    for (TXMLNode c : node.ChildElements())
        if (c.NodeName().compare(QLatin1String("ChildTables"), Qt::CaseInsensitive) == 0) {
            tables = c;
            break;
        }
    if (!tables)
        return;
    for (TXMLNode e : tables.ChildElements()) {
        // Unlike the stream reader, a class that cannot be made raises here instead of being kept
        // as a TSaveDataPage. Tables decoded before it stay in the list.
        std::unique_ptr<TDataPageBase> t(CreateTable(ReadXMLAttrInteger(e, QStringLiteral("TableType"))));
        if (!t)
            throw EInOutError(QStringLiteral("错误的文件类型"));
        t->XMLDecode(e);
        // Added straight to the list and not through AddTable, so decoding does not mark the
        // document as changed.
        FTables.Add(t.release());
    }
}
