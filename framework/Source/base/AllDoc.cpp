/*
 * Keeps a project's documents in one flat, ordered list whose tree shape lies in the Level of each
 * entry, and moves that list to and from a stream, XML, a plain file or a document storage.
 * Documents added by AddDoc or InsertDoc get a fresh ID, and BindDoc gives them their parent and
 * macro origin. Memo, attribute and modify stores are opened on first request from FStorageFile,
 * once for the project and once per document. They are handed out as plain pointers, so documents
 * must be detached before a store is released. Macro names with a braced prefix go to a single
 * document, other function names to ProjectFunction.
 */
#include "AllDoc.h"

#include "AttribList.h"
#include "DatapageEnv.h"
#include "MacroTrust.h"
#include "MemoMan.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "RegexUtils.h"
#include "StreamUtils.h"
#include "SysDir.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <QFileInfo>
#include <algorithm>
#include <set>

KV_CLASS_IMPL(TAllDoc, TData) {}

namespace {
// Being negative, the marker cannot be mistaken for a document count, which is what a stream
// without the marker begins with; LoadFromStream tells the two layouts apart by it.
constexpr int32_t kProjectMarker = -788;
constexpr uint32_t WM_DOCCREATED = WM_USER + 2102;  // 3126
constexpr uint32_t WM_DOCCOPIED = WM_USER + 2118;   // 3142

// Indexed by store kind: 0 memo, 1 attribute, 2 modify. OpenDocMemoManager and TransOldAttribs
// append the document's ID to these names, so the order has to match the kinds passed by the
// per-document getters.
const QString kIndexNames[3] = {MemoManIndexName, AttribManIndexName, ModifyManIndexName};
}  // namespace

TAllDoc::TAllDoc() { InitDatapageUnit(); }

TAllDoc::~TAllDoc()
{
    // Documents go before the stores, since they may still hold plain pointers to managers that
    // ReleaseStores frees.
    Docs.clear();
    FSysDoc.reset();
    ReleaseStores();
}

void TAllDoc::ReleaseStores()
{
    // Detaching comes first: FDocStores and the three project managers own the objects the
    // documents point to. The getters open new managers on the next request.
    for (auto& d : Docs)
        d->SetMemoManagers(nullptr, nullptr, nullptr);
    FDocStores.clear();
    FMemoManager.reset();
    FAttribManager.reset();
    FModifyManager.reset();
}

void TAllDoc::SetStorageFile(const std::shared_ptr<IDocumentStorage>& stg)
{
    // The open managers were built on the previous storage, so they are dropped before the switch;
    // the getters then reopen them from the new one.
    ReleaseStores();
    FStorageFile = stg;
}

void TAllDoc::SetSysDoc(TDoc* doc)
{
    // Takes ownership of doc and frees the system document held before; nil just removes it.
    FSysDoc.reset(doc);
    if (doc)
        doc->SetParent(this);
}

void TAllDoc::SetMacroOrigin(const QString& fileName)
{
    const QFileInfo fi(fileName);
    FMacroOrigin = std::make_shared<TMacroOrigin>(fi.fileName(), fi.absolutePath());
    // Documents already in the list are told here, later ones get the same path from BindDoc.
    for (auto& d : Docs)
        d->SetMacroOrigin(fileName);
}

// ---- copying

void TAllDoc::AssignFrom(TAllDoc* source)
{
    // Without the self check, the clearing below would destroy the very documents that are to be
    // copied.
    if (!source || source == this)
        return;
    FSysDoc.reset();
    if (TDoc* s = source->FSysDoc.get()) {
        auto* d = static_cast<TDoc*>(s->ClassType()->Create());
        d->AssignFrom(s);
        FSysDoc.reset(d);
    }
    FStatusSet = source->FStatusSet;
    FRemi = source->FRemi;
    FAttribs = source->FAttribs;
    // The unique ID is copied only inside a clone. A plain assignment keeps the project's own
    // identity.
    if (TDataPacket::CloneDepth() > 0)
        FUniqID = source->FUniqID;
    Docs.clear();
    for (auto& s : source->Docs) {
        auto* d = static_cast<TDoc*>(s->ClassType()->Create());
        d->SetParent(this);
        d->AssignFrom(s.get());
        // AddDoc numbers the copies afresh after AssignFrom, so source IDs 3 and 7 become 1 and 2
        // here.
        AddDoc(d);
    }
}

void TAllDoc::CloneFrom(TAllDoc* source)
{
    // A packet's CloneFrom is what raises the clone depth.
    struct TDepthRaiser : TDataPacket {
        TAllDoc* Self = nullptr;
        TAllDoc* Src = nullptr;
        void AssignFrom(TDataPacket*) override { Self->AssignFrom(Src); }
    } raiser;
    // The project is not what gets cloned by the packet call: raiser's CloneFrom lifts the depth
    // and calls its AssignFrom override, which ignores the nil argument and runs the project's
    // AssignFrom. That one then sees CloneDepth() above 0 and copies FUniqID too.
    raiser.Self = this;
    raiser.Src = source;
    raiser.CloneFrom(nullptr);
}

