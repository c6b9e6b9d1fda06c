// The upgrade service client. Every text value except the userName of the
// four plain operations is UTF-8 form-encoded first (UpgradeFormEncode); the
// service call protocol then encodes the values once more.
#pragma once

#include "HttpClientbase.h"
#include "UpgradeRecords.h"

// What callers see of the upgrade service: four operations that take user and file as separate
// texts, four that take one TUpgradeFilePara, and one that takes a list of them. The base is
// virtual, so a class that reaches IApplication by several virtual paths holds it once.
class IUpgradeManageSvr : public virtual IApplication {
public:
    // softName comes before softClassify here but after it in the next three operations. Both are
    // strings, so the compiler does not notice a swap.
    virtual int32_t GetUpgradeList(const QString& userName, const QString& userIp, const QString& UserKey,
                                   const QString& softName, const QString& softClassify, const QString& softVersion,
                                   TUpgradeFileList* retValue) = 0;
    // bytes is a 32-bit number and limits a single request to below 2 GB, while the 64-bit
    // startPos can reach further into a larger file.
    virtual int32_t GetFileData(const QString& userName, const QString& userIp, const QString& UserKey,
                                const QString& softClassify, const QString& softName, const QString& fileName,
                                int64_t startPos, int32_t bytes, QString& retValue) = 0;
    virtual int32_t GetFileSize(const QString& userName, const QString& userIp, const QString& UserKey,
                                const QString& softClassify, const QString& softName, const QString& fileName,
                                int64_t& retValue) = 0;
    virtual int32_t GetFileHash(const QString& userName, const QString& userIp, const QString& UserKey,
                                const QString& softClassify, const QString& softName, const QString& fileName,
                                QString retValue) = 0;
    // para carries the user as well as the file, so no separate user arguments are needed. It
    // stays the caller's and must not be null.
    virtual int32_t GetUpgradeListByPara(TUpgradeFilePara* para, TUpgradeFileList* retValue) = 0;
    virtual int32_t GetFileDataByPara(TUpgradeFilePara* para, int64_t startPos, int32_t bytes,
                                      QString& retValue) = 0;
    virtual int32_t GetFileSizeByPara(TUpgradeFilePara* para, int64_t& retValue) = 0;
    virtual int32_t GetFileHashByPara(TUpgradeFilePara* para, QString retValue) = 0;
    // Asks about several files in one call; paraList must not be null.
    virtual int32_t GetUpgradeListByParaList(const QString& userName, const QString& userIp, const QString& UserKey,
                                             TUpgradeFileParaList* paraList, TUpgradeFileList* retValue) = 0;
};

// Puts the interface on top of the HTTP client: the operations send through SendCommand, and
// callers can hold the object as an IUpgradeManageSvr.
class TUpgradeManageSvr : public THttpClientbase, public IUpgradeManageSvr {
public:
    // The service speaks UTF-8.
    explicit TUpgradeManageSvr(const QString& svr);

    // Settles GetVersion on the HTTP client's implementation, whichever base the caller holds.
    QString GetVersion() override { return THttpClientbase::GetVersion(); }
    int32_t GetUpgradeList(const QString& userName, const QString& userIp, const QString& UserKey,
                           const QString& softName, const QString& softClassify, const QString& softVersion,
                           TUpgradeFileList* retValue) override;
    // Returns 0, the service's non-zero code, or -1 when sending or decoding throws. On a non-zero
    // code from the service retValue is not touched.
    int32_t GetFileData(const QString& userName, const QString& userIp, const QString& UserKey,
                        const QString& softClassify, const QString& softName, const QString& fileName,
                        int64_t startPos, int32_t bytes, QString& retValue) override;
    int32_t GetFileSize(const QString& userName, const QString& userIp, const QString& UserKey,
                        const QString& softClassify, const QString& softName, const QString& fileName,
                        int64_t& retValue) override;
    // The answer is decoded into a copy of retValue: the caller receives nothing.
    int32_t GetFileHash(const QString& userName, const QString& userIp, const QString& UserKey,
                        const QString& softClassify, const QString& softName, const QString& fileName,
                        QString retValue) override;
    // This and the three operations after it return 0 or leave by an exception: the service's code
    // goes to CheckResult and is not returned.
    int32_t GetUpgradeListByPara(TUpgradeFilePara* para, TUpgradeFileList* retValue) override;
    int32_t GetFileDataByPara(TUpgradeFilePara* para, int64_t startPos, int32_t bytes, QString& retValue) override;
    int32_t GetFileSizeByPara(TUpgradeFilePara* para, int64_t& retValue) override;
    int32_t GetFileHashByPara(TUpgradeFilePara* para, QString retValue) override;
    // Returns the service's code like the plain operations, but lets exceptions through to the
    // caller.
    int32_t GetUpgradeListByParaList(const QString& userName, const QString& userIp, const QString& UserKey,
                                     TUpgradeFileParaList* paraList, TUpgradeFileList* retValue) override;
};

// UTF-8 bytes, form-encoded: A-Z a-z 0-9 and * @ . _ - $ ! ' ( ) stay, a blank
// becomes "+", every other byte "%" and two lower-case hex digits.
QString UpgradeFormEncode(const QString& value);
