// korvane-cloud's start on a data folder it shares with nobody: what it does
// when objects are missing, set aside or the folder is in use, told on its
// error output and seen through the real service on loopback. Nothing a
// user holds is removed because the service lost or misread something.
#include "CloudProcess.h"

#include <httplib.h>

#include "CloudUtil.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

// The text of an element of an answer (links hold only "&" escaped).
std::string element(const std::string& xml, const std::string& tag)
{
    std::smatch m;
    if (!std::regex_search(xml, m, std::regex("<" + tag + ">([^<]*)</" + tag + ">")))
        return std::string();
    return std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
}

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One account of a service running on port.
struct Account {
    int Port = 0;
    std::string Token;

    std::string Call(const std::string& method, const Form& form) const
    {
        std::string body = "token=" + Token + "&";
        for (const auto& [k, v] : form)
            body += k + "=" + PercentEncoded(v, "/.-_") + "&";
        httplib::Client c("127.0.0.1", Port);
        auto r = c.Post(("/rfs/Service/Rfs.assx/" + method).c_str(), body, "application/x-www-form-urlencoded");
        return r && r->status == 200 ? r->body : "status " + std::to_string(r ? r->status : 0);
    }

    std::string Attrib(const std::string& path) const { return Call("GetFileAttrib", {{"path", path}}); }

    // Starts an upload of content at path on the version the service holds;
    // the StartUpload answer.
    std::string Start(const std::string& path, const std::string& content) const
    {
        const std::string ver = element(Attrib(path), "DataVer");
        return StartOn(path, content, ver.empty() ? "0" : ver);
    }

    // The same on the version base a device last had.
    std::string StartOn(const std::string& path, const std::string& content, const std::string& base) const
    {
        return Call("StartUpload", {{"path", path}, {"hash", cloud::Md5Hex(content)},
                                    {"size", std::to_string(content.size())}, {"ver", base}, {"option", "0"}});
    }

    // The PUT of an upload's body; its status.
    int Put(const std::string& startAnswer, const std::string& content) const
    {
        const std::string url = element(startAnswer, "Url");
        httplib::Client c("127.0.0.1", Port);
        auto r = c.Put(url.substr(url.find("/oss/")).c_str(), content, "application/octet-stream");
        return r ? r->status : 0;
    }

    std::string Complete(const std::string& path, const std::string& startAnswer) const
    {
        return Call("CompleteUpload", {{"path", path}, {"reqId", element(startAnswer, "ReqId")}, {"option", "0"}});
    }

    // Uploads through the whole protocol; whether the service took it.
    bool Upload(const std::string& path, const std::string& content) const
    {
        const std::string start = Start(path, content);
        if (element(start, "Finished") == "TRUE")
            return true;
        return Put(start, content) == 200 && element(Complete(path, start), "Finished") == "TRUE";
    }

    // The bytes of the file, or the error answer that refused them.
    std::string Download(const std::string& path) const
    {
        const std::string answer = Call("GetDownLoadUrl", {{"path", path}, {"option", "0"}});
        const std::string url = element(answer, "string");
        if (url.empty())
            return answer;
        httplib::Client c("127.0.0.1", Port);
        auto r = c.Get(url.substr(url.find("/oss/")).c_str());
        return r && r->status == 200 ? r->body : "status " + std::to_string(r ? r->status : 0);
    }

    int64_t TreeVer() const
    {
        std::smatch m;
        const std::string list = Call("GetFileList", {{"path", "/"}, {"dataVer", "0"}, {"option", "0"}});
        return std::regex_search(list, m, std::regex("DataVer=\"([0-9]+)\"")) ? std::stoll(m[1]) : -1;
    }
};

// A serve of the test's own with its error output kept: a start that is
// refused ends by itself, one that goes on listens.
class Serve {
public:
    explicit Serve(const QString& dataDir, const QStringList& extra = {})
    {
        static int n = 0;
        const QString base = dataDir + QStringLiteral(".serve-%1").arg(++n);
        FErr = base + QStringLiteral(".err");
        FPortFile = base + QStringLiteral(".port");
        FProc.setStandardOutputFile(QProcess::nullDevice());
        FProc.setStandardErrorFile(FErr);
        EndsWithTest(FProc);
        FProc.start(CloudProcess::Binary(), QStringList{QStringLiteral("serve"), QStringLiteral("--data"), dataDir,
                                                        QStringLiteral("--port"), QStringLiteral("0"),
                                                        QStringLiteral("--port-file"), FPortFile} +
                                                extra);
        FProc.waitForStarted(5000);
    }
    ~Serve() { Kill(); }
    Serve(const Serve&) = delete;
    Serve& operator=(const Serve&) = delete;

    // True once it listens; false when it ended (or did neither in time).
    bool Listening(int ms = 20000)
    {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < until;) {
            QFile f(FPortFile);
            if (f.open(QIODevice::ReadOnly) && (FPort = f.readAll().trimmed().toInt()) > 0)
                return true;
            // Its end is seen only while waiting for it (no event loop runs here).
            if (FProc.state() == QProcess::NotRunning || FProc.waitForFinished(10))
                return false;
        }
        return false;
    }
    // Its exit code once it ended by itself (-1: it did not within 20 s).
    int Ended()
    {
        if (!FProc.waitForFinished(20000) && FProc.state() != QProcess::NotRunning)
            return -1;
        return FProc.exitStatus() == QProcess::NormalExit ? FProc.exitCode() : -1;
    }
    std::string Err() const { return fileBytes(FErr.toStdString()); }
    int Port() const { return FPort; }
    qint64 Pid() const { return FProc.processId(); }
    void Stop()
    {
        FProc.terminate();
        FProc.waitForFinished(10000);
    }
    void Kill()
    {
        if (FProc.state() != QProcess::NotRunning) {
            FProc.kill();
            FProc.waitForFinished(10000);
        }
    }

private:
    QProcess FProc;
    QString FErr, FPortFile;
    int FPort = 0;
};

// The object file of each content, by file id, as the database names them.
std::map<std::string, std::string> objectKeys(const QString& dataDir)
{
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir + QStringLiteral("/cloud.db")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT FileId, ObjKey FROM Content", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// What a refused start must leave as it was: the database's files and the
// objects folder, byte for byte (by their digests).
std::map<std::string, std::string> folderBytes(const QString& dataDir)
{
    std::map<std::string, std::string> out;
    const fs::path dir = dataDir.toStdString();
    for (const char* name : {"cloud.db", "cloud.db-wal"})
        if (fs::exists(dir / name))
            out[name] = cloud::Md5Hex(fileBytes(dir / name));
    std::error_code ec;
    if (fs::is_directory(dir / "objects", ec))
        for (const auto& e : fs::directory_iterator(dir / "objects", ec))
            out["objects/" + e.path().filename().string()] = cloud::Md5Hex(fileBytes(e.path()));
    else if (fs::exists(fs::symlink_status(dir / "objects", ec)))
        out["objects"] = "(not a folder)";
    out["orphaned-objects present"] = fs::exists(dir / "orphaned-objects", ec) ? "yes" : "no";
    return out;
}

// The files of the account's listing marked missing.
int markedMissing(const Account& account)
{
    const std::string list = account.Call("GetFileList", {{"path", "/"}, {"dataVer", "0"}, {"option", "0"}});
    int marked = 0;
    for (size_t at = 0; (at = list.find("<Missing>TRUE</Missing>", at)) != std::string::npos; ++at)
        ++marked;
    return marked;
}

std::string content(int i) { return "content of file " + std::to_string(i) + std::string(300 + i, 'c'); }

// A data folder with alice's files /f0 ... holding content(i), written by a
// service that has stopped since; alice's token.
std::string folderWithFiles(const QString& dataDir, int files)
{
    CloudProcess cloud(dataDir);
    EXPECT_TRUE(cloud.Start());
    const Account alice{cloud.Port(), cloud.UserToken(QStringLiteral("alice")).toStdString()};
    for (int i = 0; i < files; ++i)
        EXPECT_TRUE(alice.Upload("/f" + std::to_string(i), content(i)));
    cloud.Stop();
    return alice.Token;
}

void removeObjectOf(const QString& dataDir, const std::string& bytes)
{
    ASSERT_TRUE(fs::remove(fs::path(dataDir.toStdString()) / "objects" / objectKeys(dataDir).at(cloud::Md5Hex(bytes))));
}

} // namespace

