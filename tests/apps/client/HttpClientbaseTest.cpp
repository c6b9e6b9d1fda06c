// The service call protocol against korvane-cloud on loopback: the request
// form, the transport, the answer test, the decoders and the error element.
#include "ClientLog.h"
#include "CloudProcess.h"
#include "HttpClientbase.h"
#include "UnitUploadInfo.h"

#include "CodePage.h"
#include "LogUtils.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A service client that exposes the protocol's own steps.
class TProbeClient : public THttpClientbase {
public:
    using THttpClientbase::THttpClientbase;
    using THttpClientbase::CallInt;
};

// A port nobody listens on.
int closedPort()
{
    // The descriptor is only bound and never put into listening state, so a connection to its port
    // is refused rather than left waiting.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0 from the zeroed struct, which lets the kernel pick a free one. Loopback
    // keeps the socket off outside interfaces.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Goes in as the buffer's size and comes back as the size written. getsockname is the only way
    // to learn which port the kernel chose.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // sin_port is in network byte order, while the caller puts the number into a URL as decimal
    // text.
    return ntohs(addr.sin_port);
}

// Gives each test its own started service and a signed-in user's token. Tests that need no running
// service use plain TEST with their own suite names, because gtest refuses to mix TEST and TEST_F
// in one suite.
class ServiceCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // service that did not start.
        ASSERT_TRUE(cloud.Start());
        token = cloud.UserToken(QStringLiteral("alice"));
    }

    CloudProcess cloud;
    QString token;
};

TEST(ServiceCallForm, ConstructionChecksAddressTimeoutAndEncoding)
{
    try {
        // Braces matter here: with parentheses the line would declare a function named c, and no
        // constructor would run.
        THttpClientbase c{QString()};
        FAIL() << "no exception";
    } catch (const QzNetSrvException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("未指定服务地址."));
    }
    // The address ends in exactly one slash whichever way it was given, so a method name can be
    // appended directly.
    EXPECT_EQ(THttpClientbase(QStringLiteral("http://h/s")).SvrUrl(), QStringLiteral("http://h/s/"));
    EXPECT_EQ(THttpClientbase(QStringLiteral("http://h/s/")).SvrUrl(), QStringLiteral("http://h/s/"));
    // A negative time-out is raised to 0; positive values are kept as given.
    EXPECT_EQ(THttpClientbase(QStringLiteral("http://h/"), -5, QString()).TimeOut(), 0);
    EXPECT_EQ(THttpClientbase(QStringLiteral("http://h/"), 250, QString()).TimeOut(), 250);

    // An empty or unknown name falls back to utf-8, and gbk in either case becomes gb2312. A known
    // name such as ISO-8859-1 keeps its spelling.
    struct {
        const char* asked;
        const char* used;
    } encodings[] = {{"", "utf-8"}, {"gbk", "gb2312"}, {"GBK", "gb2312"}, {"no-such-code", "utf-8"},
                     {"ISO-8859-1", "ISO-8859-1"}};
    for (const auto& e : encodings)
        EXPECT_EQ(THttpClientbase(QStringLiteral("http://h/"), QString::fromLatin1(e.asked)).Encoding(),
                  QString::fromLatin1(e.used))
            << e.asked;
}

