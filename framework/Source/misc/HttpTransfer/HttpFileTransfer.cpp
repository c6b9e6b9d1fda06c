#include "HttpFileTransfer.h"

#include "CRC64.h"
#include "Classes.h"
#include "ClientLog.h"
#include "DigestUtils.h"
#include "HttpRequest.h"
#include "LogUtils.h"
#include "SysFuns.h"

#include <QFile>
#include <QHash>
#include <QTimeZone>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int64_t BlockSize = 4096;
// Bodies above this size are digested on a second thread.
constexpr int64_t ThreadedChecks = int64_t(4) << 20;
// Bodies above this size have the file's blocks taken before they arrive.
constexpr int64_t Preallocated = int64_t(4) << 20;

// Runs an entry point's body; an exception is logged at info level under tag,
// becomes the failure text and answers false.
template <class F>
bool guarded(const QString& tag, F&& body)
{
    try {
        return body();
    } catch (...) {
        const QString msg = ExceptionText(std::current_exception());
        TLogUtils::Info(QString(), tag, msg);
        SetLastHttpError(msg);
        return false;
    }
}

// A request that got no answer: its error text is the failure text, logged
// under the step that failed.
void transportFailed(const THttpRequest& request, const char* sendTag)
{
    const char* tag = sendTag;
    switch (request.Failure()) {
    case THttpRequest::fOpen: tag = "InternetOpen"; break;
    case THttpRequest::fConnect: tag = "InternetConnect"; break;
    case THttpRequest::fRequest: tag = "HTTPOpenRequest"; break;
    default: break;
    }
    SetLastHttpError(request.ErrorText());
    ClientDebugLog(QString::fromLatin1(tag), request.ErrorText());
}

// The status code of the first line of raw answer headers ("HTTP/1.1 206 ...").
QString statusOfHeaders(const QByteArray& headers)
{
    const qsizetype end = headers.indexOf('\n');
    const QList<QByteArray> words = headers.left(end < 0 ? headers.size() : end).simplified().split(' ');
    return words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
}

bool isDownloadStatus(const QString& status)
{
    return status == QLatin1String("200") || status == QLatin1String("206");
}

// The store's Content-MD5 is compared only when it sends no CRC-64: after a
// matching CRC-64 it tells nothing more about the bytes (whoever could change
// the body could change both headers), and MD5 alone is slower than the
// transfer itself.
bool storeMd5Checked(const TDownloadParameter& param)
{
    return !param.MD5.isEmpty() && param.CRC.isEmpty();
}

// The CRC-64 and MD5 of a body taken while it arrives, so that the file need
// not be read back for its checks. The MD5 of a large body is taken on a
// thread of its own (MD5 alone is slower than the transfer itself); a small
// one's at once. A large body is gathered into the MD5's chunks, and each
// chunk goes to the file through write in one piece before it is handed
// over: one write per chunk instead of one per 16 KiB piece the transport
// passes on.
class TRunningChecks {
public:
    using TWriter = std::function<void(const char*, size_t)>;

    TRunningChecks(bool crc, bool md5, bool threaded, TWriter write) : FCrcWanted(crc), FWrite(std::move(write))
    {
        if (md5)
            FMd5 = std::make_unique<TMd5Digest>();
        if (threaded && md5)
            FWorker = std::thread([this] { Run(); });
    }

    ~TRunningChecks()
    {
        if (FWorker.joinable()) {
            {
                std::lock_guard<std::mutex> lock(FMutex);
                FStop = true;
            }
            FChanged.notify_all();
            FWorker.join();
        }
    }

    // True when the bytes added reach the file through the writer, in
    // chunks; else the caller writes them itself.
    bool Gathers() const { return FWorker.joinable(); }

    void Add(const char* data, size_t count)
    {
        // The CRC is cheap beside the MD5: it is taken here, leaving the
        // second thread the slow part alone.
        if (FCrcWanted)
            FCrc = CRC64Block(FCrc, data, static_cast<int64_t>(count));
        if (!FMd5)
            return;
        if (!Gathers()) {
            FMd5->Add(data, count);
            return;
        }
        while (count > 0) {
            if (FFill.capacity() < ChunkSize)
                FFill.reserve(ChunkSize);
            const size_t n = std::min(count, ChunkSize - FFill.size());
            FFill.insert(FFill.end(), data, data + n);
            data += n;
            count -= n;
            if (FFill.size() == ChunkSize) {
                WriteGathered();
                HandOver();
            }
        }
    }

