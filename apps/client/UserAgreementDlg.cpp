/*
 * Shows the agreement page in a modal dialog and remembers in the ini that it was accepted.
 * RunAGreementDlg is the entry: it reads the IsFirst flag, runs the dialog if needed and clears
 * the flag on acceptance. The constructor starts loading the page through Navigate, which hands
 * web addresses to a background thread and returns at once, so the dialog is usable before the
 * text arrives.
 */
#include "UserAgreementDlg.h"

#include "HttpClientbase.h"
#include "ServiceDefaults.h"
#include "SysIni.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <thread>

namespace {
const QString SectionSystem = QStringLiteral("System");
constexpr int32_t PageTimeOut = 15000;
} // namespace

QString DefaultAgreementUrl() { return DefaultCloudHost() + QStringLiteral("/agreement.html"); }

TUserAgreementDlg::TUserAgreementDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("用户需知"));
    resize(679, 494);
    wbAgreement = new QTextBrowser(this);
    wbAgreement->setObjectName(QStringLiteral("wbAgreement"));
    // Links stay inside the dialog's text; nothing is opened outside.
    wbAgreement->setOpenLinks(false);
    chkAgree = new QCheckBox(QStringLiteral("同意以上相关协议"), this);
    chkAgree->setObjectName(QStringLiteral("chkAgree"));
    btnOK1 = new QPushButton(QStringLiteral("确认"), this);
    btnOK1->setObjectName(QStringLiteral("btnOK1"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(chkAgree);
    bottom->addStretch();
    bottom->addWidget(btnOK1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wbAgreement, 1);
    layout->addLayout(bottom);
    // Confirming with the box unticked closes the dialog as Rejected, the same result as closing
    // the window.
    connect(btnOK1, &QPushButton::clicked, this, [this] { done(chkAgree->isChecked() ? Accepted : Rejected); });
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    Navigate(SysIni().ReadString(SectionSystem, QStringLiteral("AgreementUrl"), DefaultAgreementUrl()));
}

void TUserAgreementDlg::Navigate(const QString& url)
{
    const QUrl u(url);
    if (u.isLocalFile()) {
        wbAgreement->setSource(u);
        return;
    }
    if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) {
        wbAgreement->setPlainText(QStringLiteral("无法打开页面: ") + url);
        return;
    }
    // The dialog may be gone before the request ends, so the thread holds a QPointer, which turns
    // null when the browser is destroyed.
    QPointer<QTextBrowser> browser = wbAgreement;
    std::thread([browser, url] {
        THttpRequest r(SplitUrl(url), QStringLiteral("GET"));
        r.SetTimeOut(PageTimeOut);
        const bool ok = r.Send() && r.Status() == 200;
        const QString html = ok ? QString::fromUtf8(r.Body()) : QString();
        if (!QCoreApplication::instance())
            return;
        // Widgets may be touched on the main thread only, so the result is queued to the
        // application object, and the browser is tested there, where it is also destroyed.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [browser, html, url] {
            if (!browser)
                return;
            if (html.isEmpty())
                browser->setPlainText(QStringLiteral("无法打开页面: ") + url);
            else
                browser->setHtml(html);
        });
    }).detach();
}

bool TUserAgreementDlg::RunAGreementDlg()
{
    // A missing entry counts as true, so a new installation sees the dialog; refusing leaves the
    // entry alone and the question returns at the next start.
    if (!SysIni().ReadBoolean(SectionSystem, QStringLiteral("IsFirst"), true))
        return true;
    TUserAgreementDlg dlg;
    if (dlg.exec() != Accepted)
        return false;
    SysIni().WriteBoolean(SectionSystem, QStringLiteral("IsFirst"), false);
    return true;
}
