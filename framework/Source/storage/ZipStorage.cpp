#include "ZipStorage.h"

#include "ClassManager.h"
#include "CodePage.h"
#include "StreamUtils.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace {
QByteArray foldAscii(QByteArray s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

QString zipErrorText(int code)
{
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return text;
}

[[noreturn]] void raiseZip(zip_t* za)
{
    throw EFilerError(QString::fromLocal8Bit(zip_strerror(za)));
}

zip_t* openArchive(const QString& fileName, int flags)
{
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(fileName).constData(), flags, &err);
    if (!za)
        throw EFilerError(zipErrorText(err) + QStringLiteral(": ") + fileName);
    return za;
}
}  // namespace

bool SameElementName(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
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
    Commit();
    QStringList names;
    EnumElements(names);
    for (const QString& name : names) {
        if (!CanCopyElement(name))
            continue;
        auto src = OpenStream(name, stgModeRead);
        auto dst = Dest->CreateStream(name);
        src->SetPosition(0);
        if (src->Size() > 0)
            dst->CopyFrom(*src, 0);
    }
    Dest->Commit();
}

// ---- TZipArchive

int64_t TZipArchive::Locate(const QByteArray& rawName)
{
    const QByteArray key = foldAscii(rawName);
    const zip_int64_t n = zip_get_num_entries(Za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(Za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name && foldAscii(QByteArray(name)) == key)
            return i;
    }
    return -1;
}

QByteArray TZipArchive::ReadEntry(const QByteArray& rawName)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    auto p = Pending.find(foldAscii(rawName));
    if (p != Pending.end())
        return p->second;
    const int64_t idx = Locate(rawName);
    if (idx < 0)
        return {};
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(Za, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
        raiseZip(Za);
    zip_file_t* f = zip_fopen_index(Za, static_cast<zip_uint64_t>(idx), 0);
    if (!f)
        raiseZip(Za);
    QByteArray out;
    // The stated size is only a hint: a damaged archive may lie about it.
    char buf[65536];
    zip_int64_t got;
    while ((got = zip_fread(f, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<qsizetype>(got));
    const bool failed = got < 0;
    QString err = failed ? QString::fromLocal8Bit(zip_file_strerror(f)) : QString();
    zip_fclose(f);
    if (failed)
        throw EFilerError(err);
    return out;
}

void TZipArchive::StoreEntry(const QByteArray& rawName, const QByteArray& data)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    const int64_t idx = Locate(rawName);
    if (idx >= 0 && zip_delete(Za, static_cast<zip_uint64_t>(idx)) != 0)
        raiseZip(Za);
    void* copy = std::malloc(static_cast<size_t>(data.size()) + 1);
    if (!copy)
        throw EOutOfMemory(QStringLiteral("Out of memory"));
    std::memcpy(copy, data.constData(), static_cast<size_t>(data.size()));
    zip_source_t* src = zip_source_buffer(Za, copy, static_cast<zip_uint64_t>(data.size()), 1);
    if (!src) {
        std::free(copy);
        raiseZip(Za);
    }
    const zip_int64_t added = zip_file_add(Za, rawName.constData(), src, ZIP_FL_ENC_CP437);
    if (added < 0) {
        zip_source_free(src);
        raiseZip(Za);
    }
    zip_set_file_compression(Za, static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 0);
    Pending[foldAscii(rawName)] = data;
}

void TZipArchive::DeleteEntry(const QByteArray& rawName)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    Pending.erase(foldAscii(rawName));
    const int64_t idx = Locate(rawName);
    if (idx >= 0 && zip_delete(Za, static_cast<zip_uint64_t>(idx)) != 0)
        raiseZip(Za);
}

void TZipArchive::Flush()
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!Za || ReadOnly)
        return;
    // libzip writes a temporary file beside the archive and renames it over;
    // on failure the archive object and the old file stay as they were.
    if (zip_close(Za) != 0)
        raiseZip(Za);
    Za = nullptr;
    Pending.clear();
    Za = openArchive(FileName, ZIP_CREATE);
}

