/*
 * Puts documents and whole document sets into a storage file, and replaces the file on disk
 * without leaving it half written. The base class forwards element calls to the storage it holds
 * and frames each document as a type number followed by the document's own bytes. The derived
 * class opens anything but a read-only file through a private working copy, so edits and commits
 * stay off the project file until it is saved. A save then commits the working copy, copies it to
 * a file beside the project, lets the caller verify that copy, rotates the backups and renames the
 * copy into place. Closing removes the working copy without saving it to the project.
 */
#include "DocStorageFile.h"

#include "AllDoc.h"
#include "ClassManager.h"
#include "LogUtils.h"
#include "Mbsm.h"
#include "StorageFileBase.h"
#include "StreamUtils.h"

#include "Paths.h"
#include "SysDir.h"
#include "SysIni.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

KV_CLASS_IMPL(TDocumentStorageFileBase, TObject)
{
    DefineInterface<TDocumentStorageFileBase, IStorageFile>(ci);
    DefineInterface<TDocumentStorageFileBase, IDocumentStorage>(ci);
}

KV_CLASS_IMPL(TDocumentStorageFile, TDocumentStorageFileBase)
{
    DefineInterface<TDocumentStorageFile, IStorageFile>(ci);
    DefineInterface<TDocumentStorageFile, IDocumentStorage>(ci);
    DefineConstructor<TDocumentStorageFile, int32_t>(ci);
}

// The call is qualified because a base destructor can no longer reach a derived Close. The name is
// taken first since Close clears it, and an exception must not leave a destructor, so a failure is
// reported instead.
TDocumentStorageFileBase::~TDocumentStorageFileBase()
{
    const QString name = FFileName;
    try {
        TDocumentStorageFileBase::Close();
    } catch (const std::exception& e) {
        ReportReleaseError(name, e);
    }
}

// The gate for operations that need an open storage: it raises when none is held, so callers use
// the result without a null check.
IStorageFile& TDocumentStorageFileBase::Stg()
{
    if (!FStorageFile)
        throw EFilerError(QStringLiteral("Can't Option on Close StorageFile ") + FFileName);
    return *FStorageFile;
}

QString TDocumentStorageFileBase::MapFileName(const QString& Uri, int32_t Mode)
{
    (void)Mode;
    return Uri;
}

// Whatever was open is closed first. MapFileName decides which path is really opened, while
// FFileName keeps the Uri the caller gave, so the two differ when a working copy is used.
bool TDocumentStorageFileBase::Open(const QString& Uri, int32_t Mode)
{
    Close();
    FFileName = Uri;
    FReadOnly = Mode == stgModeRead;
    const QString path = MapFileName(Uri, Mode);
    try {
        FStorageFile = OpenStgFile(path, Mode, 0);
    } catch (...) {
        Close();  // a working copy made for nothing goes too
        throw;
    }
    return true;
}

bool TDocumentStorageFileBase::Close()
{
    // The last reference closes the file, writing it back when writable: close
    // it here, so that a failed write raises to the caller.
    std::shared_ptr<IStorageFile> stg = std::move(FStorageFile);
    // The fields are reset before the storage is closed, so this object already counts as closed
    // if that close raises.
    FStorageFile.reset();
    FFileName.clear();
    FReadOnly = false;
    // A count of 1 means the local pointer is the last holder. With a storage that was attached
    // and is still held elsewhere, the count is 2 or more and it stays open for the other holder.
    if (stg && stg.use_count() == 1)
        stg->Close();
    return true;
}

std::unique_ptr<TStream> TDocumentStorageFileBase::OpenStream(const QString& Name, int32_t Mode)
{
    return Stg().OpenStream(Name, Mode);
}
std::unique_ptr<TStream> TDocumentStorageFileBase::CreateStream(const QString& Name) { return Stg().CreateStream(Name); }
// Unlike the calls that go through Stg, deleting and testing on a closed storage answer false
// instead of raising.
bool TDocumentStorageFileBase::DeleteElement(const QString& Name) { return FStorageFile && FStorageFile->DeleteElement(Name); }
bool TDocumentStorageFileBase::ElementExists(const QString& Name) { return FStorageFile && FStorageFile->ElementExists(Name); }
void TDocumentStorageFileBase::RenameElement(const QString& OldName, const QString& NewName)
{
    Stg().RenameElement(OldName, NewName);
}
void TDocumentStorageFileBase::EnumElements(QStringList& Strings)
{
    Strings.clear();
    if (FStorageFile)
        FStorageFile->EnumElements(Strings);
}
void TDocumentStorageFileBase::CopyElementsTo(IStorageFile* Dest) { Stg().CopyElementsTo(Dest); }
void TDocumentStorageFileBase::CopyToFile(const QString& FileName) { Stg().CopyToFile(FileName); }
void TDocumentStorageFileBase::Commit() { Stg().Commit(); }
void TDocumentStorageFileBase::WriteSummary(const TStorageSummary& Summary) { Stg().WriteSummary(Summary); }
void TDocumentStorageFileBase::ReadSummary(TStorageSummary& Summary) { Stg().ReadSummary(Summary); }

