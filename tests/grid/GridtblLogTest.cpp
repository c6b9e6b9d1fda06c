// The grid table page's change log on a real memo store, the messages between
// paired pages, and the exports: clipboard text, CSV and HTML byte for byte,
// failures that keep the old file, and Python's readers on the results.
#include "DatapageEnv.h"
#include "MemoMan.h"
#include "ModifyRec.h"
#include "Prompt.h"
#include "StorageFileMan.h"
#include "TestEnv.h"
#include "TestPage.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// An unopenable file gives the same empty array as an empty file, so the tests that care about a
// missing file ask QFile::exists instead.
QByteArray ReadAll(const QString& fn)
{
    QFile f(fn);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A page of the test kind in a document whose change log is a real store.
class GridTableLog : public ::testing::Test {
protected:
    // The services are registered before the store is opened. The document gets a plain pointer to
    // the store, in the third place, which is the change log; the other two managers stay null
    // here.
    void SetUp() override
    {
        RegisterStorageServices();
        InitDatapageUnit();
        stg = OpenStgFile(QDir(TestEnv::Root()).filePath(QStringLiteral("log.zip")), stgModeCreate, 0);
        store = std::make_unique<TStorageMemoManager>(stg);
        doc.SetMemoManagers(nullptr, nullptr, store.get());
        page = new TTestRowsPage;
        page->TableName = QStringLiteral("明细");
        page->AddRow(QStringLiteral("1"));
        doc.AddTable(page);
        // This switch decides whether a posted cell is logged. The last part of the first test
        // turns it off and sees the count stand still.
        page->SetInAmendment(true);
    }
    void SetUser(const QString& name) { DatapageConfig().UserName = name; }
    // The order of these members matters. They are destroyed in reverse, so the document goes
    // first, then the store it points to, then the file under the store.
    std::shared_ptr<IStorageFile> stg;
    std::unique_ptr<TStorageMemoManager> store;
    TDoc doc;
    TTestRowsPage* page = nullptr;
};

}  // namespace

TEST_F(GridTableLog, FirstChangeKeepsTheOldValueAndEqualEditsLogNothing)
{
    SetUser(QStringLiteral("甲"));
    page->UpdataCell(1, 1, QStringLiteral("2"));
    // The new value comes before the old one. Further down, this call runs without UpdataCell and
    // still logs, so the log takes its values from these arguments, not from the cell.
    page->AfterPostCell(1, 1, QStringLiteral("2"), QStringLiteral("1"));
    TModifyRecList list;
    ASSERT_EQ(page->GetAmendments(1, 1, list), 0);
    // One change makes two records, because the log was empty: first the old value "1" with no
    // user name, then the new value "2" under 甲. Without the first record the original value would
    // be lost.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.ItemAs<TModifyRec>(0)->FValue, QStringLiteral("1"));
    EXPECT_EQ(list.ItemAs<TModifyRec>(0)->FModify, QString());
    EXPECT_EQ(list.ItemAs<TModifyRec>(1)->FValue, QStringLiteral("2"));
    EXPECT_EQ(list.ItemAs<TModifyRec>(1)->FModify, QStringLiteral("甲"));
    // The text runs the other way from the list: it starts with the newest change and ends with
    // the original value 1.
    EXPECT_TRUE(page->GetAmendmentText(1, 1).startsWith(QStringLiteral("甲 ")));
    EXPECT_TRUE(page->GetAmendmentText(1, 1).endsWith(QStringLiteral(" 改为：1")));

    page->AfterPostCell(1, 1, QStringLiteral("2"), QStringLiteral("2"));  // unchanged
    EXPECT_EQ(page->GetAmendmentCount(1, 1), 2);
    // A cell without a log gives -1 from GetAmendmentCount but 0 from CellModifyCount, so a caller
    // can't swap one for the other.
    EXPECT_EQ(page->GetAmendmentCount(1, 2), -1);  // another field of the row
    EXPECT_EQ(page->CellModifyCount(1, 2), 0);

    // Eleven more changes: the history shows the ten newest, newest first, no final line break.
    for (int v = 3; v <= 13; ++v)
        page->AfterPostCell(1, 1, QString::number(v), QString::number(v - 1));
    // The log now holds 13 records, the values 1 to 13: two from the first change and eleven from
    // the loop. The ten newest run from 13 down to 4. A line break at the end would give an
    // eleventh, empty part.
    const QStringList lines = page->GetAmendmentText(1, 1).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 10);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("改为：13")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("改为：4")));

    // Off: nothing is logged, but the log still counts.
    page->SetInAmendment(false);
    page->AfterPostCell(1, 1, QStringLiteral("x"), QStringLiteral("13"));
    EXPECT_EQ(page->GetAmendmentCount(1, 1), 13);

    // A page whose cells have no record: -5.
    EXPECT_EQ(page->GetAmendments(2, 1, list), -5);
    // The text form has no room for the error code, so a row without a record gives an empty
    // string. SetUp added a single row, hence row 2 has none.
    EXPECT_EQ(page->GetAmendmentText(2, 1), QString());
}