    // The gathered bytes not yet written go to the writer.
    void WriteGathered()
    {
        if (FFill.size() > FWritten) {
            FWrite(FFill.data() + FWritten, FFill.size() - FWritten);
            FWritten = FFill.size();
        }
    }

    // Waits for the digests of everything added.
    void Finish(uint64_t& crc, QByteArray& md5)
    {
        if (FWorker.joinable()) {
            if (!FFill.empty())
                HandOver();
            {
                std::lock_guard<std::mutex> lock(FMutex);
                FDone = true;
            }
            FChanged.notify_all();
            FWorker.join();
        }
        crc = FCrc;
        if (FMd5)
            md5 = FMd5->Final();
    }

private:
    // A chunk stays in the core's cache between its copy and its write.
    static constexpr size_t ChunkSize = size_t(128) << 10;
    static constexpr size_t MaxQueued = 256;

    void HandOver()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return FQueue.size() < MaxQueued; });
        FQueue.push_back(std::move(FFill));
        FFill.clear();
        FWritten = 0;
        if (!FSpare.empty()) {
            FFill = std::move(FSpare.back());
            FSpare.pop_back();
            FFill.clear();
        }
        lock.unlock();
        FChanged.notify_all();
    }

    void Run()
    {
        for (;;) {
            std::vector<char> chunk;
            {
                std::unique_lock<std::mutex> lock(FMutex);
                FChanged.wait(lock, [this] { return FStop || FDone || !FQueue.empty(); });
                if (FStop || FQueue.empty())
                    return;
                chunk = std::move(FQueue.front());
                FQueue.pop_front();
            }
            FChanged.notify_all();
            FMd5->Add(chunk.data(), chunk.size());
            std::lock_guard<std::mutex> lock(FMutex);
            FSpare.push_back(std::move(chunk));
        }
    }

    const bool FCrcWanted;
    const TWriter FWrite;
    size_t FWritten = 0;
    uint64_t FCrc = 0;
    std::unique_ptr<TMd5Digest> FMd5;
    std::vector<char> FFill;
    std::thread FWorker;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<std::vector<char>> FQueue;
    std::vector<std::vector<char>> FSpare;
    bool FDone = false;
    bool FStop = false;
};

// The body of a GET: into the file while the status is 200 or 206, else kept
// as the failure text. The file is opened when the body starts (or, for an
// empty body, when the answer is done), from the answer's headers.
class TReceiveToFile {
public:
    TReceiveToFile(const THttpRequest& request, const QString& fileName, TDownloadParameter& param,
                   IDownLoadStatusCallback* callback)
        : FRequest(request), FFileName(fileName), FParam(param), FCallback(callback)
    {
    }

    // Also when the transfer stopped on an error.
    ~TReceiveToFile() { Release(); }

    // The sink of the request; an exception stops the transfer and is kept.
    bool Write(const char* data, size_t count)
    {
        try {
            if (!FBegun)
                Begin();
            if (!FFile) {
                FErrorBody.append(data, static_cast<qsizetype>(count));
                return true;
            }
            // One write for what arrived, or for each chunk gathered; the
            // progress still counts it in blocks.
            if (FChecks && FChecks->Gathers()) {
                FChecks->Add(data, count);
            } else {
                Store(data, count);
                if (FChecks)
                    FChecks->Add(data, count);
            }
            if (!FCallback) {
                FReceived += static_cast<int64_t>(count);
                return true;
            }
            for (size_t at = 0; at < count;) {
                const size_t n = std::min<size_t>(BlockSize, count - at);
                at += n;
                FReceived += static_cast<int64_t>(n);
                NotifyProgress(FCallback, FParam.Start + FReceived, FParam.FileSize);
            }
            return true;
        } catch (...) {
            FError = std::current_exception();
            return false;
        }
    }

