/*
 * Tests the drawing cache end to end, with generated three-sheet drawings and a converter that
 * counts how often a drawing is really read. In most tests a drawing is written to the test root,
 * opened through the service, and then judged by the files, previews and index row left behind and
 * by that count, which stays put when the cache answered. Other tests damage files, clear entries,
 * run threads and child processes against one root, or hold the writers' lock from a foreign
 * process. The root comes from a machine registry value, so tests that choose their own root write
 * that value before creating the service. The disabled tests are bodies for child processes, which
 * get their parameters through environment variables.
 */
#include "CADConverter.h"
#include "CADText.h"
#include "DateUtils.h"
#include "ImportTestUtil.h"
#include "MemoryLog.h"
#include "OrgDrawCacheDb.h"
#include "Poly.h"
#include "Segment.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "WindsorContainer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

// Opens our own document files whatever their extension, and the real
// drawings through the real converter; counts its calls.
class TTestConverter : public ICADConverter {
public:
    // The path alone picks the behaviour: "boom" throws, a fixture or a path with "real" goes to
    // the real converter, and the rest is loaded as a document stream. The match covers the whole
    // path and is case-sensitive, so folder names count as well.
    void TransFromDWG(const QString& path, TDocument* doc, bool clearBlks, bool loadTZ) override
    {
        // Counted before anything can throw, so a failed conversion shows in Count just like a
        // successful one.
        ++Count;
        if (path.contains(QLatin1String("boom")))
            throw Exception(QStringLiteral("读取失败"));
        // The test for an empty FixtureDir matters because an empty prefix matches any path, which
        // would send the generated drawings to the real converter.
        if ((!FixtureDir().isEmpty() && path.startsWith(FixtureDir())) || path.contains(QLatin1String("real"))) {
            TCADConverter real;
            real.Setup = SourceSetup();
            real.TransFromDWG(path, doc, clearBlks, loadTZ);
            return;
        }
        // The document is emptied first, so a drawing that is not loaded below ends as a document
        // without entities and without an exception.
        doc->Clear();
        doc->SetFileName(path);
        // a reader that fails without interaction only logs and leaves the drawing empty
        if (QFileInfo(path).size() > 0 && !path.contains(QLatin1String("empty")))
            doc->LoadFromFile(path);
        // Reached only for generated drawings, since the branch for the real converter has already
        // returned.
        if (WhileReading)
            WhileReading(path);
    }
    // Atomic because ThreadsAreSerialised opens drawings from four threads through one converter.
    std::atomic<int> Count{0};
    // Run once the file is read, before the conversion ends.
    std::function<void(const QString&)> WhileReading;
};

// Replaces the converter by overriding GetConverter, so each read of a drawing passes through Conv
// and can be counted. The using-declaration lets a test call SaveCacheFiles directly, without a
// conversion in front of it.
class TTestCache : public TOrgDrawCacheDb {
public:
    // Each cache object has its own converter, so a second service starts at a count of 0 even
    // when it shares the files of the first.
    std::shared_ptr<TTestConverter> Conv = std::make_shared<TTestConverter>();
    using TOrgDrawCacheDb::SaveCacheFiles;

protected:
    std::shared_ptr<ICADConverter> GetConverter() override { return Conv; }
};

// Adds one stroke; the segment goes to the document as a raw pointer and nothing here deletes it
// afterwards. The default colour is white, which shows up against the black background of the
// previews.
void Line(TDocument& d, TVec2 a, TVec2 b, const char* layer, TColor color = 0xFFFFFF)
{
    auto* s = new TSegment(a, b);
    s->SetLayerName(QString::fromLatin1(layer));
    s->SetColor(TByteColor(color));
    d.AddEntity(s);
}

// Adds a horizontal text, since its direction vector is (1, 0), on a layer of its own.
void Title(TDocument& d, const QString& s, TVec2 at)
{
    auto* t = new TText();
    t->SetText(s);
    t->SetStartPoint(at);
    t->SetVector({1, 0});
    t->SetHeight(700);
    t->SetWidth(700);
    t->SetLayerName(QStringLiteral("TITLE"));
    t->SetColor(TByteColor(TColor(0x00FF00)));
    d.AddEntity(t);
}

// Three framed sheets side by side, the first two titled; some strokes in each.
void ThreeSheets(TDocument& d, int variant = 0)
{
    // The empty third title means that no text is drawn there, which forces the cache to make up a
    // name for that sheet.
    const QString titles[] = {QStringLiteral("一层平面图"), QStringLiteral("二层平面图"), QString()};
    for (int i = 0; i < 3; ++i) {
        // A step of 50000 with a width of 42000 leaves a gap of 8000 between frames: sheet 1 spans
        // x from 50000 to 92000 and sheet 2 starts at 100000. The sheets therefore stay three
        // separate areas.
        const double x1 = i * 50000.0, y1 = 0, x2 = x1 + 42000, y2 = 29700;
        const TVec2 p[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        // The modulo closes the frame: for k = 3 the edge runs from p[3] back to p[0].
        for (int k = 0; k < 4; ++k)
            Line(d, p[k], p[(k + 1) % 4], "FRAME");
        // Thirty pairs of crossing strokes in 6 columns and 5 rows. The last, k = 29, is in column
        // 5 and row 4, so it starts at 30000, 22000 from the sheet's corner and stays inside the
        // 42000 by 29700 frame.
        for (int k = 0; k < 30; ++k) {
            const double x = x1 + 5000 + (k % 6) * 5000, y = y1 + 6000 + (k / 6) * 4000;
            // The variant only shifts the end of these strokes, by 1 unit for variant 1. That is
            // enough to give the file other content, and so another fingerprint, while frames and
            // titles remain the same.
            Line(d, {x, y}, {x + 3000, y + 2000 + variant}, "WALL", 0x00FFFF);
            Line(d, {x, y + 2000}, {x + 3000, y}, "WALL", 0x00FFFF);
        }
        if (!titles[i].isEmpty())
            Title(d, titles[i], {x1 + 15000, y1 + 2000});
    }
}

// Saves the sheets below the test root, creating missing folders, and returns the full path. The
// name may end in .dwg as well, because the test converter loads the stream whatever the
// extension. Equal variants stand for equal drawings.
QString MakeQzdwg(const QString& name, int variant = 0)
{
    TDocument d;
    ThreeSheets(d, variant);
    const QString fn = TestEnv::Root() + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(fn).absolutePath());
    d.SaveToFile(fn);
    return fn;
}

// A file that cannot be opened gives the same empty result as an empty file, so a test that needs
// the file to be there has to check that separately.
QByteArray ReadAll(const QString& fn)
{
    QFile f(fn);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content, as WriteOnly truncates. A failed ASSERT leaves only this helper; the
// calling test is marked as failed but runs on.
void WriteAll(const QString& fn, const QByteArray& b)
{
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

// Unpacks a zlib stream that carries no size of its own, hence the fixed buffer of 64 MiB. Damaged
// input, or content larger than the buffer, gives an empty array.
QByteArray Inflate(const QByteArray& in)
{
    QByteArray out(64 << 20, Qt::Uninitialized);
    // Goes in as the capacity of the buffer and comes back as the number of bytes unpacked, to
    // which the array is then cut.
    uLongf n = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.constData()),
                   static_cast<uLong>(in.size())) != Z_OK)
        return {};
    out.resize(static_cast<qsizetype>(n));
    return out;
}

