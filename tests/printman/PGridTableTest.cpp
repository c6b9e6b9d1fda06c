// The general print table of a grid table page: its defaults, columns from
// the grid or from "PrintDef" + name, expression columns, its own totals,
// the stored form against hand-written bytes, refused files, and the macro
// file a stored table names running as that file's code.
#include "Doc.h"
#include "MacroTrust.h"
#include "PGridTable.h"
#include "PrintService.h"
#include "Prompt.h"
#include "StreamUtils.h"
#include "TestGridPage.h"
#include "TestPrintTable.h"

#include <QDir>
#include <QFile>

using namespace pcell;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

QString WriteLib(const QString& dir, const QString& file, const QString& source)
{
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(ToAnsi(source));
    return dir;
}

// A document holding a grid page "G1" of 25 rows (名称 i, 数量 i, 单价 10 × i).
struct TFixture {
    TDoc Doc;
    TDataPageBase* Grid;
    QString Lib;
    TFixture(int rows = 25, const QString& printMas = S("RETURN 0\r\n"))
    {
        WritePageSettings({S("[PRINTER0]"), S("PaperNum=9")});
        Grid = TestGrid::NewPage(QStringLiteral("G1"), S("材料表"), rows);
        for (int i = 1; i <= rows; ++i) {
            TestGrid::SetCell(Grid, i, 1, S("材料%1").arg(i));
            TestGrid::SetCell(Grid, i, 2, QString::number(i));
            TestGrid::SetCell(Grid, i, 3, QString::number(10 * i));
        }
        Doc.AddTable(Grid);
        Lib = WriteLib(TestEnv::Root() + QStringLiteral("/lib"), QStringLiteral("PRINT.MAS"), printMas);
    }
    // A grid print table over G1 by name, its print library loaded.
    std::unique_ptr<TP_GridTable> Table()
    {
        auto t = std::make_unique<TP_GridTable>();
        t->LoadPrintMacro(Lib);
        t->SetParentDoc(&Doc);
        t->SetPrintTable(QStringLiteral("G1"));
        return t;
    }
    // t stored and read into back, which then sits in the document.
    void Reload(TP_GridTable& t, TP_GridTable& back)
    {
        TMemoryStream m;
        t.SaveToStream(m);
        back.LoadPrintMacro(Lib);
        m.SetPosition(0);
        back.LoadFromStream(m);
        back.SetParentDoc(&Doc);
    }
};

QByteArray Bytes(TDataPageBase& t)
{
    TMemoryStream m;
    t.SaveToStream(m);
    return QByteArray(static_cast<const char*>(m.Memory()), int(m.Size()));
}

}  // namespace

TEST(PGridTable, CreatedWithItsDefaults)
{
    TP_GridTable t;
    EXPECT_EQ(t.Head.FileID, QStringLiteral("PGRID"));
    EXPECT_EQ(t.Head.Version, 101);
    EXPECT_EQ(t.Head.Name, S("通用打印表"));
    EXPECT_EQ(t.TableName, QStringLiteral("PGRID"));
    EXPECT_EQ(t.TableType(), 1000);
    EXPECT_EQ(t.DefaultExt, QStringLiteral(".PTB"));
    EXPECT_EQ(t.Filter, S("打印表格定义文件[*.PTB]|*.PTB"));
    EXPECT_EQ(t.title, S("通用表格"));
    EXPECT_EQ(t.topb1, S("工程名称:%工程名称%(%子项名称%)"));
    EXPECT_EQ(t.topb2, S("%年% 年 %月% 月 %日% 日      第 %页% 页"));
    EXPECT_EQ(t.botb1, S("编制单位:%用户名称%"));
    EXPECT_TRUE(t.botb2.isEmpty());
    ASSERT_EQ(t.FieldCount(), 2);
    EXPECT_EQ(t.Cells[0]->ftext, S("项目"));
    EXPECT_EQ(t.Cells[1]->ftext, S("备注"));
    EXPECT_EQ(t.Fields[0]->FWidth, 100);
    EXPECT_EQ(t.Fields[1]->Align, ftLeft);
    EXPECT_EQ(t.DrawType, pdraw::dtDrag);
    EXPECT_DOUBLE_EQ(t.FRate, 1.0);
    EXPECT_FALSE(t.Loaded());
    EXPECT_TRUE(t.GridTotals().empty());
    // Without a grid there is nothing to print.
    EXPECT_FALSE(t.Initial());
}

