// The report-building commands of the expanded report, through the report's
// own macro and by direct calls: sections, lines with merges, header cells
// on the grid, borders, totals and calls outside the current page.
#include "PrnPage.h"
#include "Prompt.h"
#include "FeatureText.h"
#include "TableTotal.h"

#include <gtest/gtest.h>

using namespace advdrawgrid;

using namespace prnpage;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Runs one command straight through ExpGetFunc, with no macro around it. The result comes back in
// r, while the bool ExpGetFunc returns tells whether the command was handled. A test that needs to
// tell "handled but answered false" from "not handled" must pass the handled pointer, since
// otherwise that bool is dropped.
Variant Call(TPrnTable& t, const char* name, TVarList p = {}, bool* handled = nullptr)
{
    Variant r;
    const bool ok = t.ExpGetFunc(QString::fromLatin1(name), p, r);
    if (handled)
        *handled = ok;
    return r;
}

// Packs a cell's merge state into one string so a single comparison covers it: row offset, column
// offset, extra rows, extra columns. The first cell of a merge has zero offsets, so "0 0 0 2"
// spans three columns. A covered cell points back to the first one, so "-2 0 0 0" lies two rows
// below it.
QString Merge(const TCell* c)
{
    const TCellStyle& s = c->FStyle;
    return QStringLiteral("%1 %2 %3 %4").arg(s.OftTop).arg(s.OftLeft).arg(s.ExtRows).arg(s.ExtCols);
}

// A report of three fields of 20 units, printing started.
void Three(TPrnTable& t, bool start = true)
{
    // Field numbers start at 0 here, while the page's columns and rows start at 1, so field 0 is
    // read back as column 1.
    for (int k = 0; k < 3; ++k)
        Call(t, "ADDFIELD", {Variant(int32_t(k)), Variant(int32_t(20)), Variant(QStringLiteral("L")), Variant(int32_t(0)),
                             Variant(QStringLiteral("c%1").arg(k))});
    // With start false the fields exist but there is no current page, which the test of calls
    // outside the page relies on.
    if (start)
        Call(t, "STARTPRINT", {Variant(false)});
}

}  // namespace