TEST(ServiceCallForm, ValuesArePercentEncodedAndNamesLeftAlone)
{
    // The value is first turned into bytes of the given encoding, then escaped byte by byte: 设
    // takes three bytes in utf-8, 一 two in gb2312. Characters that would break a form apart, such
    // as & = + and %, are escaped, while / ? : and similar pass as they are. Tab becomes %09, but
    // 0x7f goes through raw.
    struct {
        const char* value;
        const char* encoding;
        const char* sent;
    } cases[] = {
        {"a b", "utf-8", "a%20b"},
        {"1+1", "utf-8", "1%2B1"},
        {"设", "utf-8", "%E8%AE%BE"},
        {"一", "gb2312", "%D2%BB"},
        {"a&b=c", "utf-8", "a%26b%3Dc"},
        {"*<>#%\"{}|\\^[]`", "utf-8", "%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60"},
        {"/dir/x.txt?y:z~!$'(),;@-_.", "utf-8", "/dir/x.txt?y:z~!$'(),;@-_."},
        {"\t\x7f", "utf-8", "%09\x7f"},
        {"😀", "utf-8", "%F0%9F%98%80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(THttpClientbase::EncodeFormValue(QString::fromUtf8(c.value), QString::fromLatin1(c.encoding)),
                  QString::fromLatin1(c.sent))
            << c.value;

    // The list is changed in place. Only the text after the equals sign is encoded, so the space
    // in "na me" survives; a line with an empty value or with no equals sign stays as it was.
    QStringList lines{QStringLiteral("na me=a b"), QStringLiteral("empty="), QStringLiteral("bare")};
    THttpClientbase::EncodeFormValues(lines, QStringLiteral("utf-8"));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("na me=a%20b"), QStringLiteral("empty="), QStringLiteral("bare")}));
}

TEST(ServiceCallForm, BodyIsOneLineOrLinesJoinedWithATrailingAmpersand)
{
    // A null list and an empty one both give an empty body.
    EXPECT_EQ(THttpClientbase::BuildFormBody(nullptr), QByteArray());
    QStringList none;
    EXPECT_EQ(THttpClientbase::BuildFormBody(&none), QByteArray());
    QStringList one{QStringLiteral("a=1")};
    EXPECT_EQ(THttpClientbase::BuildFormBody(&one), QByteArray("a=1"));
    // From two lines on, each line is followed by an ampersand, the last one included. The single
    // line above gets none, so code comparing bodies must allow for both forms.
    QStringList two{QStringLiteral("a=1"), QStringLiteral("b=2")};
    EXPECT_EQ(THttpClientbase::BuildFormBody(&two), QByteArray("a=1&b=2&"));
}

TEST(ServiceCallForm, SplitUrlFindsSchemeHostPortAndPath)
{
    // The scheme is matched without regard to case and supplies the port when none is written: 80
    // for http, 443 for https. An address without a scheme counts as plain http. The host keeps
    // its capitals.
    struct {
        const char* url;
        const char* host;
        int port;
        bool secure;
        const char* path;
    } cases[] = {
        {"https://Files.Example.com:8443/oss/a.bin", "Files.Example.com", 8443, true, "/oss/a.bin"},
        {"http://127.0.0.1:18650/rfs/Service/Rfs.assx/GetVersion", "127.0.0.1", 18650, false,
         "/rfs/Service/Rfs.assx/GetVersion"},
        {"HTTP://host/x", "host", 80, false, "/x"},
        {"https://host/", "host", 443, true, "/"},
        {"host:81/y", "host", 81, false, "/y"},
    };
    for (const auto& c : cases) {
        TSplitUrl u = SplitUrl(QString::fromLatin1(c.url));
        EXPECT_EQ(u.Host, QString::fromLatin1(c.host)) << c.url;
        EXPECT_EQ(u.Port, c.port) << c.url;
        EXPECT_EQ(u.Secure, c.secure) << c.url;
        EXPECT_EQ(u.Path, QString::fromLatin1(c.path)) << c.url;
    }
}

