// The remote file service: each user's tree of paths with data versions,
// file ids, sizes, modification dates and metadata, and the upload and
// download addresses of the object store.
#include "CloudServer.h"
#include "CloudUtil.h"
#include "DrawingDerive.h"
#include "HttpFront.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace cloud {

namespace {

struct NodeRow {
    std::string Path;
    std::string FileId;
    int64_t Size = 0;
    int64_t DataVer = 0;
    int64_t ModiTime = 0;
    std::string LastModi;
    std::string LastLock;
    int64_t RightMask = 0;
    std::string Attribs;
};

const char* const NodeColumns =
    "SELECT n.Path, n.FileId, n.Size, n.DataVer, n.ModiTime, n.LastModi, n.LastLock, n.RightMask, "
    "COALESCE(fi.Attribs, '') FROM Node n LEFT JOIN FileInfo fi ON fi.UserId = n.UserId AND fi.FileId = n.FileId "
    "AND n.FileId <> '' ";

NodeRow nodeRow(const Stmt& s)
{
    return NodeRow{s.Text(0), s.Text(1), s.Int(2), s.Int(3), s.Int(4), s.Text(5), s.Text(6), s.Int(7), s.Text(8)};
}

std::optional<NodeRow> findNode(CallContext& c, const std::string& path)
{
    Stmt s = c.Store.Query((std::string(NodeColumns) + "WHERE n.UserId = ? AND n.Path = ?").c_str(), c.Caller().Id,
                           path);
    if (!s.Step())
        return std::nullopt;
    return nodeRow(s);
}

// The paths below a folder run from the folder's path (ending in "/") up to,
// not including, the same text ending in "0", the next character: a range
// of the account's path index rather than a walk over all its rows.
std::string pathsBelowEnd(const std::string& folder) { return folder.substr(0, folder.size() - 1) + "0"; }

// Whether the service lost the content of the file.
bool nodeLost(CallContext& c, const NodeRow& n)
{
    if (n.FileId.empty())
        return false;
    return c.Store.Query("SELECT 1 FROM Content WHERE FileId = ? AND Missing <> 0", n.FileId).Step();
}

// Calls fn with each node below a folder, not the folder itself, in path
// order, from the snapshot of the read session, or in pages of rows from
// one snapshot each when pageRows > 0 (the rows after `after`); false when
// it stopped at a page's end, more rows being left.
template <class F>
bool forEachNodeUnder(CallContext& c, const std::string& folder, F&& fn, int64_t pageRows = 0,
                      const std::string& after = std::string())
{
    Stmt s = c.Store.Query((std::string(NodeColumns) +
                            "WHERE n.UserId = ? AND n.Path > ? AND n.Path < ? ORDER BY n.Path LIMIT ?")
                               .c_str(),
                           c.Caller().Id, after.empty() ? folder : after, pathsBelowEnd(folder),
                           pageRows > 0 ? pageRows : int64_t(-1));
    int64_t rows = 0;
    while (s.Step()) {
        fn(nodeRow(s));
        ++rows;
    }
    return pageRows <= 0 || rows < pageRows;
}

// Rows a listing reads in one snapshot: a few milliseconds' work.
constexpr int64_t ListingPageRows = 200;
// Listings started again when the account changed while they were read in
// pages; the last one reads in one snapshot.
constexpr int ListingTries = 3;

// The nodes below a folder as one moment of the account's tree saw them,
// read in pages that each hold a snapshot of the database only for a
// moment, so that many long listings never keep the database's log from
// being restarted. Every change of the tree moves its version: a listing
// that saw it move starts again, and after a few tries reads in one long
// snapshot (which waits while the log is restarted). fn(row) for each row;
// restart() before a listing starts again. Returns the tree's version the
// rows belong to.
template <class F, class R>
int64_t listNodesUnder(CallContext& c, const std::string& folder, int64_t treeVer, F&& fn, R&& restart)
{
    const auto version = [&] { return c.Store.FindUserById(c.Caller().Id)->TreeVer; };
    for (int tryNo = 1; tryNo < ListingTries; ++tryNo) {
        std::string last;
        bool moved = false;
        for (;;) {
            std::vector<NodeRow> page;
            const bool done = forEachNodeUnder(
                c, folder, [&](const NodeRow& r) { page.push_back(r); }, ListingPageRows, last);
            // The snapshot ends with the page read; the next one begins with
            // the next page's first query. The rows are taken in between.
            c.Store.RenewRead();
            for (const NodeRow& r : page)
                fn(r);
            if (done)
                break;
            last = page.back().Path;
            if (version() != treeVer) {
                moved = true;
                break;
            }
        }
        if (!moved)
            return treeVer;
        restart();
        treeVer = version();
    }
    c.Store.RenewRead(true);
    treeVer = version();
    forEachNodeUnder(c, folder, fn);
    return treeVer;
}

bool hasNodesUnder(CallContext& c, const std::string& folder)
{
    return c.Store.Query("SELECT 1 FROM Node WHERE UserId = ? AND Path > ? AND Path < ? LIMIT 1", c.Caller().Id, folder,
                         pathsBelowEnd(folder))
        .Step();
}

std::string elem(const char* name, const std::string& v)
{
    if (v.empty())
        return {};
    return std::string("<") + name + ">" + XmlEscape(v, false) + "</" + name + ">";
}

std::string elem(const char* name, int64_t v) { return v == 0 ? std::string() : elem(name, std::to_string(v)); }

std::string attr(const char* name, const std::string& v)
{
    if (v.empty())
        return {};
    return std::string(" ") + name + "=\"" + XmlEscape(v, true) + "\"";
}

std::string attr(const char* name, int64_t v) { return v == 0 ? std::string() : attr(name, std::to_string(v)); }

// lost: the service lost the file's content (its bytes are wanted from a
// device that holds them); readers that know no such element skip it.
std::string fileIndexXml(const NodeRow& n, const char* tag, bool lost = false)
{
    return std::string("<") + tag + ">" + elem("DataVer", n.DataVer) + elem("LastModi", n.LastModi) +
           elem("LastLock", n.LastLock) + elem("ModiDate", n.ModiTime ? DateTimeText(n.ModiTime) : std::string()) +
           elem("RightMask", n.RightMask) + elem("Path", n.Path) + elem("FileId", WireFileId(n.FileId)) +
           elem("Size", n.Size) + elem("Attribs", n.Attribs) + elem("Missing", lost ? "TRUE" : "") + "</" + tag +
           ">";
}

// The contents the caller's files hold whose objects the service lost
// (found at a start; few, and none in a healthy store).
std::set<std::string> lostContents(CallContext& c)
{
    std::set<std::string> out;
    Stmt s = c.Store.Query("SELECT c.FileId FROM Content c WHERE c.Missing <> 0 AND EXISTS "
                           "(SELECT 1 FROM Node n WHERE n.UserId = ? AND n.FileId = c.FileId)",
                           c.Caller().Id);
    while (s.Step())
        out.insert(s.Text(0));
    return out;
}

std::string fileInfoAttrs(const ContentRow& c)
{
    return attr("FileId", WireFileId(c.FileId)) + attr("Size", c.Size) + attr("FileType", c.FileType) +
           attr("State", c.State) + attr("Related", c.Related) + attr("Attribs", c.Attribs);
}

struct UploadAnswer {
    std::string FileId;
    int64_t Size = 0;
    int64_t Code = 0;
    std::string Msg;
    std::string ReqId;
    std::string Url;
    int64_t DataVer = 0;
    bool Finished = false;
};

std::string uploadInfoXml(const UploadAnswer& a)
{
    return "<UploadInfo" + attr("FileId", a.FileId) + attr("Size", a.Size) + ">" + elem("Code", a.Code) +
           elem("Msg", a.Msg) + elem("ReqId", a.ReqId) + elem("Url", a.Url) + elem("DataVer", a.DataVer) +
           "<Finished>" + (a.Finished ? "TRUE" : "FALSE") + "</Finished></UploadInfo>";
}

std::string requirePath(CallContext& c)
{
    std::string path = c.Require("path");
    if (!IsValidCloudPath(path))
        throw ServiceError{"-3", "路径无效: " + path};
    return path;
}

std::string requireFilePath(CallContext& c)
{
    std::string path = requirePath(c);
    if (IsFolderPath(path))
        throw ServiceError{"-3", "不是文件路径: " + path};
    return path;
}

std::string requireFolderPath(CallContext& c)
{
    std::string path = requirePath(c);
    if (!IsFolderPath(path))
        throw ServiceError{"-3", "不是文件夹路径: " + path};
    return path;
}

bool nodeExists(CallContext& c, const std::string& path)
{
    Stmt s = c.Store.Query("SELECT 1 FROM Node WHERE UserId = ? AND Path = ?", c.Caller().Id, path);
    return s.Step();
}

void touchTree(CallContext& c, int64_t ver)
{
    c.Store.Exec("UPDATE User SET TreeVer = ? WHERE Id = ?", ver, c.Caller().Id);
}

// Creates the missing folders above path with version ver; a file standing
// where a folder must be refuses the change.
void ensureParents(CallContext& c, const std::string& path, int64_t ver)
{
    for (const std::string& folder : ParentFolders(path)) {
        if (nodeExists(c, folder.substr(0, folder.size() - 1)))
            throw ServiceError{"-6", "同名文件已存在: " + folder.substr(0, folder.size() - 1)};
        c.Store.Exec("INSERT OR IGNORE INTO Node(UserId, Path, DataVer, ModiTime, LastModi) VALUES(?, ?, ?, ?, ?)",
                     c.Caller().Id, folder, ver, NowSeconds(), c.Caller().Name);
    }
}

void checkNoFolderNamed(CallContext& c, const std::string& filePath)
{
    if (nodeExists(c, filePath + "/"))
        throw ServiceError{"-6", "同名文件夹已存在: " + filePath};
}

// Points path at a stored content under a new data version.
int64_t setFileNode(CallContext& c, const std::string& path, const ContentRow& content)
{
    checkNoFolderNamed(c, path);
    const int64_t ver = c.Store.NextDataVer();
    ensureParents(c, path, ver);
    c.Store.Exec("INSERT INTO Node(UserId, Path, FileId, Size, DataVer, ContentVer, ModiTime, LastModi) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?) "
                 "ON CONFLICT(UserId, Path) DO UPDATE SET FileId = excluded.FileId, Size = excluded.Size, "
                 "DataVer = excluded.DataVer, ContentVer = excluded.ContentVer, ModiTime = excluded.ModiTime, "
                 "LastModi = excluded.LastModi",
                 c.Caller().Id, path, content.FileId, content.Size, ver, ver, NowSeconds(), c.Caller().Name);
    touchTree(c, ver);
    return ver;
}

// The keys of the contents of that file id (an MD5) the caller's files
// hold: most often none or one, two only where the caller holds both
// contents of an MD5.
std::vector<std::string> heldKeys(CallContext& c, const std::string& fileId, int most = 2)
{
    std::vector<std::string> keys;
    if (!IsLowerHex(fileId, 32))
        return keys;
    // One seek of the account's content index for each key, past the last
    // one found: the cost does not grow with the copies of a content (a
    // DISTINCT walks every copy before it knows there is no other key).
    std::string from = fileId;
    for (const char* sql = "SELECT FileId FROM Node WHERE UserId = ? AND FileId >= ? AND FileId < ? "
                           "ORDER BY FileId LIMIT 1";
         static_cast<int>(keys.size()) < most;
         sql = "SELECT FileId FROM Node WHERE UserId = ? AND FileId > ? AND FileId < ? ORDER BY FileId LIMIT 1") {
        Stmt s = c.Store.Query(sql, c.Caller().Id, from, KeysOfMd5End(fileId));
        if (!s.Step())
            break;
        from = s.Text(0);
        keys.push_back(from);
    }
    return keys;
}

// True when one of the caller's files holds a content of that file id.
bool holdsContent(CallContext& c, const std::string& fileId) { return !heldKeys(c, fileId, 1).empty(); }

// The caller's own information about the content of that file id it holds,
// or nothing; nothing too where it holds two of that id (which one the
// caller means, its id cannot tell).
std::optional<ContentRow> heldContent(CallContext& c, const std::string& fileId)
{
    const std::vector<std::string> keys = heldKeys(c, fileId);
    if (keys.size() != 1)
        return std::nullopt;
    auto content = c.Store.FindContent(keys[0]);
    if (!content)
        return std::nullopt;
    Stmt s = c.Store.Query("SELECT Related, Attribs FROM FileInfo WHERE UserId = ? AND FileId = ?", c.Caller().Id,
                           keys[0]);
    content->Related = s.Step() ? s.Text(0) : std::string();
    content->Attribs = s.Text(1);
    return content;
}

// Bytes the caller's files take, without the file at path (which an upload
// replaces), plus the uploads under way: from the account's running sums.
int64_t usedSpace(CallContext& c, const std::string& path)
{
    const Usage u = c.Store.UsageOf(c.Caller().Id);
    Stmt s = c.Store.Query("SELECT Size FROM Node WHERE UserId = ? AND Path = ?", c.Caller().Id, path);
    return u.FileBytes + u.UploadBytes - (s.Step() ? s.Int(0) : 0);
}

// Entries a write of a file at path adds: the file and the folders above it
// that are missing.
int64_t newEntries(CallContext& c, const std::string& path)
{
    int64_t count = nodeExists(c, path) ? 0 : 1;
    for (const std::string& folder : ParentFolders(path))
        count += nodeExists(c, folder) ? 0 : 1;
    return count;
}

// False when the account would hold more entries than allowed.
bool roomForEntries(CallContext& c, int64_t added)
{
    return c.Settings.MaxEntries <= 0 || added <= 0 ||
           c.Store.UsageOf(c.Caller().Id).Entries + added <= c.Settings.MaxEntries;
}

constexpr int64_t TooManyEntriesCode = -50013;
const char* const TooManyEntriesMsg = "文件数量已达上限";

// True, with the refusal in a, when a file at path would take the account
// past its number of entries.
bool refuseEntries(CallContext& c, const std::string& path, UploadAnswer& a)
{
    if (roomForEntries(c, newEntries(c, path)))
        return false;
    a.Code = TooManyEntriesCode;
    a.Msg = TooManyEntriesMsg;
    return true;
}

// Whether bytes announced by their MD5 and size are surely those of a
// content of that MD5.
bool answeredWithoutBytes(const ContentRow& content, int64_t size) { return size == 0 && content.Size == 0; }

// Answer of a write whose base is no longer the file's version.
const char* const VersionConflictCode = "-5";

// A write is made on top of the version base the writer last had: when the
// file's content changed after it (another device saved), writing would lose
// that save. Writing the content the file holds already loses nothing (told
// by the bytes' SHA-256 once they are in, before by the MD5 the call
// carries, hash); a version that only metadata moved on does not count.
std::optional<std::string> baseConflict(CallContext& c, const std::string& path, const std::string& hash,
                                        int64_t base, const std::string& sha256 = std::string())
{
    Stmt s = c.Store.Query("SELECT n.FileId, n.ContentVer, n.DataVer, COALESCE(c.Sha256, ''), COALESCE(c.Missing, 0) "
                           "FROM Node n LEFT JOIN Content c ON c.FileId = n.FileId WHERE n.UserId = ? AND n.Path = ?",
                           c.Caller().Id, path);
    if (!s.Step() || s.Int(1) <= base)
        return std::nullopt;
    // A lost content whose SHA-256 was never known is told by its MD5: its
    // bytes are gone, and sending them again heals it (StoreContent keeps
    // bytes no digest checks to the sender's own files).
    const bool byMd5 = sha256.empty() || (s.Text(3).empty() && s.Int(4) != 0);
    if (byMd5 ? WireFileId(s.Text(0)) == hash : s.Text(3) == sha256)
        return std::nullopt;
    return ErrorAnswer(VersionConflictCode, "文件已在别处修改: " + path + " (当前版本 " + std::to_string(s.Int(2)) +
                                                ", 修改所据版本 " + std::to_string(base) + ")");
}

// A new start of a file ends the caller's earlier uploads of the same path
// that never completed and whose body is not arriving (a retry after a cut):
// their reserved bytes come free, their links lead nowhere and a body one
// of them got is removed, so retries of one file never run out of room. One
// whose other content has landed is another device's save waiting to
// complete: it stays, to meet its conflict. One whose body is arriving on a
// live connection is another device's save under way (or a cut body the
// service still reads): it stays too and goes on beside the new one, each
// completing on its own; the version each started from decides which is
// saved. Returns the bytes of those arriving.
int64_t takeOverUploads(CallContext& c, const std::string& path, const std::string& hash)
{
    std::vector<std::pair<std::string, int64_t>> earlier;
    {
        Stmt s = c.Store.Query(
            "SELECT ReqId, Size FROM Upload WHERE UserId = ? AND Path = ? AND (ObjSize < 0 OR Hash = ?)",
            c.Caller().Id, path, hash);
        while (s.Step())
            earlier.emplace_back(s.Text(0), s.Int(1));
    }
    int64_t arriving = 0;
    for (const auto& [id, size] : earlier) {
        if (c.BodyArriving && c.BodyArriving(id)) {
            arriving += size;
            continue;
        }
        // Its body goes once the request's end is committed.
        c.Store.AfterCommit([file = c.Store.UploadFile(id + ".obj")] {
            std::error_code ec;
            fs::remove(file, ec);
        });
        c.Store.Exec("DELETE FROM Upload WHERE ReqId = ?", id);
    }
    return arriving;
}

// Answer of a start of a file that has room only once a body of the same
// path still arriving ends (a retry while the service still reads the cut
// body of the try before): the client tries again later, when that body
// has ended and the new start takes its place.
constexpr int64_t UploadUnderWayCode = -50014;
const char* const UploadUnderWayMsg = "文件正在别处上传, 请稍后再试";

// The request ends: a PUT that comes later is refused.
void endUploadRequest(CallContext& c, const std::string& reqId)
{
    c.Store.Exec("DELETE FROM Upload WHERE ReqId = ?", reqId);
    c.Store.Exec("INSERT OR REPLACE INTO FinishedUpload(ReqId, UserId, Created) VALUES(?, ?, ?)", reqId,
                 c.Caller().Id, NowSeconds());
}

// The file at path takes content: the answer of a finished upload.
std::string uploadFinished(CallContext& c, const std::string& path, const ContentRow& content, UploadAnswer& a)
{
    a.Size = content.Size;
    a.DataVer = setFileNode(c, path, content);
    a.Finished = true;
    if (IsDerivedDrawing(path))
        QueueDrawingDerive(c.Caller().Id, path);
    return uploadInfoXml(a);
}

std::string startUpload(CallContext& c)
{
    const std::string path = requireFilePath(c);
    const std::string hash = ToLowerAscii(c.Require("hash"));
    if (!IsLowerHex(hash, 32))
        throw ServiceError{"-3", "文件标识无效: " + hash};
    int64_t size = 0;
    if (!ParseInt64(c.Get("size"), size) || size < 0)
        throw ServiceError{"-3", "文件大小无效: " + c.Get("size")};
    // Optional: the SHA-256 of the bytes, which no MD5 collision's twins share.
    const std::string sha256 = c.Get("sha256");
    if (!sha256.empty() && !IsLowerHex(sha256, 64))
        throw ServiceError{"-3", "文件摘要无效: " + sha256};
    checkNoFolderNamed(c, path);
    if (auto conflict = baseConflict(c, path, hash, c.Int("ver")))
        return *conflict;

    UploadAnswer a;
    a.FileId = hash;
    a.Size = size;
    const int64_t arriving = takeOverUploads(c, path, hash);
    // Knowing a digest proves nothing: only content the caller already holds
    // is taken without its bytes, and only while the service has them (a
    // content whose object was lost takes them again, and so heals). Nor do
    // the MD5 and size this call carries tell one content from another of
    // the same MD5 and size (an MD5 collision's twin): but for the empty
    // content, the one content of its size, the bytes are asked for and
    // stored once by what they are.
    if (auto content = heldContent(c, hash); content && content->Missing == 0 && answeredWithoutBytes(*content, size)) {
        if (refuseEntries(c, path, a))
            return uploadInfoXml(a);
        return uploadFinished(c, path, *content, a);
    }
    const int64_t room = c.Settings.UserQuota - usedSpace(c, path);
    if (size > room) {
        if (size <= room + arriving) {
            a.Code = UploadUnderWayCode;
            a.Msg = UploadUnderWayMsg;
        } else {
            a.Code = -50012;
            a.Msg = "存储空间不足";
        }
        return uploadInfoXml(a);
    }
    if (refuseEntries(c, path, a))
        return uploadInfoXml(a);
    // A copy of a content the caller holds, told by its SHA-256 (with its
    // MD5 and size): taken without its bytes. Never from another account's
    // content: a digest proves nothing of holding the bytes.
    if (!sha256.empty())
        for (const std::string& key : heldKeys(c, hash)) {
            const std::optional<ContentRow> content = c.Store.FindContent(key);
            if (!content || content->Missing != 0 || content->Sha256 != sha256 || content->Size != size)
                continue;
            if (auto conflict = baseConflict(c, path, hash, c.Int("ver"), sha256))
                return *conflict;
            return uploadFinished(c, path, *content, a);
        }
    a.ReqId = RandomHex(16);
    a.Url = SignedLink(c.Store, c.BaseUrl, "/oss/upload/" + a.ReqId, c.Caller().Id,
                       NowSeconds() + c.Settings.UploadMaxAge);
    c.Store.Exec("INSERT INTO Upload(ReqId, UserId, Path, Hash, Size, Ver, Created) VALUES(?, ?, ?, ?, ?, ?, ?)",
                 a.ReqId, c.Caller().Id, path, hash, size, c.Int("ver"), NowSeconds());
    return uploadInfoXml(a);
}

std::string completeUpload(CallContext& c)
{
    const std::string path = requireFilePath(c);
    const std::string reqId = c.Require("reqId");
    Stmt s = c.Store.Query("SELECT Hash, ObjSize, ObjMd5, ObjMd5B64, ObjCrc, Ver, ObjSha256, Size FROM Upload "
                           "WHERE ReqId = ? AND UserId = ? AND Path = ?",
                           reqId, c.Caller().Id, path);
    if (!s.Step())
        throw ServiceError{"-8", "上传请求不存在: " + reqId};
    const std::string hash = s.Text(0), md5 = s.Text(2), md5B64 = s.Text(3), crc = s.Text(4), sha = s.Text(6);
    const int64_t objSize = s.Int(1), base = s.Int(5), announced = s.Int(7);

    UploadAnswer a;
    a.FileId = hash;
    a.ReqId = reqId;
    const std::string objFile = c.Store.UploadFile(reqId + ".obj");
    if (objSize < 0 || !fs::exists(objFile)) {
        // Completed without its bytes: a file made from a content the caller
        // holds, its copy on the service (a related file the client asks
        // for by the id the service named). Only the caller's own content,
        // only one of that MD5 and of the size announced; else the bytes
        // are still owed.
        auto held = objSize < 0 ? heldContent(c, hash) : std::nullopt;
        if (!held || held->Missing != 0 || held->Size != announced) {
            a.Code = -50010;
            a.Msg = "文件内容尚未上传";
            return uploadInfoXml(a);
        }
        checkNoFolderNamed(c, path);
        if (refuseEntries(c, path, a))
            return uploadInfoXml(a);
        if (auto conflict = baseConflict(c, path, hash, base, held->Sha256))
            return *conflict;
        endUploadRequest(c, reqId);
        return uploadFinished(c, path, *held, a);
    }
    // Files go only once the rows that leave them are committed: a commit
    // that fails leaves the upload as it was, to be completed again.
    const auto removeObject = [objFile] {
        std::error_code ec;
        fs::remove(objFile, ec);
    };
    if (md5 != hash) {
        // The object is not the announced content; it has to be put again.
        c.Store.AfterCommit(removeObject);
        c.Store.Exec("UPDATE Upload SET ObjSize = -1, ObjMd5 = '', ObjMd5B64 = '', ObjCrc = '' WHERE ReqId = ?", reqId);
        a.Code = -50011;
        a.Msg = "文件内容与文件标识不符";
        return uploadInfoXml(a);
    }
    checkNoFolderNamed(c, path);
    // Checked before anything moves; the request stays, to be completed once
    // there is room.
    if (refuseEntries(c, path, a))
        return uploadInfoXml(a);
    // The request ends either way.
    endUploadRequest(c, reqId);
    // Read here only for a body that came before its SHA-256 was kept.
    const std::string objSha = sha.empty() ? DigestFile(objFile).Sha256Hex : sha;
    if (auto conflict = baseConflict(c, path, hash, base, objSha)) {
        c.Store.AfterCommit(removeObject);
        return *conflict;
    }
    // Its bytes were synced when they arrived. Bytes of an MD5 that another
    // content of other bytes has are stored as a content of their own, and
    // heal a lost one only with its bytes.
    const ContentRow content =
        c.Store.StoreContent(objFile, hash, objSize, md5B64, crc, PathExtension(path), true, objSha, c.Caller().Id);
    return uploadFinished(c, path, content, a);
}

// Answer of a download whose content the service lost.
const char* const ContentLostCode = "-9";

std::string getDownLoadUrl(CallContext& c)
{
    const std::string path = requireFilePath(c);
    auto node = findNode(c, path);
    if (!node)
        throw ServiceError{"-4", "文件不存在: " + path};
    auto content = c.Store.FindContent(node->FileId);
    if (!content)
        throw ServiceError{"-4", "文件内容不存在: " + path};
    if (content->Missing != 0)
        throw ServiceError{ContentLostCode, "文件内容已在云端丢失, 待有此文件的设备重新上传: " + path};
    return StringAnswer(DownloadLink(c.Store, c.BaseUrl, content->ObjKey, c.Caller().Id,
                                     NowSeconds() + c.Settings.LinkLifetime, c.Get("token"), path));
}

// A listing's rows as they are read: into an unnamed file beside the
// uploads in pieces of a buffer, so that the service's memory does not grow
// with the tree; in memory where the answer is shared by requests handed
// out together, or once the file cannot be made or written (a full disk
// fails no listing).
class ListingOut {
public:
    ListingOut(CallContext& c, bool inMemory)
    {
        if (!inMemory)
            FFd = ::open(fs::path(c.Store.UploadFile("x")).parent_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                         0600);
    }
    ~ListingOut()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    ListingOut(const ListingOut&) = delete;
    ListingOut& operator=(const ListingOut&) = delete;

