#include "CloudServer.h"

#include "CloudUtil.h"
#include "HttpFront.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace cloud {

namespace {

// Calls asked alike are told apart by their whole form, kept while they wait:
// one larger than a call of the client needs is answered on its own.
constexpr size_t MaxGroupedForm = 4 << 10;
// Uploads whose object landed and that are not completed yet, known at most.
constexpr size_t LandedKept = 1 << 16;
// Service-call bodies are small form texts; anything larger is refused.
constexpr size_t MaxCallBody = 16u << 20;
// Read without asking who sends it: many times what a call of the client
// needs (its token and a path or two travel in the form itself).
constexpr int64_t SmallCallBody = 16 << 10;
// The last bytes of a download that wait for its object's check.
constexpr int64_t HeldBytes = 64 << 10;

const char* const XmlType = "text/xml; charset=utf-8";

std::string regexEscape(const std::string& s)
{
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : s) {
        if (special.find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string headerText(const httplib::Request& req)
{
    std::string text;
    for (const auto& h : req.headers) {
        if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR" || h.first == "LOCAL_PORT")
            continue;
        text += h.first + ": " + h.second + "\r\n";
    }
    return text;
}

std::string htmlPage(const std::string& text)
{
    return "<HTML><HEAD><TITLE>Service Unavailable</TITLE></HEAD><BODY><H1>" + XmlEscape(text, false) +
           "</H1></BODY></HTML>";
}

// "CODE MESSAGE" of an error fault.
ServiceError faultError(const std::string& arg)
{
    size_t sp = arg.find(' ');
    if (arg.empty())
        return {"-500", "injected fault"};
    if (sp == std::string::npos)
        return {arg, ""};
    return {arg.substr(0, sp), arg.substr(sp + 1)};
}

// Sends only the first half of body although the header announces all of it.
void setCutContent(httplib::Response& res, const std::string& body, const char* type)
{
    auto shared = std::make_shared<std::string>(body);
    res.set_content_provider(body.size(), type, [shared](size_t offset, size_t, httplib::DataSink& sink) {
        size_t half = shared->size() / 2;
        if (offset < half)
            sink.write(shared->data() + offset, half - offset);
        return offset >= half ? false : true;
    });
}

void delayFault(const FaultRow& f)
{
    int64_t ms = 0;
    ParseInt64(f.Arg, ms);
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(ms, 600000)));
}

std::string ossError(const std::string& code, const std::string& msg)
{
    return std::string(XmlDeclaration()) + "<Error><Code>" + XmlEscape(code, false) + "</Code><Message>" +
           XmlEscape(msg, false) + "</Message></Error>";
}

// A PUT that the service's disk failed: told without the service's paths,
// a full disk by name.
std::string diskFailure(int err, const char* what, int& status)
{
    if (err == ENOSPC || err == EDQUOT) {
        status = 507;
        return ossError("InsufficientStorage", "No space left on the service's disk: " + std::string(what) +
                                                   "; try again once there is room.");
    }
    status = 500;
    return ossError("InternalError", "The service's disk failed: " + std::string(what) + " (" +
                                         std::strerror(err ? err : EIO) + ").");
}

// The database could not record an upload: said without the database's
// own text, which may name its files.
void recordFailure(const std::exception& e, httplib::Response& res)
{
    std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
    const bool full = IsDiskFull(e);
    res.set_content(
        diskFailure(full ? ENOSPC : EIO, "the upload cannot be recorded in the service's database", res.status),
        "application/xml");
}

} // namespace

std::string CallContext::Get(const std::string& name) const
{
    auto it = Form.find(name);
    return it == Form.end() ? std::string() : it->second;
}

std::string CallContext::Require(const std::string& name) const
{
    auto it = Form.find(name);
    if (it == Form.end())
        throw ServiceError{"-2", "缺少参数: " + name};
    return it->second;
}

int64_t CallContext::Int(const std::string& name) const
{
    int64_t v = 0;
    if (!ParseInt64(Get(name), v))
        return 0;
    return v;
}

std::string IntAnswer(int64_t v) { return "<int>" + std::to_string(v) + "</int>"; }
std::string StringAnswer(const std::string& v) { return "<string>" + XmlEscape(v, false) + "</string>"; }

std::string ErrorAnswer(const std::string& code, const std::string& msg)
{
    return "<Error_Result Code=\"" + XmlEscape(code, true) + "\"><Msg>" + XmlEscape(msg, false) +
           "</Msg></Error_Result>";
}

