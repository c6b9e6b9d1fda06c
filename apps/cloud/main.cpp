// korvane-cloud: starts the local cloud service or runs one admin command on
// its data folder.
#include "AuthService.h"
#include "CloudServer.h"
#include "CloudUtil.h"
#include "DrawingDerive.h"
#include "InputFile.h"
#include "StartGuard.h"
#include "Threads.h"
#include "UpgradeService.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <malloc.h>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace cloud;

namespace {

// Runs the service on a data folder, or one admin command against that folder, chosen by the first
// plain word of the command line. The arguments are read once into an Args value, which serve and
// admin then only read. Serving keeps a fixed order: lock the folder, look at the objects, open
// and settle the store, add the services, bind the port, publish the nonce, then block in Run
// until the server is stopped. An admin command opens the store in a process of its own, and
// FolderLock keeps the writing ones apart from a service that is starting. Usage errors leave with
// status 2, exceptions that reach main with 1.
const char* const HelpText = R"(korvane-cloud: the local stand-in of the Korvane cloud services and object store.

Start the service (listens on 127.0.0.1 only; Ctrl+C or SIGTERM stops it):
  korvane-cloud [serve] [--data DIR] [--port N] [--port-file FILE] [--record]
    --port N          port to listen on (default 18650; 0 takes a free port)
    --port-file FILE  write the port in use to FILE once the service listens
    --record          keep the raw bodies and headers of incoming requests
                      (for tests; they may hold tokens, so it is off by default)
    --accept-missing-objects  start even when many of the objects the database
                      names are missing (see below)
  Limits (defaults in brackets):
    --quota BYTES             bytes a user's files may take [21474836480]
    --max-files N             files and folders one user may hold; 0: no limit [0]
    --link-expire SECONDS     lifetime of a signed download link [3600]
    --upload-expire SECONDS   an upload not completed in time is purged [3600]
    --header-timeout SECONDS  time a connection has to send a request's headers [10]
    --request-timeout SECONDS time a whole request (headers and body) has, one second
                              more for every --min-rate bytes of it that arrived [30]
    --min-rate BYTES          bytes per second a long request must keep up [500]
    --read-timeout SECONDS    longest wait for the next bytes of an upload or for the
                              client to take an answer [30]
    --keep-alive N            requests on one connection [100]
    --keep-alive-timeout SECONDS  an idle kept-alive connection is closed after [5]
    --threads N               requests served at once [32]
    --body-memory BYTES       memory all request bodies in flight may take [67108864]
    --header-memory BYTES     memory all unfinished request headers may take [33554432]
    --upgrade-expire SECONDS  lifetime of a signed upgrade list [86400]
    --sms-per-hour N          SMS codes sent to one number per hour [5]
  The remote file service answers at http://127.0.0.1:PORT/rfs/Service/Rfs.assx/<Method>,
  the object store at /oss/... (links signed with the key in DIR/link-signing.key, made at
  first use), the metadata store at /meta/<key>?token=TOKEN.
  Once it listens, the service writes a new random nonce into DATA/serve-PORT.nonce
  (mode 0600) and answers it on GET /health, so a caller that can read the data
  folder knows it talks to this service and not to another program on the port.
  One service per data folder: a second one on a folder in use is refused, naming
  the first (DATA/serve.lock holds its pid and port).
  At its start the service removes nothing a user holds (only the bodies of PUTs a
  stop cut off, never answered): an object that no file names is moved
  into DATA/orphaned-objects; a file whose object is missing stays listed, marked
  missing (downloads are refused naming it lost) until a device uploads the same
  content again. When the objects folder is missing, empty or unreadable, or more
  than 5% (and at least 5) or more than half of the objects are missing, it does
  not start and changes nothing, unless given --accept-missing-objects.
  Each content is known by the MD5 the devices name it by and by the SHA-256 of
  its bytes: bytes of the same MD5 as another content's become a content of
  their own. Contents stored by older versions get their SHA-256 after a start,
  read in the background while the service serves.

Admin commands (work while the service runs; those that write wait while a
service starting on the same folder checks it):
  korvane-cloud [--data DIR] user add NAME [--password-stdin]
  korvane-cloud [--data DIR] user list
  korvane-cloud [--data DIR] token create NAME [--expire SECONDS]   prints a new token
  korvane-cloud [--data DIR] token revoke TOKEN
  korvane-cloud [--data DIR] files NAME                             the user's tree
  korvane-cloud [--data DIR] meta derive NAME PATH [--text TEXT]    set a file's metadata (a drawing's
                                                                    cache is derived by cad-derive; a
                                                                    TEXT gets the content's "FileId")
  korvane-cloud [--data DIR] meta put KEY FILE                      store a metadata object
  korvane-cloud [--data DIR] fault set METHOD KIND [ARG] [--times N]
  korvane-cloud [--data DIR] fault clear [METHOD]
  korvane-cloud [--data DIR] fault list
  korvane-cloud [--data DIR] requests [METHOD] [--limit N]          recorded requests, newest first
  korvane-cloud [--data DIR] last-body METHOD                       raw body of the newest one
  korvane-cloud [--data DIR] last-headers METHOD
  korvane-cloud [--data DIR] missing                                files whose object is lost:
                                                                    USER:PATH, content, size, since
  korvane-cloud [--data DIR] orphans [empty]                        objects set aside at a start
                                                                    (name, bytes); empty removes them