TAllDoc* TAllDoc::Clone()
{
    auto* p = static_cast<TAllDoc*>(ClassType()->Create());
    p->CloneFrom(this);
    return p;
}

int TAllDoc::CopyMemoBuffer(IMemoManagerBuffer* des, IMemoManagerBuffer* sou, bool GenNewId)
{
    for (auto& d : Docs)
        d->CopyMemoBuffer(des, sou, GenNewId);
    return 0;
}

// ---- the document list

TDoc* TAllDoc::CreateDoc(int32_t classId)
{
    // Class id 10000 is created as 8000, so streams and XML that carry either id give the same
    // class.
    if (classId == 10000)
        classId = 8000;
    const TClassInfo* cls = ObjManager().GetByID(classId);
    // The id may come straight from a stream or an XML attribute, so it is checked to name a TDoc
    // descendant before anything is created. Nil means an unknown or unsuitable id; the loading
    // callers turn that into EInOutError.
    if (!cls || !cls->InheritsFrom(TDoc::StaticClass()))
        return nullptr;
    return dynamic_cast<TDoc*>(ObjManager().CreateObject(classId, this));
}

void TAllDoc::BindDoc(TDoc* doc)
{
    doc->SetParent(this);
    if (FMacroOrigin)
        doc->SetMacroOrigin(FMacroOrigin->DocumentFolder() + QLatin1Char('/') + FMacroOrigin->DocumentName());
}

int32_t TAllDoc::NewDocID() const
{
    // One above the highest ID in use, gaps left alone: 1, 2 and 7 give 8, an empty list gives 1.
    // The result is thus never 0 for non-negative IDs, and ReadDocuments treats 0 as not yet
    // numbered.
    int32_t id = 0;
    for (auto& d : Docs)
        id = std::max(id, d->ID());
    return id + 1;
}

void TAllDoc::AddDoc(TDoc* doc)
{
    // Takes ownership of doc and overwrites whatever ID it had. The number is drawn before doc
    // joins the list, so its old ID has no influence on it.
    doc->SetID(NewDocID());
    BindDoc(doc);
    Docs.emplace_back(doc);
}

void TAllDoc::InsertDoc(TDoc* doc, int index)
{
    doc->SetID(NewDocID());
    BindDoc(doc);
    // An index equal to the count is allowed and appends; negative ones insert at the front.
    index = std::clamp(index, 0, GetCount());
    Docs.emplace(Docs.begin() + index, doc);
}

int TAllDoc::IndexOfDoc(TDoc* doc) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (Docs[static_cast<size_t>(i)].get() == doc)
            return i;
    return -1;
}

int TAllDoc::DeleteDoc(TDoc* doc)
{
    if (!doc)
        return -1;
    // The storage is asked first, while doc still exists. Then doc lets go of its managers, is
    // freed, and last its stores are erased, so no manager disappears under a living document.
    // From there on the pointer serves merely as a map key.
    if (FStorageFile)
        FStorageFile->DeleteDocument(doc);
    const int i = IndexOfDoc(doc);
    doc->SetMemoManagers(nullptr, nullptr, nullptr);
    // A document outside the list is freed as well, so doc is invalid after the call in both
    // cases; -1 then reports that it was not listed.
    if (i >= 0)
        Docs.erase(Docs.begin() + i);
    else
        delete doc;
    FDocStores.erase(doc);
    return i;
}

bool TAllDoc::DeleteDocEx(TDoc* doc, bool DelChild)
{
    const int i = IndexOfDoc(doc);
    if (i < 0)
        return false;
    // The subtree is the run of entries after doc with a greater Level. It is gathered as pointers
    // beforehand because each deletion shifts the indexes. With levels 0,1,2,1,0, deleting the
    // entry at index 1 also takes index 2 and stops at index 3.
    std::vector<TDoc*> subtree{doc};
    for (int k = i + 1; k < GetCount() && Docs[static_cast<size_t>(k)]->Level > doc->Level; ++k)
        subtree.push_back(Docs[static_cast<size_t>(k)].get());
    // A document with descendants is refused unless DelChild is set, and nothing has been changed
    // by then.
    if (subtree.size() > 1 && !DelChild)
        return false;
    for (TDoc* d : subtree)
        DeleteDoc(d);
    return true;
}

void TAllDoc::MoveDoc(int from, int to)
{
    if (from < 0 || from >= GetCount())
        return;
    // to is the final index, counted after the removal. With four documents, moving 1 to 3 leaves
    // three, and inserting at 3 puts the document last. Level is not adjusted and descendants do
    // not move along.
    to = std::clamp(to, 0, GetCount() - 1);
    auto d = std::move(Docs[static_cast<size_t>(from)]);
    Docs.erase(Docs.begin() + from);
    Docs.insert(Docs.begin() + to, std::move(d));
}

void TAllDoc::MoveDocTo(TDoc* doc, int to)
{
    const int i = IndexOfDoc(doc);
    if (i >= 0)
        MoveDoc(i, to);
}

