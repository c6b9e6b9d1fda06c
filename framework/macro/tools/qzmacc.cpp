// qzmacc: compiles a macro source into a compiled macro file, or lists one.
//
//   qzmacc [--libdir DIR] SOURCE.MAS -o OUT.MAC   compile (USES libraries are looked for in DIR)
//   qzmacc --dump FILE.MAC                        list the name, the function entries and the instructions
//
// In the listing "·" stands for a blank and "—" for an empty text. Exit status:
// 0 done, 1 compile, load or write error, 2 bad arguments.
#include "HelpOption.h"
#include "InputFile.h"
#include "MacroCompile.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

constexpr char kUsage[] = "usage: qzmacc [--libdir DIR] SOURCE.MAS -o OUT.MAC | qzmacc --dump FILE.MAC";

void out(const QString& s) { std::fputs((s + QLatin1Char('\n')).toUtf8().constData(), stdout); }
void err(const QString& s) { std::fputs((QStringLiteral("qzmacc: ") + s + QLatin1Char('\n')).toUtf8().constData(), stderr); }

int usage()
{
    err(QString::fromLatin1(kUsage));
    return 2;
}

QString shown(const QString& s)
{
    if (s.isEmpty())
        return QStringLiteral("—");
    QString t = s;
    return t.replace(QLatin1Char(' '), QChar(0x00B7));
}

int dump(const QString& file)
{
    if (!CheckInputFile("qzmacc", QFile::encodeName(file).toStdString()))
        return 1;
    TMacroFile mac;
    if (!mac.LoadFromFile(file)) {
        err(QStringLiteral("cannot load %1: %2").arg(file, mac.LoadError()));
        return 1;
    }
    out(QStringLiteral("name: ") + mac.FileName());
    out(QStringLiteral("functions: %1").arg(mac.FuncEnter().Count()));
    for (int i = 0; i < mac.FuncEnter().Count(); ++i)
        out(QStringLiteral("  %1 -> %2").arg(mac.FuncEnter().Name(i)).arg(mac.FuncEnter().Value(i)));
    out(QStringLiteral("instructions: %1").arg(mac.Macro().size()));
    out(QStringLiteral("%1 %2 %3 %4  %5  %6")
            .arg(QStringLiteral("no."), 5)
            .arg(QStringLiteral("line"), 5)
            .arg(QStringLiteral("opcode"), 6)
            .arg(QStringLiteral("Int1"), 6)
            .arg(QStringLiteral("Str1"), -20)
            .arg(QStringLiteral("Str2")));
    int no = 0;
    for (const TMacroLine& l : mac.Macro())
        out(QStringLiteral("%1 %2 %3 %4  %5  %6")
                .arg(++no, 5)
                .arg(l.LineNum, 5)
                .arg(l.cmd, 6)
                .arg(l.Int1, 6)
                .arg(shown(l.Str1), -20)
                .arg(shown(l.Str2)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.size() == 2 && args[0] == QLatin1String("--dump"))
        return dump(args[1]);

    QString libdir, source, output;
    bool hasLibdir = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--libdir") && i + 1 < args.size()) {
            libdir = args[++i];
            hasLibdir = true;
        }
        else if (args[i] == QLatin1String("-o") && i + 1 < args.size())
            output = args[++i];
        else if (source.isEmpty() && !args[i].startsWith(QLatin1Char('-')))
            source = args[i];
        else
            return usage();
    }
    if (source.isEmpty() || output.isEmpty())
        return usage();
    if (!CheckInputFile("qzmacc", QFile::encodeName(source).toStdString()))
        return 1;
    // A library folder that is not there would only show as a missing library
    // (or not at all, for a source without USES).
    if (hasLibdir && !CheckInputFolder("qzmacc", QFile::encodeName(libdir).toStdString()))
        return 1;

    TMacroFile mac;
    mac.SetLibdir(libdir);
    const int32_t e = mac.LoadFromSourceFile(source);
    if (e != 0) {
        if (e == 10 && mac.ErrorLineNum() == 0)
            err(QStringLiteral("%1: Error 10: %2").arg(source, MacroErrorText(10)));
        else
            err(QStringLiteral("%1: Error %2: %3")
                    .arg(mac.ErrorPlace(source))
                    .arg(e)
                    .arg(MacroErrorText(e) +
                         (mac.ErrorDetail().isEmpty() ? QString() : QString::fromUtf8("（%1）").arg(mac.ErrorDetail()))));
        return 1;
    }
    if (!mac.SaveToFile(output)) {
        err(QStringLiteral("cannot write %1").arg(output));
        return 1;
    }
    out(QStringLiteral("%1: %2 instructions, %3 functions").arg(output).arg(mac.Macro().size()).arg(mac.FuncEnter().Count()));
    return 0;
}