CloudServer::CloudServer(CloudStore& store, bool record, const CloudSettings& settings)
    : FStore(store), FRecord(record), FSettings(settings), FServer(std::make_unique<HttpFront>(settings, SmallCallBody))
{
    // A body too large to read unasked is read only for a caller who showed
    // who it is first: an upload link, or a token in the query or header.
    FServer->LargeBodyPolicy = [this](const httplib::Request& req, std::shared_ptr<void>& hold) {
        int64_t length = 0;
        ParseInt64(req.get_header_value("Content-Length"), length);
        if (req.method == "PUT") {
            // An upload's body is read only when it is the object the upload
            // still waits for; any other is answered from its head alone.
            static const std::regex upload("/oss/upload/([0-9a-f]{32})");
            std::smatch m;
            if (!std::regex_match(req.path, m, upload))
                return length <= SmallCallBody ? LargeBody::InMemory : LargeBody::Refuse;
            httplib::Response refusal;
            int64_t user = 0, declared = 0;
            std::string hash;
            StoreLock::ForAccount turn(CheckLink(FStore, req.path, req), HttpFront::SourceUsed());
            // One body per upload at a time: a second is answered from its head
            // (whichever lands first, the put looks at its upload again before storing).
            // Claimed before the upload is looked at: a new start of the file
            // that comes between cannot take it over once it is found open.
            hold = ClaimUpload(m[1]);
            if (!hold)
                return LargeBody::Unread;
            if (!AcceptPut(req, m[1], refusal, user, declared, hash)) {
                hold.reset();
                return LargeBody::Unread;
            }
            return LargeBody::Stream;
        }
        if (req.method != "POST")
            return LargeBody::Refuse;
        const bool service = std::any_of(FServices.begin(), FServices.end(), [&](const auto& s) {
            return req.path.rfind(s.first + "/", 0) == 0;
        });
        if (!service || length > static_cast<int64_t>(MaxCallBody))
            return LargeBody::Refuse;
        const std::string token =
            req.has_param("token") ? req.get_param_value("token") : req.get_header_value("x-korvane-token");
        ReadSession read(FStore);
        return FStore.CheckToken(token) ? LargeBody::InMemory : LargeBody::Refuse;
    };
    // Workers go by turns of the accounts waiting: an upload's by the account
    // its link was signed for, a call's by its token's.
    // A download's by the account its link was signed for.
    // What only reads (downloads, read-only calls) is told apart from what
    // takes the store's writer: writes never hold every worker.
    FServer->SourceOf = [this](const httplib::Request& head, std::string_view body) {
        RequestSource src;
        if (head.method == "PUT") {
            src.Id = CheckLink(FStore, head.path, head);
            src.Writes = true;
            // An upload the service started: its body may be on its way
            // already, and is never cut by the queue's bound.
            src.Kept = src.Id != 0;
            return src;
        }
        if ((head.method == "GET" || head.method == "HEAD") && head.path.rfind("/oss/obj/", 0) == 0) {
            src.Id = DownloadLinkUser(FStore, head);
            return src;
        }
        std::string token =
            head.has_param("token") ? head.get_param_value("token") : head.get_header_value("x-korvane-token");
        // Decoded here only for the token or a form small enough to group or
        // complete an upload by: a large body's copies would sit outside the
        // body memory it was read into.
        std::map<std::string, std::string> form;
        if (!body.empty() && (token.empty() || body.size() <= MaxGroupedForm))
            form = DecodeForm(std::string(body));
        if (token.empty())
            token = form["token"];
        src = SourceOfToken(token);
        // The completion of an upload whose object is in is work received:
        // "busy" is said at its start, not once its bytes came.
        src.Kept = head.path == std::string(RfsServicePath) + "/CompleteUpload" && IsLanded(form["reqId"]);
        // Anything but a read-only call may write (a page, an unknown path).
        src.Writes = true;
        for (const auto& [path, methods] : FServices) {
            if (head.path.size() > path.size() + 1 && head.path.compare(0, path.size(), path) == 0 &&
                head.path[path.size()] == '/') {
                const auto m = methods.find(head.path.substr(path.size() + 1));
                src.OneAtATime = m != methods.end() && m->second.OneAtATime;
                src.Writes = m != methods.end() && !m->second.ReadOnly;
                if (src.OneAtATime && !src.Writes && head.params.empty() && body.size() <= MaxGroupedForm) {
                    // Alike when they ask the same of the same account, by
                    // whichever of its sign-ins: devices listing one account
                    // at once are answered by one listing.
                    src.Group = head.path;
                    for (const auto& [name, value] : form)
                        if (name != "token")
                            src.Group += "\n" + name + "=" + value;
                }
                break;
            }
        }
        return src;
    };
    FServer->LookUpSource = [this](const std::vector<std::string>& tokens) { return LookUpTokens(tokens); };
    // The fair order decides whose write takes the writer next: writes are
    // handed out as the writer frees, not to workers that would wait for it.
    FServer->WriterQueue = [this] { return FStore.Lock().Waiting(); };
    FStore.Lock().SetWatch([front = FServer.get()] { front->AskingWriter(); },
                           [front = FServer.get()] { front->WriterFreed(); });
    // Upload bodies wait beside the objects they become.
    FServer->SpillDir = fs::path(FStore.UploadFile("x")).parent_path().string();
    // Ranges are answered by the object store itself, so the library must not
    // cut a response a second time.
    FServer->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        const_cast<httplib::Request&>(req).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    FServer->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "internal error";
        bool full = false;
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
            full = IsDiskFull(e);
        } catch (...) {
        }
        std::fprintf(stderr, "korvane-cloud: %s\n", what.c_str());
        // Said to the caller without the service's paths.
        res.status = full ? 507 : 500;
        res.set_content(full ? std::string("the disk holding the data folder of the service is full; try again once "
                                           "there is room")
                             : what,
                        "text/plain; charset=utf-8");
    });
    InstallObjectStore();
    InstallAgreementPage(*FServer);
}

CloudServer::~CloudServer() { FStore.Lock().SetWatch(nullptr, nullptr); }

httplib::Server& CloudServer::Http() { return *FServer; }

std::string CloudServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

void CloudServer::AddService(const std::string& path, std::map<std::string, MethodDef> methods)
{
    FServices[path] = std::move(methods);
    const std::string pattern = regexEscape(path) + "/([A-Za-z0-9_]+)";
    FServer->Post(pattern, [this, path](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        std::string body;
        if (HttpFront::TakeBody(body))
            return HandleCall(path, req.matches[1], req, std::move(body), res);
        bool tooLarge = false;
        bool complete = reader([&](const char* data, size_t len) {
            if (body.size() + len > MaxCallBody) {
                tooLarge = true;
                return false;
            }
            body.append(data, len);
            return true;
        });
        if (tooLarge || !complete) {
            res.status = tooLarge ? 413 : 400;
            res.set_header("Connection", "close");
            res.set_content(tooLarge ? "request body too large" : "request body incomplete", "text/plain");
            return;
        }
        HandleCall(path, req.matches[1], req, std::move(body), res);
    });
    // A call without parameters has no body and arrives as GET.
    FServer->Get(pattern, [this, path](const httplib::Request& req, httplib::Response& res) {
        HandleCall(path, req.matches[1], req, std::string(), res);
    });
}

