/*
 * Keeps named streams directly under the root of a compound file, with a numbered-document index
 * in one of them. TStorageFile turns an open mode into access flags, asks TStructuredStorage for
 * the entry, and wraps it in a TOleStreamEx. That stream edits the bytes of the shared entry in
 * memory, so nothing reaches the disk until Commit or Close. Both write the index into its element
 * first and then commit the compound file. The lower layer answers failures with null or false and
 * a LastError text, apart from a refused rename, and TStorageFile raises them as exceptions naming
 * the file.
 */
#include "QzStorage.h"

#include "ClassManager.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace {
// The values 16 and 18 are flag sets already and pass unchanged: 16 is 0x10, reading with
// exclusive share, and 18 is 0x12, the same with read-write.
uint32_t streamFlags(int32_t Mode)
{
    switch (Mode) {
    case stgModeRead:
        return stgmRead | stgmShareExclusive;
    case stgModeReadWrite:
    case stgModeCreate:
        return stgmReadWrite | stgmShareExclusive;
    case 16:
    case 18:
        return static_cast<uint32_t>(Mode);
    default:
        throw Exception(QStringLiteral("错误的OpenMode"));
    }
}

// The access kind sits in the two low bits, so the share and create flags do not count: 0x12 & 3
// is 2, writing, while 0x20 & 3 is 0, reading.
bool writing(uint32_t Flags) { return (Flags & 3) != 0; }

QString onFile(const QString& Name, const QString& Path)
{
    return Name + QStringLiteral(" On StorageFile ") + Path;
}
}  // namespace

// ---- TOleStreamEx

TOleStreamEx::TOleStreamEx(std::shared_ptr<TCfbEntry> Stream, bool Writable)
    : FStream(std::move(Stream)), FWritable(Writable)
{
}

