// The print-management table (its ".PMN" bytes, the definition lists from
// GBK and UTF-8 INI files and from its macro words), the same-selection
// definitions, and the names the batch export gives sheets and files.
#include "CodePage.h"
#include "ObjManager.h"
#include "PrintDef.h"
#include "PrintManTable.h"
#include "ReportExport.h"
#include "ReportSameSelDefs.h"
#include "StreamBytes.h"
#include "StreamUtils.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Saves the table through its own SaveToStream and copies the memory out, so the result outlives
// the stream, which ends with this function.
QByteArray Bytes(TPrintManTable& t)
{
    TMemoryStream s;
    t.SaveToStream(s);
    return QByteArray(static_cast<const char*>(s.Memory()), int(s.Size()));
}

// Replaces the file with exactly these bytes. The folder must exist already, since opening a QFile
// does not create one. ASSERT_TRUE returns only from this helper, which is why it is void: on
// failure the calling test is marked failed but runs on.
void WriteFile(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The PRINTDEF-style section of an INI file in the given bytes.
QByteArray DefsSection(const QString& section)
{
    // The three entries differ on purpose: a value with four fields, one without a comma, and a
    // name starting with "&". The section before them makes the reader find its section by name.
    // The bytes are UTF-8; callers that want GBK convert them.
    return (S("[Other]\r\nA=1\r\n[") + section +
            S("]\r\n工程量清单=PRINTDEF3,QDB,1,2\r\n材料表=PrintDefCL\r\n&汇总=F,T\r\n"))
        .toUtf8();
}

}  // namespace

TEST(PrintManTable, IdentityAndRegistration)
{
    TPrintManTable t;
    EXPECT_EQ(t.Head.FileID, QStringLiteral(".PMN"));
    EXPECT_EQ(t.Head.Version, 101);
    EXPECT_EQ(t.Head.Name, S("打印管理"));
    EXPECT_EQ(t.TableName, QStringLiteral("PMN"));
    EXPECT_EQ(t.TableType(), 4013);
    EXPECT_EQ(t.TableTypeSub(), 4013);
    EXPECT_EQ(t.DefaultExt, QStringLiteral(".PMN"));
    EXPECT_EQ(t.Filter, S("打印管理[*.PMN]|*.PMN"));
    EXPECT_EQ(t.TableTypeName(), S("打印管理"));
    EXPECT_EQ(t.StatusNames().last(), S("隐藏工具条"));
    RegisterPrintManTable();
    // The factory is asked by number, the same 4013 that TableType returns, and only after the
    // registration above. The unique_ptr takes ownership of the new object.
    std::unique_ptr<TObject> made(ObjManager().CreateObject(4013));
    EXPECT_NE(dynamic_cast<TPrintManTable*>(made.get()), nullptr);
}