// Shares a storage the caller opened, in place of opening one by path; a null pointer leaves this
// object closed with an empty name.
bool TDocumentStorageFileBase::AttachStorageFile(const std::shared_ptr<IStorageFile>& StorageFile)
{
    Close();
    FStorageFile = StorageFile;
    FFileName = StorageFile ? StorageFile->GetUri() : QString();
    FReadOnly = false;
    return true;
}

// The stored type number is checked before the document reads its own data, so a stream of another
// type is refused while Doc is still untouched. SaveDocument must write the same order.
void TDocumentStorageFileBase::LoadDocument(TDoc* Doc)
{
    auto s = Stg().OpenStream(IdToFileName(Doc->ID()), stgModeRead);
    if (ReadStreamInteger(*s) != Doc->FDocType)
        throw Exception(QStringLiteral("调入文档类型错"));
    Doc->LoadFromStream(*s);
}

void TDocumentStorageFileBase::SaveDocument(TDoc* Doc)
{
    auto s = Stg().CreateStream(IdToFileName(Doc->ID()));
    WriteStreamInteger(*s, Doc->FDocType);
    Doc->SaveToStream(*s);
}

bool TDocumentStorageFileBase::DeleteDocument(TDoc* Doc)
{
    if (!GetActive())
        return false;
    return FStorageFile->DeleteElement(IdToFileName(Doc->ID()));
}

void TDocumentStorageFileBase::LoadAllDoc(TAllDoc* AllDoc)
{
    QString name;
    LoadAllDocEx(AllDoc, name);
}

void TDocumentStorageFileBase::SaveAllDoc(TAllDoc* AllDoc)
{
    auto s = Stg().CreateStream(StgDefaultDocument);
    AllDoc->SaveToStream(*s);
}

// Reads both forms of the default stream: SaveAllDocEx puts a header with name and type before the
// data, SaveAllDoc writes none. The type is checked only when a header was found.
void TDocumentStorageFileBase::LoadAllDocEx(TAllDoc* AllDoc, QString& Name)
{
    auto s = Stg().OpenStream(StgDefaultDocument, stgModeRead);
    Name.clear();
    int32_t type = 0;
    if (ReadMbHeader(*s, Name, type)) {
        // Two stored type numbers are accepted as equals of others: a header with 12000 loads into
        // a set whose TypeID is 10000, and 12001 into 10001.
        if (type == 12000)
            type = 10000;
        else if (type == 12001)
            type = 10001;
        if (type != AllDoc->TypeID())
            throw Exception(QStringLiteral("AllDoc数据类型错！"));
    }
    AllDoc->LoadFromStream(*s);
}

void TDocumentStorageFileBase::SaveAllDocEx(TAllDoc* AllDoc, const QString& Name)
{
    auto s = Stg().CreateStream(StgDefaultDocument);
    WriteMbHeader(*s, Name, AllDoc->TypeID());
    AllDoc->SaveToStream(*s);
}

// Changes only the recorded name; nothing is moved or reopened. In TDocumentStorageFile that name
// is the target of the next save.
void TDocumentStorageFileBase::SetUri(const QString& Uri)
{
    if (FReadOnly)
        throw Exception(QStringLiteral("只读模式不能改变Uri."));
    FFileName = Uri;
}

// Answers 0 on success, -1 with the text in Msg when something raises, else the verifier's own
// code. The commit comes first, so a verifier's refusal does not undo it.
int32_t TDocumentStorageFileBase::SaveToFile(QString& Msg, const TVerifyDocStorage& Verify)
{
    try {
        Stg().Commit();
        Msg.clear();
        return Verify ? Verify(this, Msg) : 0;
    } catch (const std::exception& e) {
        Msg = QString::fromUtf8(e.what());
        TLogUtils::Error(QString(), QStringLiteral("StorageFile SaveToFile"), Msg);
        return -1;
    }
}

