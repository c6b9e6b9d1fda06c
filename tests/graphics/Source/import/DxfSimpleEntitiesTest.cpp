// A text DXF's simple entities read in the program while the helper reads the
// rest: the records must be the very ones the helper gives reading the whole file.
#include "CADConverter.h"
#include "CadRecordAdapter.h"
#include "Classes.h"
#include "Document.h"
#include "DxfSimpleEntities.h"
#include "DxfStructure.h"
#include "ImportTestUtil.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Both readings start from the same SourceSetup(), so two results differ only through the flags:
// native lets the program take the simple entities itself, and compact keeps those in their packed
// form instead of one record each.
TCadReadResult ReadWith(const QString& file, bool native, const TCadReadLimits& limits = {}, bool compact = false)
{
    TCadReadSetup s = SourceSetup();
    s.NativeSimpleDxf = native;
    s.CompactSimpleDxf = compact;
    return ReadCadFile(file, s, limits);
}

// Builds a document from the result and serialises it, so two readings can be compared byte for
// byte by what reaches the drawing. It takes a compact result as well as an expanded one.
QByteArray Saved(const TCadReadResult& r)
{
    TDocument doc;
    BuildRawDocument(r, &doc);
    TMemoryStream ms;
    doc.SaveToStream(ms);
    return ms.ToBytes();
}

// An ASSERT here returns only from this function, so the caller carries on with its later
// comparisons after a mismatch. The first differing record stops the loop and is printed from both
// sides as JSON.
void ExpectSameRecordsAs(const TCadReadResult& a, const TCadReadResult& b)
{
    // Checked before the loop, which indexes b by a's size and would run past b's end if b were
    // shorter.
    ASSERT_EQ(a.Records.size(), b.Records.size());
    for (size_t i = 0; i < a.Records.size(); ++i)
        ASSERT_EQ(a.Records[i], b.Records[i]) << i << "\n"
                                              << QJsonDocument(a.Records[i]).toJson().toStdString() << "\n"
                                              << QJsonDocument(b.Records[i]).toJson().toStdString();
    EXPECT_EQ(a.End, b.End);
}

// Read in two parts, with the simple entities as records or in compact form
// (written out, and built into a drawing), against the helper's whole reading.
void ExpectSameRecords(const QString& file, const TCadReadLimits& limits = {})
{
    SCOPED_TRACE(file.toStdString());
    // b, the helper's reading of the whole file, is the reference for every comparison below; a is
    // the two-part reading with plain records.
    const TCadReadResult a = ReadWith(file, true, limits), b = ReadWith(file, false, limits);
    ExpectSameRecordsAs(a, b);
    const TCadReadResult compact = ReadWith(file, true, limits, true);
    // Expansion works in place, so it is done on a copy: the compact result itself is still needed
    // below, to be built into a drawing without expanding it first.
    TCadReadResult expanded = compact;
    ExpandCompactRecords(expanded);
    EXPECT_FALSE(expanded.Compact);
    ExpectSameRecordsAs(expanded, b);
    // Comparing inside EXPECT_TRUE keeps a failure to the short message; EXPECT_EQ would print
    // both binary streams.
    EXPECT_TRUE(Saved(compact) == Saved(b)) << "the drawing built from the compact form differs";
}