// ADDLINE splits its text at "|" into columns and returns the new row's number, which the later
// checks use to find the cells. Leading "@" and "&&" marks turn pieces into merges.
TEST(PrnCommands, LinesMergesAndTheirAlignments)
{
    TPrnTable t;
    Three(t);
    ASSERT_TRUE(t.CurPage());
    EXPECT_EQ(Call(t, "ADDLINE", {Variant(QStringLiteral("a|b"))}).ToInteger(), 1);
    TPrnPage* p = t.CurPage();
    EXPECT_EQ(p->GetValue(1, 1), QStringLiteral("a"));
    EXPECT_EQ(p->GetValue(2, 1), QStringLiteral("b"));
    EXPECT_EQ(p->GetValue(3, 1), QString());
    // The line's outer edges are double and the edges between columns single, so column 1 and
    // column 3 are checked on opposite sides.
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BLeft, btDouble);
    EXPECT_EQ(p->GetCell(2, 1)->FStyle.BLeft, btSingle);
    EXPECT_EQ(p->GetCell(3, 1)->FStyle.BRight, btDouble);
    EXPECT_TRUE(p->GetCell(1, 1)->IsWrap());

    // Field 0 is set to right alignment first, so the centred results below show that a merge
    // takes its alignment from its own marks and not from the field.
    Call(t, "SETFIELDALIGN", {Variant(int32_t(0)), Variant(QStringLiteral("R"))});
    const struct {
        const char* Text;
        THorzAlign Align;
    } merges[] = {{"@Sum|@R|x", halRight}, {"@Sum|@|x", halCenter}, {"@Sum|@R|@", halCenter}};
    // The last "@" piece of the merge decides the alignment: "@R" gives right, a bare "@" gives
    // centre, even after an earlier "@R". Extra columns count the pieces joined to the first, so
    // "@Sum|@R|x" has 1 and "@Sum|@R|@" has 2.
    for (const auto& m : merges) {
        const int row = int(Call(t, "ADDLINE", {Variant(QString::fromLatin1(m.Text))}).ToInteger());
        EXPECT_EQ(p->GetValue(1, row), QStringLiteral("Sum")) << m.Text;
        EXPECT_EQ(p->GetCell(1, row)->FStyle.Horz, m.Align) << m.Text;
        EXPECT_EQ(p->GetCell(1, row)->FStyle.ExtCols, QString::fromLatin1(m.Text).endsWith('x') ? 1 : 2) << m.Text;
    }
    // Row 2 is the first merge line, "@Sum|@R|x". Its merge stops at column 2, so the plain piece
    // keeps its own column.
    EXPECT_EQ(p->GetValue(3, 2), QStringLiteral("x"));
    // "&&" merges the whole line, even though a second piece follows: the text lands in column 1
    // with two extra columns, centred.
    const int note = int(Call(t, "ADDLINE", {Variant(QStringLiteral("&&Note|x"))}).ToInteger());
    EXPECT_EQ(Merge(p->GetCell(1, note)), QStringLiteral("0 0 0 2"));
    EXPECT_EQ(p->GetValue(1, note), QStringLiteral("Note"));
    EXPECT_EQ(p->GetCell(1, note)->FStyle.Horz, halCenter);
    EXPECT_EQ(Call(t, "LINECOUNT").ToInteger(), note);
    // Flag 8: no word wrap; the flags are the row's status.
    const int nw = int(Call(t, "ADDLINE", {Variant(QStringLiteral("q")), Variant(int32_t(8 | 4))}).ToInteger());
    EXPECT_FALSE(p->GetCell(1, nw)->IsWrap());
    EXPECT_EQ(p->GetRows(nw)->DataStatus(), 12);
}