// A start whose objects folder is missing, empty, not a folder, or that finds
// more than a small share of the named objects missing, is refused, saying
// what and how to go on, and changes nothing; a few missing ones are taken
// (marked). Given --accept-missing-objects it starts, every file listed, and
// once the objects are back a later start ends their marks.
TEST(CloudDataFolder, AStartMissingManyObjectsIsRefusedAndChangesNothing)
{
    struct Case {
        const char* Name;
        int Files;
        // What happens to the objects folder: "empty", "gone", "file",
        // "loop" (a link to itself: unreadable, even for root), "foreign"
        // (only a file no row names), a number of objects removed, or
        // "cut N": N objects cut to their first byte.
        std::string Change;
        bool Refused;
        const char* Said;
    } cases[] = {
        {"empty folder", 3, "empty", true, "is empty"},
        {"no folder", 3, "gone", true, "is missing"},
        {"a file in its place", 3, "file", true, "is not a folder"},
        {"an unreadable folder", 3, "loop", true, "cannot be read: Too many levels of symbolic links"},
        {"only foreign objects", 3, "foreign", true, "3 of the 3 objects"},
        {"5 of 20 missing", 20, "5", true, "5 of the 20 objects"},
        {"4 of 5 missing", 5, "4", true, "4 of the 5 objects"},
        {"4 of 5 cut", 5, "cut 4", true, "4 of the 5 objects the database names are missing from"},
        {"1 of 20 cut", 20, "cut 1", false, ""},
        {"1 of 20 missing", 20, "1", false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        const QString dataDir = TestEnv::Root() + QStringLiteral("/refuse-") + QString::fromLatin1(k.Name).replace(' ', '-');
        const std::string token = folderWithFiles(dataDir, k.Files);
        const fs::path objects = (dataDir + QStringLiteral("/objects")).toStdString();
        const fs::path kept = (dataDir + QStringLiteral(".kept")).toStdString();
        fs::create_directories(kept);
        int removed = 0;
        const bool cut = k.Change.rfind("cut ", 0) == 0;
        const std::string count = cut ? k.Change.substr(4) : k.Change;
        for (const auto& e : fs::directory_iterator(objects)) {
            if (std::isdigit(static_cast<unsigned char>(count[0])) && removed == std::stoi(count))
                break;
            if (cut) {
                fs::copy_file(e.path(), kept / e.path().filename());
                fs::resize_file(e.path(), 1);
            } else {
                fs::rename(e.path(), kept / e.path().filename());
            }
            ++removed;
        }
        // Whatever stands in the folder's place stays in the way of a start.
        const bool inTheWay = k.Change == "file" || k.Change == "loop";
        if (k.Change == "gone" || inTheWay)
            fs::remove(objects);
        if (k.Change == "file")
            std::ofstream(objects) << "not a folder";
        if (k.Change == "loop")
            fs::create_symlink(objects, objects);
        if (k.Change == "foreign")
            std::ofstream(objects / "0123456789abcdef0123456789abcdef") << "foreign";
        const auto before = folderBytes(dataDir);

        Serve serve(dataDir);
        if (!k.Refused) {
            ASSERT_TRUE(serve.Listening()) << serve.Err();
            EXPECT_NE(serve.Err().find(cut ? "does not hold its content's bytes" : "is missing; the file stays listed"),
                      std::string::npos)
                << serve.Err();
            const Account alice{serve.Port(), token};
            EXPECT_EQ(markedMissing(alice), removed);
            continue;
        }
        EXPECT_EQ(serve.Ended(), 1);
        const std::string said = serve.Err();
        std::printf("%s: %s", k.Name, said.c_str());
        for (const char* part : {"not started", k.Said, "alice:/f", "Nothing was changed", "--accept-missing-objects"})
            EXPECT_NE(said.find(part), std::string::npos) << part << " in " << said;
        EXPECT_EQ(folderBytes(dataDir), before);

        // Accepted, it starts: every file listed, the missing ones marked.
        if (!inTheWay) {
            Serve accepted(dataDir, {QStringLiteral("--accept-missing-objects")});
            ASSERT_TRUE(accepted.Listening()) << accepted.Err();
            const Account alice{accepted.Port(), token};
            const std::string list = alice.Call("GetFileList", {{"path", "/"}, {"dataVer", "0"}, {"option", "0"}});
            for (int i = 0; i < k.Files; ++i)
                EXPECT_NE(list.find("<Path>/f" + std::to_string(i) + "</Path>"), std::string::npos) << i;
            EXPECT_EQ(markedMissing(alice), removed);
            accepted.Stop();
        }
        // The objects put back, the next start ends the marks.
        if (!fs::is_directory(fs::symlink_status(objects)))
            fs::remove(objects);
        fs::create_directories(objects);
        for (const auto& e : fs::directory_iterator(kept))
            fs::rename(e.path(), objects / e.path().filename());
        Serve back(dataDir);
        ASSERT_TRUE(back.Listening()) << back.Err();
        EXPECT_EQ(back.Err().find("is back") != std::string::npos, !inTheWay) << back.Err();
        const Account alice{back.Port(), token};
        for (int i = 0; i < k.Files; ++i)
            EXPECT_EQ(alice.Download("/f" + std::to_string(i)), content(i)) << i;
    }
}

// One object missing at a start (removed by hand while the service was
// stopped): the file stays listed, moved to a new version so that a device
// in step hears of the mark once, as of any change; the listing marks it, a
// download names it lost, and a device that holds the same content is
// asked for its bytes (not finished from the lost object); its upload heals
// the file for every holder and ends the mark, again as a change.
TEST(CloudDataFolder, AMissingObjectKeepsItsFileUntilADeviceUploadsItAgain)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/one-missing");
    const std::string token = folderWithFiles(dataDir, 4);
    const std::string lost = content(0);
    std::string bobToken, earlierLink;
    int64_t inStep = 0;
    {
        CloudProcess cloud(dataDir);
        ASSERT_TRUE(cloud.Start());
        bobToken = cloud.UserToken(QStringLiteral("bob")).toStdString();
        ASSERT_TRUE((Account{cloud.Port(), bobToken}.Upload("/same.bin", lost)));
        // A link given before the object went; links outlive a restart.
        earlierLink = element(Account{cloud.Port(), token}.Call("GetDownLoadUrl", {{"path", "/f0"}, {"option", "0"}}),
                              "string");
        earlierLink = earlierLink.substr(earlierLink.find("/oss/"));
        inStep = Account{cloud.Port(), token}.TreeVer();
        cloud.Stop();
    }
    removeObjectOf(dataDir, lost);

    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    const std::string said = serve.Err();
    EXPECT_NE(said.find("the object of alice:/f0"), std::string::npos) << said;
    EXPECT_NE(said.find("the object of bob:/same.bin"), std::string::npos) << said;
    EXPECT_EQ(said.find("it is no file now"), std::string::npos) << said;
    const Account alice{serve.Port(), token}, bob{serve.Port(), bobToken};
    const int64_t treeVer = alice.TreeVer();
    EXPECT_GT(treeVer, inStep);

    // Listed and marked; a device in step before the start hears of it once,
    // as a change; one in step since hears "no change".
    const std::string list =
        alice.Call("GetFileList", {{"path", "/"}, {"dataVer", std::to_string(inStep)}, {"option", "4"}});
    EXPECT_EQ(list.find("Code=\"-31\""), std::string::npos) << list;
    EXPECT_NE(list.find("<DataVer>" + std::to_string(treeVer) + "</DataVer>"), std::string::npos) << list;
    EXPECT_NE(alice.Call("GetFileList", {{"path", "/"}, {"dataVer", std::to_string(treeVer)}, {"option", "4"}})
                  .find("Code=\"-31\""),
              std::string::npos);
    EXPECT_NE(list.find("<Path>/f0</Path><FileId>" + cloud::Md5Hex(lost) + "</FileId><Size>" +
                        std::to_string(lost.size()) + "</Size><Missing>TRUE</Missing>"),
              std::string::npos)
        << list;
    EXPECT_EQ(list.find("<Missing>"), list.rfind("<Missing>")) << list;
    EXPECT_EQ(element(alice.Attrib("/f1"), "Missing"), "");
    EXPECT_EQ(element(alice.Attrib("/f0"), "Missing"), "TRUE");
    const std::string refused = alice.Download("/f0");
    EXPECT_NE(refused.find("Code=\"-9\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("丢失"), std::string::npos) << refused;
    EXPECT_NE(refused.find("/f0"), std::string::npos) << refused;
    EXPECT_EQ(alice.Download("/f1"), content(1));
    {
        httplib::Client c("127.0.0.1", serve.Port());
        auto r = c.Get(earlierLink.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 410);
        EXPECT_NE(r->body.find("lost on the service"), std::string::npos) << r->body;
    }
    CloudProcess admin(dataDir);
    const QByteArray missing = admin.Admin({QStringLiteral("missing")});
    EXPECT_TRUE(missing.startsWith(("alice:/f0\t" + cloud::Md5Hex(lost) + "\t" + std::to_string(lost.size())).c_str()))
        << missing.toStdString();
    EXPECT_TRUE(missing.contains("\nbob:/same.bin\t")) << missing.toStdString();

    // The device that holds it starts an upload of the same content: the
    // service asks for the bytes.
    const std::string start = alice.Start("/f0", lost);
    EXPECT_NE(element(start, "Finished"), "TRUE") << start;
    ASSERT_FALSE(element(start, "Url").empty()) << start;
    EXPECT_EQ(alice.Put(start, lost), 200);
    EXPECT_EQ(element(alice.Complete("/f0", start), "Finished"), "TRUE");

    EXPECT_EQ(alice.Download("/f0"), lost);
    EXPECT_EQ(bob.Download("/same.bin"), lost);
    EXPECT_EQ(element(bob.Attrib("/same.bin"), "Missing"), "");
    EXPECT_TRUE(admin.Admin({QStringLiteral("missing")}).isEmpty());
    const int64_t healedVer = alice.TreeVer();
    // The heal is a change too: the device in step hears the mark has gone.
    EXPECT_GT(healedVer, treeVer);
    const std::string healedList =
        alice.Call("GetFileList", {{"path", "/"}, {"dataVer", std::to_string(treeVer)}, {"option", "4"}});
    EXPECT_NE(healedList.find("<Path>/f0</Path>"), std::string::npos) << healedList;
    EXPECT_EQ(healedList.find("<Missing>"), std::string::npos) << healedList;
    EXPECT_NE(alice.Call("GetFileList", {{"path", "/"}, {"dataVer", std::to_string(healedVer)}, {"option", "4"}})
                  .find("Code=\"-31\""),
              std::string::npos);
    // Healed, the same content is stored again from its bytes, once.
    const size_t objects = objectKeys(dataDir).size();
    EXPECT_TRUE(bob.Upload("/again.bin", lost));
    EXPECT_EQ(bob.Download("/again.bin"), lost);
    EXPECT_EQ(objectKeys(dataDir).size(), objects);
}

// An object put back by hand with other bytes than its content's (a damaged
// copy, of the same length): the start does not take it, and no link, not
// even one given before the object went, serves those bytes; a device's
// upload heals the file.
TEST(CloudDataFolder, AnObjectPutBackWithOtherBytesIsNeitherTakenNorServed)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/wrong-back");
    const std::string token = folderWithFiles(dataDir, 4);
    const std::string lost = content(0);
    std::string earlierLink;
    {
        CloudProcess cloud(dataDir);
        ASSERT_TRUE(cloud.Start());
        earlierLink = element(Account{cloud.Port(), token}.Call("GetDownLoadUrl", {{"path", "/f0"}, {"option", "0"}}),
                              "string");
        earlierLink = earlierLink.substr(earlierLink.find("/oss/"));
        cloud.Stop();
    }
    const fs::path object = fs::path(dataDir.toStdString()) / "objects" / objectKeys(dataDir).at(cloud::Md5Hex(lost));
    removeObjectOf(dataDir, lost);
    {
        Serve marks(dataDir);
        ASSERT_TRUE(marks.Listening()) << marks.Err();
        marks.Stop();
    }
    std::string damaged = lost;
    damaged[0] ^= 1;
    std::ofstream(object, std::ios::binary) << damaged;

    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    EXPECT_EQ(serve.Err().find("is back"), std::string::npos) << serve.Err();
    const Account alice{serve.Port(), token};
    EXPECT_EQ(element(alice.Attrib("/f0"), "Missing"), "TRUE");
    httplib::Client c("127.0.0.1", serve.Port());
    for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        auto r = std::string(method) == "GET" ? c.Get(earlierLink.c_str()) : c.Head(earlierLink.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 410);
        EXPECT_NE(r->body, damaged);
    }

    EXPECT_TRUE(alice.Upload("/f0", lost));
    EXPECT_EQ(alice.Download("/f0"), lost);

    // The copy the heal replaced is kept: set aside by the next start.
    serve.Stop();
    Serve next(dataDir);
    ASSERT_TRUE(next.Listening()) << next.Err();
    int kept = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(dataDir.toStdString()) / "orphaned-objects", ec))
        kept += fileBytes(e.path()) == damaged;
    EXPECT_EQ(kept, 1) << next.Err();
    EXPECT_EQ(Account({next.Port(), token}).Download("/f0"), lost);
}

