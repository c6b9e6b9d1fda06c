/*
 * Keeps named elements in a ZIP archive through libzip. An element stream holds the whole element
 * in memory and hands it to the shared TZipArchive on Commit or release; the archive keeps such
 * bytes in Pending and writes the file only in Flush or CloseArchive. Streams share ownership of
 * the archive object, so they may outlive the storage file, but what they hold must be committed
 * before it closes. The archive's recursive Lock guards its handle, name map and pending bytes. A
 * failure while a stream is released is kept in StoreError and raised by the next Commit or Close.
 * TZipStorageFile adds the document index, written as an ordinary element before each commit or
 * close.
 */
#include "ZipStorage.h"

#include "ClassManager.h"
#include "CodePage.h"
#include "StreamUtils.h"
#include "ZipWriter.h"

#include <QFile>
#include <QSaveFile>
#include <QFileInfo>

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace {
// Makes the key for Names and Pending: "File0a" and "FILE0A" give the same one. The entry itself
// is stored under the caller's spelling.
QByteArray foldAscii(QByteArray s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// For errors that come as a bare code, as from zip_open, which returns no archive to ask. The text
// is copied before zip_error_fini frees it.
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

// ---- TZipArchive

int64_t TZipArchive::Locate(const QByteArray& rawName)
{
    // The caller holds Lock. The map is built on first use and then patched by StoreEntry and
    // DeleteEntry, which works because libzip keeps indexes stable until the archive is closed: a
    // deleted entry leaves its slot and a new one goes to the end. Names are read raw, so they
    // compare with the ANSI bytes of the caller. Returns -1 for an absent name.
    if (!NamesValid) {
        Names.clear();
        const zip_int64_t n = zip_get_num_entries(Za, 0);
        for (zip_int64_t i = 0; i < n; ++i)
            if (const char* name = zip_get_name(Za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW))
                Names.emplace(foldAscii(QByteArray(name)), i);  // the first of equal names wins
        NamesValid = true;
    }
    const auto it = Names.find(foldAscii(rawName));
    return it == Names.end() ? -1 : it->second;
}

// An absent element and an empty one both give an empty array; a caller that must tell them apart
// asks for existence first, as TBufferStream does. A negative maxBytes means no limit.
QByteArray TZipArchive::ReadEntry(const QByteArray& rawName, int64_t maxBytes)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    // Bytes stored since the last write are in Pending, and they are newer than what the archive
    // file holds.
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
    while ((got = zip_fread(f, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<qsizetype>(got));
        // Checked after each block, so memory exceeds the limit by at most one buffer: with
        // maxBytes 100, a large element is refused after its first 65536 bytes.
        if (maxBytes >= 0 && out.size() > maxBytes) {
            zip_fclose(f);
            throw EFilerError(QStringLiteral("元素过大: ") + QString::fromLocal8Bit(rawName));
        }
    }
    const bool failed = got < 0;
    // The text must be taken before zip_fclose, which frees the handle it comes from.
    QString err = failed ? QString::fromLocal8Bit(zip_file_strerror(f)) : QString();
    zip_fclose(f);
    if (failed)
        throw EFilerError(err);
    return out;
}

void TZipArchive::StoreEntry(const QByteArray& rawName, const QByteArray& data)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    // Replacing means deleting the old entry and adding a new one: zip_file_add without the
    // overwrite flag refuses a name already present.
    const int64_t idx = Locate(rawName);
    if (idx >= 0 && zip_delete(Za, static_cast<zip_uint64_t>(idx)) != 0)
        raiseZip(Za);
    const QByteArray key = foldAscii(rawName);
    Names.erase(key);
    // The bytes stay in Pending until the next write of the archive; libzip
    // reads them from there only when it writes the archive itself.
    const QByteArray& kept = Pending[key] = data;
    // The final 0 leaves the buffer with us: libzip keeps only the pointer. The bytes in Pending
    // must therefore stay at their address until the entry is written or dropped.
    zip_source_t* src = zip_source_buffer(Za, kept.constData(), static_cast<zip_uint64_t>(kept.size()), 0);
    if (!src) {
        Pending.erase(key);
        raiseZip(Za);
    }
    const zip_int64_t added = zip_file_add(Za, rawName.constData(), src, ZIP_FL_ENC_CP437);
    if (added < 0) {
        // libzip takes over the source only when the add succeeds; after a failure it has to be
        // freed here.
        zip_source_free(src);
        Pending.erase(key);
        raiseZip(Za);
    }
    // Level 6, zlib's and zip's default: libzip's own default is the slow level 9.
    zip_set_file_compression(Za, static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 6);
    // Entering the new index here spares a rebuild of the map. It is also what lets ElementExists
    // see an element not yet written.
    Names[key] = added;
}

// Deleting an absent name is no error. The entry leaves the file only at the next write.
void TZipArchive::DeleteEntry(const QByteArray& rawName)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    Pending.erase(foldAscii(rawName));
    const int64_t idx = Locate(rawName);
    if (idx >= 0 && zip_delete(Za, static_cast<zip_uint64_t>(idx)) != 0)
        raiseZip(Za);
    Names.erase(foldAscii(rawName));
}

