// The print command writing workbooks: the sample print library through the
// real qzprint, and a grid print table file (.PTB) over a document's grid
// table through the command's own code in this process (the test's page kind
// is known only here).
#include "Doc.h"
#include "PGridTable.h"
#include "QzprintRun.h"
#include "ReadBook.h"
#include "TestGridPage.h"
#include "TestPrintTable.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

QStringList Texts(const QJsonObject& sheet)
{
    QStringList out;
    const QJsonObject cells = sheet.value(QStringLiteral("cells")).toObject();
    for (auto it = cells.begin(); it != cells.end(); ++it)
        if (it.value().toObject().value(QStringLiteral("v")).isString())
            out << it.key() + QLatin1Char('=') + it.value().toObject().value(QStringLiteral("v")).toString();
    return out;
}

}  // namespace

TEST(PrintExcelTool, TheSampleLibraryIntoAWorkbook)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    const QString out = TestEnv::Root() + QStringLiteral("/sample.xlsx");
    QProcess p;
    p.start(QStringLiteral(QZPRINT), {QStringLiteral("xlsx"), QStringLiteral("--libdir"),
                                      QStringLiteral(SAMPLE_PRINT_DIR), QStringLiteral("--type"), QStringLiteral("1"), out});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), S("共 3 页"));
    const QJsonObject s = SheetOf(ReadBook(out));
    // Title and second title over the six fields, the top texts, the joined
    // header cell over two columns, two header rows.
    EXPECT_EQ(CellOf(s, "B1").value(QStringLiteral("v")).toString(), S("工程量清单"));
    EXPECT_TRUE(CellOf(s, "B1").value(QStringLiteral("bold")).toBool());
    EXPECT_EQ(CellOf(s, "B2").value(QStringLiteral("v")).toString(), S("给排水工程"));
    EXPECT_EQ(CellOf(s, "B3").value(QStringLiteral("v")).toString(), S("工程：示例大楼\n部分：清单"));
    QStringList merges;
    for (const auto& v : s.value(QStringLiteral("merges")).toArray())
        merges << v.toString();
    EXPECT_TRUE(merges.contains(QStringLiteral("B1:G1")));
    EXPECT_TRUE(merges.contains(QStringLiteral("B2:G2")));
    EXPECT_TRUE(merges.contains(QStringLiteral("F4:G4"))) << merges.join(' ').toStdString();
    EXPECT_TRUE(merges.contains(QStringLiteral("B4:B5")));
    EXPECT_EQ(CellOf(s, "F4").value(QStringLiteral("v")).toString(), S("工程量与金额"));
    // "62|管道保温|@|@R": three columns merged, right-aligned.
    const QStringList texts = Texts(s);
    const QStringList row62 = texts.filter(S("=管道保温"));
    ASSERT_EQ(row62.size(), 1);
    const QString ref = row62.first().section(QLatin1Char('='), 0, 0);
    const QString row = ref.mid(1);
    EXPECT_TRUE(merges.contains(QStringLiteral("C%1:E%1").arg(row))) << ref.toStdString();
    EXPECT_EQ(CellOf(s, ref.toLatin1().constData()).value(QStringLiteral("h")).toString(), QStringLiteral("right"));
    // One break after each of the first two pages; the third is on the sheet
    // its page break names. The totals and the grand total.
    EXPECT_EQ(s.value(QStringLiteral("breaks")).toArray().size(), 2);
    EXPECT_EQ(SheetOf(ReadBook(out), 1).value(QStringLiteral("name")).toString(), S("汇总"));
    const QStringList both = texts + Texts(SheetOf(ReadBook(out), 1));
    EXPECT_FALSE(both.filter(S("=本页小计")).isEmpty());
    EXPECT_FALSE(both.filter(S("=合计")).isEmpty());
    EXPECT_EQ(both.filter(S("=审核：李四")).size(), 3);
}

TEST(PrintExcelTool, AGridPrintTableFileOverADocument)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    TestGrid::Register();
    WritePageSettings({S("[PRINTER0]"), S("PaperNum=9")});
    const QString lib = TestEnv::Root() + QStringLiteral("/lib");
    QDir().mkpath(lib);
    {
        QFile f(lib + QStringLiteral("/PRINT.MAS"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RETURN 0\r\n");
    }
    TDoc doc;
    TDataPageBase* grid = TestGrid::NewPage(QStringLiteral("G1"), S("材料表"), 25);
    for (int i = 1; i <= 25; ++i) {
        TestGrid::SetCell(grid, i, 1, S("材料%1").arg(i));
        TestGrid::SetCell(grid, i, 2, QString::number(i));
    }
    doc.AddTable(grid);
    const QString docFile = TestEnv::Root() + QStringLiteral("/project.fgc");
    ASSERT_TRUE(doc.SaveToAloneFile(docFile));
    // A new table starts from its grid and is saved alone.
    const QString ptb = TestEnv::Root() + QStringLiteral("/materials.PTB");
    {
        TP_GridTable t;
        t.LoadPrintMacro(lib);
        t.SetParentDoc(&doc);
        t.SetPrintTable(QStringLiteral("G1"));
        ASSERT_TRUE(t.Initial());
        t.botb1 = S("审核");
        ASSERT_TRUE(t.SaveToAloneFile(ptb));
    }
    const QString out = TestEnv::Root() + QStringLiteral("/materials.xlsx");
    ASSERT_EQ(QzprintRun({QStringLiteral("xlsx"), ptb, QStringLiteral("--doc"), docFile, QStringLiteral("--libdir"), lib, out}),
              0);
    const QJsonObject s = SheetOf(ReadBook(out));
    const QStringList texts = Texts(s);
    EXPECT_TRUE(texts.contains(S("B1=材料表"))) << texts.join(' ').toStdString();
    EXPECT_TRUE(texts.contains(S("B3=名称")));
    EXPECT_TRUE(texts.contains(S("C3=数量")));
    EXPECT_TRUE(texts.contains(S("D3=单价")));
    EXPECT_EQ(texts.filter(QRegularExpression(S("=材料\\d+$"))).size(), 25);
    EXPECT_EQ(texts.filter(S("=审核")).size(), s.value(QStringLiteral("breaks")).toArray().size());

    // Cut files and missing tables end the command with an error.
    QFile::resize(ptb, 40);
    EXPECT_EQ(QzprintRun({QStringLiteral("xlsx"), ptb, QStringLiteral("--doc"), docFile, out}), 1);
    EXPECT_EQ(QzprintRun({QStringLiteral("xlsx"), ptb, out}), 2);
}