    // Raises what stopped the transfer.
    void Rethrow() const
    {
        if (FError)
            std::rethrow_exception(FError);
    }

    // After a 200 or 206 answer: the file exists with what arrived; true when
    // the body arrived whole.
    bool Finish(bool whole)
    {
        if (!FBegun)
            Begin();
        if (FFile && FChecks)
            FChecks->WriteGathered();
        Release();
        FFile.reset();
        FParam.DownBytes = FStored;
        if (FChecks && whole) {
            FChecks->Finish(FParam.ReceivedCRC, FParam.ReceivedMD5);
            FParam.Digested = true;
        }
        FChecks.reset();
        ClientDebugLog(QStringLiteral("InternetReadFile"), QString::number(FStored));
        return whole;
    }

    const QByteArray& ErrorBody() const { return FErrorBody; }

private:
    void Begin()
    {
        FBegun = true;
        const QByteArray& raw = FRequest.RawHeaders();
        if (!isDownloadStatus(statusOfHeaders(raw)))
            return;
        const QString headers = QString::fromLatin1(raw);
        QString total;
        const QString range = GetHeaderValue(headers, QStringLiteral("Content-Range"));
        if (!range.isEmpty()) {
            const qsizetype slash = range.indexOf(QLatin1Char('/'));
            total = slash < 0 ? QString() : range.mid(slash + 1);
        } else {
            // The whole object came, whatever was asked for.
            FParam.Start = 0;
            FParam.Last = 0;
            total = GetHeaderValue(headers, QStringLiteral("Content-Length"));
        }
        if (!total.isEmpty())
            FParam.FileSize = StrToInt64Def(total, 0);
        FParam.CRC = GetHeaderValue(headers, QStringLiteral("x-oss-hash-crc64ecma"));
        FParam.MD5 = GetHeaderValue(headers, QStringLiteral("Content-MD5"));
        if (FParam.Start > 0) {
            FFile = std::make_unique<TFileStream>(FFileName, fmOpenWrite | fmShareDenyWrite);
            FFile->Seek(FParam.Start, soBeginning);
        } else {
            FFile = std::make_unique<TFileStream>(FFileName, fmCreate);
            // The whole object passes here: its checks can be taken on the way.
            const bool md5 = storeMd5Checked(FParam) || FParam.WantMD5;
            if (md5 || !FParam.CRC.isEmpty())
                FChecks = std::make_unique<TRunningChecks>(
                    !FParam.CRC.isEmpty(), md5, FParam.FileSize <= 0 || FParam.FileSize > ThreadedChecks,
                    [this](const char* data, size_t count) { Store(data, count); });
        }
        Reserve(StrToInt64Def(GetHeaderValue(headers, QStringLiteral("Content-Length")), 0));
        NotifyProgress(FCallback, 0, FParam.FileSize);
    }

    // The blocks of a large body are taken before it arrives: the file lies
    // in one piece, and its writes need no delayed allocation, which ext4
    // flushes on closing a file it has truncated or renaming it over another
    // (the download would wait for the disk). The file's size stays that of
    // the bytes written.
    void Reserve(int64_t length)
    {
        if (length <= Preallocated)
            return;
        FReservedEnd = FParam.Start + length;
        // A part taken before the disk was full is given back at once.
        if (::fallocate(FFile->Handle(), FALLOC_FL_KEEP_SIZE, FParam.Start, length) != 0)
            Release();
    }

    void Store(const char* data, size_t count)
    {
        FFile->WriteBuffer(data, static_cast<int64_t>(count));
        FStored += static_cast<int64_t>(count);
    }

    // Gives back the blocks taken past the bytes written, when the body
    // stopped short of its length. Bytes still gathered are written first
    // (a transfer that stopped keeps all it received); when that fails the
    // file ends after the bytes it holds.
    void Release()
    {
        if (FFile && FChecks) {
            try {
                FChecks->WriteGathered();
            } catch (...) {
                if (!FError)
                    FError = std::current_exception();
            }
        }
        if (FFile && FParam.Start + FStored < FReservedEnd)
            (void)::ftruncate(FFile->Handle(), FParam.Start + FStored);
        FReservedEnd = 0;
    }