    void Add(const std::string& text)
    {
        FText += text;
        if (FFd >= 0 && FText.size() >= Piece)
            Flush();
    }
    // The listing starts again.
    void Clear()
    {
        FText.clear();
        FWritten = 0;
    }
    // The answer: head, the rows, tail; in the text (the file's bytes then
    // given to c) or, kept in memory, returned whole.
    std::string Finish(CallContext& c, const std::string& head, const char* tail)
    {
        FText += tail;
        if (FFd >= 0)
            Flush();
        if (FFd >= 0 && ::ftruncate(FFd, FWritten) != 0)
            ToMemory();
        if (FFd < 0)
            return std::move(FText.insert(0, head));
        auto answer = std::make_shared<FileAnswer>();
        answer->Head = XmlDeclaration() + head;
        answer->Fd = std::exchange(FFd, -1);
        answer->Size = FWritten;
        c.Answer = std::move(answer);
        return {};
    }

private:
    static constexpr size_t Piece = 64 * 1024;

    void Flush()
    {
        size_t done = 0;
        while (done < FText.size()) {
            const ssize_t n =
                ::pwrite(FFd, FText.data() + done, FText.size() - done, static_cast<off_t>(FWritten + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                FText.erase(0, done);
                FWritten += static_cast<int64_t>(done);
                ToMemory();
                return;
            }
            done += static_cast<size_t>(n);
        }
        FWritten += static_cast<int64_t>(done);
        FText.clear();
    }
    // What the file holds read back before the text; the file given up.
    void ToMemory()
    {
        std::string head(static_cast<size_t>(FWritten), '\0');
        for (size_t got = 0; got < head.size();) {
            const ssize_t n = ::pread(FFd, head.data() + got, head.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("a listing's file cannot be read back: " +
                                         std::string(std::strerror(n < 0 ? errno : EIO)));
            got += static_cast<size_t>(n);
        }
        FText.insert(0, head);
        ::close(std::exchange(FFd, -1));
        FWritten = 0;
    }

    int FFd = -1;
    int64_t FWritten = 0;
    std::string FText;
};

std::string getFileList(CallContext& c)
{
    std::string path = requirePath(c);
    // A folder named without its final "/" is listed as the folder, not
    // answered as a file that is not there.
    if (!IsFolderPath(path) && !nodeExists(c, path) && nodeExists(c, path + "/"))
        path += "/";
    const int64_t treeVer = c.Store.FindUserById(c.Caller().Id)->TreeVer;
    std::string text = "<FileIndexList" + attr("DataVer", treeVer) + "><FDataList>";
    if (IsFolderPath(path)) {
        if (path != "/" && !nodeExists(c, path))
            return {};
        // A file's content found lost, or healed, moved the file to a new
        // version: a device learns of it once, as of any change, and a
        // device in step hears "no change" as ever.
        if (c.Int("option") == 4 && c.Int("dataVer") >= treeVer)
            return "<FileIndexList" + attr("DataVer", treeVer) + attr("Code", int64_t(-31)) +
                   "><FDataList></FDataList></FileIndexList>";
        const std::set<std::string> lost = lostContents(c);
        ListingOut rows(c, HttpFront::InGroup());
        const int64_t ver = listNodesUnder(
            c, path, treeVer,
            [&](const NodeRow& r) { rows.Add(fileIndexXml(r, "TFileIndex", !r.FileId.empty() && lost.count(r.FileId))); },
            [&] { rows.Clear(); });
        return rows.Finish(c, "<FileIndexList" + attr("DataVer", ver) + "><FDataList>", "</FDataList></FileIndexList>");
    } else {
        auto node = findNode(c, path);
        if (!node)
            return {};
        text += fileIndexXml(*node, "TFileIndex", nodeLost(c, *node));
    }
    return text + "</FDataList></FileIndexList>";
}

void deleteNodes(CallContext& c, const std::string& path, bool withChildren)
{
    c.Store.Exec("DELETE FROM Node WHERE UserId = ? AND Path = ?", c.Caller().Id, path);
    c.Store.Exec("DELETE FROM Meta WHERE UserId = ? AND Path = ?", c.Caller().Id, path);
    if (withChildren) {
        c.Store.Exec("DELETE FROM Node WHERE UserId = ? AND Path > ? AND Path < ?", c.Caller().Id, path,
                     pathsBelowEnd(path));
        c.Store.Exec("DELETE FROM Meta WHERE UserId = ? AND Path > ? AND Path < ?", c.Caller().Id, path,
                     pathsBelowEnd(path));
    }
    touchTree(c, c.Store.NextDataVer());
}

std::string deleteFile(CallContext& c)
{
    const std::string path = requireFilePath(c);
    if (!nodeExists(c, path))
        return IntAnswer(0);
    deleteNodes(c, path, false);
    return IntAnswer(1);
}

std::string getFileAttrib(CallContext& c)
{
    auto node = findNode(c, requirePath(c));
    return node ? fileIndexXml(*node, "FileIndex", nodeLost(c, *node)) : std::string();
}

std::string setLock(CallContext& c, bool lock)
{
    const std::string path = requireFilePath(c);
    if (!nodeExists(c, path))
        return IntAnswer(0);
    c.Store.Exec("UPDATE Node SET LastLock = ? WHERE UserId = ? AND Path = ? AND LastLock <> ?",
                 lock ? c.Caller().Name : std::string(), c.Caller().Id, path,
                 lock ? c.Caller().Name : std::string());
    // A listing read in pages sees the tree's version move, and so does a
    // full synchronisation asking what changed since its version.
    if (c.Store.Changes() > 0)
        touchTree(c, c.Store.NextDataVer());
    return IntAnswer(1);
}

std::string createDir(CallContext& c)
{
    const std::string path = requireFolderPath(c);
    if (path == "/")
        throw ServiceError{"-3", "不能创建根文件夹"};
    if (auto node = findNode(c, path))
        return IntAnswer(node->DataVer);
    checkNoFolderNamed(c, path.substr(0, path.size() - 1));
    if (nodeExists(c, path.substr(0, path.size() - 1)))
        throw ServiceError{"-6", "同名文件已存在: " + path.substr(0, path.size() - 1)};
    if (!roomForEntries(c, newEntries(c, path)))
        throw ServiceError{std::to_string(TooManyEntriesCode), TooManyEntriesMsg};
    const int64_t ver = c.Store.NextDataVer();
    ensureParents(c, path, ver);
    c.Store.Exec("INSERT INTO Node(UserId, Path, DataVer, ModiTime, LastModi) VALUES(?, ?, ?, ?, ?)", c.Caller().Id,
                 path, ver, NowSeconds(), c.Caller().Name);
    touchTree(c, ver);
    return IntAnswer(ver);
}

std::string removeDir(CallContext& c)
{
    const std::string path = requireFolderPath(c);
    if (path == "/")
        throw ServiceError{"-3", "不能删除根文件夹"};
    if (!nodeExists(c, path))
        return IntAnswer(0);
    const bool recursive = ParseBoolean(c.Get("recursive"));
    if (!recursive && hasNodesUnder(c, path))
        throw ServiceError{"-7", "文件夹不为空: " + path};
    deleteNodes(c, path, true);
    return IntAnswer(1);
}

std::string getFileInfo(CallContext& c)
{
    auto content = heldContent(c, ToLowerAscii(c.Require("fileId")));
    return content ? "<FileInfo" + fileInfoAttrs(*content) + "/>" : std::string();
}

std::string updateFileInfo(CallContext& c)
{
    const std::string fileId = ToLowerAscii(c.Require("fileId"));
    // What a user says about a content stays with that user's files (of
    // either content of the id, where the user holds two).
    const std::vector<std::string> keys = heldKeys(c, fileId);
    if (keys.empty() || !c.Store.FindContent(keys[0]))
        return IntAnswer(0);
    const int64_t ver = c.Store.NextDataVer();
    for (const std::string& key : keys) {
        c.Store.Exec("INSERT OR REPLACE INTO FileInfo(UserId, FileId, Related, Attribs) VALUES(?, ?, ?, ?)",
                     c.Caller().Id, key, c.Get("related"), c.Get("attrib"));
        c.Store.Exec("UPDATE Node SET DataVer = ? WHERE UserId = ? AND FileId = ?", ver, c.Caller().Id, key);
    }
    touchTree(c, ver);
    return IntAnswer(1);
}

std::string getFileMeta(CallContext& c)
{
    const std::string path = requirePath(c);
    if (!nodeExists(c, path))
        throw ServiceError{"-4", "文件不存在: " + path};
    Stmt s = c.Store.Query("SELECT Meta FROM Meta WHERE UserId = ? AND Path = ? AND Key = ?", c.Caller().Id, path,
                           c.Get("key"));
    if (s.Step())
        return StringAnswer(s.Text(0));
    // A file's own metadata reads "{}" until the back end has derived it.
    return StringAnswer(c.Get("key").empty() ? std::string("{}") : std::string());
}

std::string updateFileMeta(CallContext& c)
{
    const std::string path = requirePath(c);
    if (!nodeExists(c, path))
        return IntAnswer(0);
    const std::string meta = c.Get("meta");
    if (meta.empty())
        c.Store.Exec("DELETE FROM Meta WHERE UserId = ? AND Path = ? AND Key = ?", c.Caller().Id, path, c.Get("key"));
    else
        c.Store.Exec("INSERT OR REPLACE INTO Meta(UserId, Path, Key, Meta) VALUES(?, ?, ?, ?)", c.Caller().Id, path,
                     c.Get("key"), meta);
    const int64_t ver = c.Store.NextDataVer();
    c.Store.Exec("UPDATE Node SET DataVer = ? WHERE UserId = ? AND Path = ?", ver, c.Caller().Id, path);
    touchTree(c, ver);
    return IntAnswer(1);
}

} // namespace

FileAnswer::~FileAnswer()
{
    if (Fd >= 0)
        ::close(Fd);
}

bool SendFileAnswer(httplib::DataSink& sink, const FileAnswer& answer, size_t offset, size_t limit)
{
    const size_t size = answer.Head.size() + static_cast<size_t>(answer.Size);
    limit = std::min(limit, size);
    if (offset >= limit)
        return offset >= size;
    if (offset < answer.Head.size())
        return sink.write(answer.Head.data() + offset, std::min(answer.Head.size(), limit) - offset);
    return HttpFront::SendFileRange(sink, answer.Fd, static_cast<int64_t>(offset - answer.Head.size()),
                                    static_cast<int64_t>(limit - offset));
}

std::map<std::string, MethodDef> RfsServiceMethods()
{
    std::map<std::string, MethodDef> m;
    // Calls that only read run beside the others, not in turn with them.
    m["GetVersion"] = {[](CallContext&) { return StringAnswer("1.0.0"); }, false, false, true};
    // Their Finished promises the content and its file survive a power cut:
    // StartUpload finishes when the caller holds the content already (the
    // empty one, or one its SHA-256 names).
    m["StartUpload"] = {.Fn = startUpload,
                        .Durable = [](CallContext& c) {
                            return (c.Get("size") == "0" || !c.Get("sha256").empty()) &&
                                   holdsContent(c, ToLowerAscii(c.Get("hash")));
                        }};
    m["CompleteUpload"] = {.Fn = completeUpload, .Durable = [](CallContext&) { return true; }};
    m["GetDownLoadUrl"] = {getDownLoadUrl, true, false, true};
    // Listing a tree of 100,000 files keeps a processor busy for a while: an
    // account's listings take turns, so one account cannot take every processor.
    m["GetFileList"] = {getFileList, true, false, true, true};
    m["DeleteFile"] = {deleteFile, true};
    m["GetFileAttrib"] = {getFileAttrib, true, false, true};
    m["LockFile"] = {[](CallContext& c) { return setLock(c, true); }, true};
    m["UnLockFile"] = {[](CallContext& c) { return setLock(c, false); }, true};
    m["CreateDir"] = {createDir, true};
    m["RemoveDir"] = {removeDir, true};
    m["GetFileInfo"] = {getFileInfo, true, false, true};
    m["UpdateFileInfo"] = {updateFileInfo, true};
    m["GetFileMeta"] = {getFileMeta, true, false, true};
    m["UpdateFileMeta"] = {updateFileMeta, true};
    return m;
}

} // namespace cloud