void TZipArchive::CloseArchive()
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!Za)
        return;
    if (ReadOnly) {
        zip_discard(Za);
    } else if (zip_close(Za) != 0) {
        const QString err = QString::fromLocal8Bit(zip_strerror(Za));
        zip_discard(Za);
        Za = nullptr;
        Pending.clear();
        throw EFilerError(err);
    }
    Za = nullptr;
    Pending.clear();
}

// ---- TBufferStream

TBufferStream::TBufferStream(const std::shared_ptr<TZipArchive>& Owner, const QString& FileName, int32_t Mode)
    : FZip(Owner), FFileName(FileName)
{
    if (Mode != stgModeCreate) {
        const QByteArray raw = ToAnsi(FileName);
        bool exists;
        {
            std::lock_guard<std::recursive_mutex> g(FZip->Lock);
            exists = FZip->Pending.count(foldAscii(raw)) || FZip->Locate(raw) >= 0;
        }
        if (exists)
            LoadFromBytes(FZip->ReadEntry(raw));
        else if (Mode == stgModeRead)
            throw EFilerError(QStringLiteral("Can't Open Stream File ") + FileName + QStringLiteral(" On StorageFile ") +
                              FZip->FileName);
    }
    SetPosition(0);
    FReadOnly = Mode != stgModeReadWrite && Mode != stgModeCreate;
    FChanged = Mode == stgModeCreate;
}

TBufferStream::~TBufferStream()
{
    try {
        Commit();
    } catch (const std::exception&) {
        // A destructor cannot report; the storage file reports on its own Commit.
    }
}

int64_t TBufferStream::Write(const void* buffer, int64_t count)
{
    if (FReadOnly)
        throw EWriteError(QStringLiteral("Can't write in readonly mode."));
    FChanged = true;
    return TMemoryStream::Write(buffer, count);
}

void TBufferStream::Commit()
{
    if (FReadOnly || !FChanged)
        return;
    std::lock_guard<std::recursive_mutex> g(FZip->Lock);
    if (!FZip->Za)
        return;
    FZip->StoreEntry(ToAnsi(FFileName), ToBytes());
    FChanged = false;
}

// ---- TZipFile

KV_CLASS_IMPL(TZipFile, TStorageFileBase) {}

TZipFile::TZipFile() = default;

TZipFile::~TZipFile()
{
    try {
        Close();
    } catch (const std::exception&) {
    }
}

bool TZipFile::Open(const QString& Uri, int32_t Mode)
{
    Close();
    const int fileMode = Mode & 0xFF;
    FReadOnly = fileMode == stgModeRead;
    auto za = std::make_shared<TZipArchive>();
    za->FileName = Uri;
    za->ReadOnly = FReadOnly;
    if (FReadOnly)
        za->Za = openArchive(Uri, ZIP_RDONLY);
    else if (fileMode != stgModeCreate && QFileInfo::exists(Uri))
        za->Za = openArchive(Uri, ZIP_CREATE);
    else
        za->Za = openArchive(Uri, ZIP_CREATE | ZIP_TRUNCATE);
    FZip = za;
    FFileName = Uri;
    AfterOpen();
    return true;
}

bool TZipFile::Close()
{
    BeforeClose();
    if (FZip) {
        auto za = std::move(FZip);
        FZip.reset();
        za->CloseArchive();
    }
    return true;
}

void TZipFile::Commit()
{
    if (FZip && !FReadOnly)
        FZip->Flush();
}

void TZipFile::CheckActive()
{
    if (!FZip)
        throw EFilerError(QStringLiteral("Can't Option on Close StorageFile ") + FFileName);
}

std::unique_ptr<TStream> TZipFile::OpenStream(const QString& Name, int32_t Mode)
{
    CheckActive();
    return std::make_unique<TBufferStream>(FZip, Name, Mode);
}

std::unique_ptr<TBufferStream> TZipFile::OpenCreateStream(const QString& Name, int32_t Mode)
{
    CheckActive();
    return std::make_unique<TBufferStream>(FZip, Name, ElementExists(Name) ? Mode : stgModeCreate);
}