RequestSource CloudServer::SourceOfToken(const std::string& token)
{
    RequestSource src;
    // A text that cannot be a token is nobody's, without a lookup (and is
    // never kept: its length is the caller's choice).
    if (!IsTokenForm(token))
        return src;
    // A token's account never changes; one revoked keeps its turn here
    // until it is pushed out (it is checked again where the call runs).
    if (const std::optional<int64_t> known = FTokens.Find(token))
        src.Id = *known;
    else
        src.Lookup = token;
    return src;
}

std::vector<int64_t> CloudServer::LookUpTokens(const std::vector<std::string>& tokens)
{
    std::vector<int64_t> accounts;
    // One read of the store for all of them.
    ReadSession read(FStore);
    for (const std::string& token : tokens) {
        if (const std::optional<int64_t> known = FTokens.Find(token)) {
            accounts.push_back(*known);
            continue;
        }
        const std::optional<UserRow> user = FStore.CheckToken(token);
        accounts.push_back(user ? user->Id : 0);
        FTokens.Remember(token, accounts.back());
    }
    return accounts;
}

void CloudServer::Record(const std::string& method, const httplib::Request& req, const std::string& body)
{
    if (FRecord)
        FStore.RecordRequest(method, req.method + " " + req.target, headerText(req), body);
}

void CloudServer::HandleCall(const std::string& service, const std::string& method, const httplib::Request& req,
                             std::string body, httplib::Response& res)
{
    std::map<std::string, std::string> form = DecodeForm(body);
    // The caller's account, found apart from the store lock, sets whose turn
    // the call's writes (its record among them) wait in; the sign-in itself
    // is checked again where the call runs.
    int64_t account = 0;
    if (const auto token = form.find("token"); token != form.end()) {
        ReadSession read(FStore);
        if (const std::optional<UserRow> user = FStore.CheckToken(token->second))
            account = user->Id;
    }
    StoreLock::ForAccount turn(account, HttpFront::SourceUsed());
    Record(method, req, body);
    const auto& methods = FServices.at(service);
    auto it = methods.find(method);
    if (it == methods.end()) {
        res.status = 404;
        res.set_content("no such method: " + method, "text/plain; charset=utf-8");
        return;
    }

    std::optional<FaultRow> fault = FStore.TakeFault(method);
    if (fault && fault->Kind == "delay") {
        // It stands for a slow network, not for the call's work: it holds no
        // turn of the account's.
        HttpFront::LeaveOneAtATime();
        delayFault(*fault);
    }
    if (fault && fault->Kind == "status500") {
        res.status = 500;
        res.set_content(fault->Arg.empty() ? "Internal Server Error" : fault->Arg, "text/plain; charset=utf-8");
        return;
    }
    if (fault && fault->Kind == "html") {
        res.set_content(htmlPage(fault->Arg.empty() ? "Service Unavailable" : fault->Arg), "text/html");
        return;
    }

    std::string answer;
    std::shared_ptr<const std::string> shared;
    std::shared_ptr<const FileAnswer> file;
    if (fault && fault->Kind == "error") {
        ServiceError e = faultError(fault->Arg);
        answer = ErrorAnswer(e.Code, e.Msg);
    } else {
        const std::string completing = method == "CompleteUpload" ? form["reqId"] : std::string();
        CallContext ctx{FStore, FSettings, method, std::move(form), std::nullopt, BaseUrl(),
                        [this](const std::string& reqId) { return BodyArriving(reqId); }};
        // The body is not needed past its form: its memory goes back before the call runs.
        std::string().swap(body);
        const MethodDef& def = it->second;
        const auto signIn = [&] {
            if (def.NeedsToken || ctx.Has("token")) {
                ctx.User = FStore.CheckToken(ctx.Get("token"));
                if (!ctx.User)
                    throw ServiceError{"-10", "登录已失效, 请重新登录"};
            }
        };
        try {
            if (def.ReadOnly) {
                ReadSession read(FStore);
                signIn();
                // Asked alike by other sign-ins handed out with this one:
                // one answer for all, its bytes shared.
                shared = HttpFront::GroupAnswer();
                if (!shared) {
                    answer = def.Fn(ctx);
                    if (HttpFront::InGroup() && !ctx.Answer) {
                        shared = std::make_shared<const std::string>(answer.empty() ? std::string()
                                                                                    : XmlDeclaration() + answer);
                        HttpFront::KeepGroupAnswer(shared);
                    }
                }
            } else {
                std::unique_lock<StoreLock> g(FStore.Lock());
                signIn();
                if (def.OwnLock) {
                    g.unlock();
                    answer = def.Fn(ctx);
                } else {
                    std::optional<SyncedCommits> synced;
                    if (def.Durable && def.Durable(ctx))
                        synced.emplace(FStore);
                    WriteTransaction t(FStore);
                    answer = def.Fn(ctx);
                    t.Commit();
                }
            }
        } catch (const ServiceError& e) {
            answer = ErrorAnswer(e.Code, e.Msg);
            ctx.Answer = nullptr;
        }
        file = std::move(ctx.Answer);
        if (!completing.empty() && answer.find("<Finished>TRUE</Finished>") != std::string::npos)
            Completed(completing);
    }
    if (file) {
        const size_t size = file->Head.size() + static_cast<size_t>(file->Size);
        const size_t limit = fault && fault->Kind == "cut" ? size / 2 : size;
        res.set_content_provider(size, XmlType, [file, limit](size_t offset, size_t, httplib::DataSink& sink) {
            return SendFileAnswer(sink, *file, offset, limit);
        });
        return;
    }
    if (shared && !shared->empty() && !(fault && fault->Kind == "cut")) {
        res.set_content_provider(shared->size(), XmlType, [shared](size_t offset, size_t, httplib::DataSink& sink) {
            return HttpFront::SendShared(sink, shared, offset);
        });
        return;
    }
    if (shared)
        answer = shared->empty() ? std::string() : shared->substr(std::strlen(XmlDeclaration()));
    std::string text = answer.empty() ? std::string() : XmlDeclaration() + answer;
    if (fault && fault->Kind == "cut" && !text.empty())
        setCutContent(res, text, XmlType);
    else
        res.set_content(text, XmlType);
}

