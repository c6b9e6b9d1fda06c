#include "CloudServer.h"

#include "CloudUtil.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace cloud {

namespace {

// Service-call bodies are small form texts; anything larger is refused.
constexpr size_t MaxCallBody = 16u << 20;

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

CloudServer::CloudServer(CloudStore& store, bool record)
    : FStore(store), FRecord(record), FServer(std::make_unique<httplib::Server>())
{
    FServer->set_payload_max_length(std::numeric_limits<size_t>::max());
    // The port is ours alone: the library's default SO_REUSEPORT would let a
    // process bound there before us share the connections meant for us.
    FServer->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Ranges are answered by the object store itself, so the library must not
    // cut a response a second time.
    FServer->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        const_cast<httplib::Request&>(req).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    FServer->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "internal error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "korvane-cloud: %s\n", what.c_str());
        res.status = 500;
        res.set_content(what, "text/plain; charset=utf-8");
    });
    InstallObjectStore();
    InstallAgreementPage(*FServer);
}

CloudServer::~CloudServer() = default;

std::string CloudServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

void CloudServer::AddService(const std::string& path, std::map<std::string, MethodDef> methods)
{
    FServices[path] = std::move(methods);
    const std::string pattern = regexEscape(path) + "/([A-Za-z0-9_]+)";
    FServer->Post(pattern, [this, path](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        std::string body;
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
        HandleCall(path, req.matches[1], req, body, res);
    });
    // A call without parameters has no body and arrives as GET.
    FServer->Get(pattern, [this, path](const httplib::Request& req, httplib::Response& res) {
        HandleCall(path, req.matches[1], req, std::string(), res);
    });
}

void CloudServer::Record(const std::string& method, const httplib::Request& req, const std::string& body)
{
    if (FRecord)
        FStore.RecordRequest(method, req.method + " " + req.target, headerText(req), body);
}

void CloudServer::HandleCall(const std::string& service, const std::string& method, const httplib::Request& req,
                             const std::string& body, httplib::Response& res)
{
    Record(method, req, body);
    const auto& methods = FServices.at(service);
    auto it = methods.find(method);
    if (it == methods.end()) {
        res.status = 404;
        res.set_content("no such method: " + method, "text/plain; charset=utf-8");
        return;
    }

    std::optional<FaultRow> fault = FStore.TakeFault(method);
    if (fault && fault->Kind == "delay")
        delayFault(*fault);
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
    if (fault && fault->Kind == "error") {
        ServiceError e = faultError(fault->Arg);
        answer = ErrorAnswer(e.Code, e.Msg);
    } else {
        CallContext ctx{FStore, method, DecodeForm(body), std::nullopt, BaseUrl()};
        std::lock_guard<std::recursive_mutex> g(FStore.Lock());
        try {
            if (it->second.NeedsToken || ctx.Has("token")) {
                ctx.User = FStore.CheckToken(ctx.Get("token"));
                if (!ctx.User)
                    throw ServiceError{"-10", "登录已失效, 请重新登录"};
            }
            FStore.ExecScript("BEGIN IMMEDIATE");
            try {
                answer = it->second.Fn(ctx);
                FStore.ExecScript("COMMIT");
            } catch (...) {
                FStore.ExecScript("ROLLBACK");
                throw;
            }
        } catch (const ServiceError& e) {
            answer = ErrorAnswer(e.Code, e.Msg);
        }
    }
    std::string text = answer.empty() ? std::string() : XmlDeclaration() + answer;
    if (fault && fault->Kind == "cut" && !text.empty())
        setCutContent(res, text, XmlType);
    else
        res.set_content(text, XmlType);
}

bool CloudServer::Bind(int port)
{
    if (port == 0) {
        FPort = FServer->bind_to_any_port("127.0.0.1");
        return FPort > 0;
    }
    if (!FServer->bind_to_port("127.0.0.1", port))
        return false;
    FPort = port;
    return true;
}

void CloudServer::Run() { FServer->listen_after_bind(); }
void CloudServer::Stop() { FServer->stop(); }

// ---- object store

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
        {
            std::lock_guard<std::recursive_mutex> g(FStore.Lock());
            obj = FStore.FindContentByObjKey(req.matches[1]);
        }
        ServeObject(req, res, obj);
    });
    FServer->Get("/meta/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<ContentRow> obj;
        {
            std::lock_guard<std::recursive_mutex> g(FStore.Lock());
            obj = FStore.FindMetaObject(req.matches[1]);
        }
        ServeObject(req, res, obj);
    });
}

