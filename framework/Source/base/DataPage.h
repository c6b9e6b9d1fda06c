// TData and TDataPageBase: the base of tables, documents and projects, and one
// table (data page) of a document with its head, status, messages, streams,
// macro program and expression evaluator.
#pragma once

#include "Classes.h"
#include "InterfaceBase.h"
#include "Macro.h"
#include "WindowMessages.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TDoc;
class TDataPageBase;
class TXMLNode;
class IMemoManager;
class IMemoManagerBuffer;
class TDataPacket;

// Window messages from the model to its views.
constexpr uint32_t WM_TABLECHANGED = WM_USER + 2100;    // 3124
constexpr uint32_t WM_TABLECREATED = WM_USER + 2101;    // 3125
constexpr uint32_t WM_UNDOLISTCHANGED = WM_USER + 2105; // 3129
constexpr uint32_t WM_DOUNDO = WM_USER + 2108;          // 3132
constexpr uint32_t WM_DOREDO = WM_USER + 2109;          // 3133

// The head text every table and document stream starts with unless a kind sets another.
inline const QString DefaultFileID = QStringLiteral("DEFQZ");

struct TTableHead {
    QString FileID = DefaultFileID;
    int32_t Version = 0;
    QString Name;
    int32_t Attrib = 0;  // bit 0: read-only
};

// A message between the tables of a document; results come back in p1..p5.
struct TDocMessage {
    int32_t msg = 0;
    intptr_t p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0;
    double ap1 = 0, ap2 = 0, ap3 = 0, ap4 = 0, ap5 = 0;
    QString sp1, sp2, sp3, sp4, sp5;
    TObject* obj = nullptr;
    std::shared_ptr<void> Intf;
};

class TData : public TInterfaceBase {
    KV_CLASS(TData)
public:
    TData() = default;

    virtual void AddFormView(HWND h);
    virtual void RemoveFormView(HWND h);
    virtual void ClearFormView();
    virtual void AppendFormView(const TData* other);
    const QList<HWND>& FormViews() const { return FFormViews; }
    bool PostMessageToForm(uint32_t msg, WPARAM wParam, LPARAM lParam);
    bool SendMessageToForm(uint32_t msg, WPARAM wParam, LPARAM lParam);

    virtual void XMLDecode(TXMLNode node);
    virtual void XMLEnCode(TXMLNode node);
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void LoadFromStream(TStream& stream) = 0;

    // A GUID text without braces, made on first use.
    QString UniqIDStr();
    void SetUniqIDStr(const QString& s) { FUniqID = s; }
    const QString& Rems() const { return FRems; }
    void SetRems(const QString& s) { FRems = s; }

    // Root "QzData" with the comment "Define by Korvane", gb2312 declaration.
    QString XMLText();
    // Decodes the first top-level "QzData"; nothing without one.
    void SetXMLText(const QString& text);
    void SaveToXMLFile(const QString& fileName);
    void LoadFromXMLFile(const QString& fileName);
    // encoding "utf-8", "gbk", "gb2312" or empty; others raise "不支持的格式: " + encoding.
    void SaveToXmlFileEx(const QString& fileName, bool indent, const QString& encoding);

    QByteArray SaveToSafeArray();
    void LoadFromSafeArray(const QByteArray& bytes);

    // The interpreter calling this object's macro functions.
    TMacro* FCalculatingMacro = nullptr;

protected:
    QList<HWND> FFormViews;
    QString FUniqID;
    QString FRems;
};

// What runs a host object's macros: the interpreter it has attached.
class IObjectMacro {
public:
    virtual ~IObjectMacro() = default;
    virtual TMacro* GetMacro() = 0;
};

// Writes bytes through a temporary file in the same folder renamed over the
// target, so a failure leaves the previous file whole.
void SaveBytesAtomically(const QString& fileName, const std::function<void(TStream&)>& write);

class TTblExpCalc;

class TDataPageBase : public TData {
    KV_CLASS(TDataPageBase)
public:
    using TNotifyEvent = std::function<void(TObject* Sender)>;

    TDataPageBase();
    ~TDataPageBase() override;