// A kill -9 at any moment of the heal: after the restart the file is still
// listed, either healed (its bytes served) or still marked missing (asked
// for again); never removed.
TEST(CloudDataFolder, AKillDuringTheHealLeavesTheFileHealedOrStillMissing)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/kill-heal");
    const std::string token = folderWithFiles(dataDir, 4);
    const std::string lost = content(0);
    removeObjectOf(dataDir, lost);
    int healed = 0, stillMissing = 0;
    for (int delayUs : {0, 300, 1000, 2000, 4000, 8000, 16000, 0, 500, 3000}) {
        SCOPED_TRACE(delayUs);
        Serve serve(dataDir);
        ASSERT_TRUE(serve.Listening()) << serve.Err();
        const Account alice{serve.Port(), token};
        ASSERT_NE(element(alice.Attrib("/f0"), "DataVer"), "");
        if (element(alice.Attrib("/f0"), "Missing") != "TRUE") {
            ++healed;
            EXPECT_EQ(alice.Download("/f0"), lost);
            // Lost again for the next round.
            serve.Stop();
            removeObjectOf(dataDir, lost);
            continue;
        }
        ++stillMissing;
        const std::string start = alice.Start("/f0", lost);
        ASSERT_EQ(alice.Put(start, lost), 200);
        std::thread complete([&] { alice.Complete("/f0", start); });
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        serve.Kill();
        complete.join();
    }
    std::printf("restarts: %d found healed, %d still missing\n", healed, stillMissing);
    Serve last(dataDir);
    ASSERT_TRUE(last.Listening()) << last.Err();
    const Account alice{last.Port(), token};
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(alice.Download("/f" + std::to_string(i)), content(i));
    EXPECT_TRUE(alice.Upload("/f0", lost));
    EXPECT_EQ(alice.Download("/f0"), lost);
}

// Objects no row names (and an upload's object whose request is gone) are
// set aside at a start, named and counted, never removed; an admin command
// lists them and empties the folder.
TEST(CloudDataFolder, OrphanObjectsAreSetAsideAndEmptiedByHand)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/orphans");
    const std::string token = folderWithFiles(dataDir, 2);
    const fs::path dir = dataDir.toStdString();
    const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    std::ofstream(dir / "objects" / a) << "left by a kill";
    std::ofstream(dir / "objects" / b) << "and another";
    std::ofstream(dir / "uploads" / "cccccccccccccccccccccccccccccccc.obj") << "an upload that ended";

    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    const std::string said = serve.Err();
    for (const std::string& part : {std::string("set aside 2 objects that no file names and 1 of uploads"), a, b,
                                    std::string("upload-cccccccccccccccccccccccccccccccc.obj"),
                                    (dir / "orphaned-objects").string()})
        EXPECT_NE(said.find(part), std::string::npos) << part << " in " << said;
    EXPECT_EQ(fileBytes(dir / "orphaned-objects" / a), "left by a kill");
    EXPECT_FALSE(fs::exists(dir / "objects" / a));
    const Account alice{serve.Port(), token};
    EXPECT_EQ(alice.Download("/f1"), content(1));

    CloudProcess admin(dataDir);
    const QByteArray listed = admin.Admin({QStringLiteral("orphans")});
    EXPECT_TRUE(listed.contains((a + "\t14\n").c_str())) << listed.toStdString();
    EXPECT_EQ(listed.count('\n'), 3);
    int code = -1;
    const QByteArray emptied = admin.Admin({QStringLiteral("orphans"), QStringLiteral("empty")}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(emptied.startsWith("removed 3 objects")) << emptied.toStdString();
    EXPECT_TRUE(fs::is_empty(dir / "orphaned-objects"));
    EXPECT_EQ(alice.Download("/f0"), content(0));
}

// Where the folder for objects set aside cannot be made (a file in its
// place), an orphan stays where it is, said so, and the start goes on;
// what stands in the folder's place is left as it is.
TEST(CloudDataFolder, AnOrphanThatCannotBeSetAsideStaysWhereItIs)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/orphan-stays");
    const std::string token = folderWithFiles(dataDir, 1);
    const fs::path dir = dataDir.toStdString();
    const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    std::ofstream(dir / "objects" / a) << "left by a kill";
    std::ofstream(dir / "orphaned-objects") << "a file of the admin's";

    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    EXPECT_NE(serve.Err().find("cannot set aside " + a), std::string::npos) << serve.Err();
    EXPECT_NE(serve.Err().find("it stays"), std::string::npos) << serve.Err();
    EXPECT_EQ(fileBytes(dir / "objects" / a), "left by a kill");
    EXPECT_EQ(fileBytes(dir / "orphaned-objects"), "a file of the admin's");
    EXPECT_EQ(Account({serve.Port(), token}).Download("/f0"), content(0));
}