    const THttpRequest& FRequest;
    QString FFileName;
    TDownloadParameter& FParam;
    IDownLoadStatusCallback* FCallback;
    std::unique_ptr<TFileStream> FFile;
    std::unique_ptr<TRunningChecks> FChecks;
    bool FBegun = false;
    int64_t FReservedEnd = 0;
    // Bytes received, and those of them in the file.
    int64_t FReceived = 0;
    int64_t FStored = 0;
    QByteArray FErrorBody;
    std::exception_ptr FError;
};

// Replaces target by source in one step.
bool replaceFile(const QString& source, const QString& target)
{
    return std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
}

// The CRC-64 of the whole file as unsigned decimal text equals crc.
bool crcMatches(const QString& fileName, const QString& crc)
{
    uint64_t sum = 0;
    return CRC64File(fileName, sum, 0, 0) && QString::number(sum) == crc;
}

} // namespace

void NotifyProgress(IDownLoadStatusCallback* Callback, int64_t Current, int64_t Total)
{
    if (Callback)
        Callback->Progress(Current, Total, 0);
}

QString GetHeaderValue(const QString& Headers, const QString& Name)
{
    const qsizetype at = Headers.indexOf(Name + QLatin1Char(':'));
    if (at < 0)
        return {};
    const qsizetype from = at + Name.size() + 1;
    const qsizetype end = Headers.indexOf(QStringLiteral("\r\n"), from);
    return Headers.mid(from, end < 0 ? -1 : end - from).trimmed();
}

bool HttpGetFile(const QString& Url, const QString& FileName, int32_t TimeOut, IDownLoadStatusCallback* Callback,
                 TDownloadParameter& Param)
{
    Param.CRC.clear();
    Param.FileSize = 0;
    Param.DownBytes = 0;
    Param.Digested = false;
    Param.ReceivedCRC = 0;
    Param.ReceivedMD5.clear();
    SetLastHttpError(QString());
    return guarded(QStringLiteral("HttpGetFile"), [&] {
        THttpRequest request(SplitUrl(Url), QStringLiteral("GET"));
        QString headers = QStringLiteral("Accept: */*\r\n");
        const bool ranged = Param.Start > 0;
        if (ranged) {
            headers += QStringLiteral("Range: bytes=") + QString::number(Param.Start) + QLatin1Char('-') +
                       (Param.Last > 0 ? QString::number(Param.Last) : QString()) + QStringLiteral("\r\n");
            if (!Param.IfRange.isEmpty())
                headers += QStringLiteral("If-Range: ") + Param.IfRange + QStringLiteral("\r\n");
        }
        request.AddHeaders(headers + QStringLiteral("\r\n"));
        request.SetTimeOut(TimeOut);
        TReceiveToFile receiver(request, FileName, Param, Callback);
        request.SetSink([&receiver](const char* data, size_t count) { return receiver.Write(data, count); });
        const bool whole = request.Send();
        receiver.Rethrow();
        if (!request.HasStatus()) {
            transportFailed(request, "HttpSendRequest");
            return false;
        }
        const QString status = GetStatusCode(request);
        if (!isDownloadStatus(status)) {
            SetLastHttpError(QString::fromUtf8(receiver.ErrorBody()));
            return false;
        }
        // A part that was not asked for is no object.
        if (status == QLatin1String("206") && !ranged) {
            SetLastHttpError(QStringLiteral("unexpected partial answer"));
            return false;
        }
        if (!receiver.Finish(whole)) {
            SetLastHttpError(request.ErrorText());
            return false;
        }
        return Param.Start + Param.DownBytes == Param.FileSize;
    });
}

