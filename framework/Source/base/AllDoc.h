// TAllDoc: a project, an ordered tree of documents with a system document,
// attributes, status bits and memo stores, optionally bound to a document
// storage in which every document keeps its tables and loads them on demand.
#pragma once

#include "Doc.h"
#include "Forms.h"
#include "StorageDef.h"

#include <QStringList>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TMacroOrigin;

// Shows the hourglass screen cursor while alive; the previous one comes back.
struct THourglass {
    TCursor Old = Screen().Cursor();
    THourglass() { Screen().SetCursor(crHourGlass); }
    ~THourglass() { Screen().SetCursor(Old); }
    THourglass(const THourglass&) = delete;
    THourglass& operator=(const THourglass&) = delete;
};

class TAllDoc : public TData, public TDocParent {
    KV_CLASS(TAllDoc)
public:
    using TLoadErrorEnvent =
        std::function<void(TAllDoc* Sender, TObject* Obj, const std::exception& E, TLoadErrorAction& Action)>;
    using TNeedLoadEnvent = std::function<void(TAllDoc* Sender, TDoc* Obj, bool& Loaded)>;

    TAllDoc();
    ~TAllDoc() override;

    virtual void CloneFrom(TAllDoc* source);
    virtual int CopyMemoBuffer(IMemoManagerBuffer* des, IMemoManagerBuffer* sou, bool GenNewId);
    virtual TAllDoc* Clone();
    virtual void AssignFrom(TAllDoc* source);
    // 10000 is taken as 8000; nullptr for an unregistered or non-document class.
    virtual TDoc* CreateDoc(int32_t classId);
    virtual void ClearAll();
    virtual TDoc* CreateNewDoc(const QString& fileName, bool UseTemplate);
    void SetChanged(bool v) override;
    bool GetReadOnly() override { return false; }
    virtual void SetReadOnly(bool v) { (void)v; }
    virtual void NeedLoadDoc(TDoc* doc, bool& Loaded);
    virtual IMemoManager* GetMemoManager();
    virtual IMemoManager* GetAttribManager();
    virtual IMemoManager* GetModifyManager();

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    // TDocParent
    bool GetStatusSet(int n) override { return (FStatusSet >> (n & 31)) & 1u; }
    bool ExpGetValue(const QString& name, Variant& value) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    void NeedLoadDoc(TDoc* doc) override;
    // The document's own stores on the project's storage.
    IMemoManager* GetMemoManager(TDoc* doc) override;
    IMemoManager* GetAttribManager(TDoc* doc) override;
    IMemoManager* GetModifyManager(TDoc* doc) override;

    // ---- the document list
    int32_t NewDocID() const;
    void AddDoc(TDoc* doc);
    void InsertDoc(TDoc* doc, int index);
    // The former index, -1 when not in the list; nil gives -1.
    int DeleteDoc(TDoc* doc);
    bool DeleteDocEx(TDoc* doc, bool DelChild);
    void MoveDoc(int from, int to);
    void MoveDocTo(TDoc* doc, int to);
    int IndexOfDoc(TDoc* doc) const;
    TDoc* DocByNum(int i) const;
    TDoc* DocByID(int32_t id) const;
    TDoc* DocByName(const QString& name) const;
    QString DocNameID(TDoc* doc, bool EnID);
    int GetCount() const { return static_cast<int>(Docs.size()); }
    int Count() const { return GetCount(); }
    TDoc* Childs(int i) const { return DocByNum(i); }
    int GetChilds(QStringList& list) const;
    int GetChildCount(const QString& name, bool InChilds) const;
    QString GetChildName(const QString& name, int n, bool EnID, bool TrueID, bool InChilds);
    QString GetParentName(const QString& name, bool EnID);
    // First index after the document's subtree (the list end for the first document).
    int SubtreeEndIndex(TDoc* doc) const;
    int32_t SendMsgToAll(int32_t TagType, TDocMessage& msg);

    // ---- status and attributes
    void SetStatusSet(int n, bool v);
    uint32_t StatusSetValue() const { return FStatusSet; }
    void SetStatusSetValue(uint32_t v) { FStatusSet = v; }
    void SetAttribStr(const QString& name, const QString& value);
    QString GetAttribStr(const QString& name) const;
    QStringList& AttribList() { return FAttribs; }
    bool Changed() const { return FChanged; }
    void ClearChangedStatus() { FChanged = false; }
    bool ReadOnly() { return GetReadOnly(); }

