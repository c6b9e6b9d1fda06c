// cad-derive FILE DIR: derives a drawing's cache for korvane-cloud. The
// drawing cache service reads FILE (a .dwg or .dxf) into a scratch cache
// below DIR and makes its document, attributes and previews; the document is
// then drawn into a .pvg package with its attributes and area previews.
// DIR receives the files under the metadata store keys they go to:
//   QzDwgViewer/<FP>.Qzcd, .Qzca, .Pvg, QzDwgViewer/Cache/<FP>_NNNN.png
// and "attrib.xml", the attributes' XML text. The fingerprint is printed.
// Exit status 0 on success; anything else leaves DIR without "attrib.xml",
// and without DIR when the run made it.
#include "DrawIntf.h"
#include "DrawRecordPlayer.h"
#include "Document.h"
#include "Entity.h"
#include "HelpOption.h"
#include "InputFile.h"
#include "OrgDrawCacheDb.h"
#include "Paths.h"
#include "PvgPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScopeGuard>

#include <cstdio>

namespace {

bool copyTo(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int fail(const QString& msg)
{
    std::fprintf(stderr, "cad-derive: %s\n", msg.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: cad-derive FILE DIR"))
        return 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: cad-derive FILE DIR\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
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
    try {
        TOrgDrawCacheDb cache;
        TDocument doc;
        TDrawAttrib attrib;
        if (!cache.LoadFile(file, &doc, &attrib, true)) {
            // Read without an error but nothing in it: the viewer shows an empty
            // sheet, so that sheet is its cache.
            if (doc.Entities().Count() != 0)
                return fail(QStringLiteral("cannot read ") + file);
            cache.SaveAttrib(file, cache.GetFingerprint(file), &doc, &attrib);
        }
        const QString fp = attrib.Fingerprint;
        if (!TOrgDrawCacheDb::IsFingerprint(fp))
            return fail(QStringLiteral("no fingerprint"));
        const QString FP = fp.toUpper();
        const QString keys = out + QStringLiteral("/QzDwgViewer/");
        if (!copyTo(cache.GetDocFileName(fp), keys + FP + QStringLiteral(".Qzcd")) ||
            !copyTo(cache.GetAttribFileName(fp), keys + FP + QStringLiteral(".Qzca")))
            return fail(QStringLiteral("cache files missing"));
        const QString kind = QLatin1String(TOrgDrawCacheDb::AreaImgKind);
        std::vector<QByteArray> images;
        for (int n = 0; n <= attrib.Areas()->Count(); ++n) {
            const QString name = fp + QStringLiteral("_%1").arg(n, 4, 10, QLatin1Char('0'));
            const QString res = cache.GetResFileName(name, kind);
            if (!QFileInfo::exists(res)) {
                if (n > 0)
                    images.emplace_back();
                continue;
            }
            copyTo(res, keys + QStringLiteral("Cache/") + FP + QStringLiteral("_%1.png").arg(n, 4, 10, QLatin1Char('0')));
            if (n > 0)
                images.push_back(readAll(res));
        }
        // The package: the document drawn through the record writer.
        TMemoryStream records;
        TPVGRecordWriter w(records);
        for (TObject* o : doc.Entities())
            static_cast<TEntity*>(o)->Draw(w);
        w.Finish();
        // a fast level: the package is made while the user waits for the preview
        WritePvgPackage(keys + FP + QStringLiteral(".Pvg"), records.ToBytes(), &attrib, images, 1);
        QSaveFile xml(out + QStringLiteral("/attrib.xml"));
        const QByteArray text = attrib.GetXMLText().toUtf8();
        if (!xml.open(QIODevice::WriteOnly) || xml.write(text) != text.size() || !xml.commit())
            return fail(QStringLiteral("cannot write attrib.xml"));
    } catch (const Exception& e) {
        return fail(e.Message());
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
    QDir(scratch).removeRecursively();
    derived = true;
    std::printf("%s\n", qPrintable(QStringLiteral("ok")));
    return 0;
}