namespace {

// What the store says of an object before a download resumes. Reached:
// the store answered (Size is -1 when it told no length, or refused HEAD).
struct TObjectHead {
    bool Reached = false;
    int64_t Size = -1;
    QString ETag;
    QString MD5;
    QString CRC;
};

TObjectHead headObject(const QString& url, int32_t timeOut)
{
    TObjectHead h;
    THttpRequest request(SplitUrl(url), QStringLiteral("HEAD"));
    request.SetTimeOut(timeOut);
    const bool whole = request.Send();
    if (!request.HasStatus() || !whole) {
        transportFailed(request, "HTTPHead Error");
        return h;
    }
    h.Reached = true;
    if (GetStatusCode(request) != QLatin1String("200"))
        return h;
    const QString headers = QString::fromLatin1(request.RawHeaders());
    bool ok = false;
    const int64_t size = GetHeaderValue(headers, QStringLiteral("Content-Length")).toLongLong(&ok);
    h.Size = ok && size >= 0 ? size : -1;
    h.ETag = GetHeaderValue(headers, QStringLiteral("ETag"));
    h.MD5 = GetHeaderValue(headers, QStringLiteral("Content-MD5"));
    h.CRC = GetHeaderValue(headers, QStringLiteral("x-oss-hash-crc64ecma"));
    return h;
}

// The object against its checks, from the digests taken while it arrived or
// else from the file; the failure text when it fails.
QString checkObject(const QString& fileName, const TDownloadParameter& param, const QString& expectedMd5,
                    QString* receivedMd5)
{
    if (!param.CRC.isEmpty()) {
        const bool same = param.Digested ? QString::number(param.ReceivedCRC) == param.CRC
                                         : crcMatches(fileName, param.CRC);
        if (!same)
            return QStringLiteral("DownloadFileEx CRC 检查失败");
    }
    if (!expectedMd5.isEmpty() || storeMd5Checked(param)) {
        const QString hex = param.Digested ? QString::fromLatin1(param.ReceivedMD5.toHex()) : FileMD5Hex(fileName);
        if (receivedMd5)
            *receivedMd5 = hex;
        const QString want = !expectedMd5.isEmpty()
                                 ? expectedMd5.toLower()
                                 : QString::fromLatin1(QByteArray::fromBase64(param.MD5.toLatin1()).toHex());
        if (hex != want)
            return QStringLiteral("DownloadFileEx MD5 检查失败");
    }
    return {};
}

} // namespace

bool DownloadFileEx(const QString& Url, const QString& FileName, bool Resume, IDownLoadStatusCallback* Callback,
                    int32_t TimeOut, const QString& ExpectedMD5, QString* ReceivedMD5)
{
    SetLastHttpError(QString());
    if (ReceivedMD5)
        ReceivedMD5->clear();
    return guarded(QStringLiteral("DownloadFileEx"), [&] {
        TDownloadParameter param;
        param.WantMD5 = !ExpectedMD5.isEmpty();
        // With Resume the bytes collect beside the target, which only a
        // complete and checked object replaces.
        const QString target = Resume ? FileName + QStringLiteral(".partial") : FileName;
        bool have = false;
        if (Resume && QFile::exists(target)) {
            const int64_t present = QFile(target).size();
            const TObjectHead head = headObject(Url, TimeOut);
            if (!head.Reached)
                return false;
            if (head.Size < 0 || present > head.Size) {
                QFile::remove(target);
            } else if (present == head.Size) {
                // The body was complete before the transfer ended: check it as it is.
                have = true;
                param.CRC = head.CRC;
                param.MD5 = head.MD5;
            } else {
                param.Start = present;
                param.IfRange = head.ETag;
            }
        }
        if (!have && !HttpGetFile(Url, target, TimeOut, Callback, param))
            return false;
        const QString failed = checkObject(target, param, ExpectedMD5, ReceivedMD5);
        if (!failed.isEmpty()) {
            // Bytes that fail the check are of no use to a later attempt either.
            QFile::remove(target);
            TLogUtils::Info(QString(), failed, FileName);
            SetLastHttpError(failed + QLatin1Char(' ') + FileName);
            return false;
        }
        if (Resume && !replaceFile(target, FileName)) {
            SetLastHttpError(QStringLiteral("无法将 %1 改名为 %2").arg(target, FileName));
            return false;
        }
        return true;
    });
}