TEST_F(ServiceCallTest, DeleteFileArrivesWithTheGivenBody)
{
    TProbeClient c(cloud.RfsUrl());
    // Nothing was uploaded to this path, so the answer is 0. FullSynchronizeTest sees 1 when a
    // file really goes.
    EXPECT_EQ(c.CallInt(QStringLiteral("DeleteFile"),
                        {QStringLiteral("token=") + token, QStringLiteral("path=/设计 1.txt")}),
              0);
    // Compares the raw bytes the service received: Chinese characters and the space are escaped,
    // the slash is not, and two parameters bring the trailing ampersand.
    EXPECT_EQ(cloud.LastBody(QStringLiteral("DeleteFile")),
              "token=" + token.toLatin1() + "&path=/%E8%AE%BE%E8%AE%A1%201.txt&");
    // With and without the final slash the call goes to the same place.
    TProbeClient slash(cloud.RfsUrl() + QLatin1Char('/'));
    slash.CallInt(QStringLiteral("DeleteFile"), {QStringLiteral("token=") + token, QStringLiteral("path=/b")});
    // Both calls must appear under one address. The tab in the pattern closes the path, so a
    // doubled slash before the method name or a longer name would not be counted.
    EXPECT_EQ(cloud.Admin({QStringLiteral("requests"), QStringLiteral("DeleteFile")})
                  .count("POST /rfs/Service/Rfs.assx/DeleteFile\t"),
              2);
}

TEST_F(ServiceCallTest, ErrorResultRaisesCodeAndMessage)
{
    // The fault text is split at the space: 12 becomes the code and x the message, which the
    // exception joins with a line break.
    cloud.SetFault(QStringLiteral("LockFile"), QStringLiteral("error"), QStringLiteral("12 x"));
    TProbeClient c(cloud.RfsUrl());
    try {
        c.CallInt(QStringLiteral("LockFile"), {QStringLiteral("token=") + token, QStringLiteral("path=/a")});
        FAIL() << "no exception";
    } catch (const QzNetSrvException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("12\r\nx"));
    }

    // Only the exact spelling is an error element; it raises even before the result.
    int32_t v = 5;
    // The lower-case element is neither an error nor an int result, so v keeps its 5. A decoder
    // that reset its output on a foreign answer would show here.
    c.DecodeIntResult(QStringLiteral("<error_result Code=\"12\"><Msg>x</Msg></error_result>"), v);
    EXPECT_EQ(v, 5);
    EXPECT_THROW(c.DecodeIntResult(QStringLiteral("<Error_Result Code=\"1\"/>"), v), QzNetSrvException);
}

TEST_F(ServiceCallTest, HtmlPageNon200AndCutAnswersFail)
{
    TProbeClient c(cloud.RfsUrl());
    const QStringList args{QStringLiteral("token=") + token, QStringLiteral("path=/a.txt")};
    // Makes one DeleteFile call under the given fault and returns the exception's text. The fixed
    // text at the end stands for a call that did not raise, so a missing exception shows up as a
    // plain mismatch.
    auto failure = [&](const char* fault, const QString& arg) {
        cloud.SetFault(QStringLiteral("DeleteFile"), QString::fromLatin1(fault), arg, 1);
        try {
            c.CallInt(QStringLiteral("DeleteFile"), args);
        } catch (const QzNetSrvException& e) {
            return e.Message();
        }
        return QStringLiteral("no exception");
    };
    // The last HTTP error outlives a single call, so it is cleared first. Otherwise the emptiness
    // check after the HTML page could be judging an earlier failure.
    SetLastHttpError(QString());
    EXPECT_EQ(failure("html", QString()), QStringLiteral("操作失败"));
    EXPECT_TRUE(LastHttpError().isEmpty());

    // The caller sees only the general message; the text sent with status 500 is kept apart in
    // LastHttpError.
    EXPECT_EQ(failure("status500", QStringLiteral("服务器内部错误")), QStringLiteral("操作失败"));
    EXPECT_EQ(LastHttpError(), QStringLiteral("服务器内部错误"));

    EXPECT_EQ(failure("cut", QString()), QStringLiteral("操作失败"));

    // SendCommand itself answers -1 and keeps the text it read.
    cloud.SetFault(QStringLiteral("DeleteFile"), QStringLiteral("html"), QStringLiteral("down"), 1);
    // args is const and SendCommand takes a pointer to a modifiable list, hence the copy.
    QStringList lines = args;
    QString ans;
    EXPECT_EQ(c.SendCommand(QStringLiteral("DeleteFile"), &lines, ans), -1);
    EXPECT_TRUE(ans.startsWith(QLatin1String("<HTML>")));
}