// A second serve on a folder in use is refused naming the first (its pid and
// port); admin commands go on beside the running one; one that writes
// waits while a start checks the folder, and a start waits for it.
TEST(CloudDataFolder, ASecondServeOnALiveFolderIsRefusedNamingTheFirst)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/two-serves");
    const std::string token = folderWithFiles(dataDir, 1);
    Serve first(dataDir);
    ASSERT_TRUE(first.Listening()) << first.Err();

    Serve second(dataDir);
    EXPECT_EQ(second.Ended(), 1);
    const std::string said = second.Err();
    EXPECT_NE(said.find("in use by a korvane-cloud serve running now (pid " + std::to_string(first.Pid()) + ", port " +
                        std::to_string(first.Port()) + ")"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("a second service on the same folder is refused"), std::string::npos) << said;

    // Its lock file removed by hand (taken for stale): the folder itself is
    // still held, and the first is still named.
    ASSERT_TRUE(fs::remove(fs::path(dataDir.toStdString()) / "serve.lock"));
    Serve third(dataDir);
    EXPECT_EQ(third.Ended(), 1);
    const std::string thirdSaid = third.Err();
    EXPECT_NE(thirdSaid.find("in use by a korvane-cloud serve running now (pid " + std::to_string(first.Pid()) +
                             "; its serve.lock was removed)"),
              std::string::npos)
        << thirdSaid;

    CloudProcess admin(dataDir);
    int code = -1;
    EXPECT_TRUE(admin.Admin({QStringLiteral("user"), QStringLiteral("list")}, &code).contains("alice"));
    EXPECT_EQ(code, 0);
    admin.Admin({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("carol")}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Account({first.Port(), token}).Download("/f0"), content(0));
    first.Stop();

    // An admin command writing (its lock held here): the start waits for it.
    const int held = ::open((dataDir + QStringLiteral("/writers.lock")).toUtf8().constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    Serve waiting(dataDir);
    EXPECT_FALSE(waiting.Listening(700));
    ::close(held);
    ASSERT_TRUE(waiting.Listening()) << waiting.Err();
    EXPECT_EQ(Account({waiting.Port(), token}).Download("/f0"), content(0));
    waiting.Stop();

    // An admin command waiting at its password prompt writes nothing yet:
    // a start goes on beside it, and the command ends once answered.
    QProcess prompt;
    prompt.start(CloudProcess::Binary(), {QStringLiteral("--data"), dataDir, QStringLiteral("user"),
                                          QStringLiteral("add"), QStringLiteral("dave"),
                                          QStringLiteral("--password-stdin")});
    ASSERT_TRUE(prompt.waitForStarted(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Serve beside(dataDir);
    EXPECT_TRUE(beside.Listening(5000)) << beside.Err();
    prompt.write("secret\n");
    prompt.closeWriteChannel();
    ASSERT_TRUE(prompt.waitForFinished(40000));
    EXPECT_EQ(prompt.exitCode(), 0) << prompt.readAllStandardError().toStdString();
    EXPECT_TRUE(CloudProcess(dataDir).Admin({QStringLiteral("user"), QStringLiteral("list")}).contains("dave"));
}

// A lock file that cannot be opened (a folder in its place) is named as
// such: neither the start nor an admin command that writes takes it for
// another service, and neither goes on.
TEST(CloudDataFolder, ALockFileThatCannotBeOpenedIsNamedNotTakenForASecondServe)
{
    for (const char* lockName : {"serve.lock", "writers.lock"}) {
        SCOPED_TRACE(lockName);
        const QString dataDir = TestEnv::Root() + QStringLiteral("/bad-") + QString::fromLatin1(lockName);
        folderWithFiles(dataDir, 1);
        const fs::path lockFile = fs::path(dataDir.toStdString()) / lockName;
        fs::remove(lockFile);
        fs::create_directory(lockFile);

        Serve serve(dataDir);
        EXPECT_EQ(serve.Ended(), 1);
        const std::string said = serve.Err();
        EXPECT_NE(said.find("not started: cannot open " + lockFile.string() + ": Is a directory"), std::string::npos)
            << said;
        EXPECT_EQ(said.find("second service"), std::string::npos) << said;
        EXPECT_EQ(said.find("once it ends"), std::string::npos) << said;

        QProcess admin;
        admin.start(CloudProcess::Binary(), {QStringLiteral("--data"), dataDir, QStringLiteral("user"),
                                             QStringLiteral("add"), QStringLiteral("carol")});
        ASSERT_TRUE(admin.waitForFinished(20000));
        const std::string adminSaid = admin.readAllStandardError().toStdString();
        if (std::string(lockName) == "writers.lock") {
            EXPECT_EQ(admin.exitCode(), 1);
            EXPECT_NE(adminSaid.find("cannot open " + lockFile.string() + ": Is a directory"), std::string::npos)
                << adminSaid;
            EXPECT_EQ(adminSaid.find("once it listens"), std::string::npos) << adminSaid;
        } else {
            EXPECT_EQ(admin.exitCode(), 0) << adminSaid;
        }
    }
}

// A port that another program listens on is named as in use, by whom where
// the system tells.
TEST(CloudDataFolder, APortInUseIsNamedWithItsHolder)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(sock, 4), 0);
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    CloudProcess other(TestEnv::Root() + QStringLiteral("/port-other"));
    ASSERT_TRUE(other.Start());
    struct Case {
        const char* Holder;
        int Port;
        std::string Said;
    } cases[] = {
        {"this test", port, "the port is in use by pid " + std::to_string(::getpid())},
        {"another korvane-cloud", other.Port(), "the port is in use by another korvane-cloud (pid " +
                                                    std::to_string(other.Pid()) + ")"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Holder);
        Serve serve(TestEnv::Root() + QStringLiteral("/port-") + QString::number(k.Port),
                    {QStringLiteral("--port"), QString::number(k.Port)});
        EXPECT_EQ(serve.Ended(), 1);
        const std::string said = serve.Err();
        EXPECT_NE(said.find("cannot listen on 127.0.0.1:" + std::to_string(k.Port) + ": " + k.Said), std::string::npos)
            << said;
    }
    ::close(sock);
}

namespace {

// A published MD5 collision (Wang and Yu, 2004): two 128-byte blocks that
// differ in six bytes and share their MD5; any common tail keeps it so.
std::string fromHex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

struct Twins {
    std::string A, B;
};

Twins md5Twins()
{
    const std::string a = fromHex("d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f89"
                                  "55ad340609f4b30283e488832571415a085125e8f7cdc99fd91dbdf280373c5b"
                                  "d8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
                                  "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70");
    const std::string b = fromHex("d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f89"
                                  "55ad340609f4b30283e4888325f1415a085125e8f7cdc99fd91dbd7280373c5b"
                                  "d8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0"
                                  "e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70");
    std::string tail;
    for (int i = 0; tail.size() < 9600; ++i)
        tail += "a common tail, line " + std::to_string(i) + "\n";
    return Twins{a + tail, b + tail};
}

// Runs SQL on the service's database (the service stopped).
void onDatabase(const QString& dataDir, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dataDir + QStringLiteral("/cloud.db")).toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The SHA-256 recorded for each content, by its key.
std::map<std::string, std::string> recordedDigests(const QString& dataDir)
{
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir + QStringLiteral("/cloud.db")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT FileId, Sha256 FROM Content", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

} // namespace

// Two accounts upload the two halves of an MD5 collision: each upload is
// kept as its own bytes and each account downloads its own, before and
// after a restart; the file id devices see stays the MD5 for both.
TEST(CloudDataFolder, AnotherAccountsBytesOfTheSameMd5NeverTakeAFilesPlace)
{
    const Twins t = md5Twins();
    ASSERT_EQ(cloud::Md5Hex(t.A), cloud::Md5Hex(t.B));
    ASSERT_NE(t.A, t.B);
    ASSERT_EQ(t.A.size(), t.B.size());
    const std::string md5 = cloud::Md5Hex(t.A);

    const QString dataDir = TestEnv::Root() + QStringLiteral("/md5-twins");
    CloudProcess cloud(dataDir);
    ASSERT_TRUE(cloud.Start());
    const std::string malloryToken = cloud.UserToken(QStringLiteral("mallory")).toStdString();
    const std::string bobToken = cloud.UserToken(QStringLiteral("bob")).toStdString();
    const std::string carolToken = cloud.UserToken(QStringLiteral("carol")).toStdString();
    {
        const Account mallory{cloud.Port(), malloryToken}, bob{cloud.Port(), bobToken},
            carol{cloud.Port(), carolToken};
        ASSERT_TRUE(mallory.Upload("/twin.bin", t.B));
        // Bob's bytes are asked for (he holds nothing of that id) and kept.
        const std::string start = bob.Start("/mine.bin", t.A);
        ASSERT_EQ(element(start, "Finished"), "FALSE") << start;
        ASSERT_EQ(bob.Put(start, t.A), 200);
        EXPECT_EQ(element(bob.Complete("/mine.bin", start), "Finished"), "TRUE");
        // The same bytes as mallory's are hers again, stored once.
        ASSERT_TRUE(carol.Upload("/copy.bin", t.B));
        EXPECT_EQ(objectKeys(dataDir).size(), 2u);
        EXPECT_EQ(element(bob.Attrib("/mine.bin"), "FileId"), md5);
        EXPECT_EQ(element(mallory.Attrib("/twin.bin"), "FileId"), md5);
        EXPECT_EQ(bob.Download("/mine.bin"), t.A);
        EXPECT_EQ(mallory.Download("/twin.bin"), t.B);
        EXPECT_EQ(carol.Download("/copy.bin"), t.B);
        // A second file of his own of that id is asked for its bytes too (the
        // MD5 cannot tell which half it is), and they are stored once.
        EXPECT_EQ(element(bob.Start("/again.bin", t.A), "Finished"), "FALSE");
        ASSERT_TRUE(bob.Upload("/again.bin", t.A));
        EXPECT_EQ(bob.Download("/again.bin"), t.A);
        EXPECT_EQ(objectKeys(dataDir).size(), 2u);
    }
    cloud.Stop();
    ASSERT_TRUE(cloud.Start());
    const Account mallory{cloud.Port(), malloryToken}, bob{cloud.Port(), bobToken};
    EXPECT_EQ(bob.Download("/mine.bin"), t.A);
    EXPECT_EQ(bob.Download("/again.bin"), t.A);
    EXPECT_EQ(mallory.Download("/twin.bin"), t.B);
}

// Alice's content is lost; mallory starts an upload of its MD5 and sends
// the other half of the collision. Her upload is her own file; the lost
// content is not healed from it, and alice is never given those bytes,
// before or after a restart; her own device's bytes heal it. A content
// stored before SHA-256s were kept (none recorded) heals likewise only
// from an account that holds it.
TEST(CloudDataFolder, ALostContentIsHealedOnlyByItsOwnBytes)
{
    const Twins t = md5Twins();
    ASSERT_EQ(cloud::Md5Hex(t.A), cloud::Md5Hex(t.B));
    ASSERT_NE(t.A, t.B);
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "SHA-256 recorded" : "stored before SHA-256s were kept");
        const QString dataDir = TestEnv::Root() + QStringLiteral("/twin-heal-%1").arg(recorded);
        std::string aliceToken, malloryToken;
        {
            CloudProcess cloud(dataDir);
            ASSERT_TRUE(cloud.Start());
            aliceToken = cloud.UserToken(QStringLiteral("alice")).toStdString();
            malloryToken = cloud.UserToken(QStringLiteral("mallory")).toStdString();
            ASSERT_TRUE((Account{cloud.Port(), aliceToken}.Upload("/a.bin", t.A)));
            ASSERT_TRUE((Account{cloud.Port(), aliceToken}.Upload("/other.bin", content(1))));
            cloud.Stop();
        }
        if (!recorded)
            onDatabase(dataDir, "UPDATE Content SET Sha256 = ''");
        removeObjectOf(dataDir, t.A);
        {
            Serve serve(dataDir);
            ASSERT_TRUE(serve.Listening()) << serve.Err();
            const Account alice{serve.Port(), aliceToken}, mallory{serve.Port(), malloryToken};
            ASSERT_EQ(element(alice.Attrib("/a.bin"), "Missing"), "TRUE");
            const std::string start = mallory.Start("/b.bin", t.A);
            ASSERT_FALSE(element(start, "Url").empty()) << start;
            // Her bytes carry the MD5 announced: taken, as hers.
            ASSERT_EQ(mallory.Put(start, t.B), 200);
            EXPECT_EQ(element(mallory.Complete("/b.bin", start), "Finished"), "TRUE");
            EXPECT_EQ(mallory.Download("/b.bin"), t.B);
            EXPECT_EQ(element(alice.Attrib("/a.bin"), "Missing"), "TRUE");
            const std::string refused = alice.Download("/a.bin");
            EXPECT_NE(refused, t.B);
            EXPECT_NE(refused.find("Code=\"-9\""), std::string::npos) << refused;
            serve.Stop();
        }
        Serve serve(dataDir);
        ASSERT_TRUE(serve.Listening()) << serve.Err();
        const Account alice{serve.Port(), aliceToken}, mallory{serve.Port(), malloryToken};
        EXPECT_EQ(element(alice.Attrib("/a.bin"), "Missing"), "TRUE");
        EXPECT_NE(alice.Download("/a.bin"), t.B);
        // Her own device's bytes heal it; mallory keeps hers.
        EXPECT_TRUE(alice.Upload("/a.bin", t.A));
        EXPECT_EQ(alice.Download("/a.bin"), t.A);
        EXPECT_EQ(mallory.Download("/b.bin"), t.B);
        EXPECT_EQ(alice.Download("/other.bin"), content(1));
    }
}

// A store written before SHA-256s were kept: the first start reads each
// object beside the service and records its content's SHA-256; an object
// that does not hold its content's bytes gets none, and is said.
TEST(CloudDataFolder, AStartRecordsTheDigestsOfOlderContentsBesideTheService)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/older-digests");
    const std::string token = folderWithFiles(dataDir, 6);
    onDatabase(dataDir, "UPDATE Content SET Sha256 = ''");
    const std::string damagedId = cloud::Md5Hex(content(5));
    {
        std::string damaged = content(5);
        damaged[3] ^= 1;
        std::ofstream(fs::path(dataDir.toStdString()) / "objects" / objectKeys(dataDir).at(damagedId),
                      std::ios::binary)
            << damaged;
    }
    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    const Account alice{serve.Port(), token};
    // Served meanwhile.
    EXPECT_EQ(alice.Download("/f0"), content(0));
    std::map<std::string, std::string> digests;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
        digests = recordedDigests(dataDir);
        int done = 0;
        for (const auto& [key, sha] : digests)
            done += !sha.empty();
        if (done == 5 && serve.Err().find("recorded the SHA-256") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(digests[cloud::Md5Hex(content(i))], cloud::Sha256Hex(content(i))) << i;
    EXPECT_EQ(digests[damagedId], "");
    EXPECT_NE(serve.Err().find("does not hold its content's bytes"), std::string::npos) << serve.Err();
    EXPECT_NE(serve.Err().find("content " + damagedId + " is marked missing"), std::string::npos) << serve.Err();
    EXPECT_EQ(element(alice.Attrib("/f5"), "Missing"), "TRUE");
    EXPECT_NE(serve.Err().find("recorded the SHA-256 of 5 stored contents"), std::string::npos) << serve.Err();
}

// A lost content that no device holds: the account's "what changed" polls
// at its version are answered "no change" as ever (not the whole listing
// at every poll); a device in step at an older version hears of the mark
// once. Once the file holds other content, `missing` no longer lists it.
TEST(CloudDataFolder, ALostContentNobodyHoldsCostsAPollNothing)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/lost-nobody-holds");
    const std::string token = folderWithFiles(dataDir, 3);
    int64_t older = 0;
    {
        CloudProcess cloud(dataDir);
        ASSERT_TRUE(cloud.Start());
        older = Account{cloud.Port(), token}.TreeVer();
        cloud.Stop();
    }
    removeObjectOf(dataDir, content(2));
    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    const Account alice{serve.Port(), token};
    const int64_t now = alice.TreeVer();
    const auto poll = [&](int64_t ver) {
        return alice.Call("GetFileList", {{"path", "/"}, {"dataVer", std::to_string(ver)}, {"option", "4"}});
    };
    for (int i = 0; i < 3; ++i) {
        const std::string again = poll(now);
        EXPECT_NE(again.find("Code=\"-31\""), std::string::npos) << again;
        EXPECT_EQ(again.find("<Path>"), std::string::npos) << again;
    }
    const std::string once = poll(older);
    EXPECT_NE(once.find("<Path>/f2</Path><FileId>" + cloud::Md5Hex(content(2)) + "</FileId><Size>" +
                        std::to_string(content(2).size()) + "</Size><Missing>TRUE</Missing>"),
              std::string::npos)
        << once;

    CloudProcess admin(dataDir);
    const QByteArray missing = admin.Admin({QStringLiteral("missing")});
    EXPECT_TRUE(missing.startsWith("alice:/f2\t")) << missing.toStdString();
    // The file edited on a device that lacked the old content: nothing is lost now.
    ASSERT_TRUE(alice.Upload("/f2", "an edit of f2"));
    EXPECT_EQ(admin.Admin({QStringLiteral("missing")}), QByteArray());
}

