/*
 * Runs the sign-in dialog, which offers two routes to the same result: a QR code confirmed
 * elsewhere, and a phone number with an SMS code. One timer renews the QR code and polls for its
 * confirmation on background threads, whose completion steps reach the window through a shared
 * block that outlives it. The SMS route calls the authorization service directly on the main
 * thread, so the window waits for each reply. Whichever route succeeds first fills FLoginInfo and
 * goes through FinishLogin, which lets nothing finish a second time. A saved login is tried before
 * a window is built.
 */
#include "LoginForm.h"

#include "LogUtils.h"
#include "RegexUtils.h"
#include "SavedLogin.h"
#include "ServiceDefaults.h"
#include "SysIni.h"
#include "ThreadEx.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Offset from QEvent::User so the number falls in Qt's range for application events and cannot
// collide with a built-in one.
const QEvent::Type SendSmsCodeEvent = static_cast<QEvent::Type>(QEvent::User + WM_SENDSMSCODE);

QString busyText() { return QStringLiteral("服务器太累啦,请稍后再试!"); }
QString retryText(int seconds) { return QString::number(seconds) + QStringLiteral("S后重试"); }

// Password characters shown as "*".
class TStarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Only the mask character is replaced; the other hints must go on to the base style, or
        // the field would lose its normal behaviour.
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// What the background threads hand back; they never touch the window itself,
// which may be gone when they finish.
struct TLoginForm::TShared {
    // Completion steps must test this before touching the window. The threads hold the block by
    // shared_ptr, so it is still there to be read after the window is gone.
    TLoginForm* Form = nullptr;  // null once the window is being destroyed
    bool PollBusy = false;       // main thread only
    int Running = 0;             // main thread only
};

// Read when a window is constructed, so a change affects windows made later and not the timers
// already running.
int TLoginForm::TickInterval = 1000;

// ---- TFormTimer

TFormTimer::TFormTimer(int interval, bool enabled, QObject* parent) : QObject(parent)
{
    FClock.setInterval(interval);
    QObject::connect(&FClock, &QTimer::timeout, this, [this] { Fire(); });
    SetEnabled(enabled);
}

// Enabling a running timer starts its interval over. In manual mode the wish is recorded in
// FEnabled but the clock stays stopped.
void TFormTimer::SetEnabled(bool v)
{
    FEnabled = v;
    if (v && !FManual)
        FClock.start();
    else
        FClock.stop();
}

// Reapplies the stored FEnabled, so leaving manual mode resumes the clock only if the timer was
// enabled meanwhile or before.
void TFormTimer::SetManual(bool v)
{
    FManual = v;
    SetEnabled(FEnabled);
}

// FEnabled is tested here too, so a tick fired without the clock does nothing while the timer is
// disabled.
void TFormTimer::Fire()
{
    if (FEnabled && OnTimer)
        OnTimer();
}

// ---- QR code