bool CloudServer::Bind(int port)
{
    if (!FServer->BindLoopback(port))
        return false;
    FPort = FServer->Port();
    return true;
}

void CloudServer::Run() { FServer->Serve(); }
void CloudServer::Stop() { FServer->Halt(); }

// ---- object store

std::string SignedLink(CloudStore& store, const std::string& baseUrl, const std::string& path, int64_t userId,
                       int64_t expires)
{
    const std::string user = std::to_string(userId), until = std::to_string(expires);
    const std::string sig = HmacSha256Hex(store.LinkKey(), path + "\n" + user + "\n" + until);
    return baseUrl + path + "?User=" + user + "&Expires=" + until + "&Signature=" + sig;
}

int64_t CheckLink(CloudStore& store, const std::string& path, const httplib::Request& req)
{
    int64_t user = 0, expires = 0;
    if (!ParseInt64(req.get_param_value("User"), user) || user <= 0 ||
        !ParseInt64(req.get_param_value("Expires"), expires) || expires < NowSeconds())
        return 0;
    const std::string want = HmacSha256Hex(store.LinkKey(), path + "\n" + std::to_string(user) + "\n" +
                                                                 std::to_string(expires));
    return SameSecret(want, ToLowerAscii(req.get_param_value("Signature"))) ? user : 0;
}

namespace {

// What ties a download link to the sign-in that asked for it (by its token's
// digest) and to the file it was asked for (by its path).
std::string sessionTag(CloudStore& store, const std::string& tokenHash)
{
    return HmacSha256Hex(store.LinkKey(), "session\n" + tokenHash).substr(0, 32);
}

std::string nodeTag(CloudStore& store, const std::string& cloudPath)
{
    return HmacSha256Hex(store.LinkKey(), "node\n" + cloudPath).substr(0, 32);
}

std::string downloadSignature(CloudStore& store, const std::string& path, const std::string& user,
                              const std::string& expires, const std::string& session, const std::string& node)
{
    return HmacSha256Hex(store.LinkKey(), path + "\n" + user + "\n" + expires + "\n" + session + "\n" + node);
}

} // namespace

std::string DownloadLink(CloudStore& store, const std::string& baseUrl, const std::string& objKey, int64_t userId,
                         int64_t expires, const std::string& token, const std::string& cloudPath)
{
    const std::string path = "/oss/obj/" + objKey, user = std::to_string(userId), until = std::to_string(expires);
    const std::string session = sessionTag(store, Sha256Hex(token)), node = nodeTag(store, cloudPath);
    // Where the file's row is, so that the check finds it at once however
    // many files hold the content; a hint only (the tag decides), so unsigned.
    Stmt s = store.Query("SELECT rowid FROM Node WHERE UserId = ? AND Path = ?", userId, cloudPath);
    const std::string entry = s.Step() ? "&Entry=" + std::to_string(s.Int(0)) : std::string();
    return baseUrl + path + "?User=" + user + "&Expires=" + until + "&Session=" + session + "&Node=" + node + entry +
           "&Signature=" + downloadSignature(store, path, user, until, session, node);
}

int64_t DownloadLinkUser(CloudStore& store, const httplib::Request& req)
{
    int64_t user = 0, expires = 0;
    if (!ParseInt64(req.get_param_value("User"), user) || user <= 0 ||
        !ParseInt64(req.get_param_value("Expires"), expires) || expires < NowSeconds() ||
        !SameSecret(downloadSignature(store, req.path, std::to_string(user), std::to_string(expires),
                                      req.get_param_value("Session"), req.get_param_value("Node")),
                    ToLowerAscii(req.get_param_value("Signature"))))
        return 0;
    return user;
}

bool CheckDownloadLink(CloudStore& store, const httplib::Request& req, const std::string& fileId)
{
    const int64_t user = DownloadLinkUser(store, req);
    if (user == 0)
        return false;
    const std::string session = req.get_param_value("Session"), node = req.get_param_value("Node");
    bool live = false;
    {
        Stmt s = store.Query("SELECT Hash FROM Token WHERE UserId = ? AND Expires > ?", user, NowSeconds());
        while (!live && s.Step())
            live = SameSecret(sessionTag(store, s.Text(0)), session);
    }
    if (!live)
        return false;
    if (int64_t entry = 0; ParseInt64(req.get_param_value("Entry"), entry)) {
        Stmt e = store.Query("SELECT Path FROM Node WHERE rowid = ? AND UserId = ? AND FileId = ?", entry, user, fileId);
        if (e.Step() && SameSecret(nodeTag(store, e.Text(0)), node))
            return true;
    }
    // A link without its row's place, or whose row moved: the user's files
    // of that content looked through.
    Stmt s = store.Query("SELECT Path FROM Node WHERE UserId = ? AND FileId = ?", user, fileId);
    while (s.Step())
        if (SameSecret(nodeTag(store, s.Text(0)), node))
            return true;
    return false;
}

