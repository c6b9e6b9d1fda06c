/*
 * Gives a table page its storage, macro code, expressions and recalculation. TData holds what the
 * pages share: the list of windows to notify, a lazily made id, and XML text built through the
 * XMLEnCode and XMLDecode pair. TDataPageBase adds the binary stream, whose reader depends on the
 * writer's field order, and one macro object compiled from FMacroList. Names met in a macro or
 * expression go first to the table, then to its document, and for functions in an expression last
 * to the global macro. ReCalc ties tables together: it sends messages through the document, and
 * the receivers mark themselves stale by calculation level or message type.
 */
#include "DataPage.h"

#include "SuperMacro.h"

#include "CodePage.h"
#include "DataPacket.h"
#include "DatapageEnv.h"
#include "Doc.h"
#include "MemoMan.h"
#include "ObjManager.h"
#include "PageSaver.h"
#include "Prompt.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

KV_CLASS_IMPL(TData, TInterfaceBase) {}
KV_CLASS_IMPL(TDataPageBase, TData) {}

namespace {

const QString kComment = QStringLiteral("Define by Korvane");
const QString kRoot = QStringLiteral("QzData");

// Only names the encoding in the text. The caller must turn the string into bytes of that same
// encoding.
QString declaration(const QString& enc)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(enc);
}

// Lines as the string list keeps them: each followed by CR LF.
QString joinText(const QStringList& lines)
{
    QString s;
    for (const QString& l : lines)
        s += l + QStringLiteral("\r\n");
    return s;
}

// Takes both CR LF and bare LF. joinText ends each line with a break, so the one empty piece after
// the last break is dropped: "a", blank, "b" come back as three lines, and a blank last line
// survives the round trip. Empty text splits into one empty piece and so gives an empty list.
QStringList splitText(const QString& text)
{
    QStringList lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Returns the index of the first match or -1. The "=" is part of the key, so looking for "A" does
// not hit "AB=1". Only the name asked for is upper-cased here, so stored lines must already start
// with an upper-case name, as SetAttribStr writes them.
int findAttr(const QStringList& list, const QString& name)
{
    const QString key = name.toUpper() + QLatin1Char('=');
    for (int i = 0; i < list.size(); ++i)
        if (list[i].startsWith(key))
            return i;
    return -1;
}

}  // namespace

// ---- TData

void TData::AddFormView(HWND h)
{
    // A window is kept once, so it gets a message once however many times it is added.
    if (!FFormViews.contains(h))
        FFormViews.append(h);
}

void TData::RemoveFormView(HWND h) { FFormViews.removeAll(h); }

void TData::ClearFormView() { FFormViews.clear(); }

void TData::AppendFormView(const TData* other)
{
    // Goes through AddFormView, so windows both objects know are not doubled. A null source adds
    // nothing.
    if (other)
        for (HWND h : other->FFormViews)
            AddFormView(h);
}

// Queues the message and returns without waiting for the windows. The result is true even with no
// window in the list, so it says nothing about delivery.
bool TData::PostMessageToForm(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    for (HWND h : FFormViews)
        PostMessage(h, msg, wParam, lParam);
    return true;
}

bool TData::SendMessageToForm(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    const QList<HWND> views = FFormViews;  // a handler may change the list
    for (HWND h : views)
        SendMessage(h, msg, wParam, lParam);
    return true;
}

// The base has no content of its own to write or read; XMLText on it yields just the root element
// and its comment.
void TData::XMLDecode(TXMLNode) {}
void TData::XMLEnCode(TXMLNode) {}

// The id is made on the first request and kept from then on. A page whose id was cleared, as after
// loading an older stream, therefore gets a fresh one here.
QString TData::UniqIDStr()
{
    if (FUniqID.isEmpty()) {
        // Cuts off the first and last character, the braces around the GUID text.
        QString g = GUIDToString(CreateGUID());
        FUniqID = g.mid(1, g.size() - 2);
    }
    return FUniqID;
}

// Builds the document in memory and puts the declaration in front as plain text. It names gb2312
// because SaveToXMLFile writes this string through the ANSI conversion.
QString TData::XMLText()
{
    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root = doc.AppendChild(doc.CreateElement(kRoot));
    root.AppendChild(root.CreateComment(kComment));
    XMLEnCode(root);
    return declaration(QStringLiteral("gb2312")) + doc.XML();
}

// Decodes the first top-level element with the root's name and ignores later ones. Text that does
// not load, or has no such element, leaves the object as it was and raises no error.
void TData::SetXMLText(const QString& text)
{
    TXMLDocument doc = CreateXMLDocument();
    if (!doc.LoadXML(text))
        return;
    for (TXMLNode n = doc.Node().FirstChild(); n; n = n.NextSibling())
        if (n.IsElement() && n.NodeName() == kRoot) {
            XMLDecode(n);
            return;
        }
}

void TData::SaveToXMLFile(const QString& fileName)
{
    // The bytes are complete before the file is opened, so a failure while encoding does not touch
    // the file.
    const QByteArray bytes = ToAnsi(XMLText());
    SaveBytesAtomically(fileName, [&](TStream& s) { s.WriteBuffer(bytes.constData(), bytes.size()); });
}

void TData::LoadFromXMLFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\"").arg(fileName));
    const QByteArray bytes = f.readAll();
    QString text;
    // The byte order mark decides how the text is read. For UTF-8 its three bytes are cut off by
    // hand; the UTF-16 decoder needs its mark left in place to learn the byte order. Files from
    // SaveToXMLFile carry no mark and take the last branch.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes.mid(3));
    else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        text = QStringDecoder(QStringConverter::Utf16).decode(bytes);
    else
        text = FromAnsi(bytes);
    SetXMLText(text);
}

void TData::SaveToXmlFileEx(const QString& fileName, bool indent, const QString& encoding)
{
    // An empty name means gb2312, the encoding XMLText also declares.
    const QString enc = encoding.isEmpty() ? QStringLiteral("gb2312") : encoding;
    const bool utf8 = enc.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0;
    const bool cp936 = enc.compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0 ||
                       enc.compare(QLatin1String("gb2312"), Qt::CaseInsensitive) == 0;
    // Refuses other encodings before the document is built or the file touched, since the
    // conversion below knows just these two families.
    if (!utf8 && !cp936)
        throw Exception(QStringLiteral("不支持的格式: ") + encoding);
    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root = doc.AppendChild(doc.CreateElement(kRoot));
    root.AppendChild(root.CreateComment(kComment));
    XMLEnCode(root);
    if (indent)
        XmlFormat(root);
    const QString text = declaration(enc) + (indent ? QStringLiteral("\r\n") : QString()) + doc.XML();
    // One encoder serves both Chinese names, because GBK contains the GB2312 characters under the
    // same codes. The declaration still shows the name the caller gave.
    const QByteArray bytes = utf8 ? text.toUtf8() : QByteArray(QStringEncoder("GBK").encode(text));
    SaveBytesAtomically(fileName, [&](TStream& s) { s.WriteBuffer(bytes.constData(), bytes.size()); });
}

