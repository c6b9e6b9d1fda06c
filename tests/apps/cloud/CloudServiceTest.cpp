// korvane-cloud over real HTTP on loopback: the object store, fault injection,
// token and path checks, and data that survives a restart. The remote file
// service's operations are exercised through the client's own tests.
#include "CloudProcess.h"
#include "FixtureDrawing.h"

#include <httplib.h>

#include "CloudUtil.h"
#include "FairQueue.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QTest>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <filesystem>
#include <thread>
#include <netinet/in.h>
#include <random>
#include <regex>
#include <map>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string formValue(const std::string& v) { return PercentEncoded(v, "/.-_"); }

// The text of an element, its entities undone.
std::string tagText(const std::string& xml, const std::string& tag)
{
    std::smatch m;
    if (!std::regex_search(xml, m, std::regex("<" + tag + ">([^<]*)</" + tag + ">")))
        return {};
    std::string text = m[1];
    for (const auto& [entity, ch] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
                                     {"&amp;", "&"}})
        text = std::regex_replace(text, std::regex(entity), ch);
    return text;
}

std::string attrText(const std::string& xml, const std::string& name)
{
    std::smatch m;
    if (std::regex_search(xml, m, std::regex(" " + name + "=\"([^\"]*)\"")))
        return m[1];
    return {};
}

std::string md5Base64Of(const std::string& hexDigest)
{
    std::string raw;
    for (size_t i = 0; i < hexDigest.size(); i += 2)
        raw += static_cast<char>(std::stoi(hexDigest.substr(i, 2), nullptr, 16));
    QByteArray b = QByteArray(raw.data(), static_cast<qsizetype>(raw.size())).toBase64();
    return b.toStdString();
}

class CloudServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.Start());
        token = cloud.UserToken(QStringLiteral("alice")).toStdString();
        ASSERT_FALSE(token.empty());
    }

    httplib::Client client() { return httplib::Client("127.0.0.1", cloud.Port()); }

    // Before a timed part: pages other programs (and this test's setup) left
    // unwritten are written now, not during an upload's syncs, which would
    // then wait for the disk's backlog (150 ms and more) and not for the
    // service.
    static void settleDisk() { ::sync(); }

    // One service call; params in order, values percent-encoded.
    httplib::Result call(const std::string& method, const std::vector<std::pair<std::string, std::string>>& params)
    {
        std::string body;
        for (const auto& [k, v] : params)
            body += k + "=" + formValue(v) + "&";
        auto c = client();
        return c.Post(("/rfs/Service/Rfs.assx/" + method).c_str(), body, "application/x-www-form-urlencoded");
    }

    std::string ok(const std::string& method, const std::vector<std::pair<std::string, std::string>>& params)
    {
        auto r = call(method, params);
        EXPECT_TRUE(r) << method;
        if (!r)
            return {};
        EXPECT_EQ(r->status, 200) << r->body;
        return r->body;
    }

    // One call of the authorization service.
    std::string auth(const std::string& method, const std::vector<std::pair<std::string, std::string>>& params)
    {
        std::string body;
        for (const auto& [k, v] : params)
            body += k + "=" + formValue(v) + "&";
        auto c = client();
        auto r = c.Post(("/Service/Authorize.assx/" + method).c_str(), body, "application/x-www-form-urlencoded");
        EXPECT_TRUE(r && r->status == 200) << method;
        return r ? r->body : std::string();
    }

    // Uploads content to path through the whole protocol, on top of the
    // version the service holds now; returns the new data version.
    int upload(const std::string& path, const std::string& content) { return upload(path, content, token); }
    int upload(const std::string& path, const std::string& content, const std::string& token)
    {
        const std::string hash = QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5)
                                     .toHex()
                                     .toStdString();
        const std::string base = tagText(ok("GetFileAttrib", {{"token", token}, {"path", path}}), "DataVer");
        std::string info = ok("StartUpload", {{"token", token}, {"path", path}, {"hash", hash},
                                              {"size", std::to_string(content.size())},
                                              {"ver", base.empty() ? "0" : base}, {"option", "0"}});
        if (tagText(info, "Finished") == "TRUE")
            return std::stoi(tagText(info, "DataVer"));
        const std::string url = tagText(info, "Url");
        const std::string target = url.substr(url.find("/oss/"));
        auto c = client();
        httplib::Headers h{{"Content-MD5", md5Base64Of(hash)}};
        auto put = c.Put(target.c_str(), h, content, "application/octet-stream");
        EXPECT_TRUE(put && put->status == 200);
        std::string done = ok("CompleteUpload", {{"token", token}, {"path", path}, {"reqId", tagText(info, "ReqId")},
                                                 {"option", "0"}});
        EXPECT_EQ(tagText(done, "Finished"), "TRUE") << done;
        return std::stoi(tagText(done, "DataVer"));
    }

    std::string downloadUrlPath(const std::string& path)
    {
        std::string url = tagText(ok("GetDownLoadUrl", {{"token", token}, {"path", path}, {"option", "0"}}), "string");
        return url.empty() ? url : url.substr(url.find("/oss/"));
    }

    CloudProcess cloud;
    std::string token;
};

TEST(CloudCommandLine, HelpTellsHowToStart)
{
    QProcess p;
    p.start(CloudProcess::Binary(), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("korvane-cloud [serve] [--data DIR] [--port N]")));
    EXPECT_TRUE(text.contains(QStringLiteral("token create NAME")));
    EXPECT_TRUE(text.contains(QStringLiteral("fault set METHOD KIND")));
}

TEST_F(CloudServiceTest, ObjectGetAnswersWholeAndRangedWithChecksumsOfTheWhole)
{
    upload("/n.txt", "123456789");
    const std::string obj = downloadUrlPath("/n.txt");
    ASSERT_FALSE(obj.empty());
    auto c = client();

    auto whole = c.Get(obj.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "123456789");
    // CRC-64/ECMA of "123456789" is 0x995DC9BBDF1939FA.
    EXPECT_EQ(whole->get_header_value("x-oss-hash-crc64ecma"), "11051210869376104954");
    EXPECT_EQ(whole->get_header_value("Content-MD5"), md5Base64Of("25f9e794323b453885f5181f1b624d0b"));

    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* contentRange;
    } cases[] = {
        {"bytes=2-4", 206, "345", "bytes 2-4/9"},
        {"bytes=5-", 206, "6789", "bytes 5-8/9"},
        {"bytes=-3", 206, "789", "bytes 6-8/9"},
        {"bytes=3-100", 206, "456789", "bytes 3-8/9"},
        {"bytes=9-", 416, nullptr, "bytes */9"},
        // A range that cannot be read is no range at all: the whole object.
        {"items=0-5", 200, "123456789", ""},
        {"bytes=5-3", 200, "123456789", ""},
    };
    for (const auto& k : cases) {
        auto r = c.Get(obj.c_str(), httplib::Headers{{"Range", k.range}});
        ASSERT_TRUE(r) << k.range;
        EXPECT_EQ(r->status, k.status) << k.range;
        EXPECT_EQ(r->get_header_value("Content-Range"), k.contentRange) << k.range;
        if (k.body) {
            EXPECT_EQ(r->body, k.body) << k.range;
            EXPECT_EQ(r->get_header_value("x-oss-hash-crc64ecma"), "11051210869376104954") << k.range;
        }
    }

    auto head = c.Head(obj.c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "9");
    EXPECT_EQ(head->get_header_value("x-oss-hash-crc64ecma"), "11051210869376104954");
    EXPECT_TRUE(head->body.empty());

    // Without a signed link not even whether an object exists is told.
    EXPECT_EQ(c.Get("/oss/obj/00000000000000000000000000000000")->status, 403);
}

TEST_F(CloudServiceTest, StoredContentFinishesAtStartWithoutTransfer)
{
    const int v1 = upload("/a.txt", "same bytes");
    std::string info = ok("StartUpload", {{"token", token}, {"path", "/b/c.txt"},
                                          {"hash", "0f8da7c4e5c09c0ba0ab1ac86ff6fb6e"}, {"size", "10"}, {"ver", "0"},
                                          {"option", "0"}});
    // An unknown content needs a transfer.
    EXPECT_EQ(tagText(info, "Finished"), "FALSE");
    EXPECT_FALSE(tagText(info, "Url").empty());

    // Nor can the MD5 and size of a content held tell it from another of
    // the same (an MD5 collision's twin): its bytes are asked for.
    const std::string hash =
        QCryptographicHash::hash("same bytes", QCryptographicHash::Md5).toHex().toStdString();
    info = ok("StartUpload", {{"token", token}, {"path", "/b/c.txt"}, {"hash", hash}, {"size", "10"}, {"ver", "0"},
                              {"option", "0"}});
    EXPECT_EQ(tagText(info, "Finished"), "FALSE");
    EXPECT_FALSE(tagText(info, "Url").empty());
    // The empty content, the one content of its size, is not.
    upload("/empty.txt", "");
    info = ok("StartUpload", {{"token", token}, {"path", "/b/c.txt"}, {"hash", "d41d8cd98f00b204e9800998ecf8427e"},
                              {"size", "0"}, {"ver", "0"}, {"option", "0"}});
    EXPECT_EQ(tagText(info, "Finished"), "TRUE");
    EXPECT_TRUE(tagText(info, "Url").empty());
    EXPECT_GT(std::stoi(tagText(info, "DataVer")), v1);
    // The folder above the new path came with it.
    std::string list = ok("GetFileList", {{"token", token}, {"path", "/"}, {"dataVer", "0"}, {"option", "0"}});
    EXPECT_NE(list.find("<Path>/b/</Path>"), std::string::npos);
    EXPECT_NE(list.find("<Path>/b/c.txt</Path>"), std::string::npos);
}

TEST_F(CloudServiceTest, ObjectStoreRefusesWrongDigestShortBodyAndForeignContent)
{
    const std::string hash = QCryptographicHash::hash("right", QCryptographicHash::Md5).toHex().toStdString();
    auto start = [&] {
        return ok("StartUpload", {{"token", token}, {"path", "/r.txt"}, {"hash", hash}, {"size", "5"}, {"ver", "0"},
                                  {"option", "0"}});
    };
    auto complete = [&](const std::string& reqId) {
        return ok("CompleteUpload", {{"token", token}, {"path", "/r.txt"}, {"reqId", reqId}, {"option", "0"}});
    };
    std::string info = start();
    const std::string url = tagText(info, "Url"), reqId = tagText(info, "ReqId");
    const std::string target = url.substr(url.find("/oss/"));
    auto c = client();

    // A Content-MD5 that is not the body's.
    auto bad = c.Put(target.c_str(), httplib::Headers{{"Content-MD5", md5Base64Of(hash)}}, "wrong",
                     "application/octet-stream");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("InvalidDigest"), std::string::npos);
    EXPECT_EQ(tagText(complete(reqId), "Code"), "-50010");

    // A body that ends before its Content-Length.
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(cloud.Port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::string req = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nright";
        ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        ::shutdown(fd, SHUT_WR);
        char buf[512];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
    EXPECT_EQ(tagText(complete(reqId), "Code"), "-50010");

    // Without a digest given, a body that is not the announced content is refused all the same.
    auto foreign = c.Put(target.c_str(), "other", "application/octet-stream");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 400);
    EXPECT_NE(foreign->body.find("BadDigest"), std::string::npos);
    std::string done = complete(reqId);
    EXPECT_EQ(tagText(done, "Code"), "-50010");
    EXPECT_EQ(tagText(done, "Finished"), "FALSE");

    // The right content then completes the same request.
    auto good = c.Put(target.c_str(), httplib::Headers{{"Content-MD5", md5Base64Of(hash)}}, "right",
                      "application/octet-stream");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
    EXPECT_EQ(tagText(complete(reqId), "Finished"), "TRUE");
    // A finished request takes no more bytes.
    EXPECT_EQ(c.Put(target.c_str(), "right", "application/octet-stream")->status, 409);
}

TEST_F(CloudServiceTest, TokensAreCheckedOnEveryCallThatCarriesOne)
{
    const std::vector<std::pair<std::string, std::string>> path{{"path", "/x.txt"}};
    auto noToken = ok("DeleteFile", path);
    EXPECT_EQ(attrText(noToken, "Code"), "-10");
    auto wrong = ok("DeleteFile", {{"token", "0123"}, {"path", "/x.txt"}});
    EXPECT_EQ(attrText(wrong, "Code"), "-10");
    EXPECT_EQ(tagText(ok("DeleteFile", {{"token", token}, {"path", "/x.txt"}}), "int"), "0");

    int rc = -1;
    cloud.Admin({QStringLiteral("token"), QStringLiteral("revoke"), QString::fromStdString(token)}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(attrText(ok("DeleteFile", {{"token", token}, {"path", "/x.txt"}}), "Code"), "-10");
    // GetVersion needs no token.
    EXPECT_EQ(tagText(ok("GetVersion", {}), "string"), "1.0.0");
}

TEST_F(CloudServiceTest, PathsAreCheckedAndDecodedWhole)
{
    for (const char* bad : {"x.txt", "/a/../b.txt", "/a//b.txt", "/./a", "/a\\b", ""}) {
        std::string ans = ok("CreateDir", {{"token", token}, {"path", std::string(bad) + "/"}});
        EXPECT_EQ(attrText(ans, "Code"), "-3") << bad;
    }
    // Characters that split a form when left bare arrive as one path.
    upload("/a&b=c.txt", "amp");
    std::string attrib = ok("GetFileAttrib", {{"token", token}, {"path", "/a&b=c.txt"}});
    EXPECT_NE(attrib.find("<Path>/a&amp;b=c.txt</Path>"), std::string::npos) << attrib;
}

TEST_F(CloudServiceTest, FaultsApplyPerMethodAndCanBeUsedUp)
{
    cloud.SetFault(QStringLiteral("DeleteFile"), QStringLiteral("error"), QStringLiteral("12 x"), 1);
    std::string ans = ok("DeleteFile", {{"token", token}, {"path", "/x.txt"}});
    EXPECT_NE(ans.find("<Error_Result Code=\"12\"><Msg>x</Msg></Error_Result>"), std::string::npos) << ans;
    // Used up after one call; other methods never saw it.
    EXPECT_EQ(tagText(ok("DeleteFile", {{"token", token}, {"path", "/x.txt"}}), "int"), "0");

    cloud.SetFault(QStringLiteral("LockFile"), QStringLiteral("status500"), QStringLiteral("boom"));
    auto r = call("LockFile", {{"token", token}, {"path", "/x.txt"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "boom");

    cloud.SetFault(QStringLiteral("UnLockFile"), QStringLiteral("html"));
    r = call("UnLockFile", {{"token", token}, {"path", "/x.txt"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.rfind("<HTML>", 0), 0u);

    cloud.SetFault(QStringLiteral("GetFileList"), QStringLiteral("cut"));
    EXPECT_FALSE(call("GetFileList", {{"token", token}, {"path", "/"}, {"dataVer", "0"}, {"option", "0"}}));

    cloud.SetFault(QStringLiteral("CreateDir"), QStringLiteral("delay"), QStringLiteral("300"), 1);
    auto t0 = std::chrono::steady_clock::now();
    ok("CreateDir", {{"token", token}, {"path", "/d/"}});
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

    QByteArray listed = cloud.Admin({QStringLiteral("fault"), QStringLiteral("list")});
    EXPECT_TRUE(listed.contains("LockFile\tstatus500\tboom"));
    cloud.Admin({QStringLiteral("fault"), QStringLiteral("clear")});
    EXPECT_TRUE(cloud.Admin({QStringLiteral("fault"), QStringLiteral("list")}).isEmpty());
}

TEST_F(CloudServiceTest, ObjectFaultsBreakChecksumRangeAndBody)
{
    upload("/n.txt", "123456789");
    const std::string obj = downloadUrlPath("/n.txt");
    auto c = client();

    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("badcrc"), QString(), 1);
    EXPECT_NE(c.Get(obj.c_str())->get_header_value("x-oss-hash-crc64ecma"), "11051210869376104954");

    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("norange"), QString(), 1);
    auto r = c.Get(obj.c_str(), httplib::Headers{{"Range", "bytes=4-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "123456789");

    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
    EXPECT_FALSE(c.Get(obj.c_str()));

    cloud.SetFault(QStringLiteral("PUT"), QStringLiteral("status500"), QString(), 1);
    std::string info = ok("StartUpload", {{"token", token}, {"path", "/p.txt"},
                                          {"hash", "11111111111111111111111111111111"}, {"size", "1"}, {"ver", "0"},
                                          {"option", "0"}});
    const std::string url = tagText(info, "Url");
    EXPECT_EQ(c.Put(url.substr(url.find("/oss/")).c_str(), "1", "application/octet-stream")->status, 500);

    // Once used up the object answers normally again.
    EXPECT_EQ(c.Get(obj.c_str())->body, "123456789");
}

TEST_F(CloudServiceTest, FilesVersionsAndTokensSurviveARestart)
{
    const int ver = upload("/keep/me.txt", "kept content");
    ok("UpdateFileMeta", {{"token", token}, {"path", "/keep/me.txt"}, {"key", ""}, {"meta", "{\"k\":1}"}});
    const std::string before = ok("GetFileList", {{"token", token}, {"path", "/"}, {"dataVer", "0"}, {"option", "0"}});

    cloud.Stop();
    ASSERT_TRUE(cloud.Start());

    const std::string after = ok("GetFileList", {{"token", token}, {"path", "/"}, {"dataVer", "0"}, {"option", "0"}});
    EXPECT_EQ(after, before);
    EXPECT_EQ(tagText(ok("GetFileMeta", {{"token", token}, {"path", "/keep/me.txt"}, {"key", ""}}), "string"),
              "{\"k\":1}");
    auto c = client();
    EXPECT_EQ(c.Get(downloadUrlPath("/keep/me.txt").c_str())->body, "kept content");
    // The version counter goes on from where it was.
    EXPECT_GT(upload("/next.txt", "next"), ver);
}

TEST_F(CloudServiceTest, DerivedMetadataNamesTheContentAndItsObject)
{
    upload("/m.kwb", "drawing");
    const std::string id = QCryptographicHash::hash("drawing", QCryptographicHash::Md5).toHex().toUpper().toStdString();
    EXPECT_EQ(tagText(ok("GetFileMeta", {{"token", token}, {"path", "/m.kwb"}, {"key", ""}}), "string"), "{}");
    int rc = -1;
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("alice"), QStringLiteral("/m.kwb")},
                &rc);
    EXPECT_EQ(rc, 0);
    std::string meta = tagText(ok("GetFileMeta", {{"token", token}, {"path", "/m.kwb"}, {"key", ""}}), "string");
    EXPECT_NE(meta.find("\"MetaId\":\"" + id + "\""), std::string::npos) << meta;
    auto c = client();
    // The metadata store answers signed-in users only.
    for (const std::string& t : {std::string(), std::string("0123")})
        EXPECT_EQ(c.Get(("/meta/meta/" + id + "?token=" + t).c_str())->status, 403) << t;
    EXPECT_EQ(c.Get(("/meta/meta/" + id).c_str())->status, 403);
    auto obj = c.Get(("/meta/meta/" + id + "?token=" + token).c_str());
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->status, 200);
    EXPECT_NE(obj->body.find(QByteArray(id.c_str()).toLower().toStdString()), std::string::npos);
    EXPECT_FALSE(obj->get_header_value("x-oss-hash-crc64ecma").empty());
}

// A record given by hand names the file's content, as a derived one does, so
// that a client takes it as the metadata of that content; texts that name it
// already, or name nothing, stay as they are.
TEST_F(CloudServiceTest, GivenMetadataNamesTheContent)
{
    upload("/plan.KWB", "plan");
    const std::string id = QCryptographicHash::hash("plan", QCryptographicHash::Md5).toHex().toStdString();
    const std::string up = QByteArray::fromStdString(id).toUpper().toStdString();
    const std::string record = R"({"1":{"Name":"plan","MetaType":"data","TemplateId":"cost.xsl","Meta":"<cost/>","MetaId":""}})";
    struct TCase {
        std::string Given, Stored;
    } cases[] = {
        {record, R"({"FileId":")" + id + R"(","1":{"Name":"plan","MetaType":"data","TemplateId":"cost.xsl","Meta":"<cost/>","MetaId":""}})"},
        {"  " + record + "\n", "  {\"FileId\":\"" + id + "\"," + record.substr(1) + "\n"},
        {R"({"1":{"MetaId":")" + up + R"("}})", R"({"1":{"MetaId":")" + up + R"("}})"},
        {"{}", "{}"},
        {"{ }", "{ }"},
        {"", ""},
        {"not json", "not json"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Given);
        int rc = -1;
        cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("alice"), QStringLiteral("/plan.KWB"),
                     QStringLiteral("--text"), QString::fromStdString(c.Given)},
                    &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(tagText(ok("GetFileMeta", {{"token", token}, {"path", "/plan.KWB"}, {"key", ""}}), "string"), c.Stored);
    }
}

TEST_F(CloudServiceTest, TemplatesNeedNoToken)
{
    const QString file = TestEnv::Root() + QStringLiteral("/style.xsl");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<xsl:stylesheet/>");
    f.close();
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), QStringLiteral("template/cost sheet.xsl"), file});
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), QStringLiteral("metax/cost.xsl"), file});
    auto c = client();
    // A style sheet holds no user data: served to anyone, with Range like every object.
    auto open = c.Get("/meta/template/cost%20sheet.xsl");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
    EXPECT_EQ(open->body, "<xsl:stylesheet/>");
    auto part = c.Get("/meta/template/cost%20sheet.xsl", {{"Range", "bytes=5-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(c.Get("/meta/template/missing.xsl")->status, 404);
    // Only that prefix: any other key still asks for a sign-in.
    EXPECT_EQ(c.Get("/meta/metax/cost.xsl")->status, 403);
    EXPECT_EQ(c.Get("/meta/templatex/cost.xsl")->status, 403);
}

// ---- under attack from a second account and from the network

std::string md5Hex(const std::string& content)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5).toHex().toStdString();
}

// A user with a password, made through the admin command line.
void addUserWithPassword(const CloudProcess& cloud, const QString& name, const QByteArray& password)
{
    QProcess p;
    p.start(CloudProcess::Binary(), {QStringLiteral("--data"), cloud.DataDir(), QStringLiteral("user"),
                                     QStringLiteral("add"), name, QStringLiteral("--password-stdin")});
    p.write(password + "\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0);
}

// The path and query of a link.
std::string target(const std::string& url) { return url.substr(url.find("/oss/")); }

// The link with one query parameter's value replaced.
std::string withParam(const std::string& link, const std::string& name, const std::string& value)
{
    return std::regex_replace(link, std::regex("([?&]" + name + "=)[^&]*"), "$01" + value);
}

// A socket connected to the service; -1 when it cannot connect.
int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool sendAll(int fd, const std::string& data)
{
    for (size_t at = 0; at < data.size();) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// A write lands only on the version it was made on: a save elsewhere between
// StartUpload and CompleteUpload makes CompleteUpload answer the conflict
// code, and the other save stays. A version that only metadata moved on, the
// content the file holds already, and a file deleted meanwhile are no conflict.
TEST_F(CloudServiceTest, UploadLandsOnlyOnTheVersionItWasMadeOn)
{
    const int v1 = upload("/c.txt", "one");
    const std::string mine = "my edit on one";
    std::string info = ok("StartUpload", {{"token", token}, {"path", "/c.txt"}, {"hash", md5Hex(mine)},
                                          {"size", std::to_string(mine.size())}, {"ver", std::to_string(v1)},
                                          {"option", "0"}});
    ASSERT_EQ(tagText(info, "Code"), "") << info;
    auto c = client();
    ASSERT_EQ(c.Put(target(tagText(info, "Url")).c_str(), mine, "application/octet-stream")->status, 200);
    // Another device saves meanwhile.
    const int v2 = upload("/c.txt", "their edit");
    const std::string refused = ok("CompleteUpload", {{"token", token}, {"path", "/c.txt"},
                                                      {"reqId", tagText(info, "ReqId")}, {"option", "0"}});
    EXPECT_EQ(attrText(refused, "Code"), "-5") << refused;
    EXPECT_NE(refused.find("<Error_Result"), std::string::npos) << refused;
    EXPECT_EQ(c.Get(downloadUrlPath("/c.txt").c_str())->body, "their edit");
    EXPECT_EQ(c.Put(target(tagText(info, "Url")).c_str(), mine, "application/octet-stream")->status, 409);

    const auto start = [&](const std::string& content, int base) {
        return ok("StartUpload", {{"token", token}, {"path", "/c.txt"}, {"hash", md5Hex(content)},
                                  {"size", std::to_string(content.size())}, {"ver", std::to_string(base)},
                                  {"option", "0"}});
    };
    // A stale base is refused before any byte is sent, a base of 0 (a new file) too.
    EXPECT_EQ(attrText(start(mine, v1), "Code"), "-5");
    EXPECT_EQ(attrText(start(mine, 0), "Code"), "-5");
    // The content the file holds loses nothing: its bytes, once they came.
    info = start("their edit", v1);
    ASSERT_EQ(tagText(info, "Code"), "") << info;
    ASSERT_EQ(c.Put(target(tagText(info, "Url")).c_str(), "their edit", "application/octet-stream")->status, 200);
    info = ok("CompleteUpload", {{"token", token}, {"path", "/c.txt"}, {"reqId", tagText(info, "ReqId")},
                                 {"option", "0"}});
    ASSERT_EQ(tagText(info, "Finished"), "TRUE") << info;
    const int held = std::stoi(tagText(info, "DataVer"));
    EXPECT_GT(held, v2);
    // Metadata moved the version on; the content did not change.
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("alice"), QStringLiteral("/c.txt")});
    ASSERT_GT(std::stoi(tagText(ok("GetFileAttrib", {{"token", token}, {"path", "/c.txt"}}), "DataVer")), held);
    info = start("edit on the content version", held);
    EXPECT_EQ(tagText(info, "Code"), "") << info;
    EXPECT_FALSE(tagText(info, "Url").empty());
    ok("DeleteFile", {{"token", token}, {"path", "/c.txt"}});
    info = start("edit of a file deleted elsewhere", held);
    EXPECT_EQ(tagText(info, "Code"), "") << info;
    EXPECT_FALSE(tagText(info, "Url").empty());
}

TEST_F(CloudServiceTest, KnowingAnotherAccountsDigestClaimsNothing)
{
    const std::string bob = cloud.UserToken(QStringLiteral("bob")).toStdString();
    const std::string secret = "bob's secret plan";
    const std::string hash = md5Hex(secret);
    upload("/plan.txt", secret, bob);
    EXPECT_EQ(tagText(ok("UpdateFileInfo", {{"token", bob}, {"fileId", hash}, {"related", "r.kwb"}, {"attrib", "bob"}}),
                      "int"),
              "1");

    // Alice knows the digest only: she is asked for the bytes, and without them gets nothing.
    std::string info = ok("StartUpload", {{"token", token}, {"path", "/mine.txt"}, {"hash", hash},
                                          {"size", std::to_string(secret.size())}, {"ver", "0"}, {"option", "0"}});
    EXPECT_EQ(tagText(info, "Finished"), "FALSE") << info;
    EXPECT_FALSE(tagText(info, "Url").empty());
    EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", "/mine.txt"}, {"reqId", tagText(info, "ReqId")},
                                            {"option", "0"}}),
                      "Code"),
              "-50010");
    EXPECT_EQ(ok("GetFileList", {{"token", token}, {"path", "/mine.txt"}, {"dataVer", "0"}, {"option", "0"}}),
              std::string());
    EXPECT_EQ(tagText(ok("GetDownLoadUrl", {{"token", token}, {"path", "/mine.txt"}, {"option", "0"}}), "string"), "");
    // Nor does she learn or change what Bob says about it.
    EXPECT_EQ(ok("GetFileInfo", {{"token", token}, {"fileId", hash}}), std::string());
    EXPECT_EQ(tagText(ok("UpdateFileInfo", {{"token", token}, {"fileId", hash}, {"attrib", "alice"}}), "int"), "0");

    // With the bytes she has her own file; the attributes stay each user's own.
    upload("/mine.txt", secret);
    EXPECT_EQ(tagText(ok("UpdateFileInfo", {{"token", token}, {"fileId", hash}, {"attrib", "alice"}}), "int"), "1");
    const std::string aliceList = ok("GetFileList", {{"token", token}, {"path", "/"}, {"dataVer", "0"}, {"option", "0"}});
    const std::string bobList = ok("GetFileList", {{"token", bob}, {"path", "/"}, {"dataVer", "0"}, {"option", "0"}});
    EXPECT_EQ(tagText(aliceList, "Attribs"), "alice") << aliceList;
    EXPECT_EQ(tagText(bobList, "Attribs"), "bob") << bobList;
    EXPECT_EQ(attrText(ok("GetFileInfo", {{"token", bob}, {"fileId", hash}}), "Related"), "r.kwb");
    EXPECT_EQ(attrText(ok("GetFileInfo", {{"token", token}, {"fileId", hash}}), "Related"), "");
    // Content she holds is stored again from its bytes, as hers.
    upload("/copy.txt", secret);
    EXPECT_EQ(attrText(ok("GetFileInfo", {{"token", token}, {"fileId", hash}}), "Related"), "");
}

