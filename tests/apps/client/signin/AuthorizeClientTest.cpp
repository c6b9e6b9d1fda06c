// The authorization client and its records, against korvane-cloud.
#include "AuthorizeClient.h"
#include "Blowfish.h"
#include "CloudProcess.h"
#include "EnDataPacket.h"
#include "StreamUtils.h"
#include "WindsorContainer.h"

#include <httplib.h>

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The address has no slash at its end. The container test below expects SvrUrl() to give this same
// text with one slash added.
QString authUrl(const CloudProcess& cloud) { return cloud.BaseUrl() + QStringLiteral("/Service/Authorize.assx"); }

// Writes p to a memory stream and loads a new object of the same type from it. The position check
// catches a reader and a writer that disagree about the fields even where the caller compares only
// a few: a field skipped on loading leaves bytes unread. The caller owns the returned object.
template <class T>
std::unique_ptr<T> roundTrip(T& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    ms.SetPosition(0);
    auto q = std::make_unique<T>();
    q->LoadFromStream(ms);
    EXPECT_EQ(ms.Position(), ms.Size());
    return q;
}

// GoogleTest builds a new fixture for each test, so cloud and auth are new objects every time. The
// client is held as IAuthorize, so the tests go through the interface; only the container test
// needs the concrete class.
class AuthClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT_TRUE leaves SetUp at once with auth still null. GoogleTest then skips
        // the test body, so no test gets as far as using the null client.
        ASSERT_TRUE(cloud.Start());
        auth = std::make_shared<TAuthorizeClient>(authUrl(cloud));
    }

    // The output is trimmed because callers use it directly as a value: a line end left on an SMS
    // code would become part of the code sent to CodeLoginMob. Pass rc where the exit code
    // matters; with null it is not reported to the caller.
    QString admin(const QStringList& args, int* rc = nullptr)
    {
        return QString::fromUtf8(cloud.Admin(args, rc)).trimmed();
    }

    // A user signed in by SMS; returns the token.
    QString smsLogin(const QString& mob)
    {
        // The code must be requested before the admin command can read it back. These are EXPECT
        // checks because an ASSERT returns without a value, which does not compile in a function
        // returning QString; a null r is therefore handled again in the return line.
        EXPECT_EQ(auth->SendCodeToMob(mob, 1), 0);
        auto r = auth->CodeLoginMob(mob, admin({"auth", "sms", mob}), 1);
        EXPECT_TRUE(r && r->Code == 0);
        return r ? r->Token : QString();
    }

    // Members are destroyed in reverse order of declaration, so the fixture lets go of its client
    // before cloud is destroyed. Keep cloud first.
    CloudProcess cloud;
    std::shared_ptr<IAuthorize> auth;
};

} // namespace

TEST(LoginRecords, LoginResultXmlLeavesOutZeroAndEmpty)
{
    TLoginResult r;
    r.Token = QStringLiteral("t1");
    r.UserId = QStringLiteral("42");
    r.NickName = QStringLiteral("小明");
    const QString xml = r.XMLText();
    EXPECT_TRUE(xml.contains(QStringLiteral("Token=\"t1\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("NickName=\"小明\"")));
    // The blank before Name= matters: NickName= is present and ends in the same letters, so a
    // search without the blank would find it and the check would fail.
    for (const char* absent : {"Code=", "Msg=", "Expire=", "Secret=", " Name="})
        EXPECT_FALSE(xml.contains(QLatin1String(absent))) << absent;
    TLoginResult back;
    // Code and Msg start with old values on purpose. The XML holds neither attribute, so the two
    // checks below pass only if loading resets what is absent instead of leaving it alone.
    back.Code = 7;
    back.Msg = QStringLiteral("old");
    back.SetXMLText(xml);
    EXPECT_EQ(back.Code, 0);
    EXPECT_EQ(back.Msg, QString());
    EXPECT_EQ(back.UserId, QStringLiteral("42"));
    EXPECT_EQ(back.NickName, QStringLiteral("小明"));
}