    // Kind name offered to users and matched by "CREATETABLE".
    virtual QString TableTypeName() const { return QStringLiteral("基本表格"); }
    virtual TDataPageBase* DependTable() { return nullptr; }
    virtual bool Initial();
    virtual bool FisrtAppend() { return true; }
    virtual void AssignFrom(TDataPageBase* source);
    virtual void AssignStyle(TDataPageBase* source);
    virtual void CloneFrom(TDataPageBase* source);
    virtual int CopyMemoBuffer(IMemoManagerBuffer* dest, IMemoManagerBuffer* source, bool newIds);
    virtual TDataPageBase* Clone();
    virtual void ReCalc();
    virtual Variant GetValue(const QString& expression);
    virtual Variant GetExpValue(const QString& expression);
    virtual int32_t GetExpValueEx(const QString& expression, Variant& value);
    virtual void SetChanged(bool flag);
    virtual void ClearAll() {}
    virtual bool ExpGetFunc(const QString& name, TVarList& args, Variant& result);
    virtual bool ExpGetValue(const QString& name, Variant& value);
    virtual void AppIdle() {}
    virtual void AddUndo(const QString& hint);
    virtual void AddUndo(const QString& hint, TDataPacket* record);
    virtual void RemoveUndo();
    virtual void BeforeUndoRedo() {}
    virtual void AfterUndoRedo();
    virtual QString CheckTableData() { return {}; }
    virtual bool UpdateMacroList();
    virtual TDataPacket* GetKeyData(const QString& id) { (void)id; return nullptr; }
    virtual void PutKeyData(const QString& id, TDataPacket* record);
    virtual void SetCalculated(bool flag) { FCalculated = flag; }
    virtual void ReCalcTable() {}
    virtual QString TransName(const QString& name) { return name; }
    virtual bool GetReadOnly();
    virtual void SetReadOnly(bool flag);
    virtual int32_t DispatchMsg(TDataPageBase* sender, TDocMessage& message);
    virtual void PrepareReCalc();
    virtual void NotifyReCalc();
    virtual void DoAfterReCalc() {}
    virtual void AfterLoadFile() {}
    virtual void SetMacroList(const QStringList& lines);
    virtual TDataPageBase* GetTables(int index) { (void)index; return nullptr; }
    virtual int GetTableCount() { return 0; }
    virtual QString GetPrintFile() { return FPrintFile; }
    virtual int32_t GetPrintNum() { return FPrintNum; }
    virtual void SetParentDoc(TDoc* doc);
    virtual void StatusSetChanged(int bit, bool value) { (void)bit; (void)value; }
    virtual IMemoManager* GetMemoManager();
    virtual IMemoManager* GetAttribManager();
    virtual IMemoManager* GetModifyManager();
    virtual bool GetAnsText(QString& text) { (void)text; return false; }
    virtual bool GetExpText(QString& text);
    virtual bool GetSouText(QString& text) { (void)text; return false; }
    virtual void AfterLoad() {}
    virtual int32_t GetCalcLevel() { return FCalcLevel; }
    virtual void SetCalcLevel(int32_t level) { FCalcLevel = level; }
    // Compiles the macro list into the interpreter.
    virtual void ReloadMacro();

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    bool SaveToAloneFile(const QString& fileName);
    bool LoadFromAloneFile(const QString& fileName);
    void LoadFromTableFile(const QString& fileName);

    // Status word: group in bits 24..31, status in 0..23.
    uint32_t Status() const { return FStatus & 0x00FFFFFFu; }
    void SetStatus(uint32_t v) { FStatus = (FStatus & 0xFF000000u) | (v & 0x00FFFFFFu); }
    uint32_t Group() const { return FStatus >> 24; }
    void SetGroup(uint32_t g) { FStatus = (FStatus & 0x00FFFFFFu) | ((g & 0xFFu) << 24); }
    uint32_t StatusWord() const { return FStatus; }
    bool GetStateSet(int n) const { return (Status() >> n) & 1u; }
    void SetStateSet(int n, bool v);
    bool EnPreLoad() const { return GetStateSet(2); }
    void SetEnPreLoad(bool v) { SetStateSet(2, v); }
    bool IsHide() const { return GetStateSet(0); }
    bool GetStatusSet(int n) const { return (FStatusSet >> (n & 31)) & 1u; }
    void SetStatusSet(int n, bool v);
    uint32_t StatusSetValue() const { return FStatusSet; }

    void SetAttribStr(const QString& name, const QString& value);
    QString GetAttribStr(const QString& name) const;
    QStringList& BgAttribs() { return FBgAttribs; }

    TDataPageBase* TableByName(const QString& name);
    TDataPageBase* TableByType(int32_t type);
    int32_t SendMsgToTable(TDataPageBase* dest, TDocMessage& message);
    int32_t SendMsgTo(int32_t tagType, TDocMessage& message);
    int32_t SendMsgToAll(TDocMessage& message);
    int32_t SendMsgToName(const QString& name, TDocMessage& message);
    int32_t SendMsgToChild(TDataPageBase* sender, int32_t tagType, TDocMessage& message);
    int32_t SendMsgToParentDoc(TDocMessage& message);