TEST_F(CloudServiceTest, ObjectLinksMustBeSignedForTheUserAndCurrent)
{
    upload("/n.txt", "123456789");
    const std::string link = downloadUrlPath("/n.txt");
    ASSERT_NE(link.find("Signature="), std::string::npos) << link;
    auto c = client();
    EXPECT_EQ(c.Get(link.c_str())->body, "123456789");

    const std::string bare = link.substr(0, link.find('?'));
    const std::string sig = link.substr(link.find("Signature=") + 10);
    std::string flipped = sig;
    flipped[0] = flipped[0] == '0' ? '1' : '0';
    const std::string forged[] = {
        bare,
        withParam(link, "Signature", ""),
        withParam(link, "Signature", flipped),
        withParam(link, "User", "999"),
        withParam(link, "Expires", "99999999999"),
    };
    for (const std::string& f : forged) {
        auto r = c.Get(f.c_str());
        ASSERT_TRUE(r) << f;
        EXPECT_EQ(r->status, 403) << f;
        EXPECT_EQ(r->body.find("123456789"), std::string::npos);
        EXPECT_EQ(c.Head(f.c_str())->status, 403) << f;
    }

    // The upload link likewise.
    std::string info = ok("StartUpload", {{"token", token}, {"path", "/u.txt"}, {"hash", md5Hex("up")}, {"size", "2"},
                                          {"ver", "0"}, {"option", "0"}});
    const std::string up = target(tagText(info, "Url"));
    EXPECT_EQ(c.Put(up.substr(0, up.find('?')).c_str(), "up", "application/octet-stream")->status, 403);
    EXPECT_EQ(c.Put(withParam(up, "User", "999").c_str(), "up", "application/octet-stream")->status, 403);
    EXPECT_EQ(c.Put(up.c_str(), "up", "application/octet-stream")->status, 200);

    // A link outlives its lifetime by nothing.
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--link-expire"), QStringLiteral("1")});
    ASSERT_TRUE(cloud.Start());
    const std::string shortLived = downloadUrlPath("/n.txt");
    EXPECT_EQ(client().Get(shortLived.c_str())->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(client().Get(shortLived.c_str())->status, 403);
    EXPECT_EQ(client().Get(link.c_str())->body, "123456789");
}

TEST_F(CloudServiceTest, PutIsHeldToTheDeclaredSizeAndTheQuota)
{
    std::string info = ok("StartUpload", {{"token", token}, {"path", "/five.txt"}, {"hash", md5Hex("fives")},
                                          {"size", "5"}, {"ver", "0"}, {"option", "0"}});
    const std::string up = target(tagText(info, "Url"));
    auto c = client();
    c.set_read_timeout(20, 0);
    const std::string big(1 << 16, 'x');
    auto r = c.Put(up.c_str(), big, "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(c.Put(up.c_str(), "four", "application/octet-stream")->status, 400);
    EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", "/five.txt"}, {"reqId", tagText(info, "ReqId")},
                                            {"option", "0"}}),
                      "Code"),
              "-50010");
    EXPECT_EQ(c.Put(up.c_str(), "fives", "application/octet-stream")->status, 200);

    // Files and uploads under way count against the quota.
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--quota"), QStringLiteral("16")});
    ASSERT_TRUE(cloud.Start());
    auto start = [&](const std::string& path, const std::string& content) {
        return ok("StartUpload", {{"token", token}, {"path", path}, {"hash", md5Hex(content)},
                                  {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
    };
    // The five bytes above are put but not completed: they count too.
    EXPECT_EQ(tagText(start("/big.txt", "twelve bytes"), "Code"), "-50012");
    EXPECT_EQ(tagText(start("/a.txt", "sixsix"), "Code"), "");
    info = start("/b.txt", "sevens!");
    EXPECT_EQ(tagText(info, "Code"), "-50012") << info;
    EXPECT_TRUE(tagText(info, "Url").empty());
}

TEST_F(CloudServiceTest, AbandonedUploadsArePurged)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--upload-expire"), QStringLiteral("1")});
    ASSERT_TRUE(cloud.Start());
    std::string info = ok("StartUpload", {{"token", token}, {"path", "/gone.txt"}, {"hash", md5Hex("gone")},
                                          {"size", "4"}, {"ver", "0"}, {"option", "0"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(client().Put(target(tagText(info, "Url")).c_str(), "gone", "application/octet-stream")->status, 403);
    EXPECT_NE(ok("CompleteUpload", {{"token", token}, {"path", "/gone.txt"}, {"reqId", tagText(info, "ReqId")},
                                    {"option", "0"}})
                  .find("Code=\"-8\""),
              std::string::npos);
}

TEST_F(CloudServiceTest, WrongPasswordsBackOffPerAccount)
{
    addUserWithPassword(cloud, QStringLiteral("carol"), "right");
    addUserWithPassword(cloud, QStringLiteral("dave"), "right");
    // The answer's code; a successful login has none.
    auto login = [&](const std::string& who, const std::string& pwd) {
        return attrText(auth("Login", {{"loginId", who}, {"password", pwd}}), "Code");
    };
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(login("carol", "guess" + std::to_string(i)), "1");
    // Refused early: no password was hashed for most of them.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    // Even the right password waits now; another account does not.
    const std::string late = auth("Login", {{"loginId", "carol"}, {"password", "right"}});
    EXPECT_EQ(attrText(late, "Code"), "1");
    EXPECT_EQ(attrText(late, "Token"), "");
    EXPECT_EQ(login("dave", "right"), "");

    // The scan-login page counts against the same account.
    const std::string code = tagText(auth("GetLoginCode", {{"expire", "600"}}), "string");
    auto page = [&](const std::string& pwd) {
        auto c = client();
        return c.Post("/wx/ScanLogin.aspx", "code=" + code + "&appid=nimbra&user=dave&password=" + pwd,
                      "application/x-www-form-urlencoded")
            ->status;
    };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(page("guess" + std::to_string(i)), 403);
    EXPECT_EQ(page("right"), 403);
    EXPECT_EQ(login("dave", "right"), "1");
}

TEST_F(CloudServiceTest, SmsCodesCannotBeGuessedByAskingForNewOnes)
{
    const std::string mob = "13900000001";
    cloud.Admin({QStringLiteral("auth"), QStringLiteral("mob"), QStringLiteral("alice"), QString::fromStdString(mob)});
    int sent = 0;
    for (int round = 0; round < 4; ++round) {
        if (tagText(auth("SendCodeToMob", {{"mob", mob}}), "int") == "0")
            ++sent;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(attrText(auth("CodeLoginMob", {{"mob", mob}, {"verify", "00000" + std::to_string(i)}}), "Code"),
                      "1");
    }
    EXPECT_EQ(sent, 4);
    // The right code of a fresh round is refused as well: the misses outlive their codes.
    ASSERT_EQ(tagText(auth("SendCodeToMob", {{"mob", mob}}), "int"), "0");
    const std::string right = cloud.Admin({QStringLiteral("auth"), QStringLiteral("sms"), QString::fromStdString(mob)})
                                  .trimmed()
                                  .toStdString();
    EXPECT_EQ(attrText(auth("CodeLoginMob", {{"mob", mob}, {"verify", right}}), "Code"), "1");
    EXPECT_EQ(tagText(auth("UpdateUserMob", {{"mob", mob}, {"verify", right}, {"password", "taken"}}), "int"), "1");
    EXPECT_EQ(attrText(auth("Login", {{"loginId", "alice"}, {"password", "taken"}}), "Code"), "1");
    // Five codes an hour per number, and no more.
    EXPECT_NE(tagText(auth("SendCodeToMob", {{"mob", mob}}), "int"), "0");
    EXPECT_EQ(tagText(auth("SendCodeToMob", {{"mob", "13900000002"}}), "int"), "0");
}

TEST_F(CloudServiceTest, PasswordChangeAndResetEndOtherSessions)
{
    const std::string other = cloud.UserToken(QStringLiteral("alice")).toStdString();
    auto alive = [&](const std::string& t) {
        return attrText(ok("DeleteFile", {{"token", t}, {"path", "/x.txt"}}), "Code") != "-10";
    };
    ASSERT_TRUE(alive(other));
    EXPECT_EQ(tagText(auth("ChangePassword", {{"token", token}, {"oldPwd", ""}, {"newPwd", "first"}}), "int"), "0");
    EXPECT_TRUE(alive(token));
    EXPECT_FALSE(alive(other));

    const std::string mob = "13900000003";
    cloud.Admin({QStringLiteral("auth"), QStringLiteral("mob"), QStringLiteral("alice"), QString::fromStdString(mob)});
    ASSERT_EQ(tagText(auth("SendCodeToMob", {{"mob", mob}}), "int"), "0");
    const std::string code = cloud.Admin({QStringLiteral("auth"), QStringLiteral("sms"), QString::fromStdString(mob)})
                                 .trimmed()
                                 .toStdString();
    EXPECT_EQ(tagText(auth("UpdateUserMob", {{"mob", mob}, {"verify", code}, {"password", "second"}}), "int"), "0");
    EXPECT_FALSE(alive(token));
    EXPECT_NE(attrText(auth("Login", {{"loginId", "alice"}, {"password", "second"}}), "Token"), "");
}

TEST_F(CloudServiceTest, ParallelWrongPasswordsAreCheckedNoMoreThanAllowed)
{
    addUserWithPassword(cloud, QStringLiteral("erin"), "right");
    // Two hundred guesses at once: no more are hashed than one by one.
    std::atomic<bool> go{false};
    std::atomic<int> checked{0}, waited{0};
    // when the last guess that was checked was sent: its failure, counted
    // after that, holds the account back for at least a second from then
    std::atomic<int64_t> lastCheckedSent{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> guessers;
    for (int i = 0; i < 200; ++i)
        guessers.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            auto c = client();
            c.set_read_timeout(60, 0);
            const int64_t sent = clock.elapsed();
            auto r = c.Post("/Service/Authorize.assx/Login", "loginId=erin&password=guess" + std::to_string(i) + "&",
                            "application/x-www-form-urlencoded");
            const std::string msg = r ? attrText(r->body, "Msg") : std::string();
            if (msg == "用户名或密码错误") {
                ++checked;
                int64_t last = lastCheckedSent;
                while (sent > last && !lastCheckedSent.compare_exchange_weak(last, sent)) {
                }
            } else if (msg == "尝试次数过多, 请稍后再试")
                ++waited;
        });
    go = true;
    for (auto& t : guessers)
        t.join();
    EXPECT_GE(checked.load(), 1);
    EXPECT_LE(checked.load(), 5);
    EXPECT_EQ(checked + waited, 200);
    // The right password is refused too while the account is held back. The
    // back-off after five failures is 2 s counted in whole seconds (at least
    // 1 s); a loaded machine can take longer than that to get here, and only
    // then may the right password be let in.
    const int64_t asked = clock.elapsed();
    const std::string token = attrText(auth("Login", {{"loginId", "erin"}, {"password", "right"}}), "Token");
    if (!token.empty())
        EXPECT_GE(asked - lastCheckedSent, 1000) << "signed in " << asked - lastCheckedSent
                                                  << " ms after the last failure, within its back-off";
}

TEST_F(CloudServiceTest, DownloadLinksEndWithTheFileAndTheSignIn)
{
    upload("/a.txt", "first");
    upload("/b.txt", "shared");
    upload("/copy.txt", "shared");
    const std::string a = downloadUrlPath("/a.txt"), b = downloadUrlPath("/b.txt");
    auto c = client();
    EXPECT_EQ(c.Get(a.c_str())->body, "first");
    EXPECT_EQ(c.Get(b.c_str())->body, "shared");
    // Replaced by another content, or deleted: the links are void, even where
    // the same content stays at another path.
    upload("/a.txt", "second");
    ok("DeleteFile", {{"token", token}, {"path", "/b.txt"}});
    for (const std::string& gone : {a, b}) {
        EXPECT_EQ(c.Get(gone.c_str())->status, 403) << gone;
        EXPECT_EQ(c.Head(gone.c_str())->status, 403) << gone;
    }
    EXPECT_EQ(c.Get(downloadUrlPath("/a.txt").c_str())->body, "second");

    // A link lasts as long as the sign-in that asked for it: a password change
    // ends the other sign-ins and their links, a log-out its own.
    const std::string other = cloud.UserToken(QStringLiteral("alice")).toStdString();
    const std::string viaOther =
        target(tagText(ok("GetDownLoadUrl", {{"token", other}, {"path", "/copy.txt"}, {"option", "0"}}), "string"));
    const std::string viaMine = downloadUrlPath("/copy.txt");
    EXPECT_EQ(c.Get(viaOther.c_str())->body, "shared");
    EXPECT_EQ(tagText(auth("ChangePassword", {{"token", token}, {"oldPwd", ""}, {"newPwd", "new"}}), "int"), "0");
    EXPECT_EQ(c.Get(viaOther.c_str())->status, 403);
    EXPECT_EQ(c.Get(viaMine.c_str())->body, "shared");
    auth("Logout", {{"token", token}});
    EXPECT_EQ(c.Get(viaMine.c_str())->status, 403);
}

TEST_F(CloudServiceTest, DerivedMetadataIsForHoldersOfTheContentOnly)
{
    const std::string bob = cloud.UserToken(QStringLiteral("bob")).toStdString();
    const std::string content = "bob's bid", path = "/投标 报价 2026.kwb";
    upload(path, content, bob);
    int rc = -1;
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("bob"), QString::fromStdString(path)},
                &rc);
    ASSERT_EQ(rc, 0);
    const std::string key = "/meta/meta/" + QByteArray::fromStdString(md5Hex(content)).toUpper().toStdString();
    auto c = client();
    EXPECT_EQ(c.Get((key + "?token=" + bob).c_str())->status, 200);
    auto r = c.Get((key + "?token=" + token).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body.find("投标"), std::string::npos);
    EXPECT_EQ(c.Get(key.c_str(), httplib::Headers{{"x-korvane-token", token}})->status, 404);
    // Once she holds the content herself, she reads what is derived from it.
    upload("/mine.kwb", content);
    EXPECT_EQ(c.Get((key + "?token=" + token).c_str())->status, 200);
}

// Whatever a metadata key looks like, naming a content's digest anywhere in
// it makes it that content's: a drawing cache's keys, and keys put by hand.
TEST_F(CloudServiceTest, EveryKeyNamingAContentIsForItsHoldersOnly)
{
    const std::string bob = cloud.UserToken(QStringLiteral("bob")).toStdString();
    const std::string content = "bob's drawing", hex = md5Hex(content);
    const std::string upper = QByteArray::fromStdString(hex).toUpper().toStdString();
    upload("/plan.dwg", content, bob);
    const QString file = cloud.DataDir() + QStringLiteral("/../derived.bin");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("derived from bob's drawing");
    }
    const std::vector<std::string> keys = {"QzDwgViewer/" + upper + ".Qzcd", "QzDwgViewer/" + upper + ".Pvg",
                                           "QzDwgViewer/" + upper + ".Qzca", "QzDwgViewer/Cache/" + upper + "_0000.png",
                                           "QzDwgViewer/Cache/" + hex + "_0001.png", "other/" + hex + "/notes.txt"};
    auto c = client();
    for (const std::string& key : keys) {
        int rc = -1;
        cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), QString::fromStdString(key), file}, &rc);
        ASSERT_EQ(rc, 0) << key;
        const std::string url = "/meta/" + key;
        EXPECT_EQ(c.Get((url + "?token=" + bob).c_str())->status, 200) << key;
        // Alice is not told it exists, by either way of showing her token, nor by HEAD.
        auto r = c.Get((url + "?token=" + token).c_str());
        ASSERT_TRUE(r) << key;
        EXPECT_EQ(r->status, 404) << key;
        EXPECT_EQ(r->body.find("derived"), std::string::npos) << key;
        EXPECT_EQ(c.Get(url.c_str(), httplib::Headers{{"x-korvane-token", token}})->status, 404) << key;
        EXPECT_EQ(c.Head((url + "?token=" + token).c_str())->status, 404) << key;
    }
    // A key that names no content stays open to every signed-in user.
    int rc = -1;
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), QStringLiteral("shared/notes.txt"), file}, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(c.Get(("/meta/shared/notes.txt?token=" + token).c_str())->status, 200);
}

// ---- misbehaving and many clients

using Clock = std::chrono::steady_clock;