TEST(LoginRecords, BinaryFormsInFieldOrder)
{
    // In the expected bytes a string is a 16-bit little-endian length, the bytes and a zero, while
    // an empty string is the length 0000 alone. 名 is the two GBK bytes C3 FB, hence 0200c3fb00.
    // The integers are little-endian too: 3600 is 0x0E10, written 100e0000, and -3 is fdffffff.
    TLoginResult r;
    r.Token = QStringLiteral("tok");
    r.Name = QStringLiteral("名");
    r.Expire = 3600;
    r.Code = -3;
    r.Msg = QStringLiteral("m");
    TMemoryStream ms;
    r.SaveToStream(ms);
    // The packet part (version 1000, id, status, no GUID), then Token, UserId,
    // NickName, Name, Expire, Secret, Code, Msg.
    const QByteArray expected = QByteArray::fromHex("e8030000" "00000000" "00000000" "0000") +
                                QByteArray::fromHex("0300") + "tok" + QByteArray(1, '\0') + QByteArray::fromHex("0000") +
                                QByteArray::fromHex("0000") + QByteArray::fromHex("0200c3fb00") +
                                QByteArray::fromHex("100e0000") + QByteArray::fromHex("0000") +
                                QByteArray::fromHex("fdffffff") + QByteArray::fromHex("01006d00");
    EXPECT_EQ(ms.ToBytes().toHex(), expected.toHex());
    auto back = roundTrip(r);
    EXPECT_EQ(back->Token, r.Token);
    EXPECT_EQ(back->Name, r.Name);
    EXPECT_EQ(back->Expire, 3600);
    EXPECT_EQ(back->Code, -3);
    EXPECT_EQ(back->Msg, QStringLiteral("m"));
}

TEST(LoginRecords, PersonAndDevice)
{
    TPerson p;
    p.UniqID = QStringLiteral("9");
    p.Name = QStringLiteral("张三");
    p.Sex = 1;
    p.City = QStringLiteral("杭州");
    // A negative number and one above 65535 are in the list, so an id stored unsigned or cut to 16
    // bits would come back changed.
    p.GroupIds = {3, -1, 70000};
    p.State = QStringLiteral("ok");
    // Halves and quarters are exact in binary floating point, so these dates can be compared after
    // a round trip without a rounding allowance.
    p.RegDate = 45000.5;
    p.LastModifyTime = 45001.25;
    auto b = roundTrip(p);
    EXPECT_EQ(b->Name, p.Name);
    EXPECT_EQ(b->City, p.City);
    EXPECT_EQ(b->GroupIds, p.GroupIds);
    EXPECT_EQ(b->State, p.State);
    EXPECT_DOUBLE_EQ(b->LastModifyTime, p.LastModifyTime);

    // The same person now goes through the XML form, which has its own reading and writing of the
    // list and the dates.
    TPerson x;
    x.SetXMLText(p.XMLText());
    EXPECT_EQ(x.City, p.City);
    EXPECT_EQ(x.GroupIdsCount(), 3);
    EXPECT_EQ(x.Sex, 1);
    EXPECT_DOUBLE_EQ(x.RegDate, 45000.5);
    // No "GroupIds" element: the list stays empty.
    TPerson y;
    y.SetXMLText(QStringLiteral("<QzDataPacket><Name>a</Name></QzDataPacket>"));
    EXPECT_EQ(y.Name, QStringLiteral("a"));
    EXPECT_EQ(y.GroupIdsCount(), 0);

    TDeviceInfo d;
    d.DevId = QStringLiteral("dev-1");
    d.devType = QStringLiteral("pc");
    d.Port = 8080;
    d.HostTag = QStringLiteral("tag");
    d.RegTime = 45002.5;
    d.Memo = QStringLiteral("备注");
    auto e = roundTrip(d);
    EXPECT_EQ(e->HostTag, d.HostTag);
    EXPECT_EQ(e->Memo, d.Memo);
    const QString xml = d.XMLText();
    EXPECT_TRUE(xml.contains(QStringLiteral("devType=\"pc\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("Port=\"8080\"")));
    TDeviceInfo f;
    f.SetXMLText(xml);
    EXPECT_EQ(f.Port, 8080);
    EXPECT_DOUBLE_EQ(f.RegTime, 45002.5);
    // f was filled from the XML just before, with RegTime proven to be 45002.5, so the zero
    // afterwards comes from Clear and not from a new object.
    f.Clear();
    EXPECT_EQ(f.DevId, QString());
    EXPECT_EQ(f.RegTime, 0);
}