namespace {
// Entries that a close would write.
int64_t liveEntries(zip_t* za)
{
    // zip_get_num_entries also counts deleted slots, for which zip_stat_index fails: three entries
    // with one deleted give n = 3 and a result of 2.
    int64_t live = 0;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    zip_stat_t st;
    for (zip_int64_t i = 0; i < n; ++i)
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0)
            ++live;
    return live;
}

// libzip writes no file for an archive without entries (and removes an old
// one); a storage file must stay a file, so write the bare end record.
void writeEmptyArchive(const QString& fileName)
{
    QSaveFile f(fileName);
    // The record is 22 bytes: the 4 of its signature and 18 zeros, which state no entries and no
    // comment.
    const QByteArray eocd = QByteArray("PK\x05\x06") + QByteArray(18, '\0');
    if (!f.open(QIODevice::WriteOnly) || f.write(eocd) != eocd.size() || !f.commit())
        throw EFilerError(f.errorString() + QStringLiteral(": ") + fileName);
}

// Closes the archive through libzip, writing it.
void closeWriting(zip_t*& za, const QString& fileName)
{
    // Counted before the close, because zip_close frees the handle when it succeeds. When it fails
    // the handle stays valid, and za still points to it for the caller.
    const bool empty = liveEntries(za) == 0;
    if (zip_close(za) != 0)
        raiseZip(za);
    // Cleared before the empty archive is written, so that a failure there does not lead
    // CloseArchive to discard a freed handle.
    za = nullptr;
    if (empty)
        writeEmptyArchive(fileName);
}
}  // namespace

// Expects the former handle to be gone already. Entry numbers may differ after a write, so the
// name map is dropped; OrigCount marks where entries added after this point begin.
void TZipArchive::Reopen(int flags)
{
    Za = openArchive(FileName, flags);
    OrigCount = zip_get_num_entries(Za, 0);
    NamesValid = false;
}

void TZipArchive::WriteOut()
{
    // The direct writer is tried first; it gets bytes stored since the last write through the
    // callback, and nullptr for an entry that has none. If it returns false, libzip writes the
    // archive. On success both ways leave Za null, so the caller must reopen to go on.
    const bool direct = WriteZipDirect(Za, OrigCount, FileName, [this](const QByteArray& raw) -> const QByteArray* {
        const auto it = Pending.find(foldAscii(raw));
        return it == Pending.end() ? nullptr : &it->second;
    });
    if (direct) {
        // The file is already written, so the handle is dropped without letting libzip write it
        // again.
        zip_discard(Za);
        Za = nullptr;
    } else {
        closeWriting(Za, FileName);
    }
}

void TZipArchive::RaiseStoreError()
{
    if (StoreError.isEmpty())
        return;
    const QString e = StoreError;
    // Cleared before raising, so a failure is reported once and the next Commit can go ahead.
    StoreError.clear();
    throw EFilerError(e);
}

void TZipArchive::Flush()
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!Za || ReadOnly)
        return;
    // A new file beside the archive renamed over it; on failure the archive
    // object and the old file stay as they were.
    WriteOut();
    // Only now may the bytes go: until WriteOut is done, both ways of writing read from Pending.
    Pending.clear();
    // Opened again at once, so streams still sharing this archive can go on committing.
    Reopen(ZIP_CREATE);
}

// Leaves the archive closed whether or not the write succeeds; a second call does nothing.
void TZipArchive::CloseArchive()
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!Za)
        return;
    NamesValid = false;
    if (ReadOnly) {
        zip_discard(Za);
        Za = nullptr;
        Pending.clear();
        return;
    }
    try {
        WriteOut();
    } catch (...) {
        // Za may be null already, when libzip's close succeeded and writing the empty archive
        // failed.
        if (Za)
            zip_discard(Za);
        Za = nullptr;
        Pending.clear();
        throw;
    }
    Pending.clear();
}

