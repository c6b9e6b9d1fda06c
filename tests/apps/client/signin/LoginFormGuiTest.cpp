// The login window under Xvfb against korvane-cloud: the QR code way (decoded
// with zxing's reader), the SMS way with its hints and countdown, and the
// saved login at the next start.
#include "CloudProcess.h"
#include "LoginForm.h"
#include "SavedLogin.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <ZXing/ReadBarcode.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// Reads the QR picture of a label back to its text. It gives an empty string when the label has no
// picture or when no valid QR code is found in it, so callers can poll with it until a code
// appears.
QString decodeQr(const QLabel* label)
{
    // Grayscale8 holds one byte per pixel, which is what the Lum view below expects. The view only
    // points into img, so img has to stay alive until ReadBarcode has returned.
    const QImage img = label->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
    if (img.isNull())
        return {};
    // QImage pads its rows to a multiple of four bytes, so the row stride is passed along: a
    // picture 150 pixels wide has rows of 152 bytes, and without the stride the rows would be read
    // skewed.
    ZXing::ImageView view(img.constBits(), img.width(), img.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(img.bytesPerLine()));
    const ZXing::Result r = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    return r.isValid() ? QString::fromStdWString(r.text()) : QString();
}

// Finds the visible login window among the application's top-level widgets, or gives null.
// TLoginForm::Login() hands out no pointer to its window, so timer callbacks that run while it
// blocks get at it this way.
TLoginForm* openLoginForm()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<TLoginForm*>(w); f && f->isVisible())
            return f;
    return nullptr;
}

// Counts the lines the service lists for a method, one per request. The listing is asked for with
// a limit of 1000, far above what these tests send.
int countRequests(const CloudProcess& cloud, const QString& method)
{
    const QByteArray out = cloud.Admin({QStringLiteral("requests"), method, QStringLiteral("--limit"),
                                        QStringLiteral("1000")});
    return static_cast<int>(out.count('\n'));
}

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

// Gives each test its own service, ini settings and authorize client. The tests either let
// TLoginForm::Login() run with its real clock or drive a window from manualForm() by firing its
// timers themselves.
class LoginFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A static setting, so it is made before any window exists. It counts for the test that
        // goes through Login(), where the clock really runs.
        TLoginForm::TickInterval = 100;
        ASSERT_TRUE(cloud.Start());
        // The client's ini settings of this test point at this test's service.
        SysIni().OpenFile(TestEnv::Root() + QStringLiteral("/Nimbra.INI"));
        // The addresses come from the running service, so these writes and the client below have
        // to follow Start().
        SysIni().WriteString(QStringLiteral("System"), QStringLiteral("QrCodeUrl"), scanPage());
        SysIni().WriteString(QStringLiteral("System"), QStringLiteral("AppId"), QStringLiteral("test-app"));
        auth = std::make_shared<TAuthorizeClient>(authUrl());
    }
    void TearDown() override { SysIni().Close(); }

    QString authUrl() const { return cloud.BaseUrl() + QStringLiteral("/Service/Authorize.assx"); }
    QString scanPage() const { return cloud.BaseUrl() + QStringLiteral("/wx/ScanLogin.aspx"); }
    QString smsCode(const QString& mob)
    {
        // The admin command's output is trimmed, as a line end would otherwise become part of the
        // code.
        return QString::fromUtf8(cloud.Admin({QStringLiteral("auth"), QStringLiteral("sms"), mob}).trimmed());
    }

    // A window driven by hand: no clock runs.
    std::unique_ptr<TLoginForm> manualForm()
    {
        auto form = std::make_unique<TLoginForm>(auth);
        // Both timers are made manual before show(), since the wait for exposure below runs the
        // event loop and a real tick could slip in there.
        form->Timer1->SetManual(true);
        form->TimerVeriCode->SetManual(true);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get(), 60000));
        return form;
    }

    // Ticks of the QR timer, each followed by the background work it started.
    void tick(TLoginForm& form, int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            form.Timer1->Fire();
            // Fire() only starts the background work; its result arrives through the event loop
            // that this wait runs. A time-out fails the test but leaves only tick(), so the caller
            // goes on.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Busy(); }, 5000));
        }
    }

    CloudProcess cloud;
    std::shared_ptr<IAuthorize> auth;
};

} // namespace