    // ---- files and storage
    // Written to a temporary file beside it and renamed over it.
    bool SaveToAloneFile(const QString& fileName);
    bool LoadFromAloneFile(const QString& fileName);
    bool SaveToStgFile(IDocumentStorage* stg);
    bool LoadFromStgFile(IDocumentStorage* stg);
    void SaveDocToToStorage(IDocumentStorage* stg, TDoc* doc);
    void LoadDocFromToStorage(IDocumentStorage* stg, TDoc* doc);
    void SaveDocsToStorage(IDocumentStorage* stg, bool Forced);
    void LoadDocsFromStorage(IDocumentStorage* stg);
    // Raises "非结构化存储！" without a storage or with tables included.
    void CommitDoc(TDoc* doc);
    QString GetFileName();
    bool GetIncludeTables() const { return FIncludeTables || !FUseStorage; }
    void SetIncludeTables(bool v) { FIncludeTables = v; }
    bool UseStorage() const { return FUseStorage; }
    void SetUseStorage(bool v) { FUseStorage = v; }
    const std::shared_ptr<IDocumentStorage>& StorageFile() const { return FStorageFile; }
    // Drops the memo stores made on the previous storage.
    void SetStorageFile(const std::shared_ptr<IDocumentStorage>& stg);
    std::unique_ptr<IMemoManagerBuffer> GetMemoManagerBuffer();

    bool EnabledMemoManager() const { return FEnabledMemoManager; }
    void SetEnabledMemoManager(bool v) { FEnabledMemoManager = v; }
    bool EnabledAttribManager() const { return FEnabledAttribManager; }
    void SetEnabledAttribManager(bool v) { FEnabledAttribManager = v; }
    bool EnabledModifyManager() const { return FEnabledModifyManager; }
    void SetEnabledModifyManager(bool v) { FEnabledModifyManager = v; }
    bool DisTransOldAttrib() const { return FDisTransOldAttrib; }
    void SetDisTransOldAttrib(bool v) { FDisTransOldAttrib = v; }

    int32_t TypeID() const { return FTypeID; }
    int32_t Version() const { return FVersion; }
    // Raises the version, never lowers it.
    void SetVersion(int32_t v) { FVersion = std::max(FVersion, v); }
    int32_t LoadingVer() const { return FLoadingVer; }
    int32_t Remi() const { return FRemi; }
    void SetRemi(int32_t v) { FRemi = v; }
    TDoc* SysDoc() const { return FSysDoc.get(); }
    // Takes the document.
    void SetSysDoc(TDoc* doc);
    const std::shared_ptr<TMacroOrigin>& MacroOrigin() const { return FMacroOrigin; }
    // Documents' macros get the origin of the project file.
    void SetMacroOrigin(const QString& fileName);

    std::vector<std::unique_ptr<TDoc>> Docs;
    std::function<void(TObject*)> OnDocChanged;
    TLoadErrorEnvent OnLoadError;
    TNeedLoadEnvent OnNeedLoadDoc;

protected:
    void ReadDocuments(TStream& stream, int32_t count);
    void BindDoc(TDoc* doc);
    bool ProjectFunction(const QString& name, TVarList& args, Variant& result);
    QString CreateDocByMacro(TVarList& args);
    // Splits "{DocName}Rest"; false for other names.
    bool SplitDocName(const QString& name, QString& docName, QString& rest) const;
    TDoc* RoutedDoc(const QString& docName) const;
    IMemoManager* OpenDocMemoManager(TDoc* doc, int kind, IMemoManager* projectStore);
    void TransOldAttribs(TDoc* doc);
    std::shared_ptr<IMemoManager> MakeManager(int kind, const QString& elementName);
    void ReleaseStores();

    int32_t FTypeID = 10000;
    int32_t FVersion = 1000;
    int32_t FLoadingVer = 0;
    uint32_t FStatusSet = 0;
    int32_t FRemi = 0;
    QStringList FAttribs;
    std::unique_ptr<TDoc> FSysDoc;
    bool FChanged = false;
    bool FIncludeTables = true;
    bool FUseStorage = false;
    std::shared_ptr<IDocumentStorage> FStorageFile;
    std::shared_ptr<IMemoManager> FMemoManager, FAttribManager, FModifyManager;
    std::map<const TDoc*, std::array<std::shared_ptr<IMemoManager>, 3>> FDocStores;
    bool FEnabledMemoManager = true;
    bool FEnabledAttribManager = true;
    bool FEnabledModifyManager = true;
    bool FDisTransOldAttrib = false;
    std::shared_ptr<TMacroOrigin> FMacroOrigin;
};

// Loads the document (by its id) from the storage file at path, read-only;
// false when the path is no storage file.
bool LoadDocFromStgFile(TDoc* doc, const QString& path);
