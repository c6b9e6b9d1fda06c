// shellhost [FOLDER]: the stand-in file explorer, opened on FOLDER (the home folder by default).
// One window per folder: a second start on a folder brings the running window forward and ends.
#include "HelpOption.h"
#include "NamedMutex.h"
#include "QtTranslations.h"
#include "ShellHostForm.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <cstdio>

namespace {

// Sent by a second start: show the folder again and come to the front.
constexpr uint32_t WM_SHOWHOST = WM_USER + 0x51;

// The name of the folder's window and lock; the same folder however it was written.
QString hostName(const QString& folder)
{
    const QByteArray path = QDir::cleanPath(QDir(folder).absolutePath()).toUtf8();
    return QStringLiteral("shellhost-") +
           QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex());
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: shellhost [FOLDER] (the home folder by default)"))
        return 0;
    TShellHostForm::PrepareApplication();
    QApplication app(argc, argv);
    TShellHostForm::FitToPlatform();
    InstallQtTranslations();
    const QStringList args = QApplication::arguments();
    const QString folder = QDir::cleanPath(QDir(args.size() > 1 ? args[1] : QDir::homePath()).absolutePath());
    const QString name = hostName(folder);
    const TNamedMutex once(name);
    if (once.AlreadyExists()) {
        // The first one may still be opening its window.
        QDeadlineTimer deadline(5000);
        do {
            if (const HWND running = FindWindow(name)) {
                PostMessage(running, WM_SHOWHOST, 0, 0);
                return 0;
            }
            QThread::msleep(50);
        } while (!deadline.hasExpired());
        return 0;
    }
    TShellHostForm form(folder);
    // A folder that cannot be shown is said in the window and on the error
    // output, and the run ends with status 1.
    const QString problem = form.FolderProblem();
    if (!problem.isEmpty())
        std::fprintf(stderr, "shellhost: %s\n", problem.toUtf8().constData());
    const TWindowHandle handle(
        [&form, folder](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_CLOSE)
                form.close();
            if (msg == WM_SHOWHOST) {
                if (form.Folder() != folder)
                    form.OpenFolder(folder);
                form.showNormal();
                form.raise();
                form.activateWindow();
            }
            return 0;
        },
        name);
    form.show();
    const int rc = QApplication::exec();
    return rc != 0 ? rc : problem.isEmpty() ? 0 : 1;
}
