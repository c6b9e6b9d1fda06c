// lumetra FILE: shows a drawing (DWG, DXF, DWT, .qzdwg) or a .pvg package.
#include "FormViewDwg.h"
#include "InitialEnv.h"
#include "LogUtils.h"
#include "Prompt.h"

#include <QApplication>

#include <malloc.h>

int main(int argc, char** argv)
{
    // The drawing is loaded on a worker thread. A thread's own malloc arena
    // grows a page at a time, which made a large load half as slow again as
    // on the main thread; one arena for all, set before any thread starts.
    mallopt(M_ARENA_MAX, 1);
    QApplication app(argc, argv);
    InitialEnvironment();
    const QString arg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (IsModelArgument(arg)) {
        // The building model's 3D floor view is not part of this build yet.
        const QString msg = QStringLiteral("暂不能显示三维模型文件: ") + arg;
        TLogUtils::Error(QString(), QStringLiteral("Show3DFIle"), msg);
        PromptMessageBox(msg, QStringLiteral("提示"), MB_OK | MB_ICONWARNING);
        return 2;
    }
    auto* form = new TFormViewDwg(arg);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    const int rc = app.exec();
    delete form;
    return rc;
}
