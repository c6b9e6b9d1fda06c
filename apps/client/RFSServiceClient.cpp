/*
 * Turns each operation of the remote file service into one named call whose arguments travel as
 * named form lines. The expected answer decides the helper: CallPacket for an object, CallString
 * for text, CallInt for a number. An upload takes two calls: StartUpload, then CompleteUpload with
 * the ReqId of the first answer, the caller normally sending the content to the answer's Url in
 * between.
 */
#include "RFSServiceClient.h"

#include "ServiceDefaults.h"

namespace {

// Each byte becomes one character, so this suits plain ASCII names; a UTF-8 Chinese character
// would come out as several wrong ones.
QString L(const char* name) { return QString::fromLatin1(name); }

} // namespace

// The timeout is read once, at construction.
TRFSServiceClient::TRFSServiceClient(const QString& svr) : THttpClientbase(svr, ClientNetTimeOut(), QString()) {}

// An answer with Finished set needs no content and no CompleteUpload; one that is unfinished with
// Code 0 needs both. ver names the version the edit is based on: with 7 sent while the service
// already holds 9, the upload can be refused as RfsVersionConflict.
std::unique_ptr<TUploadInfo> TRFSServiceClient::StartUpload(const QString& token, const QString& path,
                                                            const QString& hash, int64_t size, int32_t ver,
                                                            int32_t option, const QString& sha256)
{
    // The size goes as 64-bit decimal text, so files of 2 GiB and more keep theirs.
    QStringList lines{FormLine(L("token"), token), FormLine(L("path"), path), FormLine(L("hash"), hash),
                           FormLine(L("size"), size),   FormLine(L("ver"), ver),   FormLine(L("option"), option)};
    // Without a SHA-256 the line is left out, not sent empty.
    if (!sha256.isEmpty())
        lines << FormLine(L("sha256"), sha256);
    return CallPacket<TUploadInfo>(L("StartUpload"), lines);
}

std::unique_ptr<TUploadInfo> TRFSServiceClient::CompleteUpload(const QString& token, const QString& path,
                                                               const QString& reqId, int32_t option)
{
    return CallPacket<TUploadInfo>(L("CompleteUpload"), {FormLine(L("token"), token), FormLine(L("path"), path),
                                                         FormLine(L("reqId"), reqId), FormLine(L("option"), option)});
}

// The task thread takes an empty address as a failed attempt and tries again later.
QString TRFSServiceClient::GetDownLoadUrl(const QString& token, const QString& path, int32_t option)
{
    return CallString(L("GetDownLoadUrl"),
                      {FormLine(L("token"), token), FormLine(L("path"), path), FormLine(L("option"), option)});
}

std::unique_ptr<TFileIndexList> TRFSServiceClient::GetFileList(const QString& token, const QString& path,
                                                               int32_t dataVer, int32_t option)
{
    return CallPacket<TFileIndexList>(L("GetFileList"),
                                      {FormLine(L("token"), token), FormLine(L("path"), path),
                                       FormLine(L("dataVer"), dataVer), FormLine(L("option"), option)});
}

// The request names no version, so a caller must first compare the service's record with its own,
// as DeleteFileTask does, or a newer remote edit would be deleted.
int32_t TRFSServiceClient::DeleteFile(const QString& token, const QString& path)
{
    return CallInt(L("DeleteFile"), {FormLine(L("token"), token), FormLine(L("path"), path)});
}

std::unique_ptr<TFileIndex> TRFSServiceClient::GetFileAttrib(const QString& token, const QString& path)
{
    return CallPacket<TFileIndex>(L("GetFileAttrib"), {FormLine(L("token"), token), FormLine(L("path"), path)});
}

int32_t TRFSServiceClient::LockFile(const QString& token, const QString& path)
{
    return CallInt(L("LockFile"), {FormLine(L("token"), token), FormLine(L("path"), path)});
}

int32_t TRFSServiceClient::UnLockFile(const QString& token, const QString& path)
{
    return CallInt(L("UnLockFile"), {FormLine(L("token"), token), FormLine(L("path"), path)});
}

// UploadFileTask stores a positive result as the folder's DataVer, so 12 becomes version 12, while
// 0 or less counts as a failure.
int32_t TRFSServiceClient::CreateDir(const QString& token, const QString& path)
{
    return CallInt(L("CreateDir"), {FormLine(L("token"), token), FormLine(L("path"), path)});
}

int32_t TRFSServiceClient::RemoveDir(const QString& token, const QString& path, bool recursive)
{
    return CallInt(L("RemoveDir"),
                   {FormLine(L("token"), token), FormLine(L("path"), path), FormBoolLine(L("recursive"), recursive)});
}

// Looks up by file id, not by path, unlike GetFileMeta.
std::unique_ptr<TFileInfo> TRFSServiceClient::GetFileInfo(const QString& token, const QString& fileId)
{
    return CallPacket<TFileInfo>(L("GetFileInfo"), {FormLine(L("token"), token), FormLine(L("fileId"), fileId)});
}

int32_t TRFSServiceClient::UpdateFileInfo(const QString& token, const QString& fileId, const QString& related,
                                          const QString& attrib)
{
    return CallInt(L("UpdateFileInfo"), {FormLine(L("token"), token), FormLine(L("fileId"), fileId),
                                         FormLine(L("related"), related), FormLine(L("attrib"), attrib)});
}

// The task thread passes an empty key and treats the answer "{}" as a file without metadata.
QString TRFSServiceClient::GetFileMeta(const QString& token, const QString& path, const QString& key)
{
    return CallString(L("GetFileMeta"),
                      {FormLine(L("token"), token), FormLine(L("path"), path), FormLine(L("key"), key)});
}

int32_t TRFSServiceClient::UpdateFileMeta(const QString& token, const QString& path, const QString& key,
                                          const QString& meta)
{
    return CallInt(L("UpdateFileMeta"), {FormLine(L("token"), token), FormLine(L("path"), path),
                                         FormLine(L("key"), key), FormLine(L("meta"), meta)});
}