// A DXF 2018 with a header, a block table and the given ENTITIES section body.
QByteArray Drawing(const QByteArray& entities, const QByteArray& version = "AC1032")
{
    // The body is pasted between two fixed strings, so it must begin with a "  0" group and end
    // with a line end. Handles 1B, 1C, 1F, 20 and 30 to 33 are taken here, which is why the
    // entities below number theirs from 40. They may refer to layer L1, linetype DASHED and block
    // B1, whose attribute definition is TAG.
    return "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\n" + version +
           "\n  9\n$DWGCODEPAGE\n  3\nANSI_936\n  0\nENDSEC\n"
           "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n  0\nLAYER\n  2\nL1\n 62\n1\n  6\nDASHED\n  0\nENDTAB\n"
           "  0\nTABLE\n  2\nLTYPE\n  0\nLTYPE\n  2\nDASHED\n 73\n2\n 49\n5\n 49\n-2.5\n  0\nENDTAB\n"
           "  0\nTABLE\n  2\nBLOCK_RECORD\n  0\nBLOCK_RECORD\n  5\n1F\n  2\n*Model_Space\n"
           "  0\nBLOCK_RECORD\n  5\n1B\n  2\n*Paper_Space\n  0\nBLOCK_RECORD\n  5\n30\n  2\nB1\n  0\nENDTAB\n  0\nENDSEC\n"
           "  0\nSECTION\n  2\nBLOCKS\n  0\nBLOCK\n  5\n20\n  2\n*Model_Space\n 70\n0\n 10\n0\n 20\n0\n  0\nENDBLK\n"
           "  0\nBLOCK\n  5\n1C\n  2\n*Paper_Space\n 70\n0\n 10\n0\n 20\n0\n  0\nENDBLK\n"
           "  0\nBLOCK\n  5\n31\n  2\nB1\n 70\n2\n 10\n0\n 20\n0\n  0\nATTDEF\n  5\n32\n  8\n0\n 10\n0\n 20\n0\n 40\n2\n"
           "  1\nv\n  2\nTAG\n  3\nP\n 70\n0\n  0\nLINE\n  5\n33\n  8\n0\n 10\n0\n 20\n0\n 11\n5\n 21\n5\n  0\nENDBLK\n"
           "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n" +
           entities + "  0\nENDSEC\n  0\nEOF\n";
}

// A simple entity. Rows below use it twice, handle 40 included, and still expect the split: a
// repeated handle among simple entities doesn't prevent it, while two kText in a row do.
const QByteArray kLine = "  0\nLINE\n  5\n40\n  8\nL1\n 10\n1\n 20\n2\n 30\n0\n 11\n3.5\n 21\n-4\n 31\n0\n";
// Not a simple entity: it is left for the helper, and a drawing holding nothing else isn't split
// at all.
const QByteArray kText = "  0\nTEXT\n  5\n41\n  8\n0\n 10\n0\n 20\n0\n 40\n2.5\n  1\nhello\n";
// Group 66 announces attributes, so the ATTRIB and SEQEND that follow belong to the INSERT. One
// row below wedges a LINE in between and expects the file to be left whole.
const QByteArray kInsert = "  0\nINSERT\n  5\n42\n  8\n0\n 66\n1\n  2\nB1\n 10\n10\n 20\n10\n"
                           "  0\nATTRIB\n  5\n43\n  8\n0\n 10\n10\n 20\n10\n 40\n2\n  1\nval\n  2\nTAG\n 70\n0\n"
                           "  0\nSEQEND\n  5\n44\n  8\n0\n";

// Each comparison needs the helper for its reference side, so without it the tests are skipped
// rather than failed.
class DxfSimpleEntities : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HelperReady())
            GTEST_SKIP() << "reader helper not installed (scripts/install-deps)";
        ASSERT_TRUE(dir.isValid());
    }
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // The QFile closes when it goes out of scope, so the text is on disk before the caller opens
    // the path.
    QString Write(const QString& name, const QByteArray& text)
    {
        const QString p = dir.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return p;
    }
    // GoogleTest makes a new fixture object for each test, so every test has its own directory,
    // removed with its files afterwards.
    QTemporaryDir dir;
};

} // namespace

