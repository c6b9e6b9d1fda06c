/*
 * Turns each authorization call into one request through THttpClientbase: a method passes the
 * remote method's name and its arguments as named form lines, and the Call helper it picks fixes
 * the result as a packet, a text, a number or a truth value. The methods store nothing from a
 * reply, so a token obtained by one call has to be handed back by the caller in later ones.
 * RegisterAuthorizeClient puts the class and the service address into the global container and
 * ResolveAuthorize fetches the client from there, so registration has to come first.
 */
#include "AuthorizeClient.h"

#include "Blowfish.h"
#include "CodePage.h"
#include "EnDataPacket.h"
#include "WindsorContainer.h"

namespace {

// Reads the name as Latin-1, which is enough for the ASCII method and field names used here.
// Argument values arrive as QString and do not pass through it, so their text is not limited to
// Latin-1.
QString L(const char* name) { return QString::fromLatin1(name); }

} // namespace

KV_CLASS_IMPL(TAuthorizeClient, TObject)
{
    DefineInterface<TAuthorizeClient, IAuthorize>(ci);
    // The signature has to match the argument list in RegisterAuthorizeClient, which holds a
    // single QString, the address.
    DefineConstructor<TAuthorizeClient, QString>(ci);
}

TAuthorizeClient::TAuthorizeClient(const QString& svr) : THttpClientbase(svr) {}

std::unique_ptr<TLoginResult> TAuthorizeClient::Login(const QString& loginId, const QString& password,
                                                      const QString& userDefTag)
{
    // The quoted names are what goes into the request: renaming a C++ parameter leaves the request
    // alone, while changing its literal changes it.
    return CallPacket<TLoginResult>(L("Login"), {FormLine(L("loginId"), loginId), FormLine(L("password"), password),
                                                 FormLine(L("userDefTag"), userDefTag)});
}

bool TAuthorizeClient::Logout(const QString& token) { return CallBoolean(L("Logout"), {FormLine(L("token"), token)}); }

bool TAuthorizeClient::CheckUser(const QString& loginId)
{
    return CallBoolean(L("CheckUser"), {FormLine(L("loginId"), loginId)});
}

std::unique_ptr<TLoginResult> TAuthorizeClient::ValidUser(const QString& loginId, const QString& password)
{
    // A remote method of its own, with Login's credentials but no userDefTag.
    return CallPacket<TLoginResult>(L("ValidUser"),
                                    {FormLine(L("loginId"), loginId), FormLine(L("password"), password)});
}

QString TAuthorizeClient::GetLoginCode(int32_t expire)
{
    return CallString(L("GetLoginCode"), {FormLine(L("expire"), expire)});
}

std::unique_ptr<TLoginResult> TAuthorizeClient::CodeLogin(const QString& code)
{
    // No token goes along, so the code alone tells the service which login is meant.
    return CallPacket<TLoginResult>(L("CodeLogin"), {FormLine(L("code"), code)});
}

bool TAuthorizeClient::CodeAuthorize(const QString& token, const QString& code)
{
    return CallBoolean(L("CodeAuthorize"), {FormLine(L("token"), token), FormLine(L("code"), code)});
}

QString TAuthorizeClient::GetAccessCode(const QString& token, const QString& scope, int32_t expire)
{
    // Text and number arguments both go through FormLine, so expire needs no conversion here.
    return CallString(L("GetAccessCode"),
                      {FormLine(L("token"), token), FormLine(L("scope"), scope), FormLine(L("expire"), expire)});
}

std::unique_ptr<TLoginResult> TAuthorizeClient::GetAccessUser(const QString& code)
{
    return CallPacket<TLoginResult>(L("GetAccessUser"), {FormLine(L("code"), code)});
}

std::unique_ptr<TLoginResult> TAuthorizeClient::RefreshSession(const QString& token, int32_t expire)
{
    return CallPacket<TLoginResult>(L("RefreshSession"), {FormLine(L("token"), token), FormLine(L("expire"), expire)});
}

int32_t TAuthorizeClient::SendCodeToMob(const QString& mob, int32_t option)
{
    return CallInt(L("SendCodeToMob"), {FormLine(L("mob"), mob), FormLine(L("option"), option)});
}