  Fault METHOD is a service method name (DeleteFile, GetFileList, ...), PUT, GET, HEAD
  of the object store, or READ (the reads that check an object's bytes). KIND is one of:
    error "CODE MESSAGE"   answer Error_Result (object store: status 403)
    status500 [BODY]       answer status 500
    html [TEXT]            answer status 200 with an HTML page
    delay MS               wait before answering
    cut                    send half of the answer body, then close
    badcrc                 GET/HEAD: a wrong x-oss-hash-crc64ecma header
    nocrc                  GET/HEAD: no x-oss-hash-crc64ecma header
    norange                GET: ignore Range and send the whole object
    flip [FILEID]          GET: alter a bit of every byte sent, no x-oss-hash-crc64ecma header
                           (of the content FILEID only, when given)
    eio [N]                READ: the Nth read (default 1) of the next check of an object's
                           bytes fails with EIO (a download's, the background digest pass's,
                           or a start's first check)
  --times N uses the fault up N times (default: until cleared).

The data folder is DIR, else $KORVANE_CLOUD_DIR, else $XDG_DATA_HOME/korvane-cloud
(~/.local/share/korvane-cloud). Users, tokens, files, versions and metadata live in
its SQLite database, the objects beside it, so everything survives a restart.
)";

// The command line after parsing. One struct serves both modes, so an option that the chosen
// command does not use is accepted and has no effect. The initial values here are the defaults
// when an option is not given.
struct Args {
    // What is left once options are taken out, in order: "user add bob --password-stdin" gives
    // {"user", "add", "bob"}, so a command's first argument is at index 1 or 2. Empty means serve.
    std::vector<std::string> Words;
    std::string DataDir;
    int Port = DefaultPort;
    std::string PortFile;
    bool Record = false;
    bool AcceptMissing = false;
    bool PasswordStdin = false;
    // In seconds: 180 * 24 * 3600 = 15552000, which is 180 days. The LL keeps the product in 64
    // bits. Used for a new token only; link and upload lifetimes are in Settings.
    int64_t Expire = 180LL * 24 * 3600;
    // Passed on as the fault's count by "fault set"; 0 is what stands for "until cleared".
    int64_t Times = 0;
    int Limit = 20;
    std::string Text;
    // Tells an empty --text from none at all: with --text "" the metadata is set to empty text,
    // without the option it is derived.
    bool HasText = false;
    CloudSettings Settings;
};

// Ends the process with status 2. Callers rely on it not returning and have no return of their own
// after it. std::exit does not unwind the stack, so destructors of the callers' locals do not run.
[[noreturn]] void usage(const std::string& msg)
{
    std::fprintf(stderr, "korvane-cloud: %s\nSee korvane-cloud --help.\n", msg.c_str());
    std::exit(2);
}

// Accepts whole numbers from 0 up; no number option has a meaning for a negative value. Narrower
// ranges are applied by the caller, which either refuses the value (--port) or pulls it to the
// nearest bound (most limits).
int64_t numberArg(const std::string& opt, const char* v)
{
    int64_t n = 0;
    if (!v || !ParseInt64(v, n) || n < 0)
        usage(opt + " needs a number");
    return n;
}

// Reads the arguments from left to right, so options may stand before, between or after the
// command words, and a repeated option takes its last value. The data folder is settled at the
// end, once it is known whether --data was given.
Args parseArgs(int argc, char** argv)
{
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        // Takes the following argument as the option's value and moves i past it, so the loop does
        // not see it again. The value is taken whatever it looks like: "--data --record" names a
        // folder "--record". Call it once per option.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc)
                usage(s + " needs a value");
            return argv[++i];
        };
        // Acts at once, before the later arguments are looked at and before a data folder is
        // needed, so help works without HOME being set.
        if (s == "--help" || s == "-h") {
            std::fputs(HelpText, stdout);
            std::fputs(AuthAdminHelp, stdout);
            std::fputs(UpgradeAdminHelp, stdout);
            std::exit(0);
        } else if (s == "--data") {
            a.DataDir = next();
        } else if (s == "--port") {
            int64_t p = numberArg(s, next());
            // Checked while still 64 bits wide, before the cast to int. 0 passes and stands for a
            // free port, which Bind picks.
            if (p > 65535)
                usage("--port out of range");
            a.Port = static_cast<int>(p);
        } else if (s == "--port-file") {
            a.PortFile = next();
        } else if (s == "--record") {
            a.Record = true;
        } else if (s == "--accept-missing-objects") {
            a.AcceptMissing = true;
        } else if (s == "--password-stdin") {
            a.PasswordStdin = true;
        } else if (s == "--expire") {
            a.Expire = numberArg(s, next());
        } else if (s == "--times") {
            a.Times = numberArg(s, next());
        } else if (s == "--limit") {
            // Cut to 100000 before the cast, so a huge number cannot wrap around in an int.
            a.Limit = static_cast<int>(std::min<int64_t>(numberArg(s, next()), 100000));
        } else if (s == "--quota") {
            a.Settings.UserQuota = numberArg(s, next());
        } else if (s == "--max-files") {
            a.Settings.MaxEntries = std::max<int64_t>(0, numberArg(s, next()));
        } else if (s == "--link-expire") {
            a.Settings.LinkLifetime = std::max<int64_t>(1, numberArg(s, next()));
        } else if (s == "--upload-expire") {
            a.Settings.UploadMaxAge = std::max<int64_t>(1, numberArg(s, next()));
        } else if (s == "--header-timeout") {
            // Out-of-range values are pulled in rather than refused: 0 becomes 1 and 5000 becomes
            // 3600. The clamp works on 64 bits and comes before the cast, as for the other int
            // settings below.
            a.Settings.HeaderTimeout = static_cast<int>(std::clamp<int64_t>(numberArg(s, next()), 1, 3600));
        } else if (s == "--request-timeout") {
            a.Settings.RequestTimeout = static_cast<int>(std::clamp<int64_t>(numberArg(s, next()), 1, 86400));
        } else if (s == "--min-rate") {
            a.Settings.MinRate = std::max<int64_t>(1, numberArg(s, next()));
        } else if (s == "--keep-alive-timeout") {
            a.Settings.KeepAliveTimeout = static_cast<int>(std::clamp<int64_t>(numberArg(s, next()), 1, 3600));
        } else if (s == "--body-memory") {
            a.Settings.BodyMemory = std::max<int64_t>(1, numberArg(s, next()));
        } else if (s == "--header-memory") {
            a.Settings.HeaderMemory = std::max<int64_t>(1, numberArg(s, next()));
        } else if (s == "--read-timeout") {
            a.Settings.ReadTimeout = static_cast<int>(std::clamp<int64_t>(numberArg(s, next()), 1, 3600));
        } else if (s == "--keep-alive") {
            a.Settings.KeepAliveMax = static_cast<int>(std::clamp<int64_t>(numberArg(s, next()), 1, 100000));
        } else if (s == "--threads") {
            // The lower bound is 2 here, not 1: "--threads 1" gives two.
            a.Settings.Threads = static_cast<int>(std::clamp<int64_t>(numberArg(s, next()), 2, 1024));
        } else if (s == "--upgrade-expire") {
            a.Settings.UpgradeListLifetime = std::max<int64_t>(1, numberArg(s, next()));
        } else if (s == "--sms-per-hour") {
            a.Settings.SmsPerHour = static_cast<int>(std::clamp<int64_t>(numberArg(s, next()), 1, 1000));
        } else if (s == "--text") {
            a.Text = next();
            a.HasText = true;
        } else if (s.size() > 1 && s[0] == '-' && s[1] == '-') {
            // Only a double dash makes an unknown option an error. Something like "-x" falls
            // through to the words, where the command has to make sense of it.
            usage("unknown option " + s);
        } else {
            a.Words.push_back(s);
        }
    }
    // Also reached by --data "", which counts as not given. The first variable that is set and not
    // empty wins; a variable set to nothing is passed over like one that is not set.
    if (a.DataDir.empty()) {
        if (const char* env = std::getenv("KORVANE_CLOUD_DIR"); env && *env)
            a.DataDir = env;
        else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
            a.DataDir = std::string(xdg) + "/korvane-cloud";
        else if (const char* home = std::getenv("HOME"); home && *home)
            a.DataDir = std::string(home) + "/.local/share/korvane-cloud";
        else
            usage("no data folder: give --data DIR");
    }
    return a;
}