TEST_F(ServiceCallTest, SilentServiceEndsAtTheTimeOut)
{
    // The answer would come after 2.5 s; a failure means the time-out ended the call first.
    cloud.SetFault(QStringLiteral("DeleteFile"), QStringLiteral("delay"), QStringLiteral("2500"), 1);
    // The 300 here is far below the 2500 of the delay, which leaves a wide margin on a slow
    // machine.
    TProbeClient c(cloud.RfsUrl(), 300, QString());
    QStringList lines{QStringLiteral("token=") + token, QStringLiteral("path=/a")};
    QString ans;
    EXPECT_EQ(c.SendCommand(QStringLiteral("DeleteFile"), &lines, ans), -1);
    EXPECT_TRUE(ans.isEmpty());
}

TEST(ServiceCallUnreachable, GetVersionIsEmptyAndOtherCallsRaise)
{
    TProbeClient c(QStringLiteral("http://127.0.0.1:%1/rfs/Service/Rfs.assx").arg(closedPort()));
    // GetVersion turns the failed connection into an empty string, so a caller can probe for the
    // service without catching anything.
    EXPECT_EQ(c.GetVersion(), QString());
    try {
        c.CallInt(QStringLiteral("DeleteFile"), {QStringLiteral("path=/a")});
        FAIL() << "no exception";
    } catch (const QzNetSrvException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("操作失败"));
    }
}

TEST_F(ServiceCallTest, GetVersionAnswersWithoutParameters)
{
    TProbeClient c(cloud.RfsUrl());
    EXPECT_EQ(c.GetVersion(), QStringLiteral("1.0.0"));
    // An empty list makes an empty body, sent as GET.
    EXPECT_TRUE(cloud.Admin({QStringLiteral("requests"), QStringLiteral("GetVersion")})
                    .contains("GET /rfs/Service/Rfs.assx/GetVersion"));
}

TEST(ServiceCallDecode, AnswersDecodeByNameWhateverTheirCase)
{
    // Only the decoders are used, so the address merely has to be non-empty for the constructor to
    // accept it.
    THttpClientbase c(QStringLiteral("http://h/"));
    TUploadInfo u;
    c.DecodeResult(QStringLiteral("<?xml version=\"1.0\"?><uploadinfo><ReqId>r</ReqId></uploadinfo>"), &u);
    EXPECT_EQ(u.ReqId, QStringLiteral("r"));

    // Each row gives the four outputs expected after one answer has passed through all four
    // decoders; only the one whose element matches yields a value. 6442450944 is 6 × 2^30, too big
    // for 32 bits. A bare line feed in a string becomes CR LF, and an unclosed element counts as
    // no answer.
    struct {
        const char* ans;
        int32_t i;
        int64_t i64;
        const char* s;
        bool b;
    } cases[] = {
        {"<int>42</int>", 42, 0, "", false},
        {"<INT>-7</INT>", -7, 0, "", false},
        {"<int>x</int>", 0, 0, "", false},
        {"<int64>6442450944</int64>", 0, 6442450944LL, "", false},
        {"<string>a\nb</string>", 0, 0, "a\r\nb", false},
        {"<boolean>是</boolean>", 0, 0, "", true},
        {"<boolean>t</boolean>", 0, 0, "", true},
        {"<boolean>yes</boolean>", 0, 0, "", false},
        {"<int>1", 0, 0, "", false},
        {"", 0, 0, "", false},
        {"not xml at all", 0, 0, "", false},
    };
    for (const auto& k : cases) {
        const QString ans = QString::fromUtf8(k.ans);
        int32_t i = 0;
        int64_t i64 = 0;
        // Starts non-empty on purpose: rows without a string element expect "", which proves that
        // this decoder clears its output, unlike the int decoder, which left v at 5 in the error
        // test.
        QString s = QStringLiteral("old");
        bool b = false;
        c.DecodeIntResult(ans, i);
        c.DecodeInt64Result(ans, i64);
        c.DecodeStringResult(ans, s);
        c.DecodeBooleanResult(ans, b);
        EXPECT_EQ(i, k.i) << k.ans;
        EXPECT_EQ(i64, k.i64) << k.ans;
        EXPECT_EQ(s, QString::fromUtf8(k.s)) << k.ans;
        EXPECT_EQ(b, k.b) << k.ans;
    }
}