int64_t TOleStreamEx::Read(void* buffer, int64_t count)
{
    // Seek may leave the position beyond the end, which makes the rest negative, hence the lower
    // limit of 0. With 10 bytes, position 8 and count 5, the answer is 2.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, FStream->Data.size() - FPosition));
    if (n > 0)
        std::memcpy(buffer, FStream->Data.constData() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TOleStreamEx::Write(const void* buffer, int64_t count)
{
    if (!FWritable)
        throw EWriteError(QStringLiteral("Can't write in readonly mode."));
    if (count <= 0)
        return 0;
    QByteArray& d = FStream->Data;
    // A write beyond the end fills the gap with zeros: 4 bytes, position 6 and count 2 give 8
    // bytes, of which bytes 4 and 5 are zero.
    if (FPosition + count > d.size())
        d.resize(static_cast<qsizetype>(FPosition + count), '\0');
    std::memcpy(d.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

int64_t TOleStreamEx::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    if (origin == soCurrent)
        base = FPosition;
    else if (origin == soEnd)
        base = FStream->Data.size();
    // Only the lower end is limited. A position past the end is allowed: Read then answers 0 and
    // Write extends the stream.
    FPosition = std::max<int64_t>(0, base + offset);
    return FPosition;
}

void TOleStreamEx::SetSize(int64_t newSize)
{
    if (!FWritable)
        throw EWriteError(QStringLiteral("Can't write in readonly mode."));
    // The position stays where it was, even if it now lies past the new end.
    FStream->Data.resize(static_cast<qsizetype>(std::max<int64_t>(0, newSize)), '\0');
}

// ---- TStructuredStorage

bool TStructuredStorage::IsStorageFile(const QString& FileName) { return TCompoundFile::HasSignature(FileName); }

bool TStructuredStorage::CreateStorageFile(const QString& FileName, uint32_t Flags)
{
    (void)Flags;
    // The new file is held locally until it has been created, so a failure leaves the StorageFile
    // member as it was.
    auto f = std::make_unique<TCompoundFile>();
    try {
        f->Create(FileName);
    } catch (const std::exception& e) {
        LastError = QString::fromUtf8(e.what());
        return false;
    }
    StorageFile = std::move(f);
    return true;
}

bool TStructuredStorage::OpenStorageFile(const QString& FileName, uint32_t Flags)
{
    if (!IsStorageFile(FileName)) {
        LastError = QStringLiteral("not a compound file");
        return false;
    }
    auto f = std::make_unique<TCompoundFile>();
    try {
        // Of the flags only the access bits matter here; the share flags are not handed on.
        f->Open(FileName, writing(Flags));
    } catch (const std::exception& e) {
        LastError = QString::fromUtf8(e.what());
        return false;
    }
    StorageFile = std::move(f);
    return true;
}

std::shared_ptr<TCfbEntry> TStructuredStorage::OpenStream(const QString& Name, uint32_t Flags)
{
    if (!Active())
        return nullptr;
    auto e = StorageFile->Find(StorageFile->Root(), Name);
    if (!e || e->Type != TCfbType::Stream) {
        LastError = QStringLiteral("not found");
        return nullptr;
    }
    if (writing(Flags) && !StorageFile->Writable()) {
        LastError = QStringLiteral("access denied");
        return nullptr;
    }
    try {
        // The result is not used. The call stands here so that a failure to get the data becomes
        // null with a LastError, before a TOleStreamEx works on the entry.
        StorageFile->Data(*e);
    } catch (const std::exception& x) {
        LastError = QString::fromUtf8(x.what());
        return nullptr;
    }
    return e;
}

std::shared_ptr<TCfbEntry> TStructuredStorage::OpenCreateStream(const QString& Name, uint32_t Flags)
{
    if (!Active())
        return nullptr;
    // Any entry of that name goes to OpenStream, which refuses a storage, so a second entry with
    // the same name is never added.
    if (StorageFile->Find(StorageFile->Root(), Name))
        return OpenStream(Name, Flags);
    if (!StorageFile->Writable()) {
        LastError = QStringLiteral("access denied");
        return nullptr;
    }
    try {
        return StorageFile->AddStream(StorageFile->Root(), Name);
    } catch (const std::exception& x) {
        LastError = QString::fromUtf8(x.what());
        return nullptr;
    }
}

bool TStructuredStorage::DestroyElement(const QString& Name)
{
    if (!Active() || !StorageFile->Writable())
        return false;
    auto& kids = StorageFile->Root().Children;
    for (auto it = kids.begin(); it != kids.end(); ++it)
        if (TCompoundFile::CompareNames((*it)->Name, Name) == 0) {
            // Erasing invalidates the iterator, so the loop must be left at once. A stream still
            // open on the entry keeps it alive, but what it writes no longer belongs to the file.
            kids.erase(it);
            return true;
        }
    return false;
}

void TStructuredStorage::RenameElement(const QString& OldName, const QString& NewName)
{
    if (OldName.isEmpty() || NewName.isEmpty() || OldName == NewName || !Active())
        return;
    TCfbEntry& root = StorageFile->Root();
    auto e = StorageFile->Find(root, OldName);
    auto taken = StorageFile->Find(root, NewName);
    // Finding the entry itself under the new name is no conflict; this lets through a new spelling
    // that the name lookup treats as equal to the old one.
    if (!e || (taken && taken != e) || !StorageFile->Writable() || NewName.size() > TCompoundFile::MaxNameLength)
        throw EFilerError(QStringLiteral("Can't Rename Stream File ") + OldName + QStringLiteral(" To ") +
                          onFile(NewName, StorageFile->Path()));
    e->Name = NewName;
    // The new name may belong at another place, so the children are put back into CompareNames
    // order.
    std::sort(root.Children.begin(), root.Children.end(),
              [](const auto& a, const auto& b) { return TCompoundFile::CompareNames(a->Name, b->Name) < 0; });
}

void TStructuredStorage::EnumElements(QStringList* Strings)
{
    if (!Strings)
        return;
    // Cleared before the check for an open file, so a closed storage gives an empty list and not
    // the caller's old names.
    Strings->clear();
    if (!Active())
        return;
    for (const auto& c : StorageFile->Root().Children)
        Strings->append(c->Name);
}

// ---- TStorageFile

KV_CLASS_IMPL(TStorageFile, TStorageFileBase) {}

TStorageFile::~TStorageFile()
{
    // An exception leaving a destructor would end the program, so a failed save is dropped here.
    // Callers that must know about it call Close or Commit themselves first.
    try {
        Close();
    } catch (const std::exception&) {
    }
}

bool TStorageFile::Open(const QString& FileName, int32_t Mode)
{
    // Must come before FReadOnly is set: Close uses the old value to decide whether the file open
    // until now is to be committed.
    Close();
    const int32_t fileMode = Mode & 0xFF;
    FReadOnly = fileMode == stgModeRead;
    bool ok;
    // stgModeCreate takes the creating branch even when the file exists; the other writing modes
    // create only a missing file.
    if (QFileInfo::exists(FileName) && fileMode != stgModeCreate) {
        ok = FStorage.OpenStorageFile(FileName, FReadOnly ? (stgmRead | stgmShareDenyWrite)
                                                          : (stgmReadWrite | stgmShareExclusive));
    } else if (FReadOnly) {
        // Nothing to read: creating a file here would report a file that never existed.
        ok = false;
    } else {
        ok = FStorage.CreateStorageFile(FileName, stgmCreate | stgmReadWrite | stgmShareExclusive);
        if (ok)
            FStorage.OpenCreateStream(StgIndexElement, stgmReadWrite | stgmShareExclusive);
    }
    if (!ok)
        throw EFilerError(QStringLiteral("Can't Open StorageFile ") + FileName);
    FFileName = FileName;
    FIndexList.clear();
    try {
        // A file without an index element still opens, with an empty list. A newly created file
        // has an empty element, and its size of 0 skips the load.
        auto s = OpenStream(StgIndexElement, 16);
        if (s->Size() > 0)
            LoadIndex(*s);
    } catch (const std::exception&) {
    }
    return true;
}

void TStorageFile::WriteIndex()
{
    // CreateStream empties the element first, so a shorter index leaves no bytes of the longer one
    // behind it.
    auto s = CreateStream(StgIndexElement);
    SaveIndex(*s);
}

bool TStorageFile::Close()
{
    if (GetActive() && !FReadOnly) {
        try {
            WriteIndex();
            FStorage.StorageFile->Commit();
        } catch (...) {
            // The storage is closed even when saving fails, and the error goes on to the caller. A
            // second Close, such as the destructor's, then finds nothing active and does not try
            // to save again.
            FStorage.CloseStorage();
            FIndexList.clear();
            throw;
        }
    }
    FStorage.CloseStorage();
    FIndexList.clear();
    return true;
}

void TStorageFile::Commit()
{
    if (!GetActive() || FReadOnly)
        return;
    // The index lives in memory while the file is open and has to be in its element before the
    // compound file is written. Unlike Close, a failure here leaves the storage open.
    WriteIndex();
    FStorage.StorageFile->Commit();
}

void TStorageFile::CheckActive()
{
    if (!GetActive())
        throw EFilerError(QStringLiteral("Can't Option on Close StorageFile ") + FFileName);
}

std::unique_ptr<TStream> TStorageFile::StreamOf(const QString& Name, int32_t Mode, bool Create)
{
    CheckActive();
    // An unknown mode raises here, before an element can be created. The same flags later decide
    // whether the returned stream accepts writes.
    const uint32_t flags = streamFlags(Mode);
    auto e = Create ? FStorage.OpenCreateStream(Name, flags) : FStorage.OpenStream(Name, flags);
    if (!e)
        throw EFilerError((Create ? QStringLiteral("Can't OpenCreate Stream File ") : QStringLiteral("Can't Open Stream File ")) +
                          onFile(Name, FFileName));
    return std::make_unique<TOleStreamEx>(e, writing(flags));
}

std::unique_ptr<TStream> TStorageFile::OpenStream(const QString& Name, int32_t Mode) { return StreamOf(Name, Mode, false); }

std::unique_ptr<TStream> TStorageFile::OpenCreateStream(const QString& Name, int32_t Mode)
{
    return StreamOf(Name, Mode, true);
}

std::unique_ptr<TStream> TStorageFile::CreateStream(const QString& Name)
{
    CheckActive();
    auto e = FStorage.OpenCreateStream(Name, stgmReadWrite | stgmShareExclusive);
    if (!e)
        throw EFilerError(QStringLiteral("Can't Create Stream File ") + onFile(Name, FFileName));
    auto s = std::make_unique<TOleStreamEx>(e, true);
    // OpenCreateStream hands back an existing element with its old bytes; this is what empties it.
    s->SetSize(0);
    return s;
}

bool TStorageFile::ReadToStream(const QString& Name, TStream& Stream) { return ReadElementTo(Name, 16, Stream); }

bool TStorageFile::SaveFromStream(const QString& Name, TStream& Stream) { return SaveElementFrom(Name, Stream); }

bool TStorageFile::DeleteElement(const QString& Name) { return GetActive() && FStorage.DestroyElement(Name); }

void TStorageFile::RenameElement(const QString& OldName, const QString& NewName)
{
    if (GetActive())
        FStorage.RenameElement(OldName, NewName);
}

void TStorageFile::EnumElements(QStringList& Strings)
{
    if (GetActive())
        FStorage.EnumElements(&Strings);
}

void TStorageFile::CopyToFile(const QString& FileName)
{
    if (!GetActive())
        throw Exception(QStringLiteral("不能在关闭文件上操作"));
    try {
        FStorage.StorageFile->SaveCopy(FileName);
    } catch (const std::exception&) {
        throw Exception(QStringLiteral("创建文件 ") + FileName + QStringLiteral(" 失败"));
    }
}