namespace {

void refuseLink(httplib::Response& res)
{
    res.status = 403;
    res.set_content(ossError("AccessDenied", "The link is not signed, its signature is wrong or it has expired."),
                    "application/xml");
}

} // namespace

void CloudServer::InstallObjectStore()
{
    FServer->Put("/oss/upload/([0-9a-f]{32})", [this](const httplib::Request& req, httplib::Response& res,
                                                       const httplib::ContentReader& reader) {
        HandlePut(req, res, req.matches[1], [&reader](const std::function<bool(const char*, size_t)>& sink) {
            return reader([&sink](const char* d, size_t n) { return sink(d, n); });
        });
    });
    FServer->Get("/oss/obj/([0-9a-f]{32})", [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<ContentRow> obj;
        bool valid = false;
        {
            // Read apart from the store lock: the user's files that hold the
            // content are looked through, however many they are.
            ReadSession read(FStore);
            obj = FStore.FindContentByObjKey(req.matches[1]);
            // Only while the sign-in that asked for it lasts and the user still
            // holds that content at that path.
            valid = obj && CheckDownloadLink(FStore, req, obj->FileId);
        }
        if (!valid) {
            Record(req.method == "HEAD" ? "HEAD" : "GET", req, std::string());
            refuseLink(res);
            return;
        }
        ServeObject(req, res, obj);
    });
    // Metadata objects are for signed-in users only: the token comes as a
    // query parameter or an "x-korvane-token" header. Templates (style
    // sheets, which hold no user data) are open to all, so that a preview
    // without a sign-in of its own can fetch them.
    FServer->Get("/meta/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<ContentRow> obj;
        const std::string key = req.matches[1];
        if (key.rfind("template/", 0) == 0) {
            std::lock_guard<StoreLock> g(FStore.Lock());
            obj = FStore.FindMetaObject(key);
        } else {
            std::lock_guard<StoreLock> g(FStore.Lock());
            const std::string token =
                req.has_param("token") ? req.get_param_value("token") : req.get_header_value("x-korvane-token");
            const std::optional<UserRow> user = FStore.CheckToken(token);
            if (!user) {
                Record(req.method == "HEAD" ? "HEAD" : "GET", req, std::string());
                res.status = 403;
                res.set_content(ossError("AccessDenied", "A valid token is required."), "application/xml");
                return;
            }
            // What is derived from a content is for those who hold that content;
            // to anyone else it is not there at all.
            obj = FStore.FindMetaObjectFor(key, user->Id);
        }
        ServeObject(req, res, obj);
    });
}

namespace {

void answerNoUpload(httplib::Response& res)
{
    res.status = 404;
    res.set_content(ossError("NoSuchUpload", "The upload request does not exist."), "application/xml");
}

void answerUploadFinished(httplib::Response& res)
{
    res.status = 409;
    res.set_content(ossError("UploadFinished", "The object of this upload request is stored already."),
                    "application/xml");
}

// The upload request still takes an object; otherwise the refusal is answered.
bool uploadOpen(CloudStore& store, const std::string& reqId, int64_t user, httplib::Response& res,
                int64_t* declared, std::string* hash)
{
    Stmt s = store.Query("SELECT Size, Hash, ObjSize FROM Upload WHERE ReqId = ? AND UserId = ?", reqId, user);
    if (!s.Step()) {
        Stmt done = store.Query("SELECT 1 FROM FinishedUpload WHERE ReqId = ? AND UserId = ?", reqId, user);
        if (done.Step())
            answerUploadFinished(res);
        else
            answerNoUpload(res);
        return false;
    }
    // One object per request: once one landed, no other PUT counts.
    if (s.Int(2) >= 0) {
        answerUploadFinished(res);
        return false;
    }
    if (declared)
        *declared = s.Int(0);
    if (hash)
        *hash = s.Text(1);
    return true;
}

} // namespace

bool CloudServer::AcceptPut(const httplib::Request& req, const std::string& reqId, httplib::Response& res,
                            int64_t& user, int64_t& declared, std::string& hash)
{
    {
        // Read only: the put looks at its upload again under the store's
        // lock before it stores anything, so deciding on a body never waits
        // for the writer.
        ReadSession read(FStore);
        user = CheckLink(FStore, req.path, req);
        if (user == 0) {
            refuseLink(res);
            return false;
        }
        if (!uploadOpen(FStore, reqId, user, res, &declared, &hash))
            return false;
    }
    if (!req.has_header("Content-Length")) {
        res.status = 411;
        res.set_content(ossError("MissingContentLength", "Content-Length is required."), "application/xml");
        return false;
    }
    int64_t announced = -1;
    ParseInt64(req.get_header_value("Content-Length"), announced);
    // The object is the size declared when the upload started, not a byte more.
    if (announced != declared) {
        res.status = announced > declared ? 413 : 400;
        res.set_content(announced > declared
                            ? ossError("EntityTooLarge", "The body is larger than the size declared for the upload.")
                            : ossError("IncompleteBody", "The body is not the size declared for the upload."),
                        "application/xml");
        return false;
    }
    return true;
}

std::shared_ptr<void> CloudServer::ClaimUpload(const std::string& reqId)
{
    std::lock_guard<std::mutex> g(FReceivingLock);
    if (!FReceiving.emplace(reqId, HttpFront::CurrentSocket()).second)
        return nullptr;
    // Let go before the connection's socket is closed, so that the socket
    // named here is never another's.
    return std::shared_ptr<std::string>(new std::string(reqId), [this](std::string* id) {
        {
            std::lock_guard<std::mutex> g(FReceivingLock);
            FReceiving.erase(*id);
        }
        delete id;
    });
}

