// .pvg packages: what our writer writes the reader gives back byte for byte;
// entry names in any letter case; packages missing entries; 7z bombs, cut and
// foreign archives refused; the area thumbnails taken from a package.
#include "PvgPackage.h"

#include "AreaThumbs.h"
#include "GraphicLibPVG.h"
#include "PvgTestCanvas.h"

#include "MemoryLog.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Creates the directory when needed and returns a path in it. The same name gives the same file,
// so a later write replaces the earlier package.
QString pkgPath(const QString& name)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/pvg/");
    QDir().mkpath(dir);
    return dir + name;
}

// A null stream gives "<nil>", which keeps "no such entry" apart from an entry of zero bytes. The
// stream is rewound first, so one that was already read can be passed again.
QByteArray readAll(TStream* s)
{
    if (!s)
        return QByteArray("<nil>");
    s->SetPosition(0);
    return s->ReadBytes(s->Size());
}

// A file that cannot be opened gives an empty array, the same as an empty file; callers that need
// content have to check the size.
QByteArray fileBytes(const QString& fn)
{
    QFile f(fn);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A record stream of n points and the end record.
QByteArray points(int n)
{
    TMemoryStream ms;
    TPVGRecordWriter w(ms);
    for (int i = 0; i < n; ++i)
        w.DrawPoint(0, i, -i, TByteColor(1, 2, 3, 255));
    // The end record is written here, so the bytes may be taken only afterwards. With n = 0 the
    // stream is just that record and draws nothing.
    w.Finish();
    return ms.ToBytes();
}

// Uses a new canvas for each call, so the result holds one line for each canvas call of this
// drawing alone.
QStringList drawn(TPVGFileReader& r)
{
    TCallLogCanvas c;
    r.Draw(&c);
    return c.Calls;
}

// Bytes that do not compress: a bomb needs the opposite.
QByteArray noise(int n, uint32_t seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same bytes on
        // every platform. The top byte is taken because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1664525u + 1013904223u;
        b[i] = char(seed >> 24);
    }
    return b;
}

// Gives each test its own memory log as the default log server. The fixture keeps a reference so
// that a test can read the lines, and TearDown detaches the log so that nothing logged later
// reaches it.
class PvgPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
    }
    void TearDown() override { SetDefaultLogServer(nullptr); }
    std::shared_ptr<TMemoryLog> Log;
};

} // namespace

