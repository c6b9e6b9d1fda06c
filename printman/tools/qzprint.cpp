#include "HelpOption.h"
#include "Prompt.h"
#include "QzprintRun.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A command line answers no box: messages go to standard error.
class TStderrPrompt : public IPromptService {
public:
    int MessageBox(const QString& text, const QString&, unsigned flags) override
    {
        std::fprintf(stderr, "qzprint: %s\n", text.toLocal8Bit().constData());
        return PromptEscapeButton(flags);
    }
};

// Standard error carries the program's own words only: Qt's notes about its
// platform (a window shown where the platform has no windows) are dropped.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qzprint: %s\n", msg.toLocal8Bit().constData());
        std::abort();
    }
}

// Whether a window system is named for Qt to connect to.
bool HasDisplay()
{
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* s = std::getenv(v); s && *s)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: qzprint pdf|xlsx|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT]\n       qzprint pdf|preview --report [--libdir DIR] [--doc FILE --table NAME] (--def FUNCTION | --type N) [OUT.pdf]\n       qzprint pdf|xlsx|preview FILE.PTB --doc FILE [--libdir DIR] [OUT]"))
        return 0;
    // Files are written without a screen; only the preview is a window.
    if (!HasDisplay()) {
        if (argc > 1 && std::strcmp(argv[1], "preview") == 0) {
            std::fprintf(stderr, "%s\n", QStringLiteral("qzprint: 预览需要显示器：没有设置 DISPLAY").toLocal8Bit().constData());
            return 1;
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    qInstallMessageHandler(QuietQt);
    QApplication app(argc, argv);
    SetPromptService(std::make_shared<TStderrPrompt>());
    return QzprintRun(app.arguments().mid(1));
}