// A required command word; ends with a usage error when it was not given. what is the name the
// message uses for it. Optional words are read by checking the size of Words instead.
std::string word(const Args& a, size_t i, const char* what)
{
    if (i >= a.Words.size())
        usage(std::string("missing ") + what);
    return a.Words[i];
}

// Looks a user up by name for the commands that work on one. An unknown name ends the process here
// with status 1, so callers can use the row without a check. It is a copy and does not follow
// later changes in the database.
UserRow needUser(CloudStore& store, const std::string& name)
{
    auto u = store.FindUser(name);
    if (!u) {
        std::fprintf(stderr, "korvane-cloud: no user %s\n", name.c_str());
        std::exit(1);
    }
    return *u;
}

std::string jsonText(const std::string& s) { return JsonString(s); }

// A client takes metadata as derived from a file's content only when the text
// names that content's id; a record given by hand gets it as a member of its
// own ("FileId", not an item). Empty text and "{}" stay as they are: nothing derived.
std::string NamingContent(const std::string& text, const std::string& fileId)
{
    // Both sides are raised to upper case before the search, as the id may be written in either
    // case; "meta derive" itself writes it in upper case. The cast to unsigned char is needed
    // because toupper is undefined for negative values, which bytes of UTF-8 text can be.
    auto upper = [](std::string v) {
        for (char& c : v)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return v;
    };
    // The outermost characters that are not white space must be the braces of an object; other
    // text is returned untouched, as is text that holds the id anywhere already. This is a look at
    // the ends, not a JSON parse, so text between the braces that is not valid stays so.
    const size_t open = text.find_first_not_of(" \t\r\n");
    const size_t close = text.find_last_not_of(" \t\r\n");
    if (fileId.empty() || open == std::string::npos || text[open] != '{' || text[close] != '}' ||
        upper(text).find(upper(fileId)) != std::string::npos)
        return text;
    // The next visible character after the opening brace. When it is the closing one the object is
    // empty, "{ }" as well as "{}", and putting a member with a comma in front would also break
    // its syntax.
    const size_t first = text.find_first_not_of(" \t\r\n", open + 1);
    if (first == close)
        return text;
    // The member goes in right after the opening brace, and the comma is right because the object
    // is known to have something in it. With id "ab", {"x":1} becomes {"FileId":"ab","x":1}. White
    // space around the object is kept.
    return text.substr(0, open + 1) + "\"FileId\":" + jsonText(fileId) + "," + text.substr(open + 1);
}