// The expected bytes are put together by hand instead of by the class, so a change of field order
// or width fails here even if saving and loading still agree with each other.
TEST(PrintManTable, PmnBytesMatchAHandWrittenFileBothWays)
{
    TPrintManTable t;
    // "P2," has an empty second field; its trailing comma has to survive the round trip.
    t.SetDefs({S("清单"), QStringLiteral("B")}, {QStringLiteral("P1,T1"), QStringLiteral("P2,")});
    // Only some of the reserved fields get a value, each at a different position in its group. The
    // others must be written as zero or empty, so swapped fields would show.
    t.FRemI1 = 1, t.FRemI4 = -2;
    t.FRemR2 = 0.5;
    t.FRemS3 = QStringLiteral("x");
    // Numbers are little-endian: ad0f0000 is 0x0fad, 4013. A filled string is a two-byte length,
    // its bytes and a closing zero, so ".PMN" starts with 0400; an empty string is just two zero
    // bytes.
    const QByteArray head = QByteArray::fromHex(
        "04002e504d4e00"                   // ".PMN"
        "d0070000"                         // version 2000
        "0800b4f2d3a1b9dcc0ed00"           // 打印管理 in GBK
        "00000000"                         // attributes
        "0300504d4e00"                     // table name PMN
        "00000000"                         // status
        "ad0f0000" "ad0f0000"              // type and sub-type 4013
        "0000" "00000000"                  // print file, print number
        "00000000" "0000" "64000000"       // tag, background attributes, view rate 100
        "00000000"                         // no macros
        "0000" "0000");                    // unique id, remarks
    TBytes tail;
    // Each list is preceded by its own count, the names first and then the definitions.
    tail.i32(2).str(S("清单")).str(QStringLiteral("B"));
    tail.i32(2).str(QStringLiteral("P1,T1")).str(QStringLiteral("P2,"));
    tail.i32(1).i32(0).i32(0).i32(-2);
    // Four 8-byte doubles; the second is 0.5, which is 3fe0000000000000 with its bytes reversed.
    tail.bytes(QByteArray::fromHex("0000000000000000" "000000000000e03f" "0000000000000000" "0000000000000000"));
    tail.str(QString()).str(QString()).str(QStringLiteral("x")).str(QString());
    const QByteArray golden = head + tail.b;
    // Compared as hex text, so a mismatch prints readable bytes.
    EXPECT_EQ(Bytes(t).toHex().toStdString(), golden.toHex().toStdString());

    const QString file = TestEnv::Root() + QStringLiteral("/golden.PMN");
    WriteFile(file, golden);
    TPrintManTable back;
    // Emptied first, so the lists checked below can only come from the file.
    back.SetDefs({}, {});
    ASSERT_TRUE(back.LoadFromAloneFile(file));
    EXPECT_EQ(back.PrintTbls(), (QStringList{S("清单"), QStringLiteral("B")}));
    EXPECT_EQ(back.PrintDefs(), (QStringList{QStringLiteral("P1,T1"), QStringLiteral("P2,")}));
    EXPECT_EQ(back.FRemI4, -2);
    EXPECT_EQ(back.FRemR2, 0.5);
    EXPECT_EQ(back.FRemS3, QStringLiteral("x"));
    // Saving again also covers the fields that are not checked one by one above.
    EXPECT_EQ(Bytes(back).toHex().toStdString(), golden.toHex().toStdString());

    // A copy takes the lists and the reserved fields.
    TPrintManTable copy;
    copy.AssignFrom(&back);
    EXPECT_EQ(Bytes(copy).toHex().toStdString(), golden.toHex().toStdString());
    copy.ClearAll();
    EXPECT_TRUE(copy.PrintTbls().isEmpty() && copy.PrintDefs().isEmpty());

    // A file cut anywhere in the table's own part is refused and leaves the lists alone.
    for (int cut = int(head.size()); cut < golden.size(); cut += 7) {
        // The first cut keeps the whole common head and nothing of the lists. Steps of 7 then land
        // at varying places inside counts, strings and numbers. The full length is left out of the
        // loop because that file is valid.
        WriteFile(file, golden.left(cut));
        TPrintManTable cutTable;
        // Known entries to start with, so that a load which fails halfway but has already replaced
        // a list is noticed.
        cutTable.SetDefs({QStringLiteral("keep")}, {QStringLiteral("k,")});
        EXPECT_FALSE(cutTable.LoadFromAloneFile(file)) << cut;
        EXPECT_EQ(cutTable.PrintTbls(), QStringList{QStringLiteral("keep")}) << cut;
    }
}

