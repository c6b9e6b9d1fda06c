/*
 * Guards the start of a service on a data folder. FolderLock holds flock locks for as long as its
 * descriptors stay open, and SetPort needs a successful TakeServe because it writes into the file
 * opened there. CheckObjects compares what the database names with what lies on disk and merely
 * gathers counts; StartProblem turns those counts into a refusal, or into an empty string when
 * nothing speaks against starting. WhyNotListening stands apart and traces a failed listen back to
 * a process through /proc.
 */
#include "StartGuard.h"

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace cloud {

namespace {

int openLockFile(const std::string& dataDir, const char* name, std::string& error)
{
    // The error is dropped: if the folder could not be made, the open below fails too and its
    // errno gives the reason.
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    const std::string file = (fs::path(dataDir) / name).string();
    // No O_TRUNC, since the file may hold the line of a running service that a refused start still
    // has to read. O_CLOEXEC keeps a started child program from inheriting the descriptor, which
    // would hold the lock after this process ends.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        error = "cannot open " + file + ": " + std::strerror(errno);
    return fd;
}

// Reads from offset 0 by pread, so the descriptor's own position neither matters nor moves. A read
// error ends the text just as the end of the file does.
std::string readAll(int fd)
{
    std::string text;
    char buf[256];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

} // namespace

FolderLock::~FolderLock()
{
    // Closing the descriptors is what gives up the locks; the lock files themselves stay on disk.
    ReleaseWriters();
    if (FServe >= 0)
        ::close(FServe);
    if (FFolder >= 0)
        ::close(FFolder);
}

namespace {

// The process holding an flock of the file open as fd, 0 when none is seen.
long flockHolder(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return 0;
    // Must match the kernel's own spelling exactly: device numbers in hex with at least two
    // digits, the inode in decimal. Device 8:1 with inode 5678 gives "08:01:5678".
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string n, kind, mode, access, pid, file;
        // A process still waiting for a lock is listed with "->" before the kind, so it fails the
        // FLOCK test and is not taken for the holder.
        if (f >> n >> kind >> mode >> access >> pid >> file && kind == "FLOCK" && file == id)
            return std::atol(pid.c_str());
    }
    return 0;
}

} // namespace

// Takes two locks without waiting, first serve.lock and then the folder itself. Either both are
// held on return or neither is, with the reason in FError.
bool FolderLock::TakeServe(const std::string& dataDir)
{
    FServe = openLockFile(dataDir, "serve.lock", FError);
    if (FServe < 0)
        return false;
    const auto refuse = [&] {
        ::close(FServe);
        if (FFolder >= 0)
            ::close(FFolder);
        // Without the reset the destructor would close these numbers a second time, when they may
        // already belong to other files.
        FServe = FFolder = -1;
        return false;
    };
    if (::flock(FServe, LOCK_EX | LOCK_NB) != 0) {
        // Copied at once, because the calls that build the message may change errno.
        const int err = errno;
        if (err != EWOULDBLOCK) {
            FError = std::string("cannot lock the data folder ") + dataDir + ": " + std::strerror(err);
        } else {
            // "pid PID port PORT", the port "-" until that service listens.
            std::istringstream in(readAll(FServe));
            // The lock is advisory, so the file can be read while another process holds it. If the
            // holder has not written its line yet, the words stay empty and the message says
            // "unknown" and "not listening yet".
            std::string pidWord, pid, portWord, port;
            in >> pidWord >> pid >> portWord >> port;
            FError = "the data folder " + dataDir + " is in use by a korvane-cloud serve running now (pid " +
                     (pid.empty() ? std::string("unknown") : pid) + ", " +
                     (port.empty() || port == "-" ? std::string("not listening yet") : "port " + port) +
                     "); a second service on the same folder is refused. Stop that one first, or give this one "
                     "another --data folder";
        }
        return refuse();
    }
    // The folder itself: a service whose serve.lock was removed by hand
    // still holds it.
    FFolder = ::open(dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFolder < 0) {
        FError = "cannot open the data folder " + dataDir + ": " + std::strerror(errno);
        return refuse();
    }
    if (::flock(FFolder, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) {
            FError = std::string("cannot lock the data folder ") + dataDir + ": " + std::strerror(err);
        } else {
            // The serve.lock locked above is not the one this holder has, so its text cannot name
            // the holder; the kernel's lock table is searched for the folder's inode instead.
            const long pid = flockHolder(FFolder);
            FError = "the data folder " + dataDir + " is in use by a korvane-cloud serve running now (pid " +
                     (pid > 0 ? std::to_string(pid) : std::string("unknown")) +
                     "; its serve.lock was removed); a second service on the same folder is refused. Stop that one "
                     "first, or give this one another --data folder";
        }
        return refuse();
    }
    // Written after both locks are held, so a refused start never overwrites the line of the
    // running service. It also replaces what an earlier run left.
    SetPort(0);
    return true;
}

void FolderLock::SetPort(int port)
{
    if (FServe < 0)
        return;
    const std::string text = "pid " + std::to_string(::getpid()) + " port " +
                             (port > 0 ? std::to_string(port) : std::string("-")) + "\n";
    // Emptied first, or going from "port 8080" to "port -" would leave the old tail behind. A
    // failure is let pass: the line serves messages, while the lock does the guarding.
    if (::ftruncate(FServe, 0) != 0 || ::pwrite(FServe, text.data(), text.size(), 0) < 0)
        return;
}

// Shared holders can coexist, while an exclusive one needs all others gone. By the messages below,
// a starting serve asks for exclusive and admin commands for shared. The lock lasts until
// ReleaseWriters or the destructor.
bool FolderLock::TakeWriters(const std::string& dataDir, bool exclusive, int waitMs)
{
    FWriters = openLockFile(dataDir, "writers.lock", FError);
    if (FWriters < 0)
        return false;
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(FWriters, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            FError = std::string("cannot lock the data folder ") + dataDir + ": " + std::strerror(errno);
            ReleaseWriters();
            return false;
        }
        // Checked after a failed try, so a waitMs of 0 still makes one attempt; 100 makes about
        // six, 20 ms apart.
        if (std::chrono::steady_clock::now() >= until) {
            FError = exclusive ? "an admin command of korvane-cloud is still writing to the data folder " + dataDir +
                                     "; start again once it ends"
                               : "a korvane-cloud serve is still checking the data folder " + dataDir +
                                     " at its start; try again once it listens";
            ReleaseWriters();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void FolderLock::ReleaseWriters()
{
    if (FWriters >= 0)
        ::close(FWriters);
    // Makes repeated calls harmless, which matters because the destructor calls this again.
    FWriters = -1;
}

ObjectsCheck CheckObjects(const std::string& dataDir)
{
    ObjectsCheck out;
    const std::string dbFile = (fs::path(dataDir) / "cloud.db").string();
    std::error_code ec;
    if (!fs::exists(dbFile, ec))
        return out;
    // Opened for writing, though it only reads: a connection that may only
    // read leaves the log's files behind it, where the last one to close
    // removes them. A log that holds commits (a kill) is not moved into the
    // database on closing: it stays as it is.
    const fs::path log = dbFile + "-wal";
    // Must be measured before the database is opened, since opening and reading may create the log
    // file.
    const bool logHolds = fs::exists(log, ec) && fs::file_size(log, ec) > 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // Not for this check to judge: the store's own opening says what is wrong.
        sqlite3_close(db);
        // SQLite can hand back a handle even when opening fails, hence the close before this
        // return.
        return out;
    }
    if (logHolds)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Makes SQLite refuse writing statements on this connection, although it was opened for
    // writing.
    sqlite3_exec(db, "PRAGMA query_only=ON", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db, 10000);
    // A statement that cannot be prepared yields no rows and no error, so callers cannot tell a
    // missing table from an empty one. An empty arg binds nothing.
    const auto query = [&](const char* sql, const std::string& arg, auto&& row) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            return;
        if (!arg.empty())
            sqlite3_bind_text(s, 1, arg.data(), static_cast<int>(arg.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW)
            row(s);
        sqlite3_finalize(s);
    };
    const auto text = [](sqlite3_stmt* s, int col) {
        const unsigned char* t = sqlite3_column_text(s, col);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    // Naming a column the table lacks would fail to prepare, and the helper would then report no
    // contents at all, letting the whole check pass. So the column is looked for first.
    bool hasMissing = false;
    query("SELECT 1 FROM pragma_table_info('Content') WHERE name = 'Missing'", std::string(),
          [&](sqlite3_stmt*) { hasMissing = true; });
    struct Named {
        std::string Key, FileId;
        int64_t Size = 0;
    };
    std::vector<Named> named;
    query(hasMissing ? "SELECT ObjKey, FileId, Size FROM Content WHERE Missing = 0"
                     : "SELECT ObjKey, FileId, Size FROM Content",
          std::string(),
          [&](sqlite3_stmt* s) { named.push_back(Named{text(s, 0), text(s, 1), sqlite3_column_int64(s, 2)}); });
    // Contents already marked missing are left out where the column exists, so a known loss does
    // not count against a later start.
    out.Named = static_cast<int64_t>(named.size());
    const fs::path objects = fs::path(dataDir) / "objects";
    struct stat st{};
    if (::stat(objects.c_str(), &st) != 0) {
        out.FolderProblem = "the objects folder " + objects.string() + " " +
                            (errno == ENOENT ? std::string("is missing") : "cannot be read: " + std::string(std::strerror(errno)));
    } else if (!S_ISDIR(st.st_mode)) {
        out.FolderProblem = "the objects folder " + objects.string() + " is not a folder";
    } else if (DIR* d = ::opendir(objects.c_str()); !d) {
        out.FolderProblem = "the objects folder " + objects.string() + " cannot be read: " + std::strerror(errno);
    } else {
        // One real entry is enough to stop. An empty folder is noted even if no objects are named;
        // StartProblem looks at the counts first, so a new folder still passes.
        bool empty = true;
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                empty = false;
                break;
            }
        ::closedir(d);
        if (empty)
            out.FolderProblem = "the objects folder " + objects.string() + " is empty";
    }
    std::vector<std::string> missingIds;
    for (const Named& n : named) {
        struct stat o{};
        // Any failure of stat counts as gone, not just a file that does not exist.
        const bool gone = ::stat((objects / n.Key).c_str(), &o) != 0;
        // One of another size is lost as well (the start marks it so).
        if (gone || o.st_size != n.Size) {
            // Raises exactly one of the two counters, so their sum is the number of contents lost.
            ++(gone ? out.Missing : out.WrongSize);
            if (missingIds.size() < 5)
                missingIds.push_back(n.FileId);
        }
    }
    // An id with no matching Node row adds no example. Where several rows share one content, the
    // ordering makes the pick repeatable.
    for (const std::string& fileId : missingIds)
        query("SELECT u.Name || ':' || n.Path FROM Node n JOIN User u ON u.Id = n.UserId WHERE n.FileId = ? "
              "ORDER BY 1 LIMIT 1",
              fileId, [&](sqlite3_stmt* s) { out.Examples.push_back(text(s, 0)); });
    sqlite3_close(db);
    return out;
}

std::string StartProblem(const ObjectsCheck& check, const std::string& dataDir)
{
    const int64_t lost = check.Missing + check.WrongSize;
    // Comes before the folder's state is considered: with nothing named or nothing lost, a folder
    // problem alone does not refuse the start.
    if (check.Named == 0 || lost == 0)
        return std::string();
    std::string what;
    // A folder problem refuses at any loss. Otherwise it takes more than half, or both the minimum
    // count and the percentage. With 10 named, 6 lost refuses (12 > 10), while 5 lost is exactly
    // half and falls to the second test. Multiplying avoids the rounding of integer division.
    if (!check.FolderProblem.empty())
        what = check.FolderProblem + " while the database names objects of " + std::to_string(check.Named) +
               " stored contents in it";
    else if (lost * 2 > check.Named ||
             (lost >= RefusedMissingAtLeast && lost * 100 > check.Named * RefusedMissingPercent))
        what = std::to_string(lost) + " of the " + std::to_string(check.Named) +
               " objects the database names are missing from " + (fs::path(dataDir) / "objects").string() +
               (check.WrongSize == 0 ? std::string()
                                     : " or not of their content's size (" + std::to_string(check.WrongSize) + ")");
    else
        return std::string();
    std::string examples;
    for (const std::string& e : check.Examples)
        examples += (examples.empty() ? "" : ", ") + e;
    if (!examples.empty())
        what += " (files such as " + examples + ")";
    return what;
}

namespace {

// The socket inodes that listen on the port, IPv4 and IPv6 alike.
std::set<std::string> listeningInodes(int port)
{
    std::set<std::string> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            // The inode is the tenth word; the unused words before it are read just to reach it.
            if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode))
                continue;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A")
                continue;
            // The table writes ports in hex: a local address ending in ":1F90" is port 8080. Inode
            // 0 would match no process's descriptor.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && inode != "0")
                out.insert(inode);
        }
    }
    return out;
}