// The saved stream serves as the measure of equality: two documents count as the same when their
// streams match byte for byte.
QByteArray DocStream(TDocument& d)
{
    TMemoryStream ms;
    d.SaveToStream(ms);
    return ms.ToBytes();
}

// Every file below the folder, relative, sorted.
QStringList FilesBelow(const QString& dir)
{
    QStringList out;
    // Hidden files are included so that dot files, such as the writers' lock file, appear in the
    // listing too.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    // QDirIterator promises no order, so two listings can be compared only once they are sorted.
    out.sort();
    return out;
}

// Counts the pixels that differ from the black background, which tells a drawn preview from an
// image that merely has the right size.
int LitPixels(const QImage& img)
{
    int lit = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            lit += img.pixelColor(x, y) != QColor(Qt::black);
    return lit;
}

QString ShotDir()
{
    // The environment variable wins over the folder below the build directory. The macro is joined
    // to the literal by the preprocessor, so it must itself be defined as a string literal.
    const QString d = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR", QStringLiteral(KORVANE_BINARY_DIR "/screenshots"));
    QDir().mkpath(d);
    return d;
}

} // namespace

TEST(OrgDrawCache, RootFromTheDriveAndRegistration)
{
    TOrgDrawCacheDb svc;
    const QString root = TestEnv::DriveRoot() + QStringLiteral("/QzDwgViewer/");
    // cleanPath drops a trailing slash, so one is put back on both sides and the comparison does
    // not depend on how either path was written.
    EXPECT_EQ(QDir::cleanPath(svc.GetCachePath()) + QLatin1Char('/'), QDir::cleanPath(root) + QLatin1Char('/'));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("Cache")).isDir());
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("DrawCache.index.db")));
    // The service publishes its root in the registry, although this test has written no such value
    // itself.
    EXPECT_EQ(ReadMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"), QStringLiteral("DwgCacheDir"), {}),
              svc.GetCachePath());
    // the drive's own name spelling is fixed in one place for other programs
    EXPECT_EQ(svc.GetDocFileName(QStringLiteral("ABCDEF")), svc.GetCachePath() + QStringLiteral("abcdef.qzcd"));
    // Ids are turned to lower case in file names: document ABCDEF becomes abcdef.qzcd directly in
    // the root, while preview AB_0001 becomes ab_0001.png in the Cache folder.
    EXPECT_EQ(svc.GetResFileName(QStringLiteral("AB_0001"), QStringLiteral("Res_AreaImg")),
              svc.GetCachePath() + QStringLiteral("Cache/ab_0001.png"));

    EXPECT_TRUE(GlobalContainer()->HasService(QStringLiteral("OrgDrawCacheFile")));
    EXPECT_TRUE(GlobalContainer()->HasService(IOrgDrawCache::InterfaceInfo()));
    auto s = GlobalContainer()->ResolveAs<IOrgDrawCache>();
    ASSERT_NE(s, nullptr);
    // Resolving by interface and by name must lead to one and the same object, so both kinds of
    // caller share one service.
    EXPECT_EQ(s, GlobalContainer()->ResolveAs<IOrgDrawCache>(QStringLiteral("OrgDrawCacheFile")));
    // The container is global and outlives this test, so the service resolved here is released
    // again.
    GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
}

TEST(OrgDrawCache, RegistryRootWithoutCacheFolderStillTakesPreviews)
{
    const QString root = TestEnv::Root() + QStringLiteral("/shared-cache");
    // Only the root is created, without a Cache folder below it; the preview checks at the end
    // show that the service copes with that.
    QDir().mkpath(root);
    // Written before svc exists, so that the service takes this root and not the one on the drive.
    WriteMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"), QStringLiteral("DwgCacheDir"), root);
    // the old index of an earlier version with a date nobody can read
    WriteAll(root + QStringLiteral("/DrawCache.index"),
             "\"/x.dwg\",1,2016-99-99,0123456789ABCDEF0123456789ABCDEF,FALSE\r\n"
             "\"/y.dwg\",1,2016-3-8,1123456789ABCDEF0123456789ABCDEF,FALSE\r\n");
    TTestCache svc;
    EXPECT_EQ(svc.GetCachePath(), root + QLatin1Char('/'));
    TFileInfoList l;
    // One of the two old rows survives: 2016-99-99 is no date, while 2016-3-8 is one even without
    // leading zeros. The unreadable row is dropped and does not stop the import.
    EXPECT_EQ(svc.Index()->ListByPath(QString(), &l), 1);
    const QString fn = MakeQzdwg(QStringLiteral("d/plan.qzdwg"));
    TDocument doc;
    TDrawAttrib attr;
    EXPECT_TRUE(svc.LoadFile(fn, &doc, &attr, true));
    const QString id = svc.GetFingerprint(fn);
    // Number 0000 is the picture of the whole drawing and 0001 to 0003 are those of the three
    // sheets, so this and the next line check the first and the last.
    EXPECT_TRUE(svc.ResExists(id + QStringLiteral("_0000"), {}));
    EXPECT_TRUE(svc.ResExists(id + QStringLiteral("_0003"), {}));
}

