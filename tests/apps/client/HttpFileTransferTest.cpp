// Object-store transfers against korvane-cloud on loopback: resumed and plain
// downloads with their length and CRC-64 checks, uploads with Content-MD5,
// HEAD, and the small URL, header, type and date routines.
#include "ClientTestFiles.h"
#include "CloudProcess.h"
#include "HttpClientbase.h"
#include "HttpFileTransfer.h"
#include "LogUtils.h"
#include "RFSServiceClient.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace ClientTest;

// Bytes that differ at every position, so an offset error shows.
QByteArray pattern(int size)
{
    // The 7 is odd, so i * 7 alone would repeat every 256 bytes; i / 251 breaks that period. Byte
    // 0 is 0 and byte 256 is (1792 + 1) & 0xFF = 1, while byte 1000 is 7003 & 0xFF = 91, so a body
    // resumed at the wrong offset does not match.
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return b;
}

// Keeps the progress calls in the order they come. The tests look at Calls only after the transfer
// has returned, and the first entry is expected to be the call made before any bytes were moved.
struct TRecorder : IDownLoadStatusCallback {
    struct Call {
        int64_t Current, Total, Reserved;
    };
    std::vector<Call> Calls;
    void Progress(int64_t Current, int64_t Total, int64_t Reserved) override
    {
        Calls.push_back({Current, Total, Reserved});
    }
};

// Collects the lines of the program's log.
class TCaptureLog : public TLogServerBase {
public:
    TCaptureLog() : TLogServerBase(llAll) {}
    // The three fields are joined even when one is empty. The expected lines beginning "Info, , "
    // therefore mean UserID "Info", an empty Action, then the message; the tests compare this
    // exact form.
    int Add(const QString& UserID, const QString& Action, const QString& Msg) override
    {
        // Guards appends against each other only. Lines is public and the tests read and clear it
        // without the lock, so they must do that between transfers and not during one.
        std::lock_guard<std::mutex> g(FLock);
        Lines << UserID + QStringLiteral(", ") + Action + QStringLiteral(", ") + Msg;
        return 0;
    }
    QStringList Lines;

private:
    std::mutex FLock;
};

// Every test gets its own started service, user token, service client and captured log. The order
// in SetUp matters: the token and the client's address both come from a service that is already
// running. Members are protected so that the test bodies, which are subclasses, can use them.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against a service
        // that did not start. TearDown still runs.
        ASSERT_TRUE(cloud.Start());
        token = cloud.UserToken(QStringLiteral("alice"));
        rfs = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
        log = std::make_shared<TCaptureLog>();
        SetDefaultLogServer(log);
        // Ends with a slash, so the tests append file names to it directly.
        dir = TestEnv::Root() + QStringLiteral("/files/");
        QDir().mkpath(dir);
    }
    // The default log server is set outside the fixture and would outlast it; without this reset,
    // later code would go on logging into the capture of a finished test.
    void TearDown() override { SetDefaultLogServer(nullptr); }

    // Stores content at path through the service and the client's PUT; returns its download address.
    QString store(const QString& path, const QByteArray& content)
    {
        // The service is told the MD5 as hex, whereas the PUT below carries the same digest as
        // Base64 for Content-MD5. Mixing up the two forms breaks the upload.
        auto info = rfs->StartUpload(token, path, md5Hex(content), content.size(), 0, 0);
        EXPECT_TRUE(info);
        // ASSERT macros return void and cannot be used in a function that returns a QString, so
        // the null case needs EXPECT and an explicit return before info is dereferenced.
        if (!info)
            return {};
        // An upload already Finished at the start needs neither the PUT nor CompleteUpload, and
        // the download address can be asked for at once.
        if (!info->Finished) {
            const QString local = dir + QStringLiteral("upload.bin");
            writeFile(local, content);
            EXPECT_TRUE(HttpPutFileAs(info->Url, local, 0, nullptr, QString(), md5Base64(content), QString()))
                << LastHttpError().toStdString();
            // CompleteUpload needs the ReqId from StartUpload, and it is read before info is
            // replaced by the new answer.
            info = rfs->CompleteUpload(token, path, info->ReqId, 0);
            EXPECT_TRUE(info && info->Finished);
        }
        return rfs->GetDownLoadUrl(token, path, 0);
    }

    // Filters by verb because a resumed download may also send a HEAD. It shows the latest GET the
    // service saw, so it has to be read before another download is made.
    QByteArray lastGetHeaders() const { return cloud.LastHeaders(QStringLiteral("GET")); }

    CloudProcess cloud;
    QString token;
    std::unique_ptr<TRFSServiceClient> rfs;
    std::shared_ptr<TCaptureLog> log;
    QString dir;
};