// The request bodies are compared byte for byte, which fixes the field order and also the ending:
// UpdateUserMob and CodeLoginMob send a closing &, GetLoginCode does not.
TEST_F(AuthClientTest, FormFieldsGoInTheirOrder)
{
    EXPECT_EQ(auth->GetVersion(), QStringLiteral("1.0.0"));
    EXPECT_FALSE(auth->GetLoginCode(900).isEmpty());
    EXPECT_EQ(cloud.LastBody(QStringLiteral("GetLoginCode")), QByteArray("expire=900"));
    EXPECT_EQ(auth->UpdateUserMob(QStringLiteral("13900000001"), QStringLiteral("1"), QStringLiteral("nick"),
                                  QStringLiteral("nm"), QStringLiteral("wx1"), QStringLiteral("h"),
                                  QStringLiteral("pw"), 1),
              1);
    EXPECT_EQ(cloud.LastBody(QStringLiteral("UpdateUserMob")),
              QByteArray("mob=13900000001&verify=1&nickname=nick&name=nm&wx=wx1&headurl=h&password=pw&option=1&"));
    // No code was sent to this number, so the result is of no interest here and is dropped; only
    // the recorded body counts.
    auth->CodeLoginMob(QStringLiteral("13900000001"), QStringLiteral("0"), 1);
    EXPECT_EQ(cloud.LastBody(QStringLiteral("CodeLoginMob")), QByteArray("mob=13900000001&verify=0&option=1&"));
}

TEST_F(AuthClientTest, ScanLoginUntilConfirmed)
{
    // The token is not needed. The call makes alice known to the cloud, since confirming a code
    // for an unknown user fails, as the next test shows with "nobody".
    cloud.UserToken(QStringLiteral("alice"));
    const QString code = auth->GetLoginCode(900);
    ASSERT_EQ(code.size(), 32);
    auto pending = auth->CodeLogin(code);
    ASSERT_TRUE(pending);
    // A code still waiting is an ordinary answer with a nonzero Code and no token, neither null
    // nor an exception, so a login window can ask again and again.
    EXPECT_NE(pending->Code, 0);
    EXPECT_TRUE(pending->Token.isEmpty());

    // Starting at -1 makes the check for 0 fail if the command never sets rc.
    int rc = -1;
    admin({"auth", "confirm", code, "alice"}, &rc);
    EXPECT_EQ(rc, 0);
    auto ok = auth->CodeLogin(code);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->Code, 0);
    EXPECT_FALSE(ok->Token.isEmpty());
    EXPECT_FALSE(ok->UserId.isEmpty());
    EXPECT_EQ(ok->NickName, QStringLiteral("alice"));
    // A confirmed code signs in once.
    auto again = auth->CodeLogin(code);
    ASSERT_TRUE(again);
    EXPECT_NE(again->Code, 0);
    admin({"auth", "confirm", code, "alice"}, &rc);
    EXPECT_NE(rc, 0);

    auto person = auth->GetUser(ok->Token, 0);
    ASSERT_TRUE(person);
    EXPECT_EQ(person->UniqID, ok->UserId);
    EXPECT_EQ(person->NickName, QStringLiteral("alice"));
    // The exact moment is not known to the test, so this is a loose lower bound; a date left at 0
    // would fail it.
    EXPECT_GT(person->RegDate, 40000.0);

    // A refreshed token replaces the old one; log-out ends it.
    auto fresh = auth->RefreshSession(ok->Token, 3600);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->Code, 0);
    EXPECT_NE(fresh->Token, ok->Token);
    EXPECT_EQ(fresh->Expire, 3600);
    // The log-out must come after the checks on fresh, since it ends that token. GetUser then
    // raises instead of returning a null person.
    EXPECT_TRUE(auth->Logout(fresh->Token));
    EXPECT_THROW(auth->GetUser(fresh->Token, 0), QzNetSrvException);
}