// Follows one entry through its life: the first opening converts and writes, the next ones only
// read. Each file of the entry is checked on its own in between, so a failure points at the part
// that went wrong.
TEST(OrgDrawCache, LoadFileBuildsTheEntryOnceAndReadsItAfter)
{
    TTestCache svc;
    const QString fn = MakeQzdwg(QStringLiteral("d/Plan.qzdwg"));
    const QString id = svc.GetFingerprint(fn);
    ASSERT_TRUE(TOrgDrawCacheDb::IsFingerprint(id));
    // The fingerprint is handed out in capitals, although the file names made from it are in lower
    // case.
    EXPECT_EQ(id, id.toUpper());

    TDocument doc;
    TDrawAttrib attr;
    ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true));
    EXPECT_EQ(svc.Conv->Count, 1);

    // the document file is the document's own stream, zlib-packed
    const QByteArray packed = ReadAll(svc.GetDocFileName(id));
    ASSERT_FALSE(packed.isEmpty());
    EXPECT_EQ(Inflate(packed), DocStream(doc));
    // The first two bytes are the zlib header. 0x7801 is 30721, which is 31 times 991, and zlib
    // requires this pair to be a multiple of 31.
    EXPECT_EQ(uint8_t(packed[0]), 0x78);
    EXPECT_EQ(uint8_t(packed[1]), 0x01);  // the fastest level

    // the areas: three sheets, two titled, the third named by its place
    ASSERT_EQ(attr.Areas()->Count(), 3);
    EXPECT_EQ(attr.Fingerprint, id);
    EXPECT_EQ(attr.Url, fn);
    QStringList titles;
    for (int i = 0; i < 3; ++i) {
        TModelArea* a = attr.Areas()->Items(i);
        titles << a->Title;
        // The titles are not tied to an order, so the made-up name is checked against the place
        // where it turns up: at index 2 it has to end in 3.
        if (a->Title.startsWith(QStringLiteral("区域"))) {
            EXPECT_EQ(a->Title, QStringLiteral("区域") + QString::number(i + 1));
        }
        EXPECT_FALSE(a->Locked);
        EXPECT_FALSE(a->DisDisplay());
        EXPECT_NEAR(a->Range.Width(), 42000, 1);
        // fabs because the sign of a polygon's area depends on the direction in which its corners
        // run. The expected area is 1,247,400,000, so the tolerance of 1000 is below one
        // millionth.
        EXPECT_NEAR(std::fabs(a->Area()->Area()), 42000.0 * 29700, 1e3);
    }
    titles.sort();
    EXPECT_EQ(titles.size(), 3);
    EXPECT_TRUE(titles.contains(QStringLiteral("一层平面图")));
    EXPECT_TRUE(titles.contains(QStringLiteral("二层平面图")));
    // The texts of the drawing are collected in Text, with each title ended by a line break of CR
    // and LF.
    EXPECT_TRUE(attr.Text.contains(QStringLiteral("一层平面图\r\n")));
    EXPECT_FALSE(attr.ViewRange.IsZero());

    TDrawAttrib stored;
    // Reads the attribute file back into a fresh object, so the areas are proved to be on disk and
    // not just in the attr filled by LoadFile.
    ASSERT_TRUE(svc.LoadCacheAttrib(id, &stored));
    EXPECT_EQ(stored.Areas()->Count(), 3);
    EXPECT_EQ(stored.Areas()->Items(0)->Title, attr.Areas()->Items(0)->Title);

    // previews: main 600 x 450, areas 200 x 150
    struct Shot {
        QString name;
        int w, h;
    } shots[] = {{id + QStringLiteral("_0000"), 600, 450},
                 {id + QStringLiteral("_0001"), 200, 150},
                 {id + QStringLiteral("_0003"), 200, 150}};
    for (const Shot& s : shots) {
        const QImage img(svc.GetResFileName(s.name, QStringLiteral("Res_AreaImg")));
        ASSERT_FALSE(img.isNull()) << s.name.toStdString();
        EXPECT_EQ(img.width(), s.w);
        EXPECT_EQ(img.height(), s.h);
        // The corner must be background, so neither the sheets nor their frames reach the edge of
        // the picture there.
        EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
        EXPECT_GT(LitPixels(img), 200) << s.name.toStdString();
    }
    // Three areas give pictures up to 0003; a further one would have no area belonging to it.
    EXPECT_FALSE(svc.ResExists(id + QStringLiteral("_0004"), {}));
    for (const char* n : {"0000", "0001"}) {
        const QString shot = ShotDir() + QStringLiteral("/drawcache-qzdwg-%1.png").arg(QLatin1String(n));
        // QFile::copy refuses to overwrite, so without this a picture from an earlier run would
        // stay in place.
        QFile::remove(shot);
        QFile::copy(svc.GetResFileName(id + QLatin1Char('_') + QLatin1String(n), {}), shot);
    }

    // the index row
    std::unique_ptr<TFileInfo> rec(svc.Index()->FindByFileId(id, false));
    // The row is returned as an object that the caller has to delete, hence the unique_ptr.
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->FileName, fn);
    EXPECT_EQ(rec->Size, QFileInfo(fn).size());
    EXPECT_FALSE(rec->Ignore());

    // the second opening reads the cache
    TDocument doc2;
    TDrawAttrib attr2;
    ASSERT_TRUE(svc.LoadFile(fn, &doc2, &attr2, true));
    // A count that is still 1 proves that the second opening did not read the drawing again.
    EXPECT_EQ(svc.Conv->Count, 1);
    EXPECT_EQ(doc2.Entities().Count(), doc.Entities().Count());
    EXPECT_EQ(attr2.Areas()->Count(), 3);
    EXPECT_EQ(DocStream(doc2), DocStream(doc));

    // a fresh service (another viewer) memoises nothing yet but shares the files
    TTestCache other;
    TDocument doc3;
    // Passing nullptr for the attributes is allowed and means that the caller wants the document
    // alone.
    ASSERT_TRUE(other.LoadFile(fn, &doc3, nullptr, true));
    EXPECT_EQ(other.Conv->Count, 0);
}

TEST(OrgDrawCache, MakeCacheFalseWritesNothing)
{
    TTestCache svc;
    const QString root = svc.GetCachePath();
    // Taken once the service exists, so files it creates for itself are in both listings and only
    // those written by LoadFile would show as a difference.
    const QStringList before = FilesBelow(root);
    const QString fn = MakeQzdwg(QStringLiteral("d/plan.qzdwg"));
    TDocument doc;
    TDrawAttrib attr;
    EXPECT_TRUE(svc.LoadFile(fn, &doc, &attr, false));
    // The areas are worked out even though nothing is stored, so a caller gets the same attributes
    // with or without the cache.
    EXPECT_EQ(attr.Areas()->Count(), 3);
    EXPECT_EQ(FilesBelow(root), before);
    TFileInfoList l;
    EXPECT_EQ(svc.Index()->ListByPath(QString(), &l), 0);
    EXPECT_FALSE(svc.IsCached(fn));
}

TEST(OrgDrawCache, CachedDocumentWithoutAttributesGetsOnlyThose)
{
    TTestCache svc;
    const QString fn = MakeQzdwg(QStringLiteral("d/plan.qzdwg"));
    const QString id = svc.GetFingerprint(fn);
    {
        TDocument doc;
        // Leaves a half entry on purpose: the document and the main picture, but neither
        // attributes nor area pictures.
        ASSERT_TRUE(svc.LoadFile(fn, &doc, nullptr, true));  // no attributes asked: none made
    }
    EXPECT_TRUE(QFile::exists(svc.GetDocFileName(id)));
    EXPECT_FALSE(QFile::exists(svc.GetAttribFileName(id)));
    EXPECT_TRUE(svc.ResExists(id + QStringLiteral("_0000"), {}));
    EXPECT_FALSE(svc.ResExists(id + QStringLiteral("_0001"), {}));
    const QByteArray docBytes = ReadAll(svc.GetDocFileName(id));

    TDocument doc;
    TDrawAttrib attr;
    ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true));
    // The missing attributes are made from the cached document, so the converter is not called a
    // second time.
    EXPECT_EQ(svc.Conv->Count, 1);
    EXPECT_TRUE(QFile::exists(svc.GetAttribFileName(id)));
    EXPECT_TRUE(svc.ResExists(id + QStringLiteral("_0003"), {}));
    // Adding the attributes must leave the document file as it was, byte for byte.
    EXPECT_EQ(ReadAll(svc.GetDocFileName(id)), docBytes);
}

