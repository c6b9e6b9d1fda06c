// Every operation of the remote file service client against korvane-cloud.
#include "CloudProcess.h"
#include "CodePage.h"
#include "HttpFileTransfer.h"
#include "LogUtils.h"
#include "RFSServiceClient.h"
#include "ServiceDefaults.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Gives lower-case hex, the form the tests send as the hash and expect back as FileId.
QString md5Hex(const QByteArray& data) { return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()); }

// Plain HTTP to an object-store address, through the client's own transport.
bool putObject(const QString& url, const QByteArray& content)
{
    // The address must be whole, signature included, as StartUpload hands it out; nothing is added
    // to it here.
    THttpRequest r(SplitUrl(url), QStringLiteral("PUT"));
    // Content-MD5 takes the 16 raw digest bytes in base64, not the hex text that StartUpload gets.
    // The two headers go in as one string parted by CR LF.
    r.AddHeaders(QStringLiteral("Content-Type: application/octet-stream\r\nContent-MD5: ") +
                 QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toBase64()));
    r.SetBody(content);
    // The status is read only after Send succeeded. A status other than 200 counts as failure, 2xx
    // ones too.
    return r.Send() && r.Status() == 200;
}

// A failed transfer gives the text "failed" instead of an empty body, so it can't pass for an
// object that is stored empty.
QByteArray getObject(const QString& url)
{
    THttpRequest r(SplitUrl(url), QStringLiteral("GET"));
    if (!r.Send() || r.Status() != 200)
        return "failed";
    return r.Body();
}

// gtest builds a new fixture object for each test, so the process object, the token and the client
// are not carried from one test to the next.
class RfsClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // with an empty rfs. The service has to be up before a token and its address are asked
        // for.
        ASSERT_TRUE(cloud.Start());
        token = cloud.UserToken(QStringLiteral("alice"));
        rfs = std::make_shared<TRFSServiceClient>(cloud.RfsUrl());
    }

    // The client's way of uploading: start, put unless stored, complete.
    int32_t upload(const QString& path, const QByteArray& content)
    {
        // Returns the data version of the stored file, or 0 when the service gave no answer
        // object. The checks are EXPECT because gtest's ASSERT macros work only in functions
        // returning void, and this one returns a number.
        auto info = rfs->StartUpload(token, path, md5Hex(content), content.size(), 0, 0);
        EXPECT_TRUE(info);
        // EXPECT_TRUE does not stop the function, so the empty pointer has to be caught before it
        // is used.
        if (!info)
            return 0;
        if (!info->Finished) {
            EXPECT_EQ(info->Code, 0) << info->Msg.toStdString();
            EXPECT_TRUE(putObject(info->Url, content));
            // The call is over before its result is assigned to info, so the ReqId of the old
            // answer stays valid while it is being sent.
            info = rfs->CompleteUpload(token, path, info->ReqId, 0);
            EXPECT_TRUE(info && info->Finished);
        }
        return info ? info->DataVer : 0;
    }

    // Members are destroyed in reverse order: this test's hold on the client goes first and the
    // process object last.
    CloudProcess cloud;
    QString token;
    std::shared_ptr<IRFSService> rfs;
};