// ---- TBufferStream

TBufferStream::TBufferStream(const std::shared_ptr<TZipArchive>& Owner, const QString& FileName, int32_t Mode)
    : FZip(Owner), FFileName(FileName)
{
    // Create mode starts empty and ignores an existing element. Otherwise the element is loaded
    // whole; a missing one is an error in read mode and an empty stream in the other modes.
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
            throw EFilerError(QStringLiteral("文件不存在: ") + FileName);
    }
    SetPosition(0);
    // Set after the load, so that loading does not count as a change. Only read-write and create
    // allow writing. Create counts as changed from the start, so an element that gets no bytes is
    // still stored.
    FReadOnly = Mode != stgModeReadWrite && Mode != stgModeCreate;
    FChanged = Mode == stgModeCreate;
}

TBufferStream::~TBufferStream()
{
    try {
        Commit();
    } catch (const std::exception& e) {
        // A destructor cannot raise: the storage file's next Commit or Close does.
        std::lock_guard<std::recursive_mutex> g(FZip->Lock);
        // The first failure is kept; later ones, often its consequences, do not replace it.
        if (FZip->StoreError.isEmpty())
            FZip->StoreError = QStringLiteral("Can't Create Stream File ") + FFileName + QStringLiteral(" On StorageFile ") +
                               FZip->FileName + QStringLiteral(": ") + QString::fromUtf8(e.what());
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
    // An unchanged stream stores nothing, so opening an element for writing and only reading it
    // does not rewrite it.
    if (FReadOnly || !FChanged)
        return;
    std::lock_guard<std::recursive_mutex> g(FZip->Lock);
    // The storage file has been closed: there is no archive left to take the bytes.
    if (!FZip->Za)
        return;
    FZip->StoreEntry(ToAnsi(FFileName), ToBytes());
    // Cleared only after the store succeeded, so a failed Commit can be tried again.
    FChanged = false;
}

// ---- TZipFile

KV_CLASS_IMPL(TZipFile, TStorageFileBase) {}

TZipFile::TZipFile() = default;

TZipFile::~TZipFile()
{
    const QString name = FFileName;
    try {
        Close();
    } catch (const std::exception& e) {
        ReportReleaseError(name, e);
    }
}

bool TZipFile::Open(const QString& Uri, int32_t Mode)
{
    Close();
    // Only the low byte picks the mode: 0x0112 is handled as 0x12.
    const int fileMode = Mode & 0xFF;
    FReadOnly = fileMode == stgModeRead;
    auto za = std::make_shared<TZipArchive>();
    za->FileName = Uri;
    za->ReadOnly = FReadOnly;
    // Read mode needs an existing file. Any mode but create keeps the content of an existing file;
    // create mode, or a missing file, starts an empty archive.
    if (FReadOnly)
        za->Reopen(ZIP_RDONLY);
    else if (fileMode != stgModeCreate && QFileInfo::exists(Uri))
        za->Reopen(ZIP_CREATE);
    else
        za->Reopen(ZIP_CREATE | ZIP_TRUNCATE);
    // Set only after the archive opened, so a failed Open leaves the object closed. AfterOpen
    // comes last because it already reads elements.
    FZip = za;
    FFileName = Uri;
    AfterOpen();
    return true;
}

bool TZipFile::Close()
{
    // Must run while FZip is still set, since a derived class writes elements here.
    BeforeClose();
    if (FZip) {
        // Taken out of the member first, so the storage file counts as closed even when writing
        // the archive throws.
        auto za = std::move(FZip);
        FZip.reset();
        za->CloseArchive();
        // Raised after the archive is written, so one stream's failure does not cost the other
        // elements.
        za->RaiseStoreError();
    }
    return true;
}

void TZipFile::Commit()
{
    if (FZip && !FReadOnly) {
        // Unlike in Close, a stored failure is raised before writing: this Commit then leaves the
        // file as it was.
        FZip->RaiseStoreError();
        FZip->Flush();
    }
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
    // An absent element is created whatever Mode says, so read mode does not raise here for a
    // missing name.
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

QByteArray TZipFile::ReadElementBytes(const QString& Name, int64_t MaxBytes)
{
    CheckActive();
    return FZip->ReadEntry(ToAnsi(Name), MaxBytes);
}

// Gives the size without unpacking: the true one for pending bytes, otherwise the one the archive
// states, which may be wrong. A reader that needs a firm bound passes MaxBytes to
// ReadElementBytes. Returns -1 when the element is absent or no size is known.
int64_t TZipFile::StatedElementSize(const QString& Name)
{
    CheckActive();
    const QByteArray raw = ToAnsi(Name);
    std::lock_guard<std::recursive_mutex> g(FZip->Lock);
    if (auto p = FZip->Pending.find(foldAscii(raw)); p != FZip->Pending.end())
        return p->second.size();
    const int64_t idx = FZip->Locate(raw);
    if (idx < 0)
        return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(FZip->Za, static_cast<zip_uint64_t>(idx), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    return static_cast<int64_t>(st.size);
}

bool TZipFile::ReadToStream(const QString& Name, TStream& Stream) { return ReadElementTo(Name, stgModeRead, Stream); }

bool TZipFile::SaveFromStream(const QString& Name, TStream& Stream) { return SaveElementFrom(Name, Stream); }

bool TZipFile::FileExists(const QString& Name) { return FZip && ElementExists(Name); }

bool TZipFile::ElementExists(const QString& Name)
{
    if (!FZip)
        return false;
    std::lock_guard<std::recursive_mutex> g(FZip->Lock);
    return FZip->Locate(ToAnsi(Name)) >= 0;
}

// True says only that the file is open: an absent name, or a read-only file where nothing is
// deleted, gives it too.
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
    // Lookups ignore ASCII case, so a second entry of that name would only shadow or be shadowed.
    const int64_t taken = FZip->Locate(newRaw);
    // The same index is allowed, so a rename may change case alone: "file1" to "FILE1" finds the
    // entry itself.
    if (taken >= 0 && taken != idx)
        throw EFilerError(QStringLiteral("Can't Rename Stream File ") + OldName + QStringLiteral(" To ") + NewName +
                          QStringLiteral(" On StorageFile ") + FFileName);
    if (zip_file_rename(FZip->Za, static_cast<zip_uint64_t>(idx), newRaw.constData(), ZIP_FL_ENC_CP437) != 0)
        raiseZip(FZip->Za);
    FZip->NamesValid = false;
    auto p = FZip->Pending.find(foldAscii(oldRaw));
    if (p != FZip->Pending.end()) {
        // QByteArray's copy shares the buffer, so the address libzip holds for this entry stays
        // valid while the bytes move to the new key.
        QByteArray data = p->second;
        FZip->Pending.erase(p);
        FZip->Pending[foldAscii(newRaw)] = data;
    }
}

// Lists in archive order, including elements stored but not yet written. Deleted slots have no
// name and drop out.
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
    // Brings the file on disk up to date before the copy. Changes in a stream not yet committed
    // are not in it.
    FZip->Flush();
    // QFile::copy does not overwrite, so an old target has to go first.
    QFile::remove(FileName);
    if (!QFile::copy(FFileName, FileName))
        throw Exception(QStringLiteral("复制 ") + FFileName + QStringLiteral(" 到文件 ") + FileName +
                        QStringLiteral(" 失败"));
}

// ---- TZipStorageFile

KV_CLASS_IMPL(TZipStorageFile, TZipFile) {}

// Closes here and does not leave it to ~TZipFile: at that point this class's BeforeClose is no
// longer reached and the index would not be written. The base destructor then finds the file
// closed.
TZipStorageFile::~TZipStorageFile()
{
    const QString name = FFileName;
    try {
        Close();
    } catch (const std::exception& e) {
        ReportReleaseError(name, e);
    }
}

// A missing or unreadable index does not stop the file from opening; the list is then empty and
// the elements can still be reached by name.
void TZipStorageFile::AfterOpen()
{
    FIndexList.clear();
    if (!ElementExists(StgIndexElement))
        return;
    try {
        auto s = OpenStream(StgIndexElement, stgModeRead);
        LoadIndex(*s);
    } catch (const std::exception&) {
        FIndexList.clear();
    }
}

void TZipStorageFile::WriteIndex()
{
    // The stream stores the index when it is released at the end of this method, so it is in the
    // archive before the caller writes it. A failure there lands in StoreError, which the
    // following Commit or Close raises.
    auto s = CreateStream(StgIndexElement);
    SaveIndex(*s);
}

void TZipStorageFile::BeforeClose()
{
    // Open also comes through here, by way of its first Close; with no file open only the list is
    // cleared.
    if (FZip && !FReadOnly)
        WriteIndex();
    FIndexList.clear();
}

// The index goes first, so the written file carries the list as it stands now.
void TZipStorageFile::Commit()
{
    if (FZip && !FReadOnly)
        WriteIndex();
    TZipFile::Commit();
}