// Overwrites one file of a good entry at a time and opens the drawing again. The caller must get a
// complete drawing each time, and both files must end up identical to the good ones.
TEST(OrgDrawCache, DamagedEntriesAreRebuilt)
{
    // Eight MiB of zeros pack into roughly 8 KiB, so the file looks harmless by its size. Unpacked
    // it is four times the limit of 2 MiB set below, and the loader has to give up on it.
    const QByteArray bomb = [] {
        QByteArray zeros(8 << 20, '\0');
        // compressBound gives the largest size the packed data can need; compress2 then replaces
        // it with the real one, to which the array is cut.
        uLongf n = compressBound(static_cast<uLong>(zeros.size()));
        QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
        compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(zeros.constData()),
                  static_cast<uLong>(zeros.size()), 9);
        out.resize(static_cast<qsizetype>(n));
        return out;
    }();
    struct Case {
        const char* name;
        // Chooses the file to damage and with it the expected cost: a lost document needs a new
        // conversion, while lost attributes can be made from the document that is still cached.
        bool docFile;
        // Receives the good bytes and returns what is to be written in their place; some cases
        // ignore the input.
        std::function<QByteArray(const QByteArray&)> damage;
    } cases[] = {
        {"doc truncated", true, [](const QByteArray& b) { return b.left(b.size() / 2); }},
        {"doc garbage", true, [](const QByteArray&) { return QByteArray(5000, 'x'); }},
        {"doc zlib bomb", true, [&](const QByteArray&) { return bomb; }},
        {"doc empty", true, [](const QByteArray&) { return QByteArray(); }},
        {"doc trailing bytes", true, [](const QByteArray& b) { return b + "tail"; }},
        {"attrib truncated", false, [](const QByteArray& b) { return b.left(b.size() - 3); }},
        {"attrib garbage", false, [](const QByteArray&) { return QByteArray("\xFF\xFF\xFF\x7F garbage", 12); }},
    };
    TTestCache svc;
    svc.SetMaxDocBytes(2 << 20);
    const QString fn = MakeQzdwg(QStringLiteral("d/plan.qzdwg"));
    const QString id = svc.GetFingerprint(fn);
    TDocument good;
    TDrawAttrib goodAttr;
    ASSERT_TRUE(svc.LoadFile(fn, &good, &goodAttr, true));
    const QByteArray goodDoc = ReadAll(svc.GetDocFileName(id));
    const QByteArray goodAttrib = ReadAll(svc.GetAttribFileName(id));
    // Guards the premise of the test: if the good document did not fit the limit, it would be
    // refused too and the cases would say nothing about damage.
    ASSERT_LT(Inflate(goodDoc).size(), 2 << 20);
    for (const Case& c : cases) {
        const QString target = c.docFile ? svc.GetDocFileName(id) : svc.GetAttribFileName(id);
        // Starts from the saved good bytes and not from the file on disk, so no case depends on
        // what the one before it left.
        WriteAll(target, c.damage(c.docFile ? goodDoc : goodAttrib));
        // The count keeps growing over the cases, so each is measured against its own starting
        // value.
        const int before = svc.Conv->Count;
        TDocument doc;
        TDrawAttrib attr;
        ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true)) << c.name;
        EXPECT_EQ(svc.Conv->Count, before + (c.docFile ? 1 : 0)) << c.name;
        EXPECT_EQ(attr.Areas()->Count(), 3) << c.name;
        EXPECT_EQ(DocStream(doc), DocStream(good)) << c.name;
        // rebuilt whole
        EXPECT_EQ(ReadAll(svc.GetDocFileName(id)), goodDoc) << c.name;
        // Holds for both kinds of damage, so rebuilding has to give the same bytes again for the
        // same drawing.
        EXPECT_EQ(ReadAll(svc.GetAttribFileName(id)), goodAttrib) << c.name;
    }
    // a good document beyond the bound is not taken either
    svc.SetMaxDocBytes(Inflate(goodDoc).size() - 1);
    {
        // The limit is now one byte below the unpacked size. The document is refused as a whole,
        // leaving no partly filled result, and its file is deleted.
        TDocument big;
        EXPECT_FALSE(svc.LoadCacheDoc(id, &big));
        EXPECT_EQ(big.Entities().Count(), 0);
        EXPECT_FALSE(QFile::exists(svc.GetDocFileName(id)));
    }
    svc.SetMaxDocBytes(2 << 20);
    // the loaders alone answer False and delete what they cannot read
    WriteAll(svc.GetDocFileName(id), bomb);
    TDocument doc;
    EXPECT_FALSE(svc.LoadCacheDoc(id, &doc));
    EXPECT_FALSE(QFile::exists(svc.GetDocFileName(id)));
    // The call before has deleted the file, so this one covers a missing file: it is answered with
    // false as well, without an exception.
    EXPECT_FALSE(svc.LoadCacheDoc(id, &doc));
    WriteAll(svc.GetAttribFileName(id), "junk");
    TDrawAttrib attr;
    EXPECT_FALSE(svc.LoadCacheAttrib(id, &attr));
    EXPECT_FALSE(QFile::exists(svc.GetAttribFileName(id)));
    // LoadAttrib builds a damaged attribute file again
    WriteAll(svc.GetAttribFileName(id), "junk");
    // The cached document was deleted above as well, so here the attributes have to be built from
    // the drawing itself.
    EXPECT_TRUE(svc.LoadAttrib(fn, &attr));
    EXPECT_EQ(attr.Areas()->Count(), 3);
    EXPECT_EQ(ReadAll(svc.GetAttribFileName(id)), goodAttrib);
}

TEST(OrgDrawCache, ClearCacheTrustsOnlyARealFingerprint)
{
    TTestCache svc;
    const QString root = svc.GetCachePath();
    const QString fn = MakeQzdwg(QStringLiteral("d/plan.qzdwg"));
    const QString id = svc.GetFingerprint(fn);
    TDocument doc;
    TDrawAttrib attr;
    ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true));

    // a crafted attribute file whose fingerprint climbs out of the cache
    const QString victim = root + QStringLiteral("victim_0001.png");
    // A second bystander one level further out, in the test root, in case the name is resolved
    // from another folder.
    const QString victim2 = TestEnv::Root() + QStringLiteral("/victim_0001.png");
    WriteAll(victim, "keep");
    WriteAll(victim2, "keep");
    TDrawAttrib crafted;
    // The copy keeps the three areas, so there are still area numbers from which names of pictures
    // to delete could be formed.
    crafted.AssignFrom(&attr);
    // Joined to an area number this names Cache/../victim_0001.png, which is the first of the two
    // files written above.
    crafted.Fingerprint = QStringLiteral("../victim");
    {
        TMemoryStream ms;
        crafted.SaveToStream(ms);
        // Stored under the real id of the drawing, so clearing that drawing reads the altered
        // record.
        WriteAll(svc.GetAttribFileName(id), ms.ToBytes());
    }
    svc.ClearCache(fn);
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_TRUE(QFile::exists(victim2));
    EXPECT_FALSE(QFile::exists(svc.GetDocFileName(id)));
    EXPECT_FALSE(QFile::exists(svc.GetAttribFileName(id)));
    // its own area previews went instead; the main one and the index row stay
    EXPECT_FALSE(svc.ResExists(id + QStringLiteral("_0001"), {}));
    EXPECT_FALSE(svc.ResExists(id + QStringLiteral("_0003"), {}));
    EXPECT_TRUE(svc.ResExists(id + QStringLiteral("_0000"), {}));
    EXPECT_TRUE(svc.IsCached(fn));

    // no attribute file: only the document file goes
    TDocument d2;
    // Opened without attributes, so the entry has a document file but no record of its areas.
    ASSERT_TRUE(svc.LoadFile(fn, &d2, nullptr, true));
    // Placed by hand as a picture of area 1. Without an attribute file nothing tells ClearCache
    // which areas exist, so this file has to survive.
    WriteAll(svc.GetResFileName(id + QStringLiteral("_0001"), {}), "x");
    svc.ClearCache(fn);
    EXPECT_FALSE(QFile::exists(svc.GetDocFileName(id)));
    EXPECT_TRUE(svc.ResExists(id + QStringLiteral("_0001"), {}));
}