void CloudServer::Landed(const std::string& reqId)
{
    const int64_t now = NowSeconds();
    std::lock_guard<std::mutex> g(FReceivingLock);
    if (FLanded.size() >= LandedKept) {
        // Those never completed go as the purge removes their uploads.
        for (auto it = FLanded.begin(); it != FLanded.end();)
            it = it->second < now - FSettings.UploadMaxAge ? FLanded.erase(it) : std::next(it);
        // Past the bound still: this completion waits in the fair order alone.
        if (FLanded.size() >= LandedKept)
            return;
    }
    FLanded[reqId] = now;
}

void CloudServer::Completed(const std::string& reqId)
{
    std::lock_guard<std::mutex> g(FReceivingLock);
    FLanded.erase(reqId);
}

bool CloudServer::IsLanded(const std::string& reqId)
{
    if (reqId.empty())
        return false;
    std::lock_guard<std::mutex> g(FReceivingLock);
    return FLanded.count(reqId) != 0;
}

bool CloudServer::BodyArriving(const std::string& reqId)
{
    std::lock_guard<std::mutex> g(FReceivingLock);
    const auto it = FReceiving.find(reqId);
    return it != FReceiving.end() && (it->second < 0 || HttpFront::StillSending(it->second));
}

void CloudServer::HandlePut(const httplib::Request& req, httplib::Response& res, const std::string& reqId,
                            const std::function<bool(const std::function<bool(const char*, size_t)>&)>& read)
{
    // Its writes wait in the turn of the account the link was signed for
    // (0 when it does not verify).
    StoreLock::ForAccount turn(CheckLink(FStore, req.path, req), HttpFront::SourceUsed());
    res.set_header("Connection", "close");
    try {
        Record("PUT", req, std::string());
    } catch (const std::exception& e) {
        recordFailure(e, res);
        return;
    }
    int64_t declared = 0, user = 0;
    std::string hash;
    if (!AcceptPut(req, reqId, res, user, declared, hash))
        return;
    // Still waiting for its object, yet not read: another body of this upload is under way.
    if (HttpFront::BodyUnread()) {
        res.status = 409;
        res.set_content(ossError("UploadInProgress", "Another body of this upload is being received."),
                        "application/xml");
        return;
    }
    const int64_t announced = declared;
    std::optional<FaultRow> fault = FStore.TakeFault("PUT");
    if (fault && fault->Kind == "delay")
        delayFault(*fault);
    if (fault && (fault->Kind == "status500" || fault->Kind == "error" || fault->Kind == "html")) {
        if (fault->Kind == "html") {
            res.set_content(htmlPage(fault->Arg), "text/html");
        } else {
            ServiceError e = faultError(fault->Arg);
            res.status = fault->Kind == "error" ? 403 : 500;
            res.set_content(ossError(e.Code, e.Msg), "application/xml");
        }
        return;
    }
    // Every PUT writes a file of its own: a second connection to the same
    // link never shares a file with the one whose bytes are kept.
    const std::string part = FStore.UploadFile(reqId + "." + RandomHex(8) + ".part");
    // The digest of a body in a file was taken as its bytes arrived.
    ObjectDigest own;
    const ObjectDigest* const taken = HttpFront::BodyDigest();
    const ObjectDigest& digest = taken ? *taken : own;
    bool written = true, complete = false;
    // Why the body could not be kept on disk, when the disk said.
    int diskErr = 0;
    if (const int spilled = HttpFront::BodyFile(); spilled >= 0) {
        // The body waits in a file already: it is named where it lies, not
        // copied, so the upload holds its bytes on disk once.
        const std::string self = "/proc/self/fd/" + std::to_string(spilled);
        complete = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, part.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!complete)
            diskErr = errno;
        std::vector<char> buf(taken ? 0 : 1 << 16);
        for (int64_t at = 0; !taken && complete && at < declared;) {
            const ssize_t n =
                ::pread(spilled, buf.data(), static_cast<size_t>(std::min<int64_t>(buf.size(), declared - at)), at);
            if (n <= 0) {
                if (n < 0)
                    diskErr = errno;
                complete = false;
                break;
            }
            own.Add(buf.data(), static_cast<size_t>(n));
            at += n;
        }
    } else {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) {
            const std::string body = diskFailure(errno, "the upload's body cannot be kept", res.status);
            res.set_content(body, "application/xml");
            return;
        }
        complete = read([&](const char* d, size_t n) {
            if (own.Size() + static_cast<int64_t>(n) > declared)
                return written = false;
            errno = 0;
            out.write(d, static_cast<std::streamsize>(n));
            own.Add(d, n);
            if (!out.good() && diskErr == 0)
                diskErr = errno ? errno : EIO;
            written = written && out.good();
            return written;
        });
        errno = 0;
        out.close();
        if (out.fail() && diskErr == 0)
            diskErr = errno ? errno : EIO;
        written = written && !out.fail();
    }
    if (!taken)
        own.Finish();
    std::error_code ec;
    auto refuse = [&](int status, const std::string& body) {
        fs::remove(part, ec);
        res.status = status;
        res.set_content(body, "application/xml");
    };
    if (diskErr != 0) {
        int status = 500;
        const std::string body = diskFailure(diskErr, "the upload's body cannot be kept", status);
        return refuse(status, body);
    }
    if (!complete || !written || digest.Size() != announced)
        return refuse(400, ossError("IncompleteBody", "The body is shorter than its Content-Length."));
    // The bytes reach the disk before the store's lock is taken.
    try {
        SyncFile(part);
    } catch (const DbError& e) {
        std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
        int status = 500;
        const std::string body = diskFailure(e.Errno, "the upload's body cannot be written to the disk", status);
        return refuse(status, body);
    }
    {
        std::lock_guard<StoreLock> g(FStore.Lock());
        // Looked at again: another PUT may have landed, or the request finished, meanwhile.
        if (!uploadOpen(FStore, reqId, user, res, nullptr, nullptr)) {
            fs::remove(part, ec);
            return;
        }
        if (req.has_header("Content-MD5") && req.get_header_value("Content-MD5") != digest.Md5Base64())
            return refuse(400,
                          ossError("InvalidDigest", "The Content-MD5 you specified did not match what was received."));
        // Only the announced content is ever stored under its file id.
        if (digest.Md5Hex() != hash)
            return refuse(400, ossError("BadDigest", "The body is not the content announced for the upload."));
        // Linked, not renamed: an object already there is never replaced.
        // Its bytes are on disk before it has its name. Named inside the
        // database's write lock, with its row: a start settling the folder
        // never finds it named by no row.
        std::optional<WriteTransaction> named;
        try {
            named.emplace(FStore);
        } catch (const std::exception& e) {
            fs::remove(part, ec);
            std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
            const std::string body = diskFailure(EIO, "the upload cannot be recorded in the service's database",
                                                 res.status);
            res.set_content(body, "application/xml");
            return;
        }
        const std::string obj = FStore.UploadFile(reqId + ".obj");
        if (::link(part.c_str(), obj.c_str()) != 0) {
            const int err = errno;
            fs::remove(part, ec);
            if (err == EEXIST)
                return answerUploadFinished(res);
            const std::string body = diskFailure(err, "the upload's object cannot be named", res.status);
            res.set_content(body, "application/xml");
            return;
        }
        fs::remove(part, ec);
        // Its name need not reach the disk yet: a name lost to a power cut
        // means the upload is put again, and completing it syncs the name
        // it then takes among the objects.
        try {
            FStore.Exec("UPDATE Upload SET ObjSize = ?, ObjMd5 = ?, ObjMd5B64 = ?, ObjCrc = ?, ObjSha256 = ? "
                        "WHERE ReqId = ?",
                        digest.Size(), digest.Md5Hex(), digest.Md5Base64(), std::to_string(digest.Crc64()),
                        digest.Sha256Hex(), reqId);
            named->Commit();
        } catch (const std::exception& e) {
            // The request still takes a PUT; should the row come back at the
            // next start, that start sees the object missing and asks for it again.
            fs::remove(obj, ec);
            recordFailure(e, res);
            return;
        }
    }
    Landed(reqId);
    std::string etag = digest.Md5Hex();
    for (char& c : etag)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    res.set_header("ETag", "\"" + etag + "\"");
    res.set_header("Content-MD5", digest.Md5Base64());
    res.set_header("x-oss-hash-crc64ecma", std::to_string(digest.Crc64()));
    res.set_content("", "text/plain");
}