// Without a QR reader the code of the login window is out of reach; the
// admin command confirms the newest pending one for a user.
TEST_F(AuthClientTest, NewestPendingScanCodeConfirmedFromTheCommandLine)
{
    cloud.UserToken(QStringLiteral("alice"));
    int rc = -1;
    admin({"auth", "confirm-newest", "alice"}, &rc);
    EXPECT_NE(rc, 0) << "no code is pending yet";

    const QString older = auth->GetLoginCode(900);
    const QString newest = auth->GetLoginCode(900);
    // The refused attempt must leave the pending codes alone: the next command still finds the
    // newest one and confirms it for alice.
    admin({"auth", "confirm-newest", "nobody"}, &rc);
    EXPECT_NE(rc, 0);
    // It says what it confirmed and for whom: the code by when it ends (only its hash is kept).
    const QString said = admin({"auth", "confirm-newest", "alice"}, &rc);
    ASSERT_EQ(rc, 0);
    // The pattern is anchored at both ends, so extra output fails as well. Its only capture is the
    // end time, which is compared with the clock below.
    const QRegularExpression says(QStringLiteral(
        "^confirmed for alice \\(user \\d+\\) the newest scan-login code, valid until "
        "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d); the login window signs in at its next check$"));
    const QRegularExpressionMatch m = says.match(said);
    ASSERT_TRUE(m.hasMatch()) << said.toStdString();
    const QDateTime until = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // fromString without a zone gives local time, so the command has to print local time too. The
    // five seconds allow for the time since the code was issued and for the dropped fractions of a
    // second.
    EXPECT_NEAR(QDateTime::currentDateTime().secsTo(until), 900, 5) << "a code of 900 seconds";
    auto ok = auth->CodeLogin(newest);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->Code, 0);
    EXPECT_EQ(ok->NickName, QStringLiteral("alice"));
    auto still = auth->CodeLogin(older);
    ASSERT_TRUE(still);
    EXPECT_NE(still->Code, 0) << "only the newest code is confirmed";

    // A code already confirmed or used is not taken again: the older one is next.
    admin({"auth", "confirm-newest", "alice"}, &rc);
    ASSERT_EQ(rc, 0);
    auto second = auth->CodeLogin(older);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Code, 0);
    // Both codes have now been confirmed and used, so nothing is left to confirm and the command
    // fails as it did at the start.
    admin({"auth", "confirm-newest", "alice"}, &rc);
    EXPECT_NE(rc, 0);
}

TEST_F(AuthClientTest, ScanLoginPage)
{
    const QString token = cloud.UserToken(QStringLiteral("bob"));
    // bob has no password yet, so the old one is given as empty. The form posts below need a
    // password to check.
    EXPECT_EQ(auth->ChangePassword(token, QString(), QStringLiteral("s3cret")), 0);
    const QString code = auth->GetLoginCode(900);
    httplib::Client http("127.0.0.1", cloud.Port());
    // The appid carries markup on purpose. The page has to show it as app&lt;1&gt;, and the two
    // checks below require both that the escaped text is there and that the raw text is not.
    const std::string page = "/wx/ScanLogin.aspx?code=" + code.toStdString() + "&appid=app<1>";
    auto shown = http.Get(page);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->body.find(code.toStdString()), std::string::npos);
    EXPECT_NE(shown->body.find("app&lt;1&gt;"), std::string::npos);
    EXPECT_EQ(shown->body.find("app<1>"), std::string::npos);

    const std::string form = "code=" + code.toStdString() + "&appid=x&user=bob&password=";
    auto refused = http.Post("/wx/ScanLogin.aspx", form + "wrong", "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    // A refused password must neither confirm the code nor use it up: the same code is confirmed
    // by the next post and then signs in.
    EXPECT_NE(auth->CodeLogin(code)->Code, 0);
    auto confirmed = http.Post("/wx/ScanLogin.aspx", form + "s3cret", "application/x-www-form-urlencoded");
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->status, 200);
    auto r = auth->CodeLogin(code);
    EXPECT_EQ(r->Code, 0);
    EXPECT_EQ(r->NickName, QStringLiteral("bob"));
    // An unknown code shows no form.
    auto unknown = http.Get("/wx/ScanLogin.aspx?code=00&appid=x");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->body.find("<form"), std::string::npos);
}