TEST(OrgDrawCache, IndexRecordsAndIsCached)
{
    TTestCache svc;
    const QString a = MakeQzdwg(QStringLiteral("one/plan.qzdwg"));
    const QString b = TestEnv::Root() + QStringLiteral("/two/copy.qzdwg");
    QDir().mkpath(TestEnv::Root() + QStringLiteral("/two"));
    // Identical bytes in another folder have the same fingerprint, as it follows the content and
    // not the path.
    ASSERT_TRUE(QFile::copy(a, b));
    const QString id = svc.GetFingerprint(a);
    EXPECT_EQ(svc.GetFingerprint(b), id);

    svc.IgnoreFile(a);
    std::unique_ptr<TFileInfo> r(svc.Index()->FindByFileId(id, false));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->Ignore());
    EXPECT_TRUE(svc.IsCached(a));  // an ignored file counts as cached
    // Ignoring a file only writes its index row; no document is made for it.
    EXPECT_FALSE(QFile::exists(svc.GetDocFileName(id)));

    // caching undoes the ignore; the copy shares the entry and names the row last
    svc.CacheFile(a);
    svc.CacheFile(b);
    // Two files were cached with one conversion, since the second finds the entry of the first
    // under the shared id.
    EXPECT_EQ(svc.Conv->Count, 1);
    r.reset(svc.Index()->FindByFileId(id, false));
    EXPECT_FALSE(r->Ignore());
    // The row is kept by fingerprint, so caching the copy replaces the path in it and does not add
    // a second row.
    EXPECT_EQ(r->FileName, b);
    TFileInfoList all;
    EXPECT_EQ(svc.Index()->ListByPath(QString(), &all), 1);
    EXPECT_TRUE(svc.IsCached(a));
    EXPECT_TRUE(svc.IsCached(b));

    QStringList folders;
    svc.GetCacheFolders(folders);
    // Only the folder of the last recorded path is listed, ending in a slash; folder one has gone
    // from the index together with its path.
    EXPECT_EQ(folders, QStringList{TestEnv::Root() + QStringLiteral("/two/")});

    // the same size with other content, and another size at the same time, still count
    TFileInfo info;
    // An id that belongs to none of the test's drawings, so this row can match only by name, size
    // or time.
    info.FileId = QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    info.FileName = a;
    info.Size = static_cast<int32_t>(QFileInfo(a).size());
    info.LastModify = 1;
    svc.Index()->SaveFileInfo(&info);
    EXPECT_TRUE(svc.IsCached(a));
    info.Size = 1;
    // The reverse of the row saved before: now the time agrees with the file and the size does
    // not.
    info.LastModify = DateTimeFromQDateTime(QFileInfo(a).lastModified());
    svc.Index()->SaveFileInfo(&info);
    EXPECT_TRUE(svc.IsCached(a));
    // neither: the fingerprint decides
    const QString c = MakeQzdwg(QStringLiteral("three/other.qzdwg"), 1);
    // Variant 1 has its own fingerprint, and the index knows neither its path nor its content.
    EXPECT_FALSE(svc.IsCached(c));
}

TEST(OrgDrawCache, CacheFolderTakesDrawingsAndRetriesFailedReads)
{
    TTestCache svc;
    const QString dir = TestEnv::Root() + QStringLiteral("/folder/");
    // Each file gets its own variant. With equal content they would share a fingerprint, and the
    // index would show fewer rows than files.
    const QString a = MakeQzdwg(QStringLiteral("folder/a.dwg"), 1);
    MakeQzdwg(QStringLiteral("folder/B.DWG"), 2);
    MakeQzdwg(QStringLiteral("folder/c.qzdwg"), 3);
    MakeQzdwg(QStringLiteral("folder/sub/d.dwg"), 4);
    MakeQzdwg(QStringLiteral("folder/.hidden.dwg"), 5);
    WriteAll(dir + QStringLiteral("empty.dwg"), "EMPTY DRAWING");

    svc.CacheFolder(TestEnv::Root() + QStringLiteral("/folder"));
    // a.dwg, B.DWG, and the empty one tried
    EXPECT_EQ(svc.Conv->Count, 3);
    TFileInfoList l;
    // Two rows from six files: c.qzdwg has another extension, d.dwg lies in a subfolder,
    // .hidden.dwg is hidden, and empty.dwg gave no entities. The extension is matched regardless
    // of case, as B.DWG shows.
    ASSERT_EQ(svc.Index()->ListByPath(QString(), &l), 2);
    QStringList names;
    for (int i = 0; i < l.Count(); ++i)
        names << QFileInfo(l.Items(i)->FileName).fileName();
    // By character code B.DWG would come before a.dwg, so the expected order does not follow plain
    // character codes.
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.dwg"), QStringLiteral("B.DWG")}));
    const QString id = svc.GetFingerprint(a);
    EXPECT_TRUE(QFile::exists(svc.GetAttribFileName(id)));
    EXPECT_TRUE(svc.ResExists(id + QStringLiteral("_0002"), {}));

    // the drawing that gave nothing is not recorded as cached: it is read again
    svc.CacheFolder(dir);
    // Three conversions from the first pass and one now: the two recorded drawings are skipped and
    // only the empty one is read again.
    EXPECT_EQ(svc.Conv->Count, 4);
    EXPECT_FALSE(svc.IsCached(dir + QStringLiteral("empty.dwg")));

    // an error in one file ends the call
    WriteAll(dir + QStringLiteral("boom.dwg"), "x");
    // The exception passes out of CacheFolder, so a caller has to be ready for it and cannot count
    // on the remaining files having been handled.
    EXPECT_THROW(svc.CacheFolder(dir), Exception);
}

TEST(OrgDrawCache, ConversionErrorsAndPictures)
{
    auto log = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(log);
    // The log server is global. The destructor resets it even when an ASSERT leaves the test
    // early, so later tests do not log into this one.
    struct Reset {
        ~Reset() { SetDefaultLogServer(nullptr); }
    } reset;
    TTestCache svc;
    const QString bad = TestEnv::Root() + QStringLiteral("/boom.dwg");
    WriteAll(bad, "not a drawing");
    TDocument doc;
    // One stroke is put in beforehand, so that the count of 0 after the failure shows that the
    // document was really emptied.
    Line(doc, {0, 0}, {1, 1}, "0");
    TDrawAttrib attr;
    EXPECT_THROW(svc.LoadFile(bad, &doc, &attr, true), Exception);
    EXPECT_EQ(doc.Entities().Count(), 0);
    // The entry joins path and message with a bar. It is counted before LoadAttrib below tries the
    // same file again.
    EXPECT_EQ(log->Count(QStringLiteral("LoadDwg ") + bad + QStringLiteral("|读取失败")), 1);
    // The same failure that makes LoadFile throw is answered with false here.
    EXPECT_FALSE(svc.LoadAttrib(bad, &attr));
    EXPECT_FALSE(svc.IsCached(bad));

    // a picture is one picture entity
    const QString png = TestEnv::Root() + QStringLiteral("/pic.png");
    QImage img(4, 3, QImage::Format_RGB888);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(png));
    TDocument pd;
    EXPECT_TRUE(svc.LoadFile(png, &pd, nullptr, false));
    EXPECT_EQ(pd.Entities().Count(), 1);
    // Both conversions belong to boom.dwg, one from LoadFile and one from LoadAttrib; the picture
    // is opened without the converter.
    EXPECT_EQ(svc.Conv->Count, 2);
}

