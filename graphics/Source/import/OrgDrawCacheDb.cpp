#include "OrgDrawCacheDb.h"

#include "CADPicture.h"
#include "CadReadProcess.h"
#include "DateUtils.h"
#include "DigestUtils.h"
#include "EntityUtils.h"
#include "GeoMath.h"
#include "IdDrawRegen.h"
#include "IdentifyTitle.h"
#include "LogUtils.h"
#include "Paths.h"
#include "Poly.h"
#include "SysFuns.h"
#include "SysIni.h"
#include "WindsorContainer.h"
#include "UITypes.h"
#include "XMLUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QStorageInfo>

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

KV_CLASS_IMPL(TOrgDrawCacheDb, TObject) { DefineInterface<TOrgDrawCacheDb, IOrgDrawCache>(ci); }

namespace {

// A drawing read only in part gets no cached document: it is read again each
// time, as some files do not tell it themselves (a 2007 DWG missing its end),
// only their reading in this process does.
bool ReadWhole(const QString& FileName) { return CadFileCutReason(FileName).isEmpty(); }

using TGuard = std::lock_guard<std::recursive_mutex>;

// Several viewers share one cache. An entry's record names its area pictures,
// so writing the two and clearing them are each done by one viewer at a time:
// a clear in one viewer between another's pictures and record would leave a
// record whose pictures are gone for good. A viewer waits for another only
// briefly (the other may be hung drawing its pictures): past that it does
// without writing. The lock file is this user's, readable by nobody else; in
// this user's cache one that others could open (another user's, or one made
// readable by all) is not honoured: this user's own takes its place.
class TEntryWriteLock {
public:
    TEntryWriteLock(const QString& cacheFolder, std::chrono::milliseconds wait)
    {
        const QByteArray name = QFile::encodeName(cacheFolder + QStringLiteral(".writers.lock"));
        struct stat folder {};
        const bool ownCache = ::stat(QFile::encodeName(cacheFolder).constData(), &folder) == 0 &&
                              folder.st_uid == ::geteuid();
        FFile = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (FFile < 0)
            FFile = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (FFile >= 0 && ownCache && !OwnPrivate(FFile)) {
            ::close(FFile);
            FFile = -1;
            if (::unlink(name.constData()) == 0 || errno == ENOENT)
                FFile = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            // another viewer of this user made it first: that one is the lock
            if (FFile < 0 && errno == EEXIST)
                FFile = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (FFile >= 0 && !OwnPrivate(FFile)) {
                ::close(FFile);
                FFile = -1;
            }
        }
        if (FFile < 0)
            return;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (::flock(FFile, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
                ::close(FFile);
                FFile = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~TEntryWriteLock()
    {
        if (FFile >= 0)
            ::close(FFile);  // closing lets go
    }
    TEntryWriteLock(const TEntryWriteLock&) = delete;
    TEntryWriteLock& operator=(const TEntryWriteLock&) = delete;

    bool Held() const { return FFile >= 0; }

private:
    // This user's, and nobody else's to open.
    static bool OwnPrivate(int fd)
    {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    }
    int FFile = -1;
};

// How long a viewer waits for another's write before it does without its own.
constexpr std::chrono::milliseconds kWriterWait{1500};

const QString kCacheDir = QStringLiteral("Cache");
const QString kViewerDir = QStringLiteral("QzDwgViewer");

QString WithSlash(const QString& path)
{
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return path;
    return path + QLatin1Char('/');
}

// The file goes whole to a temporary file of its folder and is renamed over
// the old one, so a reader in another viewer never sees half of it.
void WriteFileWhole(const QString& fileName, const char* data, qint64 len)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(data, len) != len || !f.commit())
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
}

QByteArray ReadFileWhole(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EReadError(f.errorString());
    return bytes;
}

// One zlib stream, inflated in blocks of 64 KiB; false when it is damaged,
// ends early, has bytes after its end or grows beyond maxBytes.
bool InflateBounded(const QByteArray& in, TMemoryStream& out, int64_t maxBytes)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::vector<char> buf(65536);
    int rc = Z_OK;
    bool ok = true;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const int64_t got = static_cast<int64_t>(buf.size()) - zs.avail_out;
        if (out.Size() + got > maxBytes) {
            ok = false;
            break;
        }
        out.WriteBuffer(buf.data(), got);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break;
    }
    const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return ok && whole;
}