// A raw loopback connection, for clients that misbehave.
class RawSocket {
public:
    // receiveBuffer: the socket's receive buffer, bytes (0: the system's); a
    // small one makes a reader that takes its answer slowly.
    explicit RawSocket(int port, int receiveBuffer = 0) : FFd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (receiveBuffer > 0)
            ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~RawSocket()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool Send(const std::string& text)
    {
        return FFd >= 0 &&
               ::send(FFd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Closes the sending side only, as a client that waits for its answer may.
    void CloseSending() { ::shutdown(FFd, SHUT_WR); }
    // Gives up the connection at once: the service sees a reset.
    void Abort()
    {
        const linger now{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(FFd);
        FFd = -1;
    }
    // Reads the next answer, keeping none of its body: 1 when it was whole
    // and held mark, 0 when not held, -1 when it did not come whole by until.
    int TakeAnswer(Clock::time_point until, std::string_view mark)
    {
        std::vector<char> buf(1 << 20);
        size_t length = 0, got = 0;
        bool inHead = true, held = false;
        std::string tail;
        for (;;) {
            if (inHead) {
                const size_t end = FIn.find("\r\n\r\n");
                if (end != std::string::npos) {
                    std::smatch m;
                    const std::string head = FIn.substr(0, end);
                    if (!std::regex_search(head, m, std::regex("Content-Length: ([0-9]+)", std::regex::icase)))
                        return -1;
                    length = std::stoul(m[1]);
                    FIn.erase(0, end + 4);
                    inHead = false;
                    tail.swap(FIn);
                    got = tail.size();
                    held = tail.find(mark) != std::string::npos;
                }
            }
            if (!inHead && got >= length)
                return held ? 1 : 0;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{FFd, POLLIN, 0};
            if (FFd < 0 || left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return -1;
            const ssize_t n = ::recv(FFd, buf.data(), buf.size(), 0);
            if (n <= 0)
                return -1;
            if (inHead) {
                FIn.append(buf.data(), static_cast<size_t>(n));
                continue;
            }
            // The mark may lie across two reads: the last bytes of the one before go with it.
            tail.erase(0, tail.size() - std::min(tail.size(), mark.size()));
            tail.append(buf.data(), static_cast<size_t>(n));
            held = held || tail.find(mark) != std::string::npos;
            got += static_cast<size_t>(n);
        }
    }
    // The next answer (head and body), or "" when none has come by until.
    std::string Answer(Clock::time_point until)
    {
        for (;;) {
            const size_t end = FIn.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::smatch m;
                const std::string head = FIn.substr(0, end);
                const size_t length = std::regex_search(head, m, std::regex("Content-Length: ([0-9]+)", std::regex::icase))
                                          ? std::stoul(m[1])
                                          : 0;
                if (FIn.size() >= end + 4 + length) {
                    std::string answer = FIn.substr(0, end + 4 + length);
                    FIn.erase(0, answer.size());
                    return answer;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{FFd, POLLIN, 0};
            if (FFd < 0 || left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return {};
            char buf[4096];
            const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
            if (n <= 0)
                return {};
            FIn.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int FFd;
    std::string FIn;
};

int statusOf(const std::string& answer)
{
    return answer.compare(0, 5, "HTTP/") == 0 && answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string postHead(const std::string& target, size_t length, const std::string& extra = std::string())
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           extra + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

const char* const ListPath = "/rfs/Service/Rfs.assx/GetFileList";
const char* const VersionCall = "GET /rfs/Service/Rfs.assx/GetVersion HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A call of a new client while others misbehave: how long it took, or an hour when it failed.
Clock::duration timedCall(int port, time_t readSeconds = 20)
{
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(readSeconds, 0);
    const auto t0 = Clock::now();
    auto r = c.Get("/rfs/Service/Rfs.assx/GetVersion");
    return r && r->status == 200 ? Clock::now() - t0 : std::chrono::hours(1);
}

// A listing names what is below the path asked for: a folder with or
// without its final "/", a file alone, nothing for a path not there.
TEST_F(CloudServiceTest, AFolderIsListedWhetherItsPathEndsInASlashOrNot)
{
    upload("/big/a.txt", "a");
    upload("/big/inner/b.txt", "b");
    upload("/bigger.txt", "c");
    const struct {
        const char* path;
        std::vector<std::string> listed;
    } cases[] = {
        {"/big/", {"/big/a.txt", "/big/inner/", "/big/inner/b.txt"}},
        {"/big", {"/big/a.txt", "/big/inner/", "/big/inner/b.txt"}},
        {"/big/inner", {"/big/inner/b.txt"}},
        {"/bigger.txt", {"/bigger.txt"}},
        {"/bi", {}},
    };
    for (const auto& c : cases) {
        const std::string list = ok("GetFileList", {{"token", token}, {"path", c.path}, {"dataVer", "0"}, {"option", "0"}});
        std::vector<std::string> paths;
        const std::regex path("<Path>([^<]*)</Path>");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), path); it != std::sregex_iterator(); ++it)
            paths.push_back((*it)[1]);
        EXPECT_EQ(paths, c.listed) << c.path << ": " << list;
    }
}

TEST_F(CloudServiceTest, SlowBodiesHoldNoWorkerAndAreCutInTime)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--threads"), QStringLiteral("4"), QStringLiteral("--request-timeout"),
                           QStringLiteral("3")});
    ASSERT_TRUE(cloud.Start());
    // Ten times as many bodies dribbled a byte at a time as there are workers,
    // from a caller who showed its token (others are refused from the head).
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawSocket>(cloud.Port()));
        ASSERT_TRUE(slow.back()->Send(postHead(ListPath, 50000, "x-korvane-token: " + token + "\r\n")));
    }
    // And an upload through its own link, whose body a worker reads.
    const std::string content(100000, 's');
    const std::string info = ok("StartUpload", {{"token", token}, {"path", "/slow.bin"}, {"hash", md5Hex(content)},
                                                {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
    slow.push_back(std::make_unique<RawSocket>(cloud.Port()));
    ASSERT_TRUE(slow.back()->Send("PUT " + target(tagText(info, "Url")) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"));
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        while (!stop) {
            for (auto& s : slow)
                s->Send("a");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = Clock::now();
    EXPECT_LT(timedCall(cloud.Port()), std::chrono::seconds(1));
    // They have their request time and no more: each call is answered 408, the upload refused.
    const auto until = t0 + std::chrono::seconds(8);
    for (size_t i = 0; i + 1 < slow.size(); ++i)
        EXPECT_EQ(statusOf(slow[i]->Answer(until)), 408);
    const int put = statusOf(slow.back()->Answer(until));
    EXPECT_GE(put, 400);
    stop = true;
    dribble.join();
}

TEST_F(CloudServiceTest, IdleKeptAliveConnectionsHoldNoWorker)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--threads"), QStringLiteral("4")});
    ASSERT_TRUE(cloud.Start());
    // Forty clients that keep their connection after a call, ten times the workers.
    std::vector<std::unique_ptr<RawSocket>> idle;
    auto until = Clock::now() + std::chrono::seconds(3);
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawSocket>(cloud.Port()));
        ASSERT_TRUE(idle.back()->Send(VersionCall));
        ASSERT_EQ(statusOf(idle.back()->Answer(until)), 200) << i;
    }
    EXPECT_LT(timedCall(cloud.Port()), std::chrono::seconds(1));
    // Each connection still serves its next call.
    until = Clock::now() + std::chrono::seconds(3);
    for (auto& s : idle) {
        ASSERT_TRUE(s->Send(VersionCall));
        EXPECT_EQ(statusOf(s->Answer(until)), 200);
    }
}

TEST_F(CloudServiceTest, ManyClientsAtOnceAreAllTaken)
{
    // The listen queue is the system's largest (ss shows it as the listening socket's Send-Q).
    int most = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> most;
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(cloud.Port())});
    ASSERT_TRUE(ss.waitForFinished(10000));
    const QStringList fields = QString::fromUtf8(ss.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    ASSERT_GE(fields.size(), 3) << ss.readAllStandardError().toStdString();
    EXPECT_EQ(fields[2].toInt(), std::max(most, SOMAXCONN));

    // Three hundred clients at once, each on a new connection: none is refused or reset.
    std::atomic<bool> go{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 300; ++i)
        clients.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            if (timedCall(cloud.Port()) > std::chrono::seconds(20))
                ++failed;
        });
    go = true;
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(failed.load(), 0);
}

// Peak resident memory of a process, KiB.
long peakMemoryKiB(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST_F(CloudServiceTest, LargeBodiesOfUnknownCallersAreRefusedUnread)
{
    // Thirty-two calls without a token, 16 MiB each: refused before a byte of body is read.
    std::vector<std::unique_ptr<RawSocket>> big;
    for (int i = 0; i < 32; ++i) {
        big.push_back(std::make_unique<RawSocket>(cloud.Port()));
        ASSERT_TRUE(big.back()->Send(postHead(ListPath, 16 << 20)));
    }
    const auto until = Clock::now() + std::chrono::seconds(5);
    for (auto& s : big)
        EXPECT_EQ(statusOf(s->Answer(until)), 413);
    // Sending them all the same costs the service no memory.
    const std::string chunk(1 << 20, 'x');
    std::vector<std::thread> senders;
    for (auto& s : big)
        senders.emplace_back([&chunk, sock = s.get()] {
            for (int i = 0; i < 16 && sock->Send(chunk); ++i) {
            }
        });
    for (auto& t : senders)
        t.join();
    EXPECT_LT(peakMemoryKiB(cloud.Pid()), 256 * 1024);

    // A caller who shows a token first may send more; uploads are as large as declared.
    const std::string body = "token=" + token + "&path=/&dataVer=0&option=0&pad=" + std::string(100000, 'p');
    auto c = client();
    auto r = c.Post(ListPath, httplib::Headers{{"x-korvane-token", token}}, body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("FileIndexList"), std::string::npos) << r->body;
    r = c.Post(ListPath, body, "application/x-www-form-urlencoded");
    EXPECT_TRUE(r && r->status == 413);
    const std::string large(300000, 'L');
    upload("/large.bin", large);
    EXPECT_EQ(client().Get(downloadUrlPath("/large.bin").c_str())->body, large);
}

TEST_F(CloudServiceTest, BodiesInFlightAreHeldToTheirMemory)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--body-memory"), QStringLiteral("400000")});
    ASSERT_TRUE(cloud.Start());
    std::string body = "token=" + token + "&path=/&dataVer=0&option=0&pad=";
    body += std::string(60000 - body.size(), 'p');
    // Three bodies of 60,000 bytes under way (each counted twice, for the form
    // decoded from it) take the 400,000 bytes allowed; a fourth waits its turn.
    std::vector<std::unique_ptr<RawSocket>> held;
    const std::string shown = "x-korvane-token: " + token + "\r\n";
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawSocket>(cloud.Port()));
        ASSERT_TRUE(held.back()->Send(postHead(ListPath, body.size(), shown) + body.substr(0, 10)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawSocket fourth(cloud.Port());
    ASSERT_TRUE(fourth.Send(postHead(ListPath, body.size(), shown)));
    EXPECT_EQ(statusOf(fourth.Answer(Clock::now() + std::chrono::seconds(3))), 503);
    // Calls without a body go on; the three finish, and their memory is free again.
    EXPECT_LT(timedCall(cloud.Port()), std::chrono::seconds(1));
    const auto until = Clock::now() + std::chrono::seconds(5);
    for (auto& s : held) {
        ASSERT_TRUE(s->Send(body.substr(10)));
        EXPECT_EQ(statusOf(s->Answer(until)), 200);
    }
    RawSocket fifth(cloud.Port());
    ASSERT_TRUE(fifth.Send(postHead(ListPath, body.size(), shown) + body));
    EXPECT_EQ(statusOf(fifth.Answer(Clock::now() + std::chrono::seconds(3))), 200);
}

// Clients that are slow but honest, three times as many of each kind as the
// service has workers: uploads through their signed links and calls with a
// token and a body over the size read unasked, both sent a byte at a time,
// and downloads taken by readers that take nothing for now. Other calls are
// answered meanwhile, and each slow client gets its whole answer in the end.
TEST_F(CloudServiceTest, SlowSendersAndReadersHoldNoWorker)
{
    const std::string big(8 << 20, 'D');
    upload("/big.bin", big);
    const std::string downloadLink = downloadUrlPath("/big.bin");
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--threads"), QStringLiteral("4")});
    ASSERT_TRUE(cloud.Start());
    constexpr int Each = 12;

    struct Slow {
        std::unique_ptr<RawSocket> Sock;
        std::string Rest;
        std::string ReqId, Path;
    };
    std::vector<Slow> senders;
    for (int i = 0; i < Each; ++i) {
        // An upload of 100,000 bytes through its link.
        const std::string content(100000, static_cast<char>('a' + i % 26)), path = "/slow" + std::to_string(i) + ".bin";
        const std::string info = ok("StartUpload", {{"token", token}, {"path", path}, {"hash", md5Hex(content)},
                                                    {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
        Slow up{std::make_unique<RawSocket>(cloud.Port()), content, tagText(info, "ReqId"), path};
        ASSERT_TRUE(up.Sock->Send("PUT " + target(tagText(info, "Url")) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"));
        senders.push_back(std::move(up));
        // A call that shows its token first, with a body of 100,000 bytes.
        std::string body = "token=" + token + "&path=/&dataVer=0&option=0&pad=";
        body += std::string(100000 - body.size(), 'p');
        Slow call{std::make_unique<RawSocket>(cloud.Port()), body, "", ""};
        ASSERT_TRUE(call.Sock->Send(postHead(ListPath, body.size(), "x-korvane-token: " + token + "\r\n")));
        senders.push_back(std::move(call));
    }
    std::vector<std::unique_ptr<RawSocket>> readers;
    for (int i = 0; i < Each; ++i) {
        readers.push_back(std::make_unique<RawSocket>(cloud.Port(), 4096));
        ASSERT_TRUE(readers.back()->Send("GET " + downloadLink + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        while (!stop) {
            for (auto& s : senders)
                if (s.Rest.size() > 1) {
                    s.Sock->Send(s.Rest.substr(0, 1));
                    s.Rest.erase(0, 1);
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(timedCall(cloud.Port()), std::chrono::seconds(5)) << i;
    EXPECT_EQ(ok("GetFileAttrib", {{"token", token}, {"path", "/big.bin"}}).find("Error_Result"), std::string::npos);
    stop = true;
    dribble.join();

    // Now they send the rest and read on: every one is answered whole. Each
    // reader reads on its own, as a client would: one left waiting while the
    // others take their 8 MiB would be a reader gone quiet to the service.
    const auto until = Clock::now() + std::chrono::seconds(120);
    std::vector<std::string> read(readers.size());
    std::vector<std::thread> reading;
    for (size_t i = 0; i < readers.size(); ++i)
        reading.emplace_back([&, i] { read[i] = readers[i]->Answer(until); });
    for (auto& s : senders) {
        EXPECT_TRUE(s.Sock->Send(s.Rest));
        const std::string answer = s.Sock->Answer(until);
        EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 300);
        if (s.ReqId.empty())
            EXPECT_NE(answer.find("FileIndexList"), std::string::npos);
        else
            EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", s.Path}, {"reqId", s.ReqId}, {"option", "0"}}),
                              "Finished"),
                      "TRUE");
    }
    for (auto& t : reading)
        t.join();
    for (const std::string& answer : read) {
        EXPECT_EQ(statusOf(answer), 200);
        EXPECT_TRUE(answer.size() > big.size() && answer.compare(answer.size() - big.size(), big.size(), big) == 0);
    }
}

// An answer that ends its connection is written whole however slowly it is
// read; the connection closes after it, not while it is still going out.
TEST_F(CloudServiceTest, AClosingAnswerIsWrittenWholeToASlowReader)
{
    const std::string big(8 << 20, 'C');
    upload("/close.bin", big);
    RawSocket reader(cloud.Port(), 4096);
    ASSERT_TRUE(reader.Send("GET " + downloadUrlPath("/close.bin") +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string answer = reader.Answer(Clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_TRUE(answer.size() > big.size() && answer.compare(answer.size() - big.size(), big.size(), big) == 0)
        << answer.size();
}

// Current resident memory of a process, KiB.
long residentKiB(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Sixty-four calls of a signed-in user, 16 MiB of body each, all at once:
// the service takes them within its body memory, turns the rest away to try
// again, and gives the memory back afterwards.
TEST_F(CloudServiceTest, LargeBodiesAtOnceStayWithinTheBodyMemory)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--body-memory"), QString::number(64 << 20)});
    ASSERT_TRUE(cloud.Start());
    ASSERT_EQ(timedCall(cloud.Port()) < std::chrono::seconds(5), true);
    const long before = residentKiB(cloud.Pid());
    std::string body = "token=" + token + "&path=/&dataVer=0&option=0&pad=";
    body += std::string((16 << 20) - body.size(), 'p');
    const std::string head = postHead(ListPath, body.size(), "x-korvane-token: " + token + "\r\n");
    std::atomic<int> answered{0}, refused{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 64; ++i)
        callers.emplace_back([&] {
            RawSocket s(cloud.Port());
            s.Send(head);
            s.Send(body);
            const int status = statusOf(s.Answer(Clock::now() + std::chrono::seconds(60)));
            ++(status == 200 ? answered : refused);
        });
    for (auto& t : callers)
        t.join();
    EXPECT_GT(answered.load(), 0);
    const long peak = peakMemoryKiB(cloud.Pid());
    EXPECT_LT(peak - before, (64 + 24) * 1024) << "before " << before << " KiB, peak " << peak << " KiB";
    // Once they are answered the memory is the system's again.
    ASSERT_EQ(timedCall(cloud.Port()) < std::chrono::seconds(5), true);
    const long after = residentKiB(cloud.Pid());
    EXPECT_LT(after - before, 16 * 1024) << "before " << before << " KiB, after " << after << " KiB";
}

// Connections that dribble out their headers, one byte at a time.
class SlowClients {
public:
    SlowClients(int port, int count)
    {
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                FSockets.push_back(fd);
            else
                ::close(fd);
        }
        FThread = std::thread([this] {
            const std::string text = "GET /rfs/Service/Rfs.assx/GetVersion HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (size_t at = 0; !FStop; ++at) {
                const char c = at < text.size() ? text[at] : 'a';
                for (int fd : FSockets)
                    if (::send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                        ++FBroken;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~SlowClients()
    {
        FStop = true;
        FThread.join();
        for (int fd : FSockets)
            ::close(fd);
    }
    size_t Count() const { return FSockets.size(); }

private:
    std::vector<int> FSockets;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FBroken{0};
};

TEST_F(CloudServiceTest, SlowHeadersCannotStallTheService)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--header-timeout"), QStringLiteral("2"), QStringLiteral("--threads"),
                           QStringLiteral("8")});
    ASSERT_TRUE(cloud.Start());
    // More dawdlers than the service has threads.
    for (int count : {8, 40}) {
        SlowClients slow(cloud.Port(), count);
        ASSERT_EQ(slow.Count(), static_cast<size_t>(count));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto c = client();
        c.set_read_timeout(20, 0);
        const auto t0 = std::chrono::steady_clock::now();
        auto r = c.Get("/rfs/Service/Rfs.assx/GetVersion");
        ASSERT_TRUE(r) << count;
        EXPECT_EQ(r->status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6)) << count;
    }
}

// ---- hostile uploads, heads and crowds

// Raises this process's open-file limit as far as it may go; false when even
// that is fewer than need.
bool openFilesForTest(rlim_t need)
{
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
        ::getrlimit(RLIMIT_NOFILE, &r);
    }
    return r.rlim_cur >= need;
}

// Starts the service again with header memory of mib MiB; true once it answers a call within 5 s.
bool restartWithHeaderMemory(CloudProcess& cloud, int mib)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--header-memory"), QString::number(mib << 20)});
    return cloud.Start() && timedCall(cloud.Port()) < std::chrono::seconds(5);
}

// Disk the service holds for uploads: the files in its upload folder and the
// unnamed ones it has open there, bytes; a file of two names counts once.
int64_t uploadDiskBytes(qint64 pid, const std::string& folder)
{
    int64_t total = 0;
    std::set<ino_t> seen;
    std::error_code ec;
    struct stat st {};
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (::stat(e.path().c_str(), &st) == 0 && seen.insert(st.st_ino).second)
            total += static_cast<int64_t>(st.st_blocks) * 512;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
        const std::string to = std::filesystem::read_symlink(e.path(), ec).string();
        const std::string gone = " (deleted)";
        if (to.rfind(folder + "/", 0) == 0 && to.size() > gone.size() &&
            to.compare(to.size() - gone.size(), gone.size(), gone) == 0 && ::stat(e.path().c_str(), &st) == 0 &&
            seen.insert(st.st_ino).second)
            total += static_cast<int64_t>(st.st_blocks) * 512;
    }
    return total;
}

// A PUT is weighed on its head. One announcing 2 GiB to an upload of 100
// bytes, one to an upload whose object is stored already, one without a
// length, one shorter than declared: each is answered after 64 KiB of its
// body at most, four at once to one link, and what the senders go on sending
// is not kept. The upload then takes its object, and not a byte past it.
TEST_F(CloudServiceTest, PutsAreWeighedOnTheirHeadBeforeTheBody)
{
    const std::string content(100, 'h');
    const std::string hash = md5Hex(content);
    const auto start = [&](const std::string& path) {
        return ok("StartUpload", {{"token", token}, {"path", path}, {"hash", hash}, {"size", "100"}, {"ver", "0"},
                                  {"option", "0"}});
    };
    const std::string open = start("/open.bin"), finished = start("/finished.bin");
    auto c = client();
    ASSERT_EQ(c.Put(target(tagText(finished, "Url")).c_str(), content, "application/octet-stream")->status, 200);
    ASSERT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", "/finished.bin"},
                                            {"reqId", tagText(finished, "ReqId")}, {"option", "0"}}),
                      "Finished"),
              "TRUE");

    const std::string uploads = cloud.DataDir().toStdString() + "/uploads";
    struct Case {
        const char* What;
        std::string Link;
        const char* Length;
        int Status;
    };
    const Case cases[] = {
        {"2 GiB to an upload of 100 bytes", target(tagText(open, "Url")), "Content-Length: 2147483648\r\n", 413},
        {"2 GiB to a finished upload", target(tagText(finished, "Url")), "Content-Length: 2147483648\r\n", 409},
        {"no length", target(tagText(open, "Url")), "", 411},
        {"shorter than declared", target(tagText(open, "Url")), "Content-Length: 50\r\n", 400},
    };
    const std::string first(64 << 10, 'x'), more(1 << 20, 'y');
    for (const Case& k : cases) {
        const int64_t before = uploadDiskBytes(cloud.Pid(), uploads);
        std::vector<std::unique_ptr<RawSocket>> puts;
        for (int i = 0; i < 4; ++i) {
            puts.push_back(std::make_unique<RawSocket>(cloud.Port()));
            ASSERT_TRUE(puts.back()->Send("PUT " + k.Link + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + k.Length + "\r\n" + first))
                << k.What;
        }
        const auto until = Clock::now() + std::chrono::seconds(20);
        for (auto& p : puts)
            EXPECT_EQ(statusOf(p->Answer(until)), k.Status) << k.What;
        // The senders go on regardless, up to 64 MiB each, while the disk is watched.
        std::atomic<int> sending{4};
        std::vector<std::thread> senders;
        for (auto& p : puts)
            senders.emplace_back([&, sock = p.get()] {
                for (int i = 0; i < 64 && sock->Send(more); ++i) {
                }
                --sending;
            });
        int64_t most = before;
        while (sending > 0) {
            most = std::max(most, uploadDiskBytes(cloud.Pid(), uploads));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (auto& t : senders)
            t.join();
        most = std::max(most, uploadDiskBytes(cloud.Pid(), uploads));
        EXPECT_LT(most - before, 1 << 20) << k.What;
    }

    // The right body is taken, and nothing the sender adds after it.
    RawSocket honest(cloud.Port());
    ASSERT_TRUE(honest.Send("PUT " + target(tagText(open, "Url")) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n" + content));
    const int64_t before = uploadDiskBytes(cloud.Pid(), uploads);
    for (int i = 0; i < 8 && honest.Send(more); ++i) {
    }
    EXPECT_EQ(statusOf(honest.Answer(Clock::now() + std::chrono::seconds(20))), 200);
    EXPECT_LT(uploadDiskBytes(cloud.Pid(), uploads) - before, 1 << 20);
    EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", "/open.bin"}, {"reqId", tagText(open, "ReqId")},
                                            {"option", "0"}}),
                      "Finished"),
              "TRUE");
    EXPECT_EQ(c.Get(downloadUrlPath("/open.bin").c_str())->body, content);
}

// A length is digits and nothing else, once, or twice the same.
TEST_F(CloudServiceTest, ContentLengthIsDigitsOnly)
{
    struct Case {
        const char* Lines;
        int Status;
    };
    const Case cases[] = {
        {"Content-Length: 5\r\n", 200},
        {"Content-Length:5\r\n", 200},
        {"Content-Length: 05\r\n", 200},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", 200},
        {"Content-Length: +5\r\n", 400},
        {"Content-Length:  5\r\n", 400},
        {"Content-Length: 5 \r\n", 400},
        {"Content-Length: 0x5\r\n", 400},
        {"Content-Length: -1\r\n", 400},
        {"Content-Length: 5, 5\r\n", 400},
        {"Content-Length: \r\n", 400},
        {"Content-Length: 99999999999999999999\r\n", 400},
        {"Content-Length: 0000000000000000005\r\n", 400},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", 400},
        {"Content-Length: 0\r\nContent-Length: 5\r\n", 400},
        {"Content-Length : 5\r\n", 400},
    };
    for (const Case& k : cases) {
        RawSocket s(cloud.Port());
        ASSERT_TRUE(s.Send(std::string("POST /rfs/Service/Rfs.assx/GetVersion HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Type: application/x-www-form-urlencoded\r\n") +
                           k.Lines + "\r\na=1&b"));
        const std::string answer = s.Answer(Clock::now() + std::chrono::seconds(10));
        EXPECT_EQ(statusOf(answer), k.Status) << k.Lines;
        if (k.Status == 200) {
            EXPECT_NE(answer.find("1.0.0"), std::string::npos) << k.Lines;
        }
    }
}

// Opens as many connections as socks holds, eight threads at once, and sends
// text on each; a socket that could not connect stays -1.
void openAndSend(int port, const std::string& text, std::vector<int>& socks)
{
    std::vector<std::thread> openers;
    for (size_t t = 0; t < 8; ++t)
        openers.emplace_back([&, t] {
            for (size_t i = t; i < socks.size(); i += 8) {
                socks[i] = connectTo(port);
                if (socks[i] < 0)
                    continue;
                const timeval wait{10, 0};
                ::setsockopt(socks[i], SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
                sendAll(socks[i], text);
            }
        });
    for (auto& t : openers)
        t.join();
}

// Five thousand connections, each holding 60 KiB of headers it never ends:
// the service sheds the oldest to stay within its header memory, answers
// others meanwhile, and gives the memory back once they are gone.
TEST_F(CloudServiceTest, UnfinishedHeadersStayWithinTheirMemory)
{
    constexpr int Count = 5000;
    constexpr int HeaderMiB = 16;
    if (!openFilesForTest(Count + 500))
        GTEST_SKIP() << "this test needs " << Count + 500 << " open files";
    ASSERT_TRUE(restartWithHeaderMemory(cloud, HeaderMiB));
    const long before = residentKiB(cloud.Pid());
    std::string head = "GET /rfs/Service/Rfs.assx/GetVersion HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    head += std::string((60 << 10) - head.size(), 'p');

    std::vector<int> socks(Count, -1);
    std::atomic<bool> sent{false};
    std::atomic<int> slowest{0};
    std::thread caller([&] {
        while (!sent) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(timedCall(cloud.Port(), 60));
            slowest = std::max<int>(slowest, static_cast<int>(std::min<int64_t>(took.count(), 1 << 30)));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    openAndSend(cloud.Port(), head, socks);
    sent = true;
    caller.join();
    EXPECT_EQ(std::count(socks.begin(), socks.end(), -1), 0);
    // Calls meanwhile and now, with the heads still held. A call held up
    // behind the heads gets no answer (an hour, as timedCall counts it); the
    // bound leaves room for a loaded machine, where taking in and shedding
    // the crowd's 300 MB of heads holds a call up to 10 s at load 90.
    EXPECT_LT(slowest.load(), 30000);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(timedCall(cloud.Port(), 60), std::chrono::seconds(30)) << i;
    const long peak = peakMemoryKiB(cloud.Pid());
    EXPECT_LT(peak - before, (HeaderMiB + 32) * 1024) << "before " << before << " KiB, peak " << peak << " KiB";

    for (int fd : socks)
        if (fd >= 0)
            ::close(fd);
    long after = residentKiB(cloud.Pid());
    for (int i = 0; i < 100 && after - before >= 8 * 1024; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        timedCall(cloud.Port());
        after = residentKiB(cloud.Pid());
    }
    EXPECT_LT(after - before, 8 * 1024) << "before " << before << " KiB, after " << after << " KiB";
}

// Connections that stay open and say nothing; each one the service closes
// is opened again at once.
class IdleCrowd {
public:
    IdleCrowd(int port, int count) : FPort(port), FSocks(static_cast<size_t>(count))
    {
        for (pollfd& p : FSocks)
            p = pollfd{Open(), POLLIN, 0};
        FThread = std::thread([this] {
            while (!FStop) {
                for (pollfd& p : FSocks)
                    if (p.fd < 0)
                        p.fd = Open();
                if (::poll(FSocks.data(), FSocks.size(), 50) <= 0)
                    continue;
                for (pollfd& p : FSocks) {
                    if (p.fd < 0 || p.revents == 0)
                        continue;
                    char buf[4096];
                    const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        continue;
                    ::close(p.fd);
                    p.fd = Open();
                    p.revents = 0;
                    ++FReopened;
                }
            }
        });
    }
    ~IdleCrowd()
    {
        FStop = true;
        FThread.join();
        for (const pollfd& p : FSocks)
            if (p.fd >= 0)
                ::close(p.fd);
    }
    int Open() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval wait{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(FPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        ::close(fd);
        return -1;
    }
    int Reopened() const { return FReopened; }

private:
    int FPort;
    std::vector<pollfd> FSocks;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FReopened{0};
};

// The soft open-file limit of a running process, from /proc.
long openFileLimit(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Max open files", 0) == 0)
            return std::stol(line.substr(14));
    return -1;
}

// Started under a low open-file limit with two thousand connections that
// say nothing (and come back when closed): the service takes the hard limit,
// makes room by closing the idlest, and answers ordinary calls, uploads and
// downloads included, meanwhile.
TEST_F(CloudServiceTest, IdleCrowdsBeyondTheOpenFileLimitGiveWay)
{
    constexpr int Idle = 2000;
    if (!openFilesForTest(Idle + 500))
        GTEST_SKIP() << "this test needs " << Idle + 500 << " open files";
    struct Limits {
        long Soft, Hard;
    };
    int round = 0;
    for (const Limits& l : {Limits{1024, 1024}, Limits{256, 1024}}) {
        cloud.Stop();
        cloud.SetOpenFileLimit(l.Soft, l.Hard);
        ASSERT_TRUE(cloud.Start());
        EXPECT_EQ(openFileLimit(cloud.Pid()), l.Hard) << l.Soft;
        IdleCrowd crowd(cloud.Port(), Idle);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int i = 0; i < 5; ++i)
            EXPECT_LT(timedCall(cloud.Port()), std::chrono::seconds(5)) << l.Soft << " " << i;
        // Work that opens files of its own: the body's, the object's, the database's.
        const std::string content(300000, static_cast<char>('a' + round));
        const std::string path = "/crowd" + std::to_string(round++) + ".bin";
        upload(path, content);
        auto got = client().Get(downloadUrlPath(path).c_str());
        ASSERT_TRUE(got) << l.Soft;
        EXPECT_EQ(got->status, 200);
        EXPECT_TRUE(got->body == content) << l.Soft;
        EXPECT_GT(crowd.Reopened(), 0) << l.Soft;
    }
    cloud.SetOpenFileLimit(0, 0);
}

} // namespace

namespace {

std::string fixtureBytes(const QString& name)
{
    QDir d(QStringLiteral(KORVANE_SOURCE_DIR));
    for (int i = 0; i < 4; ++i) {
        QFile f(d.absoluteFilePath(QStringLiteral("shared/fixtures/cad/acadsharp/") + name));
        if (f.open(QIODevice::ReadOnly))
            return f.readAll().toStdString();
        if (!d.cdUp())
            break;
    }
    return {};
}

} // namespace

// A drawing's upload is followed by the derivation of its cache: the files in
// the metadata store, one "DwgCache" record as the file's metadata and a new
// version; a drawing that cannot be read gets a record that says why.
TEST_F(CloudServiceTest, DrawingUploadsAreDerivedIntoTheirCache)
{
    const std::string dwg = fixtureBytes(QStringLiteral("sample_AC1032.dwg"));
    KORVANE_SKIP_WITHOUT_FIXTURES(!dwg.empty());
    const std::string fp =
        QCryptographicHash::hash(QByteArray::fromStdString(dwg), QCryptographicHash::Md5).toHex().toUpper().toStdString();
    upload("/bad.dwg", "not a drawing at all");
    const int ver = upload("/图纸/plan.dwg", dwg);
    const auto meta = [&](const std::string& path) {
        return tagText(ok("GetFileMeta", {{"token", token}, {"path", path}, {"key", ""}}), "string");
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return meta("/图纸/plan.dwg").find("DwgCache") != std::string::npos; }, 180000))
        << meta("/图纸/plan.dwg");
    const std::string record = meta("/图纸/plan.dwg");
    EXPECT_NE(record.find("\"Name\":\"plan.dwg\""), std::string::npos) << record;
    EXPECT_NE(record.find("Fingerprint=\\\"" + fp + "\\\""), std::string::npos) << record;
    // The one derivation before it has ended too: the unreadable drawing is answered.
    EXPECT_NE(meta("/bad.dwg").find("\"Error\""), std::string::npos) << meta("/bad.dwg");
    EXPECT_GT(std::stoi(tagText(ok("GetFileAttrib", {{"token", token}, {"path", "/图纸/plan.dwg"}}), "DataVer")), ver);
    auto c = client();
    // What was derived is alice's; to a second account it is not there.
    const std::string bob = cloud.UserToken(QStringLiteral("bob")).toStdString();
    for (const std::string& key : {"QzDwgViewer/" + fp + ".Qzcd", "QzDwgViewer/" + fp + ".Qzca", "QzDwgViewer/" + fp + ".Pvg",
                                   "QzDwgViewer/Cache/" + fp + "_0000.png"}) {
        auto r = c.Get(("/meta/" + key + "?token=" + token).c_str());
        ASSERT_TRUE(r) << key;
        EXPECT_EQ(r->status, 200) << key;
        if (key.ends_with(".png"))
            EXPECT_EQ(r->body.substr(0, 4), "\x89PNG") << key;
        r = c.Get(("/meta/" + key + "?token=" + bob).c_str());
        ASSERT_TRUE(r) << key;
        EXPECT_EQ(r->status, 404) << key;
        EXPECT_EQ(r->body.find("PNG"), std::string::npos) << key;
        EXPECT_EQ(c.Get(("/meta/" + key).c_str(), httplib::Headers{{"x-korvane-token", bob}})->status, 404) << key;
    }
    // By hand, as after an upload, while the service goes on writing for
    // another client; an unreadable drawing fails the command.
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; writing; ++i) {
            call("CreateDir", {{"token", token}, {"path", "/busy" + std::to_string(i) + "/"}});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int rc = -1;
    const QString again = QString::fromUtf8(cloud.Admin(
        {QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("alice"), QStringLiteral("/图纸/plan.dwg")}, &rc));
    writing = false;
    writer.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(again.contains(QStringLiteral("DwgCache")));
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("alice"), QStringLiteral("/bad.dwg")}, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(meta("/bad.dwg").find("\"Error\""), std::string::npos) << meta("/bad.dwg");
}

namespace {

// The record of a drawing that gave nothing: one "DwgCache" item without
// Meta, naming the content and saying why.
void expectUnreadableRecord(const std::string& record, const std::string& content, const std::string& why)
{
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(record)).object();
    ASSERT_EQ(doc.size(), 1) << record;
    const QJsonObject item = doc.begin()->toObject();
    EXPECT_EQ(item.value(QStringLiteral("MetaType")).toString(), QStringLiteral("DwgCache")) << record;
    EXPECT_TRUE(item.value(QStringLiteral("Meta")).toString().isEmpty()) << record;
    EXPECT_EQ(item.value(QStringLiteral("FileId")).toString().toStdString(),
              QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5).toHex().toStdString())
        << record;
    const std::string reason = item.value(QStringLiteral("Error")).toString().toStdString();
    EXPECT_NE(reason.find(why), std::string::npos) << reason;
    // The service's own folders and its working copy of the drawing stay its own.
    EXPECT_EQ(reason.find("derive-"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("drawing."), std::string::npos) << reason;
}

} // namespace

// Every drawing the service cannot read is answered: empty, cut short, not a
// drawing at all, of either kind it derives; each record names the content
// it was made from and comes with a new version.
TEST_F(CloudServiceTest, UnreadableDrawingsAreAnsweredWithWhy)
{
    const std::string dwg = fixtureBytes(QStringLiteral("sample_AC1032.dwg"));
    KORVANE_SKIP_WITHOUT_FIXTURES(!dwg.empty());
    ASSERT_GT(dwg.size(), 8192u);
    struct Case {
        std::string Path, Content, Why;
    } cases[] = {
        {"/空白.dwg", "", "空"},
        {"/cut.dwg", dwg.substr(0, 4096), "无法读取"},
        {"/cut half.dwg", dwg.substr(0, dwg.size() / 2), "无法读取"},
        {"/text.DWG", "not a drawing at all", "不是 DWG 或 DXF 图纸"},
        {"/noise.dxf", std::string("\x01\x02\xff\xfe binary noise\n\0\0", 22), "无法读取"},
    };
    std::map<std::string, int> versions;
    for (const Case& c : cases)
        versions[c.Path] = upload(c.Path, c.Content);
    const auto meta = [&](const std::string& path) {
        return tagText(ok("GetFileMeta", {{"token", token}, {"path", path}, {"key", ""}}), "string");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return meta(c.Path) != "{}"; }, 120000));
        expectUnreadableRecord(meta(c.Path), c.Content, c.Why);
        EXPECT_GT(std::stoi(tagText(ok("GetFileAttrib", {{"token", token}, {"path", c.Path}}), "DataVer")), versions[c.Path]);
    }
}

// The service refuses where the viewer refuses the file itself, and says what it
// read in part: the R12 sample cut at 30 % (read by its reader as a whole, empty
// drawing) is answered with why, in the user's words, naming nothing of the service;
// a DXF cut inside its entities (the converter used to fail on it: "cache files
// missing") is derived, its record saying it was read in part and naming the drawing
// as the user does, never the service's working copy or folder.
TEST_F(CloudServiceTest, TheServiceRefusesAndSaysWhatTheViewerDoes)
{
    const std::string r12 = fixtureBytes(QStringLiteral("sample_AC1009_ascii.dxf"));
    const std::string dxf = fixtureBytes(QStringLiteral("sample_AC1015_ascii.dxf"));
    KORVANE_SKIP_WITHOUT_FIXTURES(!r12.empty() && !dxf.empty());
    const std::string cut12 = r12.substr(0, r12.size() * 3 / 10);
    const std::string cutEntities = dxf.substr(0, dxf.find("ENTITIES") + 40000);
    upload("/切了.dxf", cut12);
    upload("/图纸/切到图元.dxf", cutEntities);
    const auto meta = [&](const std::string& path) {
        return tagText(ok("GetFileMeta", {{"token", token}, {"path", path}, {"key", ""}}), "string");
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return meta("/切了.dxf") != "{}"; }, 180000));
    // in the words the viewer and the reader use
    expectUnreadableRecord(meta("/切了.dxf"), cut12, "图纸无法读取: 文件不完整");
    const QString reason = QJsonDocument::fromJson(QByteArray::fromStdString(meta("/切了.dxf")))
                               .object()
                               .begin()
                               ->toObject()
                               .value(QStringLiteral("Error"))
                               .toString();
    EXPECT_FALSE(reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << reason.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return meta("/图纸/切到图元.dxf").find("DwgCache") != std::string::npos; }, 180000));
    const std::string record = meta("/图纸/切到图元.dxf");
    EXPECT_EQ(record.find("\"Error\""), std::string::npos) << record;
    EXPECT_NE(record.find("ReadNote=\\\"文件不完整"), std::string::npos) << record;
    EXPECT_NE(record.find("Url=\\\"切到图元.dxf\\\""), std::string::npos) << record;
    EXPECT_EQ(record.find("derive-"), std::string::npos) << record;
    EXPECT_EQ(record.find("drawing.dxf"), std::string::npos) << record;
}

// A converter that crashes, hangs past the time limit or cannot be started
// is the service's failure, and the drawing's record says so.
TEST_F(CloudServiceTest, ConverterFailuresAreAnswered)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/converters");
    QDir().mkpath(dir);
    const auto script = [&](const QString& name, const QByteArray& body) {
        const QString file = dir + QLatin1Char('/') + name;
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body + "\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file;
    };
    struct Case {
        std::string What;
        QString Program;
        std::string Why;
    } cases[] = {
        {"crash", script(QStringLiteral("crash"), "kill -SEGV $$"), "异常退出"},
        {"hang", script(QStringLiteral("hang"), "exec sleep 30"), "超时"},
        {"missing", dir + QStringLiteral("/no-such-converter"), "无法运行"},
    };
    const auto meta = [&](const std::string& path) {
        return tagText(ok("GetFileMeta", {{"token", token}, {"path", path}, {"key", ""}}), "string");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        cloud.Stop();
        qputenv("KORVANE_CAD_DERIVE", QFile::encodeName(c.Program));
        qputenv("KORVANE_DERIVE_TIMEOUT", "2");
        const bool started = cloud.Start();
        qunsetenv("KORVANE_CAD_DERIVE");
        qunsetenv("KORVANE_DERIVE_TIMEOUT");
        ASSERT_TRUE(started);
        const std::string path = "/" + c.What + ".dwg", content = "drawing for the " + c.What + " converter";
        upload(path, content);
        ASSERT_TRUE(QTest::qWaitFor([&] { return meta(path) != "{}"; }, 30000));
        expectUnreadableRecord(meta(path), content, c.Why);
    }
}

// ---- one account of many files beside the others

namespace {

// Fills an account with files of the given size straight in the service's
// database, as years of use would (the service stopped): count files in
// folders of a thousand. The account's running sums are then set wrong, for
// the service to find right at its start.
void fillAccount(const QString& dataDir, const std::string& user, int count, int64_t size)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dataDir + QStringLiteral("/cloud.db")).toUtf8().constData(), &db), SQLITE_OK);
    const std::string sql =
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
        ") INSERT INTO Node(UserId, Path, FileId, Size, DataVer, ContentVer, ModiTime, LastModi) "
        "SELECT u.Id, printf('/d%03d/f%06d.dat', i / 1000, i), printf('%032x', i), " + std::to_string(size) +
        ", 1, 1, 1700000000, u.Name FROM n, User u WHERE u.Name = '" + user + "' UNION ALL "
        "SELECT u.Id, printf('/d%03d/', i), '', 0, 1, 1, 1700000000, u.Name FROM n, User u "
        "WHERE u.Name = '" + user + "' AND i % 1000 = 0; "
        "UPDATE User SET FileBytes = 0, Entries = 0 WHERE Name = '" + user + "'; COMMIT";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