// Four threads open the same uncached drawing three times each. All 12 openings must succeed with
// three areas, yet only one may convert; the others have to wait for it and read its result.
TEST(OrgDrawCache, ThreadsAreSerialised)
{
    TTestCache svc;
    const QString fn = MakeQzdwg(QStringLiteral("d/plan.qzdwg"));
    std::atomic<int> ok{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                TDocument doc;
                TDrawAttrib attr;
                if (svc.LoadFile(fn, &doc, &attr, true) && attr.Areas()->Count() == 3)
                    ++ok;
            }
        });
    // Joined before the checks, since the threads use svc, fn and ok by reference.
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(ok, 12);
    EXPECT_EQ(svc.Conv->Count, 1);
}

// Run by TwoProcessesBuildOneEntry in child processes only (disabled, so
// that the suite does not count it as skipped).
TEST(OrgDrawCacheChild, DISABLED_BuildRepeatedly)
{
    const QString root = qEnvironmentVariable("KORVANE_TEST_CACHE_ROOT");
    const QString fn = qEnvironmentVariable("KORVANE_TEST_CACHE_FILE");
    // Without the variable the test was started by hand and not by its parent, so there is no
    // shared root to work on.
    if (root.isEmpty())
        GTEST_SKIP() << "child of TwoProcessesBuildOneEntry";
    WriteMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"), QStringLiteral("DwgCacheDir"), root);
    TTestCache svc;
    // Rounds 1, 3 and 5 clear the entry first and rounds 0, 2 and 4 open whatever is there. With
    // two children doing this, clearing, building and reading overlap at varying points.
    for (int i = 0; i < 6; ++i) {
        if (i % 2 == 1)
            svc.ClearCache(fn);
        TDocument doc;
        TDrawAttrib attr;
        ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true));
        ASSERT_EQ(attr.Areas()->Count(), 3);
        svc.CacheFile(fn);
    }
}

// Two children build and clear one entry in the same root at the same time. A reader must find
// either a usable entry or none, and at the end the files have to be whole.
TEST(OrgDrawCache, TwoProcessesBuildOneEntry)
{
    const QString root = TestEnv::Root() + QStringLiteral("/shared");
    QDir().mkpath(root);
    const QString fn = MakeQzdwg(QStringLiteral("d/plan.qzdwg"));
    QList<QProcess*> kids;
    for (int k = 0; k < 2; ++k) {
        // Both children are started before either is waited for; otherwise they would run one
        // after the other and never meet.
        auto* p = new QProcess();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANE_TEST_CACHE_ROOT"), root);
        env.insert(QStringLiteral("KORVANE_TEST_CACHE_FILE"), fn);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        // The child is this same test program, limited by the filter to the one disabled test that
        // does the work.
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_also_run_disabled_tests"),
                  QStringLiteral("--gtest_filter=OrgDrawCacheChild.DISABLED_BuildRepeatedly")});
        kids << p;
    }
    for (QProcess* p : kids) {
        ASSERT_TRUE(p->waitForFinished(120000));
        // A child reports its own failed checks through the exit code; its output, with the error
        // channel merged in, is shown as the reason.
        EXPECT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
        delete p;
    }
    // whole files and one row
    WriteMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"), QStringLiteral("DwgCacheDir"), root);
    TTestCache svc;
    const QString id = svc.GetFingerprint(fn);
    TDocument doc;
    TDrawAttrib attr;
    // The loaders only read what is stored and do not convert, so success here means that the
    // children left complete files.
    EXPECT_TRUE(svc.LoadCacheDoc(id, &doc));
    EXPECT_TRUE(svc.LoadCacheAttrib(id, &attr));
    EXPECT_EQ(attr.Areas()->Count(), 3);
    // Runs through 3 inclusive, as 0 is the main picture: the number is padded to four digits,
    // giving _0000 to _0003.
    for (int i = 0; i <= 3; ++i)
        EXPECT_FALSE(QImage(svc.GetResFileName(id + QStringLiteral("_%1").arg(i, 4, 10, QLatin1Char('0')), {})).isNull());
    TFileInfoList l;
    EXPECT_EQ(svc.Index()->ListByPath(QString(), &l), 1);
    // no temporary file left behind
    for (const QString& f : FilesBelow(root))
        EXPECT_FALSE(f.contains(QLatin1String(".tmp")) || f.contains(QLatin1Char('~'))) << f.toStdString();
}

TEST(OrgDrawCache, RealDrawingThroughTheReader)
{
    if (!HelperReady() || FixtureDir().isEmpty())
        GTEST_SKIP() << "reader helper or fixtures missing";
    TTestCache svc;
    const QString fn = Fixture(QStringLiteral("sample_AC1032.dwg"));
    TDocument doc;
    TDrawAttrib attr;
    ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true));
    EXPECT_EQ(svc.Conv->Count, 1);
    const QString id = svc.GetFingerprint(fn);
    EXPECT_EQ(Inflate(ReadAll(svc.GetDocFileName(id))), DocStream(doc));
    EXPECT_TRUE(QFile::exists(svc.GetAttribFileName(id)));
    // The number of areas in a real drawing is not laid down here, only that there is at least
    // one, which picture _0001 below relies on.
    ASSERT_GE(attr.Areas()->Count(), 1);
    const QImage main(svc.GetResFileName(id + QStringLiteral("_0000"), {}));
    ASSERT_EQ(main.size(), QSize(600, 450));
    EXPECT_GT(LitPixels(main), 500);  // something was drawn on the black
    const QImage area(svc.GetResFileName(id + QStringLiteral("_0001"), {}));
    EXPECT_EQ(area.size(), QSize(200, 150));
    EXPECT_GT(LitPixels(area), 100);
    for (const char* n : {"0000", "0001"}) {
        const QString shot = ShotDir() + QStringLiteral("/drawcache-2018-%1.png").arg(QLatin1String(n));
        QFile::remove(shot);
        QFile::copy(svc.GetResFileName(id + QLatin1Char('_') + QLatin1String(n), {}), shot);
    }
    std::unique_ptr<TFileInfo> rec(svc.Index()->FindByFileId(id, false));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->FileName, fn);

    TDocument again;
    ASSERT_TRUE(svc.LoadFile(fn, &again, nullptr, true));
    EXPECT_EQ(svc.Conv->Count, 1);
    EXPECT_EQ(again.Entities().Count(), doc.Entities().Count());
}

