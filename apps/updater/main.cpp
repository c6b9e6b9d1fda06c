// OffLineUpdate: installs the upgrade files Nimbra has downloaded. Started by
// the client with its nine arguments; "--yes" installs without asking.
#include "HelpOption.h"
#include "OffLineUpdateForm.h"
#include "QtTranslations.h"
#include "SysFuns.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

// Runs the update form in one event loop and turns the outcome into the exit code: 0 after an
// installation, 1 otherwise, 2 for refused arguments.
KV_FILE_VERSION_INFO("1.0.0.0")

int main(int argc, char** argv)
{
    // Answered before QApplication exists, so the usage text needs no display.
    if (AnswerHelp(argc, argv, "usage: OffLineUpdate PROGRAM TITLE MACHINE EDITION VERSION \" \" SECONDS PID WINDOW [--yes] (started by Nimbra after an upgrade is downloaded)"))
        return 0;
    QApplication app(argc, argv);
    InstallQtTranslations();
    TUpdaterArgs args;
    QString error;
    if (!ParseUpdaterArgs(app.arguments().mid(1), args, error)) {
        std::fprintf(stderr, "OffLineUpdate: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    TOffLineUpdateForm form(args);
    // Stands if the window is closed without Done reporting a result.
    int code = 1;
    QObject::connect(&form, &TOffLineUpdateForm::Done, &app, [&](int c) {
        code = c;
        app.quit();
    });
    form.show();
    // Waits for the event loop: app.quit() called before exec() has no effect, and the program
    // would stay open.
    if (args.Yes)
        QTimer::singleShot(0, &form, [&] {
            code = form.Install() ? 0 : 1;
            app.quit();
        });
    app.exec();
    return code;
}