QByteArray DeflateFastest(TMemoryStream& ms)
{
    uLongf outLen = compressBound(static_cast<uLong>(ms.Size()));
    QByteArray out(static_cast<qsizetype>(outLen), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &outLen, reinterpret_cast<const Bytef*>(ms.Memory()),
                  static_cast<uLong>(ms.Size()), Z_BEST_SPEED) != Z_OK)
        throw EWriteError(QStringLiteral("zlib compression failed"));
    out.resize(static_cast<qsizetype>(outLen));
    return out;
}

TDateTime FileTimeOf(const QString& FileName)
{
    const QFileInfo fi(FileName);
    const QDateTime t = fi.exists() ? fi.lastModified() : QDateTime();
    return t.isValid() ? DateTimeFromQDateTime(t) : 0.0;
}

QString AreaNo(int i) { return QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')); }

bool DeleteFileIfAny(const QString& fileName) { return QFile::remove(fileName); }

} // namespace

// ---------------------------------------------------------------- construction

TOrgDrawCacheDb::TOrgDrawCacheDb()
{
    const QString reg = ReadMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"),
                                             QStringLiteral("DwgCacheDir"), QString());
    if (!reg.isEmpty() && QFileInfo(reg).isDir()) {
        FPath = WithSlash(reg);
    } else {
        // The drive scan: this platform has one drive, the drive root.
        const QString drive = DriveRoot();
        const QStorageInfo si(drive);
        const qint64 free = si.isValid() ? si.bytesAvailable() : -1;
        if (free <= 0)
            throw EAssertionFailed(QStringLiteral("没有可用的缓存磁盘"));
        FPath = WithSlash(drive) + kViewerDir + QLatin1Char('/');
        QDir().mkpath(FPath + kCacheDir);
        WriteMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"), QStringLiteral("DwgCacheDir"), FPath);
    }
    // a root named in the registry may lack it, and every preview would fail
    QDir().mkpath(FPath + kCacheDir);
    FIndex = std::make_unique<TDrawCacheIndexDb>(FPath);
    FPic_Width = 200;
    FPic_Height = 150;
    FMaxDocBytes = static_cast<int64_t>(SysIni().ReadInteger(QStringLiteral("DrawCache"), QStringLiteral("MaxDocMB"),
                                                             2048))
                   << 20;
}

TOrgDrawCacheDb::~TOrgDrawCacheDb() = default;

// ---------------------------------------------------------------- names

QString TOrgDrawCacheDb::GetCachePath()
{
    return FPath;
}

QString TOrgDrawCacheDb::GetDocFileName(const QString& Id)
{
    return SharedFileName(FPath, Id + QStringLiteral(".Qzcd"));
}

QString TOrgDrawCacheDb::GetAttribFileName(const QString& Id)
{
    return SharedFileName(FPath, Id + QStringLiteral(".Qzca"));
}

QString TOrgDrawCacheDb::GetResFileName(const QString& Name, const QString&)
{
    return SharedFileName(FPath + kCacheDir, Name + QStringLiteral(".png"));
}

bool TOrgDrawCacheDb::ResExists(const QString& Name, const QString& Kind)
{
    return QFileInfo::exists(GetResFileName(Name, Kind));
}

TStream* TOrgDrawCacheDb::OpenRes(const QString& Name, const QString& Kind)
{
    const QString fn = GetResFileName(Name, Kind);
    if (!QFileInfo::exists(fn))
        return nullptr;
    return new TFileStream(fn, fmOpenRead | fmShareDenyWrite);
}

void TOrgDrawCacheDb::SaveRes(const QString& Name, const QString& Kind, TStream& Source)
{
    const QString fn = GetResFileName(Name, Kind);
    QDir().mkpath(ExtractFilePath(fn));
    Source.SetPosition(0);
    const QByteArray bytes = Source.ReadBytes(Source.Size());
    WriteFileWhole(fn, bytes.constData(), bytes.size());
}