TDoc* TAllDoc::DocByNum(int i) const
{
    return i >= 0 && i < GetCount() ? Docs[static_cast<size_t>(i)].get() : nullptr;
}

TDoc* TAllDoc::DocByID(int32_t id) const
{
    for (auto& d : Docs)
        if (d->ID() == id)
            return d.get();
    return nullptr;
}

TDoc* TAllDoc::DocByName(const QString& name) const
{
    // The "@_" form looks up by unique ID alone, with no fall back to table names. Otherwise the
    // first table name that matches, ignoring case, wins.
    if (name.startsWith(QLatin1String("@_"))) {
        const QString id = name.mid(2);
        for (auto& d : Docs)
            if (d->UniqIDStr() == id)
                return d.get();
        return nullptr;
    }
    for (auto& d : Docs)
        if (d->GetTableName().compare(name, Qt::CaseInsensitive) == 0)
            return d.get();
    return nullptr;
}

QString TAllDoc::DocNameID(TDoc* doc, bool EnID)
{
    return EnID ? QStringLiteral("@_") + doc->UniqIDStr() : doc->GetTableName();
}

int TAllDoc::GetChilds(QStringList& list) const
{
    list.clear();
    for (auto& d : Docs)
        list.append(d->GetTableName());
    return list.size();
}

namespace {
// Indexes counted by GetChildCount / GetChildName; false when the name is unknown.
bool childIndexes(const TAllDoc& p, const QString& name, bool InChilds, std::vector<int>& out)
{
    out.clear();
    // An empty name stands for the project itself: its children are the level 0 documents, or the
    // whole list with InChilds.
    if (name.isEmpty()) {
        for (int i = 0; i < p.GetCount(); ++i)
            if (InChilds || p.DocByNum(i)->Level == 0)
                out.push_back(i);
        return true;
    }
    TDoc* doc = p.DocByName(name);
    if (!doc)
        return false;
    const int i = p.IndexOfDoc(doc);
    // Stops at the first entry that is not deeper than doc. For levels 0,1,2,1,0 and the first
    // document, InChilds yields indexes 1, 2 and 3, without it just 1 and 3.
    for (int k = i + 1; k < p.GetCount() && p.DocByNum(k)->Level > doc->Level; ++k)
        if (InChilds || p.DocByNum(k)->Level == doc->Level + 1)
            out.push_back(k);
    return true;
}
}  // namespace

int TAllDoc::GetChildCount(const QString& name, bool InChilds) const
{
    std::vector<int> idx;
    // -1 marks an unknown name, which keeps it apart from a known document without children (0).
    return childIndexes(*this, name, InChilds, idx) ? static_cast<int>(idx.size()) : -1;
}

QString TAllDoc::GetChildName(const QString& name, int n, bool EnID, bool TrueID, bool InChilds)
{
    (void)TrueID;
    std::vector<int> idx;
    // n counts from 1; values out of range and unknown names give an empty string.
    if (!childIndexes(*this, name, InChilds, idx) || n < 1 || n > static_cast<int>(idx.size()))
        return {};
    return DocNameID(DocByNum(idx[static_cast<size_t>(n - 1)]), EnID);
}

QString TAllDoc::GetParentName(const QString& name, bool EnID)
{
    TDoc* doc = DocByName(name);
    if (!doc || doc->Level == 0)
        return {};
    // Walks back to the nearest entry with a smaller Level. For levels 0,1,2,1 the last entry
    // passes over 2 and 1 and ends at the first document.
    for (int k = IndexOfDoc(doc) - 1; k >= 0; --k)
        if (DocByNum(k)->Level < doc->Level)
            return DocNameID(DocByNum(k), EnID);
    return {};
}

int TAllDoc::SubtreeEndIndex(TDoc* doc) const
{
    const int i = IndexOfDoc(doc);
    if (i <= 0)
        return GetCount();
    for (int k = i + 1; k < GetCount(); ++k)
        if (DocByNum(k)->Level <= doc->Level)
            return k;
    return GetCount();
}

int32_t TAllDoc::SendMsgToAll(int32_t TagType, TDocMessage& msg)
{
    // Each document gets the message, but only the last one's answer is returned; it is 0 for an
    // empty list.
    int32_t r = 0;
    for (auto& d : Docs)
        r = d->SendMsgTo(nullptr, TagType, msg);
    return r;
}

void TAllDoc::ClearAll()
{
    FSysDoc.reset();
    // 2 has just bit 1 set, the flag SaveToStream asks for when it decides on compression.
    FStatusSet = 2;
    FAttribs.clear();
    for (auto& d : Docs)
        d->SetMemoManagers(nullptr, nullptr, nullptr);
    Docs.clear();
    FDocStores.clear();
}

TDoc* TAllDoc::CreateNewDoc(const QString& fileName, bool UseTemplate)
{
    (void)fileName;
    (void)UseTemplate;
    // Nothing is created here, and CreateDocByMacro answers nil with an empty string.
    return nullptr;
}

// ---- status and attributes

