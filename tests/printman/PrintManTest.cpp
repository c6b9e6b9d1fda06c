// The print management without windows: numeral-aware names, print-definition
// sections, memory relief, the project print record and the report design files.
#include "AllDoc.h"
#include "CodePage.h"
#include "Doc.h"
#include "NumeralCompare.h"
#include "PrintCommFunc.h"
#include "PrintManFixture.h"
#include "PrintRptsTblRec.h"
#include "Prompt.h"
#include "StreamBytes.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "XMLUtils.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace printman_test;

// ---------------------------------------------------------------- names with numbers

TEST(NumeralCompare, NumbersCompareByValue)
{
    // Each row gives two names, the order groups and the expected sign of the comparison. A sign
    // of 0 means that the two names count as the same number in the same text.
    struct TCase {
        const char *a, *b, *order;
        int sign;
    } cases[] = {
        {"第二章", "第十章", "", -1},         // 0002 before 0010
        {"表2", "表二", "", 0},                 // both 0002
        {"表二", "表贰", "", 0},                // formal numerals
        {"第9页", "第10页", "", -1},
        {"单价表", "双价表", "", -1},           // <0001> before <0002>
        {"投资估算表9", "控制价1", "<投,控><封,扉>", -1},
        {"控制价9", "封面1", "<投,控><封,扉>", -1},
        {"封面", "汇总表", "<投,控><封,扉>", -1},
        {"扉页", "投标总价", "<投|控><封|扉>", 1},  // "|" counts as ","
        {"b", "a", "<>", 1},
        {"a2", "a10", "<>", -1},
        {"A", "a", "", -1},                       // with case, by character code
    };
    for (const auto& c : cases) {
        // Just the sign of the result is the contract, so it is reduced to -1, 0 or 1 before
        // comparing: a result of -5 gives 0 - 1 = -1.
        const int r = CompareNumeralText(S(c.a), S(c.b), S(c.order));
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b << " " << c.order;
        // Swapped arguments must give the opposite sign, or a sort by this function would have no
        // defined order. Rows expecting 0 must give 0 both ways.
        const int back = CompareNumeralText(S(c.b), S(c.a), S(c.order));
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " / " << c.a;
    }
}

TEST(NumeralCompare, NormalisedTexts)
{
    // Numbers are written with at least four digits so that a plain text comparison orders them by
    // value. Only the digits before the first point are padded: "1.2.3" becomes "0001.2.3".
    struct TCase {
        const char *text, *want;
    } cases[] = {
        {"1.5", "0001.5"},   {".5", ".5"},          {"1.2.3", "0001.2.3"}, {"三1", "00031"},
        {"1三", "00010003"}, {"三千零五", "3005"}, {"十", "0010"},         {"十万", "0010"},
        {"二十一", "0021"}, {"a 2 b", "a0002b"},    {"两层", "<0002>层"},   {"12345", "2345"},
        {"99999999999", "99999999999"},  // too large for a whole number: unchanged
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeNumerals(S(c.text), 4), S(c.want)) << c.text;
    // Every text gets one and the same prefix with "<>".
    const QList<QStringList> none = ParseOrderGroups(QStringLiteral("<>"));
    // The text itself follows the prefix and an underscore. With equal prefixes the texts alone
    // decide, which is why "b" sorts after "a" under "<>".
    EXPECT_EQ(GroupOrderKey(QStringLiteral("x"), none), QStringLiteral("0000_x"));
    EXPECT_EQ(GroupOrderKey(QStringLiteral("y"), none), QStringLiteral("0000_y"));
    const QList<QStringList> two = ParseOrderGroups(S("<投,控><封,扉>"));
    ASSERT_EQ(two.size(), 2);
    // The prefix grows with the groups: sixteen digits for these two, against four for "<>". Keys
    // are therefore comparable only when built from the same group list.
    EXPECT_EQ(GroupOrderKey(S("控制价"), two), S("0202000102020202_控制价"));
    // Brackets in the wrong order yield no groups at all rather than a partial list.
    EXPECT_TRUE(ParseOrderGroups(QStringLiteral("a>b<c")).isEmpty());
}