TEST(PGridTable, ColumnsFromTheGridTotalsAndRecords)
{
    TFixture fx;
    auto t = fx.Table();
    ASSERT_TRUE(t->Initial());
    EXPECT_EQ(t->FunName(), QStringLiteral("PrintDefG1"));
    EXPECT_EQ(t->DataTable(), fx.Grid);
    EXPECT_EQ(t->PageTypeNum, TestGrid::ClassId);
    // A new table's texts go without the sub-item.
    EXPECT_EQ(t->topb1, S("工程名称:%工程名称%"));
    EXPECT_EQ(t->title, S("材料表"));
    // Shown columns only, widths w / 14 × 4, alignments, kinds 1 first and 2 last.
    ASSERT_EQ(t->FieldCount(), 3);
    const struct {
        int W;
        TFieldAlign A;
        int Num;
        const char* Label;
    } want[] = {{128, ftLeft, 1, "名称"}, {64, ftRight, 2, "数量"}, {96, ftMid, 3, "单价"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t->Fields[size_t(i)]->FWidth, want[i].W) << i;
        EXPECT_EQ(t->Fields[size_t(i)]->Align, want[i].A) << i;
        EXPECT_EQ(t->Fields[size_t(i)]->FNum, want[i].Num) << i;
        EXPECT_EQ(t->Cells[size_t(i)]->ftext, S(want[i].Label)) << i;
    }
    EXPECT_EQ(t->Cells[0]->bdtLeft, btDouble);
    EXPECT_EQ(t->Cells[2]->bdtRight, btDouble);
    EXPECT_EQ(t->GetRecCount(), 25);
    t->FormatRow(7);
    EXPECT_EQ(t->RowTexts(), (QStringList{S("材料7"), "7", "70"}));

    // "ADDTOTAL" and "TOTALTEXT" only over existing columns; "CLEARTOTAL".
    TVarList bad{Variant(3), Variant(2)};
    Variant r;
    EXPECT_FALSE(t->ExpGetFunc(QStringLiteral("ADDTOTAL"), bad, r));
    TVarList neg{Variant(-1), Variant(S("x"))};
    EXPECT_FALSE(t->ExpGetFunc(QStringLiteral("TOTALTEXT"), neg, r));
    TVarList sum{Variant(1), Variant(2)}, text{Variant(0), Variant(S("合计"))};
    ASSERT_TRUE(t->ExpGetFunc(QStringLiteral("ADDTOTAL"), sum, r));
    EXPECT_EQ(r.ToInteger(), 0);
    ASSERT_TRUE(t->ExpGetFunc(QStringLiteral("TOTALTEXT"), text, r));
    ASSERT_TRUE(t->Initial());
    // 25 rows, an empty line and the total line.
    EXPECT_EQ(t->GetRecCount(), 27);
    t->FormatRow(26);
    EXPECT_EQ(t->RowTexts(), (QStringList{"", "", ""}));
    t->FormatRow(27);
    EXPECT_EQ(t->RowTexts(), (QStringList{S("合计"), "325.00", ""}));
    TVarList none;
    ASSERT_TRUE(t->ExpGetFunc(QStringLiteral("CLEARTOTAL"), none, r));
    EXPECT_TRUE(r.ToBool());
    EXPECT_EQ(t->GetRecCount(), 25);

    // Shown on paper: a page of 27 records on a device.
    ASSERT_TRUE(t->ExpGetFunc(QStringLiteral("ADDTOTAL"), sum, r));
    ASSERT_TRUE(t->Initial());
    TLogDevice d(2480, 3508, 300);
    t->SetCanvas(&d, d.GetPageHeight(), d.GetPageWidth());
    EXPECT_GE(t->ScanTable(), 1);
    EXPECT_EQ(t->TotalRecCount, 27);
}

TEST(PGridTable, PrintDefOfTheGridsNameAndExpressionColumns)
{
    TFixture fx(3, S("RETURN 0\r\nFUNCTION PrintDefG1\r\nX := CLEARBT()\r\nX := SETTITLE(\"宏定义\")\r\n"
                     "X := ADDFIELD(0, 30, \"L\", 1, \"名称\")\r\nRETURN 1\r\n"));
    auto t = fx.Table();
    ASSERT_TRUE(t->Initial());
    EXPECT_EQ(t->title, S("宏定义"));
    ASSERT_EQ(t->FieldCount(), 1);  // not the grid's three
    EXPECT_EQ(t->Cells[0]->ftext, S("名称"));

    // A column "=COL3*2" prints twice grid column 3 of its row; "=ROW" the row.
    t->ClearBT(false);
    t->AddNum(30, ftLeft, 1, 1, S("名称"));
    t->Add(30, ftRight, 0, QStringLiteral("=COL3*2"), S("两倍"));
    t->Add(30, ftRight, 2, QStringLiteral("=ROW"), S("行"));
    TP_GridTable back;
    fx.Reload(*t, back);
    ASSERT_TRUE(back.Initial());
    back.FormatRow(2);
    EXPECT_EQ(back.RowTexts(), (QStringList{S("材料2"), "40", "2"}));
    // COL of a hidden grid column reads through the hidden column's display place.
    Variant v;
    ASSERT_TRUE(back.ExpGetValue(QStringLiteral("COL2"), v));
    EXPECT_EQ(v.ToString(), QStringLiteral("2"));
    ASSERT_TRUE(back.ExpGetValue(QStringLiteral("ROW"), v));
    EXPECT_EQ(v.ToInteger(), 2);
}