// Opening a section reuses the current page while it has no lines and merely changes its type.
// Once a line has been added, the next section gets a new page, hence two pages after the second
// STARTBODY.
TEST(PrnCommands, SectionsBordersAndSettings)
{
    TPrnTable t;
    Three(t);
    TPrnPage* body = t.CurPage();
    Call(t, "STARTBODY");
    EXPECT_EQ(t.CurPage(), body);
    Call(t, "STARTTITLE");
    EXPECT_EQ(t.CurPage(), body);
    EXPECT_EQ(body->PageType(), prtTitle);
    Call(t, "ADDLINE", {Variant(QStringLiteral("x"))});
    Call(t, "STARTBODY");
    EXPECT_NE(t.CurPage(), body);
    EXPECT_EQ(t.FPageData.Count(), 2);
    EXPECT_GT(body->GetRowHeights(1), 0);  // finished when the next section opened

    Call(t, "ADDLINE", {Variant(QStringLiteral("a|b|c"))});
    Call(t, "ADDLINE", {Variant(QStringLiteral("d|e|f"))});
    // In the single-cell form the letters stand for top, bottom, left and right, with S single, D
    // double and N none.
    EXPECT_TRUE(Call(t, "SETBOUND", {Variant(int32_t(1)), Variant(int32_t(1)), Variant(QStringLiteral("SDNN"))}).ToBool());
    const TCellStyle& a = t.CurPage()->GetCell(1, 1)->FStyle;
    EXPECT_EQ(a.BTop, btSingle);
    EXPECT_EQ(a.BBottom, btDouble);
    EXPECT_EQ(a.BLeft, btNone);
    EXPECT_EQ(a.BRight, btNone);
    // The range form reads its letters in another order: the second one is the left edge, not the
    // bottom. A fifth letter sets the edges between cells inside the range. With "SDNNS", cell (1,
    // 1) therefore gets a double left edge, and (2, 2) loses its outer right and bottom edges.
    EXPECT_TRUE(Call(t, "SETBOUND", {Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(2)), Variant(int32_t(2)),
                                     Variant(QStringLiteral("SDNNS"))})
                    .ToBool());
    TPrnPage* p = t.CurPage();
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BTop, btSingle);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BLeft, btDouble);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BRight, btSingle);   // inner
    EXPECT_EQ(p->GetCell(2, 2)->FStyle.BBottom, btNone);
    EXPECT_EQ(p->GetCell(2, 2)->FStyle.BRight, btNone);
    EXPECT_EQ(p->GetCell(2, 2)->FStyle.BTop, btSingle);     // inner
    EXPECT_EQ(p->GetCell(3, 1)->FStyle.BTop, btSingle);     // outside the range: as the line made it

    // The first call answers false and the second true, each being the setting in force before the
    // call. The pair leaves splitting off again.
    EXPECT_FALSE(Call(t, "AUTOSPLITLINE", {Variant(true)}).ToBool());
    EXPECT_TRUE(Call(t, "AUTOSPLITLINE", {Variant(false)}).ToBool());
    const QString before = p->GetXMLText();
    // SHOWCOL answers false here and must leave the page untouched, which comparing the whole XML
    // text proves for more than the one column.
    EXPECT_FALSE(Call(t, "SHOWCOL", {Variant(int32_t(1)), Variant(false)}).ToBool());
    EXPECT_EQ(p->GetXMLText(), before);
    // Commands take the row before the column, whereas GetCell takes the column first. Row 2,
    // column 3 is therefore read back as GetCell(3, 2).
    EXPECT_TRUE(Call(t, "SETFONT", {Variant(int32_t(2)), Variant(int32_t(3)), Variant(S("黑体")), Variant(int32_t(12)),
                                    Variant(QStringLiteral("R")), Variant(QStringLiteral("T"))})
                    .ToBool());
    EXPECT_EQ(p->GetCell(3, 2)->FFontSize, 12);
    EXPECT_EQ(p->GetCell(3, 2)->FStyle.Vert, valTop);
    // The page has two rows, so row 9 is refused with false.
    EXPECT_FALSE(Call(t, "SETALIGN", {Variant(int32_t(9)), Variant(int32_t(1)), Variant(QStringLiteral("R")),
                                      Variant(QStringLiteral("T"))})
                     .ToBool());
    Variant v;
    ASSERT_TRUE(t.ExpGetValue(QStringLiteral("V2"), v));
    EXPECT_EQ(v.ToInteger(), 2);
    EXPECT_EQ(::TransFeatureText(QStringLiteral("a:1"), 9), QStringLiteral("1"));
}