void TAllDoc::SetStatusSet(int n, bool v)
{
    // n is taken modulo 32, so 33 addresses bit 1 and the shift stays within the 32-bit word.
    const uint32_t bit = 1u << (n & 31);
    FStatusSet = v ? (FStatusSet | bit) : (FStatusSet & ~bit);
}

void TAllDoc::SetAttribStr(const QString& name, const QString& value) { SetAttribValue(FAttribs, name, value); }

QString TAllDoc::GetAttribStr(const QString& name) const { return GetAttribValue(FAttribs, name); }

void TAllDoc::SetChanged(bool v)
{
    // The flag only ever gets set here: passing false neither clears it nor calls OnDocChanged.
    FChanged = FChanged || v;
    if (v && OnDocChanged)
        OnDocChanged(this);
}

// ---- the project stream

void TAllDoc::SaveToStream(TStream& s)
{
    // The field order and the version test must stay in step with LoadFromStream, which reads the
    // values back one by one with no tags to resynchronise on.
    WriteStreamInteger(s, kProjectMarker);
    WriteStreamInteger(s, FVersion);
    WriteStreamCardinal(s, FStatusSet);
    if (FVersion >= 1000) {
        WriteStreamString(s, FUniqID);
        WriteStreamString(s, FRems);
    }
    WriteStreamInteger(s, FRemi);
    WriteStreamString(s, JoinAttribLines(FAttribs));
    if (FSysDoc) {
        // The class id comes ahead of the body so the loader can create the right class; 0 says
        // there is no system document. It is written with its tables and compress type 2 whatever
        // the project's own settings are.
        WriteStreamInteger(s, FSysDoc->FDocType);
        FSysDoc->SetIncludeTables(true);
        FSysDoc->SetCompressType(2);
        FSysDoc->SaveToStream(s);
    } else {
        WriteStreamInteger(s, 0);
    }
    WriteStreamInteger(s, GetCount());
    const bool include = GetIncludeTables();
    const int32_t compress = GetStatusSet(1) ? 2 : 0;
    for (auto& d : Docs) {
        WriteStreamInteger(s, d->FDocType);
        d->SetIncludeTables(include);
        d->SetCompressType(compress);
        d->SaveToStream(s);
    }
    // A getter returns nil when its store is disabled or no storage is attached, hence the test.
    for (IMemoManager* m : {GetMemoManager(), GetAttribManager(), GetModifyManager()})
        if (m)
            m->SaveIndex();
}

void TAllDoc::ReadDocuments(TStream& s, int32_t count)
{
    for (auto& d : Docs)
        d->SetMemoManagers(nullptr, nullptr, nullptr);
    Docs.clear();
    FDocStores.clear();
    for (int32_t i = 0; i < count; ++i) {
        // Declared outside the try so that the handler can pass a partly loaded document to
        // OnLoadError and, on flaIgnore, keep it.
        std::unique_ptr<TDoc> doc;
        try {
            const int32_t id = ReadStreamInteger(s);
            doc.reset(CreateDoc(id));
            if (!doc)
                throw EInOutError(QStringLiteral("错误的文件类型"));
            doc->OnLoadError = [this](TDoc* sender, TDataPageBase* obj, const std::exception& e,
                                      TLoadErrorAction& action) {
                if (OnLoadError)
                    OnLoadError(this, obj ? static_cast<TObject*>(obj) : sender, e, action);
            };
            doc->LoadFromStream(s);
            BindDoc(doc.get());
            Docs.push_back(std::move(doc));
        } catch (const std::exception& e) {
            // Without a handler the error is rethrown. On flaAbort the failing document is dropped
            // and the ones read before it stay.
            TLoadErrorAction action = flaException;
            if (OnLoadError)
                OnLoadError(this, doc.get(), e, action);
            if (action == flaAbort)
                break;
            if (action == flaIgnore) {
                // Ignoring keeps what was read of the failing document, under a fresh ID, but
                // still ends the loop: the stream position after a failure is unknown, so the next
                // class id could not be found.
                if (doc)
                    AddDoc(doc.release());
                break;
            }
            throw;
        }
    }
    // Done once the whole list is there, so that new numbers lie above the IDs the other documents
    // brought along.
    for (auto& d : Docs)
        if (d->ID() == 0)
            d->SetID(NewDocID());
}

void TAllDoc::LoadFromStream(TStream& s)
{
    FSysDoc.reset();
    const int32_t first = ReadStreamInteger(s);
    int32_t count;
    if (first == kProjectMarker) {
        FLoadingVer = ReadStreamInteger(s);
        FStatusSet = ReadStreamCardinal(s);
        if (FLoadingVer >= 1000) {
            FUniqID = ReadStreamString(s);
            FRems = ReadStreamString(s);
        } else {
            FUniqID.clear();
        }
        FRemi = ReadStreamInteger(s);
        FAttribs = SplitAttribLines(ReadStreamString(s));
        const int32_t sysType = ReadStreamInteger(s);
        if (sysType != 0) {
            std::unique_ptr<TDoc> sys(CreateDoc(sysType));
            if (!sys)
                throw EInOutError(QStringLiteral("错误的文件类型"));
            try {
                sys->LoadFromStream(s);
            } catch (const std::exception& e) {
                sys->ClearTables();
                throw Exception(QStringLiteral("SysDoc调入错, ") + QString::fromUtf8(e.what()));
            }
            FSysDoc = std::move(sys);
        }
        // Each document takes at least its class id.
        count = ReadStreamCount(s, 4);
    } else {
        // Without the marker the first integer is the count itself. At least four bytes per
        // document must follow, so with 40 bytes left a count above 10 is rejected before any
        // document is read.
        if (first < 0 || first > s.Remaining() / 4)
            throw EReadError(QStringLiteral("Stream read error"));
        count = first;
        FAttribs.clear();
        FStatusSet = 2;
    }
    ReadDocuments(s, count);
}