TEST(PrintManTable, DefinitionsFromGbkAndUtf8IniFiles)
{
    for (const bool gbk : {true, false}) {
        // Each encoding gets its own program path, so the second round cannot read the INI file of
        // the first.
        const QString exe = TestEnv::Root() + (gbk ? QStringLiteral("/gbk/prog") : QStringLiteral("/utf8/prog"));
        QDir().mkpath(QFileInfo(exe).path());
        TSysIni ini(exe);
        const QByteArray text = DefsSection(QStringLiteral("PRINTDEF"));
        WriteFile(ini.IniFileName(), gbk ? ToAnsi(QString::fromUtf8(text)) : text);
        TPrintManTable t;
        // An empty section name reads PRINTDEF. For "PRINTDEF3,QDB,1,2" only "PRINTDEF3,QDB" is
        // kept, and "PrintDefCL" becomes "PrintDefCL,".
        t.LoadPrintDefs(ini, QString());
        EXPECT_EQ(t.PrintTbls(), (QStringList{S("工程量清单"), S("材料表"), S("&汇总")})) << gbk;
        // The first two fields; a value without a comma gets one.
        EXPECT_EQ(t.PrintDefs(), (QStringList{S("PRINTDEF3,QDB"), S("PrintDefCL,"), S("F,T")})) << gbk;
        EXPECT_EQ(ini.ini(), nullptr) << "the file is closed again";
        // A section that does not exist empties the lists; the three entries loaded before do not
        // stay.
        t.LoadPrintDefs(ini, QStringLiteral("NONE"));
        EXPECT_TRUE(t.PrintTbls().isEmpty());
    }
}

TEST(PrintManTable, LoadDefsAndAddDefFromTheTablesMacro)
{
    // The program's own INI file, as the macro word reads it.
    const QString file = SysIni().IniFileName();
    WriteFile(file, ToAnsi(QString::fromUtf8(DefsSection(QStringLiteral("MYDEFS")))));
    TPrintManTable t;
    t.SetMacroList(S("RETURN 0\n"
                     "FUNCTION RUN\n"
                     "X := LOADDEFS(\"MYDEFS\")\n"
                     "RETURN ADDDEF(\"新表\", \"PRINTDEF9,T9\")\n"
                     "FUNCTION WRONGCOUNT\n"
                     "RETURN ADDDEF(\"只有名称\")\n")
                       .split(QLatin1Char('\n')));
    Variant r;
    // RUN first fills the lists with the three entries of MYDEFS, then appends one. The result 4
    // is what ADDDEF returned, equal to the list size after adding.
    ASSERT_TRUE(t.CallMacro(QStringLiteral("RUN"), {}, r));
    EXPECT_EQ(r.ToInteger(), 4);
    EXPECT_EQ(t.PrintTbls(), (QStringList{S("工程量清单"), S("材料表"), S("&汇总"), S("新表")}));
    EXPECT_EQ(t.PrintDefs().last(), QStringLiteral("PRINTDEF9,T9"));
    // A wrong parameter count is not this table's word.
    TVarList one{Variant(S("x"))};
    // Called directly with one argument: the word must be declined by returning false, and the
    // lists must stay at four entries.
    EXPECT_FALSE(t.ExpGetFunc(QStringLiteral("ADDDEF"), one, r));
    EXPECT_EQ(t.PrintTbls().size(), 4);
    // The file belongs to the shared SysIni(), so leaving it would let later tests see these
    // sections.
    QFile::remove(file);
}