QImage MakeQrCodeImage(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Size 0 by 0 asks for the smallest picture, one pixel per module. With the margin of 4 on
    // each side, a 21-module code gives 21 + 8 = 29 pixels a side; ShowQrCode enlarges it.
    const ZXing::BitMatrix m = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                   .setEncoding(ZXing::CharacterSet::UTF8)
                                   .setMargin(4)
                                   .encode(text.toStdWString(), 0, 0);
    QImage img(m.width(), m.height(), QImage::Format_RGB32);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            img.setPixel(x, y, m.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return img;
}

// ---- TLoginForm

TLoginForm::TLoginForm(std::shared_ptr<IAuthorize> auth)
    : QDialog(nullptr), FAuth(auth ? std::move(auth) : ResolveAuthorize()), FShared(std::make_shared<TShared>())
{
    // Must be set before any thread is started, since completion steps treat a null Form as a
    // destroyed window.
    FShared->Form = this;
    setWindowTitle(QStringLiteral("登录"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    Label3 = new QLabel(QStringLiteral("扫码登录"), this);
    Label3->setAlignment(Qt::AlignCenter);
    ImageQR = new QLabel(this);
    ImageQR->setFixedSize(190, 190);
    ImageQR->setAlignment(Qt::AlignCenter);
    ImageQR->setStyleSheet(QStringLiteral("background: white"));

    PageControl1 = new QTabWidget(this);
    TabSheet2 = new QWidget;
    PageControl1->addTab(TabSheet2, QStringLiteral("手机随机码"));
    edMob = new QLineEdit(TabSheet2);
    edMob->setPlaceholderText(QStringLiteral("手机号"));
    edMob->installEventFilter(this);
    edVerify = new QLineEdit(TabSheet2);
    edVerify->setPlaceholderText(QStringLiteral("短信验证码"));
    edVerify->setEchoMode(QLineEdit::Password);
    auto* star = new TStarStyle;
    // setStyle does not take ownership; the parent makes the style go away together with the
    // field.
    star->setParent(edVerify);
    edVerify->setStyle(star);
    lblSms = new QLabel(QStringLiteral("获取验证码"), TabSheet2);
    QFont f = lblSms->font();
    f.setBold(true);
    f.setUnderline(true);
    lblSms->setFont(f);
    lblSms->setCursor(Qt::PointingHandCursor);
    // A label has no click signal, so presses on it are caught in eventFilter.
    lblSms->installEventFilter(this);
    lblHint = new QLabel(TabSheet2);
    lblHint->setStyleSheet(QStringLiteral("color: red"));
    auto* sms = new QGridLayout(TabSheet2);
    sms->addWidget(edMob, 0, 0, 1, 2);
    sms->addWidget(edVerify, 1, 0);
    sms->addWidget(lblSms, 1, 1);
    sms->addWidget(lblHint, 2, 0, 1, 2);
    sms->setRowStretch(3, 1);

    OKBtn = new QPushButton(QStringLiteral("登录"), this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("退出"), this);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* qr = new QVBoxLayout;
    qr->addWidget(Label3);
    qr->addWidget(ImageQR);
    qr->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(PageControl1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    right->addLayout(buttons);
    auto* top = new QHBoxLayout(this);
    top->addLayout(qr);
    top->addLayout(right, 1);
    // Taken after the layouts are filled, because sizeHint is computed from them.
    setFixedSize(sizeHint().expandedTo(QSize(520, 260)));

    // Already running here, but no tick can arrive before control returns to the event loop, by
    // which time OnTimer is set.
    Timer1 = new TFormTimer(TickInterval, true, this);
    Timer1->OnTimer = [this] { Timer1Timer(); };
    TimerVeriCode = new TFormTimer(TickInterval, false, this);
    TimerVeriCode->OnTimer = [this] { TimerVeriCodeTimer(); };
}

TLoginForm::~TLoginForm()
{
    // Threads still running find no window when they finish.
    FShared->Form = nullptr;
}

// True from the start of a QR thread until its completion step has run on the main thread.
bool TLoginForm::Busy() const { return FShared->Running > 0; }

bool TLoginForm::Login(std::unique_ptr<TLoginResult>& LoginInfo)
{
    LoginInfo.reset();
    if (CheckSavedLogin(LoginInfo))
        return true;
    auto form = std::make_unique<TLoginForm>();
    const int result = form->exec();
    // Both are tested: the result must be taken out before the form is destroyed at the end of
    // this method.
    if (result == QDialog::Accepted && form->FLoginInfo) {
        LoginInfo = form->TakeLoginInfo();
        return true;
    }
    return false;
}

void TLoginForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // For a 520 by 260 window on an available area of 1920 by 1080 at the origin, the centres are
    // (959, 539) and (259, 129), so it moves to (700, 410).
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

bool TLoginForm::IsMobileNumber(const QString& Text)
{
    if (Text.isEmpty())
        return false;
    // A 1 and ten more digits, 11 characters in all. The text is not trimmed, so a space around
    // the number fails.
    return RegexIsMatch(QStringLiteral("^1\\d{10}$"), Text, true);
}

// Runs on a background thread and so touches no window member. The address and the code come back
// both filled or both empty, which lets ShowQrCode judge by the address alone.
QString TLoginForm::GetQrCodeUrl(IAuthorize* auth, QString& code)
{
    code.clear();
    const QString base =
        SysIni().ReadString(QStringLiteral("System"), QStringLiteral("QrCodeUrl"), DefaultQrCodeUrl());
    QString url;
    try {
        if (!auth)
            throw Exception(QStringLiteral("no authorization service"));
        const QString c = auth->GetLoginCode(900);
        const QString appId = SysIni().ReadString(QStringLiteral("System"), QStringLiteral("AppId"), DefaultAppId());
        // Both values are percent-encoded so that characters with a meaning in a query survive:
        // "a+b/c" becomes "a%2Bb%2Fc".
        url = base + QStringLiteral("?code=") + QString::fromLatin1(QUrl::toPercentEncoding(c)) +
              QStringLiteral("&appid=") + QString::fromLatin1(QUrl::toPercentEncoding(appId));
        // Assigned last: if anything above throws, code is still empty and the address is cleared
        // with it.
        code = c;
    } catch (const std::exception& e) {
        TLogUtils::Debug(QString(), QStringLiteral("QrCode"), QString::fromUtf8(e.what()));
        url.clear();
    }
    if (code.isEmpty())
        url.clear();
    return url;
}

void TLoginForm::Timer1Timer()
{
    --FRefreshCount;
    if (FRefreshCount < 0) {
        // Counting from 870 down to below zero takes 871 ticks, so the code is renewed about every
        // 871 seconds at the default interval.
        FRefreshCount = 870;
        DoRefreshQrCode();
    }
    --FCheckCount;
    if (FCheckCount > 0 || FLoginInfo)
        return;
    // The next tick leaves 1 and returns, the one after leaves 0 and polls: a poll every second
    // tick. Once FLoginInfo is set, polling ends.
    FCheckCount = 2;
    if (!FAuthCode.isEmpty())
        DoCheckLogin();
}

void TLoginForm::DoRefreshQrCode()
{
    // The thread gets copies of the shared pointers and never this, so closing the window during
    // the request leaves it nothing dangling.
    auto shared = FShared;
    auto auth = FAuth;
    auto url = std::make_shared<QString>();
    auto code = std::make_shared<QString>();
    ++shared->Running;
    auto* t = new TBackThread([auth, url, code] { *url = GetQrCodeUrl(auth.get(), *code); },
                              [shared, url, code] {
                                  --shared->Running;
                                  if (shared->Form)
                                      shared->Form->ShowQrCode(*url, *code);
                              });
    t->Start();
}

void TLoginForm::ShowQrCode(const QString& url, const QString& code)
{
    // Without a new code the last one stays shown and polled.
    if (url.isEmpty())
        return;
    // The polled code changes together with the picture, so a scan of what is shown is what gets
    // confirmed.
    FAuthCode = code;
    const QImage img = MakeQrCodeImage(url);
    ImageQR->clear();
    // Unsmoothed scaling keeps the module edges hard, without grey in between.
    ImageQR->setPixmap(QPixmap::fromImage(img.scaled(ImageQR->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

void TLoginForm::DoCheckLogin()
{
    // One poll at a time: a second one could sign in a second time.
    if (FShared->PollBusy)
        return;
    FShared->PollBusy = true;
    ++FShared->Running;
    auto shared = FShared;
    auto auth = FAuth;
    // Copied, because a refresh may replace FAuthCode while this poll is under way.
    const QString code = FAuthCode;
    auto result = std::make_shared<std::unique_ptr<TLoginResult>>();
    auto* t = new TBackThread(
        [auth, code, result] {
            try {
                if (!auth)
                    return;
                std::unique_ptr<TLoginResult> L = auth->CodeLogin(code);
                if (L && L->Code == 0) {
                    auto copy = std::make_unique<TLoginResult>();
                    copy->AssignFrom(L.get());
                    *result = std::move(copy);
                }
            } catch (const std::exception& e) {
                // Not confirmed yet or not reachable: the next poll follows.
                TLogUtils::Debug(QString(), QStringLiteral("CodeLogin"), QString::fromUtf8(e.what()));
            }
        },
        [shared, result] {
            // Cleared before the early return below, since an unconfirmed poll must also let the
            // next one start.
            shared->PollBusy = false;
            --shared->Running;
            TLoginForm* form = shared->Form;
            // A late confirmation is dropped when the window is gone or the SMS route has already
            // signed in.
            if (!form || !*result || form->FLoginInfo || form->FFinished)
                return;
            form->FLoginInfo = std::move(*result);
            form->FinishLogin();
        });
    t->Start();
}

void TLoginForm::FinishLogin()
{
    if (!FLoginInfo || FFinished)
        return;
    FFinished = true;
    if (FLoginInfo->Name.isEmpty())
        FLoginInfo->Name = FLoginInfo->NickName;
    Timer1->SetEnabled(false);
    TimerVeriCode->SetEnabled(false);
    // Ends the exec loop but does not destroy the form; exec returns only after this method does,
    // so FLoginInfo is still held for SaveToken.
    accept();
    try {
        SaveToken(FLoginInfo->Token);
    } catch (const std::exception& e) {
        // Signed in all the same; the next start asks again.
        TLogUtils::Error(QString(), QStringLiteral("SaveToken"), QString::fromUtf8(e.what()));
    }
}

void TLoginForm::ShowHint(const QString& text) { lblHint->setText(text); }

void TLoginForm::lblSmsClick()
{
    if (!IsMobileNumber(edMob->text())) {
        edMob->setFocus();
        ShowHint(QStringLiteral("手机号码输入有误，请重新输入"));
        return;
    }
    if (FVeriCodeTime > 0)
        return;
    // Sent before the countdown starts.
    QCoreApplication::postEvent(this, new QEvent(SendSmsCodeEvent));
    // Delivers the posted event at once, so SendSmsCode has run to its end when this returns.
    QCoreApplication::sendPostedEvents(this, SendSmsCodeEvent);
    // Counts 60 ticks whatever the send returned; while it is above zero, further clicks send
    // nothing.
    FVeriCodeTime = 60;
    lblSms->setEnabled(false);
    TimerVeriCode->SetEnabled(true);
    lblSms->setText(retryText(FVeriCodeTime));
}

void TLoginForm::SendSmsCode()
{
    try {
        if (!FAuth || FAuth->SendCodeToMob(edMob->text(), 1) != 0)
            ShowHint(busyText());
    } catch (const std::exception& e) {
        TLogUtils::Debug(QString(), QStringLiteral("SendCodeToMob"), QString::fromUtf8(e.what()));
        ShowHint(busyText());
    }
}

void TLoginForm::TimerVeriCodeTimer()
{
    --FVeriCodeTime;
    lblSms->setText(retryText(FVeriCodeTime));
    // The sixtieth tick brings 60 down to 0, enables the label again and replaces the "0S" text
    // just set.
    if (FVeriCodeTime <= 0) {
        lblSms->setEnabled(true);
        lblSms->setText(QStringLiteral("重新获取"));
        TimerVeriCode->SetEnabled(false);
    }
}

void TLoginForm::OKBtnClick()
{
    if (FFinished)
        return;
    std::unique_ptr<TLoginResult> L;
    try {
        if (!FAuth)
            throw Exception(QStringLiteral("no authorization service"));
        L = FAuth->CodeLoginMob(edMob->text().trimmed(), edVerify->text().trimmed(), 1);
    } catch (const std::exception& e) {
        // The window stays open; the user may try again.
        TLogUtils::Debug(QString(), QStringLiteral("CodeLoginMob"), QString::fromUtf8(e.what()));
        ShowHint(busyText());
        return;
    }
    // Only Code 0 signs in. Otherwise FLoginInfo stays unset, so the QR polling carries on beside
    // the next try.
    if (!L || L->Code != 0) {
        // The window stays open and says why, as for the other refusals.
        if (L && !L->Msg.isEmpty())
            ShowHint(L->Msg);
        return;
    }
    FLoginInfo = std::move(L);
    FinishLogin();
}

bool TLoginForm::event(QEvent* e)
{
    if (e->type() == SendSmsCodeEvent) {
        SendSmsCode();
        return true;
    }
    return QDialog::event(e);
}

bool TLoginForm::eventFilter(QObject* watched, QEvent* e)
{
    // The filter sees the press before the label does, even when the label is disabled, hence the
    // isEnabled test. The press is still passed on, so the phone field takes the cursor as usual.
    if (e->type() == QEvent::MouseButtonPress) {
        if (watched == edMob)
            lblHint->clear();
        else if (watched == lblSms && lblSms->isEnabled() && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            lblSmsClick();
    }
    return QDialog::eventFilter(watched, e);
}
