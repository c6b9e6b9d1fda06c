// korvane-cloud's upgrade service over HTTP: which published files a module is
// offered, the signing key, publishing checks and ranged downloads. The client
// side (double encoding, signature check) is tested with the client.
#include "CloudProcess.h"
#include "TestEnv.h"

#include <httplib.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <regex>

namespace {

// Drives a running cloud process from two sides: admin commands publish files and read the key or
// the list, while HTTP requests fetch offers and downloads. The fixture starts the process before
// each test. Offer checks go through one helper that posts the module's details, demands a 200
// reply with exactly one signature and hands back the XML, from which tags are then picked. So a
// case that expects no files still proves that a signed answer came back.
std::string enc(const std::string& v) { return PercentEncoded(v, ""); }

// Matches only elements without attributes or children, since the text may not contain another
// "<". An empty element gives an empty string, and a tag that is absent gives an empty vector. The
// tag goes into the pattern unescaped, so it must hold no regex characters.
std::vector<std::string> tagTexts(const std::string& xml, const std::string& tag)
{
    std::vector<std::string> out;
    const std::regex re("<" + tag + ">([^<]*)</" + tag + ">");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

class UpgradeServiceTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test talks to a server that did
    // not start.
    void SetUp() override { ASSERT_TRUE(cloud.Start()); }

    // Returns the exit code of the publish command: 0 for accepted, 2 for refused. Each call
    // overwrites the same pkg.bin, so the name under which a file is offered comes from fileName
    // and not from the path on disk.
    int publish(const QString& classify, const QString& name, const QString& version, const QString& fileName,
                const QByteArray& content)
    {
        const QString file = TestEnv::Root() + QStringLiteral("/pkg.bin");
        QFile f(file);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        // Closed before the command runs, so that the buffered content is on disk when it is read.
        f.close();
        int code = -1;
        cloud.Admin({QStringLiteral("upgrade"), QStringLiteral("publish"), classify, name, version, file, fileName},
                    &code);
        return code;
    }

    // The file names offered to a module; values are encoded twice, as the client sends them.
    std::vector<std::string> offered(const std::string& classify, const std::string& name, const std::string& version)
    {
        return tagTexts(answer(classify, name, version), "FileName");
    }

    std::string answer(const std::string& classify, const std::string& name, const std::string& version)
    {
        httplib::Client c("127.0.0.1", cloud.Port());
        // The second pass encodes the percent signs of the first: byte E5 becomes %E5 and then
        // %25E5.
        const std::string body = "userName=&softName=" + enc(enc(name)) + "&softClassify=" + enc(enc(classify)) +
                                 "&softVersion=" + enc(enc(version)) + "&";
        auto r = c.Post("/OnLineUpgradeUTF8/Service/UpgradeManageSvr.assx/GetUpgradeList", body,
                        "application/x-www-form-urlencoded");
        // EXPECT is used because gtest's ASSERT macros need a function returning void; the null
        // check below therefore has to leave by hand.
        EXPECT_TRUE(r && r->status == 200);
        if (!r)
            return {};
        EXPECT_EQ(tagTexts(r->body, "Signature").size(), 1u) << r->body;
        return r->body;
    }

    CloudProcess cloud;
};

TEST_F(UpgradeServiceTest, TheNewestVersionIsOfferedOnlyWhenNewer)
{
    ASSERT_EQ(publish(QStringLiteral("定额"), QString(), QStringLiteral("1.2"), QStringLiteral("a12"), "1"), 0);
    ASSERT_EQ(publish(QStringLiteral("定额"), QString(), QStringLiteral("1.10"), QStringLiteral("a110"), "2"), 0);
    // Two files share version 1.10, and both must be offered together.
    ASSERT_EQ(publish(QStringLiteral("定额"), QString(), QStringLiteral("1.10"), QStringLiteral("b110"), "3"), 0);
    ASSERT_EQ(publish(QStringLiteral("定额"), QStringLiteral("LibN"), QStringLiteral("2.0"), QStringLiteral("n20"), "4"), 0);

    const struct {
        const char* Name;
        const char* Version;
        std::vector<std::string> Files;
    } cases[] = {
        {"LibM", "1.2", {"a110", "b110"}},  // 1.10 is newer than 1.2
        {"LibM", "1.10", {}},
        {"LibM", "1.9.9.9", {"a110", "b110"}},
        {"libn", "1.10", {"n20"}},  // the module's own package wins, names without case
        {"LibN", "2.0", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(offered("定额", c.Name, c.Version), c.Files) << c.Name << " " << c.Version;
    EXPECT_TRUE(offered("other", "", "0").empty());
}

TEST_F(UpgradeServiceTest, ListsAreSignedWithTheirExpiryAndTheVersionAskedAbout)
{
    ASSERT_EQ(publish(QStringLiteral("定额"), QString(), QStringLiteral("1.2"), QStringLiteral("a12"), "1"), 0);
    const std::string body = answer("定额", "LibM", "1.1");
    // The reply repeats the version asked about, 1.1, not the published 1.2.
    EXPECT_EQ(tagTexts(body, "SoftVersion"), std::vector<std::string>{"1.1"}) << body;
    const std::vector<std::string> expires = tagTexts(body, "Expires");
    ASSERT_EQ(expires.size(), 1u) << body;
    const long long at = std::stoll(expires[0]);
    const long long now = QDateTime::currentSecsSinceEpoch();
    // The expiry is in seconds since the epoch and must lie more than one hour but at most 24
    // hours ahead, with 5 seconds of slack.
    EXPECT_GT(at, now + 3600);
    EXPECT_LE(at, now + 24 * 3600 + 5);
}

TEST_F(UpgradeServiceTest, PublishingRefusesNamesThatLeaveTheFolderOrBreakTheList)
{
    // The list output is split by tabs, so a tab or line break inside a name would shift its
    // fields or rows.
    const struct {
        const char* Classify;
        const char* FileName;
    } bad[] = {{"k", "a/b"}, {"k", ".."}, {"k", "a\\b"}, {"k", "tab\there"}, {"line\nbreak", "f"}, {" k", "f"}};
    for (const auto& b : bad)
        EXPECT_EQ(publish(QString::fromUtf8(b.Classify), QString(), QStringLiteral("1.0"), QString::fromUtf8(b.FileName),
                          "x"),
                  2)
            << b.Classify << " " << b.FileName;
    EXPECT_EQ(publish(QStringLiteral("k"), QString(), QString(), QStringLiteral("f"), "x"), 2);
    // A refused publish must leave no entry behind.
    EXPECT_EQ(cloud.Admin({QStringLiteral("upgrade"), QStringLiteral("list")}), QByteArray());
}

TEST_F(UpgradeServiceTest, TheSigningKeyIsMadeOnceAndKeptPrivate)
{
    const QByteArray key = cloud.Admin({QStringLiteral("upgrade"), QStringLiteral("pubkey")}).trimmed();
    EXPECT_EQ(key.size(), 44);
    const QString file = cloud.DataDir() + QStringLiteral("/upgrade-signing.key");
    EXPECT_EQ(QFileInfo(file).size(), 32);
    // Masks out the owner's read and write bits; whatever remains would be access for group or
    // others, or an execute bit.
    EXPECT_EQ(QFile::permissions(file) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                           QFileDevice::WriteUser),
              QFileDevice::Permissions());
    // The restart shows that the key is read back and not made anew.
    cloud.Stop();
    ASSERT_TRUE(cloud.Start());
    EXPECT_EQ(cloud.Admin({QStringLiteral("upgrade"), QStringLiteral("pubkey")}).trimmed(), key);
}

TEST_F(UpgradeServiceTest, PublishedFilesDownloadWithRange)
{
    ASSERT_EQ(publish(QStringLiteral("k"), QString(), QStringLiteral("1.0"), QStringLiteral("设计 a.bin"), "0123456789"), 0);
    // One published file gives one row of eight tab-separated fields, the last being the download
    // path.
    const QList<QByteArray> row = cloud.Admin({QStringLiteral("upgrade"), QStringLiteral("list")}).trimmed().split('\t');
    ASSERT_EQ(row.size(), 8);
    const std::string rel = row[7].toStdString();
    // The path is already percent-encoded, so it can be appended to the URL as it stands.
    EXPECT_EQ(rel, "Files/1/%E8%AE%BE%E8%AE%A1%20a.bin");
    httplib::Client c("127.0.0.1", cloud.Port());
    // An open range from offset 4 of ten bytes covers 4 to 9, six bytes.
    auto r = c.Get(("/OnLineUpgradeUTF8/Service/" + rel).c_str(), {{"Range", "bytes=4-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, "456789");
    EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 4-9/10");
    EXPECT_FALSE(r->get_header_value("x-oss-hash-crc64ecma").empty());
    auto missing = c.Get("/OnLineUpgradeUTF8/Service/Files/99/x");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

} // namespace