bool DoHttpPutData(const QString& Url, const QString& ContentType, const QString& ExtraHeaders, QString& Answer,
                   IDownLoadStatusCallback* Callback, const QString& MD5, int32_t TimeOut, TStream& Stream)
{
    Answer.clear();
    SetLastHttpError(QString());
    return guarded(QStringLiteral("DoHttpPutData"), [&] {
        const int64_t size = Stream.Size();
        QString headers = QStringLiteral("Content-Length: ") + QString::number(size) + QStringLiteral("\r\n");
        headers += QStringLiteral("Content-Type: ") +
                   (ContentType.isEmpty() ? QStringLiteral("application/octet-stream") : ContentType) +
                   QStringLiteral("\r\n");
        if (!MD5.isEmpty())
            headers += QStringLiteral("Content-MD5: ") + MD5 + QStringLiteral("\r\n");
        headers += TrimStr(ExtraHeaders) + QStringLiteral("\r\n\r\n");

        THttpRequest request(SplitUrl(Url), QStringLiteral("PUT"));
        request.AddHeaders(headers);
        request.SetTimeOut(TimeOut);
        Stream.SetPosition(0);
        NotifyProgress(Callback, 0, size);
        int64_t sent = 0;
        std::exception_ptr error;
        request.SetSource(size, [&](char* buffer, size_t max) -> size_t {
            try {
                const int64_t n = Stream.Read(buffer, std::min<int64_t>(BlockSize, static_cast<int64_t>(max)));
                sent += n;
                if (n > 0)
                    NotifyProgress(Callback, sent, size);
                return static_cast<size_t>(n);
            } catch (...) {
                error = std::current_exception();
                return max + 1;
            }
        });
        const bool whole = request.Send();
        if (error)
            std::rethrow_exception(error);
        if (!request.HasStatus()) {
            transportFailed(request, "HTTPSendRequestEx Error");
            return false;
        }
        const QString status = GetStatusCode(request);
        Answer = ReadResponseText(request);
        ClientDebugLog(QStringLiteral("DoHttpPutData"), status + QLatin1Char(' ') + Answer);
        SetLastHttpError(whole ? Answer : request.ErrorText());
        return whole && status == QLatin1String("200");
    });
}

bool HttpPutFileAs(const QString& Url, const QString& FileName, int32_t TimeOut, IDownLoadStatusCallback* Callback,
                   const QString& ContentType, const QString& MD5, const QString& ExtraHeaders)
{
    SetLastHttpError(QString());
    return guarded(QStringLiteral("HttpPutFile 执行失败"), [&] {
        TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
        QString answer;
        return DoHttpPutData(Url, ContentType, ExtraHeaders, answer, Callback, MD5, TimeOut, file);
    });
}

bool HttpPutFile(const QString& Url, const QString& FileName, int32_t TimeOut, IDownLoadStatusCallback* Callback,
                 const QString& MD5, const QString& ExtraHeaders)
{
    return HttpPutFileAs(Url, FileName, TimeOut, Callback, GetMIMETypeFromFile(FileName), MD5, ExtraHeaders);
}

bool DoHttpHead(const QString& Url, const QString& ExtraHeaders, int32_t TimeOut, QString& Headers,
                const QString& Verb)
{
    Headers.clear();
    SetLastHttpError(QString());
    return guarded(QStringLiteral("DoHttpHead"), [&] {
        const QString verb = Verb.trimmed().toUpper();
        THttpRequest request(SplitUrl(Url), verb.isEmpty() ? QStringLiteral("HEAD") : verb);
        request.AddHeaders(TrimStr(ExtraHeaders) + QStringLiteral("\r\n\r\n"));
        request.SetTimeOut(TimeOut);
        const bool whole = request.Send();
        if (!request.HasStatus()) {
            transportFailed(request, "HTTPHead Error");
            return false;
        }
        if (GetStatusCode(request) != QLatin1String("200")) {
            SetLastHttpError(ReadResponseText(request));
            return false;
        }
        if (!whole) {
            transportFailed(request, "HTTPHead Error");
            return false;
        }
        Headers = QString::fromLatin1(request.RawHeaders());
        return true;
    });
}

