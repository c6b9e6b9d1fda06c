// The authorization service: logins by password, scan-login code and SMS
// code, token refresh and log-out, user profiles and device bindings. The
// program registers one client under "Authorize" in the service container.
#pragma once

#include "HttpClientbase.h"
#include "UnitDeviceInfo.h"
#include "UnitLoginResult.h"
#include "UnitPersonEx.h"

#include <memory>

// Callers work against this interface and not against the HTTP class. The login methods return a
// TLoginResult whose Token the caller passes to the methods that ask for one; CurrentLogin keeps
// it for the whole program. Returned packets belong to the caller through unique_ptr. Both bases
// are virtual, so that a class reaching them by several virtual routes holds one copy of each.
class IAuthorize : public virtual IApplication, public virtual IInterface {
    // The GUID gives the interface its identity; an interface copied from this one needs a GUID of
    // its own.
    KV_INTERFACE(IAuthorize, IInterface, "{B397A34B-7893-421E-A4E8-8F526B6B69BB}")
public:
    // userDefTag is passed on as given and not interpreted on the client side.
    virtual std::unique_ptr<TLoginResult> Login(const QString& loginId, const QString& password,
                                                const QString& userDefTag) = 0;
    // Does not touch the program-wide login; the caller clears that with SetCurrentLogin(nullptr).
    virtual bool Logout(const QString& token) = 0;
    // Asks by login id alone, with neither a password nor a token.
    virtual bool CheckUser(const QString& loginId) = 0;
    virtual std::unique_ptr<TLoginResult> ValidUser(const QString& loginId, const QString& password) = 0;
    // A scan-login code valid for expire seconds.
    virtual QString GetLoginCode(int32_t expire) = 0;
    // Code 0 once the code has been confirmed by a scan.
    virtual std::unique_ptr<TLoginResult> CodeLogin(const QString& code) = 0;
    // Needs a token besides the code, so the caller must already be signed in, whereas CodeLogin
    // gets by with the code from GetLoginCode.
    virtual bool CodeAuthorize(const QString& token, const QString& code) = 0;
    // The counterpart is GetAccessUser, which takes a code and gives back a login result.
    virtual QString GetAccessCode(const QString& token, const QString& scope, int32_t expire) = 0;
    virtual std::unique_ptr<TLoginResult> GetAccessUser(const QString& code) = 0;
    // The program's login does not change by itself; the caller passes the new Token to
    // SetCurrentLoginToken.
    virtual std::unique_ptr<TLoginResult> RefreshSession(const QString& token, int32_t expire) = 0;
    // 0 when the SMS was sent.
    virtual int32_t SendCodeToMob(const QString& mob, int32_t option) = 0;
    // verify is the code from the SMS, so SendCodeToMob for the same mob comes first.
    virtual std::unique_ptr<TLoginResult> CodeLoginMob(const QString& mob, const QString& verify,
                                                       int32_t option) = 0;
    // There is no token parameter; the request carries mob and verify instead.
    virtual int32_t UpdateUserMob(const QString& mob, const QString& verify, const QString& nickname,
                                  const QString& name, const QString& wx, const QString& headurl,
                                  const QString& password, int32_t option) = 0;
    virtual int32_t Bind(const QString& token, const QString& mob, const QString& wx, const QString& qq,
                         const QString& wb, const QString& email, int32_t option) = 0;
    virtual int32_t ChangePassword(const QString& token, const QString& oldPwd, const QString& newPwd) = 0;
    virtual std::unique_ptr<TPerson> GetUser(const QString& token, int32_t option) = 0;
    // The raw pointer is borrowed for the call and stays the caller's; null is accepted.
    virtual int32_t UpdateUser(const QString& token, TPerson* user, int32_t option) = 0;
    virtual int32_t BindDevice(const QString& token, const QString& devType, const QString& devId) = 0;
    // Asks by token and device type; the device id is given to BindDevice and is not needed here.
    virtual std::unique_ptr<TDeviceInfo> GetBindDevice(const QString& token, const QString& devType) = 0;
};

// Joins the object system, the HTTP transport and the interface. It adds no data member of its
// own: what a call needs comes from its arguments or from THttpClientbase.
class TAuthorizeClient : public TObject, public THttpClientbase, public IAuthorize {
    KV_CLASS(TAuthorizeClient)
public:
    // svr is the service address and goes straight to the HTTP base. With explicit, a plain
    // QString does not silently turn into a client.
    explicit TAuthorizeClient(const QString& svr);

    // The qualified name is needed: an unqualified GetVersion() would call this override again and
    // recurse without end.
    QString GetVersion() override { return THttpClientbase::GetVersion(); }
    std::unique_ptr<TLoginResult> Login(const QString& loginId, const QString& password,
                                        const QString& userDefTag) override;
    bool Logout(const QString& token) override;
    bool CheckUser(const QString& loginId) override;
    std::unique_ptr<TLoginResult> ValidUser(const QString& loginId, const QString& password) override;
    QString GetLoginCode(int32_t expire) override;
    std::unique_ptr<TLoginResult> CodeLogin(const QString& code) override;
    bool CodeAuthorize(const QString& token, const QString& code) override;
    QString GetAccessCode(const QString& token, const QString& scope, int32_t expire) override;
    std::unique_ptr<TLoginResult> GetAccessUser(const QString& code) override;
    std::unique_ptr<TLoginResult> RefreshSession(const QString& token, int32_t expire) override;
    int32_t SendCodeToMob(const QString& mob, int32_t option) override;
    std::unique_ptr<TLoginResult> CodeLoginMob(const QString& mob, const QString& verify, int32_t option) override;
    int32_t UpdateUserMob(const QString& mob, const QString& verify, const QString& nickname, const QString& name,
                          const QString& wx, const QString& headurl, const QString& password,
                          int32_t option) override;
    int32_t Bind(const QString& token, const QString& mob, const QString& wx, const QString& qq, const QString& wb,
                 const QString& email, int32_t option) override;
    int32_t ChangePassword(const QString& token, const QString& oldPwd, const QString& newPwd) override;
    std::unique_ptr<TPerson> GetUser(const QString& token, int32_t option) override;
    int32_t UpdateUser(const QString& token, TPerson* user, int32_t option) override;
    int32_t BindDevice(const QString& token, const QString& devType, const QString& devId) override;
    std::unique_ptr<TDeviceInfo> GetBindDevice(const QString& token, const QString& devType) override;
};

// The service container's key of the authorization client.
inline constexpr const char* AuthorizeServiceKey = "Authorize";

// Makes Blowfish the containers' default cipher and registers the client for
// the address under "Authorize" (a singleton). Raises when the key is taken.
void RegisterAuthorizeClient(const QString& url);
// The registered client; empty when there is none.
std::shared_ptr<IAuthorize> ResolveAuthorize();