bool TOrgDrawCacheDb::IsFingerprint(const QString& text)
{
    if (text.size() != 32)
        return false;
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

// ---------------------------------------------------------------- fingerprint

QString TOrgDrawCacheDb::MemoKeyOf(const QString& FileName)
{
    QString name = FileName;
    for (QChar& c : name)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    const TDateTime t = FileTimeOf(FileName);
    return name + QString::number(GetFileSizeByName(FileName)) + XMLDateTimeToStr(t);
}

QString TOrgDrawCacheDb::GetFingerprint(const QString& FileName)
{
    TGuard g(FLock);
    const QString key = MemoKeyOf(FileName);
    const auto it = FFigurePrintCache.find(key);
    if (it != FFigurePrintCache.end())
        return it->second;
    // hashed in blocks as it is read, not held whole
    const QString id = FileMD5Hex(FileName).toUpper();
    FFigurePrintCache[key] = id;
    return id;
}

// ---------------------------------------------------------------- cache files

bool TOrgDrawCacheDb::LoadCacheDoc(const QString& Id, TDocument* Doc)
{
    TGuard g(FLock);
    const QString fn = GetDocFileName(Id);
    if (!QFileInfo::exists(fn))
        return false;
    QByteArray packed;
    try {
        packed = ReadFileWhole(fn);
    } catch (const std::exception&) {
        return false;
    }
    try {
        TMemoryStream ms;
        if (!InflateBounded(packed, ms, FMaxDocBytes))
            throw EReadError(QStringLiteral("damaged cache document"));
        packed.clear();
        ms.SetPosition(0);
        Doc->LoadFromStream(ms);
        return true;
    } catch (const std::exception& e) {
        TLogUtils::Debug(QString(), QStringLiteral("LoadCacheDoc ") + fn, QString::fromUtf8(e.what()));
        Doc->Clear();
        DeleteFileIfAny(fn);
        return false;
    }
}

bool TOrgDrawCacheDb::LoadCacheAttrib(const QString& Id, TDrawAttrib* Attrib)
{
    TGuard g(FLock);
    const QString fn = GetAttribFileName(Id);
    if (!QFileInfo::exists(fn))
        return false;
    QByteArray bytes;
    try {
        bytes = ReadFileWhole(fn);
    } catch (const std::exception&) {
        return false;
    }
    try {
        TMemoryStream ms;
        ms.LoadFromBytes(bytes);
        ms.SetPosition(0);
        Attrib->LoadFromStream(ms);
        return true;
    } catch (const std::exception& e) {
        TLogUtils::Debug(QString(), QStringLiteral("LoadCacheAttrib ") + fn, QString::fromUtf8(e.what()));
        // nothing of the damaged record may reach what is built in its place
        Attrib->Clear();
        Attrib->SetDataStatus(0);
        DeleteFileIfAny(fn);
        return false;
    }
}

void TOrgDrawCacheDb::SaveCacheFiles(const QString& Id, TDocument* Doc, TDrawAttrib* Attrib)
{
    if (Attrib) {
        TMemoryStream ms;
        Attrib->SaveToStream(ms);
        WriteFileWhole(GetAttribFileName(Id), ms.Memory(), ms.Size());
    }
    if (Doc) {
        QByteArray packed;
        {
            TMemoryStream ms;
            Doc->SaveToStream(ms);
            packed = DeflateFastest(ms);
        }
        WriteFileWhole(GetDocFileName(Id), packed.constData(), packed.size());
    }
}

void TOrgDrawCacheDb::SaveIndexRecord(const QString& FileName, const QString& Id, bool Ignore)
{
    TFileInfo info;
    info.FileName = FileName;
    info.Size = GetFileSizeByName(FileName);
    info.LastModify = FileTimeOf(FileName);
    info.FileId = Id.isEmpty() ? GetFingerprint(FileName) : Id;
    info.SetIgnore(Ignore);
    FIndex->SaveFileInfo(&info);
}

// ---------------------------------------------------------------- conversion and recognition

std::shared_ptr<ICADConverter> TOrgDrawCacheDb::GetConverter()
{
    return GlobalContainer()->ResolveAs<ICADConverter>();
}

bool TOrgDrawCacheDb::LoadDwg(const QString& FileName, TDocument* Doc, bool loadTZ)
{
    const QString ext = QFileInfo(FileName).suffix().toUpper();
    if (ext != QLatin1String("DWG") && ext != QLatin1String("DXF") && ext != QLatin1String("DWT") &&
        ext != QLatin1String("QZDWG")) {
        if (TPictureEntity* pic = TPictureEntity::CreatePicture(FileName))
            Doc->AddEntity(pic);
        return true;
    }
    const std::shared_ptr<ICADConverter> conv = GetConverter();
    if (!conv)
        throw EAssertionFailed(QStringLiteral("ICADConverter 未注册"));
    try {
        conv->TransFromDWG(FileName, Doc, false, loadTZ);
    } catch (const std::exception& e) {
        TLogUtils::Debug(QString(), QStringLiteral("LoadDwg ") + FileName, QString::fromUtf8(e.what()));
        Doc->Clear();
        throw;
    }
    return Doc->Entities().Count() > 0;
}

void TOrgDrawCacheDb::IdentifyAreas(TDocument* Doc, TDrawAttrib* Attrib)
{
    TModelAreaList* areas = Attrib->Areas();
    areas->Clear();
    const std::vector<TARect> regions = TIdDrawRegen::IdRegens(*Doc);
    for (size_t i = 0; i < regions.size(); ++i) {
        const TARect& r = regions[i];
        QString title = TIdentifyTitle::DoAutoIdentifyTitle(*Doc, r);
        if (title.isEmpty())
            title = QStringLiteral("区域") + QString::number(i + 1);
        TPoly poly;
        const TVec2 p[4] = {{r.X1(), r.Y1()}, {r.X2(), r.Y1()}, {r.X2(), r.Y2()}, {r.X1(), r.Y2()}};
        for (int k = 0; k < 4; ++k)
            poly.Add(p[k], p[(k + 1) % 4], 0, false);
        TModelArea* area = areas->AddArea(&poly, true, true);
        area->Title = title;
        area->Locked = false;
        area->SetDisDisplay(false);
        area->Range = area->Area()->Range();
    }
    Attrib->ViewRange = TIdDrawRegen::IdEntityMainRegen(*Doc, 0.95);
    Attrib->Text = TEntityUtils::GetAllText(Doc, true);
}

void TOrgDrawCacheDb::MakePreview(const QString& Name, TDocument* Doc, const TARect& box, int scale)
{
    const QString kind = QLatin1String(AreaImgKind);
    if (ResExists(Name, kind))
        return;
    std::vector<TEntity*> list;
    TEntityUtils::GetEntitiesInRect(Doc, list, box, false);
    QImage bmp(scale * FPic_Width, scale * FPic_Height, QImage::Format_RGB888);
    TEntityUtils::DrawEntitysBmp(bmp, list, 5, clBlack, 0);
    QByteArray png;
    {
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (!bmp.save(&buf, "PNG"))
            throw EWriteError(QStringLiteral("PNG encoding failed"));
    }
    TMemoryStream ms;
    ms.LoadFromBytes(png);
    SaveRes(Name, kind, ms);
}

void TOrgDrawCacheDb::MakePreviews(const QString& Id, TDocument* Doc, TDrawAttrib* Attrib)
{
    if (!Id.isEmpty())
        MakePreview(Id + QStringLiteral("_0000"), Doc, TIdDrawRegen::IdEntityMainRegen(*Doc, 0.95), 3);
    if (!Attrib)
        return;
    for (int i = 0; i < Attrib->Areas()->Count(); ++i) {
        TARect box = Attrib->Areas()->Items(i)->Area()->Range();
        box.Extend(10);
        MakePreview(Attrib->Fingerprint + QLatin1Char('_') + AreaNo(i + 1), Doc, box, 1);
    }
}

// ---------------------------------------------------------------- the service's operations

bool TOrgDrawCacheDb::LoadFile(const QString& FileName, TDocument* Doc, TDrawAttrib* Attrib, bool MakeCache)
{
    TGuard g(FLock);
    const QString key = MemoKeyOf(FileName);
    const QString Id = GetFingerprint(FileName);
    // Taken once, when there is something to write; held by another viewer, the
    // drawing is shown without its entry written.
    std::optional<TEntryWriteLock> w;
    auto mayWrite = [&] {
        if (!w) {
            w.emplace(FPath, kWriterWait);
            if (!w->Held())
                TLogUtils::Info(QString(), QStringLiteral("LoadFile"),
                                QStringLiteral("cache busy, not written: ") + FileName);
        }
        return w->Held();
    };
    bool obtained = QFileInfo::exists(GetDocFileName(Id)) && LoadCacheDoc(Id, Doc);
    if (!obtained) {
        obtained = LoadDwg(FileName, Doc, true);
        // Cached only when what was read is known whole and is this content:
        // a file written anew while it was read (a client's synchronisation)
        // may have been read in part without this process knowing it.
        if (obtained && MakeCache && ReadWhole(FileName) && MemoKeyOf(FileName) == key && mayWrite()) {
            SaveCacheFiles(Id, Doc, nullptr);
            MakePreviews(Id, Doc, Attrib);
            SaveIndexRecord(FileName, Id, false);
        }
    }
    if (obtained && Attrib && !LoadCacheAttrib(Id, Attrib)) {
        Attrib->Fingerprint = Id;
        Attrib->Url = FileName;
        IdentifyAreas(Doc, Attrib);
        if (MakeCache && mayWrite()) {
            MakePreviews(QString(), Doc, Attrib);
            SaveCacheFiles(Id, nullptr, Attrib);
        }
    }
    return obtained;
}

bool TOrgDrawCacheDb::LoadAttrib(const QString& FileName, TDrawAttrib* Attrib)
{
    TGuard g(FLock);
    try {
        const QString Id = GetFingerprint(FileName);
        // a damaged attribute file is deleted on reading and built again below
        if (LoadCacheAttrib(Id, Attrib))
            return true;
        TDocument doc;
        if (LoadDwg(FileName, &doc, false)) {
            Attrib->Fingerprint = Id;
            Attrib->Url = FileName;
            IdentifyAreas(&doc, Attrib);
            if (TEntryWriteLock w(FPath, kWriterWait); w.Held())
                SaveCacheFiles(Id, ReadWhole(FileName) ? &doc : nullptr, Attrib);
        }
        return true;
    } catch (const std::exception& e) {
        TLogUtils::Debug(QString(), QStringLiteral("LoadAttrib ") + FileName, QString::fromUtf8(e.what()));
        return false;
    }
}

void TOrgDrawCacheDb::BuildCache(const QString& FileName, const QString& Id, TDocument* Doc)
{
    TGuard g(FLock);
    TDrawAttrib attrib;
    auto finish = [&](bool withDoc) {
        attrib.Fingerprint = Id;
        attrib.Url = FileName;
        IdentifyAreas(Doc, &attrib);
        // held by another viewer: built again another time
        TEntryWriteLock w(FPath, kWriterWait);
        if (!w.Held())
            return;
        MakePreviews(Id, Doc, &attrib);
        SaveCacheFiles(Id, withDoc ? Doc : nullptr, &attrib);
    };
    if (QFileInfo::exists(GetDocFileName(Id))) {
        if (!QFileInfo::exists(GetAttribFileName(Id))) {
            if (LoadCacheDoc(Id, Doc))
                finish(false);
            else if (LoadDwg(FileName, Doc, false))
                // the damaged document file is gone: write it again too
                finish(true);
        }
    } else if (LoadDwg(FileName, Doc, false)) {
        finish(ReadWhole(FileName));
    }
    // Only a written document counts as cached: a conversion that gave
    // nothing is tried again next time instead of being passed over for good.
    if (QFileInfo::exists(GetDocFileName(Id)))
        SaveIndexRecord(FileName, Id, false);
}

void TOrgDrawCacheDb::CacheFile(const QString& FileName)
{
    TGuard g(FLock);
    TDocument doc;
    BuildCache(FileName, GetFingerprint(FileName), &doc);
}

void TOrgDrawCacheDb::CacheFolder(const QString& Folder)
{
    TGuard g(FLock);
    const QString dir = WithSlash(QDir(Folder).absolutePath());
    // Names keep their spelling: here they are found by it.
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& n : names) {
        if (!n.endsWith(QLatin1String(".dwg"), Qt::CaseInsensitive))
            continue;
        const QString fn = dir + n;
        if (!IsCached(fn))
            CacheFile(fn);
    }
}

