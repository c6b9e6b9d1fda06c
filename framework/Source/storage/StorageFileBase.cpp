/*
 * Holds what storage kinds have in common, built on the stream calls each kind supplies.
 * TStorageFileBase copies elements between storages and reads and writes the summary element.
 * TNumberedDocs keeps a list of ids with name and memo in memory, and stores each document in an
 * element named from its id. The list reaches the storage only when SaveIndex is called, so a kind
 * must do that before it commits. Reader and writer of a stream must keep to the same field order,
 * as the fields carry no tags.
 */
#include "StorageFileBase.h"

#include "ClassManager.h"
#include "CodePage.h"
#include "CryptString.h"
#include "LogUtils.h"
#include "Prompt.h"
#include "StreamUtils.h"

bool SameElementName(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        // Only the letters a to z are folded, by subtracting 32: 'a' (97) becomes 'A' (65).
        // Accented letters must match exactly.
        if (x >= 'a' && x <= 'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// ---- TStorageFileBase

KV_CLASS_IMPL(TStorageFileBase, TObject) { DefineInterface<TStorageFileBase, IStorageFile>(ci); }

bool TStorageFileBase::ElementExists(const QString& Name)
{
    QStringList names;
    EnumElements(names);
    for (const QString& n : names)
        if (SameElementName(n, Name))
            return true;
    return false;
}

void TStorageFileBase::CopyElementsTo(IStorageFile* Dest)
{
    if (!GetActive() || !Dest || !Dest->GetActive())
        throw Exception(QStringLiteral("不能在关闭文件上操作"));
    // Writes pending state, such as an index held in memory, into the source's elements, so that
    // the loop copies the current contents.
    Commit();
    QStringList names;
    EnumElements(names);
    for (const QString& name : names) {
        if (!CanCopyElement(name))
            continue;
        auto src = OpenStream(name, stgModeRead);
        // The element is made even when the source is empty, so empty elements are copied too.
        // Elements that only the destination has stay there.
        auto dst = Dest->CreateStream(name);
        src->SetPosition(0);
        if (src->Size() > 0)
            dst->CopyFrom(*src, 0);
    }
    // A numbering kind writes its index from memory: it must take the copied one first.
    if (auto* docs = dynamic_cast<TNumberedDocs*>(Dest); docs && names.contains(StgIndexElement))
        docs->ReloadIndex();
    Dest->Commit();
}

bool TStorageFileBase::ReadElementTo(const QString& Name, int32_t Mode, TStream& Stream)
{
    // Opened before the target is emptied, so an element that cannot be opened leaves the caller's
    // stream untouched. Failure shows as an exception, never as false.
    auto s = OpenStream(Name, Mode);
    Stream.SetSize(0);
    s->SetPosition(0);
    if (s->Size() > 0)
        Stream.CopyFrom(*s, 0);
    return true;
}

bool TStorageFileBase::SaveElementFrom(const QString& Name, TStream& Stream)
{
    auto s = CreateStream(Name);
    Stream.SetPosition(0);
    if (Stream.Size() > 0)
        s->CopyFrom(Stream, 0);
    return true;
}

namespace {
constexpr int kScrambled[3] = {2, 0, 5};  // texts 3, 1 and 6

void checkOpen(IStorageFile& f)
{
    if (!f.GetActive())
        throw Exception(QStringLiteral("不能在关闭的文档上操作"));
}

QByteArray fixed(const QByteArray& b, qsizetype n)
{
    // Cuts or pads with zeros to exactly n bytes: for n = 6, 4 bytes get two zeros and 9 bytes
    // lose three.
    QByteArray out = b.left(n);
    out.append(n - out.size(), '\0');
    return out;
}

// Reads a group of texts; a stream that ends inside it leaves the group empty.
void readGroup(TStream& s, QString* texts, int n)
{
    try {
        for (int i = 0; i < n; ++i)
            ReadStreamString(s, texts[i]);
    } catch (const std::exception&) {
        for (int i = 0; i < n; ++i)
            texts[i].clear();
    }
}
}  // namespace

void TStorageFileBase::WriteSummary(const TStorageSummary& Summary)
{
    checkOpen(*this);
    auto s = CreateStream(StgSummaryElement);
    // ReadSummary reads this number and drops it, so nothing there depends on its value.
    WriteStreamInteger(*s, 1);
    for (int i = 0; i < 5; ++i)
        WriteStreamString(*s, Summary.Text[i]);
    WriteStreamDouble(*s, Summary.Value[0]);
    WriteStreamDouble(*s, Summary.Value[1]);
    WriteStreamString(*s, Summary.Text[5]);
    // The copies go out in the order Text[2], Text[0], Text[5], so ReadSummary finds the copy of
    // Text[2] in Copy[0].
    for (int k : kScrambled)
        WriteStreamAnsiString(*s, EnCryptStr(ToAnsi(Summary.Text[k])));
    // The blocks have no length in the stream; the reader takes exactly 6 and 16 bytes, so other
    // sizes would shift all that follows.
    const QByteArray b6 = fixed(Summary.Block6, 6), b16 = fixed(Summary.Block16, 16);
    s->WriteBuffer(b6.constData(), 6);
    s->WriteBuffer(b16.constData(), 16);
    for (int i = 6; i < 12; ++i)
        WriteStreamString(*s, Summary.Text[i]);
}

void TStorageFileBase::ReadSummary(TStorageSummary& Summary)
{
    checkOpen(*this);
    auto s = OpenStream(StgSummaryElement, stgModeRead);
    ReadStreamInteger(*s);
    for (int i = 0; i < 5; ++i)
        ReadStreamString(*s, Summary.Text[i]);
    ReadStreamDouble(*s, Summary.Value[0]);
    ReadStreamDouble(*s, Summary.Value[1]);
    ReadStreamString(*s, Summary.Text[5]);
    for (QByteArray& c : Summary.Copy)
        ReadStreamAnsiString(*s, c);
    Summary.Block6 = s->ReadBytes(6);
    Summary.Block16 = s->ReadBytes(16);
    for (QByteArray& c : Summary.Copy)
        c = DeCryptStr(c);
    // The last texts are read in two groups so that a shorter stream still loads. One that ends
    // after Text[9] gives empty Text[10] and Text[11]; one that ends inside Text[8] empties all of
    // Text[6] to Text[9] as well.
    readGroup(*s, Summary.Text + 6, 4);
    readGroup(*s, Summary.Text + 10, 2);
}

// ---- TIndexRec and the numbered documents

void TIndexRec::SaveToStream(TStream& s) const
{
    WriteStreamCardinal(s, FID);
    WriteStreamString(s, FName);
    WriteStreamString(s, FMemo);
}

void TIndexRec::LoadFromStream(TStream& s)
{
    FID = ReadStreamCardinal(s);
    FName = ReadStreamString(s);
    FMemo = ReadStreamString(s);
}

QString TNumberedDocs::IdName(uint32_t ID)
{
    // The id becomes eight upper-case hex digits with leading zeros: 26 gives "File0000001A" after
    // the prefix. toUpper applies to the digits alone.
    return StgReservedPrefix + QStringLiteral("File") + QStringLiteral("%1").arg(ID, 8, 16, QLatin1Char('0')).toUpper();
}

void TNumberedDocs::LoadIndex(TStream& s)
{
    FIndexList.clear();
    try {
        if (s.Size() <= 0)
            return;
        FVersion = ReadStreamInteger(s);
        FCompressed = ReadStreamBoolean(s);
        FEncode = ReadStreamBoolean(s);
        // An entry takes at least its id and two empty strings.
        const int32_t n = ReadStreamCount(s, 8);
        // Filled apart from the member and moved in only when every entry was read, so a broken
        // index gives an empty list and never half of one.
        std::vector<TIndexRec> list(static_cast<size_t>(n));
        for (TIndexRec& r : list)
            r.LoadFromStream(s);
        FIndexList = std::move(list);
    } catch (const std::exception&) {
        FIndexList.clear();
    }
}

void TNumberedDocs::ReloadIndex()
{
    try {
        auto s = DocRead(StgIndexElement);
        LoadIndex(*s);
    } catch (const std::exception&) {
        FIndexList.clear();
    }
}

void TNumberedDocs::SaveIndex(TStream& s) const
{
    WriteStreamInteger(s, FVersion);
    WriteStreamBoolean(s, FCompressed);
    WriteStreamBoolean(s, FEncode);
    WriteStreamInteger(s, static_cast<int32_t>(FIndexList.size()));
    for (const TIndexRec& r : FIndexList)
        r.SaveToStream(s);
}

TIndexRec* TNumberedDocs::FindRec(uint32_t ID)
{
    // The pointer goes into the vector and is valid only until an entry is added or removed.
    for (TIndexRec& r : FIndexList)
        if (r.FID == ID)
            return &r;
    return nullptr;
}

int32_t TNumberedDocs::NewDoc()
{
    if (!DocsActive())
        return 0;
    uint32_t id = 0;
    // The new id is one above the highest in use: 1, 2 and 5 give 6. Gaps are not filled, but a
    // deleted highest id is given out again. Only the list entry is made here; the element comes
    // with the first save.
    for (const TIndexRec& r : FIndexList)
        id = std::max(id, r.FID);
    TIndexRec r;
    r.FID = id + 1;
    FIndexList.push_back(r);
    return static_cast<int32_t>(r.FID);
}

int32_t TNumberedDocs::NewDocEx(const QString& Name, const QString& Memo)
{
    const int32_t id = NewDoc();
    // On closed storage the id is 0 and SetDocAttr changes nothing.
    SetDocAttr(static_cast<uint32_t>(id), Name, Memo);
    return id;
}

bool TNumberedDocs::SetDocAttr(uint32_t ID, const QString& Name, const QString& Memo)
{
    TIndexRec* r = DocsActive() ? FindRec(ID) : nullptr;
    if (!r)
        return false;
    r->FName = Name;
    r->FMemo = Memo;
    return true;
}

bool TNumberedDocs::DeleteDoc(uint32_t ID)
{
    if (!DocsActive() || !FindRec(ID))
        return false;
    // The answer is ignored because an id from NewDoc may have no element yet; its list entry must
    // go all the same.
    DocDelete(IdName(ID));
    for (auto it = FIndexList.begin(); it != FIndexList.end(); ++it)
        if (it->FID == ID) {
            FIndexList.erase(it);
            break;
        }
    return true;
}

int32_t TNumberedDocs::AppendStream(TStream& Stream)
{
    // The id is needed first, as the element's name is made from it.
    const int32_t id = NewDoc();
    if (id == 0)
        return 0;
    if (!SaveFromStreamID(static_cast<uint32_t>(id), Stream)) {
        FIndexList.pop_back();
        return 0;
    }
    return id;
}

int32_t TNumberedDocs::AppendFile(const QString& FileName)
{
    // Opened before an id is taken, so a file that cannot be opened adds no entry.
    TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
    const int32_t id = AppendStream(fs);
    SetDocAttr(static_cast<uint32_t>(id), FileName, QString());
    return id;
}

bool TNumberedDocs::SaveFromStreamID(uint32_t ID, TStream& Stream)
{
    // The list is not consulted: the id only forms the element name, and callers see to the entry.
    auto s = DocCreate(IdName(ID));
    s->SetSize(0);
    Stream.SetPosition(0);
    if (Stream.Size() > 0)
        s->CopyFrom(Stream, 0);
    return true;
}

bool TNumberedDocs::ReadToStreamID(uint32_t ID, TStream& Stream)
{
    auto s = DocRead(IdName(ID));
    Stream.SetSize(0);
    s->SetPosition(0);
    if (s->Size() > 0)
        Stream.CopyFrom(*s, 0);
    return true;
}

bool TNumberedDocs::ReadToFile(uint32_t ID, const QString& FileName)
{
    // Checked before fmCreate, so an unknown id neither creates nor empties the file.
    if (!FindRec(ID))
        return false;
    TFileStream fs(FileName, fmCreate);
    return ReadToStreamID(ID, fs);
}

bool TNumberedDocs::SaveFromFile(uint32_t ID, const QString& FileName)
{
    TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
    TIndexRec* r = FindRec(ID);
    if (!r) {
        uint32_t top = 0;
        for (const TIndexRec& x : FIndexList)
            top = std::max(top, x.FID);
        // An unlisted id is accepted only in a gap below the highest. With ids 1 and 4, 2 is
        // added, while 0 and 5 raise.
        if (ID == 0 || ID >= top)
            throw Exception(QStringLiteral("不正确文件ID: ") + QString::number(ID));
        TIndexRec n;
        n.FID = ID;
        // Appended at the end, so the list need not be in id order; this is why NewDoc looks for
        // the highest id and does not take the last.
        FIndexList.push_back(n);
        r = &FIndexList.back();
    }
    r->FName = FileName;
    return SaveFromStreamID(ID, fs);
}

void ReportReleaseError(const QString& FileName, const std::exception& E)
{
    const QString why = QString::fromUtf8(E.what());
    // Logged before the message box, so the record does not depend on the user answering it.
    TLogUtils::Error(QString(), QStringLiteral("StorageFile Close"), FileName + QStringLiteral(": ") + why);
    PromptMessageBox(QStringLiteral("文件保存失败: ") + FileName + QLatin1Char('\n') + why, QStringLiteral("提示"),
                     MB_OK | MB_ICONERROR);
}