// ---- XML

void TAllDoc::XMLEnCode(TXMLNode node)
{
    TData::XMLEnCode(node);
    WriteXMLStrings(node, QStringLiteral("Attribs"), FAttribs);
    // ChildDocs is added even when there are no documents. Each Doc element is filled by the
    // document itself, and XMLDecode later expects a DocType attribute on it.
    TXMLNode docs = AddXMLChild(node, QStringLiteral("ChildDocs"));
    const bool include = GetIncludeTables();
    for (auto& d : Docs) {
        d->SetIncludeTables(include);
        d->XMLEnCode(AddXMLChild(docs, QStringLiteral("Doc")));
    }
}

void TAllDoc::XMLDecode(TXMLNode node)
{
    TData::XMLDecode(node);
    ReadXMLStrings(node, QStringLiteral("Attribs"), FAttribs);
    // The old documents are dropped before the new ones are read, so an unknown DocType leaves the
    // list holding just those decoded up to that point.
    for (auto& d : Docs)
        d->SetMemoManagers(nullptr, nullptr, nullptr);
    Docs.clear();
    FDocStores.clear();
    for (TXMLNode c : node.ChildElements()) {
        if (c.NodeName().compare(QLatin1String("ChildDocs"), Qt::CaseInsensitive) != 0)
            continue;
        for (TXMLNode e : c.ChildElements()) {
            std::unique_ptr<TDoc> doc(CreateDoc(ReadXMLAttrInteger(e, QStringLiteral("DocType"))));
            if (!doc)
                throw EInOutError(QStringLiteral("错误的文件类型"));
            doc->XMLDecode(e);
            BindDoc(doc.get());
            Docs.push_back(std::move(doc));
        }
        // Only the first ChildDocs element counts; a further one is not read.
        break;
    }
}

// ---- files and storage

bool TAllDoc::SaveToAloneFile(const QString& fileName)
{
    try {
        SaveBytesAtomically(fileName, [this](TStream& s) { SaveToStream(s); });
        return true;
    } catch (const std::exception&) {
        PromptMessageBox(QStringLiteral("项目保存失败,请选择有效驱动器另存项目，否则数据会丢失"), QStringLiteral("提示"),
                         MB_OK | MB_ICONERROR);
        return false;
    }
}