// Whether the disk of the folder has no room left (what a failed start is
// told by: the database says only "disk I/O error").
bool diskFull(const std::string& dir, const std::exception& error)
{
    // The error itself is asked first; the free space is only a second hint for errors that do not
    // say.
    if (IsDiskFull(error))
        return true;
    // The limit is 64 KiB of space open to ordinary users (f_bavail, not f_bfree). With 4096-byte
    // blocks, 15 free blocks are 61440 bytes and count as full, 16 are 65536 and do not. The cast
    // widens the product to 64 bits. When statvfs fails the answer is no, and the error is
    // reported as it came.
    struct statvfs st{};
    // Less than a few pages of the database: nothing it writes at a start fits.
    return ::statvfs(dir.c_str(), &st) == 0 && static_cast<uint64_t>(st.f_bavail) * st.f_frsize < (64u << 10);
}

// Every descriptor the system allows this process: each connection takes one.
void raiseOpenFileLimit()
{
    // Only the soft limit is moved, up to the hard one, which needs no privilege. Failing is not
    // fatal: the service goes on with the limit it has, and serves fewer connections at once.
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == r.rlim_max)
        return;
    rlim_t most = r.rlim_max;
    if (most == RLIM_INFINITY) {
        // No process may hold more than this, whatever its limit says.
        long long open = 0;
        // When the file cannot be read open stays 0, and the present limit is kept instead of a
        // guess.
        std::ifstream("/proc/sys/fs/nr_open") >> open;
        most = open > 0 ? static_cast<rlim_t>(open) : r.rlim_cur;
    }
    // The max keeps the limit from being lowered, should the present one be above the system's
    // number.
    r.rlim_cur = std::max(r.rlim_cur, most);
    if (::setrlimit(RLIMIT_NOFILE, &r) != 0)
        std::fprintf(stderr, "korvane-cloud: cannot raise the open-file limit: %s\n", std::strerror(errno));
}