TEST_F(PvgPackage, WhatTheWriterWritesTheReaderGivesBackByteForByte)
{
    TDrawAttrib attrib;
    attrib.Fingerprint = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    attrib.Url = QStringLiteral("/plans/一层平面.dwg");
    attrib.ViewRange = TARect(-10, -20, 42000, 29700);
    AreaThumbs::AddArea(attrib, QStringLiteral("首层平面图"))->Range = TARect(0, 0, 100, 50);
    AreaThumbs::AddArea(attrib, QStringLiteral("二层"), true);
    const QByteArray doc = points(300);
    const std::vector<QByteArray> images{AreaThumbs::Png(1, Qt::red), noise(5000, 7)};
    TMemoryStream attribBytes;
    // These bytes serve twice: as the content of the attributes entry and as the reference for the
    // attributes saved again after reading.
    attrib.SaveToStream(attribBytes);

    const QString fn = pkgPath(QStringLiteral("roundtrip.pvg"));
    // The empty entry stands last because the writer refuses an empty entry that is followed by
    // one with data.
    std::vector<TPVGEntry> entries{{QStringLiteral("_document.pvg"), doc},
                                   {QStringLiteral("_attribs.bin"), attribBytes.ToBytes()},
                                   {QStringLiteral("_image1.png"), images[0]},
                                   {QStringLiteral("_image2.png"), images[1]},
                                   {QStringLiteral("readme.txt"), QByteArray("not ours to unpack")},
                                   {QStringLiteral("_empty.bin"), QByteArray()}};
    WritePvgPackage(fn, entries);
    // a 7z archive
    EXPECT_EQ(fileBytes(fn).left(6), QByteArray("7z\xBC\xAF\x27\x1C", 6));

    TPVGFileReader r(fn);
    QStringList names;
    for (const TPVGEntry& e : entries)
        names << e.Name;
    // Files() lists the entries in package order, including those the reader will not unpack.
    EXPECT_EQ(r.Files(), names);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(readAll(r.GetFileStream(i)), entries[size_t(i)].Data);
    }
    // only the package's own kinds are unpacked
    EXPECT_EQ(r.GetFileStream(4), nullptr);
    EXPECT_EQ(r.GetFileStream(5), nullptr);
    // Six entries have the indexes 0 to 5, so 6 and -1 lie just outside at both ends and give null
    // without raising.
    EXPECT_EQ(r.GetFileStream(6), nullptr);
    EXPECT_EQ(r.GetFileStream(-1), nullptr);
    EXPECT_EQ(readAll(r.GetImageStream(2)), images[1]);
    // Each unpacked entry counts once. The second image was asked for twice, by file index 3 and
    // by image number 2, yet its size appears once in the sum, and the refused indexes add
    // nothing.
    EXPECT_EQ(r.UnpackedBytes(), doc.size() + attribBytes.Size() + images[0].size() + images[1].size());

    // the attributes as they were saved
    TMemoryStream again;
    r.DrawAttrib()->SaveToStream(again);
    EXPECT_EQ(again.ToBytes(), attribBytes.ToBytes());
    EXPECT_EQ(r.DrawAttrib()->Areas()->Count(), 2);
    EXPECT_EQ(r.DrawAttrib()->Areas()->Items(0)->Title, QStringLiteral("首层平面图"));
    EXPECT_EQ(r.DrawAttrib()->Url, attrib.Url);

    const QStringList calls = drawn(r);
    // 300 points give 300 calls: the end record reaches the canvas as no call. Point i lies at (i,
    // -i), hence 299 and -299 in the last line.
    ASSERT_EQ(calls.size(), 300);
    EXPECT_EQ(calls[299], QStringLiteral("Point 0 299 -299 1,2,3,255"));
    // drawing twice plays the stream from its start again
    EXPECT_EQ(drawn(r), calls);

    // the convenience form names the entries as a package does
    const QString fn2 = pkgPath(QStringLiteral("roundtrip2.pvg"));
    // This form numbers the images from 1 in the order of the vector. No "_read.json" appears
    // because the attributes hold neither a note nor missing references.
    WritePvgPackage(fn2, doc, &attrib, images);
    TPVGFileReader r2(fn2);
    EXPECT_EQ(r2.Files(), QStringList({"_document.pvg", "_attribs.bin", "_image1.png", "_image2.png"}));
    EXPECT_EQ(readAll(r2.GetImageStream(1)), images[0]);

    // any compression level (out-of-range ones taken as the nearest) reads back the same;
    // a lower level costs room on a stream that compresses well
    qint64 sizes[2] = {0, 0};
    for (int level : {-3, 0, 1, 9, 42}) {
        SCOPED_TRACE(level);
        // Each turn writes over the same file; the reader of the turn before has gone out of scope
        // by then.
        const QString fn3 = pkgPath(QStringLiteral("level.pvg"));
        WritePvgPackage(fn3, points(3000), &attrib, images, level);
        TPVGFileReader r3(fn3);
        EXPECT_EQ(readAll(r3.GetFileStream(0)), points(3000));
        EXPECT_EQ(readAll(r3.GetImageStream(2)), images[1]);
        // The comparison below serves as the array index: level 1 fills sizes[0] and level 9 fills
        // sizes[1]. The other levels are checked for content only.
        if (level == 1 || level == 9)
            sizes[level == 9] = QFileInfo(fn3).size();
    }
    EXPECT_GT(sizes[0], sizes[1]);
}