namespace {
// Two paired pages with grids; each counts the scroll messages it gets.
struct TPairedPage : TTestRowsPage {
    std::vector<int> Got;
    bool Fail = false;
    // The number is stored before anything else happens, so a message that raises is still
    // counted. The exception for 1069 leaves before the base class sees the message.
    int32_t DispatchMsg(TDataPageBase* s, TDocMessage& m) override
    {
        Got.push_back(m.msg);
        if (Fail && m.msg == 1069)
            throw Exception(QStringLiteral("失败"));
        return TTestRowsPage::DispatchMsg(s, m);
    }
};
}  // namespace

TEST(GridTablePair, MessagesCrossOnceAndTheCounterComesBack)
{
    TPairedPage a, b;
    TDrawGrid ga, gb;
    // Both pages get the same 40 rows and a grid of the same size. The grid is low enough that the
    // rows don't all fit, which leaves room to scroll.
    for (auto [p, g] : {std::pair{&a, &ga}, std::pair{&b, &gb}}) {
        for (int i = 0; i < 40; ++i)
            p->AddRow(QStringLiteral("r%1").arg(i));
        g->resize(300, 120);
        p->SetView(g);
        p->Refresh();
    }
    // The link is made in both directions. That is what makes an echo possible: a scroll in A
    // moves B's grid, and B could then send its own scroll back to A.
    a.SetSynTable(&b);
    b.SetSynTable(&a);
    ga.SetTopRow(10);
    EXPECT_EQ(gb.TopRow(), 10);
    EXPECT_EQ(b.Got, std::vector<int>{1059});
    EXPECT_TRUE(a.Got.empty());  // B's own scroll did not come back
    // 1 is the resting value of the counter, so this shows that whatever held it during the scroll
    // has let go again.
    EXPECT_EQ(b.EnSynGridCnt(), 1);

    // A message built by hand, with the row in p1 and the column in p2. The two are judged apart:
    // column 2 is taken over although row 500 is not.
    TDocMessage m;
    m.msg = 1060;
    m.p1 = 500;  // beyond B's rows
    m.p2 = 2;
    b.DispatchMsg(&a, m);
    EXPECT_EQ(gb.Col(), 2);
    EXPECT_NE(gb.Row(), 500);

    // A question for a cell's text: row in p1, column in p2, the answer in sp1. A row outside the
    // table is no error; the call returns 0 with an empty text and p3 at -1.
    TDocMessage ask;
    ask.msg = 1065;
    ask.p1 = 300;
    ask.p2 = 1;
    EXPECT_EQ(b.DispatchMsg(&a, ask), 0);
    EXPECT_EQ(ask.sp1, QString());
    EXPECT_EQ(ask.p3, -1);
    // Row 0 is the title row, so row 1 is the first record, "r0". The same message object is used
    // again, so sp1 has to be overwritten by the answer.
    ask.p1 = 1;
    b.DispatchMsg(&a, ask);
    EXPECT_EQ(ask.sp1, QStringLiteral("r0"));

    // A handler that raises: the counter is back, the failure reaches the sender.
    a.Fail = true;
    // The new row height goes to A as message 1069, A's handler throws, and the exception travels
    // back through B to this call. Fail stays set afterwards, so a later 1069 to A in this test
    // would throw too.
    EXPECT_THROW(b.SetRowHeight(3, 30), Exception);
    EXPECT_EQ(a.EnSynGridCnt(), 1);

    // Entering with a remembered column 0 restores nothing.
    gb.SetRow(5);
    b.SetLastPos(8, 0);
    b.OnEnter();
    EXPECT_EQ(gb.Row(), 5);
    b.SetLastPos(8, 2);
    b.OnEnter();
    EXPECT_EQ(gb.Row(), 8);
    // The grids were declared after the pages and are destroyed before them. Detaching keeps the
    // pages from holding pointers to grids that are gone.
    a.SetView(nullptr);
    b.SetView(nullptr);
}