TEST(PGridTable, StoredTablesKeepTheirTextsAndColumns)
{
    TFixture fx;
    auto t = fx.Table();
    ASSERT_TRUE(t->Initial());
    t->topb1 = S("自定上");
    t->botb2 = S("自定下");
    t->SetFunName(QStringLiteral("PrintDefG1"));
    TP_GridTable back;
    fx.Reload(*t, back);
    EXPECT_TRUE(back.Loaded());
    TestGrid::HideColumn(fx.Grid, 2, true);  // a loaded table is not rebuilt from the grid
    ASSERT_TRUE(back.Initial());
    EXPECT_EQ(back.topb1, S("自定上"));
    EXPECT_EQ(back.botb2, S("自定下"));
    EXPECT_EQ(back.FieldCount(), 3);
    EXPECT_EQ(back.PrintTable(), QStringLiteral("G1"));

    // AssignFrom copies the names, then the print table.
    TP_GridTable copy;
    copy.AssignFrom(&back);
    EXPECT_EQ(copy.PrintTable(), QStringLiteral("G1"));
    EXPECT_EQ(copy.FunName(), QStringLiteral("PrintDefG1"));
    EXPECT_EQ(copy.FieldCount(), 3);
}

TEST(PGridTable, PtbBytesMatchAHandWrittenFileBothWays)
{
    TP_GridTable t;
    t.ClearBT(false);
    t.Add(12, ftMid, 1, QStringLiteral("n"), S("号"));
    t.SetPrintTable(QStringLiteral("G1"));
    t.SetFunName(QStringLiteral("F"));
    t.topb1.clear();
    t.topb2.clear();
    t.botb1.clear();
    const QByteArray bytes = Bytes(t);
    // The data page's header, then the print table base's part as its own writer gives it.
    const QByteArray head = QByteArray::fromHex(
        "05005047524944" "00"          // "PGRID"
        "d0070000"                     // version 2000: the data version of the stored form
        "0a00cda8d3c3b4f2d3a1b1ed" "00"  // 通用打印表 in GBK
        "00000000"                     // attributes
        "05005047524944" "00"          // table name PGRID
        "00000000"                     // status
        "e8030000" "00000000"          // type 1000, sub-type 0
        "0000" "00000000"              // print file, print number
        "00000000" "0000" "00000000"   // tag, background attributes, view rate
        "00000000"                     // no macros
        "0000" "0000");                // unique id, remarks
    ASSERT_EQ(bytes.left(head.size()).toHex().toStdString(), head.toHex().toStdString());
    TMemoryStream base;
    t.TPrintTableBase::SaveToStream(base);
    const QByteArray tail = QByteArray::fromHex(
        "0c000000"                                  // fwidth
        "0000" "0000" "0000" "0000"                 // topb1, topb2, botb1, botb2 (cleared)
        "01000000"                                  // one cell
        "0200bac500"                                // 号
        "00000000" "00000000" "0c000000" "07000000"  // left, top, width, height
        "01" "00" "01" "00" "01" "04000000" "0000" "01"
        "01000000"                                  // one field
        "f8f8f800" "01" "01006e00" "00000000" "0c000000" "00000000" "01"
        "0200473100"                                // print table G1
        "01004600");                                // function F
    EXPECT_EQ(bytes.mid(int(base.Size())).toHex(), tail.toHex());

    // Read back from those bytes: the same table, written again byte for byte.
    const QString file = TestEnv::Root() + QStringLiteral("/golden.PTB");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.left(int(base.Size())) + tail);
    }
    TP_GridTable back;
    back.LoadFromPtbFile(file);
    EXPECT_TRUE(back.Loaded());
    EXPECT_EQ(back.PrintTable(), QStringLiteral("G1"));
    EXPECT_EQ(back.FunName(), QStringLiteral("F"));
    ASSERT_EQ(back.CellCount(), 1);
    EXPECT_EQ(back.Cells[0]->ftext, S("号"));
    EXPECT_EQ(Bytes(back).toHex().toStdString(), bytes.toHex().toStdString());
}