TEST_F(PvgPackage, EntriesAreFoundInAnyLetterCase)
{
    const QByteArray doc = points(3);
    TDrawAttrib attrib;
    AreaThumbs::AddArea(attrib, QStringLiteral("A"));
    TMemoryStream ab;
    attrib.SaveToStream(ab);
    const QString fn = pkgPath(QStringLiteral("cases.pvg"));
    WritePvgPackage(fn, {{QStringLiteral("_DOCUMENT.PVG"), doc},
                         {QStringLiteral("_Attribs.Bin"), ab.ToBytes()},
                         {QStringLiteral("_IMAGE1.PNG"), QByteArray("one")},
                         {QStringLiteral("_Image12.Png"), QByteArray("twelve")}});
    TPVGFileReader r(fn);
    EXPECT_TRUE(r.HasDocument());
    EXPECT_EQ(drawn(r).size(), 3);
    // One area proves that the attributes entry was recognised, since a package without it yields
    // attributes with no areas.
    EXPECT_EQ(r.DrawAttrib()->Areas()->Count(), 1);
    EXPECT_EQ(readAll(r.GetImageStream(1)), QByteArray("one"));
    // The number in the name is matched as a whole: image 1 is not confused with image 12, and
    // image 2 is not found although "_Image12.Png" ends in that digit.
    EXPECT_EQ(readAll(r.GetImageStream(12)), QByteArray("twelve"));
    EXPECT_EQ(r.GetImageStream(2), nullptr);
}

TEST_F(PvgPackage, ImageZeroAndRepeatedEntries)
{
    const QString plain = pkgPath(QStringLiteral("img.pvg"));
    // A null pointer for the attributes leaves their entry out. Reading images needs neither
    // attributes nor a drawing with any points.
    WritePvgPackage(plain, points(0), nullptr, {QByteArray("1"), QByteArray("2")});
    {
        TPVGFileReader r(plain);
        // the numbering from 1 never makes an image 0
        EXPECT_EQ(r.GetImageStream(0), nullptr);
        EXPECT_EQ(r.GetImageStream(-1), nullptr);
        EXPECT_EQ(readAll(r.GetImageStream(2)), QByteArray("2"));
        EXPECT_EQ(r.GetImageStream(3), nullptr);
    }
    const QString odd = pkgPath(QStringLiteral("img0.pvg"));
    // The entry-list form takes names as given, which allows an image 0 and repeated names that
    // the numbering form does not produce.
    WritePvgPackage(odd, {{QStringLiteral("_image0.png"), QByteArray("zero")},
                          {QStringLiteral("_document.pvg"), points(1)},
                          {QStringLiteral("_image1.png"), QByteArray("first")},
                          {QStringLiteral("_IMAGE1.png"), QByteArray("second")},
                          {QStringLiteral("_document.pvg"), points(2)}});
    TPVGFileReader r(odd);
    EXPECT_EQ(readAll(r.GetImageStream(0)), QByteArray("zero"));
    // the first matching image, the later record stream
    EXPECT_EQ(readAll(r.GetImageStream(1)), QByteArray("first"));
    // The two streams differ in length to show which was used: the first would give one call, the
    // second gives two.
    EXPECT_EQ(drawn(r).size(), 2);
    // Repeated names are not merged in the list, so an index still addresses each entry.
    EXPECT_EQ(r.Files().size(), 5);
}