// A disk of 4 MiB of the test's own (a tmpfs) below its root while this
// lives; Mounted false (and Why) where none can be mounted.
struct SmallDisk {
    explicit SmallDisk(const char* name) : Dir((TestEnv::Root() + QStringLiteral("/") + QLatin1String(name)).toStdString())
    {
        fs::create_directories(Dir);
        Mounted = ::mount("korvane-test", Dir.c_str(), "tmpfs", 0, "size=4m") == 0;
        if (!Mounted)
            Why = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (Mounted)
            ::umount2(Dir.c_str(), MNT_DETACH);
    }
    fs::path Dir;
    bool Mounted = false;
    std::string Why;
};

// A start on a full disk says the disk of the data folder is full, naming
// the folder, not the database's "disk I/O error"; nothing is removed. The
// disk is a small tmpfs of the test's own (skipped where none can be mounted).
TEST(CloudDataFolder, AStartOnAFullDiskSaysTheDiskIsFull)
{
    const QString source = TestEnv::Root() + QStringLiteral("/full-source");
    const std::string token = folderWithFiles(source, 2);
    const SmallDisk small("full-disk");
    if (!small.Mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << small.Why;
    const fs::path disk = small.Dir;
    // The data folder is the disk (the service's error output goes beside it).
    const fs::path dataDir = disk;
    fs::copy(source.toStdString(), dataDir, fs::copy_options::recursive);
    {
        // The rest of the disk taken by a file of the user's.
        std::ofstream fill(disk / "filler", std::ios::binary);
        const std::string block(64 << 10, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())))
            fill.flush();
    }
    const auto before = folderBytes(QString::fromStdString(dataDir.string()));
    Serve serve(QString::fromStdString(dataDir.string()));
    EXPECT_EQ(serve.Ended(), 1);
    const std::string said = serve.Err();
    std::printf("%s", said.c_str());
    EXPECT_NE(said.find("not started: the disk holding the data folder " + dataDir.string() + " is full"),
              std::string::npos)
        << said;
    // Nothing changed (the database's log may have been made, empty).
    auto after = folderBytes(QString::fromStdString(dataDir.string()));
    if (const auto log = after.find("cloud.db-wal"); log != after.end() && log->second == cloud::Md5Hex(""))
        after.erase(log);
    EXPECT_EQ(after, before);

    // Room made, it starts.
    fs::remove(disk / "filler");
    Serve roomy(QString::fromStdString(dataDir.string()));
    ASSERT_TRUE(roomy.Listening()) << roomy.Err();
    EXPECT_EQ(Account({roomy.Port(), token}).Download("/f1"), content(1));
}

namespace {

// Whether two byte strings are the same, told by their sizes and digests
// (4 MiB of bytes do not read as a message).
testing::AssertionResult sameBytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << got.size() << " bytes (MD5 " << cloud::Md5Hex(got) << ", starting \""
                                       << got.substr(0, std::min<size_t>(got.size(), 60)) << "\") and "
                                       << want.size() << " bytes (MD5 " << cloud::Md5Hex(want) << ")";
}

// Waits up to 30 s for the service's error output to say what.
bool saysInTime(const Serve& serve, const std::string& what)
{
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if (serve.Err().find(what) != std::string::npos)
            return true;
    return false;
}

// Bytes that no two 4 KiB stretches share.
std::string drawingOfBytes(size_t size)
{
    std::string out;
    for (uint32_t x = 12345; out.size() < size;) {
        x = x * 1103515245u + 12345u;
        out += static_cast<char>(x >> 24);
    }
    return out;
}

// The bytes of the files kept in the folder of objects set aside, by name.
std::map<std::string, std::string> setAside(const QString& dataDir)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(dataDir.toStdString()) / "orphaned-objects", ec))
        out[e.path().filename().string()] = fileBytes(e.path());
    return out;
}

} // namespace

// An object whose bytes are damaged (its head zeroed, or cut to 1 MiB of its
// 4 MiB), found by the start (a size not its content's), by the digest pass
// of contents stored before SHA-256s were kept, or by a download that reads
// it whole: no download ever answers 200 with those bytes; the content is
// marked missing as a lost one is, listed by `missing`, its damaged copy
// kept aside; neither the owner nor another account's new file is answered
// "already have it" from it; it stays so across a restart, and the owner's
// upload heals it for every holder.
TEST(CloudDataFolder, ADamagedObjectIsMarkedLostKeptAsideAndHealedNeverServed)
{
    const std::string big = drawingOfBytes(4 << 20);
    struct Case {
        const char* Name;
        bool Cut;
        bool Recorded;
    } cases[] = {
        {"head zeroed, found by a download", false, true},
        {"head zeroed, found by the digest pass", false, false},
        {"cut to 1 MiB, found by the start", true, true},
        {"cut to 1 MiB, stored before SHA-256s were kept", true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        const QString dataDir = TestEnv::Root() + QStringLiteral("/damaged-") + QString::fromLatin1(k.Name)
                                                                                    .replace(' ', '-')
                                                                                    .remove(',');
        std::string aliceToken, bobToken;
        {
            CloudProcess cloud(dataDir);
            ASSERT_TRUE(cloud.Start());
            aliceToken = cloud.UserToken(QStringLiteral("alice")).toStdString();
            bobToken = cloud.UserToken(QStringLiteral("bob")).toStdString();
            const Account alice{cloud.Port(), aliceToken}, bob{cloud.Port(), bobToken};
            ASSERT_TRUE(alice.Upload("/big.bin", big));
            ASSERT_TRUE(alice.Upload("/f1", content(1)));
            ASSERT_TRUE(bob.Upload("/same.bin", big));
            cloud.Stop();
        }
        if (!k.Recorded)
            onDatabase(dataDir, "UPDATE Content SET Sha256 = ''");
        const std::string objKey = objectKeys(dataDir).at(cloud::Md5Hex(big));
        std::string damaged = big;
        if (k.Cut)
            damaged.resize(1 << 20);
        else
            std::fill(damaged.begin(), damaged.begin() + 4096, '\0');
        {
            std::ofstream out(fs::path(dataDir.toStdString()) / "objects" / objKey, std::ios::binary | std::ios::trunc);
            out << damaged;
        }
        {
            Serve serve(dataDir);
            ASSERT_TRUE(serve.Listening()) << serve.Err();
            const Account alice{serve.Port(), aliceToken}, bob{serve.Port(), bobToken};
            // Only a download reads the whole of an object whose digest is recorded.
            const bool byDownload = k.Recorded && !k.Cut;
            if (!byDownload)
                ASSERT_TRUE(saysInTime(serve, "does not hold its content's bytes")) << serve.Err();
            const std::string got = alice.Download("/big.bin");
            EXPECT_FALSE(sameBytes(got, damaged));
            EXPECT_FALSE(sameBytes(got, big));
            ASSERT_TRUE(saysInTime(serve, "does not hold its content's bytes")) << serve.Err();
            EXPECT_NE(serve.Err().find(objKey), std::string::npos) << serve.Err();
            for (const auto& [account, path] : {std::pair{alice, "/big.bin"}, std::pair{bob, "/same.bin"}}) {
                SCOPED_TRACE(path);
                EXPECT_EQ(element(account.Attrib(path), "Missing"), "TRUE");
                const std::string refused = account.Download(path);
                EXPECT_NE(refused.find("Code=\"-9\""), std::string::npos) << refused.substr(0, 300);
            }
            EXPECT_TRUE(sameBytes(alice.Download("/f1"), content(1)));
            const QByteArray missing = CloudProcess(dataDir).Admin({QStringLiteral("missing")});
            EXPECT_TRUE(missing.contains("alice:/big.bin\t")) << missing.toStdString();
            EXPECT_TRUE(missing.contains("bob:/same.bin\t")) << missing.toStdString();
            // Kept aside, whole as it was found.
            EXPECT_TRUE(sameBytes(setAside(dataDir)["damaged-" + objKey], damaged));
            // Neither the owner's good bytes nor a new file of them are taken from it.
            const std::string start = alice.Start("/big.bin", big);
            EXPECT_NE(element(start, "Finished"), "TRUE") << start;
            EXPECT_FALSE(element(start, "Url").empty()) << start;
            EXPECT_NE(element(bob.Start("/new.bin", big), "Finished"), "TRUE");
            serve.Stop();
        }
        Serve serve(dataDir);
        ASSERT_TRUE(serve.Listening()) << serve.Err();
        const Account alice{serve.Port(), aliceToken}, bob{serve.Port(), bobToken};
        EXPECT_EQ(element(alice.Attrib("/big.bin"), "Missing"), "TRUE");
        EXPECT_FALSE(sameBytes(alice.Download("/big.bin"), damaged));
        ASSERT_TRUE(alice.Upload("/big.bin", big));
        EXPECT_TRUE(sameBytes(alice.Download("/big.bin"), big));
        EXPECT_EQ(element(alice.Attrib("/big.bin"), "Missing"), "");
        // Bob's file heals with it where its SHA-256 checks the bytes;
        // without one, only from his own device.
        if (k.Recorded) {
            EXPECT_TRUE(sameBytes(bob.Download("/same.bin"), big));
        } else {
            EXPECT_EQ(element(bob.Attrib("/same.bin"), "Missing"), "TRUE");
            EXPECT_TRUE(bob.Upload("/same.bin", big));
            EXPECT_TRUE(sameBytes(bob.Download("/same.bin"), big));
        }
        EXPECT_TRUE(CloudProcess(dataDir).Admin({QStringLiteral("missing")}).isEmpty());
        serve.Stop();
        Serve again(dataDir);
        ASSERT_TRUE(again.Listening()) << again.Err();
        EXPECT_TRUE(sameBytes(Account({again.Port(), aliceToken}).Download("/big.bin"), big));
        EXPECT_TRUE(sameBytes(Account({again.Port(), bobToken}).Download("/same.bin"), big));
        EXPECT_TRUE(sameBytes(setAside(dataDir)["damaged-" + objKey], damaged));
    }
}

// A lost content stored before SHA-256s were kept, held by alice and bob:
// bob's bytes of its MD5 cannot be checked, so they heal his files alone
// (both of them), whether they are the other half of an MD5 collision or
// the content's own bytes; alice's file stays lost, also after a restart,
// until her own device sends hers.
TEST(CloudDataFolder, UncheckedBytesHealOnlyTheFilesOfTheAccountThatSentThem)
{
    const Twins t = md5Twins();
    ASSERT_EQ(cloud::Md5Hex(t.A), cloud::Md5Hex(t.B));
    struct Case {
        const char* Name;
        std::string BobSends;
    } cases[] = {{"bob sends the twin", t.B}, {"bob sends the same bytes", t.A}};
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        const QString dataDir = TestEnv::Root() + QStringLiteral("/unchecked-heal-%1").arg(++n);
        std::string aliceToken, bobToken;
        {
            CloudProcess cloud(dataDir);
            ASSERT_TRUE(cloud.Start());
            aliceToken = cloud.UserToken(QStringLiteral("alice")).toStdString();
            bobToken = cloud.UserToken(QStringLiteral("bob")).toStdString();
            ASSERT_TRUE((Account{cloud.Port(), aliceToken}.Upload("/a.bin", t.A)));
            ASSERT_TRUE((Account{cloud.Port(), bobToken}.Upload("/b.bin", t.A)));
            ASSERT_TRUE((Account{cloud.Port(), bobToken}.Upload("/b2.bin", t.A)));
            ASSERT_TRUE((Account{cloud.Port(), aliceToken}.Upload("/other.bin", content(1))));
            cloud.Stop();
        }
        onDatabase(dataDir, "UPDATE Content SET Sha256 = ''");
        removeObjectOf(dataDir, t.A);
        {
            Serve serve(dataDir);
            ASSERT_TRUE(serve.Listening()) << serve.Err();
            const Account alice{serve.Port(), aliceToken}, bob{serve.Port(), bobToken};
            ASSERT_EQ(element(alice.Attrib("/a.bin"), "Missing"), "TRUE");
            ASSERT_TRUE(bob.Upload("/b.bin", k.BobSends));
            EXPECT_TRUE(sameBytes(bob.Download("/b.bin"), k.BobSends));
            EXPECT_TRUE(sameBytes(bob.Download("/b2.bin"), k.BobSends));
            EXPECT_EQ(element(bob.Attrib("/b2.bin"), "Missing"), "");
            EXPECT_EQ(element(alice.Attrib("/a.bin"), "Missing"), "TRUE");
            const std::string refused = alice.Download("/a.bin");
            EXPECT_NE(refused.find("Code=\"-9\""), std::string::npos) << refused.substr(0, 300);
            const QByteArray missing = CloudProcess(dataDir).Admin({QStringLiteral("missing")});
            EXPECT_TRUE(missing.startsWith("alice:/a.bin\t")) << missing.toStdString();
            EXPECT_FALSE(missing.contains("bob:")) << missing.toStdString();
            serve.Stop();
        }
        Serve serve(dataDir);
        ASSERT_TRUE(serve.Listening()) << serve.Err();
        const Account alice{serve.Port(), aliceToken}, bob{serve.Port(), bobToken};
        EXPECT_EQ(element(alice.Attrib("/a.bin"), "Missing"), "TRUE");
        EXPECT_NE(alice.Download("/a.bin").find("Code=\"-9\""), std::string::npos);
        EXPECT_TRUE(sameBytes(bob.Download("/b2.bin"), k.BobSends));
        ASSERT_TRUE(alice.Upload("/a.bin", t.A));
        EXPECT_TRUE(sameBytes(alice.Download("/a.bin"), t.A));
        EXPECT_TRUE(sameBytes(bob.Download("/b.bin"), k.BobSends));
        EXPECT_TRUE(CloudProcess(dataDir).Admin({QStringLiteral("missing")}).isEmpty());
    }
}