TEST_F(AuthClientTest, SmsCodes)
{
    // This number has ten digits and starts with 2, unlike the eleven-digit numbers used elsewhere
    // in these tests, and is refused with 1 where an accepted one gives 0.
    EXPECT_EQ(auth->SendCodeToMob(QStringLiteral("2380000111"), 1), 1);
    const QString mob = QStringLiteral("13812345678");
    EXPECT_EQ(auth->SendCodeToMob(mob, 1), 0);
    const QString code = admin({"auth", "sms", mob});
    ASSERT_EQ(code.size(), 6);
    // The guess must differ from the real code, which could happen to be 111111; in that case
    // 222222 is sent. It has the right length either way.
    auto wrong = auth->CodeLoginMob(mob, code == QStringLiteral("111111") ? QStringLiteral("222222")
                                                                          : QStringLiteral("111111"),
                                    1);
    ASSERT_TRUE(wrong);
    EXPECT_NE(wrong->Code, 0);
    EXPECT_TRUE(wrong->Token.isEmpty());
    // One wrong guess before this does not void the code.
    auto ok = auth->CodeLoginMob(mob, code, 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->Code, 0);
    EXPECT_FALSE(ok->Token.isEmpty());
    // Used up.
    EXPECT_NE(auth->CodeLoginMob(mob, code, 1)->Code, 0);
    // The same number signs in to the same user.
    EXPECT_EQ(auth->SendCodeToMob(mob, 1), 0);
    auto same = auth->CodeLoginMob(mob, admin({"auth", "sms", mob}), 1);
    EXPECT_EQ(same->UserId, ok->UserId);
    // Five wrong guesses void a code; the misses outlive it, so a new code waits too.
    EXPECT_EQ(auth->SendCodeToMob(mob, 1), 0);
    // The right code is read before the wrong guesses, so its refusal afterwards comes from the
    // five misses and not from a wrong value. Sending a new code still answers 0; it is the
    // sign-in with it that is refused.
    const QString next = admin({"auth", "sms", mob});
    for (int i = 0; i < 5; ++i)
        auth->CodeLoginMob(mob, QStringLiteral("x"), 1);
    EXPECT_NE(auth->CodeLoginMob(mob, next, 1)->Code, 0);
    EXPECT_EQ(auth->SendCodeToMob(mob, 1), 0);
    EXPECT_NE(auth->CodeLoginMob(mob, admin({"auth", "sms", mob}), 1)->Code, 0);
}