// Starts the service, blocks until it is stopped and returns the exit status. The locals are
// destroyed in reverse order, so the server goes before the store and the folder lock goes last.
// Keep lock declared ahead of the others for that reason.
int serve(const Args& a)
{
    raiseOpenFileLimit();
    // Signals are taken by one thread that stops the server.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Must come before any thread is started: new threads inherit the mask, and a thread with
    // these signals unblocked could be picked for one and end the process without the orderly stop
    // below.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a connection the client has closed then gives an error on that call instead of
    // killing the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    // Request bodies of megabytes come and go: each gets pages of its own and
    // gives them back when freed, rather than growing a heap that stays.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);

    // One service per data folder, and no admin command writing while this
    // one checks and settles it.
    FolderLock lock;
    // Taken for the whole life of the service, and first: a second service on the folder must be
    // turned away before it looks at or changes anything.
    if (!lock.TakeServe(a.DataDir)) {
        std::fprintf(stderr, "korvane-cloud: not started: %s.\n", lock.Error().c_str());
        return 1;
    }
    // Held only until the files are settled and the tables exist; see ReleaseWriters below.
    // Returning on failure here also gives up the serve lock, through the destructor of lock.
    if (!lock.TakeWriters(a.DataDir, true, 30000)) {
        std::fprintf(stderr, "korvane-cloud: not started: %s.\n", lock.Error().c_str());
        return 1;
    }
    // Looked at before anything is changed: an objects folder that is not
    // there (a volume not mounted, a database restored alone) is no reason
    // to take every file for lost.
    if (const std::string problem = StartProblem(CheckObjects(a.DataDir), a.DataDir); !problem.empty()) {
        // The option does not skip the check, it only turns the refusal into a message. The
        // settling further down then marks the files whose objects are not there.
        if (!a.AcceptMissing) {
            std::fprintf(stderr, "korvane-cloud: not started: %s. Nothing was changed. If the objects are on a "
                                 "volume not mounted yet, or the database was restored without them, put them back "
                                 "and start again. To start as it is, give --accept-missing-objects: every file "
                                 "stays listed, those without their object marked missing until a device that "
                                 "holds them uploads them again (`korvane-cloud missing` lists them).\n",
                         problem.c_str());
            return 1;
        }
        std::fprintf(stderr, "korvane-cloud: starting as told (--accept-missing-objects) although %s\n",
                     problem.c_str());
    }
    // A start that fails on a full disk says so, naming the folder.
    const auto failedStart = [&](const std::exception& e) {
        // The store's own words for it say no more than these.
        const bool plain = std::strstr(e.what(), " is full") != nullptr &&
                           std::strstr(e.what(), "the disk holding the data folder") == e.what();
        // Shared by the three steps that may write before the port is bound. For a full disk the
        // error's text is added in brackets, unless it already begins with the folder's own
        // disk-full wording, which would say the same thing twice.
        if (diskFull(a.DataDir, e))
            std::fprintf(stderr, "korvane-cloud: not started: %s%s%s%s. Nothing was removed. Make room on it and "
                                 "start again.\n",
                         DiskFullWords(a.DataDir).c_str(), plain ? "" : " (", plain ? "" : e.what(), plain ? "" : ")");
        else
            std::fprintf(stderr, "korvane-cloud: not started: %s\n", e.what());
        return 1;
    };
    // A pointer, so that the store can be built inside the try and still live until the end of
    // serve.
    std::unique_ptr<CloudStore> opened;
    try {
        opened = std::make_unique<CloudStore>(a.DataDir);
        // Called for its effect, the result is not used: the key for signed links is made at first
        // use, and a disk that cannot take it should fail the start and not a request later.
        opened->LinkKey();
    } catch (const std::exception& e) {
        return failedStart(e);
    }
    CloudStore& store = *opened;
    try {
        // Files and rows agree before anything is served: what a kill or a
        // failed sync left is settled from the rows that survived, and
        // nothing is removed.
        const CloudStore::Settled settled = store.SettleFiles();
        // Each named, up to a number that still reads as a list.
        constexpr size_t Named = 50;
        // With 53 files, 50 are named and the line after the loop counts the other 3. Objects that
        // came back are all named, with no such limit.
        for (size_t i = 0; i < settled.Missing.size() && i < Named; ++i)
            std::fprintf(stderr, "korvane-cloud: the object of %s is missing; the file stays listed, marked missing, "
                                 "until a device that holds it uploads it again\n", settled.Missing[i].c_str());
        if (settled.Missing.size() > Named)
            std::fprintf(stderr, "korvane-cloud: and %zu more files whose object is missing (`korvane-cloud missing` "
                                 "lists them all)\n", settled.Missing.size() - Named);
        for (const std::string& name : settled.Found)
            std::fprintf(stderr, "korvane-cloud: the object of %s is back; it is no longer missing\n", name.c_str());
        if (settled.Parts > 0)
            std::fprintf(stderr, "korvane-cloud: removed %d upload bod%s a stop cut off (never answered: those "
                                 "uploads take their PUT again)\n",
                         settled.Parts, settled.Parts == 1 ? "y" : "ies");
        if (!settled.MovedAside.empty()) {
            std::string names;
            // The same limit for the names in one line: 53 names give 50 joined by ", " and then "
            // and 3 more".
            for (size_t i = 0; i < settled.MovedAside.size() && i < Named; ++i)
                names += (names.empty() ? "" : ", ") + settled.MovedAside[i];
            if (settled.MovedAside.size() > Named)
                names += " and " + std::to_string(settled.MovedAside.size() - Named) + " more";
            std::fprintf(stderr, "korvane-cloud: set aside %d object%s that no file names and %d of uploads that "
                                 "ended, into %s (kept until `korvane-cloud orphans empty`): %s\n",
                         settled.Objects, settled.Objects == 1 ? "" : "s", settled.UploadObjects,
                         store.AsideFolder().c_str(), names.c_str());
        }
        {
            // The running sums of what each account holds are checked against its rows.
            WriteTransaction t(store);
            // Committed before anything is printed, so the message speaks of sums that are already
            // stored. The block ends the transaction before the purge below starts its own work on
            // the store.
            const int wrong = store.CheckUsage();
            t.Commit();
            if (wrong > 0)
                std::fprintf(stderr, "korvane-cloud: the used space of %d account%s did not match the files; "
                                     "set from the files\n", wrong, wrong == 1 ? "" : "s");
        }
        // Once before serving, for uploads that ran out while the service was stopped; the purger
        // thread only gets to them after its first wait.
        PurgeStaleUploads(store, a.Settings.UploadMaxAge);
    } catch (const std::exception& e) {
        return failedStart(e);
    }
    CloudServer server(store, a.Record, a.Settings);
    server.AddService(RfsServicePath, RfsServiceMethods());
    try {
        // Their tables are written too: a disk with room for the settling
        // alone is a start that fails, said as such.
        EnsureAuthSchema(store);
        server.AddService(AuthServicePath, AuthServiceMethods());
        InstallScanLoginPage(server, store);
        EnsureUpgradeSchema(store);
        server.AddService(UpgradeServicePath, UpgradeServiceMethods());
        InstallUpgradeFiles(server, store);
    } catch (const std::exception& e) {
        return failedStart(e);
    }
    // From here admin commands may write beside the running service. Not earlier: they would find
    // tables not made yet, or rows that the settling is still changing.
    lock.ReleaseWriters();
    if (!server.Bind(a.Port)) {
        // Saved at once, since the calls that build and print the message may change errno.
        const int err = errno;
        std::fprintf(stderr, "korvane-cloud: cannot listen on 127.0.0.1:%d: %s\n", a.Port,
                     WhyNotListening(a.Port, err).c_str());
        return 1;
    }
    // Only after Bind, when the real port is known even if 0 was asked for. It goes with the lock
    // so that a second service can name this one.
    lock.SetPort(server.Port());
    // Proof of identity for whoever can read the data folder (see --help).
    const std::string nonce = RandomHex(16);
    // The port is in the name, so services on different ports do not overwrite each other's nonce:
    // port 18650 gives "serve-18650.nonce".
    const fs::path nonceFile = fs::path(a.DataDir) / ("serve-" + std::to_string(server.Port()) + ".nonce");
    {
        const std::string tmp = nonceFile.string() + ".tmp";
        fs::remove(tmp);
        // The unnamed stream is closed at the end of this statement, so the text has been written
        // out before the file is renamed.
        std::ofstream(tmp) << nonce << "\n";
        fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        // Replaces what an earlier run left under this name in one step; a reader finds the old
        // nonce or the new one, never a part.
        fs::rename(tmp, nonceFile);
    }
    // The handler keeps a copy of the nonce. It has to be added before Run, which starts answering
    // requests.
    server.Http().Get("/health", [nonce](const httplib::Request&, httplib::Response& res) {
        res.set_content(nonce + "\n", "text/plain");
    });
    if (!a.PortFile.empty()) {
        // Written whole under a temporary name, so a reader never sees half of it.
        const std::string tmp = a.PortFile + ".tmp";
        std::ofstream(tmp) << server.Port() << "\n";
        fs::rename(tmp, a.PortFile);
    }
    std::printf("korvane-cloud listening on %s (data %s)\n", server.BaseUrl().c_str(), a.DataDir.c_str());
    // Output into a pipe or file is buffered in large blocks, and without the flush a caller
    // waiting for this line would not see it while the service runs.
    std::fflush(stdout);

    // Waits for one of the blocked signals and stops the server, which makes Run return on the
    // main thread. As sigwait takes the signal in an ordinary thread, Stop is not held to the few
    // calls a signal handler may make.
    std::thread waiter([&server, set] {
        NameThread("kc-signals");
        int sig = 0;
        sigwait(&set, &sig);
        server.Stop();
    });
    // Abandoned uploads go with their bytes once they are older than allowed.
    std::mutex purgeLock;
    std::condition_variable purgeWake;
    bool stopped = false;
    std::thread purger([&] {
        NameThread("kc-purger");
        // A quarter of the allowed age, within 1 to 300 seconds: an age of 100 gives 25, 3600
        // gives 900 and so 300, and 2 gives 0 and so 1. An abandoned upload outlives its time by
        // about one such wait.
        const auto every = std::chrono::seconds(std::clamp<int64_t>(a.Settings.UploadMaxAge / 4, 1, 300));
        std::unique_lock<std::mutex> g(purgeLock);
        // wait_for returns the value of stopped: false when the time ran out, so a purge is due,
        // and true when serve is ending. The lock is given up while waiting but held during a
        // purge, so a stop waits for the purge in progress to finish.
        while (!purgeWake.wait_for(g, every, [&] { return stopped; })) {
            try {
                PurgeStaleUploads(store, a.Settings.UploadMaxAge);
            } catch (const std::exception& e) {
                // Caught inside the loop: an error ends this round only and the next one tries
                // again. Leaving the thread by an exception would end the process.
                std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
            }
        }
    });
    // The database's log is moved into it by the store's checkpointer, not
    // by whichever write happens to fill it (under the store's lock).
    store.StopWriterCheckpoints();
    store.KeepLogBounded();
    StartDrawingDeriver(store);
    // Contents stored before their SHA-256 was kept get it, read beside the service.
    store.RecordMissingDigests();
    // Blocks until the waiter calls Stop or listening fails. All that follows is the shutdown, and
    // it ends the helpers that use the store before the store is destroyed.
    server.Run();
    StopDrawingDeriver();
    // Run also ends when listening fails; wake the waiter in that case.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    {
        std::lock_guard<std::mutex> g(purgeLock);
        // Set under the lock the purger checks it with, so the change cannot fall between its
        // check and its wait, where the wake-up would be lost and the join would take up to a
        // whole interval.
        stopped = true;
    }
    purgeWake.notify_all();
    purger.join();
    // Left alone when a later service on the same port wrote its own.
    std::error_code ec;
    std::ifstream in(nonceFile);
    std::string current;
    // getline drops the line end, so the text compares equal to the nonce as made. Errors in
    // removing the file are ignored; the service has already stopped.
    if (std::getline(in, current) && current == nonce)
        fs::remove(nonceFile, ec);
    return 0;
}

