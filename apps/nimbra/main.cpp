// nimbra: the cloud-disk client. A tray program: the agreement on the first
// run, one instance per user, then the hidden main window that signs in and
// keeps the cloud folder in step.
#include "ClientStartup.h"
#include "HelpOption.h"
#include "MainForm.h"
#include "NamedMutex.h"
#include "Paths.h"
#include "QtTranslations.h"
#include "SysFuns.h"
#include "UserAgreementDlg.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

KV_FILE_VERSION_INFO("0.1.0.0")

namespace {

// What Nimbra says (on its error output, "nimbra: " before it) when its user
// agreement was not accepted; scripts/run looks for it.
constexpr const char* AgreementNotAcceptedText =
    "用户需知未同意（未勾选“同意以上相关协议”就按了“确认”，或关闭了窗口），程序结束；下次启动时再次显示用户需知";

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: nimbra (the cloud-disk client: lives in the system tray; takes no arguments)"))
        return 0;
    QApplication app(argc, argv);
    InstallQtTranslations();
    // Tests run the work tick faster than once a second.
    if (const int tick = qEnvironmentVariableIntValue("KORVANE_NIMBRA_TICK_MS"); tick > 0)
        TMainForm::WorkInterval = tick;
    // ... and may let a file settle for another time than a user's.
    if (const QByteArray settle = qgetenv("KORVANE_NIMBRA_SETTLE_MS"); !settle.isEmpty())
        TMainForm::SettleInterval = settle.toInt();
    // ... and bound the wait for a file that keeps changing otherwise than the setting does.
    if (const QByteArray changing = qgetenv("KORVANE_NIMBRA_CHANGING_MS"); !changing.isEmpty())
        TMainForm::ChangingLimit = changing.toInt();
    app.setQuitOnLastWindowClosed(false);
    if (!TUserAgreementDlg::RunAGreementDlg()) {
        // Not a failure: the user chose so. Said, since no window is left to say it.
        std::fprintf(stderr, "nimbra: %s\n", AgreementNotAcceptedText);
        return 0;
    }
    RegisterAutoRun();
    // Held until the process ends; a second instance leaves without a word.
    const TNamedMutex once(QFileInfo(ProgramFileName()).completeBaseName());
    if (once.AlreadyExists())
        return 0;
    WriteDefaultSettings();
    RegisterAuthorizeService();
    TMainForm form;
    form.OnTerminate = [&app] { app.quit(); };
    return app.exec();
}