TEST_F(AuthClientTest, ProfilesPasswordsDevicesAndAccessCodes)
{
    const QString token = smsLogin(QStringLiteral("13700000002"));
    // A profile longer than 1024 characters travels compressed.
    TPerson p;
    p.NickName = QStringLiteral("老王");
    p.Name = QStringLiteral("王五");
    // City holds &, < and >, which have to be escaped wherever the record travels as XML; they
    // must come back unchanged.
    p.City = QStringLiteral("上海 & <浦东>");
    p.Memo = QString(1500, QChar(u'备'));
    // The id belongs to the service. A client that sends its own must not be able to change it,
    // which is checked after the profile is read back.
    p.UniqID = QStringLiteral("forged");
    EXPECT_EQ(auth->UpdateUser(token, &p, 0), 0);
    auto back = auth->GetUser(token, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->NickName, p.NickName);
    EXPECT_EQ(back->Name, p.Name);
    EXPECT_EQ(back->City, p.City);
    EXPECT_EQ(back->Memo, p.Memo);
    // p left Mob1 empty, yet the number from the SMS sign-in is still there, so an update with an
    // empty number does not erase it.
    EXPECT_EQ(back->Mob1, QStringLiteral("13700000002"));
    EXPECT_NE(back->UniqID, QStringLiteral("forged"));
    EXPECT_GT(back->LastModifyTime, 40000.0);

    // The mobile number is passed empty. The password login by that number further down still
    // works, so an empty argument leaves the bound number as it was.
    EXPECT_EQ(auth->Bind(token, QString(), QStringLiteral("wx-9"), QStringLiteral("12345"), QString(),
                         QStringLiteral("a@b.c"), 0),
              0);
    back = auth->GetUser(token, 0);
    EXPECT_EQ(back->WeiChat, QStringLiteral("wx-9"));
    EXPECT_EQ(back->EMail, QStringLiteral("a@b.c"));
    // Another user's number cannot be bound.
    smsLogin(QStringLiteral("13700000003"));
    // 13700000003 got its own user from the sign-in just above, so binding it to the first user
    // answers 2.
    EXPECT_EQ(auth->Bind(token, QStringLiteral("13700000003"), QString(), QString(), QString(), QString(), 0), 2);

    EXPECT_EQ(auth->ChangePassword(token, QString(), QStringLiteral("pw1")), 0);
    // A wrong old password answers 1 and changes nothing: the logins below succeed with pw1 and
    // fail with pw2.
    EXPECT_EQ(auth->ChangePassword(token, QStringLiteral("bad"), QStringLiteral("pw2")), 1);
    auto byMob = auth->Login(QStringLiteral("13700000002"), QStringLiteral("pw1"), QString());
    ASSERT_TRUE(byMob);
    EXPECT_EQ(byMob->Code, 0);
    EXPECT_FALSE(byMob->Token.isEmpty());
    EXPECT_NE(auth->Login(QStringLiteral("13700000002"), QStringLiteral("pw2"), QString())->Code, 0);
    // ValidUser only checks the password. Code is 0 as after Login, but no token is issued.
    auto valid = auth->ValidUser(QStringLiteral("13700000002"), QStringLiteral("pw1"));
    EXPECT_EQ(valid->Code, 0);
    EXPECT_TRUE(valid->Token.isEmpty());
    EXPECT_TRUE(auth->CheckUser(QStringLiteral("13700000002")));
    EXPECT_FALSE(auth->CheckUser(QStringLiteral("nobody")));

    // Without a bound device the answer is a null pointer, not an exception, so callers have to
    // test it before use.
    EXPECT_FALSE(auth->GetBindDevice(token, QStringLiteral("pc")));
    EXPECT_EQ(auth->BindDevice(token, QStringLiteral("pc"), QStringLiteral("dev-7")), 0);
    auto dev = auth->GetBindDevice(token, QStringLiteral("pc"));
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->DevId, QStringLiteral("dev-7"));
    EXPECT_GT(dev->RegTime, 40000.0);

    const QString access = auth->GetAccessCode(token, QStringLiteral("files"), 60);
    auto user = auth->GetAccessUser(access);
    EXPECT_EQ(user->Code, 0);
    // The access code was made with the token of the SMS sign-in, while byMob came from the
    // password login; equal ids show that both ways lead to one user. The code works once, as the
    // next line checks.
    EXPECT_EQ(user->UserId, byMob->UserId);
    EXPECT_NE(auth->GetAccessUser(access)->Code, 0);

    // The phone app's way of confirming a scan: a signed-in user authorizes the code.
    const QString code = auth->GetLoginCode(60);
    EXPECT_TRUE(auth->CodeAuthorize(token, code));
    // An authorized code cannot be authorized again, even by the same user.
    EXPECT_FALSE(auth->CodeAuthorize(token, code));
    EXPECT_EQ(auth->CodeLogin(code)->UserId, byMob->UserId);
}

TEST_F(AuthClientTest, ServiceFailuresRaise)
{
    // A refused sign-in comes back as a result with a nonzero Code; a failing service raises
    // instead. CodeLogin with an unknown code would not tell the two apart, so the fault is set
    // first.
    cloud.SetFault(QStringLiteral("CodeLogin"), QStringLiteral("status500"));
    EXPECT_THROW(auth->CodeLogin(QStringLiteral("x")), QzNetSrvException);
    cloud.SetFault(QStringLiteral("GetLoginCode"), QStringLiteral("error"), QStringLiteral("-7 busy"));
    try {
        auth->GetLoginCode(900);
        // Reached only if GetLoginCode returned normally, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const QzNetSrvException& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("busy")));
    }
    EXPECT_THROW(auth->GetUser(QStringLiteral("no-such-token"), 0), QzNetSrvException);
}

TEST_F(AuthClientTest, RegisteredInTheContainer)
{
    // Registration is shared by the whole process and accepted once, as the last line of this test
    // shows, so the other tests build their client directly. It also makes Blowfish the default
    // cipher class.
    RegisterAuthorizeClient(authUrl(cloud));
    EXPECT_EQ(DefaultCipherClass(), TBlowfish::StaticClass());
    auto a = ResolveAuthorize();
    ASSERT_TRUE(a);
    // Both calls give the same object, so all users of the container share one client.
    EXPECT_EQ(a.get(), ResolveAuthorize().get());
    EXPECT_EQ(a->GetVersion(), QStringLiteral("1.0.0"));
    auto* client = dynamic_cast<TAuthorizeClient*>(a.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->SvrUrl(), authUrl(cloud) + QLatin1Char('/'));
    EXPECT_THROW(RegisterAuthorizeClient(authUrl(cloud)), Exception);
}