// Login() blocks until the window closes, so the part of the phone is played by a timer set up
// beforehand: it reads the code from the picture, then confirms it at the service as alice.
TEST_F(LoginFormTest, ScanLoginThenSavedLoginAtTheNextStart)
{
    cloud.UserToken(QStringLiteral("alice"));
    // Login() takes no client as a parameter, unlike the constructor manualForm() uses, so the one
    // for this test's service is registered first.
    RegisterAuthorizeClient(authUrl());
    // A token left over here would let Login() sign in without a window, and the QR way would go
    // untested.
    EXPECT_EQ(RegSysIni().ReadString(QStringLiteral("User"), QStringLiteral("QRToken"), QString()), QString());

    QString decoded, shownCode;
    bool confirmed = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TLoginForm* form = openLoginForm();
        if (!form || confirmed)
            return;
        decoded = decodeQr(form->ImageQR);
        if (decoded.isEmpty())
            return;
        // Taken in the same callback as the decoded picture, so that the comparison further down
        // is about one and the same code.
        shownCode = form->AuthCode();
        TestEnv::SaveScreenshot(form, QStringLiteral("login-window-qr"));
        const QUrlQuery q(QUrl(decoded).query());
        cloud.Admin({QStringLiteral("auth"), QStringLiteral("confirm"), q.queryItemValue(QStringLiteral("code")),
                     QStringLiteral("alice")});
        confirmed = true;
    });
    driver.start(50);
    // Bounds the wait: if no confirmation gets through in 20 seconds, the window is rejected and
    // Login() returns instead of blocking for ever.
    QTimer::singleShot(20000, [] {
        if (TLoginForm* form = openLoginForm())
            form->reject();
    });

    std::unique_ptr<TLoginResult> info;
    ASSERT_TRUE(TLoginForm::Login(info));
    driver.stop();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->Token.isEmpty());
    // No name of its own: the nick name stands in.
    EXPECT_EQ(info->Name, QStringLiteral("alice"));

    const QUrl url(decoded);
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), scanPage());
    const QUrlQuery q(url.query());
    EXPECT_EQ(q.queryItemValue(QStringLiteral("code")), shownCode);
    EXPECT_EQ(q.queryItemValue(QStringLiteral("appid")), QStringLiteral("test-app"));
    EXPECT_EQ(RegSysIni().ReadString(QStringLiteral("User"), QStringLiteral("id"), QString()).size(), 38);
    // The registry holds the token enciphered, so here it only has to be present; ReadSavedToken()
    // deciphers it for the comparison.
    EXPECT_FALSE(RegSysIni().ReadString(QStringLiteral("User"), QStringLiteral("QRToken"), QString()).isEmpty());
    EXPECT_EQ(ReadSavedToken(), info->Token);

    // The next start signs in with the saved token and shows no window.
    struct ShowWatch : QObject {
        // Counts the show events of login windows. As a filter on the application it also catches
        // a window that opens and closes again inside Login(), which a look afterwards would miss.
        // It returns false so that events go on to their receivers.
        int Shown = 0;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Show && dynamic_cast<TLoginForm*>(o))
                ++Shown;
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    std::unique_ptr<TLoginResult> next;
    EXPECT_TRUE(TLoginForm::Login(next));
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.Shown, 0);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Token, info->Token);
    EXPECT_EQ(next->UserId, info->UserId);
}