// Carries the same bytes as SaveToStream, so LoadFromSafeArray runs the same checks and version
// steps as loading from a file.
QByteArray TData::SaveToSafeArray()
{
    TMemoryStream ms;
    SaveToStream(ms);
    return ms.ToBytes();
}

void TData::LoadFromSafeArray(const QByteArray& bytes)
{
    TBytesReadStream s(bytes);
    LoadFromStream(s);
}

namespace {
// A TStream over a QSaveFile.
class TSaveFileStream : public TStream {
public:
    // Holds a reference only; the QSaveFile must outlive the stream. The stream is for writing, so
    // Read reports zero bytes.
    explicit TSaveFileStream(QSaveFile& f) : F(f) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* b, int64_t n) override { return F.write(static_cast<const char*>(b), n); }
    int64_t Seek(int64_t off, TSeekOrigin o) override
    {
        int64_t p = o == soBeginning ? off : o == soCurrent ? F.pos() + off : F.size() + off;
        // Seek(0, soCurrent) is just a question about the position, so the file is not moved.
        // Other calls move to the computed place: with a size of 100, an offset of -4 from the end
        // gives 96.
        if (o != soCurrent || off != 0)
            F.seek(p);
        return F.pos();
    }

private:
    QSaveFile& F;
};
}  // namespace

// The callback writes into the temporary file of QSaveFile, and the target is replaced only by
// commit(). Until then a file already there keeps its content. Failures to open, flush or commit
// are thrown, so a normal return means the new file is in place.
void SaveBytesAtomically(const QString& fileName, const std::function<void(TStream&)>& write)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    TSaveFileStream s(f);
    write(s);  // an exception drops the temporary file; the old one stays
    // commit() alone may keep a temporary file its last flush could not
    // write whole (a full disk, a size limit): check the flush first
    if (!f.flush()) {
        // The reason is copied before cancelWriting(), so the message describes the failed flush
        // and not the state after the cancel.
        const QString why = f.errorString();
        f.cancelWriting();
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, why));
    }
    if (!f.commit())
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString()));
}

// ---- TDataPageBase

TDataPageBase::TDataPageBase() : FCalc(std::make_unique<TTblExpCalc>())
{
    // The calculator looks names up through this table, so it must be bound before the first
    // expression is evaluated.
    FCalc->SetTable(this);
    FMacro = NewTableMacro();
}

TDataPageBase::~TDataPageBase() = default;

// Uses the configured factory when there is one, otherwise the stock macro class. Both the table's
// own macro and the copies from CreateMacroCopy come from here, so they resolve names in the same
// way.
std::unique_ptr<TMacro> TDataPageBase::NewTableMacro()
{
    auto& make = DatapageConfig().TableMacroClass;
    std::unique_ptr<TMacro> m = make ? make() : std::make_unique<TSupperMacro>();
    BindMacro(m.get());
    return m;
}

// The callbacks keep a plain pointer to this table, so the macro must not be run after the table
// is gone. The origin is set only when a document is known; SetParentDoc sets it again when the
// document changes.
void TDataPageBase::BindMacro(TMacro* m)
{
    m->OnGetFunc = [this](TExpress* s, const QString& n, TVarList& a, Variant& v, bool& e) {
        MacroGetFunc(s, n, a, v, e);
    };
    m->OnGetValue = [this](TExpress* s, const QString& n, Variant& v, bool& e) { MacroGetValue(s, n, v, e); };
    if (FParentDoc)
        m->SetOrigin(FParentDoc->MacroOrigin());
}

void TDataPageBase::SetParentDoc(TDoc* doc)
{
    FParentDoc = doc;
    // Code that came with a document runs with that document's limits.
    FMacro->SetOrigin(doc ? doc->MacroOrigin() : nullptr);
}

// Works on the status word reached through Status and SetStatus, not on the FStatusSet of
// SetStatusSet. For n = 2 the mask is 4. The shift is not masked here, so n must lie between 0 and
// 31.
void TDataPageBase::SetStateSet(int n, bool v)
{
    uint32_t s = Status();
    s = v ? (s | (1u << n)) : (s & ~(1u << n));
    SetStatus(s);
}

void TDataPageBase::SetStatusSet(int n, bool v)
{
    // The number wraps at 32, so 33 means bit 1.
    const uint32_t bit = 1u << (n & 31);
    const uint32_t old = FStatusSet;
    FStatusSet = v ? (FStatusSet | bit) : (FStatusSet & ~bit);
    // The hook runs on a real change only; setting a bit that is already set stays quiet.
    if (old != FStatusSet)
        StatusSetChanged(n, v);
}

// Keeps one line per name: "Color" with "5" is stored as "COLOR=5", and a later value for "color"
// replaces that line in place. The name must not contain "=", as the first one ends it.
void TDataPageBase::SetAttribStr(const QString& name, const QString& value)
{
    const QString line = name.toUpper() + QLatin1Char('=') + value;
    const int i = findAttr(FBgAttribs, name);
    if (i >= 0)
        FBgAttribs[i] = line;
    else
        FBgAttribs.append(line);
}

QString TDataPageBase::GetAttribStr(const QString& name) const
{
    const int i = findAttr(FBgAttribs, name);
    // Skips the name and the "=" sign: for "color" the value of "COLOR=5" starts at index 6. A
    // missing name and an empty value both answer an empty string.
    return i < 0 ? QString() : FBgAttribs[i].mid(name.size() + 1);
}

// Bit 0 of Head.Attrib is the table's own lock, and a read-only document locks its tables as well.
// SetReadOnly changes just the table's bit, so a table in a read-only document stays read-only
// after SetReadOnly(false).
bool TDataPageBase::GetReadOnly() { return (FParentDoc && FParentDoc->GetReadOnly()) || (Head.Attrib & 1); }

void TDataPageBase::SetReadOnly(bool flag) { Head.Attrib = flag ? (Head.Attrib | 1) : (Head.Attrib & ~1); }