// Separates two kinds of failure: a command aimed outside the page is handled and answers false or
// -1, while a bad header-cell index leaves the command unhandled.
TEST(PrnCommands, CallsOutsideThePageAndBadCells)
{
    TPrnTable t;
    Three(t, false);
    // No current page yet.
    EXPECT_EQ(Call(t, "LINECOUNT").ToInteger(), 0);
    EXPECT_EQ(Call(t, "SETLINEHEIGHT", {Variant(int32_t(1)), Variant(int32_t(9))}).ToInteger(), -1);
    bool handled = false;
    EXPECT_FALSE(Call(t, "MERGERCELLS", {Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(2)),
                                         Variant(QStringLiteral("M"))},
                      &handled)
                     .ToBool());
    EXPECT_TRUE(handled);
    EXPECT_FALSE(Call(t, "SETFONT", {Variant(int32_t(1)), Variant(int32_t(1)), Variant(QString()), Variant(int32_t(9))}).ToBool());
    // A line without a section opens a body section.
    EXPECT_EQ(Call(t, "ADDLINE", {Variant(QStringLiteral("a"))}).ToInteger(), 1);
    ASSERT_TRUE(t.CurPage());
    EXPECT_EQ(t.CurPage()->PageType(), prtBody);
    // Outside the current page's grid.
    for (auto args : {TVarList{Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(2)), Variant(int32_t(1)),
                               Variant(QStringLiteral("M"))},
                      TVarList{Variant(int32_t(1)), Variant(int32_t(2)), Variant(int32_t(1)), Variant(int32_t(4)),
                               Variant(QStringLiteral("M")), Variant(QStringLiteral("T"))},
                      TVarList{Variant(int32_t(0)), Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(1)),
                               Variant(QStringLiteral("M"))}}) {
        // With one row and three columns, the argument lists reach for row 2, column 4 and row 0
        // in turn.
        EXPECT_FALSE(Call(t, "MERGERCELLS", args).ToBool());
        EXPECT_FALSE(Call(t, "SETBOUND", args).ToBool());
    }
    // The refused calls must not have grown the page to make room for the cells they named.
    EXPECT_EQ(t.CurPage()->RowCount(), 1);
    EXPECT_EQ(Call(t, "SETLINEHEIGHT", {Variant(int32_t(5)), Variant(int32_t(9))}).ToInteger(), -1);
    // Inside: the vertical letters count.
    EXPECT_TRUE(Call(t, "MERGERCELLS", {Variant(int32_t(1)), Variant(int32_t(2)), Variant(int32_t(1)), Variant(int32_t(3)),
                                        Variant(QStringLiteral("R")), Variant(QStringLiteral("B"))})
                    .ToBool());
    EXPECT_EQ(t.CurPage()->GetCell(2, 1)->FStyle.Vert, valBottom);
    EXPECT_EQ(t.CurPage()->GetCell(2, 1)->FStyle.Horz, halRight);

    // Bad header-cell indexes leave the call unhandled.
    const struct {
        const char* Name;
        TVarList Args;
    } bad[] = {
        {"JOINCELL", {Variant(int32_t(5)), Variant(QStringLiteral("j")), Variant(int32_t(0)), Variant(int32_t(3))}},
        {"COMBINECELL", {Variant(int32_t(0)), Variant(int32_t(7))}},
        {"SPLITCELL", {Variant(int32_t(-1)), Variant(int32_t(2)), Variant(QStringLiteral("s"))}},
        {"SETCELL", {Variant(int32_t(3)), Variant(QStringLiteral("s"))}},
        {"SETCELLBOUND", {Variant(int32_t(3)), Variant(QStringLiteral("SSSS"))}},
        {"SETCELLSTYLE", {Variant(int32_t(3)), Variant(QStringLiteral("L"))}},
    };
    // The header cells are numbered 0 to 2, so index 3 is the first one past the end. Call
    // overwrites handled on each pass, so no result carries over from the previous command.
    for (const auto& b : bad) {
        Call(t, b.Name, b.Args, &handled);
        EXPECT_FALSE(handled) << b.Name;
    }
    // A refused JOINCELL or SPLITCELL must not leave a new header cell behind.
    EXPECT_EQ(PrnDefsCellCount(t.Defs()), 3);
    // The last valid index is handled, so the failure of SETCELL above came from its index and not
    // from its name.
    Call(t, "SETCELL", {Variant(int32_t(2)), Variant(QStringLiteral("s"))}, &handled);
    EXPECT_TRUE(handled);

    // A refused merge's message goes through the prompt service.
    auto prompt = std::make_shared<TScriptedPrompt>();
    // The scripted prompt has to be in place before the merge, because its recorded calls are what
    // the checks read. The merge of columns 1 and 2 is refused since column 2 already belongs to
    // the merge of columns 2 and 3 made above.
    SetPromptService(prompt);
    Call(t, "MERGERCELLS", {Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(2)),
                            Variant(QStringLiteral("M"))});
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, S("不能合并已合并单元"));
    // Puts a fresh prompt in place of the one holding this test's recorded call.
    SetPromptService(std::make_shared<TScriptedPrompt>());
}