TEST_F(TransferTest, UploadSendsLengthTypeAndDigestAndDownloadReportsProgress)
{
    const QByteArray content = pattern(10000);
    auto info = rfs->StartUpload(token, QStringLiteral("/a.bin"), md5Hex(content), content.size(), 0, 0);
    ASSERT_TRUE(info && !info->Finished);
    const QString local = dir + QStringLiteral("a.bin");
    writeFile(local, content);
    TRecorder up;
    // The extra header is given without a line end, yet must reach the service as a complete line
    // of its own. The empty fifth argument leaves the content type to the client.
    ASSERT_TRUE(HttpPutFileAs(info->Url, local, 5000, &up, QString(), md5Base64(content), QStringLiteral("X-Extra: 1")))
        << LastHttpError().toStdString();
    const QByteArray headers = cloud.LastHeaders(QStringLiteral("PUT"));
    EXPECT_TRUE(headers.contains("Content-Length: 10000\r\n")) << headers.toStdString();
    EXPECT_TRUE(headers.contains("Content-Type: application/octet-stream\r\n"));
    EXPECT_TRUE(headers.contains("Content-MD5: " + md5Base64(content).toLatin1() + "\r\n"));
    EXPECT_TRUE(headers.contains("X-Extra: 1\r\n"));
    // 0, then after every block of 4096 bytes.
    ASSERT_EQ(up.Calls.size(), 4u);
    // 10000 bytes are 4096 + 4096 + 1808, so the four calls carry 0, 4096, 8192 and 10000. The
    // last block is short and still has to be reported.
    EXPECT_EQ(up.Calls[0].Current, 0);
    EXPECT_EQ(up.Calls[1].Current, 4096);
    EXPECT_EQ(up.Calls[3].Current, 10000);
    EXPECT_EQ(up.Calls[3].Total, 10000);
    ASSERT_TRUE(rfs->CompleteUpload(token, QStringLiteral("/a.bin"), info->ReqId, 0));

    const QString url = rfs->GetDownLoadUrl(token, QStringLiteral("/a.bin"), 0);
    const QString target = dir + QStringLiteral("down.bin");
    TRecorder down;
    ASSERT_TRUE(DownloadFileEx(url, target, false, &down, 5000)) << LastHttpError().toStdString();
    EXPECT_EQ(readFile(target), content);
    // With resume off the whole object is asked for, so no Range header may be sent.
    EXPECT_FALSE(lastGetHeaders().contains("Range"));
    // A lower bound, unlike the upload: blocks of at most 4096 bytes need at least three calls
    // after the opening 0, but bytes arriving from the network may come in smaller pieces and
    // cause more.
    ASSERT_GE(down.Calls.size(), 4u);
    EXPECT_EQ(down.Calls.front().Current, 0);
    EXPECT_EQ(down.Calls.back().Current, 10000);
    // Total must be right in the opening call too, so the length has to be known before progress
    // is first reported.
    for (const auto& c : down.Calls) {
        EXPECT_EQ(c.Total, 10000);
        EXPECT_EQ(c.Reserved, 0);
    }

    // The parameter record of one GET.
    TDownloadParameter p;
    // A leftover value shows whether the GET really fills in the field: it must end up neither
    // empty nor unchanged.
    p.CRC = QStringLiteral("stale");
    ASSERT_TRUE(HttpGetFile(url, dir + QStringLiteral("get.bin"), 0, nullptr, p));
    EXPECT_EQ(p.FileSize, 10000);
    EXPECT_EQ(p.DownBytes, 10000);
    // The record holds the MD5 as Base64, the form used in Content-MD5. The digest that
    // DownloadFileEx gives back through its last argument is hex.
    EXPECT_EQ(p.MD5, md5Base64(content));
    EXPECT_FALSE(p.CRC.isEmpty());
    EXPECT_NE(p.CRC, QStringLiteral("stale"));
}

TEST_F(TransferTest, ResumeAsksForTheRestAndEndsWithTheWholeFile)
{
    const QByteArray content = pattern(5000);
    const QString url = store(QStringLiteral("/r.bin"), content);
    const QString target = dir + QStringLiteral("r.bin");
    // A resumable download collects its bytes in the target name plus ".partial", and the size of
    // that file is the offset it continues from: 1000 bytes here give "bytes=1000-".
    writeFile(target + QStringLiteral(".partial"), content.left(1000));
    TRecorder progress;
    ASSERT_TRUE(DownloadFileEx(url, target, true, &progress, 0)) << LastHttpError().toStdString();
    EXPECT_TRUE(lastGetHeaders().contains("Range: bytes=1000-\r\n")) << lastGetHeaders().toStdString();
    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".partial")));
    // Progress counts the bytes that were there already.
    ASSERT_GE(progress.Calls.size(), 2u);
    // The opening call is 0 even when resuming. The remaining 4000 bytes fit in one block of 4096,
    // so two calls can be enough, and the second already includes the 1000 bytes on disk.
    EXPECT_EQ(progress.Calls[0].Current, 0);
    EXPECT_GT(progress.Calls[1].Current, 1000);
    EXPECT_EQ(progress.Calls.back().Current, 5000);

    // A ranged GET of its own: the record takes the total from Content-Range.
    TDownloadParameter p;
    // Start and Last are both inclusive, as in the Range header, so 1000 to 1999 asks for 1000
    // bytes. The file must already hold the bytes before Start, because the answer is added after
    // them.
    p.Start = 1000;
    p.Last = 1999;
    const QString part = dir + QStringLiteral("piece.bin");
    writeFile(part, content.left(1000));
    EXPECT_FALSE(HttpGetFile(url, part, 0, nullptr, p));  // 1000 + 1000 does not complete 5000 bytes
    EXPECT_TRUE(lastGetHeaders().contains("Range: bytes=1000-1999\r\n"));
    EXPECT_EQ(p.FileSize, 5000);
    // DownBytes counts only what this request brought, not the 1000 bytes that were there before.
    EXPECT_EQ(p.DownBytes, 1000);
    // The false result does not undo the write: the piece stays in the file, which now holds 2000
    // of the 5000 bytes.
    EXPECT_EQ(readFile(part), content.left(2000));
}