TEST(RfsDefaults, FreshInstallPointsAtTheLocalCloud)
{
    // Pins the address as a literal, so a change of host, port or path in the defaults shows up
    // here.
    EXPECT_EQ(DefaultRfsServiceUrl(), QStringLiteral("http://127.0.0.1:18650/rfs/Service/Rfs.assx"));
    QProcess p;
    // Asks the service program itself for its default port: client and service have to agree on it
    // without any configuration. No fixture is needed, as the program only prints its help.
    p.start(CloudProcess::Binary(), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_TRUE(p.readAllStandardOutput().contains("default " + QByteArray::number(DefaultCloudPort)));
}

TEST_F(RfsClientTest, UploadListDownloadAndDelete)
{
    EXPECT_EQ(rfs->GetVersion(), QStringLiteral("1.0.0"));

    const QByteArray content = "cloud file content";
    // The path holds the characters that would break a form body if sent raw: "&" and "=" would
    // end or split a field, and the space and the Chinese letters need encoding.
    auto info = rfs->StartUpload(token, QStringLiteral("/docs/a&b=c 设计.txt"), md5Hex(content), content.size(), 0, 0);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->Finished);
    EXPECT_EQ(info->Code, 0);
    EXPECT_FALSE(info->ReqId.isEmpty());
    // Pins the body byte for byte: "/" stays, "&" becomes %26, "=" %3D, the space %20, and each
    // Chinese letter its three UTF-8 bytes. The size is the 18 bytes of the content, and the last
    // field ends with "&" as well.
    EXPECT_EQ(cloud.LastBody(QStringLiteral("StartUpload")),
              "token=" + token.toLatin1() + "&path=/docs/a%26b%3Dc%20%E8%AE%BE%E8%AE%A1.txt&hash=" +
                  md5Hex(content).toLatin1() + "&size=18&ver=0&option=0&");
    ASSERT_TRUE(putObject(info->Url, content));
    auto done = rfs->CompleteUpload(token, QStringLiteral("/docs/a&b=c 设计.txt"), info->ReqId, 0);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->Finished);
    EXPECT_GT(done->DataVer, 0);

    auto list = rfs->GetFileList(token, QStringLiteral("/"), 0, 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->DataVer, done->DataVer);
    // Two entries after one upload: the file and its folder /docs/, which came into being without
    // a CreateDir.
    EXPECT_EQ(list->Count(), 2);
    TFileIndex* f = list->Find(QStringLiteral("/docs/a&b=c 设计.txt"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FileId, md5Hex(content));
    EXPECT_EQ(f->Size, content.size());
    EXPECT_EQ(f->DataVer, done->DataVer);
    EXPECT_EQ(f->LastModi, QStringLiteral("alice"));
    EXPECT_GT(f->ModiDate, 40000.0);
    ASSERT_NE(list->Find(QStringLiteral("/docs/")), nullptr);
    // Folders are listed under a path with a slash at the end.
    EXPECT_TRUE(list->Find(QStringLiteral("/docs/"))->IsDir());

    EXPECT_EQ(getObject(rfs->GetDownLoadUrl(token, QStringLiteral("/docs/a&b=c 设计.txt"), 0)), content);

    auto attrib = rfs->GetFileAttrib(token, QStringLiteral("/docs/a&b=c 设计.txt"));
    ASSERT_TRUE(attrib);
    EXPECT_EQ(attrib->FileId, md5Hex(content));
    // Nothing at a path: an empty answer, no object.
    EXPECT_FALSE(rfs->GetFileAttrib(token, QStringLiteral("/none.txt")));
    EXPECT_FALSE(rfs->GetFileList(token, QStringLiteral("/none.txt"), 0, 0));

    EXPECT_EQ(rfs->DeleteFile(token, QStringLiteral("/docs/a&b=c 设计.txt")), 1);
    // Deleting what is already gone is answered with 0 and raises nothing.
    EXPECT_EQ(rfs->DeleteFile(token, QStringLiteral("/docs/a&b=c 设计.txt")), 0);
    list = rfs->GetFileList(token, QStringLiteral("/"), 0, 0);
    ASSERT_TRUE(list);
    // The folder outlives its only file, and the deletion moves the version of the list on.
    EXPECT_EQ(list->Count(), 1);
    EXPECT_GT(list->DataVer, done->DataVer);
}

// The service takes without a transfer only what an MD5 and a size name
// surely: the empty content.
TEST_F(RfsClientTest, StoredContentFinishesWithoutTransfer)
{
    const int32_t v1 = upload(QStringLiteral("/one.bin"), "");
    // The same empty content under a second path: finished at once, yet with a newer version of
    // its own and no address to put to.
    auto info = rfs->StartUpload(token, QStringLiteral("/two.bin"), md5Hex(""), 0, 0, 0);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->Finished);
    EXPECT_GT(info->DataVer, v1);
    EXPECT_TRUE(info->Url.isEmpty());
}

TEST_F(RfsClientTest, FileListTellsWhenNothingChanged)
{
    const int32_t ver = upload(QStringLiteral("/a.txt"), "a");
    auto same = rfs->GetFileList(token, QStringLiteral("/"), 12, 4);
    EXPECT_TRUE(cloud.LastBody(QStringLiteral("GetFileList")).endsWith("&path=/&dataVer=12&option=4&"));
    ASSERT_TRUE(same);
    // Code -31 tells that nothing changed: no entries come, but the service's own version does,
    // not the 12 that was sent.
    EXPECT_EQ(same->Code, -31);
    EXPECT_EQ(same->Count(), 0);
    EXPECT_EQ(same->DataVer, ver);

    // One version behind is enough to get the entries again, with code 0.
    auto older = rfs->GetFileList(token, QStringLiteral("/"), ver - 1, 4);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->Code, 0);
    EXPECT_EQ(older->Count(), 1);
}

