/*
 * Keeps a table of published module files and answers clients that ask whether a newer one exists.
 * The admin command publishes a file as a stored object plus an UpgradeFile row. The two list
 * methods look rows up through findUpgrade and pass them to listAnswer, which builds the XML and
 * signs a plain-text form of the same facts with the Ed25519 key in the data folder. The client
 * then fetches by the relative path in the list, whose Id leads InstallUpgradeFiles's handler back
 * to the row and its object.
 */
#include "UpgradeService.h"

#include "CloudUtil.h"

#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace cloud {

namespace {

// The UNIQUE key is what makes publish's INSERT OR REPLACE replace: the same class, name, version
// and file name published again drops the old row and gets a new Id, and with it a new download
// path. Class and name are compared here with their case, unlike in findUpgrade.
const char* const UpgradeSchema = R"(
CREATE TABLE IF NOT EXISTS UpgradeFile(Id INTEGER PRIMARY KEY, SoftClassify TEXT NOT NULL, SoftName TEXT NOT NULL,
  Version TEXT NOT NULL, FileName TEXT NOT NULL, FileId TEXT NOT NULL, Size INTEGER NOT NULL,
  Published INTEGER NOT NULL, UNIQUE(SoftClassify, SoftName, Version, FileName));
)";

const char* const KeyFileName = "upgrade-signing.key";

struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// The fields stand in the order of RowColumns, since readRows fills them by position; a column
// added to one has to be added to the others at the same place.
struct FileRow {
    int64_t Id = 0;
    std::string SoftClassify;
    std::string SoftName;
    std::string Version;
    std::string FileName;
    std::string FileId;
    int64_t Size = 0;
    // The installed version the request named.
    std::string Requested;
};

// The private seed, made and kept readable only by the owner at first use.
std::string loadOrCreateSeed(const std::string& dataDir)
{
    const std::string file = dataDir + "/" + KeyFileName;
    std::string seed = ReadOrCreateSecret(file, [] {
        EVP_PKEY* raw = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                       EVP_PKEY_CTX_free);
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
            throw std::runtime_error("cannot make the upgrade signing key");
        PKey key(raw);
        std::string made(32, '\0');
        // In and out: the room in the buffer before the call, the bytes written after it. A raw
        // Ed25519 private key is 32 bytes.
        size_t len = made.size();
        if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(made.data()), &len) != 1)
            throw std::runtime_error("cannot read the upgrade signing key");
        return made;
    });
    // Checks what came from the file as well as what was just made: the file holds the 32 raw
    // bytes, not PEM or Base64, so one saved again by a text editor with a newline at its end
    // fails here.
    if (seed.size() != 32)
        throw std::runtime_error(file + " is not an Ed25519 key");
    return seed;
}

// Builds the key from the seed file at each call; nothing is cached between answers. The public
// half is derived from the seed, so it needs no file of its own.
PKey signingKey(const std::string& dataDir)
{
    const std::string seed = loadOrCreateSeed(dataDir);
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
    if (!key)
        throw std::runtime_error("invalid upgrade signing key");
    return key;
}

std::string publicKeyBase64(const std::string& dataDir)
{
    PKey key = signingKey(dataDir);
    std::string pub(32, '\0');
    size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1)
        throw std::runtime_error("cannot read the upgrade public key");
    return Base64Encode(pub);
}

// Ed25519 hashes inside the algorithm, so the digest argument must be null and the whole text goes
// in with one EVP_DigestSign call; the update and final steps do not work with it. The signature
// is 64 bytes, returned in Base64.
std::string sign(const std::string& dataDir, const std::string& text)
{
    PKey key = signingKey(dataDir);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string sig(64, '\0');
    size_t len = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw std::runtime_error("cannot sign the upgrade list");
    return Base64Encode(sig);
}

// Unreserved bytes stay, every other byte is percent-encoded: the path stays a valid URL.
std::string urlSegment(const std::string& s) { return PercentEncode(s, "-._~"); }

// Id 7 with the name "a b.exe" gives "Files/7/a%20b.exe". The Id alone finds the file when it is
// asked for; the name is there so that the download has one.
std::string relativePath(const FileRow& f) { return "Files/" + std::to_string(f.Id) + "/" + urlSegment(f.FileName); }

std::string lowerAscii(std::string s) { return ToLowerAscii(std::move(s)); }

std::vector<FileRow> readRows(Stmt& s)
{
    std::vector<FileRow> rows;
    while (s.Step())
        rows.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5), s.Int(6), std::string()});
    return rows;
}

const char* const RowColumns = "SELECT Id, SoftClassify, SoftName, Version, FileName, FileId, Size FROM UpgradeFile";