TEST_F(TransferTest, ServiceIgnoringRangeRewritesThePartialFile)
{
    const QByteArray content = pattern(5000);
    const QString url = store(QStringLiteral("/n.bin"), content);
    const QString target = dir + QStringLiteral("n.bin");
    writeFile(target + QStringLiteral(".partial"), content.left(1000));
    // The last argument limits the fault to one request, so later requests are answered normally
    // without clearing it.
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("norange"), QString(), 1);
    ASSERT_TRUE(DownloadFileEx(url, target, true, nullptr, 0)) << LastHttpError().toStdString();
    EXPECT_TRUE(lastGetHeaders().contains("Range: bytes=1000-"));
    // The client asked for the rest but got the whole object. Appending that to the partial file
    // would have made 6000 bytes, so the file has to be written again from its beginning.
    EXPECT_EQ(readFile(target), content);
}

TEST_F(TransferTest, WrongChecksumLeavesNoFileAtTheFinalNameAndLogsIt)
{
    const QByteArray content = pattern(3000);
    const QString url = store(QStringLiteral("/c.bin"), content);
    // Both ways of downloading are tried with separate target names, so nothing left by the first
    // round can help or disturb the second.
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resume" : "plain");
        log->Lines.clear();
        const QString target = dir + (resume ? QStringLiteral("c1.bin") : QStringLiteral("c2.bin"));
        if (resume)
            writeFile(target + QStringLiteral(".partial"), content.left(1000));
        cloud.SetFault(QStringLiteral("GET"), QStringLiteral("badcrc"), QString(), 1);
        EXPECT_FALSE(DownloadFileEx(url, target, resume, nullptr, 0));
        EXPECT_FALSE(QFile::exists(target));
        // The partial file has to go as well. If it stayed, the next resume would build on bytes
        // that had already failed the check.
        EXPECT_FALSE(QFile::exists(target + QStringLiteral(".partial")));
        // QStringList::contains compares whole entries, so the message, its separators and the
        // target path must match exactly.
        EXPECT_TRUE(log->Lines.contains(QStringLiteral("Info, , DownloadFileEx CRC 检查失败, ") + target))
            << log->Lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(LastHttpError().contains(QStringLiteral("CRC")));
        // The next attempt starts from nothing and passes.
        ASSERT_TRUE(DownloadFileEx(url, target, resume, nullptr, 0)) << LastHttpError().toStdString();
        EXPECT_EQ(readFile(target), content);
    }
}

TEST_F(TransferTest, WithoutChecksumHeaderTheDigestStillChecks)
{
    const QByteArray content = pattern(3000);
    const QString url = store(QStringLiteral("/x.bin"), content);
    const QString target = dir + QStringLiteral("x.bin");
    // A partial file that does not belong to the object: the MD5 tells.
    const QByteArray foreign(1000, 'z');
    // The 1000 foreign bytes plus the 2000 that are fetched make the expected 3000, so the length
    // looks right and only the digest can reveal the mix.
    writeFile(target + QStringLiteral(".partial"), foreign);
    // Set without a count, the fault has to cover all three downloads below, and it is cleared at
    // the end of the test.
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("nocrc"));
    EXPECT_FALSE(DownloadFileEx(url, target, true, nullptr, 0));
    EXPECT_TRUE(LastHttpError().contains(QStringLiteral("MD5"))) << LastHttpError().toStdString();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".partial")));
    // The file id the caller expects counts over the store's digest.
    EXPECT_FALSE(DownloadFileEx(url, target, true, nullptr, 0, md5Hex(foreign)));
    EXPECT_FALSE(QFile::exists(target));
    // The two failures removed the partial file, so this attempt fetches the whole object and its
    // digest fits the expected id.
    ASSERT_TRUE(DownloadFileEx(url, target, true, nullptr, 0, md5Hex(content))) << LastHttpError().toStdString();
    EXPECT_EQ(readFile(target), content);
    cloud.Admin({QStringLiteral("fault"), QStringLiteral("clear")});
}