TEST_F(RfsClientTest, FoldersLocksInfoAndMetadata)
{
    const int32_t dirVer = rfs->CreateDir(token, QStringLiteral("/plans/"));
    EXPECT_GT(dirVer, 0);
    // Making a folder that exists is no error and no change: the version stays the same.
    EXPECT_EQ(rfs->CreateDir(token, QStringLiteral("/plans/")), dirVer);
    upload(QStringLiteral("/plans/p.dwg"), "drawing bytes");

    EXPECT_EQ(rfs->LockFile(token, QStringLiteral("/plans/p.dwg")), 1);
    EXPECT_EQ(rfs->GetFileAttrib(token, QStringLiteral("/plans/p.dwg"))->LastLock, QStringLiteral("alice"));
    EXPECT_EQ(rfs->UnLockFile(token, QStringLiteral("/plans/p.dwg")), 1);
    EXPECT_TRUE(rfs->GetFileAttrib(token, QStringLiteral("/plans/p.dwg"))->LastLock.isEmpty());
    // A path with no file can't be locked; the answer is 0, not an exception.
    EXPECT_EQ(rfs->LockFile(token, QStringLiteral("/plans/none.dwg")), 0);

    const QString id = md5Hex("drawing bytes");
    // The info belongs to the content's id, not to a path. It is still seen through the path
    // further down, where GetFileAttrib returns the same Attribs.
    EXPECT_EQ(rfs->UpdateFileInfo(token, id, QStringLiteral("p_T3.dwg"), QStringLiteral("<x a=\"1\"/>")), 1);
    auto info = rfs->GetFileInfo(token, id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FileId, id);
    EXPECT_EQ(info->Size, 13);
    EXPECT_EQ(info->FileType, QStringLiteral(".dwg"));
    EXPECT_EQ(info->Related, QStringLiteral("p_T3.dwg"));
    EXPECT_EQ(info->Attribs, QStringLiteral("<x a=\"1\"/>"));
    EXPECT_EQ(rfs->GetFileAttrib(token, QStringLiteral("/plans/p.dwg"))->Attribs, QStringLiteral("<x a=\"1\"/>"));
    EXPECT_FALSE(rfs->GetFileInfo(token, md5Hex("never stored")));

    // Quotes, a Chinese key and a CR LF inside the text show whether the metadata comes back
    // unchanged through encoding and parsing.
    const QString meta = QStringLiteral("{\"名\":{\"MetaType\":\"data\",\"MetaId\":\"%1\"}}\r\nline2").arg(id.toUpper());
    EXPECT_EQ(rfs->UpdateFileMeta(token, QStringLiteral("/plans/p.dwg"), QString(), meta), 1);
    EXPECT_EQ(rfs->GetFileMeta(token, QStringLiteral("/plans/p.dwg"), QString()), meta);
    // Metadata is kept by the name in the last argument: what was stored under the empty name is
    // not found under another. A null QString equals an empty one, so either passes.
    EXPECT_EQ(rfs->GetFileMeta(token, QStringLiteral("/plans/p.dwg"), QStringLiteral("other")), QString());

    try {
        rfs->RemoveDir(token, QStringLiteral("/plans/"), false);
        FAIL() << "a folder with content was removed without recursion";
    } catch (const QzNetSrvException& e) {
        // The message of a refusal begins with the service's code on a line of its own, here -7
        // for a folder that still has content.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("-7\r\n")));
    }
    EXPECT_EQ(rfs->RemoveDir(token, QStringLiteral("/plans/"), true), 1);
    EXPECT_TRUE(cloud.LastBody(QStringLiteral("RemoveDir")).endsWith("&recursive=TRUE&"));
    auto list = rfs->GetFileList(token, QStringLiteral("/"), 0, 0);
    ASSERT_TRUE(list);
    // The recursive removal took the file along with the folder.
    EXPECT_EQ(list->Count(), 0);
}

