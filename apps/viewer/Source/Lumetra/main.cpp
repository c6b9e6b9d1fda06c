// lumetra FILE: shows a drawing (DWG, DXF, DWT, .qzdwg) or a .pvg package.
#include "FormViewDwg.h"
#include "InitialEnv.h"
#include "LogUtils.h"
#include "Prompt.h"

#include <QApplication>

int main(int argc, char** argv)
{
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