// The save takes its target from the current Uri, so the new one is set beforehand and put back on
// any nonzero result or exception. In read-only mode SetUri raises before anything is saved.
int32_t TDocumentStorageFileBase::SaveToFileAs(const QString& Uri, QString& Msg, const TVerifyDocStorage& Verify)
{
    const QString old = GetUri();
    SetUri(Uri);
    int32_t result;
    try {
        result = SaveToFile(Msg, Verify);
    } catch (...) {
        SetUri(old);
        throw;
    }
    if (result != 0)
        SetUri(old);
    return result;
}

// ---- TDocumentStorageFile

TSysIniBase*& DocStorageSettings()
{
    // Returned as a reference to the pointer, so a caller can put other settings in place of the
    // system ones for all later reads here.
    static TSysIniBase* settings = &SysIni();
    return settings;
}

namespace {
[[noreturn]] void raiseText(const QString& text) { throw Exception(text); }

QString sysText(int err) { return QString::fromLocal8Bit(strerror(err)); }

// Copies the bytes of src into an existing file, replacing its content.
void copyInto(const QString& src, const QString& dst)
{
    QFile in(src), out(dst);
    if (!in.open(QIODevice::ReadOnly))
        raiseText(in.errorString() + QStringLiteral(": ") + src);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        raiseText(out.errorString() + QStringLiteral(": ") + dst);
    QByteArray buf;
    // Copies in blocks of up to 1 MiB (1 << 20 bytes), so a large file is never held whole in
    // memory.
    while (!(buf = in.read(1 << 20)).isEmpty())
        if (out.write(buf) != buf.size())
            raiseText(out.errorString() + QStringLiteral(": ") + dst);
    // The bytes are forced to disk before success is reported, because copyWhole renames the
    // result over an older file afterwards.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        raiseText(out.errorString() + QStringLiteral(": ") + dst);
}

// A whole copy of src at dst (through a file beside dst renamed over it),
// with src's last-write time, so that it dates the state it holds.
bool copyWhole(const QString& src, const QString& dst, QString& err)
{
    const QString tmp = dst + QStringLiteral(".~new");
    try {
        QFile::remove(tmp);
        // Creates the empty file that copyInto then fills.
        QFile(tmp).open(QIODevice::WriteOnly);
        copyInto(src, tmp);
    } catch (const Exception& e) {
        QFile::remove(tmp);
        err = e.Message();
        return false;
    }
    {
        QFile t(tmp);
        // The time is set after copyInto has closed the file, as later writes would change it
        // again. A failure to open here is passed over and the copy keeps its own time.
        if (t.open(QIODevice::ReadWrite))
            t.setFileTime(QFileInfo(src).lastModified(), QFileDevice::FileModificationTime);
    }
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(dst).constData()) != 0) {
        err = sysText(errno);
        QFile::remove(tmp);
        return false;
    }
    return true;
}

// The rename replaces dst in one step but works only within one file system, so callers keep both
// names in the same folder.
bool moveOver(const QString& src, const QString& dst, QString& err)
{
    if (::rename(QFile::encodeName(src).constData(), QFile::encodeName(dst).constData()) == 0)
        return true;
    err = sysText(errno);
    return false;
}

// The number of backup generations to keep, 3 when the setting is absent.
int32_t backupCount() { return DocStorageSettings()->ReadInteger(QStringLiteral("System"), QStringLiteral("MaxbackupFileCnt"), 3); }

// The backup folder: relative paths (and none) lie below the program's folder.
QString backupFolder()
{
    QString b = DocStorageSettings()->ReadString(QStringLiteral("SYSTEM"), QStringLiteral("BACKUPDIR"), QString());
    b.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isRelativePath(b))
        b = ExtractFilePath(AppExeName()) + b;
    // File names are appended directly, so the folder must end in a slash: a setting of bak\old
    // becomes bak/old/ below the program's folder.
    if (!b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');
    return b;
}

// NoFolder means the folder could not be created and its path is in folder; Failed means a step
// went wrong and the reason is in err.
enum class TBackup { Done, NoFolder, Failed };