namespace {
class GridTableExport : public ::testing::Test {
protected:
    // The texts are picked for the exports: markup characters in the name and a cell, a cell of
    // blanks, a comma, and quotes with a line break. The page stands alone here, without a
    // document, store or grid.
    void SetUp() override
    {
        page.Head.Name = QStringLiteral("清单<1>&");
        page.ClearFields();
        page.AddField(10, QStringLiteral("A"), QStringLiteral("名称"), tdaLeft);
        page.AddField(5, QStringLiteral("B"), QStringLiteral("数量"), tdaRight);
        page.AddRow(QStringLiteral("a<b & c"), QStringLiteral("  "));
        page.AddRow(QStringLiteral("含,逗号"), QStringLiteral("说\"明\"\r\n第二行"));
    }
    // Pages of the kind show IDs 1.. as the texts; these fields have IDs 0 and 1.
    struct TPage : TTestRowsPage {
        // Title rows go straight to TGridTable, past the test page's own version. A row without a
        // packet, such as the empty one at the end, gives an empty text, and the exports do reach
        // that row.
        QString GetDisplayData(int row, int col) override
        {
            if (row < TitleRows())
                return TGridTable::GetDisplayData(row, col);
            TRowPacket* r = RowAt(row);
            return r ? r->Texts[size_t(TransDisplayCol(col))] : QString();
        }
    } page;
    QString dir = TestEnv::Root();
};
}  // namespace

TEST_F(GridTableExport, CsvQuotesOnlyWhatNeedsIt)
{
    TMemoryStream s;
    page.Contents2CSV(s, u',');
    // The expected bytes are GBK. Each cell is followed by the separator, the last one too, so two
    // fields make three CSV columns, the third empty. Blanks alone need no quotes; a comma, a
    // quote or a line break does, and inner quotes are doubled.
    const QByteArray expected = QByteArray("\xC3\xFB\xB3\xC6,\xCA\xFD\xC1\xBF,\r\n") +  // 名称,数量,
                                QByteArray("a<b & c,  ,\r\n") +
                                QByteArray("\"\xBA\xAC,\xB6\xBA\xBA\xC5\",\"\xCB\xB5\"\"\xC3\xF7\"\"\r\n"
                                           "\xB5\xDA\xB6\xFE\xD0\xD0\",\r\n") +
                                QByteArray(",,\r\n");  // the empty row
    // Compared as hex, because GBK bytes would be hard to read in a failure message.
    EXPECT_EQ(s.ToBytes().toHex(' '), expected.toHex(' '));
}