// ---------------------------------------------------------------- print-definition sections

TEST(PrnDefSection, GbkAndUtf8FilesWithAndWithoutSubmenuKeys)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/ini");
    // The submenu keys are spelled in upper and lower case on purpose of the filter below, and the
    // [OTHER] section in front shows that reading starts at the right section.
    const QString text = S("[OTHER]\r\nX=1\r\n[PRINTDEF]\r\nSUBMENU1=分部\r\nsubmenu2=子项\r\nENDSUBM=\r\n工程量表=Def1,GCL,1,2\r\n");
    // The same text is stored in two encodings. The calls below pass no encoding, so the reader
    // has to recognise it from the bytes.
    WriteBytes(dir + QStringLiteral("/gbk.ini"), ToAnsi(text));
    WriteBytes(dir + QStringLiteral("/utf8.ini"), text.toUtf8());
    for (const char* name : {"gbk.ini", "utf8.ini"}) {
        const QString fn = dir + QLatin1Char('/') + QLatin1String(name);
        QStringList keys, values;
        // Without a section name the PRINTDEF section is read. The last argument drops the submenu
        // keys whatever their case, so one of the four entries is left.
        ReadPrnDefSection(fn, QString(), keys, values, true);
        EXPECT_EQ(keys, QStringList{S("工程量表")}) << name;
        EXPECT_EQ(values, QStringList{QStringLiteral("Def1,GCL,1,2")}) << name;
        ReadPrnDefSection(fn, QStringLiteral("PRINTDEF"), keys, values, false);
        // With the filter off, all four keys come back in file order and in their own spelling,
        // ENDSUBM with its empty value included, which keeps keys and values parallel.
        EXPECT_EQ(keys, (QStringList{QStringLiteral("SUBMENU1"), QStringLiteral("submenu2"), QStringLiteral("ENDSUBM"),
                                     S("工程量表")}))
            << name;
        EXPECT_EQ(values.size(), 4);
        EXPECT_EQ(values[0], S("分部"));
        // Section names match without regard to case. The lists still hold the previous four
        // entries here, so the reader must replace their content, not append to it.
        ReadPrnDefSection(fn, QStringLiteral("other"), keys, values, true);
        EXPECT_EQ(keys, QStringList{QStringLiteral("X")});
    }
    // The lists start out filled because a missing file must empty them; otherwise a caller would
    // go on with the entries of an earlier read.
    QStringList keys{QStringLiteral("stale")}, values{QStringLiteral("stale")};
    ReadPrnDefSection(dir + QStringLiteral("/missing.ini"), QString(), keys, values, false);
    EXPECT_TRUE(keys.isEmpty() && values.isEmpty());
}

// ---------------------------------------------------------------- memory relief

namespace {
// Replaces the memory measurement with a fixed value in kB for the life of the object. The
// destructor sets an empty probe, not the previous one, so two objects must not be nested: the
// inner one would also end the outer one's effect.
struct TProbe {
    explicit TProbe(int kb) { SetProcessMemoryProbe([kb] { return kb; }); }
    ~TProbe() { SetProcessMemoryProbe({}); }
};
}  // namespace