TEST_F(LoginFormTest, SmsLoginWithHintsAndCountdown)
{
    auto form = manualForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("登录"));
    EXPECT_EQ(form->lblSms->text(), QStringLiteral("获取验证码"));
    EXPECT_EQ(form->edVerify->echoMode(), QLineEdit::Password);

    // Empty, a wrong first digit, ten digits, twelve digits, and a letter in the last place. None
    // may start the countdown.
    for (const char* bad : {"", "23800001111", "1380000111", "138000011112", "1380000111a"}) {
        form->edMob->setText(QString::fromLatin1(bad));
        click(form->lblSms);
        EXPECT_EQ(form->lblHint->text(), QStringLiteral("手机号码输入有误，请重新输入")) << bad;
        EXPECT_EQ(form->focusWidget(), form->edMob) << bad;
        EXPECT_EQ(form->VeriCodeTime(), 0) << bad;
    }
    // A click into the number clears the hint.
    click(form->edMob);
    EXPECT_EQ(form->lblHint->text(), QString());

    const QString mob = QStringLiteral("13800001111");
    form->edMob->setText(mob);
    click(form->lblSms);
    EXPECT_EQ(form->lblHint->text(), QString());
    EXPECT_EQ(form->lblSms->text(), QStringLiteral("60S后重试"));
    EXPECT_FALSE(form->lblSms->isEnabled());
    EXPECT_TRUE(form->TimerVeriCode->Enabled());
    // The total since the service started, so it also shows that the five bad numbers above sent
    // nothing.
    EXPECT_EQ(countRequests(cloud, QStringLiteral("SendCodeToMob")), 1);
    const QString code = smsCode(mob);
    ASSERT_EQ(code.size(), 6);
    // Clicking during the countdown sends nothing.
    click(form->lblSms);
    EXPECT_EQ(countRequests(cloud, QStringLiteral("SendCodeToMob")), 1);

    form->TimerVeriCode->Fire();
    EXPECT_EQ(form->lblSms->text(), QStringLiteral("59S后重试"));
    TestEnv::SaveScreenshot(form.get(), QStringLiteral("login-window-sms-countdown"));
    // One tick has brought 60 to 59, and 58 more bring it to 1. The sixtieth, below, ends the
    // countdown and enables the label again.
    for (int i = 0; i < 58; ++i)
        form->TimerVeriCode->Fire();
    EXPECT_EQ(form->lblSms->text(), QStringLiteral("1S后重试"));
    form->TimerVeriCode->Fire();
    EXPECT_EQ(form->lblSms->text(), QStringLiteral("重新获取"));
    EXPECT_TRUE(form->lblSms->isEnabled());
    EXPECT_FALSE(form->TimerVeriCode->Enabled());
    click(form->lblSms);
    EXPECT_EQ(form->lblSms->text(), QStringLiteral("60S后重试"));
    EXPECT_EQ(countRequests(cloud, QStringLiteral("SendCodeToMob")), 2);
    const QString second = smsCode(mob);

    // A wrong code is refused and the window stays, showing the service's reason.
    form->edVerify->setText(second == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000"));
    // The code just typed is wrong for certain: should the service have sent 000000, 111111 is
    // typed instead.
    click(form->OKBtn);
    EXPECT_TRUE(form->isVisible());
    EXPECT_NE(form->result(), QDialog::Accepted);
    EXPECT_EQ(form->LoginInfo(), nullptr);
    EXPECT_TRUE(form->lblHint->text().contains(QStringLiteral("验证码"))) << form->lblHint->text().toStdString();
    EXPECT_TRUE(form->lblHint->isVisible());
    TestEnv::SaveScreenshot(form.get(), QStringLiteral("login-window-sms-wrong-code"));
    // A click into the number clears it, as it clears every hint.
    click(form->edMob);
    EXPECT_EQ(form->lblHint->text(), QString());

    form->edVerify->setText(QStringLiteral(" ") + second + QStringLiteral(" "));
    // The blanks typed around the code must not matter.
    click(form->OKBtn);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    ASSERT_NE(form->LoginInfo(), nullptr);
    EXPECT_FALSE(form->LoginInfo()->Token.isEmpty());
    EXPECT_EQ(form->LoginInfo()->Name, mob);
    EXPECT_EQ(ReadSavedToken(), form->LoginInfo()->Token);
}