TEST_F(PvgPackage, MissingEntries)
{
    // no record stream: the package opens, its drawing raises
    const QString noDoc = pkgPath(QStringLiteral("nodoc.pvg"));
    TDrawAttrib attrib;
    attrib.ViewRange = TARect(1, 2, 3, 4);
    TMemoryStream ab;
    attrib.SaveToStream(ab);
    WritePvgPackage(noDoc, {{QStringLiteral("_attribs.bin"), ab.ToBytes()}, {QStringLiteral("_image1.png"), "x"}});
    TPVGFileReader r(noDoc);
    EXPECT_FALSE(r.HasDocument());
    // The attributes stay usable without a drawing. X2 is the third argument of the rectangle,
    // here 3.
    EXPECT_EQ(r.DrawAttrib()->ViewRange.X2(), 3);
    TCallLogCanvas c;
    try {
        r.Draw(&c);
        ADD_FAILURE() << "a package without record stream drew";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("_document.pvg"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("没有图纸记录")));
    }
    // The error comes before any output, so a caller is not left with part of a drawing.
    EXPECT_TRUE(c.Calls.isEmpty());

    // no attributes: empty ones
    const QString noAttr = pkgPath(QStringLiteral("noattr.pvg"));
    WritePvgPackage(noAttr, points(1), nullptr, {});
    TPVGFileReader r2(noAttr);
    EXPECT_EQ(r2.DrawAttrib()->Areas()->Count(), 0);
    EXPECT_EQ(r2.DrawAttrib()->ViewRange.X2(), 0);

    // an empty archive
    const QString empty = pkgPath(QStringLiteral("empty.pvg"));
    // Spelling out the vector type selects the entry-list form, here with no entries at all.
    WritePvgPackage(empty, std::vector<TPVGEntry>{});
    TPVGFileReader r3(empty);
    EXPECT_TRUE(r3.Files().isEmpty());
    EXPECT_FALSE(r3.HasDocument());
}

TEST_F(PvgPackage, BombsAreRefusedUnderTheCaps)
{
    TPVGLimits small;
    // The per-entry cap is 1 MiB. The 64 MiB of zeros below are 64 times that, so the entry alone
    // breaks it before the total matters.
    small.MaxEntryBytes = 1 << 20;
    small.MaxTotalBytes = 3 << 19;  // 1.5 MiB
    const QByteArray zeros(64 << 20, '\0');  // packs to a few KiB

    const QString docBomb = pkgPath(QStringLiteral("bomb-doc.pvg"));
    WritePvgPackage(docBomb, {{QStringLiteral("_document.pvg"), zeros}, {QStringLiteral("_image1.png"), "ok"}});
    // The archive itself is smaller than the entry cap. Its size on disk therefore says nothing,
    // and the limit has to be applied to the unpacked size.
    EXPECT_LT(QFileInfo(docBomb).size(), 1 << 20);
    {
        // Opening succeeds because the drawing is not unpacked until Draw asks for it; the refusal
        // comes there.
        TPVGFileReader r(docBomb, small);
        TCallLogCanvas c;
        try {
            r.Draw(&c);
            ADD_FAILURE() << "the bomb was unpacked";
        } catch (const EStreamError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("_document.pvg")));
            EXPECT_TRUE(e.Message().contains(QStringLiteral("上限"))) << e.Message().toStdString();
        }
        // A refused entry adds nothing to the count, so it uses up none of the total allowed to
        // other entries.
        EXPECT_EQ(r.UnpackedBytes(), 0);
        // reaching the entry after it would inflate the bomb: refused too
        EXPECT_THROW(r.GetImageStream(1), EStreamError);
        EXPECT_EQ(r.UnpackedBytes(), 0);
    }
    // in the attributes the package does not open at all
    const QString attrBomb = pkgPath(QStringLiteral("bomb-attr.pvg"));
    // The attributes are read while the reader is constructed, so the cap is enforced there. The
    // mixed-case name is recognised like the usual one.
    WritePvgPackage(attrBomb, {{QStringLiteral("_ATTRIBS.bin"), zeros}});
    EXPECT_THROW({ TPVGFileReader bad(attrBomb, small); }, EStreamError);

    // entries each under the per-entry cap, together over the total
    const QString many = pkgPath(QStringLiteral("bomb-total.pvg"));
    // Each image has 716,800 bytes, below the entry cap of 1,048,576. Two make 1,433,600 and fit
    // the total of 1,572,864; a third would bring it to 2,150,400. The drawing does not count
    // because it is not asked for.
    WritePvgPackage(many, points(1), nullptr, {noise(700 << 10, 1), noise(700 << 10, 2), noise(700 << 10, 3)});
    TPVGFileReader r(many, small);
    EXPECT_NE(r.GetImageStream(1), nullptr);
    EXPECT_NE(r.GetImageStream(2), nullptr);
    try {
        r.GetImageStream(3);
        ADD_FAILURE() << "the total cap let a third image through";
    } catch (const EStreamError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("上限"))) << e.Message().toStdString();
    }
    // The third image is refused without pushing the count over the cap, so the limit holds after
    // a failure as well.
    EXPECT_LE(r.UnpackedBytes(), small.MaxTotalBytes);

    // the default caps, stated
    const TPVGLimits def;
    EXPECT_EQ(def.MaxEntryBytes, int64_t(256) << 20);
    EXPECT_EQ(def.MaxTotalBytes, int64_t(512) << 20);
}