// A body of several MiB has its checks taken while it arrives, the MD5 on a
// second thread: the same verdicts and digests as reading the file back.
TEST_F(TransferTest, LargeBodiesAreCheckedWhileTheyArrive)
{
    QByteArray content = pattern(6 * 1024 * 1024 + 123);
    std::reverse(content.begin(), content.begin() + 5000);
    const QString url = store(QStringLiteral("/big.bin"), content);
    const QString target = dir + QStringLiteral("big.bin");
    // Receives the digest computed over the downloaded bytes, as hex, so that it can be compared
    // with a file id directly.
    QString received;
    TRecorder progress;
    ASSERT_TRUE(DownloadFileEx(url, target, false, &progress, 0, md5Hex(content), &received))
        << LastHttpError().toStdString();
    EXPECT_EQ(readFile(target), content);
    EXPECT_EQ(received, md5Hex(content));
    // Progress still comes after every block of at most 4096 bytes.
    ASSERT_GE(progress.Calls.size(), 2u);
    // Each call must move forward, so a repeated value fails just as a jump of more than 4096
    // does. For this body that means at least 1537 calls after the opening one: 1536 full blocks
    // and 123 bytes.
    for (size_t i = 1; i < progress.Calls.size(); ++i) {
        EXPECT_GT(progress.Calls[i].Current, progress.Calls[i - 1].Current);
        EXPECT_LE(progress.Calls[i].Current - progress.Calls[i - 1].Current, 4096);
    }
    EXPECT_EQ(progress.Calls.back().Current, content.size());

    // One failing download per row. Error is the beginning of the expected failure text, stored as
    // UTF-8 because it is not plain ASCII.
    struct Case {
        const char* Name;
        const char* Fault;  // of the GET, empty for none
        bool Resume;
        // The file id the caller expects, as hex; empty when the caller names none.
        QString Expected;
        const char* Error;
    };
    const Case cases[] = {
        {"wrong CRC header", "badcrc", false, QString(), "DownloadFileEx CRC 检查失败"},
        {"wrong CRC header, resumed", "badcrc", true, QString(), "DownloadFileEx CRC 检查失败"},
        {"another expected file id", "", false, md5Hex("other"), "DownloadFileEx MD5 检查失败"},
        {"no CRC, another file id", "nocrc", true, md5Hex("other"), "DownloadFileEx MD5 检查失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The successful download above left a good file at this name, which would make the check
        // that nothing was installed fail.
        QFile::remove(target);
        if (*c.Fault)
            cloud.SetFault(QStringLiteral("GET"), QString::fromLatin1(c.Fault), QString(), 1);
        // The call must overwrite this in every case, also where the result is an empty string.
        received = QStringLiteral("stale");
        EXPECT_FALSE(DownloadFileEx(url, target, c.Resume, nullptr, 0, c.Expected, &received));
        EXPECT_TRUE(LastHttpError().startsWith(QString::fromUtf8(c.Error))) << LastHttpError().toStdString();
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_FALSE(QFile::exists(target + QStringLiteral(".partial")));
        // The digest received is told also when it fails; a failed CRC stops before it.
        EXPECT_EQ(received, c.Expected.isEmpty() ? QString() : md5Hex(content));
        // Keeps a fault that was not used up from reaching the next row.
        cloud.Admin({QStringLiteral("fault"), QStringLiteral("clear")});
    }
}

// A page answering a download is no object: the previous copy stays.
TEST_F(TransferTest, OnlyTheAnswerAskedForIsAccepted)
{
    const QByteArray content = pattern(3000);
    const QString url = store(QStringLiteral("/h.bin"), content);
    const QString target = dir + QStringLiteral("h.bin");
    writeFile(target, "previous copy");
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("html"), QString(), 1);
    EXPECT_FALSE(DownloadFileEx(url, target, true, nullptr, 0, md5Hex(content)));
    // Unlike the checksum failures, which start with no file at the final name, this one begins
    // with an older copy, and a refused answer must not touch it.
    EXPECT_EQ(readFile(target), "previous copy");
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".partial")));
    ASSERT_TRUE(DownloadFileEx(url, target, true, nullptr, 0, md5Hex(content))) << LastHttpError().toStdString();
    EXPECT_EQ(readFile(target), content);
}

// A partial file resumes only the object it was begun from: with If-Range
// another object comes whole.
TEST_F(TransferTest, ResumeOfAnotherObjectStartsAgain)
{
    // Both versions are 4000 bytes long, so the length cannot tell them apart and only the
    // If-Range value can.
    const QByteArray v1 = pattern(4000);
    QByteArray v2 = pattern(4000);
    std::reverse(v2.begin(), v2.end());
    const QString url = store(QStringLiteral("/v.bin"), v2);
    const QString target = dir + QStringLiteral("v.bin");
    TDownloadParameter p;
    p.Start = 1000;
    // The quoted hex MD5 is compared with the stored object's tag. The store holds v2, so the tag
    // of v1 does not match and the range is ignored.
    p.IfRange = QStringLiteral("\"") + md5Hex(v1) + QStringLiteral("\"");
    writeFile(target, v1.left(1000));
    ASSERT_TRUE(HttpGetFile(url, target, 0, nullptr, p));
    EXPECT_TRUE(lastGetHeaders().contains("If-Range: \"" + md5Hex(v1).toLatin1() + "\"\r\n"));
    // Start set back to 0 tells the caller that the file was written from its beginning and that
    // the earlier 1000 bytes are gone.
    EXPECT_EQ(p.Start, 0);
    EXPECT_EQ(readFile(target), v2);
}

