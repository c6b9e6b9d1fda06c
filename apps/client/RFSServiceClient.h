// The remote file service: the user's cloud folder on the server side (files
// and folders with their versions, upload and download addresses, per-file
// information and metadata, locks). Every operation takes the login token first.
#pragma once

#include "HttpClientbase.h"
#include "UnitFileIndexList.h"
#include "UnitUploadInfo.h"

#include <memory>

// Error code of StartUpload and CompleteUpload when the file was saved
// elsewhere after the version the upload names as its base.
constexpr int32_t RfsVersionConflict = -5;
// RemoveDir's answer for a folder that still holds files (asked not to remove them).
constexpr int32_t RfsFolderNotEmpty = -7;

class IRFSService : public virtual IApplication {
public:
    // hash: lower-case hexadecimal MD5 of the content; ver: the data version
    // the client holds; sha256, when known: the content's SHA-256 (64
    // lower-case hex digits), which no two contents share as MD5 twins do,
    // sent after the other lines (a service that does not know it passes it by).
    virtual std::unique_ptr<TUploadInfo> StartUpload(const QString& token, const QString& path, const QString& hash,
                                                     int64_t size, int32_t ver, int32_t option,
                                                     const QString& sha256 = QString()) = 0;
    virtual std::unique_ptr<TUploadInfo> CompleteUpload(const QString& token, const QString& path,
                                                        const QString& reqId, int32_t option) = 0;
    virtual QString GetDownLoadUrl(const QString& token, const QString& path, int32_t option) = 0;
    virtual std::unique_ptr<TFileIndexList> GetFileList(const QString& token, const QString& path, int32_t dataVer,
                                                        int32_t option) = 0;
    virtual int32_t DeleteFile(const QString& token, const QString& path) = 0;
    virtual std::unique_ptr<TFileIndex> GetFileAttrib(const QString& token, const QString& path) = 0;
    virtual int32_t LockFile(const QString& token, const QString& path) = 0;
    virtual int32_t UnLockFile(const QString& token, const QString& path) = 0;
    // A positive result is the data version of the folder.
    virtual int32_t CreateDir(const QString& token, const QString& path) = 0;
    virtual int32_t RemoveDir(const QString& token, const QString& path, bool recursive) = 0;
    virtual std::unique_ptr<TFileInfo> GetFileInfo(const QString& token, const QString& fileId) = 0;
    virtual int32_t UpdateFileInfo(const QString& token, const QString& fileId, const QString& related,
                                   const QString& attrib) = 0;
    virtual QString GetFileMeta(const QString& token, const QString& path, const QString& key) = 0;
    virtual int32_t UpdateFileMeta(const QString& token, const QString& path, const QString& key,
                                   const QString& meta) = 0;
};

class TRFSServiceClient : public THttpClientbase, public IRFSService {
public:
    // Calls time out after the "NetTimeOut" setting (ClientNetTimeOut).
    explicit TRFSServiceClient(const QString& svr);

    QString GetVersion() override { return THttpClientbase::GetVersion(); }
    std::unique_ptr<TUploadInfo> StartUpload(const QString& token, const QString& path, const QString& hash,
                                             int64_t size, int32_t ver, int32_t option,
                                             const QString& sha256 = QString()) override;
    std::unique_ptr<TUploadInfo> CompleteUpload(const QString& token, const QString& path, const QString& reqId,
                                                int32_t option) override;
    QString GetDownLoadUrl(const QString& token, const QString& path, int32_t option) override;
    std::unique_ptr<TFileIndexList> GetFileList(const QString& token, const QString& path, int32_t dataVer,
                                                int32_t option) override;
    int32_t DeleteFile(const QString& token, const QString& path) override;
    std::unique_ptr<TFileIndex> GetFileAttrib(const QString& token, const QString& path) override;
    int32_t LockFile(const QString& token, const QString& path) override;
    int32_t UnLockFile(const QString& token, const QString& path) override;
    int32_t CreateDir(const QString& token, const QString& path) override;
    int32_t RemoveDir(const QString& token, const QString& path, bool recursive) override;
    std::unique_ptr<TFileInfo> GetFileInfo(const QString& token, const QString& fileId) override;
    int32_t UpdateFileInfo(const QString& token, const QString& fileId, const QString& related,
                           const QString& attrib) override;
    QString GetFileMeta(const QString& token, const QString& path, const QString& key) override;
    int32_t UpdateFileMeta(const QString& token, const QString& path, const QString& key,
                           const QString& meta) override;
};