// Admin commands that only read the folder; the others wait while a
// service starting on it checks and settles it.
bool readsOnly(const std::string& cmd, const std::string& sub)
{
    // Anything not listed takes the writers' lock, unknown commands and all of "auth" and
    // "upgrade" included. A new command therefore waits unless it is added here, and should be
    // added only when it writes nothing.
    return (cmd == "user" && sub == "list") || cmd == "files" || (cmd == "fault" && sub == "list") ||
           cmd == "requests" || cmd == "last-body" || cmd == "last-headers" || cmd == "missing" ||
           (cmd == "orphans" && sub.empty());
}

// Seconds since 1970 as date and time in the machine's local time zone. The longest usual result,
// such as "2024-01-31 08:15:00", has 19 characters and fits the buffer.
std::string dateText(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The objects a start set aside: listed, or removed (empty).
int orphans(CloudStore& store, bool empty)
{
    const fs::path aside = store.AsideFolder();
    int count = 0;
    uintmax_t bytes = 0;
    std::error_code ec;
    // Opening the folder with ec does not throw: when nothing was ever set aside and the folder
    // does not exist, the loop has no rounds and the result is an empty list or "removed 0
    // objects".
    for (const auto& e : fs::directory_iterator(aside, ec)) {
        std::error_code fe;
        const uintmax_t size = e.is_regular_file(fe) ? e.file_size(fe) : 0;
        if (empty) {
            if (!fs::remove(e.path(), fe)) {
                // What cannot be removed is named and passed over, so the totals at the end count
                // only what is really gone.
                std::fprintf(stderr, "korvane-cloud: cannot remove %s: %s\n", e.path().c_str(), fe.message().c_str());
                continue;
            }
        } else {
            std::printf("%s\t%llu\n", e.path().filename().c_str(), static_cast<unsigned long long>(size));
        }
        ++count;
        bytes += size;
    }
    if (empty)
        std::printf("removed %d object%s (%llu bytes) from %s\n", count, count == 1 ? "" : "s",
                    static_cast<unsigned long long>(bytes), aside.c_str());
    return 0;
}

// Runs one command and returns its exit status. Words must not be empty; main sees to that. The
// order is: take input, lock the folder if the command writes, open the store, then go through the
// commands by their first two words.
int admin(const Args& a)
{
    const std::string cmd = a.Words[0];
    const std::string sub = a.Words.size() > 1 ? a.Words[1] : std::string();
    // Asked before the folder is locked: a prompt waiting for its answer
    // holds up no service's start.
    std::string name, password;
    if (cmd == "user" && sub == "add") {
        name = word(a, 2, "user name");
        if (name.empty() || !IsValidUtf8(name))
            usage("invalid user name");
        // Without --password-stdin nothing is read and the user is added with an empty password
        // string. With it one line is taken, without its line end.
        if (a.PasswordStdin)
            std::getline(std::cin, password);
    }
    // Declared before the store and so released after it is closed. For reading commands it stays
    // untaken, since && stops before TakeWriters.
    FolderLock lock;
    if (!readsOnly(cmd, sub) && !lock.TakeWriters(a.DataDir, false, 30000)) {
        std::fprintf(stderr, "korvane-cloud: %s.\n", lock.Error().c_str());
        return 1;
    }
    CloudStore store(a.DataDir);
    if (cmd == "auth")
        return AuthAdmin(store, a.Words);
    if (cmd == "upgrade")
        return UpgradeAdmin(store, a.Words);
    if (cmd == "user" && sub == "add") {
        // Asked first for a plain message in the usual case of a name already in use. On success
        // the new user's id is all that is printed, so a script can take it as it is.
        if (store.FindUser(name)) {
            std::fprintf(stderr, "korvane-cloud: user %s exists\n", name.c_str());
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(store.AddUser(name, password)));
    } else if (cmd == "user" && sub == "list") {
        Stmt s = store.Query("SELECT Id, Name, TreeVer FROM User ORDER BY Id");
        while (s.Step())
            std::printf("%lld\t%s\t%lld\n", static_cast<long long>(s.Int(0)), s.Text(1).c_str(),
                        static_cast<long long>(s.Int(2)));
    } else if (cmd == "token" && sub == "create") {
        UserRow u = needUser(store, word(a, 2, "user name"));
        std::printf("%s\n", store.CreateToken(u.Id, a.Expire).c_str());
    } else if (cmd == "token" && sub == "revoke") {
        if (!store.RevokeToken(word(a, 2, "token"))) {
            std::fprintf(stderr, "korvane-cloud: no such token\n");
            return 1;
        }
    } else if (cmd == "files") {
        UserRow u = needUser(store, word(a, 1, "user name"));
        Stmt s = store.Query("SELECT Path, DataVer, Size, FileId FROM Node WHERE UserId = ? ORDER BY Path", u.Id);
        while (s.Step())
            std::printf("%s\t%lld\t%lld\t%s\n", s.Text(0).c_str(), static_cast<long long>(s.Int(1)),
                        static_cast<long long>(s.Int(2)), WireFileId(s.Text(3)).c_str());
    } else if (cmd == "meta" && sub == "derive") {
        UserRow u = needUser(store, word(a, 2, "user name"));
        const std::string path = word(a, 3, "path");
        // Read and let go at once: a statement left open holds a read snapshot,
        // and a write from it fails at once ("database is locked") once the
        // service has written meanwhile, whatever the busy timeout.
        std::string fileId;
        int64_t size = 0;
        {
            Stmt n = store.Query("SELECT FileId, Size FROM Node WHERE UserId = ? AND Path = ?", u.Id, path);
            if (n.Step()) {
                fileId = n.Text(0);
                size = n.Int(1);
            }
        }
        // Covers both a path with no row and a row without a content id; neither has a content to
        // describe.
        if (fileId.empty()) {
            std::fprintf(stderr, "korvane-cloud: no file %s\n", path.c_str());
            return 1;
        }
        // A --text always wins, so a drawing's metadata can still be set by hand.
        if (!a.HasText && IsDerivedDrawing(path)) {
            // A drawing's metadata is its cache, derived as after an upload.
            if (!DeriveDrawing(store, u.Id, path))
                return 1;
            Stmt m = store.Query("SELECT Meta FROM Meta WHERE UserId = ? AND Path = ? AND Key = ''", u.Id, path);
            if (m.Step())
                std::printf("%s\n", m.Text(0).c_str());
            return 0;
        }
        // The text names the content by the id the devices know it by; the
        // object derived is for the holders of this content (its key).
        const std::string wireId = WireFileId(fileId);
        std::string upper = wireId;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string name = PathName(path);
        // For a file "a.txt" with the id "ab" this gives
        // {"a.txt":{"Name":"a.txt","MetaType":"data","TemplateId":"","Meta":"","MetaId":"AB"}}.
        // MetaId is also the last part of the key the object is stored under below, so the two
        // must be built from the same upper-case id.
        std::string text = a.HasText ? a.Text
                                     : "{" + jsonText(name) + ":{\"Name\":" + jsonText(name) +
                                           ",\"MetaType\":\"data\",\"TemplateId\":\"\",\"Meta\":\"\",\"MetaId\":" +
                                           jsonText(upper) + "}}";
        if (a.HasText)
            text = NamingContent(text, wireId);
        if (!a.HasText) {
            // The metadata object the text names: a short description of the content.
            const std::string tmp = store.UploadFile("derive-" + RandomHex(8));
            // Stored before the row that names it is written: if this fails, the exception leaves
            // the command with no metadata pointing at an object that is not there. The random
            // part of the temporary name keeps two runs at once from sharing a file.
            std::ofstream(tmp, std::ios::binary) << "{\"FileId\":" << jsonText(wireId) << ",\"Name\":" << jsonText(name)
                                                 << ",\"Size\":" << size << "}";
            store.PutMetaObject("meta/" + upper, tmp, fileId);
            fs::remove(tmp);
        }
        WriteTransaction t(store);
        store.Exec("INSERT OR REPLACE INTO Meta(UserId, Path, Key, Meta) VALUES(?, ?, '', ?)", u.Id, path, text);
        // One new version number goes to both the file's row and the user's tree. The three writes
        // are in one transaction, so the metadata never changes without the versions changing too.
        int64_t ver = store.NextDataVer();
        store.Exec("UPDATE Node SET DataVer = ? WHERE UserId = ? AND Path = ?", ver, u.Id, path);
        store.Exec("UPDATE User SET TreeVer = ? WHERE Id = ?", ver, u.Id);
        t.Commit();
        std::printf("%s\n", text.c_str());
    } else if (cmd == "meta" && sub == "put") {
        const std::string key = word(a, 2, "key");
        const std::string file = word(a, 3, "file");
        // A key is written without a leading slash but checked by the rules for cloud paths, hence
        // the "/" put in front for that check. A key that reads as a folder is refused because an
        // object needs a name of its own.
        if (key.empty() || key[0] == '/' || !IsValidCloudPath("/" + key) || IsFolderPath(key))
            usage("invalid key " + key);
        if (!CheckInputFile("korvane-cloud", file))
            return 1;
        store.PutMetaObject(key, file);
    } else if (cmd == "fault" && sub == "set") {
        // The braces fill the fields by position, so their order must follow that of FaultRow. The
        // argument may be left out and is then empty. Only the kind is checked against a list
        // here; a mistyped method is stored as given.
        FaultRow f{word(a, 2, "method"), word(a, 3, "kind"), a.Words.size() > 4 ? a.Words[4] : std::string(), a.Times};
        static const char* const kinds[] = {"error", "status500", "html", "delay", "cut", "badcrc", "nocrc", "norange", "flip",
                                             "eio"};
        if (std::find(std::begin(kinds), std::end(kinds), f.Kind) == std::end(kinds))
            usage("unknown fault kind " + f.Kind);
        store.SetFault(f);
    } else if (cmd == "fault" && sub == "clear") {
        // With no method given an empty string is passed on, which stands for all faults.
        store.ClearFaults(a.Words.size() > 2 ? a.Words[2] : std::string());
    } else if (cmd == "fault" && sub == "list") {
        for (const auto& f : store.ListFaults())
            std::printf("%s\t%s\t%s\t%lld\n", f.Method.c_str(), f.Kind.c_str(), f.Arg.c_str(),
                        static_cast<long long>(f.Remaining));
    } else if (cmd == "requests") {
        for (const auto& r : store.ListRequests(a.Words.size() > 1 ? a.Words[1] : std::string(), a.Limit))
            std::printf("%lld\t%s\t%s\t%zu\n", static_cast<long long>(r.Seq), r.Method.c_str(), r.Target.c_str(),
                        r.Body.size());
    } else if (cmd == "missing") {
        for (const auto& m : store.ListMissing())
            std::printf("%s\t%s\t%lld\t%s\n", m.Name.c_str(), WireFileId(m.FileId).c_str(),
                        static_cast<long long>(m.Size), dateText(m.Since).c_str());
    } else if (cmd == "orphans" && (sub.empty() || sub == "empty")) {
        return orphans(store, sub == "empty");
    } else if (cmd == "last-body" || cmd == "last-headers") {
        auto rows = store.ListRequests(word(a, 1, "method"), 1);
        if (rows.empty()) {
            std::fprintf(stderr, "korvane-cloud: no recorded request\n");
            return 1;
        }
        // fwrite with the size, as a body may hold zero bytes that printf would stop at. No line
        // end is added, so the output is byte for byte what was recorded.
        const std::string& out = cmd == "last-body" ? rows[0].Body : rows[0].Headers;
        std::fwrite(out.data(), 1, out.size(), stdout);
    } else {
        usage("unknown command " + cmd);
    }
    return 0;
}

} // namespace

// parseArgs stands outside the try and reports its own errors through usage. Serving is the
// default, with no word or with "serve"; any other first word goes to admin, which refuses the
// ones it does not know.
int main(int argc, char** argv)
{
    Args a = parseArgs(argc, argv);
    try {
        if (a.Words.empty() || a.Words[0] == "serve")
            return serve(a);
        return admin(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
        return 1;
    }
}