TEST_F(TransferTest, BodyCutShortFailsAndTheNextAttemptResumes)
{
    const QByteArray content = pattern(200000);
    const QString url = store(QStringLiteral("/cut.bin"), content);
    const QString target = dir + QStringLiteral("cut.bin");
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
    EXPECT_FALSE(DownloadFileEx(url, target, true, nullptr, 3000));
    EXPECT_FALSE(LastHttpError().isEmpty());
    EXPECT_FALSE(QFile::exists(target));
    // How much arrives before the cut is not fixed here. The test takes the actual size, requires
    // the bytes to be a true beginning of the object, and expects the next Range to start exactly
    // there.
    const QByteArray got = readFile(target + QStringLiteral(".partial"));
    EXPECT_LT(got.size(), content.size());
    EXPECT_EQ(got, content.left(got.size()));

    ASSERT_TRUE(DownloadFileEx(url, target, true, nullptr, 3000)) << LastHttpError().toStdString();
    EXPECT_TRUE(lastGetHeaders().contains(QStringLiteral("Range: bytes=%1-\r\n").arg(got.size()).toLatin1()));
    EXPECT_EQ(readFile(target), content);

    // Without resume the cut answer also fails.
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
    EXPECT_FALSE(DownloadFileEx(url, dir + QStringLiteral("cut2.bin"), false, nullptr, 3000));
}

// The disk space held by a file (its blocks), in bytes.
int64_t allocatedBytes(const QString& file)
{
    // st_blocks counts units of 512 bytes whatever the block size of the file system. It also
    // includes blocks reserved past the end of the file, which the file size does not show. The -1
    // sets a failed stat apart from an empty file, which gives 0.
    struct stat st;
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

// A large body has its blocks taken before it arrives; when it stops short
// those past its bytes are given back, plain or resumed, and the resumed
// download still ends with the whole object.
TEST_F(TransferTest, ALargeBodyCutShortHoldsNoBlocksPastItsBytes)
{
    const QByteArray content = pattern(16 * 1024 * 1024);
    const QString url = store(QStringLiteral("/large-cut.bin"), content);
    const QString target = dir + QStringLiteral("large-cut.bin");
    const QString partial = target + QStringLiteral(".partial");
    // Size of the partial file after the previous step. Each cut has to leave more than the one
    // before, which proves that the second step continued instead of starting over.
    int64_t before = 0;
    for (const char* step : {"first", "resumed"}) {
        SCOPED_TRACE(step);
        cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
        EXPECT_FALSE(DownloadFileEx(url, target, true, nullptr, 3000));
        const QByteArray got = readFile(partial);
        EXPECT_GT(got.size(), before);
        EXPECT_LT(got.size(), content.size());
        EXPECT_EQ(got, content.left(got.size()));
        // The 64 KiB leave room for rounding to file system blocks. Had the reserved space been
        // kept, the file would still hold about 16 MiB.
        EXPECT_LE(allocatedBytes(partial), got.size() + 64 * 1024);
        before = got.size();
    }
    ASSERT_TRUE(DownloadFileEx(url, target, true, nullptr, 3000)) << LastHttpError().toStdString();
    // After the loop, before is the size left by the second cut, so the final request continues
    // from there and not from the first cut.
    EXPECT_TRUE(lastGetHeaders().contains(QStringLiteral("Range: bytes=%1-\r\n").arg(before).toLatin1()));
    EXPECT_EQ(readFile(target), content);

    // Without resume: the file keeps what came, and no more blocks.
    const QString plain = dir + QStringLiteral("large-cut2.bin");
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
    EXPECT_FALSE(DownloadFileEx(url, plain, false, nullptr, 3000));
    // Without resume the bytes go straight to the final name, so a cut leaves a short file there.
    // Callers must go by the result and not by the file's existence.
    const int64_t kept = QFileInfo(plain).size();
    EXPECT_LT(kept, content.size());
    EXPECT_LE(allocatedBytes(plain), kept + 64 * 1024);
}

// A large body reaches the file in chunks: a transfer cut in the middle of
// one still leaves every byte that arrived, resumable from there.
TEST_F(TransferTest, ACutLargeBodyKeepsEveryByteThatArrived)
{
    // The store's cut sends half the body: 6 MiB and 777 bytes, inside a chunk.
    const QByteArray content = pattern(12 * 1024 * 1024 + 2 * 777);
    const QString url = store(QStringLiteral("/cut-chunk.bin"), content);
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resume" : "plain");
        const QString target = dir + (resume ? QStringLiteral("cut-chunk.bin") : QStringLiteral("cut-chunk2.bin"));
        // Where the bytes land depends on the mode: in the partial file when resuming, in the
        // target itself otherwise.
        const QString written = resume ? target + QStringLiteral(".partial") : target;
        cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
        EXPECT_FALSE(DownloadFileEx(url, target, resume, nullptr, 3000));
        // The exact size is known here, so even one lost byte at the end fails the test.
        EXPECT_EQ(readFile(written), content.left(content.size() / 2));
        EXPECT_LE(allocatedBytes(written), content.size() / 2 + 64 * 1024);
    }
    // Only the resumable round left a partial file to continue, and its Range must start at byte
    // 6292233.
    ASSERT_TRUE(DownloadFileEx(url, dir + QStringLiteral("cut-chunk.bin"), true, nullptr, 3000))
        << LastHttpError().toStdString();
    EXPECT_TRUE(lastGetHeaders().contains(QStringLiteral("Range: bytes=%1-\r\n").arg(content.size() / 2).toLatin1()));
    EXPECT_EQ(readFile(dir + QStringLiteral("cut-chunk.bin")), content);
}

