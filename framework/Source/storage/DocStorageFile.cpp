#include "DocStorageFile.h"

#include "AllDoc.h"
#include "ClassManager.h"
#include "LogUtils.h"
#include "Mbsm.h"
#include "StreamUtils.h"

#include <QFileInfo>

KV_CLASS_IMPL(TDocumentStorageFile, TObject)
{
    DefineInterface<TDocumentStorageFile, IStorageFile>(ci);
    DefineInterface<TDocumentStorageFile, IDocumentStorage>(ci);
}

TDocumentStorageFile::~TDocumentStorageFile()
{
    try {
        Close();
    } catch (const std::exception&) {
    }
}

IStorageFile& TDocumentStorageFile::Stg()
{
    if (!FStorageFile)
        throw EFilerError(QStringLiteral("Can't Option on Close StorageFile ") + FFileName);
    return *FStorageFile;
}

bool TDocumentStorageFile::Open(const QString& Uri, int32_t Mode)
{
    Close();
    FFileName = Uri;
    FReadOnly = Mode == stgModeRead;
    if (FReadOnly && !QFileInfo::exists(Uri))
        throw Exception(QStringLiteral("文件 %1 不存在!").arg(Uri));
    FStorageFile = OpenStgFile(Uri, Mode, 0);
    return true;
}

bool TDocumentStorageFile::Close()
{
    // The last reference closes the file, writing it back when writable.
    FStorageFile.reset();
    FFileName.clear();
    FReadOnly = false;
    return true;
}

std::unique_ptr<TStream> TDocumentStorageFile::OpenStream(const QString& Name, int32_t Mode)
{
    return Stg().OpenStream(Name, Mode);
}
std::unique_ptr<TStream> TDocumentStorageFile::CreateStream(const QString& Name) { return Stg().CreateStream(Name); }
bool TDocumentStorageFile::DeleteElement(const QString& Name) { return FStorageFile && FStorageFile->DeleteElement(Name); }
bool TDocumentStorageFile::ElementExists(const QString& Name) { return FStorageFile && FStorageFile->ElementExists(Name); }
void TDocumentStorageFile::RenameElement(const QString& OldName, const QString& NewName)
{
    Stg().RenameElement(OldName, NewName);
}
void TDocumentStorageFile::EnumElements(QStringList& Strings)
{
    Strings.clear();
    if (FStorageFile)
        FStorageFile->EnumElements(Strings);
}
void TDocumentStorageFile::CopyElementsTo(IStorageFile* Dest) { Stg().CopyElementsTo(Dest); }
void TDocumentStorageFile::CopyToFile(const QString& FileName) { Stg().CopyToFile(FileName); }
void TDocumentStorageFile::Commit() { Stg().Commit(); }

bool TDocumentStorageFile::AttachStorageFile(const std::shared_ptr<IStorageFile>& StorageFile)
{
    Close();
    FStorageFile = StorageFile;
    FFileName = StorageFile ? StorageFile->GetUri() : QString();
    FReadOnly = false;
    return true;
}

void TDocumentStorageFile::LoadDocument(TDoc* Doc)
{
    auto s = Stg().OpenStream(IdToFileName(Doc->ID()), stgModeRead);
    if (ReadStreamInteger(*s) != Doc->FDocType)
        throw Exception(QStringLiteral("调入文档类型错"));
    Doc->LoadFromStream(*s);
}

void TDocumentStorageFile::SaveDocument(TDoc* Doc)
{
    auto s = Stg().CreateStream(IdToFileName(Doc->ID()));
    WriteStreamInteger(*s, Doc->FDocType);
    Doc->SaveToStream(*s);
}

bool TDocumentStorageFile::DeleteDocument(TDoc* Doc)
{
    if (!GetActive())
        return false;
    return FStorageFile->DeleteElement(IdToFileName(Doc->ID()));
}

void TDocumentStorageFile::LoadAllDoc(TAllDoc* AllDoc)
{
    QString name;
    LoadAllDocEx(AllDoc, name);
}

void TDocumentStorageFile::SaveAllDoc(TAllDoc* AllDoc)
{
    auto s = Stg().CreateStream(StgDefaultDocument);
    AllDoc->SaveToStream(*s);
}

void TDocumentStorageFile::LoadAllDocEx(TAllDoc* AllDoc, QString& Name)
{
    auto s = Stg().OpenStream(StgDefaultDocument, stgModeRead);
    Name.clear();
    int32_t type = 0;
    if (ReadMbHeader(*s, Name, type)) {
        if (type == 12000)
            type = 10000;
        else if (type == 12001)
            type = 10001;
        if (type != AllDoc->TypeID())
            throw Exception(QStringLiteral("AllDoc数据类型错！"));
    }
    AllDoc->LoadFromStream(*s);
}

void TDocumentStorageFile::SaveAllDocEx(TAllDoc* AllDoc, const QString& Name)
{
    auto s = Stg().CreateStream(StgDefaultDocument);
    WriteMbHeader(*s, Name, AllDoc->TypeID());
    AllDoc->SaveToStream(*s);
}

void TDocumentStorageFile::SetUri(const QString& Uri)
{
    if (FReadOnly)
        throw Exception(QStringLiteral("只读模式不能改变Uri."));
    FFileName = Uri;
}

int32_t TDocumentStorageFile::SaveToFile(QString& Msg, const TVerifyDocStorage& Verify)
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

int32_t TDocumentStorageFile::SaveToFileAs(const QString& Uri, QString& Msg, const TVerifyDocStorage& Verify)
{
    if (FReadOnly)
        throw Exception(QStringLiteral("只读模式不能改变Uri."));
    try {
        // The copy is written whole before the storage moves to it.
        Stg().CopyToFile(Uri);
        Open(Uri, stgModeReadWrite);
    } catch (const std::exception& e) {
        Msg = QString::fromUtf8(e.what());
        TLogUtils::Error(QString(), QStringLiteral("StorageFile SaveToFile"), Msg);
        return -1;
    }
    return SaveToFile(Msg, Verify);
}
