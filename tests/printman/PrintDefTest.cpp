// The print-tree record: its kinds, rows shown by report group, clearing and
// copying, the stream of this and of older versions, and its XML.
#include "PrintDef.h"

#include "Classes.h"
#include "StreamBytes.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

namespace {

// Decodes the literal as UTF-8, so the Chinese names come out right; the ASCII texts mostly go
// through QStringLiteral instead.
QString S(const char* t) { return QString::fromUtf8(t); }

// The tree record part of a stream as a fresh TAdvStrRec writes it: shown
// normally (1), a space row (2), row 0, depth 1, no colour or children, no picture.
TBytes& TreePart(TBytes& b) { return b.u8(1).u8(2).i32(0).u16(1).u16(0).u16(0).u16(0).i32(0).i32(-1).u8(0); }

// Gives distinct values to the fields that the stream and XML tests compare, but leaves FSplitter
// and FIsMenu alone, so those two are expected to be written as false. The returned pointer is r
// itself, which lets a caller go on setting fields in the same expression.
TPrintTreeTblRec* Filled(TPrintTreeTblRec& r)
{
    r.FReportName = S("产值表");
    r.FPrintDef = QStringLiteral("Def1");
    r.FPrintDefEx = QStringLiteral("Ex");
    r.FRefTable = QStringLiteral("GCL");
    r.FDefaultSel = true;
    r.FPrintTblType = 2;
    r.FEnabled = true;
    r.FDocGUID = QStringLiteral("{G}");
    r.FFileName = QStringLiteral("a.uRpt");
    r.FRootDir = QStringLiteral("/r/");
    return &r;
}

}  // namespace

// The table pins an order of precedence: the name "-" makes a splitter even with a file set, then
// the extension decides in any letter case, and only without a known extension do folder and table
// count. A folder with a table is a function, a folder alone a menu, neither is none.
TEST(PrintTreeRecord, KindsOfReports)
{
    struct TCase {
        const char *name, *file, *root, *table;
        // In the last case FFileName is empty and the folder ends in ".uRpt", yet a user design is
        // expected, so the extension must not be taken from FFileName alone.
        TReportDataType kind;
    } cases[] = {
        {"-", "a.uRpt", "", "", rptSplit},       {"x", "a.PRPT", "", "T", rptDesign},
        {"x", "a.pRpt", "/d/", "", rptDesign},   {"x", "b.URPT", "", "", rptUserDesign},
        {"x", "", "/d/", "T", rptFunc},          {"x", "", "/d/", "", rptMenu},
        {"x", "", "", "", rptNone},              {"x", "a.txt", "", "", rptNone},
        {"x", "", "/d/x.uRpt", "", rptUserDesign},
    };
    for (const TCase& c : cases) {
        TPrintTreeTblRec r;
        r.FReportName = S(c.name);
        r.FFileName = S(c.file);
        r.FRootDir = S(c.root);
        r.FRefTable = S(c.table);
        EXPECT_EQ(r.ReportDataType(), c.kind) << c.name << " " << c.file << " " << c.root << " " << c.table;
    }
    TPrintTreeTblRec r;
    r.FRootDir = QStringLiteral("/d/");
    r.FFileName = QStringLiteral("f.uRpt");
    // The call comes before the field check because FFileNameEx must hold the joined path once
    // FileNameEx() has run.
    EXPECT_EQ(r.FileNameEx(), QStringLiteral("/d/f.uRpt"));
    EXPECT_EQ(r.FFileNameEx, QStringLiteral("/d/f.uRpt"));
}