// The files of the newest published version for a module, when that is newer
// than the installed one. A package published without a module name serves
// every module of its class.
std::vector<FileRow> findUpgrade(CloudStore& store, const std::string& classify, const std::string& name,
                                 const std::string& version)
{
    // SQLite's own lower() folds ASCII letters only, so the parameters are folded the same way;
    // folding more on one side would make names with other letters miss.
    Stmt s = store.Query((std::string(RowColumns) + " WHERE lower(SoftClassify) = ? AND (SoftName = '' OR "
                                                    "lower(SoftName) = ?) ORDER BY Id")
                             .c_str(),
                         lowerAscii(classify), lowerAscii(name));
    std::vector<FileRow> rows = readRows(s);
    const FileRow* best = nullptr;
    // Strictly newer, so among versions that compare equal the row with the lowest Id stays best.
    // With 1.9 installed and 1.2, 1.9 and 1.10 published, best ends at 1.10; with 1.10 installed
    // the answer is empty.
    for (const FileRow& r : rows)
        if (!best || CompareVersions(r.Version, best->Version) > 0)
            best = &r;
    if (!best || CompareVersions(best->Version, version) <= 0)
        return {};
    std::vector<FileRow> out;
    // Takes the files of one package: version and module name must match best's as text. Files
    // meant to be delivered together therefore need the same spelling, as "1.2" and "1.2.0"
    // compare equal but are not joined here. A package for the whole class is not mixed with one
    // for the named module either.
    for (const FileRow& r : rows)
        if (r.Version == best->Version && r.SoftName == best->SoftName) {
            out.push_back(r);
            out.back().Requested = version;
        }
    return out;
}

std::string listAnswer(CallContext& c, const std::vector<FileRow>& files)
{
    // The expiry and the versions asked about are signed with the files, so an
    // old answer cannot be played back later or to another installation.
    const std::string expires = std::to_string(NowSeconds() + c.Settings.UpgradeListLifetime);
    std::string items;
    // The signed text is not sent: whoever checks the signature rebuilds it from the XML, so the
    // order of fields, the tabs and the newlines are part of the protocol. With no files it is
    // these two lines alone, so an answer of "nothing newer" is signed too.
    std::string text = "KorvaneUpgradeList 2\nExpires\t" + expires + "\n";
    for (const FileRow& f : files) {
        const std::string rel = relativePath(f);
        items += "<TUpgradeFileRec><FileName>" + XmlEscape(f.FileName, false) + "</FileName>";
        if (!f.Version.empty())
            items += "<FileVersion>" + XmlEscape(f.Version, false) + "</FileVersion>";
        items += "<FileSize>" + std::to_string(f.Size) + "</FileSize><FileHash>" + WireFileId(f.FileId) + "</FileHash>";
        items += "<RelativePath>" + XmlEscape(rel, false) + "</RelativePath>";
        if (!f.SoftClassify.empty())
            items += "<SoftClassify>" + XmlEscape(f.SoftClassify, false) + "</SoftClassify>";
        if (!f.Requested.empty())
            items += "<SoftVersion>" + XmlEscape(f.Requested, false) + "</SoftVersion>";
        items += "</TUpgradeFileRec>";
        // An empty field keeps its tab here, while the XML above leaves out the element for an
        // empty version, class or requested version. The values go in as they are, without the XML
        // escaping.
        text += f.FileName + "\t" + f.Version + "\t" + std::to_string(f.Size) + "\t" + WireFileId(f.FileId) + "\t" + rel + "\t" +
                f.SoftClassify + "\t" + f.Requested + "\n";
    }
    return "<UpgradeFileList><FDataList>" + items + "</FDataList><Expires>" + expires + "</Expires><Signature>" +
           sign(c.Store.DataDir(), text) + "</Signature></UpgradeFileList>";
}

// The values arrive form-encoded twice; the protocol layer undid one.
std::string second(const CallContext& c, const std::string& name) { return PercentDecode(c.Get(name), true); }

// The text of the first child element of that name, in whatever case it is written; "" when there
// is none, which findUpgrade then takes as an empty class, name or version.
std::string childText(xmlNodePtr node, const char* name)
{
    for (xmlNodePtr n = node->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) != 0)
            continue;
        // A copy that libxml2 allocates, so it is freed here once the string has its own.
        xmlChar* t = xmlNodeGetContent(n);
        std::string s = t ? reinterpret_cast<const char*>(t) : "";
        xmlFree(t);
        return s;
    }
    return std::string();
}

std::string getUpgradeList(CallContext& c)
{
    return listAnswer(c, findUpgrade(c.Store, second(c, "softClassify"), second(c, "softName"),
                                     second(c, "softVersion")));
}