// A 2007 DWG missing its end reads (its end made up) and only that reading knows
// it is cut: a document cached from it would open in the next viewer as whole.
TEST(OrgDrawCache, ADrawingReadInPartIsReadAgainNotCached)
{
    if (!HelperReady() || FixtureDir().isEmpty())
        GTEST_SKIP() << "reader helper or fixtures missing";
    const QByteArray all = ReadAll(Fixture(QStringLiteral("sample_AC1021.dwg")));
    ASSERT_FALSE(all.isEmpty());
    // The word "real" in the name sends this file to the real converter, although it lies outside
    // the fixture folder.
    const QString fn = TestEnv::Root() + QStringLiteral("/real_cut_end_AC1021.dwg");
    {
        QFile out(fn);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Dropping a single byte at the end is enough to make the reader treat the file as cut.
        out.write(all.left(all.size() - 1));
    }
    TTestCache svc;
    const QString id = svc.GetFingerprint(fn);
    TDocument doc;
    TDrawAttrib attr;
    ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true));
    // The reason is asked for after LoadFile, because it becomes known only when the file is read
    // in this process.
    EXPECT_FALSE(CadFileCutReason(fn).isEmpty());
    EXPECT_FALSE(QFile::exists(svc.GetDocFileName(id)));
    TDocument again;
    ASSERT_TRUE(svc.LoadFile(fn, &again, nullptr, true));
    // The second opening converts again, as no document was stored by the first.
    EXPECT_EQ(svc.Conv->Count, 2);
    EXPECT_EQ(again.Entities().Count(), doc.Entities().Count());
    // CacheFile and LoadAttrib, tried from here on, are further ways to an entry and must not
    // store the document of a cut file either.
    svc.CacheFile(fn);
    EXPECT_FALSE(QFile::exists(svc.GetDocFileName(id)));
    TDrawAttrib only;
    ASSERT_TRUE(svc.LoadAttrib(fn, &only));
    EXPECT_FALSE(QFile::exists(svc.GetDocFileName(id)));
}

// Run by AWriteThatFailsHalfwayKeepsTheOldFile in a child process only: the
// file-size limit makes every write beyond it fail, as a full disk would.
TEST(OrgDrawCacheChild, DISABLED_WriteBeyondTheFileLimit)
{
    const QString root = qEnvironmentVariable("KORVANE_TEST_LIMIT_ROOT");
    const QString fn = qEnvironmentVariable("KORVANE_TEST_LIMIT_FILE");
    // Worked out by the parent from the files already in the cache, and passed as decimal text.
    const qint64 limit = qEnvironmentVariable("KORVANE_TEST_LIMIT_BYTES").toLongLong();
    if (root.isEmpty())
        GTEST_SKIP() << "child of AWriteThatFailsHalfwayKeepsTheOldFile";
    WriteMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"), QStringLiteral("DwgCacheDir"), root);
    TTestCache svc;
    const QString id = svc.GetFingerprint(fn);
    TDocument big;
    ThreeSheets(big);
    // Makes the document far larger than the cached one, so its packed stream has to run into the
    // limit.
    for (int k = 0; k < 20000; ++k)
        Line(big, {k * 7.0, k * 3.0}, {k * 5.0 + 1, k * 11.0 + 2}, "MORE");
    TDrawAttrib attr;
    // Does the same for the attributes, whose file would otherwise be small enough to be written
    // in full.
    attr.Text = QString(200000, QLatin1Char('x'));
    // By default this signal ends the process. Once it is ignored, the write itself fails with an
    // error, which the service can turn into an exception.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, and a lowered hard limit cannot be raised again
    // without privileges, which is why this runs in a child. It is set only after the service and
    // both large objects are ready.
    rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
    // Document and attributes are saved in separate calls, since an exception from the first would
    // hide whether the second fails properly.
    EXPECT_THROW(svc.SaveCacheFiles(id, &big, nullptr), Exception);
    EXPECT_THROW(svc.SaveCacheFiles(id, nullptr, &attr), Exception);
}

// Builds a good entry, lets a child fail while replacing both of its files, and then compares them
// byte for byte with their old content.
TEST(OrgDrawCache, AWriteThatFailsHalfwayKeepsTheOldFile)
{
    const QString root = TestEnv::Root() + QStringLiteral("/limited");
    QDir().mkpath(root);
    WriteMachineRegString(QStringLiteral("Varo"), QStringLiteral("System"), QStringLiteral("DwgCacheDir"), root);
    const QString fn = MakeQzdwg(QStringLiteral("d/plan.qzdwg"));
    TTestCache svc;
    TDocument doc;
    TDrawAttrib attr;
    ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true));
    const QString id = svc.GetFingerprint(fn);
    const QByteArray oldDoc = ReadAll(svc.GetDocFileName(id));
    const QByteArray oldAttrib = ReadAll(svc.GetAttribFileName(id));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_TEST_LIMIT_ROOT"), root);
    env.insert(QStringLiteral("KORVANE_TEST_LIMIT_FILE"), fn);
    // The limit lies just above the larger old file. With files of 9000 and 700 bytes it would be
    // 9100, so a write gets well under way before it fails.
    env.insert(QStringLiteral("KORVANE_TEST_LIMIT_BYTES"),
               QString::number(std::max(oldDoc.size(), oldAttrib.size()) + 100));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"),
             QStringLiteral("--gtest_filter=OrgDrawCacheChild.DISABLED_WriteBeyondTheFileLimit")});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    EXPECT_EQ(ReadAll(svc.GetDocFileName(id)), oldDoc);
    EXPECT_EQ(ReadAll(svc.GetAttribFileName(id)), oldAttrib);
}

namespace {

// A peer holding the cache's writers' lock until it is killed: another viewer
// of this user (the file opened for writing), or, with uid, a process of that
// user holding it open read-only. Started once it holds it.
class TLockHolder {
public:
    // Returns once the peer has reported the lock or the wait has failed, so a caller must check
    // Held() before relying on it. A uid of -1 means the current user.
    TLockHolder(const QString& lockFile, int uid)
    {
        // The order matters: the file is opened before the user is changed, and groups are dropped
        // before setuid takes away the right to do so. "held" is printed, and flushed, only after
        // flock has succeeded. The sleep ends the peer after ten minutes should nobody kill it.
        const QString script = QStringLiteral(
            "import os, fcntl, sys, time\n"
            "uid = int(sys.argv[2])\n"
            "fd = os.open(sys.argv[1], os.O_RDONLY if uid >= 0 else os.O_RDWR | os.O_CREAT, 0o600)\n"
            "if uid >= 0:\n"
            "    os.setgroups([]); os.setgid(uid); os.setuid(uid)\n"
            "fcntl.flock(fd, fcntl.LOCK_EX)\n"
            "print('held', flush=True)\n"
            "time.sleep(600)\n");
        // With -c, Python puts the lock file in sys.argv[1] and the uid in sys.argv[2].
        FPeer.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, lockFile, QString::number(uid)});
        FHeld = FPeer.waitForReadyRead(30000) && FPeer.readAll().contains("held");
    }
    // Ending the process closes its descriptor, and that releases the lock. Waiting for the end
    // ensures that the lock is free when the next step runs.
    ~TLockHolder()
    {
        FPeer.kill();
        FPeer.waitForFinished(10000);
    }
    bool Held() const { return FHeld; }

private:
    QProcess FPeer;
    bool FHeld = false;
};

// The entry of id: its document and attributes, and every picture its record names.
bool WholeEntry(TTestCache& svc, const QString& id)
{
    TDocument doc;
    TDrawAttrib attr;
    // Uses the loaders alone, so the check itself neither converts nor repairs anything. An entry
    // without areas does not count as whole.
    if (!svc.LoadCacheDoc(id, &doc) || !svc.LoadCacheAttrib(id, &attr) || attr.Areas()->Count() == 0)
        return false;
    // Counts up to and including the number of areas, because 0 is the main picture: three areas
    // need four images.
    for (int i = 0; i <= attr.Areas()->Count(); ++i)
        if (QImage(svc.GetResFileName(id + QStringLiteral("_%1").arg(i, 4, 10, QLatin1Char('0')), {})).isNull())
            return false;
    std::unique_ptr<TFileInfo> rec(svc.Index()->FindByFileId(id, false));
    return rec != nullptr;
}