// The document takes over the flag in both directions. Windows are told only when the table
// becomes changed, while OnChanged also runs when the flag is cleared.
void TDataPageBase::SetChanged(bool flag)
{
    FChanged = flag;
    if (FParentDoc)
        FParentDoc->SetChanged(flag);
    if (flag)
        PostMessageToForm(WM_TABLECHANGED, static_cast<WPARAM>(FTableType), FTableTypeSub);
    if (OnChanged)
        OnChanged(this);
}

// Copies the settings but not the file id or the type numbers, which belong to the class of the
// target. The macro goes through SetMacroList so that it is compiled for this table and not merely
// stored.
void TDataPageBase::AssignFrom(TDataPageBase* source)
{
    if (!source)
        return;
    Head.Name = source->Head.Name;
    Head.Attrib = source->Head.Attrib;
    TableName = source->TableName;
    FPrintNum = source->GetPrintNum();
    FPrintFile = source->FPrintFile;
    FStatus = source->FStatus;
    SetMacroList(source->FMacroList);
    FTag = source->FTag;
    FBgAttribs = source->FBgAttribs;
    FViewRate = source->FViewRate;
    // The id moves over only inside a clone operation, where the copy stands for the same table. A
    // plain assignment leaves the target its own id.
    if (TDataPacket::CloneDepth() > 0)
        FUniqID = source->FUniqID;
}

void TDataPageBase::AssignStyle(TDataPageBase* source)
{
    if (!source)
        return;
    Head.Attrib = source->Head.Attrib;
    FPrintNum = source->GetPrintNum();
    FPrintFile = source->FPrintFile;
    // The group is part of the status word, so it is saved before the word is overwritten and put
    // back after. Style moves over while the table stays in its group and keeps its names.
    const uint32_t group = Group();
    FStatus = source->FStatus;
    SetGroup(group);
    FTag = source->FTag;
    SetMacroList(source->FMacroList);
}

void TDataPageBase::CloneFrom(TDataPageBase* source)
{
    // The clone depth counter lives with the data packets; a throw-away packet raises it.
    struct TDepthRaiser : TDataPacket {
        TDataPageBase* Self = nullptr;
        TDataPageBase* Src = nullptr;
        void AssignFrom(TDataPacket*) override { Self->AssignFrom(Src); }
    } raiser;
    raiser.Self = this;
    raiser.Src = source;
    // The null argument is not used: the override above ignores it and assigns from Src, while the
    // packet's CloneFrom keeps the depth raised. AssignFrom then sees a depth above zero and
    // copies the id too.
    raiser.CloneFrom(nullptr);
}

int TDataPageBase::CopyMemoBuffer(IMemoManagerBuffer*, IMemoManagerBuffer*, bool) { return 0; }

TDataPageBase* TDataPageBase::Clone()
{
    // Created through the runtime class, so a derived table yields a table of its own kind. The
    // table keeps no reference to the result; the caller has to take it over.
    auto* t = static_cast<TDataPageBase*>(ClassType()->Create());
    // Comes before CloneFrom, so the macro already has the document's origin when the copied code
    // is compiled.
    t->SetParentDoc(FParentDoc);
    t->CloneFrom(this);
    return t;
}

void TDataPageBase::AfterUndoRedo()
{
    // Without this ReCalc would return at once, since the restored content may carry over a table
    // marked as calculated.
    SetCalculated(false);
    ReCalc();
}

void TDataPageBase::AddUndo(const QString& hint) { AddUndo(hint, nullptr); }

// Without a document or its page saver nothing is recorded and no error is raised. With a record,
// the saver is told which one the step concerns; with null, the step is for the table.
void TDataPageBase::AddUndo(const QString& hint, TDataPacket* record)
{
    if (!FParentDoc || !FParentDoc->PageSaver())
        return;
    if (record)
        FParentDoc->PageSaver()->AddUndo(this, hint, record);
    else
        FParentDoc->PageSaver()->AddUndo(this, hint);
    // A new step starts a new line of changes, so steps undone earlier can no longer be redone on
    // top of it. The windows get the message afterwards and find both lists up to date.
    FParentDoc->PageSaver()->ClearRedo();
    FParentDoc->PostMessageToForm(WM_UNDOLISTCHANGED, 0, reinterpret_cast<LPARAM>(this));
}

void TDataPageBase::RemoveUndo()
{
    if (!FParentDoc || !FParentDoc->PageSaver())
        return;
    FParentDoc->PageSaver()->RemoveUndoTop();
    FParentDoc->PostMessageToForm(WM_UNDOLISTCHANGED, 0, reinterpret_cast<LPARAM>(this));
}

// Copies into the record this table already holds, so pointers to that record stay valid. An
// unknown id or a null record changes nothing.
void TDataPageBase::PutKeyData(const QString& id, TDataPacket* record)
{
    TDataPacket* mine = GetKeyData(id);
    if (mine && record)
        mine->CloneFrom(record);
}

// The table's own manager wins, then the document's. The answer is null when neither is there, so
// callers must test it. The two getters below follow the same order.
IMemoManager* TDataPageBase::GetMemoManager()
{
    return FMemoManager ? FMemoManager : FParentDoc ? FParentDoc->GetMemoManager() : nullptr;
}
IMemoManager* TDataPageBase::GetAttribManager()
{
    return FAttribManager ? FAttribManager : FParentDoc ? FParentDoc->GetAttribManager() : nullptr;
}
IMemoManager* TDataPageBase::GetModifyManager()
{
    return FModifyManager ? FModifyManager : FParentDoc ? FParentDoc->GetModifyManager() : nullptr;
}

// Needs all three managers; one missing gives null.
IMemoManagerBuffer* TDataPageBase::GetMemoManagerBuffer()
{
    IMemoManager* m = GetMemoManager();
    IMemoManager* a = GetAttribManager();
    IMemoManager* d = GetModifyManager();
    if (!m || !a || !d)
        return nullptr;
    // Each successful call replaces the buffer, which ends the life of the one handed out before.
    // Do not keep the pointer across another call.
    FMemoBuffer = std::make_unique<TMemoManagerBuffer>(m, a, d);
    return FMemoBuffer.get();
}

// Unlike GetMemoManagerBuffer, works with whichever managers exist and skips the others.
void TDataPageBase::CopyMemo(const GUID& dest, const GUID& source)
{
    for (IMemoManager* m : {GetAttribManager(), GetMemoManager(), GetModifyManager()})
        if (m)
            m->CopyMemos(dest, source);
}