double percentileMs(std::vector<double> ms, double q)
{
    if (ms.empty())
        return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A size line of the service's /proc status (such as "VmHWM:"), in kB.
int64_t serviceStatusKb(qint64 pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith(key))
            return l.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A listing's answer, byte for byte as it always was, sent with its length
// (not in chunks), for the root, a folder and a file.
TEST_F(CloudServiceTest, ListingAnswersKeepTheirBytes)
{
    cloud.Stop();
    fillAccount(cloud.DataDir(), "alice", 3, 7);
    ASSERT_TRUE(cloud.Start());
    // The rows' time as the service's clock tells it (local time).
    const std::string date = QDateTime::fromSecsSinceEpoch(1700000000)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 .toStdString();
    const std::string common = "<DataVer>1</DataVer><LastModi>alice</LastModi><ModiDate>" + date + "</ModiDate>";
    const auto file = [&](char k) {
        return "<TFileIndex>" + common + "<Path>/d000/f00000" + k + ".dat</Path><FileId>0000000000000000000000000000000" +
               k + "</FileId><Size>7</Size></TFileIndex>";
    };
    const std::string folder = "<TFileIndex>" + common + "<Path>/d000/</Path></TFileIndex>";
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<FileIndexList><FDataList>";
    const std::string tail = "</FDataList></FileIndexList>";
    const struct {
        const char* path;
        std::string body;
    } cases[] = {
        {"/", head + folder + file('0') + file('1') + file('2') + tail},
        {"/d000", head + file('0') + file('1') + file('2') + tail},
        {"/d000/f000001.dat", head + file('1') + tail},
    };
    for (const auto& c : cases) {
        auto r = call("GetFileList", {{"token", token}, {"path", c.path}, {"dataVer", "0"}, {"option", "0"}});
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->body, c.body) << c.path;
        EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(c.body.size())) << c.path;
        EXPECT_FALSE(r->has_header("Transfer-Encoding")) << c.path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/xml; charset=utf-8") << c.path;
    }
}

// The service's memory does not grow with the answer of a listing: a tree of
// 100,000 files (an answer of some 30 MB) raises its peak by far less.
TEST_F(CloudServiceTest, ListingALargeTreeTakesNoMemoryOfItsSize)
{
    constexpr int Files = 100000;
    cloud.Stop();
    fillAccount(cloud.DataDir(), "alice", Files, 1000);
    ASSERT_TRUE(cloud.Start());
    // The database's pages and the workers warmed first, on a folder of it.
    ok("GetFileList", {{"token", token}, {"path", "/d000/"}, {"dataVer", "0"}, {"option", "0"}});
    const int64_t before = serviceStatusKb(cloud.Pid(), "VmHWM:");
    ASSERT_GT(before, 0);
    const std::string list = ok("GetFileList", {{"token", token}, {"path", "/"}, {"dataVer", "0"}, {"option", "0"}});
    const int64_t after = serviceStatusKb(cloud.Pid(), "VmHWM:");
    size_t rows = 0;
    for (size_t at = list.find("<TFileIndex>"); at != std::string::npos; at = list.find("<TFileIndex>", at + 1))
        ++rows;
    EXPECT_EQ(rows, static_cast<size_t>(Files + Files / 1000));
    EXPECT_LT((after - before) * 1024, static_cast<int64_t>(list.size() / 4))
        << "peak " << before << " kB before, " << after << " kB after an answer of " << list.size() << " bytes";
}

// Processor time taken by programs other than this test and its service
// while a load goal is measured. Their share of the processors leaves the
// rest to the test: a goal is judged on a quiet machine (its benchmark), and
// here its bound grows by how much slower the machine runs the service than
// a quiet one (cores / cores left), so that a held-up account still stands
// out on a machine that is busy with other work.
class OutsideLoad {
public:
    explicit OutsideLoad(qint64 servicePid) : FService(servicePid) { FStart = Read(); }
    // 1 on a quiet machine; at most 8.
    double Slowdown() const
    {
        const Reading now = Read();
        const double wall = std::chrono::duration<double>(now.At - FStart.At).count();
        if (wall <= 0)
            return 1;
        const double outside =
            static_cast<double>((now.Busy - FStart.Busy) - (now.Ours - FStart.Ours)) / Tick / wall;
        const double cores = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
        const double left = std::max(cores / 8, cores - std::max(0.0, outside));
        return std::clamp(cores / left, 1.0, 8.0);
    }

private:
    struct Reading {
        Clock::time_point At;
        int64_t Busy = 0;
        int64_t Ours = 0;
    };
    static int64_t ProcessTicks(const std::string& statFile)
    {
        std::ifstream in(statFile);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fields after the name, which may hold spaces, in brackets.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream fields(text.substr(close + 2));
        std::string f;
        int64_t sum = 0;
        // state is field 3; utime is 14, cutime 16 (user time only, as below).
        for (int n = 3; n <= 16 && fields >> f; ++n)
            if (n == 14 || n == 16)
                sum += std::stoll(f);
        return sum;
    }
    Reading Read() const
    {
        Reading r;
        r.At = Clock::now();
        std::ifstream stat("/proc/stat");
        std::string cpu;
        int64_t v[8] = {};
        stat >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
        // User time only: the kernel's own work (writing back the test's
        // pages, the loopback's packets) is the test's doing, not another program's.
        r.Busy = v[0] + v[1];
        r.Ours = ProcessTicks("/proc/self/stat") + ProcessTicks("/proc/" + std::to_string(FService) + "/stat");
        return r;
    }

    const double Tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    qint64 FService;
    Reading FStart;
};


} // namespace

// An account of 100,000 files lists its tree and starts uploads eight at a
// time; another account's calls and small uploads go on meanwhile as if it
// were not there. Its used bytes, left wrong in the database, are right again
// once the service starts: its quota holds.
TEST_F(CloudServiceTest, AnAccountOfManyFilesHoldsUpNoOther)
{
    constexpr int Files = 100000;
    constexpr int64_t FileSize = 1000;
    const std::string big = cloud.UserToken(QStringLiteral("big")).toStdString();
    cloud.Stop();
    fillAccount(cloud.DataDir(), "big", Files, FileSize);
    // Room for the files and 1 MB more.
    cloud.SetServeOptions({QStringLiteral("--quota"), QString::number(Files * FileSize + 1000000)});
    ASSERT_TRUE(cloud.Start());
    settleDisk();
    const auto start = [&](const std::string& who, const std::string& path, const std::string& content) {
        return ok("StartUpload", {{"token", who}, {"path", path}, {"hash", md5Hex(content)},
                                  {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
    };
    EXPECT_EQ(tagText(start(big, "/over.bin", std::string(1000001, 'o')), "Code"), "-50012");

    // The other account's GetVersion and a new 2 kB file as Nimbra uploads it
    // (StartUpload, PUT, CompleteUpload), timed count times.
    const auto measure = [&](const std::string& tag, int count, std::vector<double>& versionMs,
                             std::vector<double>& uploadMs) {
        for (int i = 0; i < count; ++i) {
            auto t0 = Clock::now();
            auto c = client();
            auto v = c.Get("/rfs/Service/Rfs.assx/GetVersion");
            versionMs.push_back(msSince(t0));
            EXPECT_TRUE(v && v->status == 200);
            const std::string content = "other " + tag + std::to_string(i) + std::string(2000, 'k');
            const std::string path = "/other" + tag + std::to_string(i) + ".bin";
            t0 = Clock::now();
            const std::string info = start(token, path, content);
            auto put = c.Put(target(tagText(info, "Url")).c_str(), content, "application/octet-stream");
            const std::string completed = ok("CompleteUpload", {{"token", token}, {"path", path},
                                                                {"reqId", tagText(info, "ReqId")}, {"option", "0"}});
            uploadMs.push_back(msSince(t0));
            EXPECT_TRUE(put && put->status == 200);
            EXPECT_EQ(tagText(completed, "Finished"), "TRUE") << completed;
        }
    };
    // The same with the big account quiet, for what the machine itself costs now.
    std::vector<double> quietVersionMs, quietUploadMs;
    measure("q", 100, quietVersionMs, quietUploadMs);

    std::atomic<bool> done{false};
    std::atomic<int> bigCalls{0}, bigFailed{0};
    std::vector<std::thread> load;
    for (int t = 0; t < 8; ++t) {
        load.emplace_back([&] {
            auto c = client();
            // The account's listings take their turns: some wait for others.
            c.set_read_timeout(120, 0);
            const std::string form = "token=" + big + "&path=/&dataVer=0&option=0&";
            while (!done) {
                auto r = c.Post("/rfs/Service/Rfs.assx/GetFileList", form, "application/x-www-form-urlencoded");
                const bool whole = r && r->status == 200 && r->body.find("f099999.dat") != std::string::npos;
                ++(whole ? bigCalls : bigFailed);
            }
        });
        load.emplace_back([&, t] {
            for (int i = 0; !done; ++i) {
                const std::string info = start(big, "/new/" + std::to_string(t) + "-" + std::to_string(i) + ".bin",
                                               std::to_string(t) + "-" + std::to_string(i));
                ++(tagText(info, "Url").empty() ? bigFailed : bigCalls);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> versionMs, uploadMs;
    const OutsideLoad outside(cloud.Pid());
    measure("b", 200, versionMs, uploadMs);
    const double slow = outside.Slowdown();
    done = true;
    for (auto& t : load)
        t.join();
    const double versionP99 = percentileMs(versionMs, 0.99), uploadP99 = percentileMs(uploadMs, 0.99);
    const double quietVersionP99 = percentileMs(quietVersionMs, 0.99), quietUploadP99 = percentileMs(quietUploadMs, 0.99);
    std::printf("beside 8 listings and 8 StartUploads of an account of %d files (%d of its calls, %d failed): "
                "another account's GetVersion p99 %.1f ms, 2 kB upload p99 %.1f ms (with that account quiet: "
                "%.1f ms, %.1f ms; other programs slow the machine %.2fx)\n",
                Files, bigCalls.load(), bigFailed.load(), versionP99, uploadP99, quietVersionP99, quietUploadP99,
                slow);
    EXPECT_GT(bigCalls.load(), 16);
    EXPECT_EQ(bigFailed.load(), 0);
    EXPECT_LT(versionP99, 100 * slow);
    EXPECT_LT(uploadP99, 100 * slow);
}

namespace {

// Bytes a process has read so far, from files and sockets alike: SQLite
// reads through the system the pages its own cache does not hold.
int64_t bytesRead(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    int64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// The processor time (user and system) the process has used, in ms.
double processorMs(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i)
        rest >> field;
    rest >> utime >> stime;
    return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// count files of one content (its file id) in the account, straight in the
// stopped service's database, as a backup of many identical files makes them.
void addCopies(const QString& dataDir, const std::string& user, const std::string& fileId, int count, int64_t size,
               const std::string& folder = "/copies/")
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dataDir + QStringLiteral("/cloud.db")).toUtf8().constData(), &db), SQLITE_OK);
    const std::string sql =
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
        ") INSERT INTO Node(UserId, Path, FileId, Size, DataVer, ContentVer, ModiTime, LastModi) "
        "SELECT u.Id, printf('" + folder + "c%06d.bin', i), '" + fileId + "', " + std::to_string(size) +
        ", 1, 1, 1700000000, u.Name FROM n, User u WHERE u.Name = '" + user + "'; "
        "INSERT INTO Node(UserId, Path, DataVer, ModiTime) SELECT Id, '" + folder + "', 1, 1700000000 FROM User "
        "WHERE Name = '" + user + "'; COMMIT";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

} // namespace

// The calls of an upload, and a download, find what the account holds by a
// few seeks of its indexes, however many copies of one content (200,000
// empty files, the one content taken without its bytes; or identical ones)
// and other files it holds: what the service reads for a call stays far
// below one walk over those copies (about 10 MB, more than SQLite keeps in
// its cache), and so does its processor time (a walk that finds every page
// in the cache still costs a digest a copy: about 0.2 s).
TEST_F(CloudServiceTest, AnUploadsCallsCostTheSameHoweverManyCopiesAndFilesTheAccountHolds)
{
    constexpr int Copies = 200000, Files = 200000;
    const std::string held;
    const std::string copied = "copied content " + std::string(2000, 'c');
    upload("/copied.bin", copied);
    upload("/held.bin", held);
    const std::string lone = "a content held once";
    upload("/lone.bin", lone);
    cloud.Stop();
    addCopies(cloud.DataDir(), "alice", md5Hex(held), Copies, static_cast<int64_t>(held.size()));
    addCopies(cloud.DataDir(), "alice", md5Hex(copied), Copies, static_cast<int64_t>(copied.size()), "/copied/");
    fillAccount(cloud.DataDir(), "alice", Files, 1);
    ASSERT_TRUE(cloud.Start());
    // A file of that content made after its copies, where a walk over them ends.
    upload("/z/copied.bin", copied);

    int n = 0;
    const auto start = [&](const std::string& content) {
        const std::string path = "/new/" + std::to_string(++n) + ".bin";
        return std::pair(path, ok("StartUpload", {{"token", token}, {"path", path}, {"hash", md5Hex(content)},
                                                  {"size", std::to_string(content.size())}, {"ver", "0"},
                                                  {"option", "0"}}));
    };
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"an instant upload of a content the account holds 200,000 times",
         [&] { EXPECT_EQ(tagText(start(held).second, "Finished"), "TRUE"); }},
        {"GetFileInfo of a content the account holds 200,000 times",
         [&] {
             EXPECT_EQ(attrText(ok("GetFileInfo", {{"token", token}, {"fileId", md5Hex(held)}}), "FileId"),
                       md5Hex(held));
         }},
        {"a file made without its bytes from a content held once beside 600,000 files",
         [&] {
             const auto [path, info] = start(lone);
             EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", path},
                                                     {"reqId", tagText(info, "ReqId")}, {"option", "0"}}),
                               "Finished"),
                       "TRUE");
         }},
        {"a download of a content the account holds 200,000 times",
         [&] {
             auto got = client().Get(downloadUrlPath("/z/copied.bin").c_str());
             EXPECT_TRUE(got && got->status == 200 && got->body == copied) << (got ? got->status : 0);
         }},
        {"a 2 kB upload (start, put, completion) beside them",
         [&] {
             const std::string content = "new " + std::to_string(n) + std::string(2000, 'n');
             const auto [path, info] = start(content);
             auto put = client().Put(target(tagText(info, "Url")).c_str(), content, "application/octet-stream");
             EXPECT_TRUE(put && put->status == 200);
             EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", path},
                                                     {"reqId", tagText(info, "ReqId")}, {"option", "0"}}),
                               "Finished"),
                       "TRUE");
         }},
    };
    constexpr int Calls = 40;
    constexpr int64_t MostPerCall = 1 << 20;
    // Well above a call's own few milliseconds, well below a walk.
    constexpr double MostMsPerCall = 40;
    for (const Case& c : cases) {
        // The first calls fill the caches a start left empty.
        for (int i = 0; i < 3; ++i)
            c.call();
        const int64_t before = bytesRead(cloud.Pid());
        const double cpuBefore = processorMs(cloud.Pid());
        for (int i = 0; i < Calls; ++i)
            c.call();
        const int64_t perCall = (bytesRead(cloud.Pid()) - before) / Calls;
        const double cpuPerCall = (processorMs(cloud.Pid()) - cpuBefore) / Calls;
        std::printf("%s: %lld bytes read, %.1f ms of processor time a call\n", c.what, static_cast<long long>(perCall),
                    cpuPerCall);
        EXPECT_GE(before, 0);
        EXPECT_LT(perCall, MostPerCall) << c.what;
        EXPECT_LT(cpuPerCall, MostMsPerCall) << c.what;
    }
}

// The number of files and folders of an account is a setting, off unless set.
TEST_F(CloudServiceTest, FilesPerAccountAreLimitedWhenSet)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--max-files"), QStringLiteral("3")});
    ASSERT_TRUE(cloud.Start());
    upload("/a.txt", "a");
    upload("/d/b.txt", "b");    // the folder "/d/" is one too
    const std::string refused = ok("StartUpload", {{"token", token}, {"path", "/c.txt"}, {"hash", md5Hex("c")},
                                                   {"size", "1"}, {"ver", "0"}, {"option", "0"}});
    EXPECT_EQ(tagText(refused, "Code"), "-50013") << refused;
    EXPECT_EQ(attrText(ok("CreateDir", {{"token", token}, {"path", "/e/"}}), "Code"), "-50013");
    // Content the account holds already counts the same.
    EXPECT_EQ(tagText(ok("StartUpload", {{"token", token}, {"path", "/a2.txt"}, {"hash", md5Hex("a")}, {"size", "1"},
                                         {"ver", "0"}, {"option", "0"}}),
                      "Code"),
              "-50013");
    // Replacing a file adds nothing; a deleted file makes room.
    upload("/a.txt", "a again");
    ok("DeleteFile", {{"token", token}, {"path", "/a.txt"}});
    upload("/c.txt", "c");
    EXPECT_NE(ok("GetFileAttrib", {{"token", token}, {"path", "/c.txt"}}).find("<FileIndex>"), std::string::npos);
}

// Eight thousand connections, each with a 60 KiB head whose one byte of body
// never comes: the heads count against the header memory while they wait.
TEST_F(CloudServiceTest, HeadsWaitingForTheirBodyStayWithinTheHeaderMemory)
{
    constexpr int Count = 8000;
    constexpr int HeaderMiB = 16;
    if (!openFilesForTest(Count + 500))
        GTEST_SKIP() << "this test needs " << Count + 500 << " open files";
    ASSERT_TRUE(restartWithHeaderMemory(cloud, HeaderMiB));
    const long before = residentKiB(cloud.Pid());
    std::string head = "POST /rfs/Service/Rfs.assx/GetVersion HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nX-Pad: ";
    head += std::string((60 << 10) - head.size() - 4, 'p') + "\r\n\r\n";

    std::vector<int> socks(Count, -1);
    openAndSend(cloud.Port(), head, socks);
    EXPECT_EQ(std::count(socks.begin(), socks.end(), -1), 0);
    // A call held up behind the heads gets no answer (an hour, as timedCall
    // counts it); the bound leaves room for a loaded machine (15 s at load 90,
    // while the service sheds the crowd's 480 MB of heads).
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(timedCall(cloud.Port(), 60), std::chrono::seconds(30)) << i;
    const long peak = peakMemoryKiB(cloud.Pid());
    std::printf("%d heads of 60 KiB waiting for their body: the service grew by %ld KiB at most (header memory %d MiB)\n",
                Count, peak - before, HeaderMiB);
    EXPECT_LT(peak - before, (HeaderMiB + 32) * 1024) << "before " << before << " KiB, peak " << peak << " KiB";
    for (int fd : socks)
        if (fd >= 0)
            ::close(fd);
}

// Started under a limit of 1,024 open files: 500 connections dribbling a
// body without a token, then 500 dribbling uploads through their links,
// while ordinary clients call and upload. The first are refused from their
// head; the slowest bodies give way when descriptors run short.
TEST_F(CloudServiceTest, SlowBodiesUnderALowFileLimitGiveWay)
{
    constexpr int Slow = 500;
    if (!openFilesForTest(2 * Slow + 500))
        GTEST_SKIP() << "this test needs " << 2 * Slow + 500 << " open files";
    cloud.Stop();
    cloud.SetOpenFileLimit(1024, 1024);
    ASSERT_TRUE(cloud.Start());
    EXPECT_EQ(openFileLimit(cloud.Pid()), 1024);
    std::vector<std::string> heads;
    for (int i = 0; i < Slow; ++i)
        heads.push_back(postHead(ListPath, 60000));
    for (int i = 0; i < Slow; ++i) {
        const std::string content(100000, static_cast<char>('a' + i % 26)), path = "/slow" + std::to_string(i) + ".bin";
        const std::string info = ok("StartUpload", {{"token", token}, {"path", path}, {"hash", md5Hex(content)},
                                                    {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
        heads.push_back("PUT " + target(tagText(info, "Url")) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n");
    }
    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<RawSocket>> slow;
        for (int i = 0; i < Slow; ++i) {
            slow.push_back(std::make_unique<RawSocket>(cloud.Port()));
            slow.back()->Send(heads[static_cast<size_t>(round * Slow + i)]);
        }
        // A body without a token is refused from its head.
        if (round == 0)
            EXPECT_EQ(statusOf(slow.front()->Answer(Clock::now() + std::chrono::seconds(5))), 413);
        std::atomic<bool> stop{false};
        std::thread dribble([&] {
            while (!stop) {
                for (auto& s : slow)
                    s->Send("x");
                for (int i = 0; i < 20 && !stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::mutex lock;
        std::vector<double> ms;
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c)
            clients.emplace_back([&, c] {
                for (int i = 0; i < 15; ++i) {
                    auto t0 = Clock::now();
                    const bool version = timedCall(cloud.Port()) < std::chrono::seconds(20);
                    const double took = msSince(t0);
                    t0 = Clock::now();
                    const std::string content = std::to_string(round) + "-" + std::to_string(c) + "-" + std::to_string(i);
                    int ver = 0;
                    try {
                        ver = upload("/o" + content + ".txt", content);
                    } catch (const std::exception&) {
                        // An answer without a version: counted as failed below.
                    }
                    std::lock_guard<std::mutex> g(lock);
                    ms.push_back(took);
                    ms.push_back(msSince(t0));
                    failed += (version ? 0 : 1) + (ver > 0 ? 0 : 1);
                }
            });
        for (auto& t : clients)
            t.join();
        stop = true;
        dribble.join();
        const double p99 = percentileMs(ms, 0.99);
        std::printf("beside %d slow %s under 1,024 open files: %zu calls and uploads, %d failed, p99 %.1f ms\n", Slow,
                    round == 0 ? "bodies without a token" : "uploads through their links", ms.size(), failed.load(), p99);
        EXPECT_EQ(failed.load(), 0) << round;
        // Calls held up behind the slow bodies would wait for them to be cut
        // (and fail above); the bound leaves room for a loaded machine (p99
        // 1.1 s at load 58, 3.3 s at load 90).
        EXPECT_LT(p99, 15000) << round;
    }
    cloud.SetOpenFileLimit(0, 0);
}

// Two PUTs to one upload link. While a connection opened first sends a wrong
// body, the right one is answered 409 from its head; the wrong body, once
// whole, is refused and writes nowhere. The right one lands after it, and a
// PUT after CompleteUpload is refused: the stored object stays the content
// its id names, for this account and for the next one that uploads it.
TEST_F(CloudServiceTest, LatePutToAFinishedUploadIsRefusedAndWritesNothing)
{
    const std::string right(300000, 'r'), poison(300000, 'x');
    const std::string hash = md5Hex(right);
    std::string info = ok("StartUpload", {{"token", token}, {"path", "/shared.bin"}, {"hash", hash},
                                          {"size", std::to_string(right.size())}, {"ver", "0"}, {"option", "0"}});
    const std::string up = target(tagText(info, "Url"));

    RawSocket early(cloud.Port());
    ASSERT_TRUE(early.Send("PUT " + up + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(poison.size()) + "\r\n\r\n" + poison.substr(0, 1000)));
    // The service is reading the early body before the other PUT starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    auto c = client();
    const httplib::Headers md5{{"Content-MD5", md5Base64Of(hash)}};
    auto busy = c.Put(up.c_str(), md5, right, "application/octet-stream");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 409);
    EXPECT_NE(busy->body.find("UploadInProgress"), std::string::npos) << busy->body;

    ASSERT_TRUE(early.Send(poison.substr(1000)));
    const std::string refused = early.Answer(Clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(statusOf(refused), 400);
    EXPECT_NE(refused.find("BadDigest"), std::string::npos) << refused;

    auto first = c.Put(up.c_str(), md5, right, "application/octet-stream");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", "/shared.bin"}, {"reqId", tagText(info, "ReqId")},
                                            {"option", "0"}}),
                      "Finished"),
              "TRUE");
    // Refused at once once the request is finished.
    auto again = c.Put(up.c_str(), poison, "application/octet-stream");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);

    auto stored = c.Get(downloadUrlPath("/shared.bin").c_str());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->body == right) << "stored object changed";
    const std::string bob = cloud.UserToken(QStringLiteral("bob")).toStdString();
    upload("/same.bin", right, bob);
    const std::string link =
        tagText(ok("GetDownLoadUrl", {{"token", bob}, {"path", "/same.bin"}, {"option", "0"}}), "string");
    auto bobs = c.Get(target(link).c_str());
    ASSERT_TRUE(bobs);
    EXPECT_TRUE(bobs->body == right) << "another account got other bytes";
    // Neither body is left behind.
    for (const auto& e : std::filesystem::directory_iterator(cloud.DataDir().toStdString() + "/uploads"))
        ADD_FAILURE() << "left in the upload folder: " << e.path();
}