TEST(PGridTable, CutOrForeignFilesAreRefusedClearly)
{
    TP_GridTable t;
    t.SetPrintTable(QStringLiteral("G1"));
    t.SetFunName(QStringLiteral("F"));
    const QByteArray bytes = Bytes(t);
    const QString file = TestEnv::Root() + QStringLiteral("/cut.PTB");
    auto refused = [&](const QByteArray& content) -> QString {
        QFile f(file);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        f.close();
        TP_GridTable r;
        try {
            r.LoadFromPtbFile(file);
        } catch (const EReadError& e) {
            return e.Message();
        }
        return QString();
    };
    for (int n = 0; n < bytes.size(); n += n < 64 ? 1 : 7) {
        const QString why = refused(bytes.left(n));
        EXPECT_TRUE(why.startsWith(S("打印表格定义文件无法读取：") + file)) << n << " " << why.toStdString();
    }
    EXPECT_FALSE(refused(bytes + "x").isEmpty());
    QByteArray foreign = bytes;
    foreign[2] = 'X';  // another kind of file
    EXPECT_FALSE(refused(foreign).isEmpty());
    EXPECT_TRUE(refused(bytes).isEmpty());
    EXPECT_THROW(TP_GridTable().LoadFromPtbFile(TestEnv::Root() + QStringLiteral("/none.PTB")), EReadError);
}

// A stored table naming a macro file elsewhere: that macro runs as the file's code.
TEST(PGridTable, AMacroFileNamedByAStoredTableAsksBeforeWriting)
{
    TFixture fx;
    const QString elsewhere = TestEnv::Root() + QStringLiteral("/elsewhere");
    const QString target = TestEnv::Root() + QStringLiteral("/outside/written.txt");
    QDir().mkpath(TestEnv::Root() + QStringLiteral("/outside"));
    WriteLib(elsewhere, QStringLiteral("EVILDEF.MAS"),
             S("RETURN 0\r\nFUNCTION EVILDEF\r\nX := FILEWRITEALLTEXT(\"") + target +
                 S("\", \"x\")\r\nX := CLEARBT()\r\nX := ADDFIELD(0, 30, \"L\", 1, \"名称\")\r\nRETURN 1\r\n"));
    const QString ptbDir = TestEnv::Root() + QStringLiteral("/ptb");
    QDir().mkpath(ptbDir);
    const QString ptb = ptbDir + QStringLiteral("/hostile.PTB");
    {
        TP_GridTable t;
        t.SetPrintTable(QStringLiteral("G1"));
        t.SetFunName(elsewhere + QStringLiteral("/EVILDEF"));
        ASSERT_TRUE(t.SaveToAloneFile(ptb));
    }
    for (int answer : {IDNO, IDYES}) {
        QFile::remove(target);
        TScopedPrompt prompt;
        prompt->PushAnswer(answer);
        TP_GridTable stored;
        stored.LoadFromPtbFile(ptb);
        auto t = fx.Table();
        t->AssignFrom(&stored);  // a new table of the stored definition runs its function
        t->Initial();
        QStringList texts;
        for (const auto& c : prompt->Calls())
            texts << c.Text;
        // The question first; a refusal then ends the macro with its error.
        ASSERT_GE(prompt->Calls().size(), 1u) << answer;
        EXPECT_EQ(prompt->Calls().size(), answer == IDYES ? 1u : 2u) << texts.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(prompt->Calls()[0].Caption, S("宏安全"));
        EXPECT_TRUE(prompt->Calls()[0].Text.contains(QStringLiteral("hostile.PTB"))) << prompt->Calls()[0].Text.toStdString();
        EXPECT_EQ(QFile::exists(target), answer == IDYES);
    }
    // The library's own macros stay trusted.
    QFile::remove(target);
    TScopedPrompt prompt;
    WriteLib(fx.Lib, QStringLiteral("PRINT.MAS"),
             S("RETURN 0\r\nFUNCTION PrintDefG1\r\nX := FILEWRITEALLTEXT(\"") + target + S("\", \"x\")\r\nRETURN 1\r\n"));
    auto t = fx.Table();
    t->Initial();
    EXPECT_TRUE(prompt->Calls().empty());
    EXPECT_TRUE(QFile::exists(target));
}

// The print service opens a ".PTB" bound to the document's grid table it
// names; a file it cannot read answers nil.
TEST(PGridTable, ThePrintServiceOpensStoredTablesOverTheDocument)
{
    TFixture fx;
    auto t = fx.Table();
    const QString file = TestEnv::Root() + QStringLiteral("/service.PTB");
    {
        TFileStream fs(file, fmCreate);
        t->SaveToStream(fs);
    }
    RegisterPrintServices();
    std::unique_ptr<TObject> loaded(printcalls::LoadPrintTable(file, &fx.Doc));
    auto* grid = dynamic_cast<TP_GridTable*>(loaded.get());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->PrintTable(), QStringLiteral("G1"));
    EXPECT_EQ(grid->DataTable(), fx.Grid);

    QFile cut(file);
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    EXPECT_EQ(printcalls::LoadPrintTable(file, &fx.Doc), nullptr);
}