// Any file of id's entry.
bool AnyOfEntry(TTestCache& svc, const QString& id)
{
    if (QFile::exists(svc.GetDocFileName(id)) || QFile::exists(svc.GetAttribFileName(id)))
        return true;
    for (const QString& f : FilesBelow(svc.GetCachePath()))
        if (f.contains(id))
            return true;
    return false;
}

} // namespace

// The writers' lock held by someone else: a hung viewer of this user, or
// another local user holding the lock file open (one made readable by all,
// or one of that user's own in this user's cache). The open is quick (it used
// to wait 30 s twice) and shows the whole drawing; a viewer of this user is
// waited for briefly and its lock honoured (nothing written, the entry built
// whole once it lets go), another user's is not (the entry is written at once
// and the lock file becomes this user's own, readable by nobody else).
TEST(OrgDrawCache, AHeldWritersLockCostsNoWaitAndLeavesTheEntryWhole)
{
    struct TCase {
        const char* What;
        int Uid;         // the holder's: -1 this user
        bool OthersFile; // the lock file is the holder's own
        // Whether the lock keeps the service from writing; the expectations on the entry, the lock
        // file and the conversion count follow from it.
        bool Honoured;
    } const cases[] = {
        {"a hung viewer of this user", -1, false, true},
        {"another user holding it open read-only", 65534, false, false},
        {"another user's lock file", 65534, true, false},
    };
    // Raised after each drawing, so each one in the loop has new content and cannot be answered
    // from an entry made earlier.
    int variant = 40;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Changing to another uid and giving a file away both need root, so without it these cases
        // are left out and the first one still runs.
        if (c.Uid >= 0 && ::geteuid() != 0) {
            std::printf("another user's case needs root to be that user: %s not run\n", c.What);
            continue;
        }
        TTestCache svc;
        const QString lock = svc.GetCachePath() + QStringLiteral(".writers.lock");
        // The time of the same open with nobody holding the lock, on this machine now.
        const QString free = MakeQzdwg(QStringLiteral("lock/free%1.qzdwg").arg(variant), variant);
        ++variant;
        // Times an undisturbed opening first, so the bound further down scales with the speed of
        // the machine.
        QElapsedTimer t;
        t.start();
        {
            TDocument doc;
            TDrawAttrib attr;
            ASSERT_TRUE(svc.LoadFile(free, &doc, &attr, true));
        }
        const qint64 unheld = t.elapsed();
        // The lock file as the case has it: this user's as the viewer makes it,
        // or one readable by all (as viewers made it before).
        QFile::remove(lock);
        {
            QFile f(lock);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.setPermissions(c.Uid < 0 ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ReadOther);
        }
        // Gives the lock file itself to the other user; in the second case it stays with the
        // current user and is merely readable by others.
        if (c.OthersFile)
            ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), uid_t(c.Uid), gid_t(c.Uid)), 0);
        // A drawing not yet in the cache, so opening it has to convert and then try to write under
        // the lock.
        const QString fn = MakeQzdwg(QStringLiteral("lock/held%1.qzdwg").arg(variant), variant);
        ++variant;
        const QString id = svc.GetFingerprint(fn);
        TDrawAttrib attr;
        qint64 held = 0;
        int entities = 0;
        {
            // Lives only in this block: leaving it kills the peer, so the second opening below
            // finds the lock free.
            TLockHolder peer(lock, c.Uid);
            ASSERT_TRUE(peer.Held());
            // Restarted once the lock is held, which keeps the start of Python out of the measured
            // time.
            t.restart();
            TDocument doc;
            ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true));
            // The bound below adds a fixed allowance: with 200 ms for the free opening, this one
            // may take up to 5800 ms.
            held = t.elapsed();
            entities = doc.Entities().Count();
            EXPECT_EQ(attr.Areas()->Count(), 3);
            EXPECT_GT(entities, 100);
            // waited for at most a moment beyond the open itself
            EXPECT_LT(held, 4 * unheld + 5000) << "unheld " << unheld << " ms";
            // An honoured lock leaves no entry behind while it is held; one that is not honoured
            // must not hinder a complete entry, even with the peer still running.
            EXPECT_EQ(WholeEntry(svc, id), !c.Honoured);
            if (c.Honoured)
                EXPECT_FALSE(AnyOfEntry(svc, id));
        }
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &st), 0);
        if (!c.Honoured) {
            EXPECT_EQ(st.st_uid, ::geteuid());
            // The mask picks the bits of group and others. The mode 0644 set above would give 044
            // here, so the file must have been replaced or narrowed.
            EXPECT_EQ(st.st_mode & 077, 0u);
        }
        // let go: the next open writes the entry whole, and reads it after
        TDocument again;
        TDrawAttrib attr2;
        ASSERT_TRUE(svc.LoadFile(fn, &again, &attr2, true));
        EXPECT_TRUE(WholeEntry(svc, id));
        EXPECT_EQ(again.Entities().Count(), entities);
        EXPECT_EQ(attr2.Areas()->Count(), 3);
        // The free drawing and the held one make two conversions. Where the lock was honoured
        // nothing had been stored, so the last opening converts once more and makes it three.
        EXPECT_EQ(svc.Conv->Count, c.Honoured ? 3 : 2);
    }
}

// A file written anew while it is read (a client putting the same content in
// place) may have been read in part without this process knowing it: its
// document is not cached, and the next open reads it again.
TEST(OrgDrawCache, AFileWrittenAnewWhileReadIsNotCached)
{
    TTestCache svc;
    const QString fn = MakeQzdwg(QStringLiteral("anew/plan.qzdwg"), 77);
    // Taken before the file is replaced; as the same bytes are put back, the id remains valid for
    // both openings.
    const QString id = svc.GetFingerprint(fn);
    // Runs inside the conversion, after the content has been loaded but before LoadFile can decide
    // on storing it.
    svc.Conv->WhileReading = [](const QString& path) {
        const QByteArray bytes = ReadAll(path);
        QFile::remove(path);
        WriteAll(path, bytes);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Moves the time five seconds ahead, so that the change shows even where file times are
        // too coarse to tell two quick writes apart.
        f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    };
    TDocument doc;
    TDrawAttrib attr;
    ASSERT_TRUE(svc.LoadFile(fn, &doc, &attr, true));
    // The opening itself still succeeds with the full drawing; only storing the document is given
    // up.
    EXPECT_GT(doc.Entities().Count(), 100);
    EXPECT_FALSE(QFile::exists(svc.GetDocFileName(id)));
    // Without the hook the second reading is undisturbed, so it converts again and its document
    // may be kept.
    svc.Conv->WhileReading = nullptr;
    TDocument again;
    ASSERT_TRUE(svc.LoadFile(fn, &again, nullptr, true));
    EXPECT_EQ(svc.Conv->Count, 2);
    // read unchanged, it is cached
    EXPECT_TRUE(QFile::exists(svc.GetDocFileName(id)));
}