TEST_F(RfsClientTest, TransfersUseTheSignedLinksAndTheLogKeepsThemSecret)
{
    const QString logs = TestEnv::Root() + QStringLiteral("/logs/");
    QDir().mkpath(logs);
    auto log = std::make_shared<TFileLogServer>(logs + QStringLiteral("Nimbra.log"), llDebug);
    // Installed before the first call, so that every call of this test can reach the log.
    SetDefaultLogServer(log);
    const QByteArray content = "signed transfer";
    const QString file = TestEnv::Root() + QStringLiteral("/up.bin");
    {
        // The inner block closes the file, which flushes it, before the upload opens it by its
        // path.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    auto info = rfs->StartUpload(token, QStringLiteral("/s.bin"), md5Hex(content), content.size(), 0, 0);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->Url.contains(QStringLiteral("Signature=")));
    EXPECT_TRUE(HttpPutFileAs(info->Url, file, 0, nullptr, QString(),
                              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toBase64()),
                              QString()));
    // Copied because info is replaced by the next answer, while the log is searched for this id at
    // the end.
    const QString reqId = info->ReqId;
    info = rfs->CompleteUpload(token, QStringLiteral("/s.bin"), reqId, 0);
    ASSERT_TRUE(info && info->Finished);
    const QString url = rfs->GetDownLoadUrl(token, QStringLiteral("/s.bin"), 0);
    const QString got = TestEnv::Root() + QStringLiteral("/down.bin");
    EXPECT_TRUE(DownloadFileEx(url, got, true, nullptr, 0));
    QFile down(got);
    ASSERT_TRUE(down.open(QIODevice::ReadOnly));
    EXPECT_EQ(down.readAll(), content);
    SetDefaultLogServer(nullptr);

    const QString logFile = log->DayFileName(QDate::currentDate());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(logFile).constData(), &st), 0);
    // Only the owner may read or write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString all = FromAnsi(f.readAll());
    // Proves that the calls were logged at all; without it the checks for absent text below would
    // pass on an empty log.
    EXPECT_TRUE(all.contains(QStringLiteral("GetDownLoadUrl"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Signature="))) << all.toStdString();
    EXPECT_FALSE(all.contains(reqId)) << all.toStdString();
    EXPECT_FALSE(all.contains(url.section(QLatin1Char('/'), 5, 5).section(QLatin1Char('?'), 0, 0))) << all.toStdString();
}

// The content's SHA-256, when given, goes as one more line after the others;
// the service takes the call as ever.
TEST_F(RfsClientTest, StartUploadSendsTheSha256LastWhenGiven)
{
    const QByteArray content = "with its SHA-256";
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    auto info = rfs->StartUpload(token, QStringLiteral("/s.txt"), md5Hex(content), content.size(), 0, 0, sha);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Code, 0);
    // Without the last argument the sha256 field is left out altogether, as the body pinned in the
    // first upload test shows.
    EXPECT_EQ(cloud.LastBody(QStringLiteral("StartUpload")),
              "token=" + token.toLatin1() + "&path=/s.txt&hash=" + md5Hex(content).toLatin1() +
                  "&size=16&ver=0&option=0&sha256=" + sha.toLatin1() + "&");
}

TEST_F(RfsClientTest, SizesTravelAs64BitText)
{
    // 5 GiB is 5368709120, above what 32 bits hold; cut to 32 bits it would arrive as 1073741824.
    // The LL keeps the product itself from overflowing int. Only the announcement is made, so no
    // content of that size is needed.
    auto info = rfs->StartUpload(token, QStringLiteral("/big.iso"), md5Hex("big"), 5LL * 1024 * 1024 * 1024, 3, 0);
    ASSERT_TRUE(info);
    EXPECT_TRUE(cloud.LastBody(QStringLiteral("StartUpload")).endsWith("&size=5368709120&ver=3&option=0&"));
    EXPECT_EQ(info->Size, 5LL * 1024 * 1024 * 1024);
}

TEST_F(RfsClientTest, ErrorAnswersRaiseAndLeaveNoObject)
{
    cloud.SetFault(QStringLiteral("StartUpload"), QStringLiteral("error"), QStringLiteral("-50003 空间不足"), 1);
    // Declared outside the try block so that it can be checked after the exception.
    std::unique_ptr<TUploadInfo> info;
    try {
        info = rfs->StartUpload(token, QStringLiteral("/a.txt"), md5Hex("a"), 1, 0, 0);
        FAIL() << "no exception";
    } catch (const QzNetSrvException& e) {
        // The fault was set with a space between code and text; the client's message has them on
        // two lines.
        EXPECT_EQ(e.Message(), QStringLiteral("-50003\r\n空间不足"));
    }
    EXPECT_FALSE(info);

    // A revoked login is refused by the service on every call.
    cloud.Admin({QStringLiteral("token"), QStringLiteral("revoke"), token});
    // The client still holds the same token text; the refusal comes from the service and surfaces
    // as an exception, not as an empty list.
    EXPECT_THROW(rfs->GetFileList(token, QStringLiteral("/"), 0, 0), QzNetSrvException);
}

TEST(RfsUnreachable, GetVersionEmptyDeleteFileRaises)
{
    // Nothing listens on port 9 of the loopback interface.
    TRFSServiceClient rfs(QStringLiteral("http://127.0.0.1:9/rfs/Service/Rfs.assx"));
    // GetVersion swallows the failed connection and gives an empty text, whereas DeleteFile
    // raises.
    EXPECT_EQ(rfs.GetVersion(), QString());
    try {
        rfs.DeleteFile(QStringLiteral("t"), QStringLiteral("/a.txt"));
        FAIL() << "no exception";
    } catch (const QzNetSrvException& e) {
        // With no answer from a service there is no code line, just the general text.
        EXPECT_EQ(e.Message(), QStringLiteral("操作失败"));
    }
}

} // namespace