// Builds a whole report in one macro run, then inspects the header cells, the pages in order, the
// added bottom and the totals. The run ends in an error on purpose, and what it built before that
// point stays in the table.
TEST(PrnCommands, ThroughTheReportsMacro)
{
    TPrnTable t;
    t.SetMacroList(S("RETURN 0\n"
                     "FUNCTION BUILD\n"
                     "X := ADDFIELD(0, 20, \"L\", 1, \"名称\")\n"
                     "X := ADDFIELD(1, 20, \"R\", 0, \"数量\")\n"
                     "X := ADDFIELD(2, 20, \"R\", 2, \"金额\")\n"
                     "DIM A[2]\n"
                     "A[1] := 1\n"
                     "A[2] := 2\n"
                     "N := JOINCELLARRAY(V2 + 1, \"工程量\", \"a\")\n"
                     "X := SETTITLE(\"标题\", \"副标题\")\n"
                     "X := SETTOP(\"左\", \"右\")\n"
                     "X := ADDTOTALCOL(1, 2)\n"
                     "X := STARTPRINT(TRUE)\n"
                     "R := ADDLINE(\"管|1|2\")\n"
                     "X := SETADDBOTTOM(\"备注\", \"L\")\n"
                     "X := ENDTEST()\n"
                     "RETURN N\n"
                     "FUNCTION BADDEF\n"
                     "X := ADDMERGERDEF(\"坏\", \"0,9\")\n"
                     "X := GENUSERMERGER()\n"
                     "RETURN 1\n")
                       .split(QLatin1Char('\n')));
    Variant r;
    // ENDTEST is no command: the run stops there with the macro's error, after the rest was built.
    EXPECT_FALSE(t.CallMacro(QStringLiteral("BUILD"), {}, r));
    // Three fields plus the cell made by JOINCELLARRAY, which is appended as number 3.
    EXPECT_EQ(PrnDefsCellCount(t.Defs()), 4);
    const auto cells = PrnDefsCells(t.Defs());
    EXPECT_EQ(cells[3].Text, S("工程量"));
    // V2 evaluates to 2, so the height passed is V2 + 1 = 3. The width is the sum of the joined
    // fields 1 and 2, 20 + 20 = 40, and those fields now start below the joined cell, at 3.
    EXPECT_EQ(cells[3].Height, 3);
    EXPECT_EQ(cells[3].Width, 40);
    EXPECT_EQ(cells[1].Top, 3);
    // Title (two lines), top and head pages, then the body.
    ASSERT_EQ(t.FPageData.Count(), 4);
    auto* title = t.FPageData.ItemAs<TPrnPage>(0);
    EXPECT_EQ(title->PageType(), prtTitle);
    EXPECT_EQ(title->RowCount(), 2);
    EXPECT_EQ(title->GetValue(1, 2), S("副标题"));
    EXPECT_EQ(title->GetCell(1, 2)->FFontSize, 14);
    EXPECT_EQ(title->GetCell(1, 1)->FStyle.ExtCols, 2);
    auto* top = t.FPageData.ItemAs<TPrnPage>(1);
    EXPECT_EQ(top->GetValue(3, 1), S("右"));
    auto* head = t.FPageData.ItemAs<TPrnPage>(2);
    EXPECT_EQ(head->PageType(), prtHead);
    ASSERT_EQ(head->RowCount(), 2);  // edges 0, 3 and 7 (cell height 4 × 7 div 4)
    EXPECT_EQ(head->GetValue(2, 1), S("工程量"));
    // The joined cell covers columns 2 and 3 of the first head row. Field 0 was not joined, so its
    // cell runs down through both rows instead.
    EXPECT_EQ(Merge(head->GetCell(2, 1)), QStringLiteral("0 0 0 1"));
    EXPECT_EQ(head->GetValue(1, 1), S("名称"));
    EXPECT_EQ(Merge(head->GetCell(1, 1)), QStringLiteral("0 0 1 0"));
    EXPECT_EQ(head->GetValue(3, 2), S("金额"));
    EXPECT_EQ(t.CurPage()->GetValue(1, 1), S("管"));
    EXPECT_EQ(t.FAddBottom->GetValue(1, 1), S("备注"));
    EXPECT_EQ(t.FTotal->ColCount(), 1);

    // An MT definition naming a missing header cell is a clear macro error.
    EXPECT_FALSE(t.CallMacro(QStringLiteral("BADDEF"), {}, r));
    EXPECT_TRUE(t.Macro()->ErrorMessage().contains(S("合并定义的单元不存在：MT|坏|0,9")))
        << t.Macro()->ErrorMessage().toStdString();
}