TEST(MemoryRelief, OwnResidentSizeFromTheStatusFile)
{
    const QString dir = TestEnv::Root();
    // The VmPeak line comes first with a larger number, so the value has to be found by its name
    // and not by its unit or position.
    WriteBytes(dir + QStringLiteral("/status"), "Name:\tx\nVmPeak:\t  9999 kB\nVmRSS:\t    2048 kB\n");
    EXPECT_EQ(GetProcessMemoryKB(dir + QStringLiteral("/status")), 2048);
    WriteBytes(dir + QStringLiteral("/none"), "Name:\tx\n");
    // -1 stands for "not measurable", both for a file without the VmRSS line and for a file that
    // is not there. The limit checks rely on it being distinct from a real size.
    EXPECT_EQ(GetProcessMemoryKB(dir + QStringLiteral("/none")), -1);
    EXPECT_EQ(GetProcessMemoryKB(dir + QStringLiteral("/missing")), -1);

    // The program's own size: it grows with what this process touches.
    const int before = GetProcessMemoryKB();
    ASSERT_GT(before, 0);
    // 64 << 20 bytes are 65536 kB. The loop writes one byte in every 4096, so the pages are really
    // resident and not just reserved.
    std::vector<char> block(64 << 20);
    for (size_t i = 0; i < block.size(); i += 4096)
        block[i] = char(i);
    // The bound stays 5536 kB below the block's size, which leaves room for memory the process
    // gives back in the meantime.
    EXPECT_GE(GetProcessMemoryKB() - before, 60000);
    // Reads the block after the measurement, so that it is still in use then. Index 4096 was given
    // char(4096), which is 0.
    EXPECT_NE(block[4096], 1);
}

TEST(MemoryRelief, LimitsFromTheSettings)
{
    const QString section = QStringLiteral("SYSTEM\\MemoryMgr");
    {
        // Limits are in MB and the probe in kB. This is exactly 1000 MB, so the first check shows
        // that reaching the limit already counts as over.
        TProbe p(1000 * 1024);
        EXPECT_TRUE(IsOverMemLimit(1000));
        EXPECT_TRUE(IsOverPrnMemLimit(900));  // "PrnMaxMrySize" absent: 900 MB
        EXPECT_FALSE(IsOverMemLimit(500));    // 500 or less: never
        EXPECT_FALSE(IsOverMemLimit(2000));
    }
    {
        // 921599 kB, one below 900 MB: the comparison is made in kB, without rounding up to whole
        // MB.
        TProbe p(900 * 1024 - 1);
        EXPECT_FALSE(IsOverPrnMemLimit(900));
    }
    {
        TProbe p(-1);  // not measurable: below the limit
        EXPECT_FALSE(IsOverMemLimit(1000));
    }
    // A setting takes the place of the passed limit. 400 falls into the range of 500 or less that
    // switches the check off, so even 1500 MB is not over.
    RegSysIni().WriteString(section, QStringLiteral("MaxMrySize"), QStringLiteral("400"));
    RegSysIni().WriteString(section, QStringLiteral("PrnMaxMrySize"), QStringLiteral("2000"));
    TProbe p(1500 * 1024);
    EXPECT_FALSE(IsOverMemLimit(1000));
    // The argument 900 gives way to the setting of 2000, and 1500 MB stays below that. The 1200 in
    // the next check is used as passed, and 1500 MB exceeds it.
    EXPECT_FALSE(IsOverPrnMemLimit(900));
    EXPECT_TRUE(IsOverPrnMemLimit(1200));
}