TEST_F(TransferTest, FailedAnswersKeepThePartialFileAndTellWhy)
{
    const QByteArray content = pattern(2000);
    const QString url = store(QStringLiteral("/f.bin"), content);
    const QString target = dir + QStringLiteral("f.bin");

    // A partial file holding the whole object is checked and installed
    // without asking for a range past its end.
    writeFile(target + QStringLiteral(".partial"), content);
    ASSERT_TRUE(DownloadFileEx(url, target, true, nullptr, 0)) << LastHttpError().toStdString();
    EXPECT_FALSE(lastGetHeaders().contains("Range: bytes=2000-"));
    EXPECT_EQ(readFile(target), content);
    // Removing the installed file makes sure that the next comparison reads a new download and not
    // this copy.
    QFile::remove(target);
    // A longer one starts again.
    writeFile(target + QStringLiteral(".partial"), content + "tail");
    // The partial file is 2004 bytes against an object of 2000, so it cannot be a beginning of the
    // object and nothing of it is kept.
    ASSERT_TRUE(DownloadFileEx(url, target, true, nullptr, 0)) << LastHttpError().toStdString();
    EXPECT_EQ(readFile(target), content);
    QFile::remove(target);
    // So does one of an object the store tells nothing of.
    writeFile(target + QStringLiteral(".partial"), content.left(700));
    // Resuming depends on a HEAD sent before the GET. When that fails, the 700 bytes cannot be
    // matched to the object, and the GET asks for everything.
    cloud.SetFault(QStringLiteral("HEAD"), QStringLiteral("status500"), QString(), 1);
    ASSERT_TRUE(DownloadFileEx(url, target, true, nullptr, 0)) << LastHttpError().toStdString();
    EXPECT_FALSE(lastGetHeaders().contains("Range"));
    EXPECT_EQ(readFile(target), content);
    QFile::remove(target);

    // An error answer is no content: the partial file stays as it was.
    writeFile(target + QStringLiteral(".partial"), content.left(500));
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("status500"), QStringLiteral("E1 store down"), 1);
    EXPECT_FALSE(DownloadFileEx(url, target, true, nullptr, 0));
    // The text given to the fault comes back in the answer body and must show up in the error, so
    // the caller learns the store's own reason.
    EXPECT_TRUE(LastHttpError().contains(QStringLiteral("store down"))) << LastHttpError().toStdString();
    EXPECT_EQ(readFile(target + QStringLiteral(".partial")), content.left(500));

    // An object address without a signed link is refused.
    EXPECT_FALSE(DownloadFileEx(cloud.BaseUrl() + QStringLiteral("/oss/obj/00000000000000000000000000000000"),
                                target, false, nullptr, 0));
    EXPECT_TRUE(LastHttpError().contains(QStringLiteral("AccessDenied")));
    // An error answer creates no file even in plain mode, unlike a body that is cut after it has
    // begun.
    EXPECT_FALSE(QFile::exists(target));

    // The target folder cannot take the file: a clean failure with the reason.
    EXPECT_FALSE(DownloadFileEx(url, dir + QStringLiteral("no/such/folder/f.bin"), false, nullptr, 0));
    EXPECT_FALSE(LastHttpError().isEmpty());

    // Nobody answers at all.
    cloud.Stop();
    EXPECT_FALSE(DownloadFileEx(url, target, true, nullptr, 2000));
    EXPECT_FALSE(LastHttpError().isEmpty());
    // Still the 500 bytes from the status 500 step: neither the failures since then nor the
    // missing service may shorten or remove them.
    EXPECT_EQ(readFile(target + QStringLiteral(".partial")), content.left(500));
}