TEST(ReportSameSelDefs, BuiltInDefinitionWithoutAFile)
{
    // The path has no file behind it, so the list falls back to its single built-in record.
    TReportSameSelDefList l(TestEnv::Root() + QStringLiteral("/missing.cfg"));
    ASSERT_EQ(l.Count(), 1);
    TReportSameSelDefRec* r = l.Item(0);
    EXPECT_EQ(r->FTemIdentity, QStringLiteral("XNDM_SYDE"));
    EXPECT_EQ(r->FTemChildIdentity, QStringLiteral("XNDM_SYDE_AZ"));
    EXPECT_EQ(r->FCostType, 0);
    EXPECT_EQ(r->FReportDirectory, S("石油计价"));
    EXPECT_TRUE(r->FReportChildDirectory.isEmpty());
    EXPECT_EQ(r->FReportGroupIndex, 0);
    // The lookup returns the list's own record, not a copy. All three keys must match: the next
    // two checks fail on letter case alone and on the cost type alone.
    EXPECT_EQ(l.FindSameSelDefRec(QStringLiteral("XNDM_SYDE"), QStringLiteral("XNDM_SYDE_AZ"), 0), r);
    EXPECT_EQ(l.FindSameSelDefRec(QStringLiteral("xndm_syde"), QStringLiteral("XNDM_SYDE_AZ"), 0), nullptr);
    EXPECT_EQ(l.FindSameSelDefRec(QStringLiteral("XNDM_SYDE"), QStringLiteral("XNDM_SYDE_AZ"), 1), nullptr);
    EXPECT_EQ(l.FindSameSelDefRecBy(S("石油计价"), QString()), r);
    EXPECT_TRUE(TReportSameSelDefList::CheckReportIsDiff(r, S("建筑工程概（预结）算表")));
    EXPECT_FALSE(TReportSameSelDefList::CheckReportIsDiff(r, S("建筑工程概(预结)算表")));
    // The record is found by its directory and changed in place, so the new index is visible
    // through r.
    l.SetSameSelGroupIndex(S("石油计价"), 2);
    EXPECT_EQ(r->FReportGroupIndex, 2);
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_TRUE(l.FDefaultFile.isEmpty());
}