namespace {

// One "bytes=" range; false when the header is absent or not a single range.
bool parseRange(const std::string& header, int64_t total, int64_t& first, int64_t& last, bool& unsatisfiable)
{
    unsatisfiable = false;
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string want = header.substr(prefix.size());
    if (want.find(',') != std::string::npos)
        return false;
    size_t dash = want.find('-');
    if (dash == std::string::npos)
        return false;
    std::string a = want.substr(0, dash), b = want.substr(dash + 1);
    int64_t x = 0, y = 0;
    if (a.empty()) {
        if (!ParseInt64(b, y) || y <= 0)
            return false;
        first = std::max<int64_t>(0, total - y);
        last = total - 1;
    } else {
        if (!ParseInt64(a, x) || x < 0)
            return false;
        if (!b.empty() && (!ParseInt64(b, y) || y < x))
            return false;
        first = x;
        last = b.empty() ? total - 1 : std::min(y, total - 1);
    }
    if (first >= total) {
        unsatisfiable = true;
        return true;
    }
    return true;
}

} // namespace

void CloudServer::ServeObject(const httplib::Request& req, httplib::Response& res,
                              const std::optional<ContentRow>& obj)
{
    const bool head = req.method == "HEAD";
    const std::string method = head ? "HEAD" : "GET";
    Record(method, req, std::string());
    if (!obj) {
        res.status = 404;
        res.set_content(ossError("NoSuchKey", "The specified key does not exist."), "application/xml");
        return;
    }
    std::optional<FaultRow> fault = FStore.TakeFault(method);
    const std::string kind = fault ? fault->Kind : std::string();
    // flip alters one content's bytes when it names its file id, else every one.
    const bool flip = kind == "flip" && (fault->Arg.empty() || fault->Arg == WireFileId(obj->FileId));
    if (kind == "delay")
        delayFault(*fault);
    if (kind == "status500" || kind == "error") {
        ServiceError e = faultError(fault->Arg);
        res.status = kind == "error" ? 403 : 500;
        res.set_content(ossError(e.Code, e.Msg), "application/xml");
        return;
    }
    if (kind == "html") {
        res.set_content(htmlPage(fault->Arg), "text/html");
        return;
    }

    const int64_t total = obj->Size;
    int64_t first = 0, last = total - 1;
    bool unsatisfiable = false;
    // If-Range: the range holds only while the object is the one named.
    const bool sameObject =
        !req.has_header("If-Range") || req.get_header_value("If-Range") == "\"" + WireFileId(obj->FileId) + "\"";
    bool ranged = kind != "norange" && sameObject && req.has_header("Range") &&
                  parseRange(req.get_header_value("Range"), total, first, last, unsatisfiable);
    // A content lost on the service is never served, not even from a file
    // put in its place with other bytes: only a device's upload heals it.
    const int fd = obj->Missing != 0 ? -1 : ::open(FStore.ObjectFile(obj->ObjKey).c_str(), O_RDONLY | O_CLOEXEC);
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        if (*f >= 0)
            ::close(*f);
        delete f;
    });
    bool lost = obj->Missing != 0;
    // The bytes of the content or none. An object checked since it last
    // changed is served as it is; one of another size never; another is
    // read and checked beside its sending, its last bytes held back until
    // the check ends (a wrong one ends in a cut connection), and a small one
    // (or one whose whole answer would wait anyway) is checked first.
    std::shared_ptr<SendGate> gate;
    const ObjectStamp stamp = fd >= 0 ? StampOfFd(fd) : ObjectStamp();
    const int64_t asked = ranged && !unsatisfiable ? last - first + 1 : total;
    if (stamp.Known() && stamp.Size != total) {
        // Damaged at a glance (a HEAD too); nothing to read.
        CloudStore::CheckHow how;
        how.Fd = fd;
        how.FailRead = 0;
        lost = FStore.CheckObject(*obj, how).Verdict == ObjectVerdict::Damaged;
    } else if (stamp.Known() && !head && total > 0 && !(ranged && unsatisfiable) &&
               !FStore.CheckedSince(obj->ObjKey, stamp)) {
        if (total > HeldBytes && asked > HeldBytes) {
            gate = std::make_shared<SendGate>(HeldBytes);
            FStore.CheckInBackground(*obj, fd, [gate, file](const ObjectCheck& c) {
                gate->Open(c.Verdict == ObjectVerdict::Holds);
            });
        } else {
            CloudStore::CheckHow how;
            how.Fd = fd;
            const ObjectCheck c = FStore.CheckObject(*obj, how);
            if (c.Verdict == ObjectVerdict::Unreadable) {
                res.status = 500;
                res.set_content(ossError("InternalError", "The object cannot be read."), "application/xml");
                return;
            }
            lost = c.Verdict == ObjectVerdict::Damaged;
        }
    }
    if (lost || fd < 0) {
        // Lost on the service (found at a start or a read): stored again
        // once a device that holds the file uploads it.
        res.status = lost ? 410 : 500;
        res.set_content(lost ? ossError("ObjectLost", "The content of this file is lost on the service; "
                                                      "it is stored again when a device that holds the "
                                                      "file uploads it.")
                             : ossError("InternalError", "The object is missing."),
                        "application/xml");
        return;
    }
    uint64_t crc = std::stoull(obj->Crc64);
    if (kind == "badcrc")
        crc ^= 1;
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("ETag", "\"" + WireFileId(obj->FileId) + "\"");
    res.set_header("Content-MD5", obj->Md5B64);
    if (kind != "nocrc" && !flip)
        res.set_header("x-oss-hash-crc64ecma", std::to_string(crc));
    if (ranged && unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(total));
        res.set_content(ossError("InvalidRange", "The requested range is not satisfiable."), "application/xml");
        return;
    }
    if (ranged) {
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
    } else {
        res.status = 200;
        first = 0;
        last = total - 1;
    }
    const int64_t length = last - first + 1;
    if (length <= 0) {
        res.set_content("", "application/octet-stream");
        return;
    }
    if (flip) {
        // Bytes altered on their way (a bit of each), no CRC header: what the
        // client's own digest check of a download must catch.
        res.set_content_provider(static_cast<size_t>(length), "application/octet-stream",
                                 [file, first, length](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (static_cast<int64_t>(offset) >= length)
                                         return false;
                                     char buf[65536];
                                     const ssize_t got = ::pread(
                                         *file, buf,
                                         static_cast<size_t>(std::min<int64_t>(sizeof buf, length - int64_t(offset))),
                                         first + static_cast<int64_t>(offset));
                                     if (got <= 0)
                                         return false;
                                     for (ssize_t i = 0; i < got; ++i)
                                         buf[i] = static_cast<char>(buf[i] ^ 0x20);
                                     return sink.write(buf, static_cast<size_t>(got));
                                 });
        return;
    }
    // A cut answer stops half-way through what its header announces.
    const int64_t sendable = kind == "cut" ? length / 2 : length;
    // The bytes go out from the file as the peer takes them, not through a worker.
    res.set_content_provider(static_cast<size_t>(length), "application/octet-stream",
                             [file, first, sendable, gate](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (static_cast<int64_t>(offset) >= sendable)
                                     return false;
                                 return HttpFront::SendFileRange(sink, *file, first + static_cast<int64_t>(offset),
                                                                 sendable - static_cast<int64_t>(offset), gate);
                             });
}

void PurgeStaleUploads(CloudStore& store, int64_t maxAge)
{
    std::lock_guard<StoreLock> g(store.Lock());
    std::vector<std::string> stale;
    {
        Stmt s = store.Query("SELECT ReqId FROM Upload WHERE Created < ?", NowSeconds() - maxAge);
        while (s.Step())
            stale.push_back(s.Text(0));
    }
    for (const auto& id : stale) {
        std::error_code ec;
        fs::remove(store.UploadFile(id + ".obj"), ec);
        store.Exec("DELETE FROM Upload WHERE ReqId = ?", id);
    }
    // Their links have expired: a late PUT is refused as unsigned now.
    store.Exec("DELETE FROM FinishedUpload WHERE Created < ?", NowSeconds() - maxAge);
    // Bodies a PUT still writes are touched as they grow; older ones were left by a stop.
    const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(maxAge);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(store.UploadFile("")).parent_path(), ec)) {
        std::error_code fe;
        if (e.path().extension() == ".part" && e.last_write_time(fe) < old && !fe)
            fs::remove(e.path(), fe);
    }
}

} // namespace cloud