void HttpHead(const QString& Url, const QString& ExtraHeaders, int32_t TimeOut, QVariant& Headers,
              const QString& Verb)
{
    Headers = QVariant();
    SetLastHttpError(QString());
    guarded(QStringLiteral("HttpHead 执行失败"), [&] {
        QString text;
        if (DoHttpHead(Url, ExtraHeaders, TimeOut, text, Verb))
            Headers = text;
        return true;
    });
}

QString UrlJoin(const QString& Base, const QString& Path) { return JoinUrlPath(Base, Path); }

namespace {

// The built-in content types by extension.
const QHash<QString, QString>& mimeTable()
{
    static const QHash<QString, QString> table = [] {
        static const char* const pairs[][2] = {
            {"txt", "text/plain"},
            {"text", "text/plain"},
            {"log", "text/plain"},
            {"ini", "text/plain"},
            {"csv", "text/csv"},
            {"htm", "text/html"},
            {"html", "text/html"},
            {"css", "text/css"},
            {"xml", "text/xml"},
            {"xsl", "text/xml"},
            {"rtf", "application/rtf"},
            {"js", "application/x-javascript"},
            {"json", "application/json"},
            {"pdf", "application/pdf"},
            {"ps", "application/postscript"},
            {"eps", "application/postscript"},
            {"doc", "application/msword"},
            {"dot", "application/msword"},
            {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
            {"xls", "application/vnd.ms-excel"},
            {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
            {"ppt", "application/vnd.ms-powerpoint"},
            {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
            {"mdb", "application/x-msaccess"},
            {"zip", "application/x-zip-compressed"},
            {"gz", "application/x-gzip"},
            {"tgz", "application/x-compressed"},
            {"tar", "application/x-tar"},
            {"rar", "application/x-rar-compressed"},
            {"7z", "application/x-7z-compressed"},
            {"exe", "application/x-msdownload"},
            {"dll", "application/x-msdownload"},
            {"msi", "application/x-msi"},
            {"swf", "application/x-shockwave-flash"},
            {"dwg", "image/vnd.dwg"},
            {"dxf", "image/vnd.dxf"},
            {"bmp", "image/bmp"},
            {"gif", "image/gif"},
            {"jpg", "image/jpeg"},
            {"jpeg", "image/jpeg"},
            {"jpe", "image/jpeg"},
            {"png", "image/png"},
            {"tif", "image/tiff"},
            {"tiff", "image/tiff"},
            {"ico", "image/x-icon"},
            {"svg", "image/svg+xml"},
            {"wmf", "application/x-msmetafile"},
            {"emf", "application/x-msmetafile"},
            {"mp3", "audio/mpeg"},
            {"wav", "audio/x-wav"},
            {"wma", "audio/x-ms-wma"},
            {"mid", "audio/mid"},
            {"midi", "audio/mid"},
            {"mp4", "video/mp4"},
            {"mpg", "video/mpeg"},
            {"mpeg", "video/mpeg"},
            {"avi", "video/x-msvideo"},
            {"mov", "video/quicktime"},
            {"wmv", "video/x-ms-wmv"},
            {"flv", "video/x-flv"},
        };
        QHash<QString, QString> t;
        for (const auto& p : pairs)
            t.insert(QLatin1Char('.') + QLatin1String(p[0]), QLatin1String(p[1]));
        return t;
    }();
    return table;
}

} // namespace

QString GetMIMETypeFromFile(const QString& FileName)
{
    // The extension of the name part, from its last ".".
    const qsizetype slash = std::max(FileName.lastIndexOf(QLatin1Char('/')), FileName.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = FileName.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        if (auto it = mimeTable().constFind(FileName.mid(dot).toLower()); it != mimeTable().constEnd())
            return it.value();
    return QStringLiteral("application/octet-stream");
}

QString HttpDateText(TDateTime Time)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime local = QDateTimeFromDateTime(Time);
    if (!local.isValid())
        return {};
    // The text says GMT, so the time is given in UTC.
    const QDateTime utc = local.toTimeZone(QTimeZone::utc());
    const QDate d = utc.date();
    return QStringLiteral("%1, %2 %3 %4 GMT")
        .arg(QLatin1String(days[d.dayOfWeek() % 7]))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(utc.toString(QStringLiteral("yyyy hh:mm:ss")));
}
