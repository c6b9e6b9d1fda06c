// tmdl gen FILE [floors=-1,1,2] [per-kind=N] [sprinklers=N] [fittings=N] [seed=N] [axes=0|1] [systems=1|2]
// tmdl info FILE
#include "AzEntity.h"
#include "HelpOption.h"
#include "InputFile.h"
#include "ModelSample.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {
constexpr char kUsage[] = "usage: tmdl gen FILE [floors=A,B] [per-kind=N] [sprinklers=N] [fittings=N] [seed=N] "
                          "[axes=0|1] [systems=1|2]\n       tmdl info FILE";
} // namespace

// Answers 0 for success or help, 1 when the input check or the work fails, and 2 for a wrong
// command line.
int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 3 || (a[1] != QStringLiteral("gen") && a[1] != QStringLiteral("info"))) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    RegisterModelElementClasses();
    try {
        if (a[1] == QStringLiteral("info")) {
            if (!CheckInputFile("tmdl", QFile::encodeName(a[2]).toStdString()))
                return 1;
            // The whole description is built before the first line is printed, so a file that
            // fails halfway leaves no partial output.
            for (const QString& l : DescribeModelFile(a[2]))
                std::printf("%s\n", l.toUtf8().constData());
            return 0;
        }
        TSampleModelOptions o;
        for (int i = 3; i < a.size(); ++i) {
            // Split at the first "=", later ones stay in the value: "floors=-1,1,2" gives "floors"
            // and "-1,1,2". Without "=" the value is empty, which reads as 0 for the numbers but
            // leaves axes on.
            const QString k = a[i].section(QLatin1Char('='), 0, 0), v = a[i].section(QLatin1Char('='), 1);
            // A repeated option replaces the earlier one. An empty value gives a single floor with
            // an empty name, not an empty list.
            if (k == QStringLiteral("floors"))
                o.Floors = v.split(QLatin1Char(','));
            else if (k == QStringLiteral("per-kind"))
                o.PerKind = v.toInt();
            else if (k == QStringLiteral("sprinklers"))
                o.Sprinklers = v.toInt();
            else if (k == QStringLiteral("fittings"))
                o.Fittings = v.toInt();
            else if (k == QStringLiteral("seed"))
                o.Seed = v.toUInt();
            else if (k == QStringLiteral("axes"))
                o.AxisGrid = v != QStringLiteral("0");
            else if (k == QStringLiteral("systems"))
                o.AxisSystems = v.toInt();
            else {
                // Options are all read before writing starts, so an unknown one leaves no file
                // behind.
                std::fprintf(stderr, "tmdl: unknown option %s\n", a[i].toUtf8().constData());
                return 2;
            }
        }
        WriteSampleModel(a[2], o);
        return 0;
    } catch (const Exception& e) {
        // Both handlers fall through to the common answer 1 below.
        std::fprintf(stderr, "tmdl: %s\n", e.Message().toUtf8().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tmdl: %s\n", e.what());
    }
    return 1;
}