TEST_F(GridTableExport, HtmlEscapesCellsAndTheName)
{
    TMemoryStream s;
    page.Contents2HTML(s);
    const QByteArray bytes = s.ToBytes();
    const QByteArray gbkName = QByteArray("\xC7\xE5\xB5\xA5&lt;1&gt;&amp;");
    EXPECT_TRUE(bytes.startsWith("<html>\r\n<head>\r\n<title>" + gbkName + "[HalvoranOrvessa]</title>\r\n"));
    EXPECT_TRUE(bytes.contains("<b><font size=\"5\">" + gbkName + "</font></b></div></td></tr>\r\n"));
    // A unit of field width becomes 8 pixels: 10 gives the 80 and 5 gives the 40 of the cells
    // below, together 120 for the table.
    EXPECT_TRUE(bytes.contains("<table width=\"120\">\r\n"));
    // Titles are centred whatever the field's alignment; this field is left-aligned, as its data
    // cell below shows.
    EXPECT_TRUE(bytes.contains(" <tr bgcolor=\"#CCCCFF\">\r\n<td width=\"80\" align=center>\xC3\xFB\xB3\xC6</td>\r\n"));
    // The cell of two blanks turns into &nbsp; here, whereas the CSV keeps the blanks.
    EXPECT_TRUE(bytes.contains(" <tr>\r\n<td width=\"80\" align=left>a&lt;b &amp; c</td>\r\n"
                               "<td width=\"40\" align=right>&nbsp;</td>\r\n </tr>\r\n"));
    EXPECT_TRUE(bytes.endsWith("</table>\r\n</body>\r\n</html>\r\n"));
}

TEST_F(GridTableExport, FailuresReportAndKeepTheOldFile)
{
    // The folder does not exist, so the file can't be created. The export answers with false and
    // doesn't throw.
    const QString missing = QDir(dir).filePath(QStringLiteral("无此目录/表.csv"));
    EXPECT_FALSE(page.ExportToCSV(missing, u','));
    EXPECT_FALSE(QFile::exists(missing));

    const QString fn = QDir(dir).filePath(QStringLiteral("表.html"));
    // This good export is the old file that the failing one below must not touch.
    ASSERT_TRUE(page.ExportToHTML(fn));
    const QByteArray first = ReadAll(fn);
    // A page whose texts fail half way leaves the old file as it was.
    struct TFailing : TPage {
        // Row 0 is the title and row 1 works, so the failure at row 2 comes when part of the table
        // has already been read. The export turns the exception into false.
        QString GetDisplayData(int row, int col) override
        {
            if (row == 2)
                throw Exception(QStringLiteral("读不出"));
            return TPage::GetDisplayData(row, col);
        }
    } failing;
    failing.ClearFields();
    failing.AddField(10, QStringLiteral("A"), {}, tdaLeft);
    failing.AddRow(QStringLiteral("x"));
    failing.AddRow(QStringLiteral("y"));
    EXPECT_FALSE(failing.ExportToHTML(fn));
    EXPECT_EQ(ReadAll(fn), first);
}