std::unique_ptr<TLoginResult> TAuthorizeClient::CodeLoginMob(const QString& mob, const QString& verify, int32_t option)
{
    return CallPacket<TLoginResult>(
        L("CodeLoginMob"), {FormLine(L("mob"), mob), FormLine(L("verify"), verify), FormLine(L("option"), option)});
}

int32_t TAuthorizeClient::UpdateUserMob(const QString& mob, const QString& verify, const QString& nickname,
                                        const QString& name, const QString& wx, const QString& headurl,
                                        const QString& password, int32_t option)
{
    // Each of the eight fields gets its form line, empty or not. Seven of the parameters are
    // QStrings in a row, so swapped arguments still compile; the literal beside each value shows
    // which one belongs where.
    return CallInt(L("UpdateUserMob"),
                   {FormLine(L("mob"), mob), FormLine(L("verify"), verify), FormLine(L("nickname"), nickname),
                    FormLine(L("name"), name), FormLine(L("wx"), wx), FormLine(L("headurl"), headurl),
                    FormLine(L("password"), password), FormLine(L("option"), option)});
}

int32_t TAuthorizeClient::Bind(const QString& token, const QString& mob, const QString& wx, const QString& qq,
                               const QString& wb, const QString& email, int32_t option)
{
    return CallInt(L("Bind"), {FormLine(L("token"), token), FormLine(L("mob"), mob), FormLine(L("wx"), wx),
                               FormLine(L("qq"), qq), FormLine(L("wb"), wb), FormLine(L("email"), email),
                               FormLine(L("option"), option)});
}

int32_t TAuthorizeClient::ChangePassword(const QString& token, const QString& oldPwd, const QString& newPwd)
{
    return CallInt(L("ChangePassword"),
                   {FormLine(L("token"), token), FormLine(L("oldPwd"), oldPwd), FormLine(L("newPwd"), newPwd)});
}

std::unique_ptr<TPerson> TAuthorizeClient::GetUser(const QString& token, int32_t option)
{
    return CallPacket<TPerson>(L("GetUser"), {FormLine(L("token"), token), FormLine(L("option"), option)});
}

// A null user still sends the request, with an empty user field. Otherwise EnCodeStrByKey packs
// the XML bytes and may compress them: 1024 bytes stay uncompressed, 1025 are compressed.
int32_t TAuthorizeClient::UpdateUser(const QString& token, TPerson* user, int32_t option)
{
    // The profile travels as the container text of its XML, without a key.
    const QString packed = user ? EnCodeStrByKey(QString(), ToAnsi(user->XMLText()), true) : QString();
    return CallInt(L("UpdateUser"),
                   {FormLine(L("token"), token), FormLine(L("user"), packed), FormLine(L("option"), option)});
}

int32_t TAuthorizeClient::BindDevice(const QString& token, const QString& devType, const QString& devId)
{
    return CallInt(L("BindDevice"),
                   {FormLine(L("token"), token), FormLine(L("devType"), devType), FormLine(L("devId"), devId)});
}

std::unique_ptr<TDeviceInfo> TAuthorizeClient::GetBindDevice(const QString& token, const QString& devType)
{
    return CallPacket<TDeviceInfo>(L("GetBindDevice"), {FormLine(L("token"), token), FormLine(L("devType"), devType)});
}

// The cipher setting reaches beyond this client, because TEnDataPacketBase::CipherClassOf returns
// the default class for encode type 1.
void RegisterAuthorizeClient(const QString& url)
{
    // This comes before AddComponent, so the default cipher stays changed even when the
    // registration raises.
    SetDefaultCipherClass(TBlowfish::StaticClass());
    GlobalContainer()->AddComponent(QString::fromLatin1(AuthorizeServiceKey), IAuthorize::InterfaceInfo(),
                                    TAuthorizeClient::StaticClass(), lsSingleton, QVariantList{url});
}

std::shared_ptr<IAuthorize> ResolveAuthorize()
{
    // The lookup uses the same key constant as the registration; the two have to change together.
    return GlobalContainer()->ResolveAs<IAuthorize>(QString::fromLatin1(AuthorizeServiceKey));
}