TEST(PrnCommands, SplitLinesAndTheAddedBottom)
{
    TPrnTable t;
    Three(t);
    // Flag 1: split by the text into rows, each column merged over them.
    const int row = int(Call(t, "ADDLINE", {Variant(QStringLiteral("a$b$c|x|y$z")), Variant(int32_t(1))}).ToInteger());
    TPrnPage* p = t.CurPage();
    EXPECT_EQ(row, 1);
    EXPECT_EQ(p->RowCount(), 3);
    EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 2 0"));
    EXPECT_EQ(Merge(p->GetCell(2, 1)), QStringLiteral("0 0 2 0"));
    EXPECT_EQ(Merge(p->GetCell(2, 3)), QStringLiteral("-2 0 0 0"));
    // Heights are read after EndPrint. The merged cell's height must then equal the sum of its
    // three rows, and the text stays whole in the first cell, with each "$" turned into a line
    // break.
    t.EndPrint();
    const int L = t.DefaultLineHi();
    const int three = p->GetCell(1, 1)->Height;
    EXPECT_GT(three, L);
    EXPECT_EQ(p->GetRowHeights(1) + p->GetRowHeights(2) + p->GetRowHeights(3), three);
    EXPECT_EQ(p->GetValue(1, 1), QStringLiteral("a\r\nb\r\nc"));

    // The added bottom on eight columns of 20 (W = 160), "ab" 4 wide: left from
    // column 1; centre from x = 78 − 8 = 70, column 4; right from x = 160 − 4 − 56 = 100, column 5.
    TPrnTable w;
    for (int k = 0; k < 8; ++k)
        w.AddFieldCell(k, 20, QStringLiteral("L"), 0, QString());
    // The starting column is the one whose span holds x, and an edge counts to the column ending
    // there: 70 lies in column 4 (60 to 80), and 100 is the end of column 5. From there the cell
    // runs to the last column, giving 7, 4 and 3 extra columns.
    for (const auto& [align, col] : {std::pair{"L", 1}, std::pair{"M", 4}, std::pair{"R", 5}}) {
        Call(w, "SETADDBOTTOM", {Variant(QStringLiteral("ab")), Variant(QString::fromLatin1(align))});
        // Still one row on each pass, so a new text replaces the previous one instead of adding a
        // line.
        ASSERT_EQ(w.FAddBottom->RowCount(), 1) << align;
        EXPECT_EQ(w.FAddBottom->GetValue(col, 1), QStringLiteral("ab")) << align;
        EXPECT_EQ(w.FAddBottom->PageType(), prtAddBottom);
        EXPECT_EQ(w.FAddBottom->GetCell(col, 1)->FStyle.ExtCols, 8 - col) << align;
        EXPECT_EQ(w.FAddBottom->GetCell(col, 1)->FStyle.BTop, btNone) << align;
    }
    // An empty text removes the added bottom's row.
    Call(w, "SETADDBOTTOM", {Variant(QString()), Variant(QStringLiteral("L"))});
    EXPECT_EQ(w.FAddBottom->RowCount(), 0);
}