TEST_F(GridTableExport, PythonReadsTheExportsBack)
{
    const QString csv = QDir(dir).filePath(QStringLiteral("t.csv"));
    const QString html = QDir(dir).filePath(QStringLiteral("t.html"));
    ASSERT_TRUE(page.ExportToCSV(csv, u','));
    ASSERT_TRUE(page.ExportToHTML(html));
    // The raw string ends at the first closing bracket followed by a double quote, so the script
    // must not contain that pair; it uses single quotes throughout. Its top-level lines must start
    // at the margin. Opening the CSV with newline='' keeps the \r\n inside the quoted cell, and
    // convert_charrefs turns the entities back into characters.
    const QString script = QStringLiteral(R"(
import csv, sys, html.parser
rows = list(csv.reader(open(sys.argv[1], encoding='gbk', newline='')))
print(repr(rows[2]))
class P(html.parser.HTMLParser):
    cells = []; title = ''; tag = ''
    def handle_starttag(self, t, a):
        self.tag = t
        if t == 'td': self.cells.append('')
    def handle_endtag(self, t): self.tag = ''
    def handle_data(self, d):
        if self.tag == 'title': self.title += d
        elif self.tag == 'td': self.cells[-1] += d
p = P(convert_charrefs=True); p.feed(open(sys.argv[2], encoding='gbk').read())
print(repr(p.title)); print(repr(p.cells[1:5]))  # cells[0] is the caption's
)");
    QProcess py;
    // With -c, the two paths after the script arrive as sys.argv[1] and sys.argv[2].
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, csv, html});
    // This also fails when the interpreter isn't at that path, since a process that never started
    // can't finish. The limit is 20 seconds.
    ASSERT_TRUE(py.waitForFinished(20000));
    const QStringList out = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n');
    // Guards the three indexes below. If the script stops early, its error output goes into the
    // message.
    ASSERT_GE(out.size(), 3) << py.readAllStandardError().toStdString();
    // The empty third column comes from the separator after the last cell.
    EXPECT_EQ(out[0], QStringLiteral("['含,逗号', '说\"明\"\\r\\n第二行', '']"));
    EXPECT_EQ(out[1], QStringLiteral("'清单<1>&[HalvoranOrvessa]'"));
    EXPECT_EQ(out[2], QStringLiteral("['名称', '数量', 'a<b & c', '\\xa0']"));
}

namespace {
// The test kind in a document with attribute and change-log stores, a grid and a spy on display texts.
class GridTableMacro : public ::testing::Test {
protected:
    struct TSpyPage : TTestRowsPage {
        std::vector<int> AskedCols;
        // Notes the display column of each request, which is how the test sees a hidden field
        // being asked for by a negative number.
        QString GetDisplayData(int row, int col) override
        {
            AskedCols.push_back(col);
            return TTestRowsPage::GetDisplayData(row, col);
        }
    };
    void SetUp() override
    {
        RegisterStorageServices();
        InitDatapageUnit();
        stg = OpenStgFile(QDir(TestEnv::Root()).filePath(QStringLiteral("m.zip")), stgModeCreate, 0);
        // Both stores share one file and differ by index name. They are not given to the document
        // here; the attribute test first checks the answers without them.
        attribs = std::make_unique<TMemoryMemoManager>(stg, AttribManIndexName);
        log = std::make_unique<TMemoryMemoManager>(stg, ModifyManIndexName);
        page = new TSpyPage;
        page->TableName = QStringLiteral("明细");
        for (int i = 0; i < 6; ++i)
            page->AddRow(QStringLiteral("r%1").arg(i), QStringLiteral("b%1").arg(i));
        doc.AddTable(page);
        grid.resize(400, 200);
        page->SetView(&grid);
        page->Refresh();
    }
    // The grid is the last member and so the first destroyed; the page must let go of it before
    // that.
    void TearDown() override { page->SetView(nullptr); }
    // A word the page doesn't know leaves the result as an empty Variant, so a test that cares
    // whether the word was found passes handled.
    Variant Call(const char* name, TVarList args, bool* handled = nullptr)
    {
        Variant r;
        const bool h = page->ExpGetFunc(QString::fromLatin1(name), args, r);
        if (handled)
            *handled = h;
        return r;
    }
    std::shared_ptr<IStorageFile> stg;
    std::unique_ptr<TMemoryMemoManager> attribs, log;
    TDoc doc;
    TSpyPage* page = nullptr;
    TDrawGrid grid;
};
}  // namespace