TEST(PrintTreeRecord, NewRecordColumnsAndRowsByGroup)
{
    TPrintTreeTblRec r;
    EXPECT_EQ(r.Version(), 1003);
    EXPECT_EQ(r.FGroupIndex, -1);
    EXPECT_EQ(r.FGroupType, 1);
    EXPECT_EQ(r.FOrderKey, -1);
    EXPECT_FALSE(r.FIsMenu || r.FIsGroup || r.FUsedTag);

    // Column 0 shows the row number and column 1 the report name; a value set in column 2 is
    // dropped without effect.
    r.row = 4;
    r.SetValue(1, S("名"));
    r.SetValue(2, QStringLiteral("ignored"));
    EXPECT_EQ(r.GetValue(0), QStringLiteral("4"));
    EXPECT_EQ(r.GetDspValue(1), S("名"));
    EXPECT_EQ(r.GetValue(2), QString());
    EXPECT_FALSE(r.EnableEdit(1));
    // Only the group type changes between the checks: at 1 the name is locked, at 2 it can be
    // edited, while the row number stays locked.
    r.FGroupType = 2;
    EXPECT_TRUE(r.EnableEdit(1));
    EXPECT_FALSE(r.EnableEdit(0));

    // The current group is a global that ShowRows() reads, so it is put back at the end. The
    // checks between are EXPECTs, which go on after a failure and still reach that line.
    const int saved = CurPrintGroupIndex;
    CurPrintGroupIndex = 1;
    struct TCase {
        bool group;
        // With group 1 current, a report of group 3 takes 0 rows, while one of group 1 or of no
        // group (-1) takes 1. A group record takes 0 even when its index matches.
        int index, rows;
    } cases[] = {{true, 1, 0}, {false, 3, 0}, {false, 1, 1}, {false, -1, 1}, {true, -1, 0}};
    for (const TCase& c : cases) {
        TPrintTreeTblRec g;
        g.FIsGroup = c.group;
        g.FGroupIndex = c.index;
        EXPECT_EQ(g.ShowRows(), c.rows) << c.group << " " << c.index;
    }
    // A hidden row stays hidden whatever its group.
    TPrintTreeTblRec hidden;
    // Being no group and having index -1, this record would take 1 row if it were not hidden.
    hidden.Hide();
    EXPECT_EQ(hidden.ShowRows(), 0);
    CurPrintGroupIndex = saved;
}

TEST(PrintTreeRecord, ClearKeepsDefinitionAndCopyLeavesGroupFields)
{
    TPrintTreeTblRec r;
    Filled(r)->FUsedTag = true;
    r.FIsGroup = true;
    r.FGroupIndex = 2;
    r.FGroupType = 2;
    r.FSelNum = 5;
    r.FOrderKey = 7;

    // The copy goes into a fresh record, so the -1, 1, 0 and -1 expected below are its own
    // defaults, not the 2, 2, 5 and 7 set in the source.
    TPrintTreeTblRec c;
    c.AssignFrom(&r);
    EXPECT_EQ(c.FReportName, r.FReportName);
    EXPECT_EQ(c.FRootDir, QStringLiteral("/r/"));
    EXPECT_TRUE(c.FUsedTag && c.FIsGroup && c.FDefaultSel);
    EXPECT_EQ(c.FGroupIndex, -1);
    EXPECT_EQ(c.FGroupType, 1);
    EXPECT_EQ(c.FSelNum, 0);
    EXPECT_EQ(c.FOrderKey, -1);

    // Clearing comes last because the copy is compared with r above. The order key stays 7
    // although the group index and type go back to their defaults.
    r.Clear();
    EXPECT_EQ(r.FReportName, QString());
    EXPECT_EQ(r.FFileName, QString());
    EXPECT_FALSE(r.FUsedTag || r.FIsGroup);
    EXPECT_EQ(r.FGroupIndex, -1);
    EXPECT_EQ(r.FGroupType, 1);
    EXPECT_EQ(r.FSelNum, 0);
    EXPECT_EQ(r.FPrintDef, QStringLiteral("Def1"));
    EXPECT_EQ(r.FRefTable, QStringLiteral("GCL"));
    EXPECT_EQ(r.FRootDir, QStringLiteral("/r/"));
    EXPECT_EQ(r.FOrderKey, 7);
}