// Every member the simple entities carry, the spellings the helper reads its own
// way, and layouts the split must leave whole: the same records either way.
TEST_F(DxfSimpleEntities, RecordsAreTheHelpersOwn)
{
    // The name doubles as the file name. In "members" the circle's layer is L1, while a second
    // group 8, HIDDEN, sits inside the braces of a 102 group, where a reader that ignored the
    // braces would pick it up. The same row has numbers written as -0, .5 and +7., a polyline
    // whose first 20 comes before any 10, and one with no vertices.
    const struct {
        const char* name;
        QByteArray entities;
        QByteArray version;
        bool split;  // read in two parts (else the helper reads it whole)
    } cases[] = {
        {"plain", kLine + kText + kLine, "AC1032", true},
        {"members",
         "  0\nCIRCLE\n  5\n50\n330\n1F\n100\nAcDbEntity\n  8\nL1\n  6\nDASHED\n 62\n3\n420\n16711935\n430\nbook$red\n370\n35\n"
         " 48\n2.5\n 60\n1\n440\n33554457\n 39\n0.5\n 10\n-0\n 20\n1e3\n 30\n.5\n 40\n+7.\n210\n0\n220\n0\n230\n-1\n"
         "102\n{ACAD_REACTORS\n330\n99\n 8\nHIDDEN\n102\n}\n1001\nAPP\n1000\nx\n"
         "  0\nARC\n  5\n51\n  8\n0\n 62\n0\n 10\n1\n 20\n2\n 40\n3\n 50\n30\n 51\n300\n"
         "  0\nPOINT\n  5\n52\n  8\n0\n 62\n256\n 10\n4\n 20\n5\n 67\n1\n"
         "  0\nARC\n  5\n53\n  8\n0\n420\n255\n 10\n1\n 20\n2\n 40\n3\n 50\n30\n 51\n300\n"
         "  0\nLWPOLYLINE\n  5\n54\n  8\n0\n 90\n3\n 70\n1\n 43\n0.25\n 38\n2\n 20\n9\n 10\n0\n 20\n0\n 40\n1\n 41\n2\n"
         " 42\n0.5\n 91\n7\n 10\n10\n 20\n0\n 10\n10\n 20\n10\n"
         "  0\nLWPOLYLINE\n  5\n55\n  8\n0\n"
         "  0\nLINE\n  5\n56\n  8\nL\xC3\xA4yer \xE4\xB8\xAD\n 10\n1\n 20\n1\n 11\n2\n 21\n2\r\n",
         "AC1032", true},
        {"paper space and attributes", kLine + kInsert + "  0\nLINE\n  5\n45\n  8\n0\n 67\n1\n 10\n0\n 20\n0\n 11\n1\n 21\n1\n",
         "AC1032", true},
        {"crlf", QByteArray(kLine + kText).replace("\n", "\r\n"), "AC1032", true},
        // a kept entity without a handle: the simple ones first, as the helper orders them
        {"no handle", kLine + "  0\nTEXT\n  8\n0\n 10\n0\n 20\n0\n 40\n2.5\n  1\nx\n" + kLine, "AC1032", true},
        // spellings the helper reads its own way: the whole file to the helper
        {"hexadecimal", "  0\nLINE\n  5\n60\n  8\n0\n 10\n0x10\n 20\n0\n 11\n1\n 21\n1\n", "AC1032", false},
        {"infinite", "  0\nLINE\n  5\n61\n  8\n0\n 10\n1e999\n 20\n0\n 11\n1\n 21\n1\n", "AC1032", false},
        {"not a number", "  0\nCIRCLE\n  5\n62\n  8\n0\n 10\nabc\n 20\n0\n 40\n1\n", "AC1032", false},
        {"fractional colour", "  0\nCIRCLE\n  5\n63\n  8\n0\n 62\n1.5\n 10\n0\n 20\n0\n 40\n1\n", "AC1032", false},
        {"code page text", "  0\nLINE\n  5\n64\n  8\n\xD6\xD0\n 10\n0\n 20\n0\n 11\n1\n 21\n1\n", "AC1015", false},
        {"bad utf-8", "  0\nLINE\n  5\n65\n  8\n\xFF\xFE\n 10\n0\n 20\n0\n 11\n1\n 21\n1\n", "AC1032", false},
        {"duplicate handles", kText + kText + kLine, "AC1032", false},
        {"attribute after a line", QByteArray(kInsert).replace("  0\nATTRIB", kLine + "  0\nATTRIB"), "AC1032", false},
        {"no simple entity", kText, "AC1032", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = Drawing(c.entities, c.version);
        std::optional<TDxfSimpleSplit> split = SplitDxfSimpleEntities(text);
        // Two parts are possible only if the split succeeds and the simple part then parses;
        // either one failing means the helper reads everything.
        const bool twoParts = split && ParseDxfSimpleEntities(*split, text, 65536, 16 << 20);
        EXPECT_EQ(twoParts, c.split);
        // Run for the unsplit rows too: asking for the native reading must then still give the
        // helper's records.
        ExpectSameRecords(Write(QString::fromLatin1(c.name) + QStringLiteral(".dxf"), text));
    }
}

// A converted drawing's index holds every model entity, in the drawing's order,
// whether the converter builds it at the end (model space only) or before it
// fills the layouts' viewports.
TEST_F(DxfSimpleEntities, ConvertedDrawingIsIndexed)
{
    RegisterCADConverter();
    // The written drawing is tested everywhere; the sample joins it only where the fixtures are
    // installed.
    QStringList files{Write(QStringLiteral("lines.dxf"), Drawing(kLine + kText + kInsert + kLine))};
    if (!FixtureDir().isEmpty())
        files << Fixture(QStringLiteral("sample_AC1032_ascii.dxf"));
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        TDocument doc;
        TCADConverter conv;
        conv.Setup = SourceSetup();
        conv.TransFromDWG(f, &doc, false, false);
        // Without this an empty drawing would pass, as both lists below would be empty.
        ASSERT_GT(doc.FigureCount(), 0);
        TEntityList expect, found;
        // Entities with an empty range are left out of the expected list, since a search by area
        // isn't expected to return them.
        for (TEntity* e : doc.Figures())
            if (!ARectIsEmpty(e->Range()))
                expect.push_back(e);
        // The window is meant to enclose the whole drawing. The lists hold pointers and are
        // compared element by element, so a wrong order fails as well as a missing or repeated
        // entity.
        doc.QueryEntityWithBlock(TARect(-1e9, -1e9, 1e9, 1e9), found);
        EXPECT_EQ(found, expect);
    }
}