TEST(MemoryRelief, CommitsOnlyOverTheLimitAndNotForItsRelatedDocument)
{
    TAllDoc project;  // no storage: a commit raises "非结构化存储！"
    auto* a = new TDoc;
    auto* b = new TDoc;
    auto* rel = new TDoc;
    project.AddDoc(a);
    project.AddDoc(b);
    project.AddDoc(rel);
    // The link is stored in the related document and names its owner. FindRelatedDoc therefore
    // searches the project for a document that carries the given GUID; nothing refers to b.
    rel->SetAttribStr(QStringLiteral("RELATEDOCGUID"), a->UniqIDStr());
    EXPECT_EQ(FindRelatedDoc(a->UniqIDStr(), &project), rel);
    EXPECT_EQ(FindRelatedDoc(b->UniqIDStr(), &project), nullptr);

    // Tells whether a commit was tried: without storage the attempt raises, and the exception is
    // turned into true. Any other message fails the test, so an unrelated error is not taken for a
    // commit.
    auto commits = [&](TDoc* doc, TDoc* next, int mode) {
        try {
            CheckMemCommitDoc(&project, doc, next, mode);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), S("非结构化存储！"));
            return true;
        }
        return false;
    };
    {
        TProbe p(100 * 1024);
        EXPECT_FALSE(commits(a, b, 0));
        EXPECT_FALSE(commits(a, b, 1));
    }
    // 1100 MB is over the limit in both modes, so the refusals below come from the choice of the
    // next document alone. The probe stays in force to the end of the test.
    TProbe p(1100 * 1024);
    EXPECT_TRUE(commits(a, b, 0));
    EXPECT_TRUE(commits(a, b, 1));
    EXPECT_FALSE(commits(a, a, 0));        // the next document is this one
    EXPECT_FALSE(commits(a, nullptr, 0));  // no next document
    EXPECT_FALSE(commits(a, rel, 0));      // the next one belongs to it
    RegSysIni().WriteString(QStringLiteral("SYSTEM\\MemoryMgr"), QStringLiteral("MaxMrySize"), QStringLiteral("400"));
    // MaxMrySize governs mode 0 only: 400 switches that check off, while mode 1 still commits at
    // 1100 MB.
    EXPECT_FALSE(commits(a, b, 0));
    EXPECT_TRUE(commits(a, b, 1));
}

// ---------------------------------------------------------------- the project print record

