// A drawing's preview under Xvfb, one run each, for the sample drawing
// sample_AC1032.dwg and a generated drawing of 200,000 lines (an R12 DXF: no
// DWG writer is at hand here):
//   ReaderAlone  the reader helper reading the file alone (as bench_dwg_import)
//   Cold         cad-derive into an empty cache, the files put where the
//                client's fetch puts them, then DoPreview until the picture
//                and the area thumbnails show
//   Warm         DoPreview with the cache in place
// Goals: Cold at most 3 x ReaderAlone, Warm at most 0.05 x ReaderAlone.
// Before timing, each drawing's cache is derived and its preview must show
// the picture, and the reader alone must read it to its end record (a
// failure gives exit code 1).
//   xvfb-run -a build/bin/bench_dwg_preview
#include "FixtureDrawing.h"
#include "CadReadProcess.h"
#include "LocalFileDb.h"
#include "Paths.h"
#include "PreviewHandler.h"
#include "PreviewOpen.h"
#include "uPreViewDWG.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <unistd.h>

namespace {

// Root holds the placed drawings, Work takes cad-derive's output and Cache is where derive moves
// it. Db is owned here; Pane is borrowed from main.
struct TSetup {
    QString Root, Cache, Work;
    std::unique_ptr<TLocalFileDb> Db;
    QWidget* Pane = nullptr;
};
// Points to a local of main, set before the first check. The helpers below use it without testing
// for null, so they must not run earlier.
TSetup* g;

QString generatedDrawing(const QString& path, int lines)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QByteArray out = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < lines; ++i) {
        const double x = (i % 450) * 100.0, y = (i / 450) * 100.0;
        // arg() writes a double with six significant digits. The largest values at 200,000 lines
        // are 44,980 and 44,460, so nothing is rounded; coordinates from 1,000,000 up would come
        // out in exponent form.
        out += QStringLiteral("0\nLINE\n8\n0\n10\n%1\n20\n%2\n30\n0.0\n11\n%3\n21\n%4\n31\n0.0\n")
                   .arg(x).arg(y).arg(x + 80).arg(y + 60).toLatin1();
        // Written out in pieces of about 1 MiB, so the text of the whole drawing is not held in
        // memory; the rest follows after the loop.
        if (out.size() > (1 << 20)) {
            f.write(out);
            out.clear();
        }
    }
    out += "0\nENDSEC\n0\nEOF\n";
    f.write(out);
    return path;
}

// The drawing in the cloud folder with its index row, under ".dwg" (the
// preview reads only the cache); its cloud path.
QString place(const QString& source)
{
    // Just the last suffix is replaced: lines200k.dxf becomes lines200k.dwg, with its content
    // unchanged.
    const QString name = QFileInfo(source).completeBaseName() + QStringLiteral(".dwg");
    // QFile::copy does not overwrite, and the same drawing is placed again by the check, Cold and
    // Warm.
    QFile::remove(g->Root + QLatin1Char('/') + name);
    QFile::copy(source, g->Root + QLatin1Char('/') + name);
    TFileIndex index;
    // The leading slash is relied on by preview, which joins Root and this path without a
    // separator.
    index.Path = QLatin1Char('/') + name;
    index.DataVer = 1;
    g->Db->UpdateFileIndex(index.Path, index);
    return index.Path;
}

// cad-derive's files into the cache as the client lands them, and the record into the row.
bool derive(const QString& source, const QString& cloudPath)
{
    // Both folders are emptied, so Cold starts without a cache and no file of another drawing is
    // moved in with this one's. The cache therefore holds one drawing at a time.
    QDir(g->Cache).removeRecursively();
    QDir(g->Work).removeRecursively();
    QDir().mkpath(g->Cache);
    if (QProcess::execute(QStringLiteral(CAD_DERIVE_BIN), {source, g->Work}) != 0)
        return false;
    // The closing slash belongs to the prefix, so that cutting it off leaves a relative key.
    const QString keys = g->Work + QStringLiteral("/QzDwgViewer/");
    for (QDirIterator it(keys, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        const QString key = file.mid(keys.size());
        // Keys under "Cache/" lose these six characters and go into the Cache subfolder:
        // "Cache/a/b" is looked up there as "a/b". Other keys are kept whole and go into the cache
        // folder itself.
        const QString to = key.startsWith(QLatin1String("Cache/"))
                               ? SharedFileName(g->Cache + QStringLiteral("/Cache"), key.mid(6))
                               : SharedFileName(g->Cache, key);
        // rename does not create folders, so the target's folder must exist first.
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::rename(file, to);
    }
    QFile xml(g->Work + QStringLiteral("/attrib.xml"));
    if (!xml.open(QIODevice::ReadOnly))
        return false;
    QJsonObject rec{{QStringLiteral("Name"), cloudPath},
                    {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                    {QStringLiteral("Meta"), QString::fromUtf8(xml.readAll())}};
    g->Db->SetFileMetaData(cloudPath, QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("1"), rec}}).toJson()));
    return true;
}

// Shows the drawing in the pane and tells whether its picture is visible. The events are handled
// before the look at the label, and the look comes before Unload and ObjRelease, after which obj
// is not used again.
bool preview(const QString& cloudPath)
{
    TComPreviewHandler* obj = OpenPreview(g->Root + cloudPath, g->Pane);
    QApplication::processEvents();
    auto* image = g->Pane->findChild<QLabel*>(QStringLiteral("Image1"));
    // isVisible also needs the parents to be shown, so this depends on main having shown the pane.
    // A missing label counts as no picture.
    const bool shown = image && image->isVisible();
    obj->Unload();
    obj->ObjRelease();
    return shown;
}

