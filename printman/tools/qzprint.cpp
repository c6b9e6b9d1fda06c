#include "Prompt.h"
#include "QzprintRun.h"

#include <QApplication>

#include <cstdio>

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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SetPromptService(std::make_shared<TStderrPrompt>());
    return QzprintRun(app.arguments().mid(1));
}