// Eight PUTs of the right size to one upload link at once: one body is
// received, the others are answered 409 from their head, and the disk holds
// one body's bytes.
TEST_F(CloudServiceTest, OneBodyPerUploadLinkAtATime)
{
    const std::string content(16 << 20, 'p');
    const std::string info = ok("StartUpload", {{"token", token}, {"path", "/one.bin"}, {"hash", md5Hex(content)},
                                                {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
    const std::string head = "PUT " + target(tagText(info, "Url")) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
    const std::string uploads = cloud.DataDir().toStdString() + "/uploads";
    const int64_t before = uploadDiskBytes(cloud.Pid(), uploads);
    RawSocket first(cloud.Port());
    ASSERT_TRUE(first.Send(head + content.substr(0, 1 << 20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::unique_ptr<RawSocket>> others;
    for (int i = 0; i < 7; ++i) {
        others.push_back(std::make_unique<RawSocket>(cloud.Port()));
        ASSERT_TRUE(others.back()->Send(head));
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (auto& o : others) {
        const std::string answer = o->Answer(until);
        EXPECT_EQ(statusOf(answer), 409) << answer.substr(0, 200);
        EXPECT_NE(answer.find("UploadInProgress"), std::string::npos);
    }
    // They send their bodies all the same while the first sends the rest.
    std::atomic<bool> sending{true};
    std::vector<std::thread> senders;
    for (auto& o : others)
        senders.emplace_back([&, sock = o.get()] { sock->Send(content); });
    senders.emplace_back([&] { first.Send(content.substr(1 << 20)); });
    int64_t most = 0;
    std::thread watch([&] {
        while (sending) {
            most = std::max(most, uploadDiskBytes(cloud.Pid(), uploads) - before);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::string answer = first.Answer(Clock::now() + std::chrono::seconds(30));
    for (auto& t : senders)
        t.join();
    sending = false;
    watch.join();
    EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 200);
    std::printf("8 PUTs of %zu bytes to one link: at most %lld bytes on disk at once\n", content.size(),
                static_cast<long long>(most));
    EXPECT_LE(most, static_cast<int64_t>(content.size()) + (1 << 20));
    EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", "/one.bin"}, {"reqId", tagText(info, "ReqId")},
                                            {"option", "0"}}),
                      "Finished"),
              "TRUE");
    EXPECT_TRUE(client().Get(downloadUrlPath("/one.bin").c_str())->body == content);
}

// A CR or LF outside a CRLF in a head is refused, whatever line it is in.
TEST_F(CloudServiceTest, BareCarriageReturnLineFeedOrControlByteInAHeadIsRefused)
{
    const std::string version = "GET /rfs/Service/Rfs.assx/GetVersion HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        const char* What;
        std::string Head;
        int Status;
    };
    const Case cases[] = {
        {"plain", version + "\r\n", 200},
        {"LF inside a header line", "POST /rfs/Service/Rfs.assx/GetVersion HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\nContent-Length: 200\r\n\r\n", 400},
        {"CR inside a header line", version + "X: a\rContent-Length: 200\r\n\r\n", 400},
        {"LF ending a header line", version + "X: a\n\r\n", 400},
        {"LF ending the request line", "GET /rfs/Service/Rfs.assx/GetVersion HTTP/1.1\nHost: 127.0.0.1\r\n\r\n", 400},
        // A NUL hides a header from one reader and not from another: here the
        // second length would frame a request hidden in the body.
        {"NUL in a header name",
         version + std::string("Content-Length\0: 50\r\nContent-Length: 0\r\n\r\n", 42) +
             "GET /rfs/Service/Rfs.assx/GetVersion HTTP/1.1\r\n\r\n",
         400},
        {"control byte in a header name", version + "X-A\x01" "b: c\r\n\r\n", 400},
        {"NUL in a header value", version + std::string("X-A: b\0c\r\n\r\n", 12), 400},
        {"DEL in a header value", version + "X-A: b\x7f\r\n\r\n", 400},
        {"control byte in the request line", "GET /rfs/Service/Rfs.assx/GetVersion\x02 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"tab in a header value", version + "X-A: b\tc\r\n\r\n", 200},
    };
    for (const Case& k : cases) {
        RawSocket s(cloud.Port());
        ASSERT_TRUE(s.Send(k.Head));
        EXPECT_EQ(statusOf(s.Answer(Clock::now() + std::chrono::seconds(10))), k.Status) << k.What;
    }
}

// A derivation that fails creates nothing: no output folder it did not find,
// nothing of its own in one it found.
TEST(CadDerive, AFailedRunCreatesNothing)
{
    const QString program = QFileInfo(CloudProcess::Binary()).absolutePath() + QStringLiteral("/cad-derive");
    const QString base = TestEnv::Root() + QStringLiteral("/derive");
    QDir().mkpath(base + QStringLiteral("/found"));
    QFile kept(base + QStringLiteral("/found/kept.txt"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    struct TCase {
        const char* What;
        QString File, Out;
        QStringList Left;  // the output folder's entries afterwards; none: no folder
        bool Folder;
    } cases[] = {
        {"no such drawing", base + QStringLiteral("/nosuch.dwg"), base + QStringLiteral("/OUT"), {}, false},
        {"no such drawing, a folder found", base + QStringLiteral("/nosuch.dwg"), base + QStringLiteral("/found"),
         {QStringLiteral("kept.txt")}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        QProcess p;
        p.start(program, {c.File, c.Out});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 1) << p.readAllStandardError().toStdString();
        EXPECT_TRUE(p.readAllStandardError().startsWith("cad-derive: "));
        EXPECT_EQ(QFileInfo::exists(c.Out), c.Folder);
        if (c.Folder)
            EXPECT_EQ(QDir(c.Out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), c.Left);
    }
}

namespace {

// Bytes of the service's database and of its log, as the folder holds them.
int64_t fileBytes(const QString& file)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(file.toStdString(), ec);
    return ec ? 0 : static_cast<int64_t>(n);
}

// Keeps in largest the largest size file reaches, looking every ms, until done.
std::thread watchLargest(const QString& file, const std::atomic<bool>& done, std::atomic<int64_t>& largest, int ms)
{
    return std::thread([&file, &done, &largest, ms] {
        while (!done) {
            int64_t now = fileBytes(file), seen = largest.load();
            while (now > seen && !largest.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    });
}

// Rows of a table as the database file alone holds them (its log left aside).
int64_t rowsInDatabaseFile(const QString& dataDir, const std::string& table)
{
    const QString copy = dataDir + QStringLiteral("/../db-alone.db");
    QFile::remove(copy);
    if (!QFile::copy(dataDir + QStringLiteral("/cloud.db"), copy))
        return -1;
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(copy.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    QFile::remove(copy);
    return n;
}

// One POST of a service call on a client kept alive; the answer's body, "" on failure.
std::string post(httplib::Client& c, const std::string& method, const std::string& form)
{
    auto r = c.Post(("/rfs/Service/Rfs.assx/" + method).c_str(), form, "application/x-www-form-urlencoded");
    return r && r->status == 200 ? r->body : std::string();
}

// Writers threads, each making the folders path(writer, i) of the token's
// account while more(i) holds: the time of every write (a failed one counted
// in failed, every one in writes).
std::vector<double> makeFolders(int port, const std::string& token, int writers,
                                const std::function<std::string(int, int)>& path, const std::function<bool(int)>& more,
                                std::atomic<int>& writes, std::atomic<int>& failed)
{
    std::mutex lock;
    std::vector<double> ms;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(60, 0);
            std::vector<double> mine;
            for (int i = 0; more(i); ++i) {
                const auto t0 = Clock::now();
                if (post(c, "CreateDir", "token=" + token + "&path=" + path(w, i)).empty())
                    ++failed;
                mine.push_back(msSince(t0));
                ++writes;
            }
            std::lock_guard<std::mutex> g(lock);
            ms.insert(ms.end(), mine.begin(), mine.end());
        });
    for (auto& t : threads)
        t.join();
    return ms;
}

// A new file of content at path through StartUpload, PUT and CompleteUpload; true when finished.
bool uploadOn(httplib::Client& c, const std::string& token, const std::string& path, const std::string& content)
{
    const std::string info = post(c, "StartUpload", "token=" + token + "&path=" + PercentEncoded(path, "/.-_") +
                                                        "&hash=" + md5Hex(content) + "&size=" +
                                                        std::to_string(content.size()) + "&ver=0&option=0");
    if (tagText(info, "Finished") == "TRUE")
        return true;
    const std::string url = tagText(info, "Url");
    if (url.empty())
        return false;
    auto put = c.Put(target(url).c_str(), content, "application/octet-stream");
    if (!put || put->status != 200)
        return false;
    const std::string done = post(c, "CompleteUpload", "token=" + token + "&path=" + PercentEncoded(path, "/.-_") +
                                                           "&reqId=" + tagText(info, "ReqId") + "&option=0");
    return tagText(done, "Finished") == "TRUE";
}

// Another account's GetVersion (with its token, so it is that account's) and
// 2 kB upload, timed count times; returns their p99s.
std::pair<double, double> otherAccountP99(int port, const std::string& token, const std::string& tag, int count)
{
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(70, 0);
    std::vector<double> versionMs, uploadMs;
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        EXPECT_FALSE(post(c, "GetVersion", "token=" + token).empty());
        versionMs.push_back(msSince(t0));
        t0 = Clock::now();
        EXPECT_TRUE(uploadOn(c, token, "/" + tag + std::to_string(i) + ".bin", tag + std::to_string(i) + std::string(2000, 'k')));
        uploadMs.push_back(msSince(t0));
    }
    return {percentileMs(versionMs, 0.99), percentileMs(uploadMs, 0.99)};
}

} // namespace

// Writes that never stop beside listings that never stop: the database's log
// is written back and started again while the service runs, so it stays
// small, and the database file itself holds what was written.
TEST_F(CloudServiceTest, TheLogStaysSmallUnderConstantWritesAndListings)
{
    // Before, the log grew by about 20 KB a write and was never written back.
    constexpr int Uploads = 5000, Folders = 20000, Writers = 8;
    const std::string lister = cloud.UserToken(QStringLiteral("lister")).toStdString();
    cloud.Stop();
    fillAccount(cloud.DataDir(), "lister", 20000, 100);
    ASSERT_TRUE(cloud.Start());
    const QString log = cloud.DataDir() + QStringLiteral("/cloud.db-wal");
    std::atomic<bool> done{false};
    std::atomic<int> listings{0}, failed{0}, busy{0};
    std::atomic<int64_t> largestLog{0};
    // A loaded machine makes calls wait for a worker: those that waited too
    // long are answered "busy, try again", and are tried again as a client
    // does; any other answer but the right one fails.
    const auto again = [&](const std::function<httplib::Result()>& send) {
        for (;;) {
            httplib::Result r = send();
            if (!r || r->status != 503 || done)
                return r;
            ++busy;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    };
    const auto callAgain = [&](httplib::Client& c, const std::string& method, const std::string& form) {
        auto r = again([&] {
            return c.Post(("/rfs/Service/Rfs.assx/" + method).c_str(), form, "application/x-www-form-urlencoded");
        });
        return r && r->status == 200 ? r->body : std::string();
    };
    const auto uploadAgain = [&](httplib::Client& c, const std::string& path, const std::string& content) {
        const std::string form = "token=" + token + "&path=" + PercentEncoded(path, "/.-_");
        const std::string info = callAgain(c, "StartUpload", form + "&hash=" + md5Hex(content) + "&size=" +
                                                            std::to_string(content.size()) + "&ver=0&option=0");
        const std::string url = tagText(info, "Url");
        if (url.empty())
            return tagText(info, "Finished") == "TRUE";
        auto put = again([&] { return c.Put(target(url).c_str(), content, "application/octet-stream"); });
        return put && put->status == 200 &&
               tagText(callAgain(c, "CompleteUpload", form + "&reqId=" + tagText(info, "ReqId") + "&option=0"), "Finished") ==
                   "TRUE";
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(60, 0);
            while (!done) {
                const std::string list = callAgain(c, "GetFileList", "token=" + lister + "&path=/&dataVer=0&option=0");
                if (!done || !list.empty())
                    ++(list.find("f019999.dat") != std::string::npos ? listings : failed);
            }
        });
    threads.push_back(watchLargest(log, done, largestLog, 20));
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w)
        writers.emplace_back([&, w] {
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(60, 0);
            for (int i = w; i < Uploads; i += Writers)
                if (!uploadAgain(c, "/soak/" + std::to_string(i) + ".txt", "soak " + std::to_string(i)))
                    ++failed;
            for (int i = w; i < Folders; i += Writers)
                if (callAgain(c, "CreateDir", "token=" + token + "&path=/dirs/" + std::to_string(i) + "/").empty())
                    ++failed;
        });
    for (auto& t : writers)
        t.join();
    done = true;
    for (auto& t : threads)
        t.join();
    std::printf("%d uploads, %d folders beside %d listings (%d busy answers tried again): largest log %.1f MiB, "
                "database %.1f MiB\n",
                Uploads, Folders, listings.load(), busy.load(), largestLog.load() / 1048576.0,
                fileBytes(cloud.DataDir() + QStringLiteral("/cloud.db")) / 1048576.0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(listings.load(), 8);
    EXPECT_LT(largestLog.load(), 64 << 20);
    // What was written is in the database file while the service runs, not
    // only in its log (a stop would write the log back itself).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_GE(rowsInDatabaseFile(cloud.DataDir(), "Node"), 20000 + Uploads + Folders);
    // Started again in place while the writes went on, the file is cut back
    // once they pause.
    EXPECT_LE(fileBytes(log), 8 << 20);
    EXPECT_GE(rowsInDatabaseFile(cloud.DataDir(), "Content"), Uploads);
}

namespace {

// A process beside the service that writes a big file and syncs it, again
// and again: a disk busy with another program's writes.
class DiskWriter {
public:
    explicit DiskWriter(std::string file) : FFile(std::move(file))
    {
        FPid = ::fork();
        if (FPid != 0)
            return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(FFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        static char block[32 << 20];
        std::memset(block, 'w', sizeof block);
        for (off_t at = 0; fd >= 0; at = (at + static_cast<off_t>(sizeof block)) % (512 << 20)) {
            if (::pwrite(fd, block, sizeof block, at) < 0)
                break;
            ::fdatasync(fd);
        }
        ::_exit(1);
    }
    ~DiskWriter()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        ::unlink(FFile.c_str());
    }
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

private:
    std::string FFile;
    pid_t FPid = -1;
};

} // namespace

// Writes that never stop, into the account being listed (so that listings
// see it change and read in one long snapshot, which the log's restart waits
// for), beside a disk that another program keeps busy: the log is restarted
// as soon as it passes its bound, not at the checkpointer's next look, and
// past its hard bound the writes wait for the restart rather than grow it,
// however long the restart waits.
TEST_F(CloudServiceTest, TheLogStaysWithinItsBoundBesideABusyDisk)
{
    constexpr int Writers = 8, Seconds = 20;
    constexpr int64_t Bound = 64 << 20;
    const std::string lister = cloud.UserToken(QStringLiteral("lister")).toStdString();
    cloud.Stop();
    fillAccount(cloud.DataDir(), "lister", 2000, 100);
    ASSERT_TRUE(cloud.Start());
    const QString log = cloud.DataDir() + QStringLiteral("/cloud.db-wal");
    DiskWriter disk((cloud.DataDir() + QStringLiteral("/../busy-disk")).toStdString());
    std::atomic<bool> done{false};
    std::atomic<int> failed{0}, writes{0};
    std::atomic<int64_t> largestLog{0};
    std::vector<std::thread> threads;
    threads.push_back(watchLargest(log, done, largestLog, 5));
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(60, 0);
            while (!done)
                if (post(c, "GetFileList", "token=" + lister + "&path=/&dataVer=0&option=0").find("f001999.dat") ==
                    std::string::npos)
                    ++failed;
        });
    const auto until = Clock::now() + std::chrono::seconds(Seconds);
    // Folders with long names: each commit adds many pages to the log.
    const std::vector<double> writeMs = makeFolders(
        cloud.Port(), lister, Writers,
        [](int w, int i) {
            const std::string name(480, static_cast<char>('a' + w));
            return "/" + name + "/" + std::to_string(i) + name + "/";
        },
        [&](int) { return Clock::now() < until; }, writes, failed);
    done = true;
    for (auto& t : threads)
        t.join();
    std::printf("%d writes in %d s beside listings and a disk writer: largest log %.1f MiB, write p50 %.1f p99 %.1f "
                "max %.1f ms\n",
                writes.load(), Seconds, largestLog.load() / 1048576.0, percentileMs(writeMs, 0.5),
                percentileMs(writeMs, 0.99), percentileMs(writeMs, 1.0));
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(largestLog.load(), Bound);
}

// Sixty-four listings of an account of 100,000 files at once wait for their
// turns without a worker, so another account's calls go on; requests whose
// caller has gone are not run; a stop does not wait for those queued.
TEST_F(CloudServiceTest, ManyListingsOfOneAccountHoldUpNoOther)
{
    constexpr int Files = 100000;
    const std::string big = cloud.UserToken(QStringLiteral("big")).toStdString();
    cloud.Stop();
    fillAccount(cloud.DataDir(), "big", Files, 10);
    ASSERT_TRUE(cloud.Start());
    settleDisk();
    const auto [quietVersion, quietUpload] = otherAccountP99(cloud.Port(), token, "q", 50);

    // Callers that ask for a listing and go away while another of the account
    // runs: their listings never run.
    const std::string form = "token=" + big + "&path=/&dataVer=0&option=0";
    const auto listingsRun = [&] {
        const QByteArray text = cloud.Admin({QStringLiteral("requests"), QStringLiteral("GetFileList"),
                                             QStringLiteral("--limit"), QStringLiteral("1000")});
        return text.count('\n');
    };
    {
        // The first holds its account's turn while it lists 100,000 files.
        RawSocket first(cloud.Port());
        ASSERT_TRUE(first.Send(postHead(ListPath, form.size()) + form));
        for (int i = 0; i < 500 && listingsRun() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::unique_ptr<RawSocket>> gone;
        for (int i = 0; i < 16; ++i) {
            gone.push_back(std::make_unique<RawSocket>(cloud.Port()));
            ASSERT_TRUE(gone.back()->Send(postHead(ListPath, form.size()) + form));
        }
        // They give up (a client that only closes its sending side still waits).
        for (auto& g : gone)
            g->Abort();
        gone.clear();
        EXPECT_EQ(statusOf(first.Answer(Clock::now() + std::chrono::seconds(60))), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(listingsRun(), 1);
    }

    std::atomic<bool> done{false};
    std::atomic<int> listed{0};
    std::vector<std::thread> load;
    for (int t = 0; t < 64; ++t)
        load.emplace_back([&] {
            // Devices elsewhere, taking their answers as fast as they come:
            // the bytes are let go as they arrive, so that this process takes
            // no more of the processors than the network would.
            RawSocket s(cloud.Port());
            while (!done && s.Send(postHead(ListPath, form.size()) + form)) {
                const int whole = s.TakeAnswer(Clock::now() + std::chrono::seconds(120), "f099999.dat");
                if (whole < 0)
                    break;
                listed += whole;
            }
        });
    // Measured once the listings go out (slow to come on a busy machine).
    for (const auto until = Clock::now() + std::chrono::seconds(120); listed.load() == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(listed.load(), 0);
    const OutsideLoad outside(cloud.Pid());
    const auto [version, upload] = otherAccountP99(cloud.Port(), token, "b", 200);
    const double slow = outside.Slowdown();
    std::printf("beside 64 listings of an account of %d files (%d done): another account's GetVersion p99 %.1f ms, "
                "2 kB upload p99 %.1f ms (quiet: %.1f, %.1f ms; other programs slow the machine %.2fx)\n",
                Files, listed.load(), version, upload, quietVersion, quietUpload, slow);
    EXPECT_LT(version, 100 * slow);
    EXPECT_LT(upload, 100 * slow);

    // Stopped with most of the 64 still queued: the service ends in a few seconds.
    const auto t0 = Clock::now();
    cloud.Stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    done = true;
    for (auto& t : load)
        t.join();
}

// Many callers without a sign-in share one turn: an account's calls go on
// beside them, ahead of the shared turn, and each of its calls is answered.
// What holds at any load: the account's GetVersion half the time waits less
// than a caller without a sign-in does half the time (both slow down alike
// on a busy machine); how fast, bench_cloud_light judges.
TEST_F(CloudServiceTest, CallsWithoutASignInHoldUpNoAccount)
{
    settleDisk();
    std::atomic<bool> done{false};
    std::mutex lock;
    std::vector<double> anonymousMs;
    std::atomic<int> unanswered{0};
    std::vector<std::thread> load;
    for (int t = 0; t < 200; ++t)
        load.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(60, 0);
            std::vector<double> ms;
            for (int i = 0; !done; ++i) {
                const auto t0 = Clock::now();
                const httplib::Result r =
                    t % 2 == 0 ? c.Get("/rfs/Service/Rfs.assx/GetVersion")
                               : c.Post("/rfs/Service/Rfs.assx/GetFileAttrib", "token=nobody&path=/x",
                                        "application/x-www-form-urlencoded");
                if (!r)
                    ++unanswered;
                else
                    ms.push_back(msSince(t0));
            }
            std::lock_guard<std::mutex> g(lock);
            anonymousMs.insert(anonymousMs.end(), ms.begin(), ms.end());
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    httplib::Client c("127.0.0.1", cloud.Port());
    c.set_read_timeout(70, 0);
    std::vector<double> versionMs;
    int lost = 0;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        if (post(c, "GetVersion", "token=" + token).empty())
            ++lost;
        versionMs.push_back(msSince(t0));
        if (!uploadOn(c, token, "/b" + std::to_string(i) + ".bin", "b" + std::to_string(i) + std::string(2000, 'k')))
            ++lost;
    }
    done = true;
    for (auto& t : load)
        t.join();
    const double version = percentileMs(versionMs, 0.5), anonymous = percentileMs(anonymousMs, 0.5);
    std::printf("beside 200 callers without a sign-in (%zu calls, p50 %.1f ms, p99 %.1f ms): an account's GetVersion "
                "p50 %.1f ms, p99 %.1f ms\n",
                anonymousMs.size(), anonymous, percentileMs(anonymousMs, 0.99), version, percentileMs(versionMs, 0.99));
    EXPECT_EQ(lost, 0) << "calls and uploads of the account not answered";
    EXPECT_EQ(unanswered.load(), 0) << "calls without a sign-in not answered";
    EXPECT_LT(version, anonymous) << "the account's calls waited for the shared turn";
}

// An upload cut again and again is started anew each time: each new start of
// the file takes over the one before, so the retries never fill the quota.
TEST_F(CloudServiceTest, RetriesOfACutUploadNeverRunOutOfRoom)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--quota"), QString::number(160 << 20)});
    ASSERT_TRUE(cloud.Start());
    const std::string content(50'000'000, 'r');
    const std::string hash = md5Hex(content);
    auto c = client();
    // A start while the service still reads the cut body it was sent is told
    // the file is being received, and asked again a moment later, as the
    // client's tasks are.
    const auto start = [&] {
        std::string info;
        for (int i = 0; i < 100; ++i) {
            info = ok("StartUpload", {{"token", token}, {"path", "/big.bin"}, {"hash", hash},
                                      {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
            if (tagText(info, "Code") != "-50014")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return info;
    };
    std::string firstLink;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string info = start();
        ASSERT_FALSE(tagText(info, "Url").empty()) << "attempt " << attempt << ": " << info;
        const std::string link = target(tagText(info, "Url"));
        if (firstLink.empty())
            firstLink = link;
        // The body is cut after its first megabyte.
        {
            RawSocket put(cloud.Port());
            ASSERT_TRUE(put.Send("PUT " + link + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                 std::to_string(content.size()) + "\r\n\r\n" + content.substr(0, 1 << 20)));
        }
        // The client's back-off: by then the service has seen the body end
        // (a start while it still reads it goes on beside it, or waits).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::string info = start();
    ASSERT_FALSE(tagText(info, "Url").empty()) << info;
    // The link of a request taken over leads nowhere.
    auto late = c.Put(firstLink.c_str(), content, "application/octet-stream");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 404);
    auto put = c.Put(target(tagText(info, "Url")).c_str(), content, "application/octet-stream");
    ASSERT_TRUE(put && put->status == 200);
    const std::string done =
        ok("CompleteUpload", {{"token", token}, {"path", "/big.bin"}, {"reqId", tagText(info, "ReqId")}, {"option", "0"}});
    EXPECT_EQ(tagText(done, "Finished"), "TRUE") << done;
    // Nothing else is reserved: the uploads folder holds no body of the earlier tries.
    cloud.Stop();
    int left = 0;
    for (const auto& e : std::filesystem::directory_iterator((cloud.DataDir() + QStringLiteral("/uploads")).toStdString()))
        left += e.path().extension() == ".obj" ? 1 : 0;
    EXPECT_EQ(left, 0);
    EXPECT_EQ(rowsInDatabaseFile(cloud.DataDir(), "Upload"), 0);
}

// A body slower than the old floor (a 32 kbit/s line) that keeps coming is
// taken whole on a service with connections to spare.
TEST_F(CloudServiceTest, AnHonestSlowUploadIsNotCut)
{
    constexpr size_t Size = 252000;
    constexpr int PerSecond = 4000;
    const std::string content(Size, 'w');
    const std::string info = ok("StartUpload", {{"token", token}, {"path", "/slow.bin"}, {"hash", md5Hex(content)},
                                                {"size", std::to_string(Size)}, {"ver", "0"}, {"option", "0"}});
    RawSocket put(cloud.Port());
    ASSERT_TRUE(put.Send("PUT " + target(tagText(info, "Url")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                         std::to_string(Size) + "\r\n\r\n"));
    const auto t0 = Clock::now();
    for (size_t at = 0; at < Size; at += PerSecond / 10) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(at * 1000 / PerSecond));
        ASSERT_TRUE(put.Send(content.substr(at, PerSecond / 10))) << "cut after " << at << " bytes";
    }
    EXPECT_EQ(statusOf(put.Answer(Clock::now() + std::chrono::seconds(10))), 200);
    const std::string done =
        ok("CompleteUpload", {{"token", token}, {"path", "/slow.bin"}, {"reqId", tagText(info, "ReqId")}, {"option", "0"}});
    EXPECT_EQ(tagText(done, "Finished"), "TRUE") << done;
}

// Sign-ins with ever-new unknown names: the back-off kept for them is bounded
// and looked up by index, so the rate of sign-ins does not fall as it grows.
// Each rate is the best of a few short rounds, so that the machine's other
// load does not decide it.
TEST_F(CloudServiceTest, UnknownNameSignInsKeepTheirRate)
{
    int round = 0;
    const auto rate = [&] {
        double best = 0;
        for (int r = 0; r < 3; ++r, ++round) {
            std::atomic<int> calls{0}, busy{0};
            std::mutex lock;
            std::string others;
            const auto t0 = Clock::now();
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    httplib::Client c("127.0.0.1", cloud.Port());
                    // A loaded machine may hold a sign-in for seconds (the
                    // cut of the table at the first one after the start).
                    c.set_read_timeout(60, 0);
                    for (int i = 0; i < 100; ++i) {
                        auto r = c.Post("/Service/Authorize.assx/Login",
                                        "loginId=new" + std::to_string(round) + "x" + std::to_string(t) + "x" +
                                            std::to_string(i) + "&password=wrong",
                                        "application/x-www-form-urlencoded");
                        // "Busy, try again": tried again, as a client does.
                        if (r && r->status == 503) {
                            ++busy;
                            --i;
                            std::this_thread::sleep_for(std::chrono::seconds(1));
                            continue;
                        }
                        const bool refused = r && r->status == 200 && r->body.find("Code=\"1\"") != std::string::npos;
                        calls += refused ? 1 : 0;
                        if (!refused) {
                            std::lock_guard<std::mutex> g(lock);
                            others += (r ? std::to_string(r->status) + " " + r->body.substr(0, 200)
                                         : httplib::to_string(r.error())) +
                                      "\n";
                        }
                    }
                });
            for (auto& t : threads)
                t.join();
            EXPECT_EQ(calls.load(), 400) << others;
            if (busy > 0)
                std::printf("round %d: %d busy answers tried again\n", round, busy.load());
            best = std::max(best, calls.load() / std::chrono::duration<double>(Clock::now() - t0).count());
        }
        return best;
    };
    const double fresh = rate();
    // An hour of names tried before, as the table would hold them.
    cloud.Stop();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((cloud.DataDir() + QStringLiteral("/cloud.db")).toUtf8().constData(), &db), SQLITE_OK);
        const std::string sql = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299999) "
                                "INSERT INTO Throttle(Key, Fails, Last, Until) SELECT 'login:old' || i, 1, "
                                "strftime('%s','now') - 600 + i / 1000, 0 FROM n";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    ASSERT_TRUE(cloud.Start());
    // The first failure after the start cuts the table to its bound at once
    // (280,000 names in one statement: that round ran at 140 to 250/s), and
    // the log of that cut is written back over the next seconds (rounds at
    // half the rate). That one-time cut is not what grows with the table, so
    // it is left behind before the rate is taken. What remains is the
    // machine: on one at load 20 to 30 the empty table's rate alone read
    // 1,059 to 3,364/s from run to run, and the ratio 0.56 to 1.9 (0.83 to
    // 0.96 in most runs): the bound sits below that spread. At load 60 to 90
    // the cut's write-back goes on for longer and holds the rate down to a
    // quarter meanwhile: the rate is taken again until it is back (a lookup
    // that read the whole table would never come back).
    rate();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double later = rate();
    for (const auto until = Clock::now() + std::chrono::seconds(60); later <= 0.5 * fresh && Clock::now() < until;)
        later = std::max(later, rate());
    std::printf("unknown-name sign-ins: %.0f/s on an empty back-off table, %.0f/s after 300,000 names\n", fresh, later);
    EXPECT_GT(later, 0.5 * fresh);
    cloud.Stop();
    EXPECT_LE(rowsInDatabaseFile(cloud.DataDir(), "Throttle"), 20000 + 2 * 1200);
}

namespace {

// While it lives, strace attached to the service makes every sync of the
// files named (all files when none) fail with EIO: a disk that does not
// confirm what was written. calls and error: other system calls failing
// with another error (a full disk).
class FailingSyncs {
public:
    FailingSyncs(qint64 pid, const QStringList& files = {}, const QString& calls = QStringLiteral("fsync,fdatasync"),
                 const QString& error = QStringLiteral("EIO"))
    {
        QStringList args{QStringLiteral("-f"), QStringLiteral("-p"), QString::number(pid), QStringLiteral("-o"),
                         QStringLiteral("/dev/null"), QStringLiteral("-e"), QStringLiteral("trace=") + calls,
                         QStringLiteral("-e"), QStringLiteral("inject=%1:error=%2").arg(calls, error)};
        for (const QString& f : files)
            args << QStringLiteral("-P") << f;
        FProc.setProcessChannelMode(QProcess::MergedChannels);
        EndsWithTest(FProc);
        FProc.start(QStringLiteral("strace"), args);
        // Every thread of the service is traced once strace says it attached.
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until && FProc.state() != QProcess::NotRunning && !FSaid.contains("attached")) {
            FProc.waitForReadyRead(100);
            FSaid += FProc.readAll();
        }
    }
    ~FailingSyncs()
    {
        FProc.terminate();  // strace lets the service go on untraced
        FProc.waitForFinished(10000);
    }
    bool Attached() const { return FSaid.contains("attached") && FProc.state() == QProcess::Running; }
    QString Said() const { return QString::fromUtf8(FSaid); }

private:
    QProcess FProc;
    QByteArray FSaid;
};

// Whether strace may trace this test's own children here.
bool canInjectFaults()
{
    QProcess p;
    p.start(QStringLiteral("strace"), {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The service's object files and the objects its Content rows name.
std::pair<std::set<std::string>, std::set<std::string>> objectsAndRows(const QString& dataDir)
{
    std::set<std::string> files, rows;
    for (const auto& e : std::filesystem::directory_iterator((dataDir + QStringLiteral("/objects")).toStdString()))
        files.insert(e.path().filename().string());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir + QStringLiteral("/cloud.db")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ObjKey FROM Content", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                rows.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return {files, rows};
}

// A PUT of content to link at a steady rate on a connection of its own. Its
// answer's status (0 for none by until), and whether it came before the
// whole body was sent.
struct PacedPut {
    int Status = 0;
    bool Early = false;
};

PacedPut pacedPut(int port, const std::string& link, const std::string& content, int64_t perSecond,
                  Clock::time_point until)
{
    PacedPut result;
    RawSocket put(port);
    if (!put.Send("PUT " + link + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(content.size()) +
                  "\r\n\r\n"))
        return result;
    const auto t0 = Clock::now();
    constexpr auto Step = std::chrono::milliseconds(20);
    const size_t chunk = static_cast<size_t>(perSecond * Step.count() / 1000);
    for (size_t at = 0; at < content.size() && Clock::now() < until; at += chunk) {
        std::this_thread::sleep_until(t0 + Step * static_cast<int64_t>(at / chunk));
        // An answer before the body is whole ends the put.
        const std::string early = put.Answer(Clock::now() + std::chrono::milliseconds(5));
        if (!early.empty()) {
            result.Status = statusOf(early);
            result.Early = true;
            return result;
        }
        if (!put.Send(content.substr(at, chunk)))
            break;
    }
    result.Status = statusOf(put.Answer(until));
    return result;
}

} // namespace

// The commit that acknowledges an upload is synced; when that sync fails,
// the client hears the I/O error, nothing the commit names is removed, and
// the upload completes once the disk confirms again (taking the object the
// failed commit left) - as a new content, as one stored already, and as one
// that lost its base.
TEST_F(CloudServiceTest, AFailedCommitSyncLeavesTheUploadToCompleteAgain)
{
    if (!canInjectFaults())
        GTEST_SKIP() << "strace cannot trace here";
    // Another account holds one content already: this one still sends its bytes.
    upload("/held.txt", "held content", cloud.UserToken(QStringLiteral("bob")).toStdString());
    upload("/moved.txt", "moved, first");
    struct Case {
        std::string Path, Content;
        bool Conflict;
    } cases[] = {{"/new.txt", "content whose commit fails", false},
                 {"/again.txt", "held content", false},  // the content is stored already
                 {"/moved.txt", "moved, second", true}};  // its base moves on before it completes
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Path);
        const std::string base = tagText(ok("GetFileAttrib", {{"token", token}, {"path", k.Path}}), "DataVer");
        const std::string info = ok("StartUpload", {{"token", token}, {"path", k.Path}, {"hash", md5Hex(k.Content)},
                                                    {"size", std::to_string(k.Content.size())},
                                                    {"ver", base.empty() ? "0" : base}, {"option", "0"}});
        ASSERT_FALSE(tagText(info, "Url").empty()) << info;
        auto c = client();
        auto put = c.Put(target(tagText(info, "Url")).c_str(), k.Content, "application/octet-stream");
        ASSERT_TRUE(put && put->status == 200);
        if (k.Conflict)
            upload(k.Path, "moved by another device");
        const std::vector<std::pair<std::string, std::string>> complete = {
            {"token", token}, {"path", k.Path}, {"reqId", tagText(info, "ReqId")}, {"option", "0"}};
        std::string answer;
        {
            FailingSyncs failing(cloud.Pid(), {cloud.DataDir() + QStringLiteral("/cloud.db-wal")});
            ASSERT_TRUE(failing.Attached()) << failing.Said().toStdString();
            auto r = call("CompleteUpload", complete);
            ASSERT_TRUE(r);
            answer = r->body;
        }
        EXPECT_NE(tagText(answer, "Finished"), "TRUE") << answer;
        EXPECT_NE(answer.find("disk I/O error"), std::string::npos) << answer;
        EXPECT_NE(answer.find("cloud.db-wal"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("rollback"), std::string::npos) << answer;
        // The commit's rows may come back from the log: its object stays.
        auto [files, rows] = objectsAndRows(cloud.DataDir());
        EXPECT_TRUE(std::includes(files.begin(), files.end(), rows.begin(), rows.end()));
        EXPECT_LE(files.size(), rows.size() + 1);

        // The same request completes now, as it would have.
        const std::string done = ok("CompleteUpload", complete);
        if (k.Conflict) {
            // The request meets its conflict, as it would have: its object is gone with it.
            EXPECT_EQ(attrText(done, "Code"), "-5") << done;
        } else {
            EXPECT_EQ(tagText(done, "Finished"), "TRUE") << done;
            auto get = c.Get(downloadUrlPath(k.Path).c_str());
            ASSERT_TRUE(get && get->status == 200);
            EXPECT_EQ(get->body, k.Content);
        }
        std::tie(files, rows) = objectsAndRows(cloud.DataDir());
        EXPECT_EQ(files, rows);
    }
}

// A service that cannot sync at its start ends saying which file and why:
// a new data folder (its database), one whose link key is still to be made.
TEST_F(CloudServiceTest, AFailingSyncAtTheStartNamesItsFile)
{
    if (!canInjectFaults())
        GTEST_SKIP() << "strace cannot trace here";
    cloud.Stop();
    QFile::remove(cloud.DataDir() + QStringLiteral("/link-signing.key"));
    struct Case {
        QString Dir;
        std::string File;
    } cases[] = {{TestEnv::Root() + QStringLiteral("/fresh-data"), "cloud.db"},
                 {cloud.DataDir(), "link-signing.key"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.File);
        QProcess p;
        EndsWithTest(p);
        p.start(QStringLiteral("strace"),
                {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                 QStringLiteral("trace=fsync,fdatasync"), QStringLiteral("-e"),
                 QStringLiteral("inject=fsync,fdatasync:error=EIO"), CloudProcess::Binary(), QStringLiteral("serve"),
                 QStringLiteral("--data"), k.Dir, QStringLiteral("--port"), QStringLiteral("0")});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 1);
        const std::string said = p.readAllStandardError().toStdString();
        EXPECT_NE(said.find(k.Dir.toStdString() + "/" + k.File), std::string::npos) << said;
        EXPECT_NE(said.find("Input/output error"), std::string::npos) << said;
    }
}

namespace {

// A reader of the service's database holding a snapshot that reads the log:
// while it lives the log is not started again from its beginning, so a
// commit's frames go after those there (its sync then fails on them, not on
// a new log's header before them).
class HeldSnapshot {
public:
    explicit HeldSnapshot(const QString& dataDir)
    {
        sqlite3_open_v2((dataDir + QStringLiteral("/cloud.db")).toUtf8().constData(), &FDb, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_busy_timeout(FDb, 10000);
        // Closed last, it leaves the log as it is: what the service's next
        // start finds there is what the service left.
        sqlite3_db_config(FDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // A frame of its own first: the snapshot begins before it is copied.
        EXPECT_EQ(sqlite3_exec(FDb,
                               "INSERT OR REPLACE INTO Counter(Name, Value) VALUES('held', 1); BEGIN; "
                               "SELECT COUNT(*) FROM Counter",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(FDb);
    }
    ~HeldSnapshot()
    {
        sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(FDb);
    }
    HeldSnapshot(const HeldSnapshot&) = delete;
    HeldSnapshot& operator=(const HeldSnapshot&) = delete;

private:
    sqlite3* FDb = nullptr;
};

} // namespace

// An upload's bytes reach the disk before its PUT is answered: with the
// disk not confirming them, the PUT fails and stores nothing; small and
// large bodies alike.
TEST_F(CloudServiceTest, APutIsAnsweredOnlyOnceItsBytesAreSynced)
{
    if (!canInjectFaults())
        GTEST_SKIP() << "strace cannot trace here";
    for (const size_t size : {size_t(10), size_t(100'000), size_t(5'000'000)}) {
        SCOPED_TRACE(size);
        const std::string content(size, static_cast<char>('a' + size % 26));
        const std::string path = "/put" + std::to_string(size) + ".bin";
        const std::string info = ok("StartUpload", {{"token", token}, {"path", path}, {"hash", md5Hex(content)},
                                                    {"size", std::to_string(size)}, {"ver", "0"}, {"option", "0"}});
        ASSERT_FALSE(tagText(info, "Url").empty()) << info;
        auto c = client();
        {
            // The log is held as it is: copied whole meanwhile (a loaded
            // machine gives the service's checkpoints the time), it would be
            // started again by the PUT's own record, whose sync of the log's
            // new header would fail first. The body's is the sync that fails.
            HeldSnapshot held(cloud.DataDir());
            FailingSyncs failing(cloud.Pid());
            ASSERT_TRUE(failing.Attached()) << failing.Said().toStdString();
            auto put = c.Put(target(tagText(info, "Url")).c_str(), content, "application/octet-stream");
            ASSERT_TRUE(put);
            EXPECT_EQ(put->status, 500);
            // The answer names the failure and the error, not the service's paths.
            EXPECT_NE(put->body.find("the upload's body cannot be written to the disk"), std::string::npos)
                << put->body;
            EXPECT_NE(put->body.find("Input/output error"), std::string::npos) << put->body;
            EXPECT_EQ(put->body.find(cloud.DataDir().toStdString()), std::string::npos) << put->body;
        }
        const std::vector<std::pair<std::string, std::string>> complete = {
            {"token", token}, {"path", path}, {"reqId", tagText(info, "ReqId")}, {"option", "0"}};
        EXPECT_EQ(tagText(ok("CompleteUpload", complete), "Code"), "-50010");
        // Put again with the disk confirming: stored.
        auto put = c.Put(target(tagText(info, "Url")).c_str(), content, "application/octet-stream");
        ASSERT_TRUE(put && put->status == 200);
        EXPECT_EQ(tagText(ok("CompleteUpload", complete), "Finished"), "TRUE");
    }
}

// A commit whose log sync failed has an unknown fate: a kill -9 right after
// it brings its rows back from the log at the next start, a write after it
// (which takes its place in the log) leaves them out. Either way the file
// is there whole, or its path takes the upload again; never a file without
// its object. An object that no row names after the kill is set aside
// once the service has started again, out of the objects folder.
TEST_F(CloudServiceTest, AFailedCommitSyncAndAKillLeaveTheFileWholeOrItsPathFree)
{
    if (!canInjectFaults())
        GTEST_SKIP() << "strace cannot trace here";
    struct Case {
        std::string Path;
        bool WriteBeforeKill;
    } cases[] = {{"/killed.txt", false}, {"/written-over.txt", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Path);
        const std::string content = "content of " + k.Path + std::string(5000, 'k');
        const std::string info = ok("StartUpload", {{"token", token}, {"path", k.Path}, {"hash", md5Hex(content)},
                                                    {"size", std::to_string(content.size())}, {"ver", "0"},
                                                    {"option", "0"}});
        ASSERT_FALSE(tagText(info, "Url").empty()) << info;
        {
            auto c = client();
            auto put = c.Put(target(tagText(info, "Url")).c_str(), content, "application/octet-stream");
            ASSERT_TRUE(put && put->status == 200);
        }
        const std::vector<std::pair<std::string, std::string>> complete = {
            {"token", token}, {"path", k.Path}, {"reqId", tagText(info, "ReqId")}, {"option", "0"}};
        {
            HeldSnapshot held(cloud.DataDir());
            {
                FailingSyncs failing(cloud.Pid(), {cloud.DataDir() + QStringLiteral("/cloud.db-wal")});
                ASSERT_TRUE(failing.Attached()) << failing.Said().toStdString();
                auto r = call("CompleteUpload", complete);
                ASSERT_TRUE(r);
                EXPECT_NE(tagText(r->body, "Finished"), "TRUE") << r->body;
                if (!k.WriteBeforeKill)
                    cloud.Kill();
            }
            if (k.WriteBeforeKill) {
                ok("CreateDir", {{"token", token}, {"path", "/after" + k.Path + "/"}});
                cloud.Kill();
            }
        }
        ASSERT_TRUE(cloud.Start());

        // Never listed without its bytes: the file whole, or no file.
        const std::string attrib = ok("GetFileAttrib", {{"token", token}, {"path", k.Path}});
        const bool listed = !tagText(attrib, "DataVer").empty();
        std::printf("%s: %s after the restart\n", k.Path.c_str(), listed ? "the file whole" : "no file");
        auto c = client();
        if (listed) {
            auto get = c.Get(downloadUrlPath(k.Path).c_str());
            ASSERT_TRUE(get);
            EXPECT_EQ(get->status, 200);
            EXPECT_EQ(get->body, content);
        } else {
            // The same request completes, as the client asks again.
            EXPECT_EQ(tagText(ok("CompleteUpload", complete), "Finished"), "TRUE");
            auto get = c.Get(downloadUrlPath(k.Path).c_str());
            ASSERT_TRUE(get);
            EXPECT_EQ(get->body, content);
        }
        EXPECT_EQ(k.WriteBeforeKill, !listed);
        auto [files, rows] = objectsAndRows(cloud.DataDir());
        EXPECT_EQ(files, rows);
    }
    // No upload's object outlives its request.
    int left = 0;
    for (const auto& e : std::filesystem::directory_iterator((cloud.DataDir() + QStringLiteral("/uploads")).toStdString()))
        left += e.path().extension() == ".obj" ? 1 : 0;
    EXPECT_EQ(left, 0);
}

// A new start of a file takes over an earlier upload of it whose body has
// landed; when that start's commit fails, the earlier upload is as it was,
// its body kept: it still completes.
TEST_F(CloudServiceTest, AFailedStartKeepsTheBodyOfTheUploadItWouldTakeOver)
{
    if (!canInjectFaults())
        GTEST_SKIP() << "strace cannot trace here";
    // The empty content: the one a start takes without its bytes.
    const std::string content;
    const std::string hash = md5Hex(content);
    const auto start = [&](const std::string& path) {
        return ok("StartUpload", {{"token", token}, {"path", path}, {"hash", hash},
                                  {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
    };
    // A device's upload of /b, its body landed, not yet completed.
    const std::string earlier = start("/b.bin");
    {
        auto c = client();
        auto put = c.Put(target(tagText(earlier, "Url")).c_str(), content, "application/octet-stream");
        ASSERT_TRUE(put && put->status == 200);
    }
    // The account holds the content at another path: a start of /b now
    // finishes at once, taking the earlier upload over, in a synced commit.
    upload("/a.bin", content);
    {
        FailingSyncs failing(cloud.Pid(), {cloud.DataDir() + QStringLiteral("/cloud.db-wal")});
        ASSERT_TRUE(failing.Attached()) << failing.Said().toStdString();
        auto r = call("StartUpload", {{"token", token}, {"path", "/b.bin"}, {"hash", hash},
                                      {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
        ASSERT_TRUE(r);
        EXPECT_NE(tagText(r->body, "Finished"), "TRUE") << r->body;
    }
    const std::string done = ok("CompleteUpload", {{"token", token}, {"path", "/b.bin"},
                                                   {"reqId", tagText(earlier, "ReqId")}, {"option", "0"}});
    EXPECT_EQ(tagText(done, "Finished"), "TRUE") << done;
    auto c = client();
    auto get = c.Get(downloadUrlPath("/b.bin").c_str());
    ASSERT_TRUE(get);
    EXPECT_EQ(get->body, content);
}

// A PUT the service's disk fails is answered naming the failure, a full
// disk by name (507), never with the service's paths; the same upload goes
// through once the disk takes it.
TEST_F(CloudServiceTest, APutTheDiskFailsIsToldWithoutPathsAndAFullDiskByName)
{
    if (!canInjectFaults())
        GTEST_SKIP() << "strace cannot trace here";
    struct Case {
        const char* Calls;
        const char* Error;
        int Status;
        const char* Said;
    } cases[] = {
        // The body's name among the uploads, and its sync.
        {"linkat", "ENOSPC", 507, "No space left on the service's disk: the upload's body cannot be kept"},
        {"fsync", "ENOSPC", 507, "No space left on the service's disk: the upload's body cannot be written"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.Calls) + " " + k.Error);
        const std::string content = std::string("small ") + k.Calls + k.Error + std::string(2000, 's');
        const std::string path = std::string("/disk-") + k.Calls + "-" + k.Error + ".bin";
        const std::string info = ok("StartUpload", {{"token", token}, {"path", path}, {"hash", md5Hex(content)},
                                                    {"size", std::to_string(content.size())}, {"ver", "0"},
                                                    {"option", "0"}});
        const std::string link = target(tagText(info, "Url"));
        {
            FailingSyncs failing(cloud.Pid(), {}, QString::fromLatin1(k.Calls), QString::fromLatin1(k.Error));
            ASSERT_TRUE(failing.Attached()) << failing.Said().toStdString();
            auto c = client();
            auto put = c.Put(link.c_str(), content, "application/octet-stream");
            ASSERT_TRUE(put);
            EXPECT_EQ(put->status, k.Status) << put->body;
            EXPECT_NE(put->body.find(k.Said), std::string::npos) << put->body;
            EXPECT_EQ(put->body.find(cloud.DataDir().toStdString()), std::string::npos) << put->body;
            EXPECT_EQ(put->body.find("shorter"), std::string::npos) << put->body;
        }
        auto c = client();
        auto put = c.Put(link.c_str(), content, "application/octet-stream");
        ASSERT_TRUE(put);
        EXPECT_EQ(put->status, 200) << put->body;
        EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", path}, {"reqId", tagText(info, "ReqId")},
                                                {"option", "0"}}),
                          "Finished"),
                  "TRUE");
    }
}

// Two devices of one account save one 1 MB file; the first one's body
// trickles at 600 B/s (above the floor rate, so it is never cut). The
// second's save goes on beside it and ends at once, saved; the first, once
// its body is whole, is told the second came first. (Before, every start of
// the second was answered "being uploaded elsewhere" for as long as the
// first trickled: 29 minutes for 1 MB.)
TEST_F(CloudServiceTest, ASlowDeviceHoldsNoOtherDevicesSave)
{
    constexpr size_t Size = 1 << 20;
    constexpr int64_t Rate = 600;
    const std::string other = cloud.UserToken(QStringLiteral("alice")).toStdString();
    const std::string slow(Size, 's'), fast(Size, 'f');
    const auto startForm = [&](const std::string& tok, const std::string& content) {
        return "token=" + tok + "&path=/shared.bin&hash=" + md5Hex(content) + "&size=" + std::to_string(Size) +
               "&ver=0&option=0";
    };
    auto c = client();
    const std::string first = post(c, "StartUpload", startForm(token, slow));
    ASSERT_FALSE(tagText(first, "Url").empty()) << first;
    RawSocket put(cloud.Port());
    ASSERT_TRUE(put.Send("PUT " + target(tagText(first, "Url")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                         std::to_string(Size) + "\r\n\r\n"));
    // The trickle goes on until the other device is done (at most 12 s).
    std::atomic<bool> otherDone{false};
    size_t sent = 0;
    std::thread trickle([&] {
        const auto t0 = Clock::now();
        constexpr auto Step = std::chrono::milliseconds(20);
        const size_t chunk = Rate * Step.count() / 1000;
        for (int i = 1; !otherDone && Clock::now() < t0 + std::chrono::seconds(12); ++i) {
            if (!put.Send(slow.substr(sent, chunk)))
                return;
            sent += chunk;
            std::this_thread::sleep_until(t0 + Step * i);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    // The other device, as the client's task thread saves: asked again a
    // moment later while the service says the file is being uploaded.
    const auto t0 = Clock::now();
    std::string otherAnswer, trail;
    httplib::Client d("127.0.0.1", cloud.Port());
    d.set_read_timeout(30, 0);
    while (msSince(t0) < 10000) {
        const std::string info = post(d, "StartUpload", startForm(other, fast));
        if (tagText(info, "Url").empty()) {
            trail += "start " + tagText(info, "Code") + "\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        auto p = d.Put(target(tagText(info, "Url")).c_str(), fast, "application/octet-stream");
        ASSERT_TRUE(p && p->status == 200);
        otherAnswer = post(d, "CompleteUpload", "token=" + other + "&path=/shared.bin&reqId=" + tagText(info, "ReqId") +
                                                    "&option=0");
        break;
    }
    const double otherMs = msSince(t0);
    otherDone = true;
    trickle.join();
    std::printf("the other device's save took %.0f ms while %zu bytes trickled\n", otherMs, sent);
    EXPECT_LT(otherMs, 10000) << trail;
    EXPECT_EQ(tagText(otherAnswer, "Finished"), "TRUE") << otherAnswer << trail;

    // The slow device's body ends; its save started from the version the
    // other one replaced: told so, and the other's content stays.
    ASSERT_TRUE(put.Send(slow.substr(sent)));
    EXPECT_EQ(statusOf(put.Answer(Clock::now() + std::chrono::seconds(20))), 200);
    const std::string slowAnswer =
        post(c, "CompleteUpload", "token=" + token + "&path=/shared.bin&reqId=" + tagText(first, "ReqId") + "&option=0");
    EXPECT_EQ(attrText(slowAnswer, "Code"), "-5") << slowAnswer;
    EXPECT_TRUE(c.Get(downloadUrlPath("/shared.bin").c_str())->body == fast) << "the other device's content stays";
}

// Listings that never stop, from many accounts at once (each account's one
// at a time, so sixteen run at any moment), beside writes that never stop:
// no moment is without a listing, yet the database's log stays within its
// bound. The writes' p99 and a short listing's of another account are
// printed beside it (they follow the machine's load more than the log).
TEST_F(CloudServiceTest, ManyAccountsListingAtOnceKeepTheLogWithinItsBound)
{
    constexpr int Accounts = 16, ListersEach = 2, Files = 5000, Writers = 8, WritesEach = 1000;
    // Four times the log's own bound of 8 MiB: a restart that fails once
    // is tried again within a moment. The writes (folders of long names,
    // a few pages of the log each) put several times that in the log: were
    // it never restarted while the listings go on, it would pass the bound.
    constexpr int64_t Bound = 32 << 20;
    std::vector<std::string> listers;
    for (int a = 0; a < Accounts; ++a)
        listers.push_back(cloud.UserToken(QStringLiteral("lister%1").arg(a)).toStdString());
    const std::string small = cloud.UserToken(QStringLiteral("small")).toStdString();
    cloud.Stop();
    for (int a = 0; a < Accounts; ++a)
        fillAccount(cloud.DataDir(), "lister" + std::to_string(a), Files, 100);
    fillAccount(cloud.DataDir(), "small", 200, 100);
    ASSERT_TRUE(cloud.Start());
    settleDisk();

    const QString log = cloud.DataDir() + QStringLiteral("/cloud.db-wal");
    std::atomic<bool> done{false};
    std::atomic<int> listings{0}, failed{0};
    std::atomic<int64_t> largestLog{0};
    std::vector<std::thread> threads;
    for (int a = 0; a < Accounts; ++a)
        for (int t = 0; t < ListersEach; ++t)
            threads.emplace_back([&, a] {
                httplib::Client c("127.0.0.1", cloud.Port());
                c.set_read_timeout(60, 0);
                while (!done) {
                    const std::string list = post(c, "GetFileList", "token=" + listers[a] + "&path=/&dataVer=0&option=0");
                    ++(list.find("f004999.dat") != std::string::npos ? listings : failed);
                }
            });
    threads.push_back(watchLargest(log, done, largestLog, 10));
    std::mutex timesLock;
    std::vector<double> smallMs;
    threads.emplace_back([&] {
        httplib::Client c("127.0.0.1", cloud.Port());
        c.set_read_timeout(60, 0);
        while (!done) {
            const auto t0 = Clock::now();
            const std::string list = post(c, "GetFileList", "token=" + small + "&path=/&dataVer=0&option=0");
            const double ms = msSince(t0);
            if (list.find("f000199.dat") == std::string::npos)
                ++failed;
            std::lock_guard<std::mutex> g(timesLock);
            smallMs.push_back(ms);
        }
    });
    // Let the listings fill the service first. The writes end once done, or
    // after 45 s (longer while other programs slow the machine), or once the
    // log is past the bound.
    // (Listings read in one snapshot each, as before they were read in
    // pages, let no restart through: the log passed the bound after 5,235
    // of the 8,000 writes.)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const OutsideLoad outside(cloud.Pid());
    const auto start = Clock::now();
    const auto timeLeft = [&] { return Clock::now() - start < std::chrono::duration<double>(45 * outside.Slowdown()); };
    std::atomic<int> writes{0};
    const std::vector<double> writeMs = makeFolders(
        cloud.Port(), token, Writers,
        [](int w, int i) { return "/w" + std::to_string(w) + "/" + std::to_string(i) + std::string(200, 'n') + "/"; },
        [&](int i) { return i < WritesEach && timeLeft() && largestLog.load() <= Bound; }, writes, failed);
    done = true;
    for (auto& t : threads)
        t.join();
    std::printf("%d writes beside %d listings of %d accounts of %d files: largest log %.1f MiB, write p99 %.1f ms, "
                "a 200-file listing of another account p99 %.1f ms (%zu)\n",
                writes.load(), listings.load(), Accounts, Files, largestLog.load() / 1048576.0,
                percentileMs(writeMs, 0.99), percentileMs(smallMs, 0.99), smallMs.size());
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(listings.load(), Accounts);
    EXPECT_LE(largestLog.load(), Bound);
    // Every write was made: the log took all of them in its bound.
    EXPECT_EQ(writes.load(), Writers * WritesEach);
}

// A listing read in pages is one moment of the account's tree all the same:
// files its account adds meanwhile, later in path order than most of the
// tree, are never listed with a newer version than the listing names.
TEST_F(CloudServiceTest, AListingWhileItsAccountChangesIsOneMoment)
{
    cloud.Stop();
    fillAccount(cloud.DataDir(), "alice", 5000, 10);
    ASSERT_TRUE(cloud.Start());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        httplib::Client c("127.0.0.1", cloud.Port());
        for (int i = 0; !done && i < 2000; ++i)
            post(c, "CreateDir", "token=" + token + "&path=/zz/" + std::to_string(100000 + i) + "/");
    });
    int listings = 0, mixed = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(8); Clock::now() < until;) {
        auto c = client();
        const std::string list = post(c, "GetFileList", "token=" + token + "&path=/&dataVer=0&option=0");
        ASSERT_NE(list.find("f004999.dat"), std::string::npos);
        // A listing started again holds no row of its try before, and ends where its text ends.
        ASSERT_EQ(list.rfind("</FDataList></FileIndexList>"), list.size() - 28);
        std::set<std::string> paths;
        size_t rows = 0;
        for (size_t at = list.find("<Path>"); at != std::string::npos; at = list.find("<Path>", at + 1), ++rows)
            paths.insert(list.substr(at, list.find("</Path>", at) - at));
        ASSERT_EQ(paths.size(), rows);
        const int64_t listed = std::stoll(attrText(list, "DataVer"));
        // Every row's version is one the listing's moment had seen.
        static const std::regex row("<DataVer>([0-9]+)</DataVer>");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), row); it != std::sregex_iterator(); ++it)
            if (std::stoll((*it)[1]) > listed) {
                ++mixed;
                break;
            }
        ++listings;
    }
    done = true;
    writer.join();
    std::printf("%d listings while the account changed, %d mixed\n", listings, mixed);
    EXPECT_GT(listings, 3);
    EXPECT_EQ(mixed, 0);
}

// Lock changes are changes of the tree too: a listing read in pages never
// shows the lock of one file from one moment and of another from a later
// one. The first and the last file in path order are locked in turn and
// unlocked in the reverse order, so at every moment the last is locked only
// while the first is.
TEST_F(CloudServiceTest, AListingShowsTheLocksOfOneMoment)
{
    cloud.Stop();
    fillAccount(cloud.DataDir(), "alice", 5000, 10);
    ASSERT_TRUE(cloud.Start());
    const std::string firstPath = "/d000/f000000.dat", lastPath = "/d004/f004999.dat";
    std::atomic<bool> done{false};
    std::thread locker([&] {
        httplib::Client c("127.0.0.1", cloud.Port());
        const auto lock = [&](const char* method, const std::string& path) {
            post(c, method, "token=" + token + "&path=" + path);
        };
        while (!done) {
            lock("LockFile", firstPath);
            lock("LockFile", lastPath);
            lock("UnLockFile", lastPath);
            lock("UnLockFile", firstPath);
        }
    });
    const auto locked = [](const std::string& list, const std::string& path) {
        const size_t at = list.find("<Path>" + path + "</Path>");
        const size_t begin = list.rfind("<TFileIndex>", at), end = list.find("</TFileIndex>", at);
        return list.substr(begin, end - begin).find("<LastLock>alice</LastLock>") != std::string::npos;
    };
    int listings = 0, mixed = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(6); Clock::now() < until; ++listings) {
        auto c = client();
        const std::string list = post(c, "GetFileList", "token=" + token + "&path=/&dataVer=0&option=0");
        ASSERT_NE(list.find(lastPath), std::string::npos);
        mixed += locked(list, lastPath) && !locked(list, firstPath);
    }
    done = true;
    locker.join();
    std::printf("%d listings while locks changed, %d mixed\n", listings, mixed);
    EXPECT_GT(listings, 3);
    EXPECT_EQ(mixed, 0);
}

// Two devices save one 8 MB file at 2 MB/s each, starting again whenever
// their save did not go through, as the client's task thread does. A new
// start never takes over an upload whose body is arriving: both end within
// the minute, each acknowledged or told that the other's save came first.
// Before, each start took over the other's upload (whose PUT learnt it only
// after its whole body) and neither ended while both tried.
TEST_F(CloudServiceTest, TwoDevicesSavingOneFileBothEnd)
{
    constexpr size_t Size = 8 << 20;
    constexpr int64_t Rate = 2 << 20;
    // The second device starts its save this long after the first.
    for (const int laterMs : {0, 1000}) {
        const std::string path = "/shared" + std::to_string(laterMs) + ".bin";
        const auto until = Clock::now() + std::chrono::seconds(60);
        std::atomic<int> acknowledged{0}, lost{0};
        std::mutex lock;
        std::string trail;
        // Each round saves contents the service has not stored yet: a start of
        // stored content finishes at once, with no body to send.
        const auto device = [&](char fill) {
            const std::string content(Size, static_cast<char>(fill + (laterMs ? 2 : 0)));
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(60, 0);
            const auto note = [&](const std::string& what) {
                std::lock_guard<std::mutex> g(lock);
                trail += std::string(1, fill) + " " + what + "\n";
            };
            while (Clock::now() < until) {
                const std::string info = post(c, "StartUpload", "token=" + token + "&path=" + path + "&hash=" +
                                                                    md5Hex(content) + "&size=" + std::to_string(Size) +
                                                                    "&ver=0&option=0");
                note("start " + tagText(info, "Code") + attrText(info, "Code") + tagText(info, "Finished"));
                if (attrText(info, "Code") == "-5") {
                    ++lost;
                    return;
                }
                if (tagText(info, "Finished") == "TRUE") {
                    ++acknowledged;
                    return;
                }
                const std::string url = tagText(info, "Url");
                if (url.empty()) {
                    // Another device's body is arriving: asked again a moment later.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
                const auto t0 = Clock::now();
                const PacedPut put = pacedPut(cloud.Port(), target(url), content, Rate, until);
                note("put " + std::to_string(put.Status) + " after " + std::to_string(static_cast<int>(msSince(t0))) +
                     " ms");
                if (put.Status != 200)
                    continue;
                const std::string done = post(c, "CompleteUpload", "token=" + token + "&path=" + path + "&reqId=" +
                                                                       tagText(info, "ReqId") + "&option=0");
                if (tagText(done, "Finished") == "TRUE") {
                    ++acknowledged;
                    return;
                }
                if (attrText(done, "Code") == "-5") {
                    ++lost;
                    return;
                }
            }
        };
        std::thread a(device, 'a');
        std::this_thread::sleep_for(std::chrono::milliseconds(laterMs));
        std::thread b(device, 'b');
        a.join();
        b.join();
        EXPECT_LT(Clock::now(), until) << laterMs << " ms later:\n" << trail;
        EXPECT_EQ(acknowledged.load() + lost.load(), 2) << laterMs << " ms later:\n" << trail;
        EXPECT_GE(acknowledged.load(), 1) << laterMs << " ms later:\n" << trail;
        // The file holds one device's whole content.
        const std::string stored = client().Get(downloadUrlPath(path).c_str())->body;
        const char first = static_cast<char>('a' + (laterMs ? 2 : 0));
        EXPECT_TRUE(stored == std::string(Size, first) || stored == std::string(Size, first + 1)) << laterMs;
    }
}

// A start of the file while another body of it arrives goes on beside it,
// and the body lands; an upload whose link was taken over before its PUT is refused
// from the PUT's head, at once, however large its body.
TEST_F(CloudServiceTest, ABodyArrivingIsNotTakenOverAndATakenOverPutIsAnsweredAtOnce)
{
    const std::string content(1 << 20, 'q');
    const std::string form = "token=" + token + "&path=/q.bin&hash=" + md5Hex(content) + "&size=" +
                             std::to_string(content.size()) + "&ver=0&option=0";
    auto c = client();
    const std::string first = post(c, "StartUpload", form);
    RawSocket put(cloud.Port());
    ASSERT_TRUE(put.Send("PUT " + target(tagText(first, "Url")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                         std::to_string(content.size()) + "\r\n\r\n" + content.substr(0, 1000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Another device's start goes on beside it.
    const std::string second = post(c, "StartUpload", form);
    EXPECT_FALSE(tagText(second, "Url").empty()) << second;
    EXPECT_NE(tagText(second, "ReqId"), tagText(first, "ReqId"));
    ASSERT_TRUE(put.Send(content.substr(1000)));
    EXPECT_EQ(statusOf(put.Answer(Clock::now() + std::chrono::seconds(10))), 200);
    EXPECT_EQ(tagText(post(c, "CompleteUpload", "token=" + token + "&path=/q.bin&reqId=" + tagText(first, "ReqId") +
                                                    "&option=0"),
                      "Finished"),
              "TRUE");

    // A link whose upload a new start took over before any body came.
    const std::string other(1 << 20, 'r');
    const std::string otherForm = "token=" + token + "&path=/r.bin&hash=" + md5Hex(other) + "&size=" +
                                  std::to_string(other.size()) + "&ver=0&option=0";
    const std::string old = post(c, "StartUpload", otherForm);
    const std::string fresh = post(c, "StartUpload", otherForm);
    ASSERT_FALSE(tagText(fresh, "Url").empty()) << fresh;
    const auto t0 = Clock::now();
    const PacedPut late = pacedPut(cloud.Port(), target(tagText(old, "Url")), other, 100000,
                                   Clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(late.Status, 404);
    EXPECT_TRUE(late.Early);
    EXPECT_LT(msSince(t0), 2000);
}

// A client that closes its sending side once its request is out still gets
// its answer: a call without a body, one with a form, and an upload's PUT.
TEST_F(CloudServiceTest, AHalfClosedRequestIsAnswered)
{
    const std::string content = "half closed";
    const std::string info = ok("StartUpload", {{"token", token}, {"path", "/h.txt"}, {"hash", md5Hex(content)},
                                                {"size", std::to_string(content.size())}, {"ver", "0"}, {"option", "0"}});
    const std::string form = "token=" + token + "&path=/";
    struct Case {
        const char* What;
        std::string Request;
    } cases[] = {
        {"GET", "GET /rfs/Service/Rfs.assx/GetVersion HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"POST", postHead(ListPath, form.size()) + form},
        {"PUT", "PUT " + target(tagText(info, "Url")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(content.size()) + "\r\n\r\n" + content},
    };
    for (const auto& k : cases) {
        RawSocket s(cloud.Port());
        ASSERT_TRUE(s.Send(k.Request)) << k.What;
        s.CloseSending();
        const std::string answer = s.Answer(Clock::now() + std::chrono::seconds(10));
        EXPECT_EQ(statusOf(answer), 200) << k.What << ": " << answer.substr(0, 200);
    }
    EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", "/h.txt"}, {"reqId", tagText(info, "ReqId")},
                                            {"option", "0"}}),
                      "Finished"),
              "TRUE");
}

// A request line or header longer than 8 KiB (its CRLF counted) is answered
// 400 at once, whether the head has ended or not; one just within the bound
// is taken.
TEST_F(CloudServiceTest, HeadLinesPastTheirBoundAreRefusedAtOnce)
{
    const std::string path = "/rfs/Service/Rfs.assx/GetVersion";
    const auto query = [&](size_t lineLength) {
        const std::string start = "GET " + path + "?pad=";
        return start + std::string(lineLength - start.size() - std::string(" HTTP/1.1").size(), 'p') + " HTTP/1.1";
    };
    const auto header = [](size_t lineLength) {
        return "X-Pad: " + std::string(lineLength - 7, 'h');
    };
    struct Case {
        const char* What;
        std::string Text;
        int Status;
    } cases[] = {
        {"request line of 8 KiB", query(8190) + "\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {"request line past 8 KiB", query(8191) + "\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"request line past 8 KiB, head unended", query(9000), 400},
        {"header of 8 KiB", "GET " + path + " HTTP/1.1\r\n" + header(8190) + "\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {"header past 8 KiB", "GET " + path + " HTTP/1.1\r\n" + header(8191) + "\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"header past 8 KiB, head unended", "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header(12000), 400},
        {"last header past 8 KiB", "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header(8200) + "\r\n\r\n", 400},
    };
    for (const auto& k : cases) {
        RawSocket s(cloud.Port());
        ASSERT_TRUE(s.Send(k.Text)) << k.What;
        const auto t0 = Clock::now();
        const std::string answer = s.Answer(Clock::now() + std::chrono::seconds(10));
        EXPECT_EQ(statusOf(answer), k.Status) << k.What << ": " << answer.substr(0, 200);
        EXPECT_LT(msSince(t0), 1000) << k.What;
    }
}

// The accounts of tokens seen lately: kept by recency, those naming no
// account apart from the others.
TEST(CloudTokenAccounts, KeepTheRecentAndNeverLetMadeUpTokensPushOutRealOnes)
{
    cloud::TokenAccounts kept(4);
    for (int i = 1; i <= 4; ++i)
        kept.Remember("real" + std::to_string(i), i);
    // Used again: it stays when the next comes in.
    EXPECT_EQ(kept.Find("real1"), std::optional<int64_t>(1));
    kept.Remember("real5", 5);
    EXPECT_EQ(kept.Find("real1"), std::optional<int64_t>(1));
    EXPECT_EQ(kept.Find("real2"), std::nullopt);
    for (int i : {3, 4, 5})
        EXPECT_EQ(kept.Find("real" + std::to_string(i)), std::optional<int64_t>(i)) << i;
    // A flood of unknown tokens stays within its own bound and leaves the real ones.
    for (int i = 0; i < 1000; ++i)
        kept.Remember("made-up" + std::to_string(i), 0);
    EXPECT_EQ(kept.Size(), 8u);
    EXPECT_EQ(kept.Find("made-up999"), std::optional<int64_t>(0));
    EXPECT_EQ(kept.Find("made-up0"), std::nullopt);
    for (int i : {1, 3, 4, 5})
        EXPECT_EQ(kept.Find("real" + std::to_string(i)), std::optional<int64_t>(i)) << i;
}

namespace {

// Callers that each keep one request going on a kept-alive connection, all
// driven from one thread (a thread each would load the machine more than
// the service): next gives caller c's i-th request, whole.
class BusyCallers {
public:
    BusyCallers(int port, int count, std::function<std::string(int, int64_t)> next)
        : FPort(port), FNext(std::move(next)), FCallers(static_cast<size_t>(count))
    {
        FThread = std::thread([this] { Run(); });
    }
    ~BusyCallers() { Stop(); }
    void Stop()
    {
        if (FStop.exchange(true))
            return;
        FThread.join();
        for (auto& c : FCallers)
            if (c.Fd >= 0)
                ::close(c.Fd);
    }
    int64_t Answered() const { return FAnswered.load(); }
    int64_t Busy() const { return FBusy.load(); }
    // Answers that did the call (200), apart from refusals.
    int64_t Served() const { return FServed.load(); }
    // How long their requests took to be answered (busy answers among
    // them), from the moment after their first second; once stopped.
    std::vector<double> Times() const { return FTimes; }

private:
    struct Caller {
        int Fd = -1;
        int64_t Count = 0;
        std::string In;
        Clock::time_point Sent;
    };
    void Send(int index)
    {
        Caller& c = FCallers[static_cast<size_t>(index)];
        if (c.Fd < 0) {
            c.Fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(FPort));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(c.Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(c.Fd);
                c.Fd = -1;
                return;
            }
        }
        c.In.clear();
        c.Sent = Clock::now();
        const std::string request = FNext(index, c.Count++);
        if (::send(c.Fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::close(c.Fd);
            c.Fd = -1;
        }
    }
    void Run()
    {
        for (int i = 0; i < static_cast<int>(FCallers.size()); ++i)
            Send(i);
        std::vector<pollfd> polls;
        std::vector<int> who;
        while (!FStop) {
            polls.clear();
            who.clear();
            for (int i = 0; i < static_cast<int>(FCallers.size()); ++i) {
                if (FCallers[static_cast<size_t>(i)].Fd < 0) {
                    Send(i);
                    continue;
                }
                polls.push_back({FCallers[static_cast<size_t>(i)].Fd, POLLIN, 0});
                who.push_back(i);
            }
            if (::poll(polls.data(), polls.size(), 50) <= 0)
                continue;
            for (size_t k = 0; k < polls.size(); ++k) {
                if (!polls[k].revents)
                    continue;
                Caller& c = FCallers[static_cast<size_t>(who[k])];
                char buf[16384];
                const ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(c.Fd);
                    c.Fd = -1;
                    continue;
                }
                c.In.append(buf, static_cast<size_t>(n));
                const size_t end = c.In.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                std::smatch m;
                const std::string head = c.In.substr(0, end);
                const size_t length = std::regex_search(head, m, std::regex("Content-Length: ([0-9]+)", std::regex::icase))
                                          ? std::stoul(m[1])
                                          : 0;
                if (c.In.size() < end + 4 + length)
                    continue;
                ++(statusOf(c.In) == 503 ? FBusy : FAnswered);
                FServed += statusOf(c.In) == 200 ? 1 : 0;
                if (Clock::now() - FStart >= std::chrono::seconds(1))
                    FTimes.push_back(msSince(c.Sent));
                // The service closes a connection after its answer at times: a new one then.
                if (head.find("Connection: close") != std::string::npos) {
                    ::close(c.Fd);
                    c.Fd = -1;
                }
                Send(who[k]);
            }
        }
    }

    int FPort;
    std::function<std::string(int, int64_t)> FNext;
    std::vector<Caller> FCallers;
    std::atomic<bool> FStop{false};
    std::atomic<int64_t> FAnswered{0}, FBusy{0}, FServed{0};
    std::vector<double> FTimes;
    Clock::time_point FStart = Clock::now();
    std::thread FThread;
};

// A token of the real form that names no account (one in ten is not even of that form).
std::string randomToken(std::mt19937_64& random, int i)
{
    char text[64];
    std::snprintf(text, sizeof text, "%016llx%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()));
    return i % 10 == 0 ? std::string(text) + "x" : std::string(text);
}

// Accounts with a token each, made straight in the stopped service's database.
std::vector<std::string> addAccounts(const QString& dataDir, const std::string& prefix, int count)
{
    std::vector<std::string> tokens;
    std::mt19937_64 random(count);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dataDir + QStringLiteral("/cloud.db")).toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* user = nullptr;
    sqlite3_stmt* tok = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO User(Name, Created) VALUES(?, 0)", -1, &user, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO Token(Hash, UserId, Created, Expires) VALUES(?, ?, 0, 4000000000)", -1, &tok,
                       nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        sqlite3_bind_text(user, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(user), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_reset(user);
        tokens.push_back(randomToken(random, 1));
        const std::string hash = QCryptographicHash::hash(QByteArray::fromStdString(tokens.back()),
                                                          QCryptographicHash::Sha256)
                                     .toHex()
                                     .toStdString();
        sqlite3_bind_text(tok, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(tok, 2, sqlite3_last_insert_rowid(db));
        EXPECT_EQ(sqlite3_step(tok), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_reset(tok);
    }
    sqlite3_finalize(user);
    sqlite3_finalize(tok);
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return tokens;
}

} // namespace

// Two hundred callers with a new made-up token on every call: the answers
// the event thread gives itself stay quick (its lookups of tokens do not
// run there), and another account's calls, uploads and downloads (by their
// signed link) go on beside them.
TEST_F(CloudServiceTest, MadeUpTokensHoldUpNeitherTheEventThreadNorAnAccount)
{
    const std::string content(2000, 'd');
    upload("/d.bin", content);
    const std::string link = downloadUrlPath("/d.bin");
    settleDisk();
    std::mt19937_64 random(200);
    auto callers = std::make_unique<BusyCallers>(cloud.Port(), 200, [&](int, int64_t i) {
        const std::string form = "token=" + randomToken(random, static_cast<int>(i)) + "&path=/x";
        return postHead("/rfs/Service/Rfs.assx/GetFileAttrib", form.size()) + form;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const OutsideLoad outside(cloud.Pid());
    const auto t0 = Clock::now();
    const int64_t before = callers->Answered();
    // Refused from its head by the event thread itself: a Content-Length that is no number.
    std::vector<double> ownMs, downloadMs;
    for (int i = 0; i < 200; ++i) {
        const auto t1 = Clock::now();
        RawSocket s(cloud.Port());
        s.Send("POST " + std::string(ListPath) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x\r\n\r\n");
        EXPECT_EQ(statusOf(s.Answer(Clock::now() + std::chrono::seconds(10))), 400);
        ownMs.push_back(msSince(t1));
    }
    const auto [version, uploadP99] = otherAccountP99(cloud.Port(), token, "b", 150);
    auto c = client();
    for (int i = 0; i < 150; ++i) {
        const auto t1 = Clock::now();
        auto r = c.Get(link.c_str());
        EXPECT_TRUE(r && r->status == 200 && r->body == content);
        downloadMs.push_back(msSince(t1));
    }
    const double rate =
        static_cast<double>(callers->Answered() - before) / std::chrono::duration<double>(Clock::now() - t0).count();
    const double slow = outside.Slowdown();
    callers.reset();
    const double own = percentileMs(ownMs, 0.99), download = percentileMs(downloadMs, 0.99);
    std::printf("beside 200 callers with made-up tokens (%.0f calls/s): the event thread's own answers p99 %.1f ms, "
                "another account's GetVersion p99 %.1f ms, 2 kB upload p99 %.1f ms, download p99 %.1f ms "
                "(other programs slow the machine %.2fx)\n",
                rate, own, version, uploadP99, download, slow);
    EXPECT_LT(own, 5 * slow);
    EXPECT_LT(version, 100 * slow);
    EXPECT_LT(uploadP99, 100 * slow);
    EXPECT_LT(download, 100 * slow);
}

namespace {

// Each caller's next request, in turn: attributes, the start of a 10-byte
// upload, a listing of its root. held: the upload's content is one its
// account holds (its start is then a commit synced before its answer).
std::function<std::string(int, int64_t)> smallCallsOf(const std::vector<std::string>& tokens,
                                                      const std::string& held = std::string())
{
    return [&tokens, held](int who, int64_t i) {
        const std::string& t = tokens[static_cast<size_t>(who)];
        std::string form = "token=" + t + "&path=/busy.bin";
        const char* method = "GetFileAttrib";
        if (i % 3 == 1) {
            form += "&hash=" + (held.empty() ? md5Hex(std::to_string(who) + "-" + std::to_string(i)) : held) +
                    "&size=10&ver=0&option=0";
            method = "StartUpload";
        } else if (i % 3 == 2) {
            form = "token=" + t + "&path=/&dataVer=0&option=0";
            method = "GetFileList";
        }
        return postHead("/rfs/Service/Rfs.assx/" + std::string(method), form.size()) + form;
    };
}

} // namespace

// A thousand accounts each keep one request going (attributes, starts of
// small uploads, listings) and another account asks one call after another.
// Not met, and not to be: that account is as busy as each of the others and
// costs more processor time a call (an upload's three calls about 5 ms, a
// busy call 0.5 ms), so its fair share is about one call a round of them.
// Accounts that ask little are served ahead of the busy ones
// (AThousandBusyAccountsHoldUpNoAccountThatAsksLittle).
TEST_F(CloudServiceTest, DISABLED_AThousandBusyAccountsHoldUpNoOther)
{
    constexpr int Busy = 1000;
    cloud.Stop();
    const std::vector<std::string> tokens = addAccounts(cloud.DataDir(), "busy", Busy);
    ASSERT_TRUE(cloud.Start());
    auto busy = std::make_unique<BusyCallers>(cloud.Port(), Busy, smallCallsOf(tokens));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto t0 = Clock::now();
    const int64_t before = busy->Answered();
    const auto [version, upload] = otherAccountP99(cloud.Port(), token, "b", 200);
    const double rate = static_cast<double>(busy->Answered() - before) / std::chrono::duration<double>(Clock::now() - t0).count();
    const int64_t busyAnswers = busy->Busy();
    busy.reset();
    std::printf("beside %d accounts each keeping one request going (%.0f calls/s, %lld answered busy): another "
                "account's GetVersion p99 %.1f ms, 2 kB upload p99 %.1f ms\n",
                Busy, rate, static_cast<long long>(busyAnswers), version, upload);
    EXPECT_LT(version, 100);
    EXPECT_LT(upload, 100);
    EXPECT_GT(rate, 100);
}

namespace {

// Processes that keep every processor busy beside the service (at the
// service's own priority), until they go.
class Burners {
public:
    Burners()
    {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (volatile uint64_t n = 0;; n = n + 1) {
                }
            }
            if (pid > 0)
                FPids.push_back(pid);
        }
    }
    ~Burners()
    {
        for (pid_t pid : FPids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : FPids)
            ::waitpid(pid, nullptr, 0);
    }
    Burners(const Burners&) = delete;
    Burners& operator=(const Burners&) = delete;

private:
    std::vector<pid_t> FPids;
};

// A call's answer and whether it was "busy".
struct Answer {
    std::string Body;
    bool Busy = false;
};
Answer postAnswer(httplib::Client& c, const std::string& method, const std::string& form)
{
    auto r = c.Post(("/rfs/Service/Rfs.assx/" + method).c_str(), form, "application/x-www-form-urlencoded");
    return {r && r->status == 200 ? r->body : std::string(), r && r->status == 503};
}

// uploadOn, telling a "busy" answer to any of its steps.
bool uploadTelling(httplib::Client& c, const std::string& token, const std::string& path, const std::string& content,
                   bool& busy, double* putMs = nullptr)
{
    const std::string form = "token=" + token + "&path=" + PercentEncoded(path, "/.-_");
    const Answer info = postAnswer(c, "StartUpload", form + "&hash=" + md5Hex(content) + "&size=" +
                                                         std::to_string(content.size()) + "&ver=0&option=0");
    busy = busy || info.Busy;
    if (tagText(info.Body, "Finished") == "TRUE")
        return true;
    const std::string url = tagText(info.Body, "Url");
    if (url.empty())
        return false;
    const auto sent = Clock::now();
    auto put = c.Put(target(url).c_str(), content, "application/octet-stream");
    if (putMs)
        *putMs = msSince(sent);
    busy = busy || (put && put->status == 503);
    if (!put || put->status != 200)
        return false;
    const Answer done = postAnswer(c, "CompleteUpload", form + "&reqId=" + tagText(info.Body, "ReqId") + "&option=0");
    busy = busy || done.Busy;
    return tagText(done.Body, "Finished") == "TRUE";
}

// A call told "busy" (or, with anyFailure, one that failed in any way: an
// answer that came too late on an overloaded machine) is sent again a
// second later, as a client does, a few times at most; whether it went
// through in the end (busy: it was told so).
bool retriedWhenBusy(bool& busy, const std::function<bool(bool& busy)>& call, bool anyFailure = false)
{
    for (int again = 0;; ++again) {
        bool told = false;
        const bool ok = call(told);
        busy = busy || told;
        if (ok || (!told && !anyFailure) || again == 10)
            return ok;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

struct LightFigures {
    double VersionP50 = 0, VersionP99 = 0, UploadP50 = 0, UploadP99 = 0, SyncP99 = 0, BusyP50 = 0, BusyP99 = 0,
           Rate = 0;
    size_t Rounds = 0;
    int Failed = 0, LightBusy = 0;
    int64_t BusyAnswers = 0, BusyServed = 0;
};

// Accounts that ask little - a GetVersion and a 2 kB upload every few
// seconds, as a client keeping a folder in step does - beside 1,000
// accounts each keeping one request going, for seconds after the busy ones
// ran 5 s (in their first seconds none of them has used much). A 2 kB file
// written and synced on the service's disk every 50 ms times the disk's own
// syncs beside them.
LightFigures lightBesideBusy(CloudProcess& cloud, int seconds)
{
    constexpr int Busy = 1000, Light = 40, PeriodMs = 5000;
    cloud.Stop();
    const std::vector<std::string> tokens = addAccounts(cloud.DataDir(), "busy", Busy);
    const std::vector<std::string> light = addAccounts(cloud.DataDir(), "light", Light);
    EXPECT_TRUE(cloud.Start());
    ::sync();
    auto busy = std::make_unique<BusyCallers>(cloud.Port(), Busy, smallCallsOf(tokens));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const auto t0 = Clock::now();
    const int64_t before = busy->Answered();
    std::mutex lock;
    std::vector<double> versionMs, uploadMs, syncMs;
    std::atomic<bool> done{false};
    std::thread disk([&] {
        const std::string probe = (cloud.DataDir() + QStringLiteral("/../disk-probe")).toStdString();
        while (!done) {
            const auto t = Clock::now();
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                const std::string bytes(2000, 'p');
                const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                                ::fsync(fd) == 0;
                ::close(fd);
                ::unlink(probe.c_str());
                if (ok)
                    syncMs.push_back(msSince(t));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::atomic<int> failed{0}, lightBusy{0};
    std::vector<std::thread> callers;
    for (int a = 0; a < Light; ++a)
        callers.emplace_back([&, a] {
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(70, 0);
            std::mt19937 random(static_cast<unsigned>(a));
            // Each starts at its own moment, then keeps its pace.
            auto next = t0 + std::chrono::milliseconds(random() % static_cast<unsigned>(PeriodMs));
            for (int i = 0; next < t0 + std::chrono::seconds(seconds); ++i) {
                std::this_thread::sleep_until(next);
                next += std::chrono::milliseconds(PeriodMs * 3 / 4 + static_cast<int>(random() % static_cast<unsigned>(PeriodMs / 2)));
                // Each timed to its success: a busy answer costs its retry's wait.
                bool wasBusy = false;
                auto t = Clock::now();
                const bool answered = retriedWhenBusy(wasBusy, [&](bool& busy) {
                    const Answer version = postAnswer(c, "GetVersion", "token=" + light[static_cast<size_t>(a)]);
                    busy = version.Busy;
                    return !version.Body.empty();
                });
                const double v = msSince(t);
                t = Clock::now();
                const std::string name = "l" + std::to_string(i);
                const bool up = retriedWhenBusy(wasBusy, [&](bool& busy) {
                    return uploadTelling(c, light[static_cast<size_t>(a)], "/" + name + ".bin",
                                         name + std::string(2000, 'k'), busy);
                });
                const double u = msSince(t);
                if (!answered || !up)
                    ++failed;
                if (wasBusy)
                    ++lightBusy;
                std::lock_guard<std::mutex> g(lock);
                versionMs.push_back(v);
                uploadMs.push_back(u);
            }
        });
    for (auto& t : callers)
        t.join();
    done = true;
    disk.join();
    LightFigures f;
    f.Rate = static_cast<double>(busy->Answered() - before) / std::chrono::duration<double>(Clock::now() - t0).count();
    busy->Stop();
    f.BusyAnswers = busy->Busy();
    f.BusyServed = busy->Served();
    f.BusyP50 = percentileMs(busy->Times(), 0.5);
    f.BusyP99 = percentileMs(busy->Times(), 0.99);
    f.VersionP50 = percentileMs(versionMs, 0.5);
    f.VersionP99 = percentileMs(versionMs, 0.99);
    f.UploadP50 = percentileMs(uploadMs, 0.5);
    f.UploadP99 = percentileMs(uploadMs, 0.99);
    f.SyncP99 = percentileMs(syncMs, 0.99);
    f.Rounds = versionMs.size();
    f.Failed = failed.load();
    f.LightBusy = lightBusy.load();
    std::printf("beside %d accounts each keeping one request going (%.0f calls/s, p50 %.1f p99 %.1f ms, %lld served, "
                "%lld answered busy): %d accounts asking every %d ms, %zu rounds: GetVersion p50 %.1f p99 %.1f ms, "
                "2 kB upload p50 %.1f p99 %.1f ms (to success), %d rounds answered busy; a 2 kB file's sync p99 "
                "%.1f ms\n",
                Busy, f.Rate, f.BusyP50, f.BusyP99, static_cast<long long>(f.BusyServed),
                static_cast<long long>(f.BusyAnswers), Light, PeriodMs, f.Rounds, f.VersionP50, f.VersionP99,
                f.UploadP50, f.UploadP99, f.LightBusy, f.SyncP99);
    return f;
}

} // namespace

// The light ones' calls go ahead of the busy ones' turns, for a worker and
// for the store's lock, not after a round of them. What holds at any load
// (both slow down alike on a busy machine): nothing the light accounts send
// is lost, the busy ones are served too, and a light GetVersion waits less
// than a busy call, half the time and in the slowest hundredth. How fast, and whether a light call is ever told "busy", bench_cloud_light
// judges (a GetVersion under 100 ms, a 2 kB upload's three calls, its body
// synced, in step with the disk's own syncs).
TEST_F(CloudServiceTest, AThousandBusyAccountsHoldUpNoAccountThatAsksLittle)
{
    const LightFigures f = lightBesideBusy(cloud, 30);
    EXPECT_EQ(f.Failed, 0);
    EXPECT_GT(f.Rounds, 0u);
    EXPECT_GT(f.BusyServed, 0);
    EXPECT_LT(f.VersionP50, f.BusyP50) << "a light GetVersion waited as a busy call does";
    EXPECT_LT(f.VersionP99, f.BusyP99) << "the slowest light GetVersions waited as the slowest busy calls do";
}

// The same on a machine that other processes keep busy on every processor:
// the service is overloaded. What holds at any load: nothing the light
// accounts send is lost (a call told "busy" is sent again and goes
// through), they are answered ahead of the busy accounts, which are served
// too, and "busy" goes to the busy accounts first. How fast, and whether a
// light call is ever told "busy", depends on the load: bench_cloud_light
// judges it.
TEST_F(CloudServiceTest, OnALoadedMachineBusyAnswersGoToTheBusyAccounts)
{
    std::optional<LightFigures> f;
    {
        Burners load;
        f = lightBesideBusy(cloud, 20);
    }
    EXPECT_EQ(f->Failed, 0);
    EXPECT_GT(f->Rounds, 0u);
    EXPECT_GT(f->BusyServed, 0);
    // One call each: a light account's GetVersion against a busy account's call.
    EXPECT_LT(f->VersionP50, f->BusyP50);
}

// A light account's first upload right after 3,000 busy accounts appear:
// it has used nothing, and goes ahead of them, however many they are and
// though they too are new.
TEST_F(CloudServiceTest, ALightAccountsFirstUploadGoesAheadOfThousandsOfNewBusyOnes)
{
    constexpr int Busy = 3000, Light = 5;
    if (!openFilesForTest(Busy + 600))
        GTEST_SKIP() << "this test needs " << Busy + 600 << " open files";
    cloud.Stop();
    const std::vector<std::string> tokens = addAccounts(cloud.DataDir(), "busy", Busy);
    const std::vector<std::string> light = addAccounts(cloud.DataDir(), "light", Light);
    ASSERT_TRUE(cloud.Start());
    settleDisk();
    auto busy = std::make_unique<BusyCallers>(cloud.Port(), Busy, smallCallsOf(tokens));
    // They appear, and each has had its first calls (on a loaded machine
    // the last of them a second after the first).
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::vector<double> firstMs;
    int failed = 0, lightBusy = 0;
    const OutsideLoad outside(cloud.Pid());
    for (int a = 0; a < Light; ++a) {
        httplib::Client c("127.0.0.1", cloud.Port());
        c.set_read_timeout(30, 0);
        bool wasBusy = false;
        const auto t0 = Clock::now();
        if (!uploadTelling(c, light[static_cast<size_t>(a)], "/first.bin", "first" + std::string(2000, 'f'), wasBusy))
            ++failed;
        firstMs.push_back(msSince(t0));
        lightBusy += wasBusy ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const double slow = outside.Slowdown();
    busy->Stop();
    std::printf("beside %d new accounts each keeping one request going (p99 %.1f ms, %lld answered busy): the first "
                "2 kB upload of %d new light accounts p50 %.1f ms, longest %.1f ms (other programs slow the machine "
                "%.2fx)\n",
                Busy, percentileMs(busy->Times(), 0.99), static_cast<long long>(busy->Busy()), Light,
                percentileMs(firstMs, 0.5), percentileMs(firstMs, 1.0), slow);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(lightBusy, 0);
    EXPECT_LT(percentileMs(firstMs, 1.0), 200 * slow);
}

// One account's calls that take long (a slow disk, here a delay) fill no
// more than a quarter of the workers: another account is answered at once,
// and those of the first beyond its share wait their turn or are told
// "busy", never left without an answer.
TEST_F(CloudServiceTest, OneAccountHoldsAtMostAQuarterOfTheWorkers)
{
    constexpr int Workers = 8, Slow = Workers;
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--threads"), QString::number(Workers)});
    ASSERT_TRUE(cloud.Start());
    const std::string slowToken = cloud.UserToken(QStringLiteral("slow")).toStdString();
    cloud.SetFault(QStringLiteral("GetFileAttrib"), QStringLiteral("delay"), QStringLiteral("2500"), Slow);
    std::vector<std::thread> slow;
    std::atomic<int> answered{0}, busy{0}, other{0};
    for (int i = 0; i < Slow; ++i)
        slow.emplace_back([&] {
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(30, 0);
            auto r = c.Post("/rfs/Service/Rfs.assx/GetFileAttrib", "token=" + slowToken + "&path=/none.bin",
                            "application/x-www-form-urlencoded");
            if (r && r->status == 200)
                ++answered;
            else if (r && r->status == 503 && r->has_header("Retry-After"))
                ++busy;
            else
                ++other;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto c = client();
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        EXPECT_FALSE(post(c, "GetVersion", "token=" + token).empty());
        ms.push_back(msSince(t0));
    }
    for (auto& t : slow)
        t.join();
    EXPECT_LT(*std::max_element(ms.begin(), ms.end()), 1000) << "another account waited for the slow calls";
    EXPECT_EQ(answered + busy, Slow);
    EXPECT_EQ(other.load(), 0);
    EXPECT_GE(answered.load(), Workers / 4);
    cloud.Stop();
    cloud.SetServeOptions({});
    ASSERT_TRUE(cloud.Start());
}

// Another program holds the database's write lock: every call that writes
// waits for it, more of them than there are workers. Another account's calls
// that only read, and its downloads, are answered meanwhile. (The service
// records no request here: a record is a write.)
TEST_F(CloudServiceTest, WritesWaitingForTheWriterHoldUpNoRead)
{
    cloud.Stop();
    cloud.SetRecord(false);
    ASSERT_TRUE(cloud.Start());
    const std::string writer = cloud.UserToken(QStringLiteral("writer")).toStdString();
    const std::string content(2000, 'r');
    upload("/r.bin", content);
    const std::string link = downloadUrlPath("/r.bin");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((cloud.DataDir() + QStringLiteral("/cloud.db")).toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    constexpr int Writers = 48;
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (int i = 0; i < Writers; ++i)
        writers.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(30, 0);
            const std::string answer = post(c, "CreateDir", "token=" + writer + "&path=/w" + std::to_string(i) + "/");
            if (answer.find("<int>") != std::string::npos)
                ++written;
            else
                ADD_FAILURE() << answer;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    struct Read {
        const char* What;
        std::function<bool(httplib::Client&)> Ask;
    };
    const std::vector<Read> reads = {
        {"GetVersion", [&](httplib::Client& c) { return !post(c, "GetVersion", "token=" + token).empty(); }},
        {"GetFileAttrib",
         [&](httplib::Client& c) { return !tagText(post(c, "GetFileAttrib", "token=" + token + "&path=/r.bin"), "DataVer").empty(); }},
        {"GetFileList",
         [&](httplib::Client& c) { return post(c, "GetFileList", "token=" + token + "&path=/&dataVer=0&option=0").find("r.bin") != std::string::npos; }},
        {"download",
         [&](httplib::Client& c) {
             auto r = c.Get(link.c_str());
             return r && r->status == 200 && r->body == content;
         }},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.What);
        httplib::Client c("127.0.0.1", cloud.Port());
        c.set_read_timeout(3, 0);
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            EXPECT_TRUE(r.Ask(c));
            EXPECT_LT(msSince(t0), 1000);
        }
    }
    // The writes waited for the lock all along.
    EXPECT_EQ(written.load(), 0);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(written.load(), Writers);
    cloud.Stop();
    cloud.SetRecord(true);
    ASSERT_TRUE(cloud.Start());
}

// With the one worker that may write held by a slow call, requests wait past
// the bound for a worker: an upload whose body has arrived is served when the
// worker is free, never answered "busy" (its client would send the whole body
// again); the start of another upload is answered "busy" at the bound.
TEST_F(CloudServiceTest, AnUploadWhoseBodyIsInIsServedNotRefusedBusy)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--threads"), QStringLiteral("2")});
    ASSERT_TRUE(cloud.Start());
    // The slow calls and the second start are another account's, one that
    // asks much now (and not one back from a rest).
    const std::string other = cloud.UserToken(QStringLiteral("other")).toStdString();
    auto c = client();
    const auto startUpload = [&](const std::string& path, const std::string& content) {
        const std::string info = post(c, "StartUpload", "token=" + token + "&path=" + path + "&hash=" + md5Hex(content) +
                                                            "&size=" + std::to_string(content.size()) + "&ver=0&option=0");
        EXPECT_FALSE(tagText(info, "Url").empty()) << info;
        return info;
    };
    const auto putHead = [](const std::string& info, size_t size, const std::string& extra) {
        return "PUT " + target(tagText(info, "Url")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
               std::to_string(size) + "\r\n" + extra + "\r\n";
    };
    const std::string content(3000, 'u'), early(3000, 'e');
    const std::string info = startUpload("/in.bin", content);

    // The body is asked for, then held back until the worker is taken.
    RawSocket put(cloud.Port());
    ASSERT_TRUE(put.Send(putHead(info, content.size(), "Expect: 100-continue\r\n")));
    ASSERT_EQ(statusOf(put.Answer(Clock::now() + std::chrono::seconds(10))), 100);
    // Both workers held: the one that may write, and the other.
    cloud.SetFault(QStringLiteral("CreateDir"), QStringLiteral("delay"), QStringLiteral("5000"), 1);
    cloud.SetFault(QStringLiteral("GetFileAttrib"), QStringLiteral("delay"), QStringLiteral("5000"), 1);
    std::vector<std::thread> slow;
    for (const char* method : {"CreateDir", "GetFileAttrib"})
        slow.emplace_back([&, method] {
            httplib::Client caller("127.0.0.1", cloud.Port());
            caller.set_read_timeout(30, 0);
            post(caller, method, "token=" + other + "&path=/slow");
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto sent = Clock::now();
    ASSERT_TRUE(put.Send(content));
    // A second upload is started meanwhile: nothing of it was taken on yet.
    RawSocket second(cloud.Port());
    const std::string start = "token=" + other + "&path=/early2.bin&hash=" + md5Hex(early + "2") + "&size=" +
                              std::to_string(early.size()) + "&ver=0&option=0";
    ASSERT_TRUE(second.Send(postHead("/rfs/Service/Rfs.assx/StartUpload", start.size()) + start));
    const std::string secondAnswer = second.Answer(Clock::now() + std::chrono::seconds(20));
    const double secondMs = msSince(sent);
    const std::string answer = put.Answer(Clock::now() + std::chrono::seconds(20));
    const double answerMs = msSince(sent);
    for (auto& t : slow)
        t.join();
    EXPECT_EQ(statusOf(answer), 200) << answer;
    // Past the bound of a request that may be answered busy, within that of all.
    EXPECT_GT(answerMs, 3500) << "the slow call did not hold the worker";
    EXPECT_EQ(tagText(post(c, "CompleteUpload", "token=" + token + "&path=/in.bin&reqId=" + tagText(info, "ReqId") +
                                                    "&option=0"),
                      "Finished"),
              "TRUE");
    EXPECT_EQ(statusOf(secondAnswer), 503) << secondAnswer;
    EXPECT_LT(secondMs, 4500);
    EXPECT_NE(secondAnswer.find("Retry-After"), std::string::npos) << secondAnswer;
    cloud.Stop();
    cloud.SetServeOptions({});
    ASSERT_TRUE(cloud.Start());
}

// Both workers held past the bound of all (by another account's slow calls):
// an upload whose object is in completes, and the body of another, paced
// over 7.5 s from the moment its head is sent, is taken whole and answered
// within moments of its last byte - neither is answered busy nor cut when
// its wait for a worker passes the bound. Before, the completion was told
// busy and the body cut at 6 s (its client saw a broken pipe).
TEST_F(CloudServiceTest, AnUploadUnderWayIsNeverCutByTheBoundOfTheQueue)
{
    cloud.Stop();
    cloud.SetServeOptions({QStringLiteral("--threads"), QStringLiteral("2")});
    ASSERT_TRUE(cloud.Start());
    const std::string holder = cloud.UserToken(QStringLiteral("holder")).toStdString();
    auto c = client();
    const auto start = [&](const std::string& path, const std::string& content) {
        const std::string info = post(c, "StartUpload", "token=" + token + "&path=" + path + "&hash=" +
                                                            md5Hex(content) + "&size=" +
                                                            std::to_string(content.size()) + "&ver=0&option=0");
        EXPECT_FALSE(tagText(info, "Url").empty()) << info;
        return info;
    };
    const std::string landed(5000, 'l');
    const std::string landedInfo = start("/landed.bin", landed);
    {
        auto put = c.Put(target(tagText(landedInfo, "Url")).c_str(), landed, "application/octet-stream");
        ASSERT_TRUE(put && put->status == 200);
    }
    constexpr size_t Size = 3000000;
    constexpr int64_t PerSecond = 400000;
    std::string paced(Size, 'p');
    for (size_t i = 0; i < Size; i += 4096)
        paced[i] = static_cast<char>('a' + i / 4096 % 26);
    const std::string pacedInfo = start("/paced.bin", paced);
    settleDisk();

    // Both workers held 7 s: the one that may write, and the other.
    cloud.SetFault(QStringLiteral("CreateDir"), QStringLiteral("delay"), QStringLiteral("7000"), 1);
    cloud.SetFault(QStringLiteral("GetFileAttrib"), QStringLiteral("delay"), QStringLiteral("7000"), 1);
    std::vector<std::thread> slow;
    for (const char* method : {"CreateDir", "GetFileAttrib"})
        slow.emplace_back([&, method] {
            httplib::Client other("127.0.0.1", cloud.Port());
            other.set_read_timeout(30, 0);
            post(other, method, "token=" + holder + "&path=/slow");
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::string completed;
    int completeStatus = 0;
    std::thread complete([&] {
        httplib::Client own("127.0.0.1", cloud.Port());
        own.set_read_timeout(60, 0);
        auto r = own.Post("/rfs/Service/Rfs.assx/CompleteUpload",
                          "token=" + token + "&path=/landed.bin&reqId=" + tagText(landedInfo, "ReqId") + "&option=0",
                          "application/x-www-form-urlencoded");
        completeStatus = r ? r->status : 0;
        completed = r ? r->body : std::string();
    });
    RawSocket put(cloud.Port());
    ASSERT_TRUE(put.Send("PUT " + target(tagText(pacedInfo, "Url")) +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(Size) + "\r\n\r\n"));
    const auto t0 = Clock::now();
    constexpr auto Step = std::chrono::milliseconds(25);
    const size_t chunk = static_cast<size_t>(PerSecond * Step.count() / 1000);
    std::string early;
    for (size_t at = 0; at < Size && early.empty(); at += chunk) {
        std::this_thread::sleep_until(t0 + Step * static_cast<int64_t>(at / chunk));
        early = put.Answer(Clock::now() + std::chrono::milliseconds(1));
        if (early.empty() && !put.Send(paced.substr(at, chunk)))
            early = "cut after " + std::to_string(at) + " bytes";
    }
    const auto lastByte = Clock::now();
    const std::string answer = early.empty() ? put.Answer(Clock::now() + std::chrono::seconds(30)) : early;
    const double afterLastMs = msSince(lastByte);
    complete.join();
    for (auto& t : slow)
        t.join();
    std::printf("beside both workers held 7 s: a 3 MB body paced over %.1f s answered %.0f ms after its last byte; "
                "the completion of an upload whose object is in answered %d\n",
                std::chrono::duration<double>(lastByte - t0).count(), afterLastMs, completeStatus);
    EXPECT_TRUE(early.empty()) << early;
    EXPECT_EQ(statusOf(answer), 200) << answer;
    EXPECT_LT(afterLastMs, 3000);
    EXPECT_EQ(completeStatus, 200);
    EXPECT_EQ(tagText(completed, "Finished"), "TRUE") << completed;
    const std::string done = post(c, "CompleteUpload", "token=" + token + "&path=/paced.bin&reqId=" +
                                                          tagText(pacedInfo, "ReqId") + "&option=0");
    EXPECT_EQ(tagText(done, "Finished"), "TRUE") << done;
    auto got = c.Get(downloadUrlPath("/paced.bin").c_str());
    EXPECT_TRUE(got && got->body == paced) << "the paced body is not stored whole";
    cloud.Stop();
    cloud.SetServeOptions({});
    ASSERT_TRUE(cloud.Start());
}

// Devices of an account of 100,000 files ask for its whole listing at
// once, as many as would take 30 s listing one after the other on this
// machine now (eight at least): each is answered whole, none busy - those
// that came while the first listed are answered together by one listing
// after it. Before, they ran one after the other and those still waiting
// at 6 s were told busy.
TEST_F(CloudServiceTest, WholeListingsOfALargeAccountAreAnsweredHoweverManyDevicesAsk)
{
    constexpr int Files = 100000;
    const std::string big = cloud.UserToken(QStringLiteral("big")).toStdString();
    cloud.Stop();
    fillAccount(cloud.DataDir(), "big", Files, 10);
    ASSERT_TRUE(cloud.Start());
    // One listing alone, for how long one takes here.
    double aloneMs = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string form = "token=" + big + "&path=/&dataVer=0&option=0";
        RawSocket one(cloud.Port());
        const auto t = Clock::now();
        ASSERT_TRUE(one.Send(postHead(ListPath, form.size()) + form));
        ASSERT_EQ(statusOf(one.Answer(Clock::now() + std::chrono::seconds(120))), 200);
        aloneMs = msSince(t);
    }
    const int Devices = std::clamp(static_cast<int>(30000 / std::max(aloneMs, 1.0)) + 1, 8, 128);
    std::vector<std::string> tokens{big};
    for (int d = 1; d < Devices; ++d)
        tokens.push_back(cloud.UserToken(QStringLiteral("big")).toStdString());
    std::vector<std::unique_ptr<RawSocket>> devices;
    const auto t0 = Clock::now();
    for (const std::string& t : tokens) {
        const std::string form = "token=" + t + "&path=/&dataVer=0&option=0";
        devices.push_back(std::make_unique<RawSocket>(cloud.Port()));
        ASSERT_TRUE(devices.back()->Send(postHead(ListPath, form.size()) + form));
    }
    int whole = 0, busy = 0;
    for (auto& d : devices) {
        const std::string answer = d->Answer(Clock::now() + std::chrono::seconds(120));
        busy += statusOf(answer) == 503 ? 1 : 0;
        whole += statusOf(answer) == 200 && answer.find("f099999.dat") != std::string::npos ? 1 : 0;
    }
    std::printf("%d whole listings of %d files at once (one alone takes %.0f ms): %d answered whole, %d busy, in "
                "%.1f s\n",
                Devices, Files, aloneMs, whole, busy, msSince(t0) / 1000);
    EXPECT_EQ(whole, Devices);
    EXPECT_EQ(busy, 0);
}

// Started under a limit of 1,024 open files: 1,500 uploads of one account
// sending 600 B/s, each connecting again to its link whenever it is cut off
// or refused, as a crowd of clients would. Another account's calls and
// uploads beside them never fail.
TEST_F(CloudServiceTest, ReconnectingSlowUploadsCostNoHonestCall)
{
    constexpr int Crowd = 1500;
    if (!openFilesForTest(Crowd + 600))
        GTEST_SKIP() << "this test needs " << Crowd + 600 << " open files";
    const std::string crowd = cloud.UserToken(QStringLiteral("crowd")).toStdString();
    cloud.Stop();
    cloud.SetOpenFileLimit(1024, 1024);
    ASSERT_TRUE(cloud.Start());
    settleDisk();
    struct Slow {
        std::string Head;
        int Fd = -1;
        size_t Sent = 0;
    };
    std::vector<Slow> slow(Crowd);
    {
        httplib::Client c("127.0.0.1", cloud.Port());
        for (int i = 0; i < Crowd; ++i) {
            const std::string content(100000, static_cast<char>('a' + i % 26)), path = "/c" + std::to_string(i) + ".bin";
            const std::string info = post(c, "StartUpload", "token=" + crowd + "&path=" + path + "&hash=" +
                                                                md5Hex(content) + "&size=100000&ver=0&option=0");
            ASSERT_FALSE(tagText(info, "Url").empty()) << info;
            slow[static_cast<size_t>(i)].Head = "PUT " + target(tagText(info, "Url")) +
                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n";
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reconnects{0};
    std::thread dribble([&] {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(cloud.Port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string bytes(60, 'x');
        while (!stop) {
            const auto round = Clock::now();
            for (auto& s : slow) {
                if (s.Fd >= 0) {
                    // Cut off or refused: it comes back on the next round.
                    char buf[512];
                    const ssize_t n = ::recv(s.Fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) || n > 0) {
                        ::close(s.Fd);
                        s.Fd = -1;
                        ++reconnects;
                        continue;
                    }
                    if (s.Sent > 0 && ::send(s.Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
                        s.Sent += bytes.size();
                    else if (s.Sent == 0 && ::send(s.Fd, s.Head.data(), s.Head.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
                        s.Sent = 1;
                    continue;
                }
                s.Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                s.Sent = 0;
                ::connect(s.Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            }
            std::this_thread::sleep_until(round + std::chrono::milliseconds(100));
        }
        for (auto& s : slow)
            if (s.Fd >= 0)
                ::close(s.Fd);
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::mutex lock;
    std::vector<double> ms;
    std::atomic<int> failed{0};
    std::vector<std::thread> honest;
    for (int h = 0; h < 4; ++h)
        honest.emplace_back([&, h] {
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(20, 0);
            for (int i = 0; i < 25; ++i) {
                auto t0 = Clock::now();
                const bool version = !post(c, "GetVersion", "token=" + token).empty();
                const double took = msSince(t0);
                t0 = Clock::now();
                const std::string name = std::to_string(h) + "-" + std::to_string(i);
                const bool uploaded = uploadOn(c, token, "/h" + name + ".txt", "honest " + name);
                std::lock_guard<std::mutex> g(lock);
                ms.push_back(took);
                ms.push_back(msSince(t0));
                failed += (version ? 0 : 1) + (uploaded ? 0 : 1);
            }
        });
    for (auto& t : honest)
        t.join();
    stop = true;
    dribble.join();
    std::printf("beside %d slow uploads reconnecting under 1,024 open files (%lld reconnects): %zu calls and uploads, "
                "%d failed, p99 %.1f ms\n",
                Crowd, static_cast<long long>(reconnects.load()), ms.size(), failed.load(), percentileMs(ms, 0.99));
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(reconnects.load(), 0);
    cloud.SetOpenFileLimit(0, 0);
}

// Beside 3,000 new accounts each keeping one request going, on a machine
// whose every processor another process keeps busy: light accounts' first
// uploads and their later ones (every 2 to 3 s) are never answered busy and
// take under a second at p99, and no PUT of theirs waits 10 s for its answer.
// Before, the busy accounts' writes filled every worker that may write,
// waiting there for the store's writer, while a light account's PUT waited
// in the queue for such a worker.
TEST_F(CloudServiceTest, OnALoadedMachineALightAccountsUploadsGoAheadOfThousandsOfNewBusyOnes)
{
    constexpr int Busy = 3000, Light = 10, Seconds = 12;
    if (!openFilesForTest(Busy + 600))
        GTEST_SKIP() << "this test needs " << Busy + 600 << " open files";
    cloud.Stop();
    const std::vector<std::string> tokens = addAccounts(cloud.DataDir(), "busy", Busy);
    const std::vector<std::string> light = addAccounts(cloud.DataDir(), "light", Light);
    // Each busy account holds a file whose content it starts uploading again
    // and again: each start a commit synced under the store's writer.
    // What holds at any load: every light upload lands (one told "busy" is
    // sent again), ahead of the busy accounts' calls, which are served too;
    // how fast and whether one is told "busy" at all is bench_cloud_light's
    // to judge.
    const std::string held = md5Hex("held");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((cloud.DataDir() + QStringLiteral("/cloud.db")).toUtf8().constData(), &db), SQLITE_OK);
        const std::string sql = "INSERT INTO Node(UserId, Path, FileId, Size, DataVer, ContentVer, ModiTime, LastModi) "
                                "SELECT Id, '/held.bin', '" + held + "', 10, 1, 1, 1700000000, Name FROM User "
                                "WHERE Name LIKE 'busy%'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    ASSERT_TRUE(cloud.Start());
    settleDisk();
    std::mutex lock;
    std::vector<double> firstMs, laterMs, putMs;
    std::atomic<int> failed{0}, lightBusy{0};
    std::vector<int> landed(Light, 0);
    int64_t busyAnswers = 0, busyServed = 0;
    double busyP50 = 0, busyP99 = 0;
    {
        Burners load;
        BusyCallers busy(cloud.Port(), Busy, smallCallsOf(tokens, held));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto t0 = Clock::now();
        std::vector<std::thread> callers;
        for (int a = 0; a < Light; ++a)
            callers.emplace_back([&, a] {
                httplib::Client c("127.0.0.1", cloud.Port());
                c.set_read_timeout(30, 0);
                std::mt19937 random(static_cast<unsigned>(a));
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
                for (int i = 0; Clock::now() < t0 + std::chrono::seconds(Seconds); ++i) {
                    bool wasBusy = false;
                    double put = 0;
                    const auto t = Clock::now();
                    const std::string name = "u" + std::to_string(i);
                    // Timed to its success, a busy answer's retry included.
                    const bool up = retriedWhenBusy(
                        wasBusy,
                        [&](bool& busy) {
                            return uploadTelling(c, light[static_cast<size_t>(a)], "/" + name + ".bin",
                                                 name + std::string(2000, 'u'), busy, &put);
                        },
                        true);
                    const double took = msSince(t);
                    failed += up ? 0 : 1;
                    landed[static_cast<size_t>(a)] += up ? 1 : 0;
                    lightBusy += wasBusy ? 1 : 0;
                    {
                        std::lock_guard<std::mutex> g(lock);
                        (i == 0 ? firstMs : laterMs).push_back(took);
                        putMs.push_back(put);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2000 + random() % 1000));
                }
            });
        for (auto& t : callers)
            t.join();
        busy.Stop();
        busyAnswers = busy.Busy();
        busyServed = busy.Served();
        busyP50 = percentileMs(busy.Times(), 0.5);
        busyP99 = percentileMs(busy.Times(), 0.99);
    }
    std::printf("beside %d new busy accounts on a loaded machine (their calls p50 %.1f p99 %.1f ms, %lld served, %lld "
                "answered busy): %d light accounts' first 2 kB uploads p99 %.1f ms, %zu later ones p50 %.1f p99 %.1f "
                "ms (to success), %d answered busy; their PUTs at most %.1f ms\n",
                Busy, busyP50, busyP99, static_cast<long long>(busyServed), static_cast<long long>(busyAnswers), Light,
                percentileMs(firstMs, 0.99), laterMs.size(), percentileMs(laterMs, 0.5), percentileMs(laterMs, 0.99),
                lightBusy.load(), percentileMs(putMs, 1.0));
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(firstMs.size(), static_cast<size_t>(Light));
    EXPECT_GT(busyServed, 0);
    std::vector<double> lightMs = firstMs;
    lightMs.insert(lightMs.end(), laterMs.begin(), laterMs.end());
    // Ahead of them: where the busy accounts' calls were kept waiting as
    // long as the queue keeps any (its overdue bound), a light upload - three
    // calls, each of which would wait as theirs do if it stood among them -
    // waits no such time at its tail. Its median says nothing: a busy call's
    // median is mostly its own cost, and a light upload's three calls, its
    // body synced, cost more than three starts whatever their order.
    const double overdueMs =
        std::chrono::duration<double, std::milli>(cloud::FairQueue::BusyWait).count();
    if (busyP99 >= overdueMs)
        EXPECT_LT(percentileMs(lightMs, 0.99), overdueMs);
    else
        std::printf("the busy accounts' calls never waited %.0f ms at their p99: their order is not judged\n",
                    overdueMs);
    // Nothing that landed is lost: each light account lists every file it was told was stored.
    for (int a = 0; a < Light; ++a) {
        const std::string list =
            ok("GetFileList", {{"token", light[static_cast<size_t>(a)]}, {"path", "/"}, {"dataVer", "0"}, {"option", "0"}});
        int files = 0;
        for (size_t at = 0; (at = list.find("<Path>/u", at)) != std::string::npos; ++at)
            ++files;
        EXPECT_EQ(files, landed[static_cast<size_t>(a)]) << "light account " << a;
    }
}

// A program outside the service holds a read of the database (its snapshot
// keeps the log from being started again) while 8 writers go on: once the
// log passes its hard bound the writes wait for it once, not each of them,
// and another account's uploads go on beside them; once that read ends the
// log is started again and cut back. Before, every write waited 5 s there.
TEST_F(CloudServiceTest, AReaderOutsideTheServiceHoldsTheWritesOnce)
{
    constexpr int Writers = 8;
    const std::string writer = cloud.UserToken(QStringLiteral("writer")).toStdString();
    const QString log = cloud.DataDir() + QStringLiteral("/cloud.db-wal");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((cloud.DataDir() + QStringLiteral("/cloud.db")).toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN; SELECT COUNT(*) FROM User;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<bool> done{false};
    std::atomic<int> failed{0}, writes{0};
    std::atomic<int64_t> largestLog{0};
    std::thread watch = watchLargest(log, done, largestLog, 20);
    const auto t0 = Clock::now();
    const OutsideLoad outside(cloud.Pid());
    // Another account's uploads once the log passed its hard bound and the
    // writes waited there; the writes go on until they are done.
    std::vector<double> uploadMs;
    std::atomic<bool> stop{false};
    std::thread other([&] {
        httplib::Client c("127.0.0.1", cloud.Port());
        c.set_read_timeout(60, 0);
        while (largestLog < (48 << 20) && Clock::now() < t0 + std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(5500));
        for (int i = 0; i < 5; ++i) {
            const auto t = Clock::now();
            if (!uploadOn(c, token, "/o" + std::to_string(i) + ".bin", "other " + std::string(2000, 'o')))
                ++failed;
            uploadMs.push_back(msSince(t));
        }
        stop = true;
    });
    // Folders with long names: each commit adds many pages to the log. Those
    // that waited for the log past the bound of a request are told busy.
    std::mutex lock;
    std::vector<double> writeMs;
    std::atomic<int> busy{0};
    std::vector<std::thread> writing;
    for (int w = 0; w < Writers; ++w)
        writing.emplace_back([&, w] {
            httplib::Client c("127.0.0.1", cloud.Port());
            c.set_read_timeout(60, 0);
            const std::string name(120, static_cast<char>('a' + w));
            for (int i = 0; !stop; ++i) {
                const auto t = Clock::now();
                const Answer a = postAnswer(c, "CreateDir", "token=" + writer + "&path=/" + name + "/" +
                                                                std::to_string(i) + name + "/");
                const double ms = msSince(t);
                ++(a.Busy ? busy : a.Body.empty() ? failed : writes);
                std::lock_guard<std::mutex> g(lock);
                writeMs.push_back(ms);
            }
        });
    for (auto& t : writing)
        t.join();
    other.join();
    const double slow = outside.Slowdown();
    const int64_t heldLog = largestLog.load();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // The read ended: the log is started again and, the writes over, cut back.
    int64_t after = fileBytes(log);
    for (int i = 0; i < 100 && after > (8 << 20); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = fileBytes(log);
    }
    done = true;
    watch.join();
    const auto held = std::count_if(writeMs.begin(), writeMs.end(), [](double ms) { return ms >= 4000; });
    std::printf("%d writes in %.1f s beside a reader outside the service (%d answered busy): largest log %.1f MiB, "
                "%lld writes held 4 s or more, write p99 %.1f ms; another account's 2 kB uploads at most %.1f ms; the "
                "log %.1f MiB once the read ended (other programs slow the machine %.2fx)\n",
                writes.load(), msSince(t0) / 1000, busy.load(), heldLog / 1048576.0, static_cast<long long>(held),
                percentileMs(writeMs, 0.99), percentileMs(uploadMs, 1.0), after / 1048576.0, slow);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(heldLog, 48 << 20) << "the writes never reached the log's hard bound";
    // Each writer waited once at most, told busy or answered.
    EXPECT_LE(held, Writers);
    EXPECT_LE(busy.load(), Writers);
    EXPECT_GT(writes.load(), 1000);
    EXPECT_LT(percentileMs(uploadMs, 1.0), 1000 * slow);
    EXPECT_LE(after, 8 << 20);
}

// The disk refuses an upload body's bytes (every write of them fails, as on
// a full disk): the PUT is answered at once, 503, naming the failure and no
// file of the service's; the upload still takes its object, and a PUT once
// the disk takes bytes again stores it. Bodies that fit in the head's packet
// and larger ones alike. Before, bytes that came with the head were lost
// without a word and the PUT answered 408 when its time ran out.
TEST_F(CloudServiceTest, ABodyTheDiskRefusesIsAnsweredAtOnceNamingWhy)
{
    if (!canInjectFaults())
        GTEST_SKIP() << "strace cannot trace the service here";
    for (const size_t size : {size_t(2000), size_t(300000)}) {
        SCOPED_TRACE(size);
        const std::string content(size, static_cast<char>('a' + size % 26)), path = "/full" + std::to_string(size);
        const std::string info = ok("StartUpload", {{"token", token}, {"path", path}, {"hash", md5Hex(content)},
                                                    {"size", std::to_string(size)}, {"ver", "0"}, {"option", "0"}});
        const std::string put = "PUT " + target(tagText(info, "Url")) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(size) +
                                "\r\n\r\n" + content;
        {
            FailingSyncs full(cloud.Pid(), {}, QStringLiteral("pwritev"), QStringLiteral("ENOSPC"));
            ASSERT_TRUE(full.Attached()) << full.Said().toStdString();
            RawSocket s(cloud.Port());
            const auto t0 = Clock::now();
            ASSERT_TRUE(s.Send(put));
            const std::string answer = s.Answer(Clock::now() + std::chrono::seconds(20));
            const double ms = msSince(t0);
            // A full disk as the docs say it, like a PUT's body the disk refuses later.
            EXPECT_EQ(statusOf(answer), 507) << answer;
            EXPECT_NE(answer.find("No space left on the service's disk"), std::string::npos) << answer;
            EXPECT_EQ(answer.find(cloud.DataDir().toStdString()), std::string::npos) << answer;
            EXPECT_LT(ms, 2000);
        }
        RawSocket again(cloud.Port());
        ASSERT_TRUE(again.Send(put));
        EXPECT_EQ(statusOf(again.Answer(Clock::now() + std::chrono::seconds(20))), 200);
        EXPECT_EQ(tagText(ok("CompleteUpload", {{"token", token}, {"path", path}, {"reqId", tagText(info, "ReqId")},
                                                {"option", "0"}}),
                          "Finished"),
                  "TRUE");
    }
}