void TOrgDrawCacheDb::IgnoreFile(const QString& FileName)
{
    TGuard g(FLock);
    SaveIndexRecord(FileName, QString(), true);
}

void TOrgDrawCacheDb::GetCacheFolders(QStringList& List)
{
    TGuard g(FLock);
    List.clear();
    TFileInfoList all;
    FIndex->ListByPath(QString(), &all);
    for (int i = 0; i < all.Count(); ++i) {
        const QString folder = ExtractFilePath(all.Items(i)->FileName);
        if (!List.contains(folder, Qt::CaseInsensitive))
            List.append(folder);
    }
    List.sort(Qt::CaseInsensitive);
}

bool TOrgDrawCacheDb::IsCached(const QString& FileName)
{
    TGuard g(FLock);
    std::unique_ptr<TFileInfo> rec(FIndex->FindByFileName(FileName, false));
    if (rec && (rec->Size == GetFileSizeByName(FileName) || rec->LastModify == FileTimeOf(FileName)))
        return true;
    std::unique_ptr<TFileInfo> byId(FIndex->FindByFileId(GetFingerprint(FileName), false));
    return byId != nullptr;
}

void TOrgDrawCacheDb::ClearCache(const QString& FileName)
{
    TGuard g(FLock);
    const QString Id = GetFingerprint(FileName);
    // asked for: done after the wait, held or not
    TEntryWriteLock w(FPath, kWriterWait);
    DeleteFileIfAny(GetDocFileName(Id));
    const QString attribFile = GetAttribFileName(Id);
    if (!QFileInfo::exists(attribFile))
        return;
    TDrawAttrib attrib;
    int count = 0;
    QString fp = Id;
    try {
        TMemoryStream ms;
        ms.LoadFromBytes(ReadFileWhole(attribFile));
        ms.SetPosition(0);
        attrib.LoadFromStream(ms);
        count = attrib.Areas()->Count();
        // The stored fingerprint names files to delete: only a real one may.
        if (IsFingerprint(attrib.Fingerprint))
            fp = attrib.Fingerprint;
    } catch (const std::exception&) {
        count = 0;
    }
    for (int i = 1; i <= count; ++i)
        DeleteFileIfAny(GetResFileName(fp + QLatin1Char('_') + AreaNo(i), QLatin1String(AreaImgKind)));
    DeleteFileIfAny(attribFile);
}

bool TOrgDrawCacheDb::SaveAttrib(const QString& FileName, const QString& Id, TDocument* Doc, TDrawAttrib* Attrib)
{
    TGuard g(FLock);
    Attrib->Fingerprint = Id;
    Attrib->Url = FileName;
    IdentifyAreas(Doc, Attrib);
    // asked for: done after the wait, held or not
    TEntryWriteLock w(FPath, kWriterWait);
    MakePreviews(Id, Doc, Attrib);
    SaveCacheFiles(Id, Doc, Attrib);
    return true;
}

void TOrgDrawCacheDb::FillAttrib(const QString& Id, TDocument* Doc, TDrawAttrib* Attrib, bool MakePreview)
{
    TGuard g(FLock);
    Attrib->Fingerprint = Id;
    Attrib->Url = Doc->FileName();
    IdentifyAreas(Doc, Attrib);
    if (MakePreview)
        MakePreviews(Id, Doc, Attrib);
}

void RegisterOrgDrawCache()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GlobalContainer()->AddComponent(QStringLiteral("OrgDrawCacheFile"), IOrgDrawCache::InterfaceInfo(),
                                        TOrgDrawCacheDb::StaticClass(), lsSingleton);
    });
}