// One account holding one half of an MD5 collision uploads the other: the
// call carries only the MD5 and the size, which the two share, so the bytes
// are asked for, kept as their own, and the same bytes again are stored
// once; only the empty content, the one of its size, is taken without its
// bytes. A save made on an older base over a file now holding the twin is
// a conflict (the bytes differ, not their MD5).
TEST(CloudDataFolder, OneAccountsMd5TwinIsAskedForItsBytesAndKeptApart)
{
    const Twins t = md5Twins();
    ASSERT_EQ(cloud::Md5Hex(t.A), cloud::Md5Hex(t.B));
    ASSERT_EQ(t.A.size(), t.B.size());
    const QString dataDir = TestEnv::Root() + QStringLiteral("/one-account-twins");
    CloudProcess cloud(dataDir);
    ASSERT_TRUE(cloud.Start());
    const std::string token = cloud.UserToken(QStringLiteral("alice")).toStdString();
    {
        const Account alice{cloud.Port(), token};
        ASSERT_TRUE(alice.Upload("/a.bin", t.A));
        const std::string start = alice.Start("/b.bin", t.B);
        EXPECT_EQ(element(start, "Finished"), "FALSE") << start;
        ASSERT_FALSE(element(start, "Url").empty()) << start;
        ASSERT_EQ(alice.Put(start, t.B), 200);
        EXPECT_EQ(element(alice.Complete("/b.bin", start), "Finished"), "TRUE");
        EXPECT_TRUE(sameBytes(alice.Download("/b.bin"), t.B));
        EXPECT_TRUE(sameBytes(alice.Download("/a.bin"), t.A));
        EXPECT_EQ(element(alice.Attrib("/b.bin"), "FileId"), cloud::Md5Hex(t.A));
        // The same bytes again are asked for too, and stored once.
        const size_t objects = objectKeys(dataDir).size();
        EXPECT_EQ(element(alice.Start("/a2.bin", t.A), "Finished"), "FALSE");
        ASSERT_TRUE(alice.Upload("/a2.bin", t.A));
        EXPECT_TRUE(sameBytes(alice.Download("/a2.bin"), t.A));
        EXPECT_EQ(objectKeys(dataDir).size(), objects);
        // Another size is another content, whatever its MD5.
        const std::string other = alice.Call("StartUpload", {{"path", "/short.bin"}, {"hash", cloud::Md5Hex(t.A)},
                                                             {"size", "5"}, {"ver", "0"}, {"option", "0"}});
        EXPECT_EQ(element(other, "Finished"), "FALSE") << other;
        ASSERT_TRUE(alice.Upload("/e1", ""));
        EXPECT_EQ(element(alice.Start("/e2", ""), "Finished"), "TRUE");

        // Two devices of hers on one version of /c.bin: the second saves the
        // twin, then the first saves its bytes on that older base.
        ASSERT_TRUE(alice.Upload("/c.bin", t.A));
        const std::string base = element(alice.Attrib("/c.bin"), "DataVer");
        const std::string second = alice.StartOn("/c.bin", t.B, base);
        ASSERT_EQ(alice.Put(second, t.B), 200);
        ASSERT_EQ(element(alice.Complete("/c.bin", second), "Finished"), "TRUE");
        const std::string first = alice.StartOn("/c.bin", t.A, base);
        ASSERT_FALSE(element(first, "Url").empty()) << first;
        ASSERT_EQ(alice.Put(first, t.A), 200);
        const std::string refused = alice.Complete("/c.bin", first);
        EXPECT_NE(refused.find("Code=\"-5\""), std::string::npos) << refused;
        EXPECT_TRUE(sameBytes(alice.Download("/c.bin"), t.B));
    }
    cloud.Stop();
    ASSERT_TRUE(cloud.Start());
    const Account alice{cloud.Port(), token};
    EXPECT_TRUE(sameBytes(alice.Download("/a.bin"), t.A));
    EXPECT_TRUE(sameBytes(alice.Download("/b.bin"), t.B));
    EXPECT_TRUE(sameBytes(alice.Download("/c.bin"), t.B));
}

// A file asked for by a content's id without its bytes (the related file a
// client fetches by the id the service names): completed without a body it
// takes the content its caller holds of that MD5 and size, a copy on the
// service; a caller who holds none, or two of that MD5, still owes the bytes.
TEST(CloudDataFolder, AnUploadCompletedWithoutItsBytesTakesOnlyTheCallersOwnContent)
{
    const Twins t = md5Twins();
    const std::string plain(3000, 'r');
    CloudProcess cloud(TestEnv::Root() + QStringLiteral("/complete-without-bytes"));
    ASSERT_TRUE(cloud.Start());
    const Account alice{cloud.Port(), cloud.UserToken(QStringLiteral("alice")).toStdString()};
    const Account bob{cloud.Port(), cloud.UserToken(QStringLiteral("bob")).toStdString()};
    ASSERT_TRUE(alice.Upload("/model.TMDL", plain));
    ASSERT_TRUE(alice.Upload("/a.bin", t.A));
    ASSERT_TRUE(alice.Upload("/b.bin", t.B));
    struct Case {
        const Account& Caller;
        const char* Path;
        const std::string& Bytes;
        bool Copied;
    };
    const Case cases[] = {
        {alice, "/copy/model.TMDL", plain, true},
        {bob, "/model.TMDL", plain, false},     // another's content
        {alice, "/copy/twin.bin", t.A, false},  // two of hers share the MD5
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Path);
        const std::string start = k.Caller.Start(k.Path, k.Bytes);
        ASSERT_EQ(element(start, "Finished"), "FALSE") << start;
        const std::string done = k.Caller.Complete(k.Path, start);
        if (k.Copied) {
            EXPECT_EQ(element(done, "Finished"), "TRUE") << done;
            EXPECT_TRUE(sameBytes(k.Caller.Download(k.Path), k.Bytes));
        } else {
            EXPECT_NE(done.find("-50010"), std::string::npos) << done;
            // The bytes still go, and are kept as sent.
            ASSERT_EQ(k.Caller.Put(start, k.Bytes), 200);
            EXPECT_EQ(element(k.Caller.Complete(k.Path, start), "Finished"), "TRUE");
            EXPECT_TRUE(sameBytes(k.Caller.Download(k.Path), k.Bytes));
        }
    }
    EXPECT_TRUE(sameBytes(alice.Download("/b.bin"), t.B));
}