TEST(PrintTreeRecordStream, V1003ByteForByteAndV300KeepsWhatItLacks)
{
    TPrintTreeTblRec r;
    Filled(r);
    TBytes want;
    want.packet(1003);
    // After the tree part come name, definition and table, then default selection (1), table type
    // (2), enabled (1) and splitter (0), then the GUID and the menu flag (0). The extra
    // definition, file and folder close the record.
    TreePart(want)
        .str(S("产值表")).str(QStringLiteral("Def1")).str(QStringLiteral("GCL"))
        .u8(1).i32(2).u8(1).u8(0)
        .str(QStringLiteral("{G}")).u8(0)
        .str(QStringLiteral("Ex")).str(QStringLiteral("a.uRpt")).str(QStringLiteral("/r/"));
    TMemoryStream ms;
    r.SaveToStream(ms);
    EXPECT_EQ(ms.ToBytes(), want.b);

    TPrintTreeTblRec back;
    {
        // The inner block ends this reader's scope, which frees the name s for the version 300
        // stream below.
        TBytesReadStream s(want.b);
        back.LoadFromStream(s);
    }
    EXPECT_EQ(back.FReportName, S("产值表"));
    EXPECT_EQ(back.FPrintDefEx, QStringLiteral("Ex"));
    EXPECT_EQ(back.FFileName, QStringLiteral("a.uRpt"));
    EXPECT_EQ(back.FRootDir, QStringLiteral("/r/"));
    EXPECT_EQ(back.FPrintTblType, 2);
    EXPECT_TRUE(back.FDefaultSel && back.FEnabled && !back.FSplitter && !back.FIsMenu);

    // Version 300: the version and one packed id and status word before the
    // tree record, and the record ends after IsMenu.
    TBytes old;
    old.i32(300).i32(0);
    TreePart(old).str(QStringLiteral("Old")).str(QStringLiteral("D")).str(QString()).u8(0).i32(1).u8(0).u8(1)
        .str(QString()).u8(1);
    // These three fields are absent from version 300; filling them first shows that loading leaves
    // them as they were, not emptied.
    TPrintTreeTblRec o;
    o.FPrintDefEx = QStringLiteral("keep1");
    o.FFileName = QStringLiteral("keep2");
    o.FRootDir = QStringLiteral("keep3");
    TBytesReadStream s(old.b);
    o.LoadFromStream(s);
    // The whole stream is used up, so no bytes were left unread after the menu flag.
    EXPECT_EQ(s.Position(), old.b.size());
    EXPECT_EQ(o.FReportName, QStringLiteral("Old"));
    EXPECT_TRUE(o.FSplitter && o.FIsMenu);
    EXPECT_EQ(o.FPrintDefEx, QStringLiteral("keep1"));
    EXPECT_EQ(o.FFileName, QStringLiteral("keep2"));
    EXPECT_EQ(o.FRootDir, QStringLiteral("keep3"));
    // LoadVersion() tells the version of the stream read, unlike Version(), which is 1003 for a
    // new record.
    EXPECT_EQ(o.LoadVersion(), 300);

    // Version 1002 carries the file but no folder.
    TBytes v1002;
    v1002.packet(1002);
    TreePart(v1002).str(QStringLiteral("N")).str(QString()).str(QString()).u8(0).i32(0).u8(0).u8(0)
        .str(QString()).u8(0).str(QStringLiteral("X")).str(QStringLiteral("f.pRpt"));
    TPrintTreeTblRec m;
    m.FRootDir = QStringLiteral("keep");
    TBytesReadStream s2(v1002.b);
    m.LoadFromStream(s2);
    EXPECT_EQ(m.FFileName, QStringLiteral("f.pRpt"));
    EXPECT_EQ(m.FRootDir, QStringLiteral("keep"));
}

TEST(PrintTreeRecordXml, ElementsRoundTripAndEmptyOnesAreLeftOut)
{
    TPrintTreeTblRec r;
    Filled(r);
    TXMLDocument d;
    TXMLNode e = d.AppendChild(d.CreateElement(QStringLiteral("R")));
    r.XMLEnCode(e);
    EXPECT_EQ(FindXMLChild(e, QStringLiteral("DefaultSel")).Text(), QStringLiteral("TRUE"));
    EXPECT_EQ(FindXMLChild(e, QStringLiteral("PrintTblType")).Text(), QStringLiteral("2"));
    // A false flag is written as no element at all, not as "FALSE".
    EXPECT_FALSE(FindXMLChild(e, QStringLiteral("Splitter")));
    EXPECT_FALSE(FindXMLChild(e, QStringLiteral("IsMenu")));
    TPrintTreeTblRec back;
    // Both flags start true, so they can only end false if decoding resets a flag whose element is
    // missing. This differs from the stream, where fields an old version lacks keep their values.
    back.FSplitter = true;
    back.FIsMenu = true;
    back.XMLDecode(e);
    // Pointers to members let one loop compare the seven text fields; a new text field has to be
    // added here to be covered.
    for (auto f : {&TPrintTreeTblRec::FReportName, &TPrintTreeTblRec::FPrintDef, &TPrintTreeTblRec::FPrintDefEx,
                   &TPrintTreeTblRec::FRefTable, &TPrintTreeTblRec::FDocGUID, &TPrintTreeTblRec::FFileName,
                   &TPrintTreeTblRec::FRootDir})
        EXPECT_EQ(back.*f, r.*f);
    EXPECT_TRUE(back.FDefaultSel && back.FEnabled);
    EXPECT_FALSE(back.FSplitter || back.FIsMenu);
    EXPECT_EQ(back.FPrintTblType, 2);
}