// The project file is copied, never moved: it stays in place until the new
// state is renamed over it.
TBackup backupToFolder(const QString& D, int32_t N, QString& folder, QString& err)
{
    try {
        const QString B = backupFolder();
        if (!QDir(B).exists())
            QDir().mkpath(B);
        if (!QDir(B).exists()) {
            folder = B;
            return TBackup::NoFolder;
        }
        const QString base = QFileInfo(D).completeBaseName();
        const QString K = B + base + QStringLiteral(".BAK");
        const QFileInfo k(K);
        if (k.exists()) {
            const QDate day = k.lastModified().date();
            // The newest backup carries the write time of the state it holds. If that is not
            // today, it is also kept under its date, outside the rotation: one from 5 March 2024
            // becomes base$2024-3-5.BAK, without leading zeros.
            if (day != QDate::currentDate()) {
                const QString dated = B + base + QStringLiteral("$%1-%2-%3.BAK").arg(day.year()).arg(day.month()).arg(day.day());
                if (!copyWhole(K, dated, err))
                    return TBackup::Failed;
            }
        }
        // Shifts from the oldest down so that no file is overwritten before it has moved. With N =
        // 3, $1 goes to $2 and then .BAK to $1, leaving .BAK free for the current file; with N = 1
        // the loop does not run and .BAK is simply replaced.
        for (int32_t n = N - 2; n >= 0; --n) {
            const QString target = B + base + QStringLiteral("$%1.BAK").arg(n + 1);
            const QString source = n > 0 ? B + base + QStringLiteral("$%1.BAK").arg(n) : K;
            if (QFileInfo::exists(target) && !QFile::remove(target)) {
                err = sysText(errno);
                return TBackup::Failed;
            }
            if (QFileInfo::exists(source) && !moveOver(source, target, err))
                return TBackup::Failed;
        }
        // A project saved for the first time has no old file, which is not an error.
        if (QFileInfo::exists(D) && !copyWhole(D, K, err))
            return TBackup::Failed;
        return TBackup::Done;
    } catch (const std::exception& e) {
        err = QString::fromUtf8(e.what());
        return TBackup::Failed;
    }
}

bool backupBeside(const QString& D)
{
    const int32_t N = backupCount();
    auto bak = [&D](int32_t k) { return ChangeFileExt(D, QStringLiteral(".BAK%1").arg(k)); };
    try {
        QFile::remove(bak(N));
        for (int32_t k = N - 1; k >= 1; --k) {
            QString err;
            if (QFileInfo::exists(bak(k)) && !moveOver(bak(k), bak(k + 1), err))
                raiseText(err);
        }
    } catch (const std::exception& e) {
        TLogUtils::Error(QString(), QStringLiteral("SaveClick"), QString::fromUtf8(e.what()));
    }
    QString err;
    return !QFileInfo::exists(D) || copyWhole(D, bak(1), err);
}
}  // namespace

// Closes here, while this class's part still exists, because the base destructor would not remove
// the working copy.
TDocumentStorageFile::~TDocumentStorageFile()
{
    const QString name = FFileName;
    try {
        Close();
    } catch (const std::exception& e) {
        ReportReleaseError(name, e);
    }
}

// Read mode answers the Uri itself. Any other mode prepares a working copy in the temporary
// folder, filled from the existing file or with a new empty storage, and answers its path; on
// failure that copy is removed again.
QString TDocumentStorageFile::MapFileName(const QString& Uri, int32_t Mode)
{
    if (Mode == stgModeRead) {
        // Must be empty in read mode, since Close deletes whatever file this field names.
        FTmpFileName.clear();
        if (!QFileInfo::exists(Uri))
            raiseText(QStringLiteral("文件 %1 不存在!").arg(Uri));
        return Uri;
    }
    QString tmpDir = SysDir().Tmp();
    if (tmpDir.isEmpty())
        tmpDir = QDir::tempPath() + QLatin1Char('/');
    const QString base = QFileInfo(Uri).completeBaseName();
    // The name is taken by creating the file: two storages never share one.
    QString path;
    // Tries random suffixes from 0 to 99999. Only a name already taken leads to another try; any
    // other error, such as a missing folder, would recur and raises at once.
    for (int tries = 0; tries < 9998 && path.isEmpty(); ++tries) {
        const QString candidate =
            tmpDir + QStringLiteral("$$Temp$$") + base + QString::number(QRandomGenerator::global()->bounded(100000));
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            path = candidate;
        } else if (errno != EEXIST) {
            raiseText(sysText(errno) + QStringLiteral(": ") + candidate);
        }
    }
    if (path.isEmpty())
        raiseText(QStringLiteral("不能生成临时文件名"));
    FTmpFileName = path;
    try {
        if (QFileInfo::exists(Uri) && Mode != stgModeCreate) {
            // With no default type, or one the file already has, a plain byte copy is enough.
            // Otherwise the elements are copied one by one into a new storage of the default type,
            // which converts the working copy.
            if (FDefaultType == 0 || GetStorageFileType(Uri) == FDefaultType) {
                copyInto(Uri, path);
            } else {
                auto source = OpenStgFile(Uri, stgModeRead, 0);
                auto target = OpenStgFile(path, stgModeCreate, FDefaultType);
                source->CopyElementsTo(target.get());
                source->Close();
                target->Close();
            }
        } else {
            OpenStgFile(path, stgModeCreate, FDefaultType)->Close();
        }
    } catch (...) {
        QFile::remove(path);
        FTmpFileName.clear();
        throw;
    }
    return path;
}