// A start that names the SHA-256 of its bytes (beside their MD5 and size)
// finishes without them when the caller holds a content of that SHA-256:
// each half of an MD5 collision its own; never from another account's
// content, nor for another SHA-256, size or a digest that is no SHA-256.
TEST(CloudDataFolder, AStartNamingTheSha256OfAHeldContentFinishesWithoutBytes)
{
    const Twins t = md5Twins();
    const std::string plain(3000, 'r');
    const QString dataDir = TestEnv::Root() + QStringLiteral("/start-by-sha256");
    CloudProcess cloud(dataDir);
    ASSERT_TRUE(cloud.Start());
    const Account alice{cloud.Port(), cloud.UserToken(QStringLiteral("alice")).toStdString()};
    const Account bob{cloud.Port(), cloud.UserToken(QStringLiteral("bob")).toStdString()};
    ASSERT_TRUE(alice.Upload("/plain", plain));
    ASSERT_TRUE(alice.Upload("/a.bin", t.A));
    ASSERT_TRUE(alice.Upload("/b.bin", t.B));
    const size_t objects = objectKeys(dataDir).size();
    struct Case {
        const char* Name;
        const Account& Caller;
        const std::string& Bytes;
        std::string Sha256;
        int64_t Size;
        const char* Want;  // "copy", "bytes" (asked for them) or an error code
    };
    const Case cases[] = {
        {"held", alice, plain, cloud::Sha256Hex(plain), 3000, "copy"},
        {"one twin", alice, t.A, cloud::Sha256Hex(t.A), static_cast<int64_t>(t.A.size()), "copy"},
        {"the other twin", alice, t.B, cloud::Sha256Hex(t.B), static_cast<int64_t>(t.B.size()), "copy"},
        {"another account's", bob, plain, cloud::Sha256Hex(plain), 3000, "bytes"},
        {"no SHA-256", alice, plain, "", 3000, "bytes"},
        {"another SHA-256", alice, plain, cloud::Sha256Hex(plain + "x"), 3000, "bytes"},
        {"another size", alice, plain, cloud::Sha256Hex(plain), 2999, "bytes"},
        {"upper case", alice, plain, QString::fromStdString(cloud::Sha256Hex(plain)).toUpper().toStdString(), 3000,
         "-3"},
        {"too short", alice, plain, cloud::Sha256Hex(plain).substr(1), 3000, "-3"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        const std::string path = "/copies/" + std::to_string(++n);
        Form form{{"path", path}, {"hash", cloud::Md5Hex(k.Bytes)}, {"size", std::to_string(k.Size)},
                  {"ver", "0"}, {"option", "0"}};
        if (!k.Sha256.empty())
            form.emplace_back("sha256", k.Sha256);
        const std::string start = k.Caller.Call("StartUpload", form);
        const std::string want = k.Want;
        if (want == "copy") {
            EXPECT_EQ(element(start, "Finished"), "TRUE") << start;
            EXPECT_EQ(element(start, "Url"), "") << start;
            EXPECT_TRUE(sameBytes(k.Caller.Download(path), k.Bytes));
        } else if (want == "bytes") {
            EXPECT_EQ(element(start, "Finished"), "FALSE") << start;
            EXPECT_FALSE(element(start, "Url").empty()) << start;
        } else {
            EXPECT_NE(start.find("Code=\"" + want + "\""), std::string::npos) << start;
        }
    }
    EXPECT_EQ(objectKeys(dataDir).size(), objects);
    EXPECT_TRUE(sameBytes(alice.Download("/a.bin"), t.A));
    EXPECT_TRUE(sameBytes(alice.Download("/b.bin"), t.B));
}

// Two contents of one MD5 (a collision's halves, one account's each) have
// data derived under the same names: each holder is served the data of his
// own content, whichever was derived last, also after a restart; the
// account that holds neither, none.
TEST(CloudDataFolder, TheDerivedDataOfMd5TwinsStayApart)
{
    const Twins t = md5Twins();
    ASSERT_EQ(cloud::Md5Hex(t.A), cloud::Md5Hex(t.B));
    const QString dataDir = TestEnv::Root() + QStringLiteral("/derived-twins");
    CloudProcess cloud(dataDir);
    ASSERT_TRUE(cloud.Start());
    const std::string aliceToken = cloud.UserToken(QStringLiteral("alice")).toStdString();
    const std::string bobToken = cloud.UserToken(QStringLiteral("bob")).toStdString();
    const std::string carolToken = cloud.UserToken(QStringLiteral("carol")).toStdString();
    ASSERT_TRUE((Account{cloud.Port(), aliceToken}.Upload("/a.bin", t.A)));
    ASSERT_TRUE((Account{cloud.Port(), bobToken}.Upload("/b.bin", t.B)));
    std::string key = "/meta/meta/" + cloud::Md5Hex(t.A);
    std::transform(key.begin() + 11, key.end(), key.begin() + 11, [](char ch) { return std::toupper(ch); });
    const auto derived = [&](const std::string& token) {
        httplib::Client c("127.0.0.1", cloud.Port());
        auto r = c.Get((key + "?token=" + token).c_str());
        return r ? (r->status == 200 ? r->body : "status " + std::to_string(r->status)) : std::string("no answer");
    };
    for (const char* order : {"alice first", "bob first"}) {
        SCOPED_TRACE(order);
        const bool aliceFirst = std::string(order) == "alice first";
        for (int i = 0; i < 2; ++i) {
            const bool alice = (i == 0) == aliceFirst;
            cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"),
                         alice ? QStringLiteral("alice") : QStringLiteral("bob"),
                         alice ? QStringLiteral("/a.bin") : QStringLiteral("/b.bin")});
        }
        EXPECT_NE(derived(aliceToken).find("\"Name\":\"a.bin\""), std::string::npos) << derived(aliceToken);
        EXPECT_NE(derived(bobToken).find("\"Name\":\"b.bin\""), std::string::npos) << derived(bobToken);
        EXPECT_EQ(derived(carolToken), "status 404");
    }
    cloud.Stop();
    ASSERT_TRUE(cloud.Start());
    EXPECT_NE(derived(aliceToken).find("\"Name\":\"a.bin\""), std::string::npos) << derived(aliceToken);
    EXPECT_NE(derived(bobToken).find("\"Name\":\"b.bin\""), std::string::npos) << derived(bobToken);
}

// A disk with room for a part of a start only (the settling, not the tables
// of the other services), and a disk that fills while the service runs: the
// start says the data folder's disk is full, naming the folder, and each
// call the disk refuses is answered so too (without the service's paths),
// never in the database's words. Room made, the calls go through again.
TEST(CloudDataFolder, AFullDiskIsSaidByNameAtTheStartAndInTheAnswers)
{
    // A data folder the admin command made (a user and a sign-in), never served.
    const QString source = TestEnv::Root() + QStringLiteral("/filling-source");
    CloudProcess admin(source);
    admin.Admin({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("alice")});
    const std::string token =
        admin.Admin({QStringLiteral("token"), QStringLiteral("create"), QStringLiteral("alice")}).trimmed().toStdString();
    ASSERT_FALSE(token.empty());
    const SmallDisk small("filling-disk");
    if (!small.Mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << small.Why;
    const fs::path disk = small.Dir;
    // The data folder is the disk (the service's error output goes beside it).
    const fs::path dataDir = disk;
    fs::copy(source.toStdString(), dataDir, fs::copy_options::recursive);
    const fs::path filler = disk / "filler";
    // The disk full but for `room` bytes.
    const auto leave = [&](uintmax_t room) {
        {
            std::ofstream fill(filler, std::ios::binary | std::ios::app);
            const std::string block(64 << 10, 'x');
            while (fill.write(block.data(), static_cast<std::streamsize>(block.size())))
                fill.flush();
        }
        const uintmax_t size = fs::file_size(filler);
        fs::resize_file(filler, size > room ? size - room : 0);
    };
    const std::string words = "the disk holding the data folder " + dataDir.string() + " is full";
    const std::string raw = "database or disk is full";
    // Room grows until the service starts; each start refused before says why.
    std::unique_ptr<Serve> serve;
    int refused = 0;
    for (uintmax_t room = 16 << 10; room <= (1 << 20) && !serve; room += 16 << 10) {
        leave(room);
        auto s = std::make_unique<Serve>(QString::fromStdString(dataDir.string()));
        if (s->Listening()) {
            serve = std::move(s);
            break;
        }
        ++refused;
        const std::string said = s->Err();
        EXPECT_NE(said.find("not started: " + words), std::string::npos) << room << ": " << said;
        EXPECT_EQ(said.find(raw), std::string::npos) << room << ": " << said;
    }
    EXPECT_GT(refused, 0);
    ASSERT_TRUE(serve) << "no start with up to 1 MiB of room";

    // Full while it runs.
    leave(0);
    httplib::Client c("127.0.0.1", serve->Port());
    const auto post = [&](const std::string& method, const std::string& form) {
        return c.Post(("/rfs/Service/Rfs.assx/" + method).c_str(), "token=" + token + "&" + form,
                      "application/x-www-form-urlencoded");
    };
    const std::string calls[][2] = {
        {"CreateDir", "path=/made/"},
        {"StartUpload", "path=/new.bin&hash=" + cloud::Md5Hex("new") + "&size=3&ver=0&option=0"},
    };
    for (const auto& [method, form] : calls) {
        // Pages the database has free take a few writes first.
        int status = 0;
        std::string body;
        for (int i = 0; i < 50 && (status == 0 || status == 200); ++i) {
            auto r = post(method, form + "&n=" + std::to_string(i));
            ASSERT_TRUE(r) << method;
            status = r->status;
            body = r->body;
            post("RemoveDir", "path=/made/&recursive=1");
        }
        EXPECT_EQ(status, 507) << method << ": " << body;
        EXPECT_NE(body.find("the disk holding the data folder of the service is full"), std::string::npos)
            << method << ": " << body;
        EXPECT_EQ(body.find(raw), std::string::npos) << body;
        EXPECT_EQ(body.find(dataDir.string()), std::string::npos) << body;
    }
    const std::string said = serve->Err();
    EXPECT_NE(said.find(words), std::string::npos) << said;
    EXPECT_EQ(said.find(raw), std::string::npos) << said;

    fs::remove(filler);
    auto made = post("CreateDir", "path=/made/");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200) << made->body;
    const Account alice{serve->Port(), token};
    ASSERT_TRUE(alice.Upload("/after.txt", content(1)));
    EXPECT_EQ(alice.Download("/after.txt"), content(1));
}

namespace {

// An admin command on the data folder; its exit code.
int admin(const QString& dataDir, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(CloudProcess::Binary(), QStringList{QStringLiteral("--data"), dataDir} + args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int failNextRead(const QString& dataDir, int read)
{
    return admin(dataDir, {QStringLiteral("fault"), QStringLiteral("set"), QStringLiteral("READ"),
                           QStringLiteral("eio"), QString::number(read), QStringLiteral("--times"),
                           QStringLiteral("1")});
}

// Bytes of a file that take many reads and more than the held back end of a download.
std::string large(int i) { return "large file " + std::to_string(i) + std::string(300000, static_cast<char>('a' + i)); }

// A GET of a link (with a Range when given): its status and body; status 0
// when the answer did not come whole.
std::pair<int, std::string> fetch(int port, const std::string& link, const std::string& range = std::string())
{
    httplib::Client c("127.0.0.1", port);
    httplib::Headers h;
    if (!range.empty())
        h.emplace("Range", range);
    auto r = c.Get(link.c_str(), h);
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
}

std::string linkOf(const Account& a, const std::string& path)
{
    const std::string url = element(a.Call("GetDownLoadUrl", {{"path", path}, {"option", "0"}}), "string");
    return url.empty() ? url : url.substr(url.find("/oss/"));
}

int damagedAside(const QString& dataDir)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(dataDir.toStdString()) / "orphaned-objects", ec))
        n += e.path().filename().string().rfind("damaged-", 0) == 0;
    return n;
}

bool waitFor(const std::function<bool()>& done, int seconds = 60)
{
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < until;) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

} // namespace

// One read error while the background pass reads a good object of a
// content stored before SHA-256s were kept: said, nothing marked or set
// aside, read again a little later and its SHA-256 recorded.
TEST(CloudDataFolder, AReadErrorInTheDigestPassIsNoDamage)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/digest-eio");
    const std::string token = folderWithFiles(dataDir, 3);
    onDatabase(dataDir, "UPDATE Content SET Sha256 = ''");
    ASSERT_EQ(failNextRead(dataDir, 1), 0);
    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    const Account alice{serve.Port(), token};
    EXPECT_TRUE(waitFor([&] {
        int done = 0;
        for (const auto& [key, sha] : recordedDigests(dataDir))
            done += !sha.empty();
        return done == 3;
    })) << serve.Err();
    EXPECT_NE(serve.Err().find("is not checked: cannot read the object: " + std::string(std::strerror(EIO))),
              std::string::npos)
        << serve.Err();
    EXPECT_EQ(serve.Err().find("does not hold its content's bytes"), std::string::npos) << serve.Err();
    EXPECT_EQ(damagedAside(dataDir), 0);
    EXPECT_EQ(markedMissing(alice), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(alice.Download("/f" + std::to_string(i)), content(i)) << i;
}

