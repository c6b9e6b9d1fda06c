// lumetra FILE: shows a drawing (DWG, DXF, DWT, .qzdwg), a .pvg package or a
// building model (.TMDL) floor by floor in 3D.
#include "FormViewDwg.h"
#include "FrmShow3D.h"
#include "HelpOption.h"
#include "InitialEnv.h"
#include "LogUtils.h"
#include "Prompt.h"
#include "WindowPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include <malloc.h>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: lumetra [FILE] (a DWG, DXF, DWT or .qzdwg drawing, a .pvg package or a .TMDL model)"))
        return 0;
    // The huge-page heap costs a second start (about 30 ms loading the
    // program's libraries again); it pays off only on a file large enough
    // for its drawing to touch hundreds of megabytes.
    struct stat file {};
    if (argc > 1 && ::stat(argv[1], &file) == 0 && file.st_size >= 4 * 1024 * 1024)
        UseHugePageHeap(argv);
    // The drawing is loaded on a worker thread. A thread's own malloc arena
    // grows a page at a time, which made a large load half as slow again as
    // on the main thread; one arena for all, set before any thread starts.
    mallopt(M_ARENA_MAX, 1);
    QApplication app(argc, argv);
    // Drawings and models are drawn with OpenGL, which only a desktop shows.
    if (!PlatformComposesOpenGL()) {
        std::fprintf(stderr, "lumetra: 无法在 Qt 平台“%s”上显示图纸：需要图形桌面（X11 或 Wayland）\n",
                     QGuiApplication::platformName().toUtf8().constData());
        return 1;
    }
    InitialEnvironment();
    const QString arg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (IsModelArgument(arg)) {
        // The model's floor view is modal; the program ends when it closes.
        QString msg;
        try {
            TShow3DForm::Show3DFIle(arg);
            return 0;
        } catch (const Exception& e) {
            msg = e.Message();
        } catch (const std::exception& e) {
            msg = QString::fromLocal8Bit(e.what());
        }
        TLogUtils::Error(QString(), QStringLiteral("Show3DFIle"), arg + QStringLiteral(": ") + msg);
        PromptMessageBox(msg, QStringLiteral("提示"), MB_OK | MB_ICONERROR);
        return 1;
    }
    auto* form = new TFormViewDwg(arg);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    const int rc = app.exec();
    // Closed while the drawing still loads: its reader is stopped, and what
    // the load would bring is not wanted. The window must not wait for it
    // (a large conversion ran on for seconds, invisible); the cache writes
    // its files whole or not at all, so ending here loses nothing.
    QElapsedTimer waited;
    waited.start();
    while (!form->LoadFinished() && waited.elapsed() < 300) {
        KillReaderHelpers();
        QThread::msleep(10);
    }
    if (!form->LoadFinished()) {
        KillReaderHelpers();
        TLogUtils::Info(QString(), QStringLiteral("Close"), QStringLiteral("closed while loading"));
        std::fflush(nullptr);
        // a file found unreadable ends with a failing code on this road too
        std::_Exit(rc != 0 ? rc : form->ExitCode());
    }
    const int code = rc != 0 ? rc : form->ExitCode();
    delete form;
    return code;
}
