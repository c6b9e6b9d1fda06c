// The HTTP side of korvane-cloud: the service-call layer shared by every
// service (form-encoded POST to "<service>/<Method>", XML answers, "Error_Result",
// token checks, fault injection, recorded requests), the remote file service
// and the object and metadata stores. Listens on the loopback interface only.
#pragma once

#include "CloudStore.h"
#include "CloudUtil.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace httplib {
class DataSink;
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace cloud {

class HttpFront;
struct RequestSource;

// The limits of the service; each has a command-line option.
struct CloudSettings {
    // Lifetime of a signed download link, seconds.
    int64_t LinkLifetime = 3600;
    // An upload not completed within this many seconds is purged with its bytes.
    int64_t UploadMaxAge = 3600;
    // Bytes a user's files may take.
    int64_t UserQuota = 20LL << 30;
    // Files and folders a user may hold; 0: no limit.
    int64_t MaxEntries = 0;
    // A connection must deliver a request's headers within this many seconds.
    int HeaderTimeout = 10;
    // A whole request (headers and body) has this many seconds, and one more
    // for every MinRate bytes of it that arrived; one that falls behind is cut.
    int RequestTimeout = 30;
    // Low enough for a 32 kbit/s line; a slow body that keeps coming gives
    // way only when connections or memory run short.
    int64_t MinRate = 500;
    // Longest wait for the next bytes of an upload or for the peer to take an answer.
    int ReadTimeout = 30;
    // Requests on one connection; an idle kept-alive connection is closed after KeepAliveTimeout seconds.
    int KeepAliveMax = 100;
    int KeepAliveTimeout = 5;
    // Requests handled at once.
    int Threads = 32;
    // Bytes all request bodies held in memory at once may take.
    int64_t BodyMemory = 64LL << 20;
    // Bytes the unfinished request heads of all connections may take at once.
    int64_t HeaderMemory = 32LL << 20;
    // Lifetime of a signed upgrade list, seconds.
    int64_t UpgradeListLifetime = 24 * 3600;
    // SMS codes sent to one number per hour.
    int SmsPerHour = 5;
};

// A refusal of a service call, answered as "Error_Result".
struct ServiceError {
    std::string Code;
    std::string Msg;
};

// An answer written to an unnamed file as it was made rather than held in
// memory (the listing of a large tree): Head, then the file's Size bytes.
struct FileAnswer {
    std::string Head;
    int Fd = -1;
    int64_t Size = 0;
    FileAnswer() = default;
    FileAnswer(const FileAnswer&) = delete;
    FileAnswer& operator=(const FileAnswer&) = delete;
    ~FileAnswer();
};
// Sends the answer from offset on, up to limit: less than its size cuts it
// there (false once limit is reached).
bool SendFileAnswer(httplib::DataSink& sink, const FileAnswer& answer, size_t offset, size_t limit);

struct CallContext {
    CloudStore& Store;
    const CloudSettings& Settings;
    std::string Method;
    std::map<std::string, std::string> Form;
    std::optional<UserRow> User;
    std::string BaseUrl;
    // True while an upload's body is arriving on a live connection.
    std::function<bool(const std::string& reqId)> BodyArriving;

    bool Has(const std::string& name) const { return Form.count(name) != 0; }
    std::string Get(const std::string& name) const;
    // Raises a ServiceError when the field is missing.
    std::string Require(const std::string& name) const;
    // Decimal field; text that is not a number counts as 0.
    int64_t Int(const std::string& name) const;
    const UserRow& Caller() const { return *User; }
    // Set by a method that wrote its answer to a file: sent in place of its text.
    std::shared_ptr<const FileAnswer> Answer = nullptr;
};

// A method gives the XML text of its one answer element, or "" for no result.
struct MethodDef {
    std::function<std::string(CallContext&)> Fn;
    bool NeedsToken = true;
    // The method takes the store lock itself for its short database steps
    // (it hashes passwords, which must not hold up every other call).
    bool OwnLock = false;
    // The method only reads: it runs in a read session, without the store
    // lock, however many rows it reads.
    bool ReadOnly = false;
    // An account's calls of the method run one at a time, the rest waiting
    // without a worker (a listing of a large tree keeps a processor busy).
    bool OneAtATime = false;
    // True when the call's answer will acknowledge stored content (asked
    // under the store lock before its transaction): its commit is synced
    // before the answer goes. Empty: never.
    std::function<bool(CallContext&)> Durable;
};

// An object-store link valid until expires for a user: an HMAC with the
// store's link key over path, user and expiry rides in the query.
std::string SignedLink(CloudStore& store, const std::string& baseUrl, const std::string& path, int64_t userId,
                       int64_t expires);
// The user of a request's valid, unexpired link for path, or 0.
int64_t CheckLink(CloudStore& store, const std::string& path, const httplib::Request& req);

// A download link of an object for a user, good until expires and only while
// the token that asks for it lasts and the user holds the object's content at
// cloudPath; checked by CheckDownloadLink against the object's content id.
std::string DownloadLink(CloudStore& store, const std::string& baseUrl, const std::string& objKey, int64_t userId,
                         int64_t expires, const std::string& token, const std::string& cloudPath);
bool CheckDownloadLink(CloudStore& store, const httplib::Request& req, const std::string& fileId);
// The user a download link was signed for while it lasts, or 0; its signature
// alone is checked (not the sign-in or the file it names).
int64_t DownloadLinkUser(CloudStore& store, const httplib::Request& req);

std::string IntAnswer(int64_t v);
std::string StringAnswer(const std::string& v);
std::string ErrorAnswer(const std::string& code, const std::string& msg);

class CloudServer {
public:
    CloudServer(CloudStore& store, bool record, const CloudSettings& settings = CloudSettings());
    ~CloudServer();

    // Registers a service under its path ("/rfs/Service/Rfs.assx").
    void AddService(const std::string& path, std::map<std::string, MethodDef> methods);
    // Binds to 127.0.0.1; port 0 takes a free one. False when the port is taken.
    bool Bind(int port);
    int Port() const { return FPort; }
    std::string BaseUrl() const;
    const CloudSettings& Settings() const { return FSettings; }
    // For services that add pages of their own beside the service calls.
    httplib::Server& Http();
    // GET or HEAD of a stored object, with Range and the store's checksum
    // headers; 404 when there is none.
    void ServeObject(const httplib::Request& req, httplib::Response& res, const std::optional<ContentRow>& obj);
    // Serves until Stop.
    void Run();
    void Stop();

private:
    void HandleCall(const std::string& service, const std::string& method, const httplib::Request& req,
                    std::string body, httplib::Response& res);
    void InstallObjectStore();
    // The checks a PUT passes before a byte of its body is read: its link,
    // its upload still waiting for the object, and a Content-Length of the
    // size declared for it. Otherwise res holds the refusal.
    bool AcceptPut(const httplib::Request& req, const std::string& reqId, httplib::Response& res, int64_t& user,
                   int64_t& declared, std::string& hash);
    // The right to be the one body of an upload being received; empty when
    // another holds it. Let go when the last copy goes.
    std::shared_ptr<void> ClaimUpload(const std::string& reqId);
    // An upload's body is arriving on a connection whose client has not gone.
    bool BodyArriving(const std::string& reqId);
    // An upload's object landed (its PUT was answered); whether one did, by
    // this process, within the uploads' lifetime.
    void Landed(const std::string& reqId);
    bool IsLanded(const std::string& reqId);
    void Completed(const std::string& reqId);
    void HandlePut(const httplib::Request& req, httplib::Response& res, const std::string& reqId,
                   const std::function<bool(const std::function<bool(const char*, size_t)>&)>& read);
    void Record(const std::string& method, const httplib::Request& req, const std::string& body);
    // The source a request's token sets, for the turns it waits in, as far
    // as it is known without a lookup; on the event thread.
    RequestSource SourceOfToken(const std::string& token);
    // The accounts of tokens, looked up (0 for none); off the event thread.
    std::vector<int64_t> LookUpTokens(const std::vector<std::string>& tokens);

    CloudStore& FStore;
    bool FRecord;
    CloudSettings FSettings;
    int FPort = 0;
    // Uploads whose body is being received, and the socket it arrives on
    // (they outlive the connections that claim them).
    std::mutex FReceivingLock;
    std::map<std::string, int> FReceiving;
    std::map<std::string, int64_t> FLanded;
    std::unique_ptr<HttpFront> FServer;
    TokenAccounts FTokens{16384};
    std::map<std::string, std::map<std::string, MethodDef>> FServices;
};

// Every operation of the remote file service.
std::map<std::string, MethodDef> RfsServiceMethods();
constexpr const char* RfsServicePath = "/rfs/Service/Rfs.assx";
constexpr int DefaultPort = 18650;

// Deletes upload requests older than maxAge seconds with their objects.
void PurgeStaleUploads(CloudStore& store, int64_t maxAge);
// GET /agreement.html: the default user agreement page.
void InstallAgreementPage(httplib::Server& server);

} // namespace cloud