TEST(ProjectPrintRecord, DefinitionsTypesAndFinders)
{
    TPrintRptsTblRec p;
    TDoc doc;
    p.SetDoc(&doc);
    // The definition is split at its commas into print function, table, check mark and type. The
    // "&" is taken out of the name, and the row receives the document set on the record before.
    TPrintTreeTblRec* a = p.AddDef(S("工程量&A"), QStringLiteral("Def1,GCL,1,2"), 2);
    EXPECT_EQ(a->FReportName, S("工程量A"));
    EXPECT_EQ(a->FPrintDef, QStringLiteral("Def1"));
    EXPECT_EQ(a->FRefTable, QStringLiteral("GCL"));
    EXPECT_TRUE(a->CheckBox);
    EXPECT_EQ(a->FPrintTblType, 2);
    EXPECT_EQ(a->deep, 2);
    EXPECT_EQ(a->FDoc, &doc);
    // Fields left out at the end of a definition fall back to an empty table, no check mark and
    // type 0.
    TPrintTreeTblRec* b = p.AddDef(QStringLiteral("B"), QStringLiteral("OnlyDef"), 1);
    EXPECT_TRUE(b->FRefTable.isEmpty());
    EXPECT_FALSE(b->CheckBox);
    EXPECT_EQ(b->FPrintTblType, 0);
    EXPECT_EQ(p.AddDef(QStringLiteral("C"), QStringLiteral("D,T,0,x"), 1)->FPrintTblType, 0);  // no number
    p.AddDef(QStringLiteral("D"), QStringLiteral("D,T,0,4"), 1);
    p.AddDef(QStringLiteral("E"), QStringLiteral("D,T,0,8"), 1);
    p.AddDef(QStringLiteral("F"), QStringLiteral("D,T,0,1"), 1);
    p.AddDef(QStringLiteral("G"), QStringLiteral("D,T,0,3"), 1);

    TPrintRptsTblRec q;
    TDoc other;
    q.SetDoc(&other);
    // The type works as a bit mask, and rows of type 0 pass every mask. With 3 the types 2, 1 and
    // 3 match, while 4 & 3 and 8 & 3 are 0, so D and E stay out.
    q.AssignByType(&p, 3, false);
    QStringList names;
    for (int i = 0; i < q.RptRecs().Count(); ++i) {
        names << q.Rpt(i)->FReportName;
        EXPECT_EQ(q.Rpt(i)->FDoc, &other);
    }
    EXPECT_EQ(names, (QStringList{S("工程量A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("F"),
                                  QStringLiteral("G")}));
    // The last argument keeps the rows already there: 5 rows plus B, C and E make 8.
    q.AssignByType(&p, 8, true);
    EXPECT_EQ(q.RptRecs().Count(), 8);  // type 0 twice more and E

    a->FDocGUID = QStringLiteral("{1}");
    // Same name and function as the first row, but another document, level and spelling, so that
    // the finders have two candidates to tell apart.
    TPrintTreeTblRec* a2 = p.AddDef(S("工程量A"), QStringLiteral("def1"), 3);
    a2->FDocGUID = QStringLiteral("{2}");
    EXPECT_EQ(p.FindRecByMcFun(S("工程量a"), QStringLiteral("DEF1"), QString()), a2);  // the last of any document
    EXPECT_EQ(p.FindRecByMcFun(S("工程量A"), QStringLiteral("Def1"), QStringLiteral("{1}")), a);
    EXPECT_EQ(p.FindRecByMcFun(S("工程量A"), QStringLiteral("Def1"), QStringLiteral("{3}")), nullptr);
    // The number has to equal the row's level: this row stands at level 3, so asking for level 2
    // finds nothing.
    EXPECT_EQ(p.FindGcRecByDocGUID(QStringLiteral("{2}"), 3), a2);
    EXPECT_EQ(p.FindGcRecByDocGUID(QStringLiteral("{2}"), 2), nullptr);
    // The result is the index of the last row in the row's subtree, which is the row's own index
    // when it has none below it.
    EXPECT_EQ(p.FindRecEndPos(a), 0);   // the next row is not deeper
    EXPECT_EQ(p.FindRecEndPos(b), 1);  // the next row is of the same level
    TPrintTreeTblRec* last = p.AddDef(QStringLiteral("H"), QString(), 1);
    p.AddDef(QStringLiteral("H1"), QString(), 2);
    p.AddDef(QStringLiteral("H2"), QString(), 3);
    // H has index 8, and H1 and H2 at 9 and 10 are deeper, so the search reaches the end of the
    // list without meeting a row that stops it.
    EXPECT_EQ(p.FindRecEndPos(last), 10);  // its subtree runs to the end
    for (int i = 0; i < 3; ++i)
        p.RptRecs().Delete(p.RptRecs().Count() - 1);
    p.SetRecsUsedTag(false);
    a->FUsedTag = true;
    // Deletes the rows whose tag equals the argument. The tags have to be reset first, as a tag
    // left from earlier use would spare its row.
    p.DeleteRecsByUsedTag(false);
    ASSERT_EQ(p.RptRecs().Count(), 1);
    EXPECT_EQ(p.Rpt(0), a);
    p.SetAttrib(QStringLiteral("Mode"), QStringLiteral("1"));
    // Attribute names ignore case, so this overwrites the first value instead of adding a second
    // line.
    p.SetAttrib(QStringLiteral("mode"), QStringLiteral("2"));
    EXPECT_EQ(p.GetAttrib(QStringLiteral("MODE")), QStringLiteral("2"));
    EXPECT_EQ(p.GetAttrib(QStringLiteral("none")), QString());
}

TEST(ProjectPrintRecord, StreamXmlAndOlderVersions)
{
    TPrintRptsTblRec p;
    p.FDocName = S("一号楼");
    p.FDocID = -2;
    p.FDocGUID = QStringLiteral("{G}");
    p.FDragSort = true;
    p.AddDef(QStringLiteral("R1"), QStringLiteral("D,T,1,2"), 1);
    p.SetAttrib(QStringLiteral("K"), S("值"));
    TMemoryStream ms;
    p.SaveToStream(ms);
    // Loading reads from the current position, which stands at the end after saving.
    ms.SetPosition(0);
    TPrintRptsTblRec back;
    back.LoadFromStream(ms);
    // The loader must stop exactly at the end of its own data, since records are also written one
    // after another in the same stream.
    EXPECT_EQ(ms.Position(), ms.Size());
    EXPECT_EQ(back.FDocName, S("一号楼"));
    EXPECT_EQ(back.FDocID, -2);
    EXPECT_EQ(back.FDocGUID, QStringLiteral("{G}"));
    EXPECT_TRUE(back.FDragSort);
    ASSERT_EQ(back.RptRecs().Count(), 1);
    EXPECT_EQ(back.Rpt(0)->FPrintTblType, 2);
    EXPECT_EQ(back.GetAttrib(QStringLiteral("K")), S("值"));
    // The record's own part, byte for byte, after the tree record.
    TMemoryStream own;
    // The tree part is produced by a plain tree record with the same content. Its version has to
    // be raised to that of the print record, or the leading bytes would differ.
    TAdvStrRec tree;
    tree.AssignFrom(&p);
    tree.RaiseVersion(p.Version());
    tree.SaveToStream(own);
    TMemoryStream row;
    p.Rpt(0)->SaveToStream(row);
    TBytes want;
    // The order is the file format: tree part, name, ID, number of rows, the rows, GUID, drag
    // flag, number of attribute lines, the lines. A change here makes stored records unreadable.
    want.bytes(own.ToBytes()).str(S("一号楼")).i32(-2).i32(1).bytes(row.ToBytes()).str(QStringLiteral("{G}")).u8(1)
        .i32(1).str(S("K=值"));
    EXPECT_EQ(ms.ToBytes(), want.b);

    // Version 300: no attribute lines.
    TBytes old;
    old.i32(300).i32(0);
    old.u8(1).u8(2).i32(0).u16(1).u16(0).u16(0).u16(0).i32(0).i32(-1).u8(0);  // tree record part
    old.str(QStringLiteral("Old")).i32(5).i32(0).str(QStringLiteral("{O}")).u8(0);
    TPrintRptsTblRec o;
    // An attribute set before loading must be gone afterwards, although the old data has no
    // attribute part that could overwrite it.
    o.SetAttrib(QStringLiteral("stale"), QStringLiteral("1"));
    TBytesReadStream s(old.b);
    o.LoadFromStream(s);
    // The end position shows that no attribute count was looked for after the drag flag, as it
    // would be in a current record.
    EXPECT_EQ(s.Position(), old.b.size());
    EXPECT_EQ(o.FDocName, QStringLiteral("Old"));
    EXPECT_EQ(o.FDocID, 5);
    EXPECT_TRUE(o.Attribs_S().isEmpty());

    // XML: elements, the attribute lines as Base64 of the ANSI text.
    TXMLDocument d;
    TXMLNode e = d.AppendChild(d.CreateElement(QStringLiteral("R")));
    p.XMLEnCode(e);
    EXPECT_EQ(QByteArray::fromBase64(FindXMLChild(e, QStringLiteral("Attribs")).Text().toLatin1()), ToAnsi(S("K=值\r\n")));
    // Each row is an element named after its class inside RptRecs.
    EXPECT_TRUE(FindXMLChild(FindXMLChild(e, QStringLiteral("RptRecs")), QStringLiteral("TPrintTreeTblRec")));
    TPrintRptsTblRec x;
    x.XMLDecode(e);
    EXPECT_EQ(x.FDocID, -2);
    EXPECT_EQ(x.RptRecs().Count(), 1);
    EXPECT_EQ(x.GetAttrib(QStringLiteral("K")), S("值"));
    TPrintRptsTblRec empty;
    TXMLNode e2 = d.AppendChild(d.CreateElement(QStringLiteral("E")));
    empty.XMLEnCode(e2);
    // An empty record leaves out the row list and the ID instead of writing empty elements, so a
    // reader has to accept their absence.
    EXPECT_FALSE(FindXMLChild(e2, QStringLiteral("RptRecs")));
    EXPECT_FALSE(FindXMLChild(e2, QStringLiteral("DocID")));
}