std::string getUpgradeListByParaList(CallContext& c)
{
    const std::string xml = second(c, "paraList");
    // The text is UTF-8 whatever its declaration says: the client encoded it so.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
    if (!doc)
        throw ServiceError{"-2", "模块列表格式错误"};
    std::vector<FileRow> files;
    // Two listed modules can both be served by one package published without a name. Its row is
    // then sent once, with the installed version of the module listed first; the second finding of
    // the same Id is dropped.
    std::set<int64_t> seen;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    for (xmlNodePtr list = root ? root->children : nullptr; list; list = list->next) {
        if (list->type != XML_ELEMENT_NODE || xmlStrcasecmp(list->name, BAD_CAST "FDataList") != 0)
            continue;
        for (xmlNodePtr p = list->children; p; p = p->next) {
            if (p->type != XML_ELEMENT_NODE)
                continue;
            for (FileRow& f :
                 findUpgrade(c.Store, childText(p, "SoftClassify"), childText(p, "SoftName"), childText(p, "SoftVersion")))
                if (seen.insert(f.Id).second)
                    files.push_back(std::move(f));
        }
    }
    // The rows hold their own strings by now, so nothing in files points into the document.
    xmlFreeDoc(doc);
    return listAnswer(c, files);
}

// The name becomes one segment of the download path and one field of a signed line, so separators
// of both are refused: slashes and backslashes, and control characters such as tab and newline.
bool plainName(const std::string& s)
{
    if (s.empty() || s == "." || s == ".." || !IsValidUtf8(s))
        return false;
    // Unsigned, so that the bytes of UTF-8 letters, 0x80 and up, do not turn negative and fall
    // under 0x20 where char is signed.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

// Module class, name and version go into the signed text one per field.
bool plainField(const std::string& s)
{
    // An empty text passes, as class and name may be empty; publish refuses an empty version
    // itself. Slashes are allowed, unlike in plainName, because these fields do not go into the
    // path.
    if (!IsValidUtf8(s) || (!s.empty() && (s.front() == ' ' || s.back() == ' ')))
        return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

int publish(CloudStore& store, const std::vector<std::string>& w)
{
    if (w.size() < 6) {
        std::fprintf(stderr, "korvane-cloud: upgrade publish CLASSIFY NAME VERSION FILE [FILENAME]\n");
        return 2;
    }
    const std::string& classify = w[2];
    const std::string& name = w[3];
    const std::string& version = w[4];
    const std::string& file = w[5];
    // Without FILENAME the last part of the path is used: "out/setup.exe" is published as
    // "setup.exe".
    const std::string fileName = w.size() > 6 ? w[6] : fs::path(file).filename().string();
    if (!plainField(classify) || !plainField(name) || version.empty() || !plainField(version)) {
        std::fprintf(stderr, "korvane-cloud: invalid module class, name or version\n");
        return 2;
    }
    if (!plainName(fileName)) {
        std::fprintf(stderr, "korvane-cloud: invalid file name %s\n", fileName.c_str());
        return 2;
    }
    // The key exists before the first list is asked for.
    loadOrCreateSeed(store.DataDir());
    // Reads the whole file before the store's lock is taken, so a large one does not hold up
    // others for the digests. The file must not change between this and the copy below, since the
    // digests and size are recorded for the copy.
    ObjectFacts f = DigestFile(file);
    std::lock_guard<StoreLock> g(store.Lock());
    const std::string copy = store.UploadFile("upgrade-" + RandomHex(8));
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    {
        // The content and the row that names it are written in one transaction, so a reader does
        // not find a row whose FileId has no content yet.
        WriteTransaction t(store);
        const ContentRow stored = store.StoreContent(copy, f.Md5Hex, f.Size, f.Md5B64, f.Crc64,
                                                     PathExtension("/" + fileName), false, f.Sha256Hex);
        store.Exec("INSERT OR REPLACE INTO UpgradeFile(SoftClassify, SoftName, Version, FileName, FileId, Size, "
                   "Published) VALUES(?, ?, ?, ?, ?, ?, ?)",
                   classify, name, version, fileName, stored.FileId, f.Size, NowSeconds());
        t.Commit();
    }
    // The Id is read back by the table's unique key, so at most one row matches, and the lock is
    // still held.
    Stmt s = store.Query("SELECT Id FROM UpgradeFile WHERE SoftClassify = ? AND SoftName = ? AND Version = ? AND "
                         "FileName = ?",
                         classify, name, version, fileName);
    s.Step();
    std::printf("%lld\tFiles/%lld/%s\t%s\n", static_cast<long long>(s.Int(0)), static_cast<long long>(s.Int(0)),
                urlSegment(fileName).c_str(), f.Md5Hex.c_str());
    return 0;
}

} // namespace

const char* const UpgradeAdminHelp = R"(
Upgrade service (http://127.0.0.1:PORT/OnLineUpgradeUTF8/Service/UpgradeManageSvr.assx/<Method>;
answers are signed with the key in DIR/upgrade-signing.key, made at first use):
  korvane-cloud [--data DIR] upgrade publish CLASSIFY NAME VERSION FILE [FILENAME]
        publish FILE (as FILENAME) for module class CLASSIFY and module NAME at VERSION;
        an empty NAME ("") serves every module of the class, an empty CLASSIFY the client
        itself, CLASSIFY OffLineUpdate the updater
  korvane-cloud [--data DIR] upgrade list                     the published files
  korvane-cloud [--data DIR] upgrade pubkey                   the public key (Base64) for the
                                                              client's setting System\UpgradePublicKey
)";

