/*
 * Gives the document model one way to open files, whether plain or holding named elements.
 * OpenFileStream looks at the leading bytes or the URI scheme and returns either a file stream or
 * a TStorageStream, which presents one element as an ordinary stream. The storage implementations
 * are resolved from the service container at each call, so they must be registered before first
 * use.
 */
#include "StorageDef.h"

#include "ClassManager.h"
#include "SysFuns.h"
#include "WindsorContainer.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

// The unsigned cast keeps negative ids at eight digits: 26 ends in 0000001A and -1 in FFFFFFFF.
// The upper-casing applies to the digits only, not to "MainDoc".
QString IdToFileName(int32_t ID)
{
    return StgReservedPrefix + QStringLiteral("MainDoc") +
           QStringLiteral("%1").arg(static_cast<uint32_t>(ID), 8, 16, QLatin1Char('0')).toUpper();
}

bool IsHttpUri(const QString& Uri)
{
    return Uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           Uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

namespace {
std::shared_ptr<IStorageFileManager> storageManager()
{
    auto m = GlobalContainer()->ResolveAs<IStorageFileManager>();
    if (!m)
        throw Exception(QStringLiteral("存储服务未找到!"));
    return m;
}

// Returns fewer bytes, or none, for a short or unreadable file, so the signature tests simply
// answer false.
QByteArray leadingBytes(const QString& FileName, int n)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(n);
}
}  // namespace

bool IsStorageFileUri(const QString& Uri) { return storageManager()->GetFileType(Uri) >= 0; }

int32_t GetStorageFileType(const QString& Uri) { return storageManager()->GetFileType(Uri); }

std::shared_ptr<IStorageFile> OpenStgFile(const QString& Uri, int32_t Mode, int32_t TypeId)
{
    return storageManager()->OpenFile(Uri, Mode, TypeId);
}

// ---- TStorageStream

TStorageStream::TStorageStream(const QString& StgFileName, int32_t Mode)
    : FStgFileName(StgFileName), FName(StgDefaultDocument)
{
    OpenElement(Mode);
}

TStorageStream::TStorageStream(const QString& StgFileName, const QString& StreamFile, int32_t Mode)
    : FStgFileName(StgFileName), FName(StreamFile)
{
    OpenElement(Mode);
}

void TStorageStream::OpenElement(int32_t Mode)
{
    // The file knows only two modes here: any nonzero element mode, stgModeCreate included, opens
    // it for reading and writing. The element itself still gets the exact mode.
    FStorageFile = OpenStgFile(FStgFileName, Mode != 0 ? stgModeReadWrite : stgModeRead, 0);
    if (!FStorageFile || !FStorageFile->GetActive())
        throw EFilerError(QStringLiteral("Can't Open File ") + FStgFileName);
    if (IsHttpUri(FStgFileName)) {
        // Tries up to 50 times, pausing 100 ms after each exception, so about 5 seconds of waiting
        // besides the attempts themselves. processEvents can run other handlers meanwhile, so
        // callers must expect re-entry.
        for (int i = 0; i < 50 && !FStream; ++i) {
            try {
                FStream = FStorageFile->OpenStream(FName, Mode);
            } catch (const std::exception&) {
                QCoreApplication::processEvents();
                QThread::msleep(100);
            }
        }
    } else {
        FStream = FStorageFile->OpenStream(FName, Mode);
    }
    if (!FStream)
        throw EFilerError(QStringLiteral("Can't Open Stream File ") + FName);
}

// The explicit order matters because members are destroyed in reverse order of declaration, which
// would release FStorageFile first.
TStorageStream::~TStorageStream()
{
    // The element first: freeing it stores it while the file is still open.
    FStream.reset();
    FStorageFile.reset();
}

// These forward without a null check, since the constructors throw rather than leave FStream
// empty.
int64_t TStorageStream::Read(void* buffer, int64_t count) { return FStream->Read(buffer, count); }
int64_t TStorageStream::Write(const void* buffer, int64_t count) { return FStream->Write(buffer, count); }
int64_t TStorageStream::Seek(int64_t offset, TSeekOrigin origin) { return FStream->Seek(offset, origin); }
void TStorageStream::SetSize(int64_t newSize) { FStream->SetSize(newSize); }

// ---- the file-stream opener

bool IsZipFile(const QString& FileName) { return leadingBytes(FileName, 2) == QByteArray("PK"); }

bool IsCompoundFile(const QString& FileName)
{
    return leadingBytes(FileName, 8) == QByteArray::fromHex("D0CF11E0A1B11AE1");
}

// Judges local files by content, not by suffix. A file that does not exist yet is therefore no
// storage file, and OpenFileStream handles it as a plain one.
bool IsStorageFileName(const QString& FileName)
{
    return IsZipFile(FileName) || IsCompoundFile(FileName) || IsHttpUri(FileName);
}

std::unique_ptr<TStream> OpenFileStream(const QString& FileName, unsigned Mode)
{
    if (IsStorageFileName(FileName)) {
        // The element opens by the access part of the file mode: the share
        // bits belong to the file (a compound file refuses them for an element).
        const int32_t access = (Mode & fmCreate) == fmCreate ? static_cast<int32_t>(static_cast<uint16_t>(Mode))
                               : (Mode & 3) == fmOpenRead   ? stgModeRead
                                                            : stgModeReadWrite;
        return std::make_unique<TStorageStream>(FileName, access);
    }
    return std::make_unique<TFileStream>(FileName, Mode);
}

// Returns a reference to the single shared opener, so assigning to it redirects every loader that
// opens its files through it.
TFileStreamOpener& FileStreamOpener()
{
    static TFileStreamOpener opener = OpenFileStream;
    return opener;
}

// ---- document storages

std::shared_ptr<IDocumentStorage> CreateDocumentStorage(const QString& Path, int32_t TypeId)
{
    auto m = GlobalContainer()->ResolveAs<IDocStorageManager>();
    if (!m)
        throw Exception(QStringLiteral("存储服务未找到!"));
    return m->CreateDocumentStorage(Path, TypeId);
}

// The path serves twice: first to pick the kind of storage, then to open it.
std::shared_ptr<IDocumentStorage> OpenDocumentStorage(const QString& Path, int32_t Mode, int32_t TypeId)
{
    auto stg = CreateDocumentStorage(Path, TypeId);
    stg->Open(Path, Mode);
    return stg;
}