// The process holding one of the sockets, 0 when none can be seen (another
// user's processes cannot be looked into).
long holderOf(const std::set<std::string>& inodes)
{
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string name = p.path().filename().string();
        // Process folders in /proc have names made of digits alone.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fe;
        // A folder that may not be opened sets the error code and gives an empty loop, so the
        // search moves on to the next process.
        for (const auto& fd : fs::directory_iterator(p.path() / "fd", fe)) {
            std::error_code le;
            const std::string target = fs::read_symlink(fd.path(), le).string();
            // Cuts the inode out of the link's text: "socket:[12345]" has 14 characters, so 5 are
            // taken from position 8.
            if (!le && target.rfind("socket:[", 0) == 0 &&
                inodes.count(target.substr(8, target.size() - 9)))
                return std::stol(name);
        }
    }
    return 0;
}

} // namespace

std::string WhyNotListening(int port, int err)
{
    if (err == EACCES)
        return "ports below 1024 need privileges this process does not have";
    // An err of 0 is turned into EIO, so that the answer never reads like a success.
    if (err != EADDRINUSE)
        return std::strerror(err ? err : EIO);
    const std::set<std::string> inodes = listeningInodes(port);
    const long pid = inodes.empty() ? 0 : holderOf(inodes);
    // No inode means no listening socket was seen on the port; inodes without a pid mean there is
    // one, but its owner stays hidden.
    if (pid == 0)
        return inodes.empty() ? "the port is in use" : "the port is in use by another program (its process cannot be looked at)";
    std::error_code ec;
    const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    std::string name;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
    // The name from comm stands in when the link to the executable cannot be read.
    const std::string program = !exe.empty() ? exe : name;
    // Compares the last part of the path, so the folder the program was started from makes no
    // difference.
    if (fs::path(program).filename() == "korvane-cloud")
        return "the port is in use by another korvane-cloud (pid " + std::to_string(pid) + ")";
    return "the port is in use by pid " + std::to_string(pid) + (program.empty() ? "" : " (" + program + ")");
}

} // namespace cloud