TEST_F(LoginFormTest, SmsServiceFailuresKeepTheWindowOpen)
{
    auto form = manualForm();
    const QString mob = QStringLiteral("13900002222");
    form->edMob->setText(mob);
    // Refused: the hint, and the countdown all the same.
    cloud.SetFault(QStringLiteral("SendCodeToMob"), QStringLiteral("error"), QStringLiteral("-1 down"), 1);
    click(form->lblSms);
    EXPECT_EQ(form->lblHint->text(), QStringLiteral("服务器太累啦,请稍后再试!"));
    EXPECT_EQ(form->lblSms->text(), QStringLiteral("60S后重试"));
    // Runs the countdown out, as the label takes no click before that.
    for (int i = 0; i < 60; ++i)
        form->TimerVeriCode->Fire();
    click(form->edMob);
    click(form->lblSms);
    EXPECT_EQ(form->lblHint->text(), QString());
    const QString code = smsCode(mob);

    // The login call itself fails: the window stays open with the hint.
    cloud.SetFault(QStringLiteral("CodeLoginMob"), QStringLiteral("status500"), QString(), 1);
    form->edVerify->setText(code);
    click(form->OKBtn);
    EXPECT_TRUE(form->isVisible());
    EXPECT_NE(form->result(), QDialog::Accepted);
    EXPECT_EQ(form->lblHint->text(), QStringLiteral("服务器太累啦,请稍后再试!"));
    TestEnv::SaveScreenshot(form.get(), QStringLiteral("login-window-sms-failure"));
    // The next try goes through.
    click(form->OKBtn);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    ASSERT_NE(form->LoginInfo(), nullptr);
}

// A slow poll must not be joined by a second one. The service is made to answer late while ticks
// go on, then its requests are counted.
TEST_F(LoginFormTest, OnePollAtATime)
{
    cloud.UserToken(QStringLiteral("dave"));
    auto form = manualForm();
    tick(*form);  // fetches the first code
    ASSERT_FALSE(form->AuthCode().isEmpty());
    EXPECT_FALSE(decodeQr(form->ImageQR).isEmpty());

    cloud.SetFault(QStringLiteral("CodeLogin"), QStringLiteral("delay"), QStringLiteral("700"));
    // Ticks 3, 5 and 7 are due to poll; the first poll is still running.
    for (int i = 0; i < 6; ++i)
        form->Timer1->Fire();
    EXPECT_TRUE(form->Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Busy(); }, 5000));
    EXPECT_EQ(countRequests(cloud, QStringLiteral("CodeLogin")), 1);
    cloud.Admin({QStringLiteral("fault"), QStringLiteral("clear")});

    cloud.Admin({QStringLiteral("auth"), QStringLiteral("confirm"), form->AuthCode(), QStringLiteral("dave")});
    // Polls fall on every second tick, so four ticks are enough for one to find the confirmation.
    // The loop stops once the window is accepted.
    for (int i = 0; i < 4 && form->result() != QDialog::Accepted; ++i)
        tick(*form);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    ASSERT_NE(form->LoginInfo(), nullptr);
    EXPECT_EQ(form->LoginInfo()->Name, QStringLiteral("dave"));
}

TEST_F(LoginFormTest, CodeRenewalAndUnavailableCode)
{
    cloud.SetFault(QStringLiteral("GetLoginCode"), QStringLiteral("error"), QStringLiteral("-1 down"), 1);
    auto form = manualForm();
    tick(*form);
    // The count starts at 870 even though the fetch failed, so a failure is not retried on the
    // next tick.
    EXPECT_EQ(form->RefreshCount(), 870);
    EXPECT_EQ(form->AuthCode(), QString());
    EXPECT_TRUE(form->ImageQR->pixmap().isNull());
    // No code, no poll.
    tick(*form, 4);
    EXPECT_EQ(countRequests(cloud, QStringLiteral("CodeLogin")), 0);
    // The next code comes 871 ticks after the first request.
    for (int i = 0; i < 866; ++i)
        form->Timer1->Fire();
    EXPECT_EQ(form->RefreshCount(), 0);
    EXPECT_EQ(countRequests(cloud, QStringLiteral("GetLoginCode")), 1);
    tick(*form);
    EXPECT_EQ(form->RefreshCount(), 870);
    EXPECT_EQ(countRequests(cloud, QStringLiteral("GetLoginCode")), 2);
    EXPECT_EQ(form->AuthCode().size(), 32);
    const QUrlQuery q(QUrl(decodeQr(form->ImageQR)).query());
    EXPECT_EQ(q.queryItemValue(QStringLiteral("code")), form->AuthCode());
}
