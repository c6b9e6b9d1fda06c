// The HTTP side of korvane-cloud: the service-call layer shared by every
// service (form-encoded POST to "<service>/<Method>", XML answers, "Error_Result",
// token checks, fault injection, recorded requests), the remote file service
// and the object and metadata stores. Listens on the loopback interface only.
#pragma once

#include "CloudStore.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace cloud {

// A refusal of a service call, answered as "Error_Result".
struct ServiceError {
    std::string Code;
    std::string Msg;
};

struct CallContext {
    CloudStore& Store;
    std::string Method;
    std::map<std::string, std::string> Form;
    std::optional<UserRow> User;
    std::string BaseUrl;

    bool Has(const std::string& name) const { return Form.count(name) != 0; }
    std::string Get(const std::string& name) const;
    // Raises a ServiceError when the field is missing.
    std::string Require(const std::string& name) const;
    // Decimal field; text that is not a number counts as 0.
    int64_t Int(const std::string& name) const;
    const UserRow& Caller() const { return *User; }
};

// A method gives the XML text of its one answer element, or "" for no result.
struct MethodDef {
    std::function<std::string(CallContext&)> Fn;
    bool NeedsToken = true;
};

std::string IntAnswer(int64_t v);
std::string StringAnswer(const std::string& v);
std::string ErrorAnswer(const std::string& code, const std::string& msg);

class CloudServer {
public:
    CloudServer(CloudStore& store, bool record);
    ~CloudServer();

    // Registers a service under its path ("/rfs/Service/Rfs.assx").
    void AddService(const std::string& path, std::map<std::string, MethodDef> methods);
    // Binds to 127.0.0.1; port 0 takes a free one. False when the port is taken.
    bool Bind(int port);
    int Port() const { return FPort; }
    std::string BaseUrl() const;
    // For services that add pages of their own beside the service calls.
    httplib::Server& Http() { return *FServer; }
    // GET or HEAD of a stored object, with Range and the store's checksum
    // headers; 404 when there is none.
    void ServeObject(const httplib::Request& req, httplib::Response& res, const std::optional<ContentRow>& obj);
    // Serves until Stop.
    void Run();
    void Stop();

private:
    void HandleCall(const std::string& service, const std::string& method, const httplib::Request& req,
                    const std::string& body, httplib::Response& res);
    void InstallObjectStore();
    void HandlePut(const httplib::Request& req, httplib::Response& res, const std::string& reqId,
                   const std::function<bool(const std::function<bool(const char*, size_t)>&)>& read);
    void Record(const std::string& method, const httplib::Request& req, const std::string& body);

    CloudStore& FStore;
    bool FRecord;
    int FPort = 0;
    std::unique_ptr<httplib::Server> FServer;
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