// The bounds hold the same way: the longest text, the entity cap.
TEST_F(DxfSimpleEntities, BoundsAreTheHelpersOwn)
{
    const QString file = Write(QStringLiteral("b.dxf"), Drawing(kLine + kText + "  0\nLINE\n  5\n70\n  8\nLONGLAYERNAME\n"
                                                                                 " 10\n0\n 20\n0\n 11\n1\n 21\n1\n"));
    TCadReadLimits shortTexts;
    // "hello" is exactly 5 characters and sits on the limit; LONGLAYERNAME, with 13, is over it.
    shortTexts.MaxTextChars = 5;
    ExpectSameRecords(file, shortTexts);
    // 1 must be too few and 100 enough. For 2 and 4 the test only asks that both readings end
    // alike, without saying how.
    for (int cap : {1, 2, 4, 100}) {
        SCOPED_TRACE(cap);
        TCadReadLimits l;
        l.MaxEntities = cap;
        // Each stays empty when its reading throws nothing, so comparing them checks both whether
        // the cap was hit and the wording of the error.
        QString a, b;
        try {
            ReadWith(file, true, l);
        } catch (const ECadReadError& e) {
            a = e.Message;
        }
        try {
            ReadWith(file, false, l);
        } catch (const ECadReadError& e) {
            b = e.Message;
        }
        EXPECT_EQ(a, b);
        // For cap 1 the message must not be empty, for cap 100 it must be. Testing a is enough,
        // since b was just compared with it.
        if (cap == 1 || cap == 100)
            EXPECT_EQ(a.isEmpty(), cap == 100);
    }
}

// Drawings as ezdxf writes them (every corpus case, each version) and the fixtures;
// none of them shows damage to the structure check.
TEST_F(DxfSimpleEntities, CorpusAndFixturesGiveTheSameRecords)
{
    QProcess gen;
    gen.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral(KORVANE_SOURCE_DIR "/tests/graphics/Source/import/cadcorpus.py"), dir.path()});
    gen.waitForFinished(300000);
    if (gen.exitCode() != 0)
        GTEST_SKIP() << "needs python3-ezdxf";
    QStringList files;
    for (QDirIterator it(dir.path(), {QStringLiteral("*.dxf")}); it.hasNext();)
        files << it.next();
    for (const char* f : {"sample_AC1032_ascii.dxf", "sample_AC1015_ascii.dxf", "sample_AC1009_ascii.dxf"})
        if (!FixtureDir().isEmpty())
            files << Fixture(QString::fromLatin1(f));
    // Guards against a generator that ran but wrote little, which would leave the loop with almost
    // nothing to check.
    ASSERT_GT(files.size(), 30);
    int split = 0;
    for (const QString& f : files) {
        QFile in(f);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray text = in.readAll();
        const std::optional<TDxfDamage> damage = FindDxfDamage(text);
        // The streamed message is evaluated only when the expectation fails, that is when damage
        // holds a value, so reading Reason there is valid.
        EXPECT_FALSE(damage.has_value()) << f.toStdString() << ": " << damage->Reason.toStdString();
        std::optional<TDxfSimpleSplit> s = SplitDxfSimpleEntities(text);
        // Adds 1 for each file that passes both stages, the same condition as in the table test
        // above.
        split += s && ParseDxfSimpleEntities(*s, text, 65536, 16 << 20);
        ExpectSameRecords(f);
    }
    // If every file fell back to the helper, the record comparisons would still all pass; this
    // count is what shows that the two-part reading is really exercised.
    EXPECT_GE(split, 15);  // the most of them read in two parts
}