TEST_F(PvgPackage, CutForeignAndMissingFilesAreRefused)
{
    const QString whole = pkgPath(QStringLiteral("whole.pvg"));
    WritePvgPackage(whole, points(2000), nullptr, {noise(3000, 9)});
    const QByteArray bytes = fileBytes(whole);
    // With more than 200 bytes each cut below really shortens the file, and the half is longer
    // than the 32-byte start header. An unreadable file, returned as empty, would stop the test
    // here.
    ASSERT_GT(bytes.size(), 200);
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"empty file", QByteArray()},
        {"signature only", bytes.left(6)},
        {"start header only", bytes.left(32)},
        {"half", bytes.left(bytes.size() / 2)},
        {"last byte missing", bytes.left(bytes.size() - 1)},
        {"text file", QByteArray("this is no package\n")},
        {"zip archive", QByteArray("PK\x03\x04", 4) + QByteArray(100, 'z')},
    };
    // A 7z archive keeps its table of entries at the end, behind the packed data, so losing even
    // the last byte damages the table. The start header alone only points to a place past the end
    // of the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fn = pkgPath(QStringLiteral("cut.pvg"));
        AreaThumbs::WriteFile(fn, c.content);
        // Either step may refuse the file. An error from the constructor goes to the catch below,
        // which asks for a message; if opening succeeds, Draw has to raise.
        try {
            TPVGFileReader r(fn);
            // should the table survive, the cut data must not pass as a drawing
            TCallLogCanvas canvas;
            EXPECT_THROW(r.Draw(&canvas), Exception);
        } catch (const Exception& e) {
            EXPECT_FALSE(e.Message().isEmpty());
        }
    }
    // A file that does not exist has its own exception type, so callers can tell it from a damaged
    // package.
    EXPECT_THROW({ TPVGFileReader none(pkgPath(QStringLiteral("none.pvg"))); }, EFOpenError);
}