std::unique_ptr<TStream> TZipFile::CreateStream(const QString& Name)
{
    CheckActive();
    auto s = OpenCreateStream(Name, stgModeCreate);
    if (!s)
        throw EFilerError(QStringLiteral("Can't Create Stream File ") + Name + QStringLiteral(" On StorageFile ") +
                          FFileName);
    s->SetSize(0);
    return s;
}

bool TZipFile::ReadToStream(const QString& Name, TStream& Stream)
{
    auto s = OpenStream(Name, stgModeRead);
    Stream.SetSize(0);
    Stream.CopyFrom(*s, 0);
    return true;
}

bool TZipFile::SaveFromStream(const QString& Name, TStream& Stream)
{
    auto s = CreateStream(Name);
    Stream.SetPosition(0);
    if (Stream.Size() > 0)
        s->CopyFrom(Stream, 0);
    return true;
}

bool TZipFile::FileExists(const QString& Name) { return FZip && ElementExists(Name); }

bool TZipFile::DeleteElement(const QString& Name)
{
    if (!FZip)
        return false;
    if (!FReadOnly)
        FZip->DeleteEntry(ToAnsi(Name));
    return true;
}

void TZipFile::RenameElement(const QString& OldName, const QString& NewName)
{
    if (!FZip || FReadOnly)
        return;
    std::lock_guard<std::recursive_mutex> g(FZip->Lock);
    if (NewName.isEmpty())
        throw EFilerError(zipErrorText(ZIP_ER_INVAL));
    const QByteArray oldRaw = ToAnsi(OldName);
    const int64_t idx = FZip->Locate(oldRaw);
    if (idx < 0)
        return;
    const QByteArray newRaw = ToAnsi(NewName);
    if (zip_file_rename(FZip->Za, static_cast<zip_uint64_t>(idx), newRaw.constData(), ZIP_FL_ENC_CP437) != 0)
        raiseZip(FZip->Za);
    auto p = FZip->Pending.find(foldAscii(oldRaw));
    if (p != FZip->Pending.end()) {
        QByteArray data = p->second;
        FZip->Pending.erase(p);
        FZip->Pending[foldAscii(newRaw)] = data;
    }
}

void TZipFile::EnumElements(QStringList& Strings)
{
    Strings.clear();
    if (!FZip)
        return;
    std::lock_guard<std::recursive_mutex> g(FZip->Lock);
    const zip_int64_t n = zip_get_num_entries(FZip->Za, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(FZip->Za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW))
            Strings.append(FromAnsi(QByteArray(name)));
}

void TZipFile::CopyToFile(const QString& FileName)
{
    if (!FZip)
        throw Exception(QStringLiteral("不能在关闭文件上操作"));
    std::lock_guard<std::recursive_mutex> g(FZip->Lock);
    FZip->Flush();
    QFile::remove(FileName);
    if (!QFile::copy(FFileName, FileName))
        throw Exception(QStringLiteral("复制 ") + FFileName + QStringLiteral(" 到文件 ") + FileName +
                        QStringLiteral(" 失败"));
}

// ---- TIndexRec and TZipStorageFile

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

KV_CLASS_IMPL(TZipStorageFile, TZipFile) {}

TZipStorageFile::~TZipStorageFile()
{
    try {
        Close();
    } catch (const std::exception&) {
    }
}

QString TZipStorageFile::IdName(uint32_t ID)
{
    return StgReservedPrefix + QStringLiteral("File") + QStringLiteral("%1").arg(ID, 8, 16, QLatin1Char('0')).toUpper();
}

void TZipStorageFile::AfterOpen()
{
    FIndexList.clear();
    if (!ElementExists(StgIndexElement))
        return;
    try {
        auto s = OpenStream(StgIndexElement, stgModeRead);
        if (s->Size() <= 0)
            return;
        FVersion = ReadStreamInteger(*s);
        FCompressed = ReadStreamBoolean(*s);
        FEncode = ReadStreamBoolean(*s);
        // An entry takes at least its id and two empty strings.
        const int32_t n = ReadStreamCount(*s, 8);
        std::vector<TIndexRec> list(static_cast<size_t>(n));
        for (TIndexRec& r : list)
            r.LoadFromStream(*s);
        FIndexList = std::move(list);
    } catch (const std::exception&) {
        FIndexList.clear();
    }
}