// A whole DXF in every spelling writers use shows no damage; the damaged rows beside
// them show that the table can tell.
TEST(DxfStructure, AWholeDxfInEverySpellingShowsNoDamage)
{
    // Code and value lines alternate strictly, codes unpadded, and the text ends in "0\nEOF\n".
    // The helpers below rely on both. The groups from 1001 on give extended data of several kinds:
    // strings, braces, reals, integers, a point and binary.
    const QByteArray base = "999\ncomment\n0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n"
                            "0\nSECTION\n2\nENTITIES\n0\nLINE\n5\n2A\n8\n0\n10\n0.0\n20\n-1.5e+3\n30\n0\n11\n1\n21\n1\n31\n0\n"
                            "1001\nACAD\n1000\ntext\n1002\n{\n1040\n2.5\n1070\n-7\n1071\n123456\n1010\n1\n1020\n2\n1030\n3\n"
                            "1002\n}\n1004\n0A0B\n0\nENDSEC\n0\nEOF\n";
    // Applies f to the code lines only, the even ones. The final line end makes split() return an
    // extra empty element, which i + 1 < size leaves untouched. The right-aligning row pads to
    // three characters this way: "0" becomes "  0", "10" becomes " 10", and "1001" stays as it is.
    auto each = [](QByteArray text, const auto& f) {
        QList<QByteArray> lines = text.split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
            lines[i] = f(lines[i]);
        return lines.join('\n');
    };
    // Cuts the 6 characters of "0\nEOF\n", so the text ends with the ENDSEC line, and then adds
    // the tail.
    auto noEof = [&](const QByteArray& tail) { return base.left(base.size() - 6) + tail; };
    // Each damaged row changes one spot of base, so its verdict depends on that change alone. Code
    // -6, for instance, lies just below the -1 to -5 that the row for application codes accepts.
    struct TCase {
        const char* Name;
        QByteArray Text;
        bool Damaged;
    } const cases[] = {
        {"plain", base, false},
        {"CRLF", QByteArray(base).replace("\n", "\r\n"), false},
        {"blanks after codes", each(base, [](const QByteArray& l) { return l + "  \t"; }), false},
        {"codes right-aligned", each(base, [](const QByteArray& l) { return QByteArray(3 - qMin(3, int(l.size())), ' ') + l; }), false},
        {"UTF-8 BOM", "\xEF\xBB\xBF" + base, false},
        {"BOM, CRLF", "\xEF\xBB\xBF" + QByteArray(base).replace("\n", "\r\n"), false},
        {"empty final lines", base + "\n\n", false},
        {"no line end after EOF", base.chopped(1), false},
        {"ends with ENDSEC, no EOF", noEof(""), false},
        {"ends with ENDSEC and an empty line, no EOF", noEof("\n"), false},
        {"ends with ENDSEC, CRLF, no EOF", QByteArray(noEof("")).replace("\n", "\r\n"), false},
        {"application codes -1 to -5", QByteArray(base).replace("1001\nACAD\n", "-1\n<Entity name: 7ff>\n-3\n\n1001\nACAD\n"), false},
        {"a code that is no code", QByteArray(base).replace("1040\n2.5\n", "10x0\n2.5\n"), true},
        {"a code below any", QByteArray(base).replace("1040\n2.5\n", "-6\n2.5\n"), true},
        {"a real that is no number", QByteArray(base).replace("1040\n2.5\n", "1040\n2.5.1\n"), true},
        {"a section never ended", QByteArray(base).replace("0\nENDSEC\n0\nSECTION\n2\nENTITIES\n", "0\nSECTION\n2\nENTITIES\n"), true},
    };
    for (const TCase& c : cases) {
        const std::optional<TDxfDamage> d = FindDxfDamage(c.Text);
        // Reason is guarded here because this check can also fail with d empty, when a damaged row
        // goes unnoticed.
        EXPECT_EQ(d.has_value(), c.Damaged) << c.Name << ": " << (d ? d->Reason.toStdString() : std::string());
    }
}
