// qzeval: evaluates one expression of the macro language and prints its value.
//
//   qzeval EXPR...     the arguments, joined by blanks, are the expression
//
// Angles are in degrees. Exit status: 0 with the value on standard output,
// 1 with the error on standard error, 2 for bad arguments.
#include "Express2.h"
#include "HelpOption.h"
#include "MacroCompile.h"

#include <QStringList>

#include <cstdio>

namespace {
constexpr char kUsage[] = "usage: qzeval EXPR...";
} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        std::fputc('\n', stderr);
        return 2;
    }
    QStringList parts;
    for (int i = 1; i < argc; ++i)
        parts.append(QString::fromLocal8Bit(argv[i]));
    TExpress express;
    const Variant v = express.Cal(parts.join(QLatin1Char(' ')));
    if (express.ErrorNum() != 0) {
        QString msg = QStringLiteral("qzeval: Error %1: %2").arg(express.ErrorNum()).arg(MacroErrorText(express.ErrorNum()));
        if (!express.ErrorMessage().isEmpty())
            msg += QStringLiteral(" (") + express.ErrorMessage() + QLatin1Char(')');
        std::fputs((msg + QLatin1Char('\n')).toUtf8().constData(), stderr);
        return 1;
    }
    try {
        std::fputs((v.ToString() + QLatin1Char('\n')).toUtf8().constData(), stdout);
    } catch (const Exception& e) {
        // an object handed in by a host has no text
        std::fputs(("<" + v.KindName() + ">\n").toUtf8().constData(), stdout);
    }
    return 0;
}