// ---- the log keeps no secrets

TEST(ClientLogRedaction, SecretFieldsAreBlanked)
{
    // Names match whole and in any case, so mytoken is left alone. Code is hidden as a form field
    // but kept as an XML attribute, where it carries a result. Rewritten attributes come out in
    // double quotes even if they had single ones. URLs keep scheme, host and port and lose
    // everything after, signed query included.
    struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"token=abc\r\npath=/a\r\n", "token=***\r\npath=/a\r\n"},
        {"mob=138\r\nverify=123456\r\n", "mob=138\r\nverify=***\r\n"},
        {"oldPwd=x&newPwd=y&", "oldPwd=***&newPwd=***&"},
        {"code=9&", "code=***&"},
        {"<LoginResult Token=\"t1\" Secret='s' Code=\"0\"/>", "<LoginResult Token=\"***\" Secret=\"***\" Code=\"0\"/>"},
        {"<Error_Result Code=\"12\"><Msg>x</Msg></Error_Result>", "<Error_Result Code=\"12\"><Msg>x</Msg></Error_Result>"},
        {"<a><Token>t</Token></a>", "<a><Token>***</Token></a>"},
        {"mytoken=1&", "mytoken=1&"},
        {"path=/a\r\nreqId=0f3a\r\n", "path=/a\r\nreqId=***\r\n"},
        {"<Url>http://127.0.0.1:9/oss/upload/0f3a?User=1&amp;Expires=2&amp;Signature=ab</Url><ReqId>0f3a</ReqId>",
         "<Url>http://127.0.0.1:9/***</Url><ReqId>***</ReqId>"},
        {"<string>https://h/oss/obj/k?Signature=ab</string>", "<string>https://h/***</string>"},
        {"GET http://h:1/meta/x?token=t failed", "GET http://h:1/*** failed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedactSecrets(QString::fromUtf8(c.text)), QString::fromUtf8(c.logged)) << c.text;
}

TEST_F(ServiceCallTest, CallsAreLoggedWithoutTheToken)
{
    // The test keeps its own shared pointer, because the file name is still asked of the log
    // server after it has stopped being the default.
    auto log = std::make_shared<TFileLogServer>(TestEnv::Root() + QStringLiteral("/logs/Nimbra.log"), llDebug);
    QDir().mkpath(TestEnv::Root() + QStringLiteral("/logs"));
    // The default log server is global to the process. It is reset right after the call, so that
    // later tests do not write into this file.
    SetDefaultLogServer(log);
    TProbeClient c(cloud.RfsUrl());
    c.CallInt(QStringLiteral("DeleteFile"), {QStringLiteral("token=") + token, QStringLiteral("path=/a")});
    SetDefaultLogServer(nullptr);

    QFile f(log->DayFileName(QDate::currentDate()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString all = FromAnsi(f.readAll());
    // The parameters are logged one per line before encoding, not as the joined body that is sent.
    EXPECT_TRUE(all.contains(QStringLiteral("DeleteFile, token=***\r\npath=/a\r\nans := "))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("GetResponeStr")));
    // Searches the whole file for the real token, so a leak in another line, such as the
    // transport's own, fails the test too.
    EXPECT_FALSE(all.contains(token));
}

} // namespace