    // Table, document, project; whether the name was handled.
    bool FindFunc(const QString& name, TVarList& args, Variant& value);
    bool FindValue(const QString& name, Variant& value);

    bool CallMacro(const QString& name, const TVarList& args, Variant& result);
    bool RunMacro(const QString& name);
    // On a fresh interpreter, so it works while the table's own one runs.
    bool CallMacroEx(const QString& name, const TVarList& args, Variant& result);
    std::unique_ptr<TMacro> CreateMacroCopy();
    bool LoadMacro(const QString& fileName);

    QString GetUserName() const;
    IMemoManagerBuffer* GetMemoManagerBuffer();
    void CopyMemo(const GUID& dest, const GUID& source);

    TDoc* ParentDoc() const { return FParentDoc; }
    TMacro* Macro() const { return FMacro.get(); }
    TTblExpCalc* Calc() const { return FCalc.get(); }
    const QStringList& MacroList() const { return FMacroList; }
    bool MacroLoaded() const { return FMacroLoaded; }
    bool HaveMessageMacro() const { return FHaveMessageMacro; }
    bool Changed() const { return FChanged; }
    bool Calculated() const { return FCalculated; }
    int32_t LoadingVer() const { return FLoadingVer; }
    int32_t Version() const { return FVersion; }
    // The larger value wins.
    void SetVersion(int32_t v) { FVersion = std::max(FVersion, v); }
    int32_t TableType() const { return FTableType; }
    int32_t TableTypeSub() const { return FTableTypeSub; }
    void SetTableType(int32_t t) { FTableType = t; }
    void SetTableTypeSub(int32_t t) { FTableTypeSub = t; }
    int32_t ChangeMsg() const { return FChangeMsg; }
    int32_t ChangeLevel() const { return FChangeLevel; }
    const QList<int32_t>& Response() const { return FResponse; }

    TTableHead Head;
    QString TableName;
    QString Filter;
    QString DefaultExt;
    TDocMessage FMessage;
    QString FPrintFile;
    int32_t FPrintNum = 0;
    int32_t FTag = 0;
    int32_t FViewRate = 0;
    TNotifyEvent OnChanged;

protected:
    void MacroGetFunc(TExpress* sender, const QString& name, TVarList& args, Variant& value, bool& exists);
    void MacroGetValue(TExpress* sender, const QString& name, Variant& value, bool& exists);
    // Event macro: only when loaded, idle and defined.
    bool CallEventMacro(const QString& name, const TVarList& args, Variant& result);
    int32_t RunMessageMacro(TDataPageBase* sender, TDocMessage& message);
    // Keeps name, group and status around a content change, then initialises and recalculates.
    bool ReplaceContent(const std::function<void()>& change);
    void BindMacro(TMacro* macro);
    std::unique_ptr<TMacro> NewTableMacro();

    uint32_t FStatus = 0;
    uint32_t FStatusSet = 0;
    std::unique_ptr<TTblExpCalc> FCalc;
    std::unique_ptr<TMacro> FMacro;
    int32_t FTableType = 0;
    int32_t FTableTypeSub = 0;
    QStringList FBgAttribs;
    TDoc* FParentDoc = nullptr;
    QStringList FMacroList;
    int32_t FVersion = 2000;
    int32_t FChangeMsg = 0;
    QList<int32_t> FResponse;
    int32_t FCalcLevel = -1;
    int32_t FChangeLevel = -1;
    int32_t FLoadingVer = 0;
    bool FChanged = false;
    bool FCalculated = false;
    bool FForceCalc = false;
    bool FCalculating = false;
    bool FMacroLoaded = false;
    bool FHaveMessageMacro = false;
    QString FEventError;  // what ended the last event macro when it raised
    IMemoManager* FMemoManager = nullptr;
    IMemoManager* FAttribManager = nullptr;
    IMemoManager* FModifyManager = nullptr;
    std::unique_ptr<IMemoManagerBuffer> FMemoBuffer;
};

// The evaluator of a table: names go to the table, then its document and
// project, then the program-wide "FuncLib".
class TTblExpCalc : public TExpress {
public:
    TTblExpCalc();
    void SetTable(TDataPageBase* t) { table = t; }
    TDataPageBase* Table() const { return table; }

    void GetFunc(TExpress* sender, const QString& name, TVarList& args, Variant& value, bool& exists);
    void GetValue(TExpress* sender, const QString& name, Variant& value, bool& exists);

private:
    TDataPageBase* table = nullptr;
};

// Brackets and control characters dropped, line-feed runs become "+", no final "+".
QString CompactExpression(const QString& text);