TEST(ReportSameSelDefs, DefinitionsFromTheConfigurationFile)
{
    const QString file = TestEnv::Root() + QStringLiteral("/ReportSameSelDefs.cfg");
    // As the system's own files are: GBK under a gb2312 declaration.
    WriteFile(file, ToAnsi(S("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<QzDataPacket><FDataList>"
                      "<TReportSameSelDefRec><TemIdentity>A</TemIdentity><TemChildIdentity>B</TemChildIdentity>"
                      "<CostType>2</CostType><ReportDirectory>安装</ReportDirectory>"
                      "<ReportChildDirectory>子目录</ReportChildDirectory><ReportDiffList><FDataList>"
                      "<TReportDiffRec><PrintName>表一</PrintName></TReportDiffRec>"
                      "<TReportDiffRec><PrintName>表二</PrintName></TReportDiffRec>"
                      "</FDataList></ReportDiffList></TReportSameSelDefRec>"
                      "</FDataList><DefaultFile>D:/x.cfg</DefaultFile></QzDataPacket>\r\n")));
    TReportSameSelDefList l(file);
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(l.FDefaultFile, QStringLiteral("D:/x.cfg"));
    TReportSameSelDefRec* r = l.FindSameSelDefRec(QStringLiteral("A"), QStringLiteral("B"), 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(l.FindSameSelDefRecBy(S("安装"), S("子目录")), r);
    EXPECT_TRUE(TReportSameSelDefList::CheckReportIsDiff(r, S("表二")));
    EXPECT_FALSE(TReportSameSelDefList::CheckReportIsDiff(r, S("表三")));
    // The stored forms read back what they wrote.
    TMemoryStream s;
    l.SaveToStream(s);
    // Writing leaves the position at the end; without going back to 0 there would be nothing to
    // read.
    s.SetPosition(0);
    // This list already holds the record from the same file. Equal XML afterwards therefore also
    // shows that loading replaces the content and does not append to it.
    TReportSameSelDefList back(file);
    back.LoadFromStream(s);
    EXPECT_EQ(back.GetXMLText().toStdString(), l.GetXMLText().toStdString());
}

TEST(ReportExportNames, SheetNamesAreCleanedNumberedAndCut)
{
    TReportExporter e({});
    EXPECT_EQ(TReportExporter::CleanSheetName(S("a*b?c\\d/e:f[g]h")), S("abcdefgh"));
    const QString forty = S("一二三四五六七八九十") + QStringLiteral("abcdefghij0123456789ABCDEFGHIJ");
    const QString cut = TReportExporter::CleanSheetName(forty);
    // The 40 characters become the first 25, "~" and the last 3, 29 in all. A name of 30 is not
    // cut, as the check below shows.
    EXPECT_EQ(cut, forty.left(25) + QStringLiteral("~") + forty.right(3));
    EXPECT_EQ(cut.size(), 29);
    EXPECT_EQ(TReportExporter::CleanSheetName(forty.left(30)), forty.left(30));

    auto rec = [](const QString& name) {
        auto r = std::make_unique<TPrintTreeTblRec>();
        r->FReportName = name;
        return r;
    };
    const auto n1 = rec(QStringLiteral("n")), n2 = rec(QStringLiteral("n")), n3 = rec(QStringLiteral("n"));
    EXPECT_EQ(e.UniqueSheetName(n1.get()), QStringLiteral("n"));
    EXPECT_EQ(e.UniqueSheetName(n2.get()), QStringLiteral("n1"));
    EXPECT_EQ(e.UniqueSheetName(n3.get()), QStringLiteral("n2"));
    // Case does not make a sheet name new.
    const auto upper = rec(QStringLiteral("N"));
    // The name keeps its own case but is compared without it: "n", "n1" and "n2" are taken, so the
    // next free number is 3.
    EXPECT_EQ(e.UniqueSheetName(upper.get()), QStringLiteral("N3"));
    // A name of 30 characters with a counter still fits Excel's 31.
    const QString thirty = QString(30, QChar(u'表'));
    // The colon is removed by cleaning, so all three records compete for the same 30 characters.
    const auto t1 = rec(thirty), t2 = rec(thirty + QStringLiteral(":")), t3 = rec(thirty);
    EXPECT_EQ(e.UniqueSheetName(t1.get()), thirty);
    EXPECT_EQ(e.UniqueSheetName(t2.get()), thirty.left(30) + QStringLiteral("1"));
    const QString third = e.UniqueSheetName(t3.get());
    EXPECT_EQ(third, thirty.left(30) + QStringLiteral("2"));
    EXPECT_LE(third.size(), 31);
    // Four names from the "n" group and three from this one: the exporter remembers each name it
    // gave out.
    EXPECT_EQ(e.FSheetNames.size(), 7);
}

TEST(ReportExportNames, FileNamesStayInTheFolderAndNeverRepeat)
{
    TReportExporter e({});
    // Creates the missing folders and returns the path with a closing slash, so file names can be
    // appended directly.
    const QString dir = TReportExporter::PrepareOutputDir(TestEnv::Root() + QStringLiteral("/out/工程"));
    EXPECT_TRUE(dir.endsWith(QStringLiteral("/out/工程/")));
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_EQ(e.ReportFileName(dir, S("分部 分项\t清单")), dir + S("分部分项清单.xlsx"));
    // The dots and slashes are dropped, so this title cannot lead out of the output folder.
    EXPECT_EQ(e.ReportFileName(dir, S("../设备/材料表")), dir + S("设备材料表.xlsx"));
    EXPECT_EQ(e.ReportFileName(dir, S("a:b*c?d\"e<f>g|h\\i")), dir + S("abcdefghi.xlsx"));
    // Equal titles do not overwrite each other.
    EXPECT_EQ(e.ReportFileName(dir, S("分部分项清单")), dir + S("分部分项清单(2).xlsx"));
    // Titles are compared after cleaning: without its blank this one equals the two before it and
    // gets (3).
    EXPECT_EQ(e.ReportFileName(dir, S("分部分项 清单")), dir + S("分部分项清单(3).xlsx"));
    // Nothing is left of this title after cleaning, so the fixed name 报表 is used.
    EXPECT_EQ(e.ReportFileName(dir, QStringLiteral(" / ")), dir + S("报表.xlsx"));
}