QString TDataPageBase::GetUserName() const { return DatapageConfig().UserName; }

// Searches the sub-tables, not this table itself, and not the tables below them. Case is ignored,
// and the first match wins when names repeat.
TDataPageBase* TDataPageBase::TableByName(const QString& name)
{
    for (int i = 0, n = GetTableCount(); i < n; ++i)
        if (TDataPageBase* t = GetTables(i); t && t->TableName.compare(name, Qt::CaseInsensitive) == 0)
            return t;
    return nullptr;
}

TDataPageBase* TDataPageBase::TableByType(int32_t type)
{
    for (int i = 0, n = GetTableCount(); i < n; ++i)
        if (TDataPageBase* t = GetTables(i); t && t->FTableType == type)
            return t;
    return nullptr;
}

// ---- streams

void TDataPageBase::SaveToStream(TStream& s)
{
    // The order of these writes is the format: LoadFromStream reads the same fields in the same
    // order, with no names or tags to resynchronise on. A new field belongs at the end, with a
    // version test on the reading side.
    WriteStreamString(s, Head.FileID);
    // Writes the larger number, which is what the reader's version tests look at: 200 and 2000
    // give 2000.
    WriteStreamInteger(s, std::max(Head.Version, FVersion));
    WriteStreamString(s, Head.Name);
    WriteStreamInteger(s, Head.Attrib);
    WriteStreamString(s, TableName);
    WriteStreamCardinal(s, FStatus);
    WriteStreamInteger(s, FTableType);
    WriteStreamInteger(s, FTableTypeSub);
    WriteStreamString(s, FPrintFile);
    WriteStreamInteger(s, FPrintNum);
    WriteStreamInteger(s, FTag);
    WriteStreamString(s, joinText(FBgAttribs));
    WriteStreamInteger(s, FViewRate);
    WriteStreamStrings(s, FMacroList);
    WriteStreamString(s, FUniqID);
    WriteStreamString(s, FRems);
}

void TDataPageBase::LoadFromStream(TStream& s)
{
    const int64_t start = s.Position();
    const QString fileId = ReadStreamString(s);
    if (fileId != Head.FileID) {
        // Puts the stream back where it was, so after the exception the caller can try the same
        // bytes as another kind of table. No field of this table has changed at this point.
        s.SetPosition(start);
        throw EInOutError(QStringLiteral("错误的文件类型"));
    }
    FLoadingVer = ReadStreamInteger(s);
    Head.Name = ReadStreamString(s);
    Head.Attrib = ReadStreamInteger(s);
    TableName = ReadStreamString(s);
    FStatus = ReadStreamCardinal(s);
    // Both numbers still have to be read, or the following fields would be taken from the wrong
    // place.
    ReadStreamInteger(s);  // the class keeps its own type numbers
    ReadStreamInteger(s);
    FPrintFile = ReadStreamString(s);
    FPrintNum = ReadStreamInteger(s);
    // Fields were added by version: a stream of version 210 has the macro lines but no tag,
    // attributes or view rate, which then keep their present values. From 2000 on, the id and the
    // remarks follow as well.
    if (FLoadingVer >= 222) {
        FTag = ReadStreamInteger(s);
        FBgAttribs = splitText(ReadStreamString(s));
        FViewRate = ReadStreamInteger(s);
    }
    // Set before AfterLoad so that the hook already sees the switches that fit this stream:
    // version 100 turns RecordVersion off, 101 turns it on. The switches are shared, not part of
    // this table.
    RecordFormatSwitches().RecordVersion = FLoadingVer > 100;
    RecordFormatSwitches().StatusAndUniqID = true;
    AfterLoad();
    if (DatapageConfig().LegacyStreamLayout)
        RecordFormatSwitches().RecordVersion = true;
    if (FLoadingVer >= 200) {
        ReadStreamStrings(s, FMacroList);
        ReloadMacro();
    }
    if (FLoadingVer >= 2000) {
        FUniqID = ReadStreamString(s);
        FRems = ReadStreamString(s);
    } else {
        // Drops an id left from earlier content; UniqIDStr makes a new one when asked.
        FUniqID.clear();
    }
    // Cleared before Initial, so that changes the INITIAL macro makes still count as changes and
    // the table is calculated anew.
    FCalculated = false;
    FChanged = false;
    if (!DatapageConfig().NoInitialOnLoad)
        Initial();
}

// Turns a failure into a message box and false. The writing goes through SaveBytesAtomically, so a
// failed save leaves the former file in place.
bool TDataPageBase::SaveToAloneFile(const QString& fileName)
{
    try {
        SaveBytesAtomically(fileName, [this](TStream& s) { SaveToStream(s); });
        return true;
    } catch (const std::exception&) {
        PromptMessageBox(QStringLiteral("表格保存失败"), QStringLiteral("提示"), MB_OK | MB_ICONERROR);
        return false;
    }
}