TEST_F(PvgPackage, ThumbnailsComeFromTheImagesOfShownAreas)
{
    TDrawAttrib attrib;
    AreaThumbs::AddArea(attrib, QStringLiteral("一"));
    AreaThumbs::AddArea(attrib, QStringLiteral("二"))->SetDisDisplay(true);
    AreaThumbs::AddArea(attrib, QStringLiteral("三"), true);
    AreaThumbs::AddArea(attrib, QStringLiteral("四"));  // its image is missing
    // Three images for four areas: the second area is hidden and the fourth has no image, which
    // leaves the first and third to be listed.
    const std::vector<QByteArray> pngs{AreaThumbs::Png(1, Qt::red), AreaThumbs::Png(2, Qt::green),
                                       AreaThumbs::Png(3, Qt::blue)};
    const QString fn = pkgPath(QStringLiteral("thumbs.pvg"));
    WritePvgPackage(fn, points(1), &attrib, pngs);
    TPVGFileReader r(fn);

    // a window's copy of the attributes carries the same ids
    TDrawAttrib copy;
    // The copy is taken before the loop, so the caption written during the first turn does not
    // reach it.
    copy.CloneFrom(r.DrawAttrib());
    for (TDrawAttrib* areas : {static_cast<TDrawAttrib*>(nullptr), &copy}) {
        SCOPED_TRACE(areas ? "bound to the copy" : "bound to the package");
        // With a null pointer the library works on the package's own attributes; otherwise it
        // works on the ones passed in. The images come from the reader in both cases.
        TGraphicLibPVG lib(&r, areas);
        lib.Load(false);
        ASSERT_EQ(lib.Count(), 2);
        TModelAreaList* list = (areas ? areas : r.DrawAttrib())->Areas();
        EXPECT_EQ(lib.GetItems(0)->Id(), list->Items(0)->UniqIDStr());
        EXPECT_EQ(lib.GetItems(0)->Caption(), QStringLiteral("一"));
        EXPECT_EQ(lib.GetItems(1)->Caption(), QStringLiteral("三"));
        EXPECT_FALSE(lib.GetItems(1)->Selected());  // locked: out of recognition
        // The second item shown is the third area. Its id equals the one in the original
        // attributes, so ids survive both the package and the copy.
        EXPECT_EQ(lib.GetItems(1)->Id(), attrib.Areas()->Items(2)->UniqIDStr());
        TMemoryStream png;
        lib.GetItems(1)->SaveToStream(png);
        // An image belongs to the area's place among all areas, not among those shown: the third
        // area takes image 3, which is pngs[2], although it is the second item.
        EXPECT_EQ(png.ToBytes(), pngs[2]);
        // binding writes go to the bound attributes
        lib.GetItems(0)->SetCaption(QStringLiteral("改"));
        EXPECT_EQ(list->Items(0)->Title, QStringLiteral("改"));
        list->Items(0)->Title = QStringLiteral("一");
    }
    // Two loads, one for each binding, log the fourth area once each. Areas are numbered from 1 in
    // the message.
    EXPECT_EQ(Log->Lines().filter(QStringLiteral("area 4 has no image")).size(), 2);
}

TEST_F(PvgPackage, EntriesAfterLargeOnesComeBackWhole)
{
    // sizes around the library's 64 KiB buffer, passed over on the way
    const QList<int> sizes{65536, 131072, 65535, 65537, 700 << 10, 1, 3000};
    std::vector<TPVGEntry> entries;
    // Noise at even indexes keeps the packed data large, and a repeated letter at odd ones packs
    // to very little, so long and short packed runs alternate. Image i + 1 holds entry i.
    for (int i = 0; i < sizes.size(); ++i)
        entries.push_back({QStringLiteral("_image%1.png").arg(i + 1),
                           i % 2 ? QByteArray(sizes[i], char('a' + i)) : noise(sizes[i], uint32_t(i))});
    const QString fn = pkgPath(QStringLiteral("large.pvg"));
    WritePvgPackage(fn, entries);
    // A new reader for each image asks for that one alone, so everything stored before it has to
    // be passed over. For image 7 that means six entries, one of them 700 KiB long.
    for (int i = int(sizes.size()); i >= 1; --i) {
        SCOPED_TRACE(i);
        TPVGFileReader r(fn);
        EXPECT_EQ(readAll(r.GetImageStream(i)), entries[size_t(i - 1)].Data);
    }
    // every image of one reader
    TPVGFileReader r(fn);
    // One reader then takes the images in order, which covers going on from the entry before
    // instead of starting anew.
    for (int i = 1; i <= sizes.size(); ++i)
        EXPECT_EQ(readAll(r.GetImageStream(i)), entries[size_t(i - 1)].Data) << i;
}

TEST_F(PvgPackage, TheWriterRefusesWhatItWouldWriteWrong)
{
    // an empty entry before a non-empty one would cost the last entry its data
    const QString fn = pkgPath(QStringLiteral("emptyfirst.pvg"));
    EXPECT_THROW(WritePvgPackage(fn, {{QStringLiteral("a"), QByteArray()}, {QStringLiteral("b"), QByteArray("b")}}),
                 EWriteError);
    // The refusal leaves no partly written file under the name.
    EXPECT_FALSE(QFileInfo::exists(fn));
    // empty ones at the end are fine
    WritePvgPackage(fn, {{QStringLiteral("_image1.png"), QByteArray("b")}, {QStringLiteral("_image2.png"), QByteArray()}});
    TPVGFileReader r(fn);
    EXPECT_EQ(readAll(r.GetImageStream(1)), QByteArray("b"));
    // An empty image gives a stream of length zero, not null, or readAll would return "<nil>".
    EXPECT_EQ(readAll(r.GetImageStream(2)), QByteArray());
}