// The base closes first, since that may still write to the working copy; only then is the copy
// deleted. Edits not yet saved through SaveToFile are lost with it.
bool TDocumentStorageFile::Close()
{
    // The working copy goes also when writing it back fails.
    auto dropCopy = [this] {
        if (!FTmpFileName.isEmpty() && QFileInfo::exists(FTmpFileName))
            QFile::remove(FTmpFileName);
        FTmpFileName.clear();
    };
    try {
        TDocumentStorageFileBase::Close();
    } catch (...) {
        dropCopy();
        throw;
    }
    dropCopy();
    return true;
}

// Answers 0 when the project file was replaced, the verifier's code when it refused, and -1 with
// the text in Msg when a step raised. The project file keeps its old content until the final
// rename.
int32_t TDocumentStorageFile::SaveToFile(QString& Msg, const TVerifyDocStorage& Verify)
{
    const QString D = FFileName;
    QString S;
    try {
        Msg.clear();
        Stg().Commit();
        const QFileInfo d(D);
        const QString ext = d.suffix().isEmpty() ? QString() : QLatin1Char('.') + d.suffix();
        // Lies in the project's own folder so that the rename stays on one file system, and keeps
        // the extension at the end: a.prj gives a.prj~tmp~.prj.
        S = d.absolutePath() + QLatin1Char('/') + d.fileName() + QStringLiteral("~tmp~") + ext;
        Stg().CopyToFile(S);
        Msg.clear();
        int32_t result = 0;
        if (Verify) {
            // The verifier sees the file that will become the project, opened read-only, and it is
            // closed again before the rename.
            auto check = OpenDocumentStorage(S, stgModeRead, 0);
            result = Verify(check.get(), Msg);
            check->Close();
        }
        if (result == 0) {
            const int32_t N = backupCount();
            QString folder, err;
            const TBackup b = backupToFolder(D, N, folder, err);
            if (b == TBackup::NoFolder) {
                backupBeside(D);
                if (!moveOver(S, D, err))
                    raiseText(QStringLiteral("保存文件, ") + err + QStringLiteral("\r\n") + D);
                // The new state is already in place here. Raising carries the notice about the
                // backup location into Msg, so the answer is -1 although the file was written.
                raiseText(QStringLiteral("备份文件目录[") + folder + QStringLiteral("]") + QStringLiteral("不存在!") +
                          QStringLiteral("\r\n") + QStringLiteral("备份文件将与工程文件保存在同一目录！"));
            }
            // Without a backup the project is not replaced, so the old state is still there.
            if (b == TBackup::Failed)
                raiseText(QStringLiteral("创建备份文件, ") + err + QStringLiteral("\r\n") + D);
            if (!moveOver(S, D, err))
                raiseText(QStringLiteral("保存文件, ") + err + QStringLiteral("\r\n") + D);
        }
        // After a successful rename this name no longer exists; it is still there when the
        // verifier refused, and is then discarded.
        if (QFileInfo::exists(S))
            QFile::remove(S);
        return result;
    } catch (const std::exception& e) {
        Msg = QString::fromUtf8(e.what());
        TLogUtils::Error(QString(), QStringLiteral("StorageFile SaveToFile"), Msg);
        return -1;
    }
}