bool TAllDoc::LoadFromAloneFile(const QString& fileName)
{
    if (!QFileInfo::exists(fileName))
        return false;
    try {
        TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
        // Must precede the load: ReadDocuments binds each document to the origin current at that
        // moment, which would otherwise still be that of the earlier file.
        SetMacroOrigin(fileName);
        LoadFromStream(fs);
        SetMacroOrigin(fileName);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TAllDoc::SaveToStgFile(IDocumentStorage* stg)
{
    stg->SaveAllDoc(this);
    return true;
}

bool TAllDoc::LoadFromStgFile(IDocumentStorage* stg)
{
    THourglass busy;
    stg->LoadAllDoc(this);
    // A storage without a URI leaves the earlier macro origin in force.
    if (!stg->GetUri().isEmpty())
        SetMacroOrigin(stg->GetUri());
    return true;
}

void TAllDoc::SaveDocToToStorage(IDocumentStorage* stg, TDoc* doc) { stg->SaveDocument(doc); }

void TAllDoc::LoadDocFromToStorage(IDocumentStorage* stg, TDoc* doc)
{
    THourglass busy;
    stg->LoadDocument(doc);
}

void TAllDoc::SaveDocsToStorage(IDocumentStorage* stg, bool Forced)
{
    const bool other = stg != FStorageFile.get();
    for (auto& d : Docs) {
        // A document whose tables are not loaded is skipped, unless Forced is set and stg is not
        // the project's own storage. Its tables already sit in the own storage, while another one
        // would lack the document altogether.
        if (!d->LoadedTables() && !(Forced && other))
            continue;
        d->SetIncludeTables(true);
        SaveDocToToStorage(stg, d.get());
    }
}

void TAllDoc::LoadDocsFromStorage(IDocumentStorage* stg)
{
    for (auto& d : Docs)
        if (!d->LoadedTables())
            LoadDocFromToStorage(stg, d.get());
}

void TAllDoc::CommitDoc(TDoc* doc)
{
    // Committing unloads the tables, so it needs a storage to reload them from and is refused when
    // the project carries its tables itself.
    if (!FStorageFile || GetIncludeTables())
        throw Exception(QStringLiteral("非结构化存储！"));
    if (!doc->LoadedTables())
        return;
    // Taken before the tables are given up, so that the count can be put back at the end.
    const int total = doc->GetTableCount();
    doc->SetIncludeTables(true);
    doc->SetCompressType(GetStatusSet(1) ? 2 : 0);
    SaveDocToToStorage(FStorageFile.get(), doc);
    // From here the document counts as unloaded, and LoadDocsFromStorage would read it again.
    doc->SetIncludeTables(false);
    doc->SetLoadedTables(false);
    // The tables left in the storage still count.
    doc->Tables().SetCount(total);
}

void TAllDoc::NeedLoadDoc(TDoc* doc, bool& Loaded)
{
    // A handler replaces the storage load entirely and decides on Loaded itself.
    if (OnNeedLoadDoc) {
        OnNeedLoadDoc(this, doc, Loaded);
        return;
    }
    if (!FStorageFile)
        throw Exception(QStringLiteral("调入doc错"));
    LoadDocFromToStorage(FStorageFile.get(), doc);
    doc->SetIncludeTables(GetIncludeTables());
    Loaded = true;
}

void TAllDoc::NeedLoadDoc(TDoc* doc)
{
    bool loaded = false;
    NeedLoadDoc(doc, loaded);
}

QString TAllDoc::GetFileName() { return FStorageFile ? FStorageFile->GetUri() : QString(); }

// ---- memo stores

std::shared_ptr<IMemoManager> TAllDoc::MakeManager(int kind, const QString& elementName)
{
    std::shared_ptr<IStorageFile> stg = FStorageFile;
    // The project's memo store works on the storage file directly; the other kinds, and the
    // per-document stores, use the in-memory manager.
    if (kind == 0 && elementName == MemoManIndexName)
        return std::make_shared<TStorageMemoManager>(stg);
    return std::make_shared<TMemoryMemoManager>(stg, elementName);
}

IMemoManager* TAllDoc::GetMemoManager()
{
    if (!FEnabledMemoManager)
        return nullptr;
    // Opened on first use. As long as no storage is attached the result is nil, and a later call
    // tries again.
    if (!FMemoManager && FStorageFile) {
        FMemoManager = MakeManager(0, MemoManIndexName);
        FMemoManager->LoadIndex();
    }
    return FMemoManager.get();
}

IMemoManager* TAllDoc::GetAttribManager()
{
    if (!FEnabledAttribManager)
        return nullptr;
    if (!FAttribManager && FStorageFile) {
        FAttribManager = MakeManager(1, AttribManIndexName);
        FAttribManager->LoadIndex();
    }
    return FAttribManager.get();
}

IMemoManager* TAllDoc::GetModifyManager()
{
    if (!FEnabledModifyManager)
        return nullptr;
    if (!FModifyManager && FStorageFile) {
        FModifyManager = MakeManager(2, ModifyManIndexName);
        FModifyManager->LoadIndex();
    }
    return FModifyManager.get();
}

std::unique_ptr<IMemoManagerBuffer> TAllDoc::GetMemoManagerBuffer()
{
    return std::make_unique<TMemoManagerBuffer>(GetMemoManager(), GetAttribManager(), GetModifyManager());
}

IMemoManager* TAllDoc::OpenDocMemoManager(TDoc* doc, int kind, IMemoManager* projectStore)
{
    if (!FStorageFile || !projectStore)
        return nullptr;
    // Indexing creates an empty slot on first use, and the lookup is by document pointer. That is
    // why DeleteDoc erases the entry: a new document could get the same address.
    auto& slot = FDocStores[doc][static_cast<size_t>(kind)];
    if (slot)
        return slot.get();
    // The element name is the index name plus the ID as six upper-case hex digits: ID 26 gives
    // "00001A". TransOldAttribs builds the same name, and the two must agree or the converted data
    // would not be found.
    const QString element =
        kIndexNames[kind] + QStringLiteral("%1").arg(static_cast<uint32_t>(doc->ID()), 6, 16, QLatin1Char('0')).toUpper();
    // A missing element means the document has no store of its own yet, so its entries are first
    // copied out of the project stores. This has to happen before LoadIndex reads the element.
    if (!FDisTransOldAttrib && !FStorageFile->ElementExists(element))
        TransOldAttribs(doc);
    auto m = std::make_shared<TMemoryMemoManager>(std::shared_ptr<IStorageFile>(FStorageFile), element);
    m->LoadIndex();
    slot = m;
    return slot.get();
}

void TAllDoc::TransOldAttribs(TDoc* doc)
{
    QStringList found;
    // 38 characters is the length of a GUID text with its braces. The set below removes repeats,
    // so each object is transferred once per kind.
    CreateRegexUtils()->GetMatches(found, QStringLiteral("<UniqueID>(.{38})</UniqueID>"), doc->XMLText(), true,
                                   false);
    const std::set<QString> ids(found.begin(), found.end());
    IMemoManager* project[3] = {GetMemoManager(), GetAttribManager(), GetModifyManager()};
    for (int kind = 0; kind < 3; ++kind) {
        const QString element = kIndexNames[kind] +
                                QStringLiteral("%1").arg(static_cast<uint32_t>(doc->ID()), 6, 16, QLatin1Char('0')).toUpper();
        TMemoryMemoManager store(std::shared_ptr<IStorageFile>(FStorageFile), element);
        store.LoadIndex();
        for (const QString& text : ids) {
            GUID g;
            if (!project[kind] || !TryStringToGUID(text, g))
                continue;
            TMemoryStream ms;
            // A result of 0 is taken as success. The export leaves the stream at its end, so it is
            // rewound for the import. The project store keeps its entries.
            if (project[kind]->ExportMemos(g, ms) == 0) {
                ms.SetPosition(0);
                store.ImportMemos(g, ms);
            }
        }
        store.SaveIndex();
    }
}

IMemoManager* TAllDoc::GetMemoManager(TDoc* doc) { return OpenDocMemoManager(doc, 0, GetMemoManager()); }
IMemoManager* TAllDoc::GetAttribManager(TDoc* doc) { return OpenDocMemoManager(doc, 1, GetAttribManager()); }
IMemoManager* TAllDoc::GetModifyManager(TDoc* doc) { return OpenDocMemoManager(doc, 2, GetModifyManager()); }

// ---- macro functions and variables

bool TAllDoc::SplitDocName(const QString& name, QString& docName, QString& rest) const
{
    // "{Sheet}A1" gives docName "Sheet" and rest "A1". Without a leading brace or a closing one
    // the name is not routed and the outputs stay untouched.
    if (!name.startsWith(QLatin1Char('{')))
        return false;
    const int close = name.indexOf(QLatin1Char('}'), 1);
    if (close < 0)
        return false;
    docName = name.mid(1, close - 1);
    rest = name.mid(close + 1);
    return true;
}

TDoc* TAllDoc::RoutedDoc(const QString& docName) const
{
    // Real documents take precedence, so one whose table name is "_@SysDoc_" would hide the system
    // document.
    if (TDoc* d = DocByName(docName))
        return d;
    if (docName.compare(QLatin1String("_@SysDoc_"), Qt::CaseInsensitive) == 0)
        return FSysDoc.get();
    return nullptr;
}

bool TAllDoc::ExpGetValue(const QString& name, Variant& value)
{
    QString docName, rest;
    if (!SplitDocName(name, docName, rest))
        return false;
    TDoc* d = RoutedDoc(docName);
    return d && d->ExpGetValue(rest, value);
}

bool TAllDoc::ExpGetFunc(const QString& name, TVarList& args, Variant& result)
{
    QString docName, rest;
    if (SplitDocName(name, docName, rest)) {
        TDoc* d = RoutedDoc(docName);
        return d && d->ExpGetFunc(rest, args, result);
    }
    return ProjectFunction(name, args, result);
}

QString TAllDoc::CreateDocByMacro(TVarList& p)
{
    QString mb = p[2].ToString();
    if (!mb.isEmpty()) {
        // A bare file name is looked up in the MbDef folder, a name with a path is kept.
        // Afterwards the last extension gives way to the configured one, so "a.b.old" keeps "a.b".
        if (QFileInfo(mb).fileName() == mb)
            mb = SysDir().MbDef() + mb;
        const QFileInfo fi(mb);
        mb = fi.path() + QLatin1Char('/') + fi.completeBaseName() + DatapageConfig().TemplateExt;
    }
    std::unique_ptr<TDoc> doc(CreateNewDoc(mb, !mb.isEmpty()));
    if (!doc)
        return {};
    doc->Head.Name = p[0].ToString();
    TDoc* ref = DocByName(p[1].ToString());
    TDoc* d = doc.get();
    if (ref) {
        const bool asChild = p[3].ToBool();
        // As a child the new document goes right after ref, one level deeper; otherwise it goes
        // directly before ref on the same level. With a true fifth argument SubtreeEndIndex
        // decides instead.
        int pos = IndexOfDoc(ref) + (asChild ? 1 : 0);
        d->Level = ref->Level + (asChild ? 1 : 0);
        if (p.size() > 4 && p[4].ToBool())
            pos = SubtreeEndIndex(ref);
        // Appended first, then moved forward. As it comes from the end, its removal does not shift
        // pos: with five documents and pos 3 it is added at 5 and moved to 3.
        AddDoc(doc.release());
        MoveDoc(IndexOfDoc(d), pos);
    } else {
        d->Level = 0;
        AddDoc(doc.release());
    }
    SendMessageToForm(WM_DOCCREATED, 0, reinterpret_cast<LPARAM>(d));
    // The "@_" form can be passed back to DocByName and keeps working when the document is
    // renamed.
    return QStringLiteral("@_") + d->UniqIDStr();
}

bool TAllDoc::ProjectFunction(const QString& name, TVarList& p, Variant& result)
{
    const size_t n = p.size();
    // Names are compared case-sensitively, and the argument count is part of the match: a call
    // with too few or too many arguments falls through to the final false, like an unknown
    // function. The p[...] accesses below rely on the lower bound.
    auto is = [&](const char* fn, size_t lo, size_t hi) { return name == QLatin1String(fn) && n >= lo && n <= hi; };

    if (is("CHILDCOUNT", 1, 2)) {
        result = GetChildCount(p[0].ToString(), n > 1 && p[1].ToBool());
    } else if (is("CHILDNAME", 2, 4)) {
        result = GetChildName(p[0].ToString(), p[1].ToInteger(), n > 2 && p[2].ToBool(), false, false);
    } else if (is("CHILDNAMEID", 2, 3)) {
        result = GetChildName(p[0].ToString(), p[1].ToInteger(), true, false, n > 2 && p[2].ToBool());
    } else if (is("PARENTNAME", 1, 2)) {
        result = GetParentName(p[0].ToString(), n > 1 && p[1].ToBool());
    } else if (is("DOCNAME", 1, 1)) {
        TDoc* d = DocByName(p[0].ToString());
        result = d ? d->GetTableName() : QString();
    } else if (is("DOCFUNC", 2, SIZE_MAX)) {
        TDoc* d = DocByName(p[0].ToString());
        if (!d)
            return false;
        const QString fn = p[1].ToString().toUpper();
        TVarList rest(p.begin() + 2, p.end());
        Variant v;
        d->ExpGetFunc(fn, rest, v);
        result = v;
    } else if (is("DOCVALUE", 2, 2)) {
        TDoc* d = DocByName(p[0].ToString());
        Variant v;
        if (d)
            d->ExpGetValue(p[1].ToString().toUpper(), v);
        result = v;
    } else if (is("SAVEFILEXML", 1, 1)) {
        const QString file = p[0].ToString() + QStringLiteral(".XML");
        // The origin of the macro being calculated is used when there is one, else the project's.
        // The check comes before the flag change and the write, and names the file with its
        // extension added.
        TMacroOrigin* origin = FCalculatingMacro && FCalculatingMacro->Origin() ? FCalculatingMacro->Origin().get()
                                                                                : FMacroOrigin.get();
        CheckMacroPrivilege(origin, TMacroPrivilege::WriteFile, name, {file});
        // Tables are forced into the XML for this one save, and the flag is restored on both the
        // normal and the exception path.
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
    } else if (is("DOCEXISTS", 1, 1)) {
        result = DocByName(p[0].ToString()) != nullptr;
    } else if (is("DOCDEEP", 1, 1)) {
        TDoc* d = DocByName(p[0].ToString());
        // Depth counts from 1, so a top-level document gives 1 and an unknown name -1.
        result = d ? d->Level + 1 : -1;
    } else if (is("SETFILESTATUS", 2, 2)) {
        SetStatusSet(p[0].ToInteger(), p[1].ToBool());
        result = true;
    } else if (is("GETFILESTATUS", 1, 1)) {
        result = GetStatusSet(p[0].ToInteger());
    } else if (is("CREATEDOC", 4, 5)) {
        result = CreateDocByMacro(p);
    } else if (is("COPYDOC", 2, 2)) {
        TDoc* target = DocByName(p[0].ToString());
        TDoc* source = DocByName(p[1].ToString());
        if (target && source) {
            // AssignFrom would take over the source's place, shown name and unique ID as well.
            // These are saved and put back so that the target stays in its spot of the tree and
            // "@_" references still find it.
            const int32_t level = target->Level;
            const QString shown = target->Head.Name;
            const QString id = target->UniqIDStr();
            target->AssignFrom(source);
            target->Level = level;
            target->Head.Name = shown;
            target->SetUniqIDStr(id);
            SendMessageToForm(WM_DOCCOPIED, 0, reinterpret_cast<LPARAM>(target));
            result = true;
        } else {
            result = false;
        }
    } else if (is("SETFILEREADONLY", 1, 1)) {
        // Read before the change: the macro gets the previous state back, not the new one.
        result = GetReadOnly();
        SetReadOnly(p[0].ToBool());
    } else if (is("GETXMATTRIBS", 1, 1)) {
        result = GetAttribStr(p[0].ToString());
    } else if (is("GETXMATTRIBVALS", 1, 1)) {
        bool ok = false;
        const double v = GetAttribStr(p[0].ToString()).trimmed().toDouble(&ok);
        // Text that is not a number, an empty one included, counts as 0; " 12.5 " is trimmed and
        // gives 12.5.
        result = ok ? v : 0.0;
    } else if (is("SETXMATTRIBS", 2, 2)) {
        SetAttribStr(p[0].ToString(), p[1].ToString());
        result = true;
    } else {
        return false;
    }
    return true;
}

bool LoadDocFromStgFile(TDoc* doc, const QString& path)
{
    // False just means that path is no storage URI, so a caller can try another way of loading.
    // Exceptions from opening or reading are not caught here.
    if (!IsStorageFileUri(path))
        return false;
    auto stg = OpenDocumentStorage(path, stgModeRead, 0);
    stg->LoadDocument(doc);
    return true;
}