// What reading a drawing found goes into the package as "_read.json" (its exact bytes:
// the note and the references not found), before the images (an empty one may come
// last), and comes back with the attributes; a drawing read whole gets no such entry.
// An entry beyond its cap is refused.
TEST_F(PvgPackage, WhatReadingFoundTravelsInTheReadEntry)
{
    TDrawAttrib attrib;
    attrib.Fingerprint = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    attrib.ReadNote = QStringLiteral("文件已损坏, 对象数据段第 4 页的校验和不符 (文件第 49600 字节处)");
    attrib.MissingReferences = {QStringLiteral("C:\\plans\\site.dwg"), QStringLiteral("总图.dwg")};
    const QString fn = pkgPath(QStringLiteral("read.pvg"));
    // The second image is empty and last. The read entry therefore has to go in ahead of the
    // images, or the writer would refuse an empty entry followed by data.
    WritePvgPackage(fn, points(3), &attrib, {AreaThumbs::Png(1, Qt::red), QByteArray()});
    {
        TPVGFileReader r(fn);
        // The extra parentheses keep the commas of the braced list from being taken as separators
        // of macro arguments.
        EXPECT_EQ(r.Files(), (QStringList{QStringLiteral("_document.pvg"), QStringLiteral("_attribs.bin"),
                                          QStringLiteral("_read.json"), QStringLiteral("_image1.png"),
                                          QStringLiteral("_image2.png")}));
        // The keys come in alphabetical order without spaces. JSON doubles each backslash of the
        // path and the C++ literal doubles it again, hence four in the source. Chinese text is
        // stored as plain UTF-8, not as escapes.
        EXPECT_EQ(readAll(r.GetFileStream(2)),
                  QStringLiteral("{\"missingReferences\":[\"C:\\\\plans\\\\site.dwg\",\"总图.dwg\"],\"note\":\"%1\"}")
                      .arg(attrib.ReadNote)
                      .toUtf8());
        EXPECT_EQ(r.DrawAttrib()->ReadNote, attrib.ReadNote);
        EXPECT_EQ(r.DrawAttrib()->MissingReferences, attrib.MissingReferences);
        EXPECT_EQ(r.DrawAttrib()->Fingerprint, attrib.Fingerprint);
    }
    // With note and references both empty the writer leaves the entry out, and reading the package
    // gives an empty note.
    attrib.ReadNote.clear();
    attrib.MissingReferences.clear();
    WritePvgPackage(fn, points(3), &attrib, {});
    {
        TPVGFileReader r(fn);
        EXPECT_EQ(r.Files(), (QStringList{QStringLiteral("_document.pvg"), QStringLiteral("_attribs.bin")}));
        EXPECT_TRUE(r.DrawAttrib()->ReadNote.isEmpty());
    }
    TMemoryStream attribBytes;
    attrib.SaveToStream(attribBytes);
    // Built entry by entry to get a note of 2 MiB. That is far below the default entry cap of 256
    // MiB, so the refusal comes from the lower cap this entry has of its own, and it comes on
    // opening, before anything is asked for.
    WritePvgPackage(fn, {{QStringLiteral("_document.pvg"), points(1)},
                         {QStringLiteral("_attribs.bin"), attribBytes.ToBytes()},
                         {QStringLiteral("_read.json"), "{\"note\":\"" + QByteArray(2 << 20, 'x') + "\"}"}});
    EXPECT_ANY_THROW(TPVGFileReader r(fn));
}