TEST_F(TransferTest, EmptyFileUploadsWithZeroLengthAndDownloadsEmpty)
{
    const QByteArray empty;
    auto info = rfs->StartUpload(token, QStringLiteral("/empty.txt"), md5Hex(empty), 0, 0, 0);
    ASSERT_TRUE(info);
    // Even an object of no bytes goes through the PUT here; a finished answer would leave nothing
    // to test.
    ASSERT_FALSE(info->Finished);
    const QString local = dir + QStringLiteral("empty.txt");
    writeFile(local, empty);
    TRecorder up;
    // HttpPutFile takes no content type, so text/plain must come from the .txt extension.
    ASSERT_TRUE(HttpPutFile(info->Url, local, 0, &up, md5Base64(empty), QString())) << LastHttpError().toStdString();
    const QByteArray headers = cloud.LastHeaders(QStringLiteral("PUT"));
    EXPECT_TRUE(headers.contains("Content-Length: 0\r\n")) << headers.toStdString();
    EXPECT_TRUE(headers.contains("Content-Type: text/plain\r\n"));
    // With no blocks to send, only the opening call with 0 is made.
    ASSERT_EQ(up.Calls.size(), 1u);
    EXPECT_EQ(up.Calls[0].Current, 0);
    ASSERT_TRUE(rfs->CompleteUpload(token, QStringLiteral("/empty.txt"), info->ReqId, 0));

    const QString url = rfs->GetDownLoadUrl(token, QStringLiteral("/empty.txt"), 0);
    const QString target = dir + QStringLiteral("empty-down.txt");
    // Gives the target something to lose. A download that treats an empty body as nothing to do
    // would leave these 11 bytes in place.
    writeFile(target, "old content");
    ASSERT_TRUE(DownloadFileEx(url, target, true, nullptr, 0)) << LastHttpError().toStdString();
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(readFile(target), QByteArray());
}

TEST_F(TransferTest, UploadFailuresAnswerFalseWithTheAnswerOrTheReason)
{
    const QByteArray content("twelve bytes");
    auto info = rfs->StartUpload(token, QStringLiteral("/u.txt"), md5Hex(content), content.size(), 0, 0);
    ASSERT_TRUE(info && !info->Finished);
    const QString local = dir + QStringLiteral("u.txt");
    writeFile(local, content);

    // The store refuses a digest that does not fit; the answer is the failure text.
    EXPECT_FALSE(HttpPutFileAs(info->Url, local, 0, nullptr, QString(), md5Base64("other"), QString()));
    EXPECT_TRUE(LastHttpError().contains(QStringLiteral("InvalidDigest"))) << LastHttpError().toStdString();

    // The refused PUT above did not use up the address: the same Url serves this failing attempt
    // and the successful one that follows.
    cloud.SetFault(QStringLiteral("PUT"), QStringLiteral("status500"), QStringLiteral("E2 full"), 1);
    EXPECT_FALSE(HttpPutFileAs(info->Url, local, 0, nullptr, QString(), md5Base64(content), QString()));
    EXPECT_TRUE(LastHttpError().contains(QStringLiteral("full")));

    // After a success the answer body is kept too (empty here), and the
    // store answers with the object's own digest.
    QString answer = QStringLiteral("x");
    // This level takes the content type and a stream directly, so the body comes from memory
    // without a file.
    TBytesReadStream stream(content);
    EXPECT_TRUE(DoHttpPutData(info->Url, QStringLiteral("text/plain"), QString(), answer, nullptr, md5Base64(content),
                              0, stream));
    EXPECT_EQ(answer, QString());
    // Two failures came before this, so an empty text proves that a success clears the previous
    // error.
    EXPECT_EQ(LastHttpError(), QString());

    // Drops the lines of the earlier failures, so that the count of one below belongs to the
    // missing file alone.
    log->Lines.clear();
    EXPECT_FALSE(HttpPutFile(info->Url, dir + QStringLiteral("missing.txt"), 0, nullptr, QString(), QString()));
    EXPECT_FALSE(LastHttpError().isEmpty());
    ASSERT_EQ(log->Lines.size(), 1);
    EXPECT_TRUE(log->Lines[0].startsWith(QStringLiteral("Info, , HttpPutFile 执行失败, ")));

    cloud.Stop();
    EXPECT_FALSE(HttpPutFile(info->Url, local, 2000, nullptr, QString(), QString()));
    EXPECT_FALSE(LastHttpError().isEmpty());
}