void CloudServer::HandlePut(const httplib::Request& req, httplib::Response& res, const std::string& reqId,
                            const std::function<bool(const std::function<bool(const char*, size_t)>&)>& read)
{
    Record("PUT", req, std::string());
    res.set_header("Connection", "close");
    {
        std::lock_guard<std::recursive_mutex> g(FStore.Lock());
        Stmt s = FStore.Query("SELECT 1 FROM Upload WHERE ReqId = ?", reqId);
        if (!s.Step()) {
            res.status = 404;
            res.set_content(ossError("NoSuchUpload", "The upload request does not exist."), "application/xml");
            return;
        }
    }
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
    if (!req.has_header("Content-Length")) {
        res.status = 411;
        res.set_content(ossError("MissingContentLength", "Content-Length is required."), "application/xml");
        return;
    }

    const std::string part = FStore.UploadFile(reqId + ".part");
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    ObjectDigest digest;
    bool written = true;
    bool complete = read([&](const char* d, size_t n) {
        out.write(d, static_cast<std::streamsize>(n));
        digest.Add(d, n);
        written = written && out.good();
        return written;
    });
    out.close();
    digest.Finish();
    std::error_code ec;
    int64_t announced = 0;
    ParseInt64(req.get_header_value("Content-Length"), announced);
    if (!complete || !written || digest.Size() != announced) {
        fs::remove(part, ec);
        res.status = 400;
        res.set_content(ossError("IncompleteBody", "The body is shorter than its Content-Length."), "application/xml");
        return;
    }
    if (req.has_header("Content-MD5") && req.get_header_value("Content-MD5") != digest.Md5Base64()) {
        fs::remove(part, ec);
        res.status = 400;
        res.set_content(ossError("InvalidDigest", "The Content-MD5 you specified did not match what was received."),
                        "application/xml");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> g(FStore.Lock());
        fs::rename(part, FStore.UploadFile(reqId + ".obj"), ec);
        if (ec) {
            fs::remove(part, ec);
            res.status = 500;
            res.set_content(ossError("InternalError", "The object could not be stored."), "application/xml");
            return;
        }
        FStore.Exec("UPDATE Upload SET ObjSize = ?, ObjMd5 = ?, ObjMd5B64 = ?, ObjCrc = ? WHERE ReqId = ?",
                    digest.Size(), digest.Md5Hex(), digest.Md5Base64(), std::to_string(digest.Crc64()), reqId);
    }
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
    uint64_t crc = std::stoull(obj->Crc64);
    if (kind == "badcrc")
        crc ^= 1;
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("ETag", "\"" + obj->FileId + "\"");
    res.set_header("Content-MD5", obj->Md5B64);
    if (kind != "nocrc")
        res.set_header("x-oss-hash-crc64ecma", std::to_string(crc));

    int64_t first = 0, last = total - 1;
    bool unsatisfiable = false;
    // If-Range: the range holds only while the object is the one named.
    const bool sameObject = !req.has_header("If-Range") || req.get_header_value("If-Range") == "\"" + obj->FileId + "\"";
    bool ranged = kind != "norange" && sameObject && req.has_header("Range") &&
                  parseRange(req.get_header_value("Range"), total, first, last, unsatisfiable);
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
    // A cut answer stops half-way through what its header announces.
    const int64_t sendable = kind == "cut" ? length / 2 : length;
    auto file = std::make_shared<std::ifstream>(FStore.ObjectFile(obj->ObjKey), std::ios::binary);
    if (!*file) {
        res.status = 500;
        res.set_content(ossError("InternalError", "The object is missing."), "application/xml");
        return;
    }
    file->seekg(first);
    res.set_content_provider(static_cast<size_t>(length), "application/octet-stream",
                             [file, sendable](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (static_cast<int64_t>(offset) >= sendable)
                                     return false;
                                 char buf[65536];
                                 int64_t want = std::min<int64_t>(sizeof buf, sendable - static_cast<int64_t>(offset));
                                 file->read(buf, want);
                                 std::streamsize got = file->gcount();
                                 if (got <= 0)
                                     return false;
                                 return sink.write(buf, static_cast<size_t>(got));
                             });
}

void PurgeStaleUploads(CloudStore& store, int64_t maxAge)
{
    std::lock_guard<std::recursive_mutex> g(store.Lock());
    std::vector<std::string> stale;
    {
        Stmt s = store.Query("SELECT ReqId FROM Upload WHERE Created < ?", NowSeconds() - maxAge);
        while (s.Step())
            stale.push_back(s.Text(0));
    }
    for (const auto& id : stale) {
        std::error_code ec;
        fs::remove(store.UploadFile(id + ".obj"), ec);
        fs::remove(store.UploadFile(id + ".part"), ec);
        store.Exec("DELETE FROM Upload WHERE ReqId = ?", id);
    }
}

} // namespace cloud