TEST_F(GridTableMacro, FormsMatchedByNameAndArgumentCount)
{
    // The entries run in order on one page and build on each other. Many setters answer with the
    // value they replace: SETFIXCOLS gives 1, then 2 from the entry before, then 1 again. Moving
    // an entry can change the results of those after it.
    struct {
        const char* name;
        TVarList args;
        QString result;
    } cases[] = {
        {"FORMULAS", {2, 1}, QStringLiteral("r1")},
        {"CELLS", {2, 0}, QStringLiteral("2")},
        {"ROWCOUNT", {}, QStringLiteral("7")},
        {"TITLEROWS", {}, QStringLiteral("1")},
        {"COLCOUNT", {}, QStringLiteral("5")},
        {"DISPCOLCOUNT", {}, QStringLiteral("5")},
        {"SETFIXCOLS", {2}, QStringLiteral("1")},
        {"SETFIXCOLS", {1, 0, true}, QStringLiteral("2")},
        {"SETFIXCOLS", {9}, QStringLiteral("1")},  // refused: the previous count
        {"DISPLAYCOL", {3}, QStringLiteral("3")},
        {"FIELDNUM", {2}, QStringLiteral("2")},
        {"FIELDLABEL", {1}, QStringLiteral("列A")},
        {"SETFIELDLABEL", {1, QStringLiteral("甲")}, QStringLiteral("列A")},
        {"SETFIELDWIDTH", {1, 50}, QStringLiteral("80")},
        {"SETFIELDWIDTH", {9, 50}, QStringLiteral("-1")},
        {"SETFIELDALIGN", {1, QStringLiteral("r")}, QStringLiteral("0")},
        {"SETFIELDDEC", {1, -1}, QStringLiteral("2")},
        {"SETAUTOSPLITCELL", {true}, QStringLiteral("False")},
        {"SETAUTOSPLITCELL", {false}, QStringLiteral("True")},
        {"ENABLEDBOTTOMLINE", {true, 0}, QStringLiteral("False")},
        {"SETBOTTOMTEXT", {2, QStringLiteral("合计")}, QStringLiteral("True")},
        {"GETBOTTOMTEXT", {2}, QStringLiteral("合计")},
        {"SETDEFAULTHI", {20}, QStringLiteral("16")},
        {"SETCURPOS", {3, 2}, QStringLiteral("True")},
        {"SETSELECTED", {3, 1}, QStringLiteral("False")},
        {"SELECTED", {3, 1}, QStringLiteral("True")},
        {"MERGEONETITLECELL", {1, 0, 2, 1, QStringLiteral("组")}, QStringLiteral("False")},
        {"SETMERGECELLTTTLE", {2, 0, QStringLiteral("改")}, QStringLiteral("True")},
        {"CLEARONETITLECELL", {}, QStringLiteral("False")},
        {"SETGRIDROWCOUNT", {9}, QStringLiteral("8")},
    };
    for (auto& c : cases) {
        bool handled = false;
        const Variant r = Call(c.name, c.args, &handled);
        EXPECT_TRUE(handled) << c.name;
        // The argument count is printed as well, since several names occur more than once in the
        // table.
        EXPECT_EQ(r.ToString(), c.result) << c.name << "/" << c.args.size();
    }
    EXPECT_EQ(page->GetFieldLabel(1), QStringLiteral("甲"));
    EXPECT_EQ(page->Field(1)->Align, tdaRight);
    EXPECT_EQ(grid.Row(), 3);
    EXPECT_EQ(grid.Col(), 2);
    EXPECT_EQ(page->MergeTitleCount(), 0);
    EXPECT_EQ(grid.RowCount(), 9);

    // The one-argument form: two fixed, two grey, no editing.
    Call("SETFIXCOLS", {2});
    EXPECT_EQ(grid.FixedCols(), 2);
    EXPECT_EQ(grid.ShowGrayCols(), 2);
    EXPECT_FALSE(grid.ShowFixedEdit());

    // Near misses go to the base page, which does not know them.
    bool handled = true;
    Call("ENABLEDBOTTOMLINE", {true}, &handled);
    EXPECT_FALSE(handled);
    page->MergeTitleCell(1, 0, 2, 1, QStringLiteral("留"), halCenter, valCenter);
    Call("CLEARONETITLECELL", {1}, &handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(page->MergeTitleCount(), 1);

    // A hidden field's cells are asked for display column -ID.
    page->HideOrgField(3);
    // Drops the columns noted by earlier calls, so the list holds just the request made by the
    // next one.
    page->AskedCols.clear();
    Call("CELLS", {2, 3});
    EXPECT_EQ(page->AskedCols, std::vector<int>{-3});

    // Without a grid.
    page->SetView(nullptr);
    // Words that act on the grid report False or -1 without one, while SETPOS still works because
    // it moves the page's own current row.
    EXPECT_EQ(Call("SETCURPOS", {1, 1}).ToString(), QStringLiteral("False"));
    EXPECT_EQ(Call("SETGRIDROWCOUNT", {4}).ToInteger(), -1);
    EXPECT_EQ(Call("SETFIXCOLS", {1}).ToInteger(), -1);
    EXPECT_EQ(Call("SETPOS", {4, 1}).ToString(), QStringLiteral("True"));
    EXPECT_EQ(page->CurRow(), 4);
    page->SetView(&grid);
}

TEST_F(GridTableMacro, AttributesByArgumentCountAndTheirColours)
{
    EXPECT_EQ(Call("SETATTRIBVAL", {1, 1, QStringLiteral("x")}).ToInteger(), -5);  // no attribute store yet
    EXPECT_EQ(Call("GETATTRIBVAL", {1, 1}).ToString(), QString());
    doc.SetMemoManagers(nullptr, attribs.get(), log.get());
    EXPECT_EQ(Call("SETATTRIBVAL", {1, 1, QStringLiteral("注")}).ToInteger(), 0);
    QString memo;
    // The -1 values make sure that the zeros below were written by GetCellAttrib: an attribute
    // made from a text alone has both numbers at 0.
    int32_t a = -1, b = -1;
    ASSERT_EQ(page->GetCellAttrib(1, 1, memo, a, b), 0);
    EXPECT_EQ(memo, QStringLiteral("注"));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // The number of arguments picks the form: three set the text, four set the two numbers, five
    // set both. What a form doesn't mention stays as it was.
    EXPECT_EQ(Call("SETATTRIBVAL", {1, 1, 0xFF, 0xFFFF00}).ToInteger(), 0);  // keeps the text
    ASSERT_EQ(page->GetCellAttrib(1, 1, memo, a, b), 0);
    EXPECT_EQ(memo, QStringLiteral("注"));
    EXPECT_EQ(a, 0xFF);
    EXPECT_EQ(b, 0xFFFF00);
    EXPECT_EQ(Call("SETATTRIBVAL", {1, 2, QStringLiteral("新"), 1, 2}).ToInteger(), 0);
    EXPECT_EQ(Call("GETATTRIBVAL", {1, 2}).ToString(), QStringLiteral("新"));
    EXPECT_EQ(Call("SETATTRIBVAL", {1, 1, QStringLiteral("文")}).ToInteger(), 0);  // keeps the numbers
    ASSERT_EQ(page->GetCellAttrib(1, 1, memo, a, b), 0);
    EXPECT_EQ(a, 0xFF);

    // Display colours from attributes only with the switch on.
    TColor cf = 7, cb = 7;
    EXPECT_FALSE(page->GetDisplayColorEx(1, 1, cf, cb));
    EXPECT_EQ(Call("SETATTRDSPCOLOR", {true}).ToString(), QStringLiteral("False"));
    EXPECT_TRUE(page->GetDisplayColorEx(1, 1, cf, cb));
    EXPECT_EQ(cf, 0xFF);
    EXPECT_EQ(cb, 0xFFFF00);
    cf = cb = 7;
    EXPECT_FALSE(page->GetDisplayColorEx(2, 1, cf, cb));  // no attribute
    EXPECT_EQ(cf, 7);

    EXPECT_EQ(Call("CLEARATTRIB", {1, 1}).ToInteger(), 0);
    // The second clear finds nothing and says so, which shows that the first one really removed
    // the attribute.
    EXPECT_EQ(Call("CLEARATTRIB", {1, 1}).ToInteger(), IMemoManager::NotFound);
    EXPECT_EQ(Call("CLEARATTRIB", {9, 1}).ToInteger(), -4);  // no record behind the cell

    // The change log through the macro words.
    EXPECT_EQ(Call("SETAMENDMENT", {true}).ToString(), QStringLiteral("False"));
    // As a first change it logs two records, so the history has the new value on top and the old
    // "r0" below.
    page->AfterPostCell(1, 1, QStringLiteral("新值"), QStringLiteral("r0"));
    const QStringList history = Call("GETAMENDMENTTEXT", {1, 1}).ToString().split(QStringLiteral("\r\n"));
    ASSERT_EQ(history.size(), 2);
    EXPECT_TRUE(history[0].endsWith(QStringLiteral("改为：新值")));
    EXPECT_TRUE(history[1].endsWith(QStringLiteral("改为：r0")));
    EXPECT_EQ(Call("CLEARAMENDMENT", {}).ToString(), QStringLiteral("True"));
    EXPECT_EQ(page->GetAmendmentCount(1, 1), -1);
}

TEST_F(GridTableMacro, ExportByKindAndOnlyWhereTheDocumentMayWrite)
{
    const QString folder = QDir(TestEnv::Root()).filePath(QStringLiteral("docs"));
    QDir().mkpath(folder);
    // Set before SetMacroList, since the origin is read there. The file a.fgc doesn't have to
    // exist; its folder is what makes the exports below pass without a question.
    doc.SetMacroOrigin(folder + QStringLiteral("/a.fgc"));
    page->SetMacroList({QStringLiteral("RETURN")});  // the interpreter takes the document's origin
    TScopedPrompt prompt;
    struct {
        const char* kind;
        // The xls kind starts with the same bytes as csv, so it is delimited text and not HTML.
        const char* start;
    } kinds[] = {{"html", "<html>"}, {"csv", "\xD0\xF2\xBA\xC5,"}, {"xls", "\xD0\xF2\xBA\xC5,"}};
    for (auto k : kinds) {
        const QString fn = folder + QStringLiteral("/out.") + QString::fromLatin1(k.kind);
        EXPECT_EQ(Call("EXPORT", {fn, QString::fromLatin1(k.kind)}).ToInteger(), 0) << k.kind;
        EXPECT_TRUE(ReadAll(fn).startsWith(k.start)) << k.kind;
    }
    EXPECT_TRUE(prompt->Calls().empty());
    // A folder that is missing but lies inside the permitted one is a plain failure, -1. No
    // question is asked for it either, as the count of one further down includes this call.
    EXPECT_EQ(Call("EXPORT", {folder + QStringLiteral("/none/x.csv"), QStringLiteral("csv")}).ToInteger(), -1);

    const QString outside = QDir(TestEnv::Root()).filePath(QStringLiteral("outside.csv"));
    prompt->PushAnswer(IDNO);
    // A refusal is raised as an exception, unlike a failed write, which comes back as a number.
    EXPECT_THROW(Call("EXPORT", {outside, QStringLiteral("csv")}), EMacroRefused);
    EXPECT_EQ(prompt->Calls().size(), 1u);
    EXPECT_FALSE(QFile::exists(outside));
    // The answer holds for the document: no second question.
    EXPECT_THROW(Call("EXPORT", {outside, QStringLiteral("html")}), EMacroRefused);
    EXPECT_EQ(prompt->Calls().size(), 1u);
    EXPECT_FALSE(QFile::exists(outside));
}