void TZipStorageFile::WriteIndex()
{
    auto s = CreateStream(StgIndexElement);
    WriteStreamInteger(*s, FVersion);
    WriteStreamBoolean(*s, FCompressed);
    WriteStreamBoolean(*s, FEncode);
    WriteStreamInteger(*s, static_cast<int32_t>(FIndexList.size()));
    for (const TIndexRec& r : FIndexList)
        r.SaveToStream(*s);
}

void TZipStorageFile::BeforeClose()
{
    if (FZip && !FReadOnly)
        WriteIndex();
    FIndexList.clear();
}

void TZipStorageFile::Commit()
{
    if (FZip && !FReadOnly)
        WriteIndex();
    TZipFile::Commit();
}

TIndexRec* TZipStorageFile::FindRec(uint32_t ID)
{
    for (TIndexRec& r : FIndexList)
        if (r.FID == ID)
            return &r;
    return nullptr;
}

int32_t TZipStorageFile::NewDoc()
{
    if (!FZip)
        return 0;
    uint32_t id = 0;
    for (const TIndexRec& r : FIndexList)
        id = std::max(id, r.FID);
    TIndexRec r;
    r.FID = id + 1;
    FIndexList.push_back(r);
    return static_cast<int32_t>(r.FID);
}

int32_t TZipStorageFile::NewDocEx(const QString& Name, const QString& Memo)
{
    const int32_t id = NewDoc();
    SetDocAttr(static_cast<uint32_t>(id), Name, Memo);
    return id;
}

bool TZipStorageFile::SetDocAttr(uint32_t ID, const QString& Name, const QString& Memo)
{
    TIndexRec* r = FZip ? FindRec(ID) : nullptr;
    if (!r)
        return false;
    r->FName = Name;
    r->FMemo = Memo;
    return true;
}

bool TZipStorageFile::DeleteDoc(uint32_t ID)
{
    if (!FZip || !FindRec(ID))
        return false;
    DeleteElement(IdName(ID));
    for (auto it = FIndexList.begin(); it != FIndexList.end(); ++it)
        if (it->FID == ID) {
            FIndexList.erase(it);
            break;
        }
    return true;
}

int32_t TZipStorageFile::AppendStream(TStream& Stream)
{
    const int32_t id = NewDoc();
    if (id == 0)
        return 0;
    if (!SaveFromStreamID(static_cast<uint32_t>(id), Stream)) {
        FIndexList.pop_back();
        return 0;
    }
    return id;
}

int32_t TZipStorageFile::AppendFile(const QString& FileName)
{
    TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
    const int32_t id = AppendStream(fs);
    SetDocAttr(static_cast<uint32_t>(id), FileName, QString());
    return id;
}

bool TZipStorageFile::SaveFromStreamID(uint32_t ID, TStream& Stream) { return SaveFromStream(IdName(ID), Stream); }

bool TZipStorageFile::ReadToStreamID(uint32_t ID, TStream& Stream) { return ReadToStream(IdName(ID), Stream); }

bool TZipStorageFile::ReadToFile(uint32_t ID, const QString& FileName)
{
    if (!FindRec(ID))
        return false;
    TFileStream fs(FileName, fmCreate);
    return ReadToStreamID(ID, fs);
}

bool TZipStorageFile::SaveFromFile(uint32_t ID, const QString& FileName)
{
    TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
    TIndexRec* r = FindRec(ID);
    if (!r) {
        uint32_t top = 0;
        for (const TIndexRec& x : FIndexList)
            top = std::max(top, x.FID);
        if (ID == 0 || ID >= top)
            throw Exception(QStringLiteral("不正确文件ID: ") + QString::number(ID));
        TIndexRec n;
        n.FID = ID;
        FIndexList.push_back(n);
        r = &FIndexList.back();
    }
    r->FName = FileName;
    return SaveFromStreamID(ID, fs);
}
