// sample_project: the batch print dialog's sample project (SampleProjectRun.h).
#include "HelpOption.h"
#include "SampleProjectRun.h"

#include <QApplication>

#include <cstring>

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, SampleProjectUsage))
        return 0;
    // Writing needs no display: the build runs it. A print table makes
    // widgets of its own, so the application is a widget one, offscreen.
    if (argc == 2 && std::strncmp(argv[1], "--", 2) != 0)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return SampleProjectRun(app.arguments().mid(1));
}