TEST_F(TransferTest, HeadReturnsRawHeadersWithTheVerbUpperCased)
{
    const QByteArray content = pattern(1234);
    const QString url = store(QStringLiteral("/h.bin"), content);
    // The QVariant carries the outcome as well as the text: valid with the raw headers on success,
    // invalid on failure.
    QVariant headers;
    HttpHead(url, QString(), 0, headers);
    ASSERT_TRUE(headers.isValid()) << LastHttpError().toStdString();
    const QString text = headers.toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("HTTP/1.1 200"))) << text.toStdString();
    EXPECT_EQ(GetHeaderValue(text, QStringLiteral("Content-Length")), QStringLiteral("1234"));
    EXPECT_FALSE(GetHeaderValue(text, QStringLiteral("x-oss-hash-crc64ecma")).isEmpty());
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));

    QString raw;
    // The verb is trimmed as well as upper-cased, so " head " goes out as HEAD. Here the extra
    // header is passed with its line end.
    EXPECT_TRUE(DoHttpHead(url, QStringLiteral("X-Probe: 1\r\n"), 0, raw, QStringLiteral(" head ")));
    EXPECT_TRUE(cloud.LastHeaders(QStringLiteral("HEAD")).contains("X-Probe: 1\r\n"));
    EXPECT_TRUE(DoHttpHead(url, QString(), 0, raw, QStringLiteral("get")));
    const QByteArray requests = cloud.Admin({QStringLiteral("requests"), QStringLiteral("--limit"), QStringLiteral("3")});
    const QList<QByteArray> lines = requests.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains("\tGET\t")) << requests.toStdString();
    EXPECT_TRUE(lines[1].contains("\tHEAD\t"));
    EXPECT_TRUE(lines[2].contains("\tHEAD\t"));

    // headers still holds the successful answer, so the call has to reset it and not merely leave
    // it alone.
    HttpHead(cloud.BaseUrl() + QStringLiteral("/oss/obj/00000000000000000000000000000000"), QString(), 0, headers);
    EXPECT_FALSE(headers.isValid());
    cloud.Stop();
    HttpHead(url, QString(), 2000, headers);
    EXPECT_FALSE(headers.isValid());
    EXPECT_FALSE(LastHttpError().isEmpty());
}

TEST(TransferRoutines, UrlJoinPutsExactlyOneSlash)
{
    const struct {
        const char *Base, *Path, *Want;
    } cases[] = {
        {"http://h/a/", "/b", "http://h/a/b"}, {"http://h/a/", "b", "http://h/a/b"},
        {"http://h/a", "/b", "http://h/a/b"},  {"http://h/a", "b", "http://h/a/b"},
        {"http://h/a", "", "http://h/a"},      {"", "b", ""},
        {"http://h/a/", "//b", "http://h/a//b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlJoin(QString::fromLatin1(c.Base), QString::fromLatin1(c.Path)), QString::fromLatin1(c.Want))
            << c.Base << " + " << c.Path;
}

TEST(TransferRoutines, HeaderValuesAreFoundByExactName)
{
    // The values are set with a trailing blank, with two leading blanks and, for the last header,
    // without a line end. All three must come back trimmed and whole.
    const QString h = QStringLiteral("HTTP/1.1 206 Partial\r\nContent-Range: bytes 1-2/3 \r\nx-oss-hash-crc64ecma:  42\r\n"
                                     "Last: end");
    EXPECT_EQ(GetHeaderValue(h, QStringLiteral("Content-Range")), QStringLiteral("bytes 1-2/3"));
    EXPECT_EQ(GetHeaderValue(h, QStringLiteral("x-oss-hash-crc64ecma")), QStringLiteral("42"));
    EXPECT_EQ(GetHeaderValue(h, QStringLiteral("Last")), QStringLiteral("end"));
    // Names are matched with their case, so callers must spell a header the way the service sends
    // it. No match gives an empty string.
    EXPECT_EQ(GetHeaderValue(h, QStringLiteral("content-range")), QString());
    EXPECT_EQ(GetHeaderValue(h, QStringLiteral("Content-MD5")), QString());
}

TEST(TransferRoutines, MimeTypesByExtensionWithoutCase)
{
    // Only what follows the last dot of the last path part counts: "archive.tar.gz" is judged by
    // gz, and the dot in "dir.d/file" belongs to a folder. Both kinds of slash separate folders,
    // and unknown or absent extensions fall back to application/octet-stream.
    const struct {
        const char *Name, *Want;
    } cases[] = {
        {"a.txt", "text/plain"},       {"C:\\dir\\B.PDF", "application/pdf"},
        {"/x/y.Jpg", "image/jpeg"},    {"doc.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"plan.KWB", "application/octet-stream"}, {"noext", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"}, {"archive.tar.gz", "application/x-gzip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetMIMETypeFromFile(QString::fromLatin1(c.Name)), QString::fromLatin1(c.Want)) << c.Name;
}

TEST(TransferRoutines, HttpDateIsUniversalTime)
{
    // The time zone belongs to the whole process, so the old value is kept for restoring. The
    // checks between are EXPECTs, which do not leave the function, so the restore is reached even
    // when they fail.
    const QByteArray old = qgetenv("TZ");
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // 7:30:05 in Shanghai on 1 January 2026 is the evening before in UTC.
    EXPECT_EQ(HttpDateText(EncodeDateTime(2026, 1, 1, 7, 30, 5)), QStringLiteral("Wed, 31 Dec 2025 23:30:05 GMT"));
    // Eight hours back from 20:00 is 12:00 on the same day, so here the date and weekday stay as
    // they are.
    EXPECT_EQ(HttpDateText(EncodeDateTime(2026, 3, 15, 20, 0, 0)), QStringLiteral("Sun, 15 Mar 2026 12:00:00 GMT"));
    // A null array means that TZ was not set at all, which differs from being set to an empty
    // value; each case is put back as it was.
    if (old.isNull())
        ::unsetenv("TZ");
    else
        ::setenv("TZ", old.constData(), 1);
    ::tzset();
}

} // namespace