// A read error while a download checks an object: the answer is cut (or
// refused when checked before its first byte), never marked; the next
// download is served whole. Once checked, a range of the object is served
// without reading it whole again.
TEST(CloudDataFolder, AReadErrorWhileADownloadChecksMarksNothing)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/download-eio");
    std::string token;
    {
        CloudProcess cloud(dataDir);
        ASSERT_TRUE(cloud.Start());
        const Account alice{cloud.Port(), cloud.UserToken(QStringLiteral("alice")).toStdString()};
        token = alice.Token;
        ASSERT_TRUE(alice.Upload("/large", large(0)));
        ASSERT_TRUE(alice.Upload("/big", std::string(8 << 20, 'b')));
        ASSERT_TRUE(alice.Upload("/small", content(0)));
        cloud.Stop();
    }
    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    const Account alice{serve.Port(), token};
    struct Case {
        const char* Path;
        int Read;
        std::string Bytes;
    } cases[] = {{"/large", 1, large(0)}, {"/large", 3, large(0)}, {"/small", 1, content(0)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.Path) + " read " + std::to_string(k.Read));
        // Checked since: the fault would not be met; a restart forgets the checks.
        serve.Stop();
        Serve fresh(dataDir);
        ASSERT_TRUE(fresh.Listening()) << fresh.Err();
        ASSERT_EQ(failNextRead(dataDir, k.Read), 0);
        const Account a{fresh.Port(), token};
        const auto [status, body] = fetch(fresh.Port(), linkOf(a, k.Path));
        EXPECT_TRUE(status == 0 || status == 500) << status;
        EXPECT_NE(body, k.Bytes);
        EXPECT_EQ(element(a.Attrib(k.Path), "Missing"), "");
        EXPECT_EQ(a.Download(k.Path), k.Bytes);
        EXPECT_NE(fresh.Err().find("is not checked"), std::string::npos) << fresh.Err();
        EXPECT_EQ(fresh.Err().find("does not hold"), std::string::npos) << fresh.Err();
        fresh.Stop();
    }
    EXPECT_EQ(damagedAside(dataDir), 0);

    Serve last(dataDir);
    ASSERT_TRUE(last.Listening()) << last.Err();
    const Account a{last.Port(), token};
    const std::string link = linkOf(a, "/big");
    EXPECT_EQ(fetch(last.Port(), link).first, 200);
    const auto readBytes = [&] {
        std::ifstream io("/proc/" + std::to_string(last.Pid()) + "/io");
        std::string key;
        int64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:")
                return value;
        return int64_t(-1);
    };
    const int64_t before = readBytes();
    const auto [status, body] = fetch(last.Port(), link, "bytes=" + std::to_string((8 << 20) - 100000) + "-");
    EXPECT_EQ(status, 206);
    EXPECT_EQ(body, std::string(100000, 'b'));
    // The range's bytes and a few pages of the database, not the object again.
    EXPECT_LT(readBytes() - before, 2 << 20);
}

// An object damaged in place (its size right) is never served whole nor in
// part: a download of a range, of the whole, of a small one is cut or
// refused, the content is marked and its object kept aside.
TEST(CloudDataFolder, ADamagedObjectIsServedNeitherWholeNorInPart)
{
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Range;
    } cases[] = {{"range", large(1), "bytes=1000-"},
                 {"range before the damage", large(1), "bytes=0-99"},
                 {"whole", large(1), ""},
                 {"small", content(1), ""}};
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        const QString dataDir = TestEnv::Root() + QStringLiteral("/damaged-get-%1").arg(++n);
        std::string token;
        {
            CloudProcess cloud(dataDir);
            ASSERT_TRUE(cloud.Start());
            const Account alice{cloud.Port(), cloud.UserToken(QStringLiteral("alice")).toStdString()};
            token = alice.Token;
            ASSERT_TRUE(alice.Upload("/f", k.Bytes));
            cloud.Stop();
        }
        std::string damaged = k.Bytes;
        damaged[damaged.size() - 200] ^= 1;
        std::ofstream(fs::path(dataDir.toStdString()) / "objects" / objectKeys(dataDir).at(cloud::Md5Hex(k.Bytes)),
                      std::ios::binary | std::ios::trunc)
            << damaged;
        Serve serve(dataDir);
        ASSERT_TRUE(serve.Listening()) << serve.Err();
        const Account alice{serve.Port(), token};
        const auto [status, body] = fetch(serve.Port(), linkOf(alice, "/f"), k.Range);
        EXPECT_TRUE(status == 0 || status == 410) << status << " " << body.size();
        EXPECT_TRUE(waitFor([&] { return element(alice.Attrib("/f"), "Missing") == "TRUE"; }, 20));
        EXPECT_NE(serve.Err().find("does not hold its content's bytes"), std::string::npos) << serve.Err();
        EXPECT_EQ(damagedAside(dataDir), 1);
        EXPECT_EQ(fetch(serve.Port(), linkOf(alice, "/f")).first, 0);  // no link for a lost file
    }
}

// An object set aside as damaged that holds its content's bytes after all
// (a read that failed once, taken for damage by an earlier version) is
// taken back at the next start, its file served; one truly damaged stays
// aside, its file lost.
TEST(CloudDataFolder, AnObjectSetAsideThatHoldsItsContentIsTakenBack)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/take-back");
    const std::string token = folderWithFiles(dataDir, 3);
    const fs::path dir = dataDir.toStdString();
    const auto keys = objectKeys(dataDir);
    fs::create_directories(dir / "orphaned-objects");
    for (int i : {1, 2}) {
        const std::string key = keys.at(cloud::Md5Hex(content(i)));
        fs::rename(dir / "objects" / key, dir / "orphaned-objects" / ("damaged-" + key));
        onDatabase(dataDir, "UPDATE Content SET Missing = 1000 WHERE ObjKey = '" + key + "'");
    }
    std::string wrong = content(2);
    wrong[7] ^= 1;
    std::ofstream(dir / "orphaned-objects" / ("damaged-" + keys.at(cloud::Md5Hex(content(2)))),
                  std::ios::binary | std::ios::trunc)
        << wrong;
    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    const Account alice{serve.Port(), token};
    EXPECT_TRUE(waitFor([&] { return element(alice.Attrib("/f1"), "Missing").empty(); }, 30)) << serve.Err();
    EXPECT_NE(serve.Err().find("taken back"), std::string::npos) << serve.Err();
    EXPECT_EQ(alice.Download("/f1"), content(1));
    EXPECT_EQ(element(alice.Attrib("/f2"), "Missing"), "TRUE");
    EXPECT_EQ(damagedAside(dataDir), 1);
    EXPECT_EQ(alice.Download("/f0"), content(0));
}

// What a kill -9 during PUTs leaves: bodies under their PUT's name, of an
// upload still waiting and of one that ended. The next start removes them
// (none was answered), and leaves the uploads' objects alone; the waiting
// upload takes its PUT again.
TEST(CloudDataFolder, AStartRemovesTheBodiesOfPutsAStopCutOff)
{
    const QString dataDir = TestEnv::Root() + QStringLiteral("/cut-puts");
    const fs::path uploads = fs::path(dataDir.toStdString()) / "uploads";
    const std::string body = large(2);
    std::string token, waiting;
    {
        CloudProcess cloud(dataDir);
        ASSERT_TRUE(cloud.Start());
        const Account alice{cloud.Port(), cloud.UserToken(QStringLiteral("alice")).toStdString()};
        token = alice.Token;
        waiting = alice.Start("/waiting", body);
        ASSERT_FALSE(element(waiting, "ReqId").empty()) << waiting;
        // Landed, not completed: its object stays.
        const std::string landed = alice.Start("/landed", content(2));
        ASSERT_EQ(alice.Put(landed, content(2)), 200);
        cloud.Stop();
    }
    const auto partsLeft = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(uploads))
            n += e.path().extension() == ".part";
        return n;
    };
    std::ofstream(uploads / (element(waiting, "ReqId") + ".0123abcd.part"), std::ios::binary)
        << body.substr(0, body.size() / 2);
    std::ofstream(uploads / "00112233445566778899aabbccddeeff.89abcdef.part", std::ios::binary) << "ended";
    ASSERT_EQ(partsLeft(), 2);
    Serve serve(dataDir);
    ASSERT_TRUE(serve.Listening()) << serve.Err();
    EXPECT_EQ(partsLeft(), 0);
    EXPECT_NE(serve.Err().find("removed 2 upload bodies"), std::string::npos) << serve.Err();
    const Account alice{serve.Port(), token};
    ASSERT_EQ(alice.Put(waiting, body), 200);
    EXPECT_EQ(element(alice.Complete("/waiting", waiting), "Finished"), "TRUE");
    EXPECT_EQ(alice.Download("/waiting"), body);
    EXPECT_EQ(damagedAside(dataDir), 0);
}

// A lost file of a content stored before SHA-256s were kept is healed by
// any caller that sends its bytes: at version 0, or with no version, as at
// the version it has.
TEST(CloudDataFolder, ALostOlderContentIsHealedWhateverVersionItsBytesComeOn)
{
    for (const char* ver : {"0", "", "current"}) {
        SCOPED_TRACE(std::string("ver ") + ver);
        const QString dataDir = TestEnv::Root() + QStringLiteral("/lost-older-%1").arg(QLatin1String(ver));
        const std::string token = folderWithFiles(dataDir, 3);
        onDatabase(dataDir, "UPDATE Content SET Sha256 = ''");
        removeObjectOf(dataDir, content(1));
        Serve serve(dataDir);
        ASSERT_TRUE(serve.Listening()) << serve.Err();
        const Account alice{serve.Port(), token};
        ASSERT_EQ(element(alice.Attrib("/f1"), "Missing"), "TRUE");
        Form form{{"path", "/f1"}, {"hash", cloud::Md5Hex(content(1))}, {"size", std::to_string(content(1).size())},
                  {"option", "0"}};
        if (std::string(ver) == "current")
            form.emplace_back("ver", element(alice.Attrib("/f1"), "DataVer"));
        else if (*ver)
            form.emplace_back("ver", ver);
        const std::string start = alice.Call("StartUpload", form);
        ASSERT_FALSE(element(start, "Url").empty()) << start;
        ASSERT_EQ(alice.Put(start, content(1)), 200);
        const std::string done = alice.Complete("/f1", start);
        EXPECT_EQ(element(done, "Finished"), "TRUE") << done;
        EXPECT_EQ(element(alice.Attrib("/f1"), "Missing"), "");
        EXPECT_EQ(alice.Download("/f1"), content(1));
    }
}
