// The login window: a QR code of the scan-login address that the client polls
// in the background until the scan is confirmed, and the SMS way (mobile
// number, SMS code). Either way ends the modal run with a login result, which
// is saved for the next start.
#pragma once

#include "AuthorizeClient.h"

#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

// Private window message: send the SMS code.
constexpr int WM_SENDSMSCODE = 0x101E;

// A timer of the window. Tests set it to manual and give the ticks themselves.
class TFormTimer : public QObject {
public:
    TFormTimer(int interval, bool enabled, QObject* parent);
    void SetEnabled(bool v);
    bool Enabled() const { return FEnabled; }
    // Manual: the clock never runs; only Fire ticks.
    void SetManual(bool v);
    // One tick, when enabled.
    void Fire();
    std::function<void()> OnTimer;

private:
    QTimer FClock;
    bool FEnabled = false;
    bool FManual = false;
};

// The QR code of a text: UTF-8, quiet zone of 4 modules, one pixel per module,
// black for a set module. A null image for an empty text.
QImage MakeQrCodeImage(const QString& text);

class TLoginForm : public QDialog {
public:
    // auth: the authorization service; the registered "Authorize" when null.
    explicit TLoginForm(std::shared_ptr<IAuthorize> auth = nullptr);
    ~TLoginForm() override;

    // The entry point: the saved login when it is still accepted (no window),
    // else the window, modal. True with a login result owned by the caller.
    static bool Login(std::unique_ptr<TLoginResult>& LoginInfo);

    // Period of both timers in ms; tests shorten it.
    static int TickInterval;

    // The login result of a successful run; the caller takes it over.
    std::unique_ptr<TLoginResult> TakeLoginInfo() { return std::move(FLoginInfo); }
    const TLoginResult* LoginInfo() const { return FLoginInfo.get(); }
    const QString& AuthCode() const { return FAuthCode; }
    int32_t VeriCodeTime() const { return FVeriCodeTime; }
    int32_t RefreshCount() const { return FRefreshCount; }
    // A code fetch or a poll is running in the background.
    bool Busy() const;

    QLabel* ImageQR;
    QLabel* Label3;
    QTabWidget* PageControl1;
    QWidget* TabSheet2;
    QLineEdit* edMob;
    QLineEdit* edVerify;
    QLabel* lblSms;
    QLabel* lblHint;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    TFormTimer* Timer1;
    TFormTimer* TimerVeriCode;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    struct TShared;

    static bool IsMobileNumber(const QString& Text);
    // Runs in the background: the scan-login address with a new code, or ""
    // (the error logged) when no code could be had.
    static QString GetQrCodeUrl(IAuthorize* auth, QString& code);
    void DoRefreshQrCode();
    void DoCheckLogin();
    void FinishLogin();
    void Timer1Timer();
    void TimerVeriCodeTimer();
    void lblSmsClick();
    void SendSmsCode();
    void OKBtnClick();
    void ShowQrCode(const QString& url, const QString& code);
    void ShowHint(const QString& text);

    std::shared_ptr<IAuthorize> FAuth;
    int32_t FRefreshCount = 0;
    int32_t FCheckCount = 0;
    QString FAuthCode;
    std::unique_ptr<TLoginResult> FLoginInfo;
    int32_t FVeriCodeTime = 0;
    bool FFinished = false;
    std::shared_ptr<TShared> FShared;
};