void ReaderAlone(benchmark::State& state, QString path)
{
    const TCadReadSetup s = TCadReadSetup::Default();
    for (auto _ : state) {
        TCadReadResult r = RunCadReader(s.Node, {s.HelperDir + QStringLiteral("/cadread.mjs"), path, QStringLiteral("--no-output")},
                                        {}, 600000);
        benchmark::DoNotOptimize(r.End);
    }
}

void Cold(benchmark::State& state, QString path)
{
    // Copying the drawing and writing its index row are not timed. Each round then times emptying
    // the cache, cad-derive, moving its files and the preview; if derive fails, the preview is not
    // tried.
    const QString cloudPath = place(path);
    for (auto _ : state)
        if (!derive(path, cloudPath) || !preview(cloudPath))
            state.SkipWithError("no picture");
}

void Warm(benchmark::State& state, QString path)
{
    const QString cloudPath = place(path);
    // Derives its own cache before the loop, since the last one derived may be of another drawing.
    // After an error here the loop runs no rounds.
    if (!derive(path, cloudPath))
        state.SkipWithError("no cache");
    for (auto _ : state)
        if (!preview(cloudPath))
            state.SkipWithError("no picture");
}

void CheckPreview(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    bool shown = false;
    try {
        const QString cloudPath = place(path);
        // A failed derive and a preview without a picture both leave shown false and end in the
        // same message, "no picture".
        shown = derive(path, cloudPath) && preview(cloudPath);
    } catch (const ECadReadError& e) {
        sidebyside::Stop(QStringLiteral("%1: the preview failed: %2").arg(name, e.Message).toStdString());
    } catch (const std::exception& e) {
        sidebyside::Stop(name.toStdString() + ": the preview failed: " + e.what());
    }
    try {
        const TCadReadSetup s = TCadReadSetup::Default();
        // The result is dropped: at this point just an exception counts as a failure of the
        // reader.
        RunCadReader(s.Node, {s.HelperDir + QStringLiteral("/cadread.mjs"), path, QStringLiteral("--no-output")}, {},
                     600000);
    } catch (const ECadReadError& e) {
        sidebyside::Stop(QStringLiteral("%1: the reader alone failed: %2").arg(name, e.Message).toStdString());
    } catch (const std::exception& e) {
        sidebyside::Stop(name.toStdString() + ": the reader alone failed: " + e.what());
    }
    sidebyside::Alter(shown);
    if (!shown)
        sidebyside::Stop(name.toStdString() + ": no picture");
}

} // namespace

int main(int argc, char** argv)
{
    // Declared first, so the folder is removed last, after the database and the windows are gone.
    // The variables below are set before the application and the database exist, so that what goes
    // by them lands in this folder.
    QTemporaryDir tmp;
    qputenv("HOME", QFile::encodeName(tmp.path() + QStringLiteral("/home")));
    qputenv("KORVANE_REGISTRY_DIR", QFile::encodeName(tmp.path() + QStringLiteral("/registry")));
    qputenv("KORVANE_MACHINE_REGISTRY_DIR", QFile::encodeName(tmp.path() + QStringLiteral("/machine")));
    qputenv("KORVANE_DRIVE_ROOT", QFile::encodeName(tmp.path() + QStringLiteral("/drive")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")));
    // Qt wants this attribute set before the application object is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // A missing helper or missing fixtures end with 77, apart from the 1 of a failed check.
    if (const TCadReadSetup s = TCadReadSetup::Default();
        s.Node.isEmpty() ||
        !QFileInfo::exists(s.HelperDir + QStringLiteral("/node_modules/@mlightcad/libredwg-web/package.json"))) {
        std::fprintf(stderr, "needs the reader helper (scripts/install-deps)\n");
        return 77;
    }
    const QString sample = test_fixtures::fixtureDrawing(QStringLiteral("sample_AC1032.dwg"));
    if (sample.isEmpty()) {
        std::fprintf(stderr, "%s\n", test_fixtures::NoFixtures);
        return 77;
    }
    TSetup setup;
    g = &setup;
    setup.Root = tmp.path() + QStringLiteral("/Cloud");
    setup.Cache = tmp.path() + QStringLiteral("/work/qzdwgviewer");
    setup.Work = tmp.path() + QStringLiteral("/derive");
    QDir().mkpath(setup.Root);
    setup.Db = std::make_unique<TLocalFileDb>(QStringLiteral("bench"));
    // These two must name the folders that place and derive write to.
    setup.Db->SetUserEnv(QStringLiteral("Rootdir"), setup.Root);
    setup.Db->SetUserEnv(QStringLiteral("CadCachedir"), setup.Cache);
    QWidget pane;
    pane.resize(800, 600);
    pane.show();
    setup.Pane = &pane;
    const QStringList drawings = {sample,
                                  generatedDrawing(tmp.path() + QStringLiteral("/lines200k.dxf"),
                                                   sidebyside::Sized(200000, 2000))};
    // All drawings are checked before one is registered, so a failure ends the program before any
    // timing.
    for (const QString& d : drawings)
        CheckPreview(d);
    for (const QString& d : drawings) {
        const std::string name = QFileInfo(d).fileName().toStdString();
        // The first entry spells out the pair type and the other two take it over. For each
        // drawing the reader is registered first, as the measure for the goals of Cold and Warm.
        for (auto [kind, fn] : {std::pair<const char*, void (*)(benchmark::State&, QString)>{"ReaderAlone/", ReaderAlone},
                                {"Cold/", Cold},
                                {"Warm/", Warm}})
            benchmark::RegisterBenchmark((kind + name).c_str(), fn, d)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    sidebyside::RunAll();
    benchmark::Shutdown();
    return 0;
}
