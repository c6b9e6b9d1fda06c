// shxgen: writes our SHX fonts from their text sources.
//   shxgen OUT.shx SOURCE [--hershey FILE.jhf] [--trace-gb2312 FONTFILE FAMILY]
// --hershey adds ASCII 32 to 126 from a Hershey font and the Latin-1 signs
// and letters A0 to FF made from them; --trace-gb2312 adds
// every GB2312 character traced from an outline font (big fonts only).
#include "HelpOption.h"
#include "InputFile.h"
#include "ShxSource.h"
#include "ShxTrace.h"

#include "SysUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

QByteArray ReadAll(const QString& path)
{
    if (const std::string problem = InputFileProblem(QFile::encodeName(path).toStdString()); !problem.empty())
        throw Exception(QString::fromStdString(problem));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: shxgen OUT.shx SOURCE [--hershey FILE.jhf] [--trace-gb2312 FONTFILE FAMILY]"))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: shxgen OUT.shx SOURCE [--hershey FILE.jhf] [--trace-gb2312 FONTFILE FAMILY]\n");
        return 2;
    }
    try {
        TShxSource src = ParseShxSource(ReadAll(args[1]));
        for (int i = 2; i < args.size(); ++i) {
            if (args[i] == QLatin1String("--hershey") && i + 1 < args.size()) {
                const QByteArray jhf = ReadAll(args[++i]);
                AddHersheyGlyphs(src, jhf, 32, 126);
                AddLatin1Glyphs(src, jhf);
            } else if (args[i] == QLatin1String("--trace-gb2312") && i + 2 < args.size()) {
                const QString font = args[++i];
                if (const std::string problem = InputFileProblem(QFile::encodeName(font).toStdString()); !problem.empty())
                    throw Exception(QString::fromStdString(problem));
                const QString family = args[++i];
                // The em box is 100 units of the information record, traced at four times that.
                AddTracedGB2312(src, font, family, 100, 400);
            } else {
                throw Exception(QStringLiteral("unknown argument %1").arg(args[i]));
            }
        }
        QSaveFile out(args[0]);
        if (!out.open(QIODevice::WriteOnly))
            throw Exception(QStringLiteral("cannot write %1: %2").arg(args[0], out.errorString()));
        out.write(WriteShx(src));
        if (!out.commit())
            throw Exception(QStringLiteral("cannot write %1: %2").arg(args[0], out.errorString()));
        std::printf("shxgen: %s, %zu shapes\n", qPrintable(args[0]), src.Shapes.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shxgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