// A missing file and a failed load both answer false, without a message. AfterLoadFile runs only
// after the whole stream was read.
bool TDataPageBase::LoadFromAloneFile(const QString& fileName)
{
    if (!QFileInfo::exists(fileName))
        return false;
    try {
        TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
        LoadFromStream(fs);
        AfterLoadFile();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Reads a table file with or without a leading header. Errors are thrown, in contrast to
// LoadFromAloneFile.
void TDataPageBase::LoadFromTableFile(const QString& fileName)
{
    if (!QFileInfo::exists(fileName))
        throw Exception(QStringLiteral("文件未找到！") + fileName);
    TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
    const QString mark = QStringLiteral("VERU100");
    bool header = false;
    try {
        uint16_t len = 0;
        // Looks at the two length bytes first, so a string is read only when its length can fit
        // the mark of 7 characters. Reading moves the position, hence the return to 0 before the
        // whole string is read.
        if (fs.Read(&len, 2) == 2 && len == mark.size()) {
            fs.SetPosition(0);
            if (ReadStreamString(fs) == mark)
                header = true;
        }
    } catch (const std::exception&) {
    }
    if (header) {
        // The header is the mark, a string not needed here, and the type number. A wrong type is
        // refused before LoadFromStream changes this table.
        ReadStreamString(fs);
        if (ReadStreamInteger(fs) != FTableType)
            throw Exception(QStringLiteral("表格类型错误!"));
    } else {
        // The test has consumed bytes; without a header the table data starts at the very
        // beginning.
        fs.SetPosition(0);
    }
    LoadFromStream(fs);
}

// ---- XML

void TDataPageBase::XMLEnCode(TXMLNode node)
{
    // The type goes on the node as an attribute when it is not 0, and again as an element below.
    // XMLDecode reads the element.
    if (FTableType != 0)
        WriteXMLAttrInteger(node, QStringLiteral("TableType"), FTableType);
    WriteXMLText(node, QStringLiteral("FileID"), Head.FileID);
    WriteXMLInteger(node, QStringLiteral("Version"), FVersion);
    WriteXMLText(node, QStringLiteral("Name"), Head.Name);
    WriteXMLInteger(node, QStringLiteral("Attrib"), Head.Attrib);
    WriteXMLText(node, QStringLiteral("TableName"), TableName);
    WriteXMLCardinal(node, QStringLiteral("Status"), FStatus);
    WriteXMLInteger(node, QStringLiteral("TableType"), FTableType);
    WriteXMLInteger(node, QStringLiteral("TableTypeSub"), FTableTypeSub);
    WriteXMLText(node, QStringLiteral("PrintFile"), FPrintFile);
    WriteXMLInteger(node, QStringLiteral("PrintNum"), FPrintNum);
    WriteXMLStrings(node, QStringLiteral("MacroList"), FMacroList);
    WriteXMLInteger(node, QStringLiteral("Tag"), FTag);
    WriteXMLStrings(node, QStringLiteral("Attribs"), FBgAttribs);
    WriteXMLInteger(node, QStringLiteral("ViewRate"), FViewRate);
}

// Unlike LoadFromStream, takes the file id, the type and the subtype from the text, so afterwards
// these may differ from what the class started with.
void TDataPageBase::XMLDecode(TXMLNode node)
{
    Head.FileID = ReadXMLText(node, QStringLiteral("FileID"));
    FVersion = ReadXMLInteger(node, QStringLiteral("Version"));
    Head.Name = ReadXMLText(node, QStringLiteral("Name"));
    Head.Attrib = ReadXMLInteger(node, QStringLiteral("Attrib"));
    TableName = ReadXMLText(node, QStringLiteral("TableName"));
    FStatus = ReadXMLCardinal(node, QStringLiteral("Status"));
    FTableType = ReadXMLInteger(node, QStringLiteral("TableType"));
    FTableTypeSub = ReadXMLInteger(node, QStringLiteral("TableTypeSub"));
    FPrintFile = ReadXMLText(node, QStringLiteral("PrintFile"));
    FPrintNum = ReadXMLInteger(node, QStringLiteral("PrintNum"));
    ReadXMLStrings(node, QStringLiteral("MacroList"), FMacroList);
    FTag = ReadXMLInteger(node, QStringLiteral("Tag"));
    ReadXMLStrings(node, QStringLiteral("Attribs"), FBgAttribs);
    FViewRate = ReadXMLInteger(node, QStringLiteral("ViewRate"));
}

// ---- messages and recalculation

int32_t TDataPageBase::DispatchMsg(TDataPageBase* sender, TDocMessage& m)
{
    // A working copy for the text questions: the message is changed only once there is an answer.
    // In that case p1 becomes 1, which tells the asker to look at sp1.
    QString text;
    switch (m.msg) {
    case 1:
        m.obj = this;
        return 0;
    case 2:
        ReCalc();
        return 0;
    case 4:
        // Message 4 comes from NotifyReCalc. A table of level 3 becomes stale when p2 is 1; with
        // p2 equal to 3 it does so only if the type in p1 is in FResponse. It is merely marked
        // here and calculated at its next ReCalc.
        if (m.p2 < GetCalcLevel() || FResponse.contains(static_cast<int32_t>(m.p1)))
            SetCalculated(false);
        return 0;
    // The answer comes back in sp1.
    case 7:
        text = m.sp1;
        if (GetAnsText(text))
            m.p1 = 1, m.sp1 = text;
        return 0;
    case 8:
        text = m.sp1;
        if (GetSouText(text))
            m.p1 = 1, m.sp1 = text;
        return 0;
    case 9:
        text = m.sp1;
        if (GetExpText(text))
            m.p1 = 1, m.sp1 = text;
        return 0;
    default:
        return RunMessageMacro(sender, m);
    }
}

// The direct sub-tables get the same message object after the table itself, so they see what it
// wrote there. Their return values are dropped; the result is the table's own, or -1 without a
// table.
int32_t TDataPageBase::SendMsgToTable(TDataPageBase* dest, TDocMessage& m)
{
    if (!dest)
        return -1;
    const int32_t r = dest->DispatchMsg(this, m);
    for (int i = 0, n = dest->GetTableCount(); i < n; ++i)
        if (TDataPageBase* c = dest->GetTables(i))
            c->DispatchMsg(this, m);
    return r;
}

int32_t TDataPageBase::SendMsgTo(int32_t tagType, TDocMessage& m)
{
    return FParentDoc ? FParentDoc->SendMsgTo(this, tagType, m) : -1;
}

int32_t TDataPageBase::SendMsgToAll(TDocMessage& m) { return FParentDoc ? FParentDoc->SendMsgToAll(this, m) : -1; }

int32_t TDataPageBase::SendMsgToName(const QString& name, TDocMessage& m)
{
    return FParentDoc ? FParentDoc->SendMsgToName(this, name, m) : -1;
}

// Walks the sub-tables to every depth. The result is from the last one that matched, with -1 when
// none did.
int32_t TDataPageBase::SendMsgToChild(TDataPageBase* sender, int32_t tagType, TDocMessage& m)
{
    int32_t r = -1;
    for (int i = 0, n = GetTableCount(); i < n; ++i) {
        TDataPageBase* c = GetTables(i);
        if (!c)
            continue;
        // The subtype is compared by its low 16 bits, so 0x20005 matches type 5. The sender does
        // not get its own message, but the tables below it are still searched.
        if ((c->FTableType == tagType || (c->FTableTypeSub & 0xFFFF) == tagType) && c != sender)
            r = c->DispatchMsg(sender, m);
        if (c->GetTableCount() > 0) {
            const int32_t rc = c->SendMsgToChild(sender, tagType, m);
            // A branch without a match must not wipe out an answer found earlier.
            if (rc != -1)
                r = rc;
        }
    }
    return r;
}

int32_t TDataPageBase::SendMsgToParentDoc(TDocMessage& m) { return FParentDoc ? FParentDoc->DispatchMsg(this, m) : -1; }

void TDataPageBase::PrepareReCalc()
{
    // A table with neither a message type nor a level takes no part in the ordering, so nobody is
    // told.
    if (FChangeMsg == 0 && GetCalcLevel() < 0)
        return;
    FMessage = TDocMessage();
    FMessage.msg = 3;
    FMessage.p1 = FChangeMsg;
    // An explicit change level of 0 or more replaces the table's own level in the message.
    FMessage.p2 = FChangeLevel >= 0 ? FChangeLevel : GetCalcLevel();
    SendMsgToAll(FMessage);
    // The tables the document lists for this level are calculated before this one goes on, so
    // their results are there to be used. If the chain leads back here, the FCalculating test in
    // ReCalc ends it.
    if (GetCalcLevel() >= 0 && FParentDoc) {
        QList<TDataPageBase*> list;
        FParentDoc->GetCalcList(list, GetCalcLevel());
        for (TDataPageBase* t : list)
            t->ReCalc();
    }
}

// Sent after this table has been calculated: receivers mark themselves stale in DispatchMsg and do
// not calculate yet.
void TDataPageBase::NotifyReCalc()
{
    if (FChangeMsg == 0 && GetCalcLevel() < 0)
        return;
    FMessage = TDocMessage();
    FMessage.msg = 4;
    FMessage.p1 = FChangeMsg;
    FMessage.p2 = FChangeLevel >= 0 ? FChangeLevel : GetCalcLevel();
    SendMsgToAll(FMessage);
}

void TDataPageBase::ReCalc()
{
    // A table can be reached again from its own macros or from tables it asks to calculate first;
    // the inner call returns at once.
    if (FCalculating)
        return;
    FCalculating = true;
    struct TReset {
        bool& F;
        // Lowers the flag on each way out, also when a macro or the calculation throws; otherwise
        // the table could not be calculated again.
        ~TReset() { F = false; }
    } reset{FCalculating};
    if (FCalculated)
        return;
    PrepareReCalc();
    Variant r;
    // The event's result is not looked at, so a failing RECALC macro does not hold back the
    // built-in calculation that follows.
    CallEventMacro(QStringLiteral("RECALC"), {}, r);
    ReCalcTable();
    NotifyReCalc();
    CallEventMacro(QStringLiteral("AFTERRECALC"), {}, r);
    DoAfterReCalc();
    // Set last, so a message 4 that reached this table during the run does not leave it stale.
    // After an exception it stays false and the next ReCalc tries again.
    FCalculated = true;
}

// ---- macros and expressions

void TDataPageBase::ReloadMacro()
{
    // Compiles the lines and refreshes both flags together. The second one spares RunMessageMacro
    // a function lookup for each message, so the code must not be changed without coming through
    // here.
    FMacro->SetMacros(FMacroList);
    FMacroLoaded = FMacro->ErrorNum() == 0;
    FHaveMessageMacro = FMacroLoaded && FMacro->GetFuncEnter(QStringLiteral("OnMessage")) > 0;
}

void TDataPageBase::SetMacroList(const QStringList& lines)
{
    FMacroList = lines;
    ReloadMacro();
}

// Refused while the macro runs, since compiling would replace the code being executed. True means
// the reload took place, not that the lines compiled; FMacroLoaded tells that.
bool TDataPageBase::UpdateMacroList()
{
    if (FMacro->Runing())
        return false;
    ReloadMacro();
    if (FMacroLoaded) {
        Variant r;
        FMacro->CallFunc(QStringLiteral("AFTERCHANGEMACRO"), {}, r);  // a macro without it just fails
    }
    return true;
}

bool TDataPageBase::LoadMacro(const QString& fileName)
{
    if (FMacro->Runing())
        return false;
    try {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QStringList lines = splitText(FromAnsi(f.readAll()));
        // Compiles in a separate macro first, so a file with errors leaves the present lines and
        // code untouched.
        TMacro probe;
        probe.SetMacros(lines);
        if (probe.ErrorNum() != 0)
            return false;
        FMacroList = lines;
        ReloadMacro();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Runs in the table's own macro object and passes exceptions on, unlike CallEventMacro.
bool TDataPageBase::CallMacro(const QString& name, const TVarList& args, Variant& result)
{
    return FMacroLoaded && FMacro->CallFunc(name, args, result);
}

bool TDataPageBase::RunMacro(const QString& name)
{
    Variant r;
    return FMacroLoaded && FMacro->CallFunc(name, {}, r);
}

std::unique_ptr<TMacro> TDataPageBase::CreateMacroCopy()
{
    std::unique_ptr<TMacro> m = NewTableMacro();
    m->AssignFrom(*FMacro);
    m->SetOrigin(FMacro->Origin());  // a copy runs with the limits of the code it copies
    return m;
}

// Runs the function in a fresh copy, so it can be called while FMacro is busy. The copy goes away
// with its state at the end; just the result remains.
bool TDataPageBase::CallMacroEx(const QString& name, const TVarList& args, Variant& result)
{
    if (!FMacroLoaded || FMacro->GetFuncEnter(name) == 0)
        return false;
    std::unique_ptr<TMacro> m = CreateMacroCopy();
    return m->CallFunc(name, args, result);
}

// An event without a handler counts as success, as does one raised while the macro is running or
// not compiled. False therefore means that a handler ran and failed.
bool TDataPageBase::CallEventMacro(const QString& name, const TVarList& args, Variant& result)
{
    if (!FMacroLoaded || FMacro->Runing() || FMacro->GetFuncEnter(name) == 0)
        return true;
    FEventError.clear();
    try {
        return FMacro->CallFunc(name, args, result);
    } catch (const std::exception& e) {
        // A refused or failing host call ends the event macro as a failed call.
        FEventError = QString::fromUtf8(e.what());
        return false;
    }
}

// On failure the user decides: Yes ignores the error and answers true. The text comes from the
// exception when there was one, otherwise from the macro's own error message.
bool TDataPageBase::Initial()
{
    Variant r;
    if (CallEventMacro(QStringLiteral("INITIAL"), {}, r))
        return true;
    const QString why = FEventError.isEmpty() ? FMacro->ErrorMessage() : FEventError;
    return PromptMessageBox(QStringLiteral("忽略初始化宏错:") + why, QStringLiteral("错误"),
                            MB_YESNO | MB_ICONERROR) == IDYES;
}

int32_t TDataPageBase::RunMessageMacro(TDataPageBase* sender, TDocMessage& m)
{
    if (!FHaveMessageMacro || FMacro->Runing())
        return 0;
    TMacro& mac = *FMacro;
    // The message fields travel as global variables, because the handler's arguments are just the
    // sender's name and the message number. The handler answers by changing them, and they are
    // copied back below after a successful call.
    mac.AddGloabVar(QStringLiteral("Msg_P1$"), Variant(static_cast<int64_t>(m.p1)));
    mac.AddGloabVar(QStringLiteral("Msg_P2$"), Variant(static_cast<int64_t>(m.p2)));
    mac.AddGloabVar(QStringLiteral("Msg_P3$"), Variant(static_cast<int64_t>(m.p3)));
    mac.AddGloabVar(QStringLiteral("Msg_AP1$"), Variant(m.ap1));
    mac.AddGloabVar(QStringLiteral("Msg_AP2$"), Variant(m.ap2));
    mac.AddGloabVar(QStringLiteral("Msg_AP3$"), Variant(m.ap3));
    mac.AddGloabVar(QStringLiteral("Msg_SP1$"), Variant(m.sp1));
    mac.AddGloabVar(QStringLiteral("Msg_SP2$"), Variant(m.sp2));
    mac.AddGloabVar(QStringLiteral("Msg_SP3$"), Variant(m.sp3));
    Variant result;
    const TVarList args{Variant(sender ? sender->TableName : QString()), Variant(m.msg)};
    try {
        if (!mac.CallFunc(QStringLiteral("OnMessage"), args, result))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    try {
        m.p1 = static_cast<intptr_t>(mac.GetGloabVar(QStringLiteral("Msg_P1$")).ToInt64());
        m.p2 = static_cast<intptr_t>(mac.GetGloabVar(QStringLiteral("Msg_P2$")).ToInt64());
        m.p3 = static_cast<intptr_t>(mac.GetGloabVar(QStringLiteral("Msg_P3$")).ToInt64());
        m.ap1 = mac.GetGloabVar(QStringLiteral("Msg_AP1$")).ToDouble();
        m.ap2 = mac.GetGloabVar(QStringLiteral("Msg_AP2$")).ToDouble();
        m.ap3 = mac.GetGloabVar(QStringLiteral("Msg_AP3$")).ToDouble();
        m.sp1 = mac.GetGloabVar(QStringLiteral("Msg_SP1$")).ToString();
        m.sp2 = mac.GetGloabVar(QStringLiteral("Msg_SP2$")).ToString();
        m.sp3 = mac.GetGloabVar(QStringLiteral("Msg_SP3$")).ToString();
        // A handler that returns nothing counts as 0, the same answer as having no handler.
        return result.IsEmpty() ? 0 : result.ToInteger();
    } catch (const std::exception&) {
        return 0;  // a macro that left a variable unconvertible answers nothing
    }
}

void TDataPageBase::MacroGetFunc(TExpress*, const QString& name, TVarList& args, Variant& value, bool& exists)
{
    exists = FindFunc(name, args, value);
}

void TDataPageBase::MacroGetValue(TExpress*, const QString& name, Variant& value, bool& exists)
{
    exists = FindValue(name, value);
}

bool TDataPageBase::FindFunc(const QString& name, TVarList& args, Variant& value)
{
    // A name with "$" skips this table and goes straight to the document. Other names are
    // translated first, while the document receives the name as written.
    if (!name.contains(QLatin1Char('$')) && ExpGetFunc(TransName(name), args, value))
        return true;
    return FParentDoc && FParentDoc->FindFunc(name, args, value);
}

bool TDataPageBase::FindValue(const QString& name, Variant& value)
{
    if (ExpGetValue(TransName(name), value))
        return true;
    return FParentDoc && FParentDoc->FindValue(name, value);
}

// Knows no names, so FindValue goes on to the document.
bool TDataPageBase::ExpGetValue(const QString&, Variant&) { return false; }

// Uses the table's shared calculator and answers 0 on an error, so a failure looks like a true
// zero. GetExpValueEx reports the error number instead.
Variant TDataPageBase::GetValue(const QString& expression)
{
    Variant v = FCalc->Cal(CompactExpression(expression));
    return FCalc->ErrorNum() != 0 ? Variant(0) : v;
}

Variant TDataPageBase::GetExpValue(const QString& expression)
{
    // A calculator of its own keeps this usable from inside another expression, as GETVALUE does,
    // without disturbing the one in progress.
    TTblExpCalc calc;
    calc.SetTable(this);
    Variant v = calc.Cal(CompactExpression(expression));
    return calc.ErrorNum() != 0 ? Variant(0) : v;
}

int32_t TDataPageBase::GetExpValueEx(const QString& expression, Variant& value)
{
    TTblExpCalc calc;
    calc.SetTable(this);
    value = calc.Cal(CompactExpression(expression));
    return calc.ErrorNum();
}

// The argument is the expression on the way in and the result on the way out. It keeps the
// expression when the evaluation fails.
bool TDataPageBase::GetExpText(QString& text)
{
    Variant v;
    if (GetExpValueEx(text, v) != 0)
        return false;
    text = v.ToString();
    return true;
}

bool TDataPageBase::ReplaceContent(const std::function<void()>& change)
{
    try {
        // The new content brings its own name and status, but the table keeps those it had, so
        // TableByName still finds it. Initial and a forced calculation then run on the new
        // content.
        const QString name = TableName;
        const uint32_t status = FStatus;
        change();
        TableName = name;
        FStatus = status;
        Initial();
        SetCalculated(false);
        ReCalc();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDataPageBase::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    const size_t n = p.size();
    // Name and argument count must both fit, and the names are compared in upper case as written.
    // A call with another count goes on to the macro's functions below.
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };

    if (is("GETVALUE", 1)) {
        result = GetExpValue(p[0].ToString());
    } else if (is("GETATTRIBS", 1)) {
        result = GetAttribStr(p[0].ToString());
    } else if (is("GETATTRIBVALS", 1)) {
        bool ok = false;
        // A missing attribute or one that is not a number gives 0.
        const double d = GetAttribStr(p[0].ToString()).trimmed().toDouble(&ok);
        result = ok ? d : 0.0;
    } else if (is("SETATTRIBS", 2)) {
        SetAttribStr(p[0].ToString(), p[1].ToString());
        result = true;
    } else if (is("LOADFROMFILE", 1)) {
        const QString file = p[0].ToString();
        result = ReplaceContent([&] { LoadFromTableFile(file); });
    } else if (is("CLEAR", 0)) {
        ClearAll();
        result = 0;
    } else if (is("RECALC", 0)) {
        ReCalc();
        result = 0;
    } else if (is("FORCECALC", 0)) {
        SetCalculated(false);
        ReCalc();
        result = 0;
    } else if (is("SETCALCULATED", 1)) {
        const bool old = FCalculated;
        SetCalculated(p[0].ToBool());
        result = old;
    } else if (is("SETSTATUS", 2)) {
        SetStatusSet(p[0].ToInteger(), p[1].ToBool());
        result = true;
    } else if (is("GETSTATUS", 1)) {
        result = GetStatusSet(p[0].ToInteger());
    } else if (is("CLEARRESPONSEMSG", 0)) {
        FResponse.clear();
        result = true;
    } else if (is("ADDRESPONSEMSG", 1)) {
        FResponse.append(p[0].ToInteger());
        result = true;
    } else if (name == QLatin1String("SETMSGTYPE") && (n == 1 || n == 2)) {
        FChangeMsg = p[0].ToInteger();
        // With one argument the change level stays as it was.
        if (n == 2)
            FChangeLevel = p[1].ToInteger();
        result = true;
    } else if (is("SETCALCLEVEL", 1)) {
        const int32_t old = GetCalcLevel();
        SetCalcLevel(p[0].ToInteger());
        result = old;
    } else if (is("GETCALCLEVEL", 0)) {
        result = GetCalcLevel();
    } else if (is("SAVETOFILE", 1)) {
        const QString file = p[0].ToString();
        // The check stands before the save, so a refusal by exception leaves the file alone.
        FMacro->CheckPrivilege(TMacroPrivilege::WriteFile, name, {file});
        // 0 on success, 1 when the save failed.
        result = SaveToAloneFile(file) ? 0 : 1;
    } else if (name == QLatin1String("ADDUNDO") && n <= 1) {
        AddUndo(n == 1 ? p[0].ToString() : QString());
        result = 0;
    } else if (is("REMOVEUNDO", 0)) {
        RemoveUndo();
        result = 0;
    } else if (is("GETXMLTEXT", 0)) {
        result = XMLText();
    } else if (is("SETXMLTEXT", 1)) {
        const QString text = p[0].ToString();
        result = ReplaceContent([&] { SetXMLText(text); });
    } else if (is("SAVETOXML", 1)) {
        const QFileInfo fi(p[0].ToString());
        // The last extension is replaced: "out/a.b.txt" becomes "out/a.b.XML", and "x.txt" becomes
        // "./x.XML". The check below gets this final name, the one really written.
        const QString file = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".XML");
        FMacro->CheckPrivilege(TMacroPrivilege::WriteFile, name, {file});
        SaveToXMLFile(file);
        result = true;
    } else if (is("LOADFROMXML", 1)) {
        const QString file = p[0].ToString();
        result = ReplaceContent([&] { LoadFromXMLFile(file); });
    } else if (is("SETREADONLY", 1)) {
        // The old value includes the document's lock, so it can be true although the table's own
        // bit was clear.
        const bool old = GetReadOnly();
        SetReadOnly(p[0].ToBool());
        result = old;
    } else if (is("SETTABLENAME", 1)) {
        const QString old = Head.Name;
        // Changes Head.Name; lookups by name go by TableName and are not affected.
        Head.Name = p[0].ToString();
        result = old;
    } else if (is("CHECKTABLE", 0)) {
        result = CheckTableData();
    } else if (name == QLatin1String("SETMACRO") && (n == 1 || n == 2)) {
        FMacroList = splitText(p[0].ToString());
        // The lines are stored in any case but compiled only on request and with the macro idle.
        // Called from the table's own running macro, it stores the text and answers false.
        const bool reload = n == 2 && p[1].ToBool() && !FMacro->Runing();
        if (reload)
            ReloadMacro();
        result = reload;
    } else if (is("GETMACRO", 0)) {
        result = joinText(FMacroList);
    } else if (is("SENDMSGTO", 4)) {
        TDocMessage m;
        m.msg = p[1].ToInteger();
        m.p1 = static_cast<intptr_t>(p[2].ToInt64());
        m.sp1 = p[3].ToString();
        result = SendMsgToName(p[0].ToString(), m);
    } else if (FMacroLoaded && !FMacro->Runing()) {
        // Reached after the built-in names above, so a macro function cannot take their place. A
        // name the macro lacks answers false, and FindFunc goes on to the document.
        if (FMacro->GetFuncEnter(name) == 0)
            return false;
        return FMacro->CallFunc(name, p, result);
    } else if (is("GETANSTEXT", 0) || is("GETSOUTEXT", 0)) {
        QString text;
        if (!(name == QLatin1String("GETANSTEXT") ? GetAnsText(text) : GetSouText(text)))
            return false;
        result = text;
    } else if (is("GETEXPTEXT", 1)) {
        QString text = p[0].ToString();
        if (!GetExpText(text))
            return false;
        result = text;
    } else {
        return false;
    }
    return true;
}

// ---- TTblExpCalc

TTblExpCalc::TTblExpCalc()
{
    // The callbacks hold a pointer to this object, so it must stay where it was made.
    OnGetFunc = [this](TExpress* s, const QString& n, TVarList& a, Variant& v, bool& e) { GetFunc(s, n, a, v, e); };
    OnGetValue = [this](TExpress* s, const QString& n, Variant& v, bool& e) { GetValue(s, n, v, e); };
}

void TTblExpCalc::GetFunc(TExpress*, const QString& name, TVarList& args, Variant& value, bool& exists)
{
    exists = table && table->FindFunc(name, args, value);
    // The global macro is the last resort, after the table and its document, and it works on a
    // copy of the arguments. Values have no such step: GetValue below stops at the document.
    if (!exists && GlobalMacroLoaded() && GlobalMacro()->GetFuncEnter(name) > 0)
        exists = GlobalMacro()->CallFunc(name, TVarList(args), value);
}

void TTblExpCalc::GetValue(TExpress*, const QString& name, Variant& value, bool& exists)
{
    exists = table && table->FindValue(name, value);
}

QString CompactExpression(const QString& text)
{
    QString out = StripBracketsAndBlanks(text);
    // Removes one trailing plus, so "A+B+" evaluates as "A+B". Just one is taken: "A++" still ends
    // in a plus.
    if (out.endsWith(QLatin1Char('+')))
        out.chop(1);
    return out;
}