// Compares part by part as numbers, with the shorter version filled up with zeros: "1.10" is above
// "1.9" because 10 > 9, and "1.2" equals "1.2.0". Returns -1, 0 or 1.
int CompareVersions(const std::string& a, const std::string& b)
{
    auto parts = [](const std::string& s) {
        std::vector<int64_t> v;
        size_t pos = 0;
        // With <= an empty version still gives one part, and a dot at the end gives one more.
        // After the last part dot is the size, so pos passes it and the loop ends.
        while (pos <= s.size()) {
            size_t dot = s.find('.', pos);
            if (dot == std::string::npos)
                dot = s.size();
            int64_t n = 0;
            ParseInt64(s.substr(pos, dot - pos), n);
            v.push_back(n);
            pos = dot + 1;
        }
        return v;
    };
    std::vector<int64_t> x = parts(a), y = parts(b);
    const size_t n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

void EnsureUpgradeSchema(CloudStore& store)
{
    std::lock_guard<StoreLock> g(store.Lock());
    store.ExecScript(UpgradeSchema);
}

std::map<std::string, MethodDef> UpgradeServiceMethods()
{
    return {
        {"GetUpgradeList", {getUpgradeList, false}},
        {"GetUpgradeListByParaList", {getUpgradeListByParaList, false}},
    };
}

// The handler keeps references to both arguments, so they have to outlive the HTTP server's last
// request.
void InstallUpgradeFiles(CloudServer& server, CloudStore& store)
{
    server.Http().Get(std::string(UpgradeFilesPath) + "Files/([0-9]+)/.*",
                      [&server, &store](const httplib::Request& req, httplib::Response& res) {
                          std::optional<ContentRow> obj;
                          {
                              // Held for the lookup only: the statement ends before the lock does,
                              // and the object is sent after both, so a slow download does not
                              // keep writers waiting. An unknown Id leaves obj empty for
                              // ServeObject to answer.
                              std::lock_guard<StoreLock> g(store.Lock());
                              int64_t id = 0;
                              ParseInt64(req.matches[1], id);
                              Stmt s = store.Query("SELECT FileId FROM UpgradeFile WHERE Id = ?", id);
                              if (s.Step())
                                  obj = store.FindContent(s.Text(0));
                          }
                          server.ServeObject(req, res, obj);
                      });
}

int UpgradeAdmin(CloudStore& store, const std::vector<std::string>& w)
{
    // Comes before the subcommand is looked at, so list and publish find their table in a data
    // folder where no upgrade was ever published.
    EnsureUpgradeSchema(store);
    const std::string sub = w.size() > 1 ? w[1] : std::string();
    if (sub == "publish")
        return publish(store, w);
    // Goes through loadOrCreateSeed like signing does, so asking for the public key before
    // anything is published makes the key that later lists are signed with.
    if (sub == "pubkey") {
        std::printf("%s\n", publicKeyBase64(store.DataDir()).c_str());
        return 0;
    }
    if (sub == "list") {
        Stmt s = store.Query((std::string(RowColumns) + " ORDER BY Id").c_str());
        for (const FileRow& f : readRows(s))
            std::printf("%lld\t%s\t%s\t%s\t%s\t%lld\t%s\t%s\n", static_cast<long long>(f.Id), f.SoftClassify.c_str(),
                        f.SoftName.c_str(), f.Version.c_str(), f.FileName.c_str(), static_cast<long long>(f.Size),
                        WireFileId(f.FileId).c_str(), relativePath(f).c_str());
        return 0;
    }
    std::fprintf(stderr, "korvane-cloud: unknown upgrade command\n");
    return 2;
}

} // namespace cloud
