// cad-derive FILE DIR [NAME]: derives a drawing's cache for korvane-cloud. The
// drawing cache service reads FILE (a .dwg or .dxf) into a scratch cache
// below DIR and makes its document, attributes and previews; the document is
// then drawn into a .pvg package with its attributes and area previews.
// DIR receives the files under the metadata store keys they go to:
//   QzDwgViewer/<FP>.Qzcd, .Qzca, .Pvg, QzDwgViewer/Cache/<FP>_NNNN.png
// and "attrib.xml", the attributes' XML text; NAME is the drawing's name as its
// records give it (FILE's by default). What reading found (read in part,
// references not found) goes with them. "ok" is printed.
// Exit status 0 on success; anything else leaves DIR without "attrib.xml",
// and without DIR when the run made it, its last line on the error output
// saying why in the user's words: where the viewer refuses the file itself.
#include "DrawingPackage.h"
#include "HelpOption.h"
#include "InputFile.h"
#include "OrgDrawCacheDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>

#include <cstdio>

namespace {

// What went wrong inside goes to the log first; the last line is what the user reads.
int fail(const QString& words, const QString& detail = QString())
{
    if (!detail.isEmpty())
        std::fprintf(stderr, "  (%s)\n", detail.toLocal8Bit().constData());
    std::fprintf(stderr, "cad-derive: %s\n", words.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: cad-derive FILE DIR [NAME]"))
        return 0;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: cad-derive FILE DIR [NAME]\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const QString name = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
    // A run that fails creates nothing: DIR goes when this run made it, else what the run put into it.
    const bool madeOut = !QFileInfo::exists(out);
    if (!CheckInputFile("cad-derive", argv[1]))
        return 1;
    // A cache of its own below DIR: its registry and drive, nobody else's.
    const QString scratch = out + QStringLiteral("/.scratch");
    bool derived = false;
    const auto undo = qScopeGuard([&] {
        if (!derived)
            QDir(madeOut ? out : scratch).removeRecursively();
    });
    QDir().mkpath(scratch + QStringLiteral("/registry"));
    QDir().mkpath(scratch + QStringLiteral("/drive"));
    qputenv("KORVANE_REGISTRY_DIR", QFile::encodeName(scratch + QStringLiteral("/registry")));
    qputenv("KORVANE_DRIVE_ROOT", QFile::encodeName(scratch + QStringLiteral("/drive")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TDrawingPackageResult r;
    try {
        TOrgDrawCacheDb cache;
        r = DeriveDrawingPackage(cache, file, out, name);
    } catch (const Exception& e) {
        return fail(QStringLiteral("图纸缓存无法建立"), e.Message());
    } catch (const std::exception& e) {
        return fail(QStringLiteral("图纸缓存无法建立"), QString::fromLocal8Bit(e.what()));
    }
    if (!r.Ok)
        return fail(QStringLiteral("无法打开图纸“%1”: %2")
                        .arg(QFileInfo(name.isEmpty() ? file : name).fileName(), r.Reason),
                    r.Detail);
    QDir(scratch).removeRecursively();
    derived = true;
    std::printf("%s\n", qPrintable(QStringLiteral("ok")));
    return 0;
}
