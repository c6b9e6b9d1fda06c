// qzmacro: runs a macro from the command line.
//
//   qzmacro run FILE [--libdir DIR]
//
// FILE is a source (".MAS", read in the ANSI code page) or a compiled macro
// (".MAC", ".BTN"); USES libraries are looked for in DIR. PRINT lines go to
// standard output; a compile or run error, and without a display every
// message box, to standard error; an error as "FILE(LINE): Error N: TEXT",
// FILE being a USES library's file when the error lies there. An HTTPGET or
// HTTPPOST that got no answer, where the macro did not look (ISNULL,
// JSONISNULL, GETLASTERROR), is said at the end and fails the run. Exit
// status: 0 done, 1 compile, load or run error or an unanswered fetch, 2 bad
// arguments.
#include "CodePage.h"
#include "HelpOption.h"
#include "InputFile.h"
#include "SuperMacro.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace {

constexpr char kUsage[] = "usage: qzmacro run FILE [--libdir DIR]";

struct TStdOut : TMacroOutWindow {
    void AddLine(const QString& line) override
    {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
};

void err(const QString& s) { std::fputs((QStringLiteral("qzmacro: ") + s + QLatin1Char('\n')).toUtf8().constData(), stderr); }

int usage()
{
    err(QString::fromLatin1(kUsage));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    QCoreApplication app(argc, argv);  // the pause loop serves its event queue
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.takeFirst() != QLatin1String("run"))
        return usage();
    QString file, libdir;
    bool hasLibdir = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--libdir") && i + 1 < args.size()) {
            libdir = args[++i];
            hasLibdir = true;
        }
        else if (file.isEmpty() && !args[i].startsWith(QLatin1Char('-')))
            file = args[i];
        else
            return usage();
    }
    if (file.isEmpty())
        return usage();
    if (!CheckInputFile("qzmacro", QFile::encodeName(file).toStdString()))
        return 1;
    if (hasLibdir && !CheckInputFolder("qzmacro", QFile::encodeName(libdir).toStdString()))
        return 1;

    TSupperMacro macro;
    TStdOut out;
    macro.SetOutWindow(&out);
    macro.SetLibdir(libdir);
    const QFileInfo info(file);
    if (info.suffix().compare(QLatin1String("MAS"), Qt::CaseInsensitive) == 0) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            err(QStringLiteral("cannot read %1: %2").arg(file, f.errorString()));
            return 1;
        }
        QString text = FromAnsi(f.readAll());
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(text.endsWith(QLatin1String("\r\n")) ? 2 : 1);
        macro.SetMacros(text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))));
        macro.SetMacroName(info.completeBaseName());
        if (macro.ErrorNum() != 0) {
            err(QStringLiteral("%1: Error %2: %3")
                    .arg(macro.CurMacroFile()->ErrorPlace(file))
                    .arg(macro.ErrorNum())
                    .arg(MacroErrorText(macro.ErrorNum())));
            return 1;
        }
    } else {
        TMacroFile probe;
        if (!probe.LoadFromFile(file)) {
            err(QStringLiteral("cannot load %1: %2").arg(file, probe.LoadError()));
            return 1;
        }
        macro.SetLibdir(QString());  // the named file itself, not one of the library folder
        if (!macro.LoadMainMacro(file)) {
            err(QStringLiteral("cannot load %1").arg(file));
            return 1;
        }
        macro.SetLibdir(libdir);
    }
    QString unanswered;
    macro.OnRunEnd = [&](TMacro*) { unanswered = macro.UnansweredFetch(); };
    if (!macro.Run()) {
        // Said as a compile error is: where it lies (the library's file for an
        // error inside a USES library), its number and text, then the evaluator's reason.
        const QString library = macro.ErrorLibraryFile();
        const QString detail = macro.TExpress::ErrorMessage();
        err(QStringLiteral("%1(%2): Error %3: %4")
                .arg(library.isEmpty() ? file : library)
                .arg(macro.ErrorLine())
                .arg(macro.ErrorNum())
                .arg(MacroErrorText(macro.ErrorNum()) +
                     (detail.isEmpty() ? QString() : QString::fromUtf8("（%1）").arg(detail))));
        return 1;
    }
    if (!unanswered.isEmpty()) {
        err(QStringLiteral("%1: %2，宏没有用 ISNULL 检查").arg(file, unanswered));
        return 1;
    }
    return 0;
}
