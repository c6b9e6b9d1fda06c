// HTML of expanded reports: a fixture report of two pages against a golden
// file written by hand, attribute lists compared as sets and then byte for
// byte, the output read by libxml2's HTML parser, data that would break the
// markup escaped, and cell texts and attributes written exactly.
#include "ReportTransEngine.h"

#include "CodePage.h"
#include "ColExpandReport.h"
#include "PageInfoBase.h"
#include "ReportTableAdv.h"
#include "UserDefReport.h"
#include "XMLUtils.h"
#include "UrlEncode.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <libxml/HTMLparser.h>

#include <gtest/gtest.h>

using namespace advdrawgrid;

using namespace prnpage;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace,
// where QString lives; inside the unnamed namespace below it would not be found.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Positions for SetCellTypeSet, not masks: cbProtected is 0 and still names a flag of its own.
enum : int { cbProtected = 0, cbDataBind = 1, cbCheckBox = 2, cbRadio = 5, cbGraph = 12 };

// Builds the XML text that Bound stores in a cell's FDataSource. Only a chkType above 0 adds the
// check expression, the hint and the empty flag; the expression holds a quote and an angle
// bracket, which need escaping both in this XML and in any attribute they are written to.
QString Binding(const QString& source, const QString& group = {}, const QString& userAttribs = {},
                int chkType = 0)
{
    TDataBindDef d;
    d.SetSource(source);
    d.SetGroup(group);
    d.SetUserAttribs(userAttribs);
    d.SetChkType(chkType);
    if (chkType > 0) {
        d.SetChkExpr(QStringLiteral("x>\"1\""));
        d.SetHint(S("大于1"));
        d.SetEnEmpty(true);
    }
    return d.XMLText();
}

// Sets cbDataBind together with the one kind of control given in bit. Returns the cell so that a
// caller can set more flags on it.
TCell* Bound(TPrnPage* p, int col, int row, int bit, const QString& value, const QString& binding)
{
    TCell* c = p->GetCell(col, row);
    c->SetCellTypeSet(cbDataBind, true);
    c->SetCellTypeSet(bit, true);
    c->FValue = value;
    c->FExpress = QStringLiteral("Items.Item[1]@V");
    c->FDataSource = binding;
    return c;
}

// Gives each cell a left and a top line only, so neighbours never both draw a shared edge. The
// tests rely on this: a cell whose left line is then removed is expected with the widths 1px 0 0
// 0, in the order top, right, bottom, left. The counts are set first because GetCell needs the
// cells to exist.
void Grid(TPrnPage* p, int cols, int rows)
{
    p->SetRowCount(rows);
    p->SetColCount(cols);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            p->GetCell(c, r)->SetBound(btSingle, btNone, btSingle, btNone);
}

// One page of body rows at base size 9 in pages.
TPrnPage* BodyPage(TPrnPages& pages, int cols, int rows)
{
    pages.FBaseFontSize = 9;
    auto* p = new TPrnPage;
    pages.Add(p);
    Grid(p, cols, rows);
    for (int r = 1; r <= rows; ++r)
        p->GetRows(r)->FPageType = prtBody;
    return p;
}

// Two pages at base size 4: widths 40, 20, 60 (90, 45 and 135 points),
// heights 10 and 12 (22.5 rounds to 22, and 27 points).
std::unique_ptr<TPrnPages> Fixture()
{
    auto pages = std::make_unique<TPrnPages>();
    pages->FBaseFontSize = 4;
    auto* p = new TPrnPage;
    pages->Add(p);
    Grid(p, 3, 4);
    p->SetColWidths(1, 40);
    p->SetColWidths(2, 20);
    p->SetColWidths(3, 60);
    for (int r = 1; r <= 4; ++r)
        p->SetRowHeights(r, r == 1 ? 10 : 12);
    // The rows of this page have three different types, so one page takes the output through head,
    // body and page-break rows.
    p->GetRows(1)->FPageType = prtTop;
    p->GetRows(2)->FPageType = prtBody;
    p->GetRows(3)->FPageType = prtBody;
    p->GetRows(4)->FPageType = prtNewPage;
    p->MergerCells(1, 1, 1, 2, 1, 1, true);
    TCell* title = p->GetCell(1, 1);
    title->FValue = S("汇总 表");
    title->FFontName = QStringLiteral("Arial");
    title->FFontSize = 12;
    title->FFontStyle = fsBold | fsItalic;
    title->FFontColor = 0x0000FF;  // red
    p->GetCell(2, 1)->FStyle.BRight = btDouble;
    p->GetCell(2, 1)->FStyle.BBottom = btSingle;
    p->GetCell(3, 1)->FValue = QStringLiteral("<script>alert(\"x\")</script> & co");
    Bound(p, 1, 2, cbCheckBox, S("是"), Binding(S("同意")));
    Bound(p, 2, 2, cbRadio, QStringLiteral("1"), Binding(S("(甲,乙)")))->SetCellTypeSet(8, true);
    // The blank and the ampersand in the value have to be encoded before it can go into the
    // address of the code image; this is also the one binding here with a check.
    Bound(p, 3, 2, cbGraph, QStringLiteral("a b&c"), Binding(QStringLiteral("QRCODE"), {}, {}, 2));
    TCell* area = p->GetCell(1, 3);
    area->FValue = QStringLiteral("12 m2\nm3");
    area->FColor = 0xFF8000;  // blue-ish: RGB 0080FF
    area->FStyle.Vert = valTop;
    area->FStyle.Horz = halRight;
    Bound(p, 2, 3, cbGraph, QStringLiteral(" JavaScript:alert(1)"), Binding(QStringLiteral("uri")));
    Bound(p, 3, 3, cbGraph, QStringLiteral("A B+1"), Binding(QStringLiteral("bar")));

    auto* q = new TPrnPage;
    pages->Add(q);
    Grid(q, 2, 1);
    q->SetColWidths(1, 20);
    q->SetColWidths(2, 20);
    q->SetRowHeights(1, 8);
    q->GetRows(1)->FPageType = prtBody;
    // The user attributes are separated by line ends: one in double quotes, one with an empty name
    // and one in single quotes.
    TCell* radio = Bound(q, 1, 1, cbRadio, QStringLiteral("x"), Binding(QStringLiteral("(A,B)"), {},
                                                                          QStringLiteral("style=\"color:red\"\r\n"
                                                                                         " =\"skipped\"\r\nid='r1'")));
    radio->FStyle.BLeft = btNone;
    radio->FStyle.BTop = btNone;
    TCell* prot = q->GetCell(2, 1);
    // Marked by hand instead of through Bound, so it is data-bound, protected and a check box at
    // once, but has no FDataSource.
    prot->SetCellTypeSet(cbDataBind, true);
    prot->SetCellTypeSet(cbProtected, true);
    prot->SetCellTypeSet(cbCheckBox, true);
    prot->FValue = QStringLiteral("plain");
    prot->FFontName = S("宋体");
    prot->FFontSize = 9;
    return pages;
}

// A file that cannot be opened is recorded as a failure and read as empty text; the function
// returns a value, so it cannot use ASSERT_TRUE to stop the test.
QString Golden(const QString& name)
{
    QFile f(QStringLiteral(KORVANE_PRINTMAN_TESTDATA "/html/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(f.readAll());
}

// Each tag's attributes in sorted order, so that attribute order does not count.
QString CanonicalAttributes(const QString& html)
{
    // Each attribute ends in a blank and one more blank stands before the closing bracket, so both
    // patterns include the trailing blank and the rebuilt tag keeps its length. Names must be in
    // capitals. Cells without attributes do not match and are copied unchanged with the text
    // between the matches. For example, V="1" A="2" becomes A="2" V="1".
    static const QRegularExpression tag(QStringLiteral("<td ((?:[A-Z]+=\"[^\"]*\" )+) >"));
    QString out;
    qsizetype last = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += html.mid(last, m.capturedStart() - last);
        QStringList attrs;
        static const QRegularExpression one(QStringLiteral("[A-Z]+=\"[^\"]*\" "));
        for (auto a = one.globalMatch(m.captured(1)); a.hasNext();)
            attrs << a.next().captured();
        attrs.sort();
        out += QStringLiteral("<td ") + attrs.join(QString()) + QStringLiteral(" >");
        last = m.capturedEnd();
    }
    return out + html.mid(last);
}

// Keeps the output in the build directory for comparison by hand. A file that cannot be opened is
// ignored, so the test result does not depend on it.
void WriteOut(const QString& name, const QString& text)
{
    QDir().mkpath(QStringLiteral(KORVANE_BUILD_DIR "/html"));
    QFile f(QStringLiteral(KORVANE_BUILD_DIR "/html/") + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(text.toUtf8());
}

}  // namespace

TEST(ReportHtml, FixtureMatchesTheGoldenFilesWithAndWithoutPageBreaks)
{
    auto pages = Fixture();
    TReportTransEngine e;
    e.FQrCodeUrl = QStringLiteral("http://codes/q?t=%s");
    e.FBarUrl = QStringLiteral("http://codes/q?b=Code128A&t=%s");
    const QString breaks = e.FormHtml(pages.get(), QString(), true);
    // Run on the same engine as the first call on purpose: the fixture has two radio cells, so the
    // group count checked below is 2 only if it starts again for each run; carried over, it would
    // be 4.
    const QString divs = e.FormHtml(pages.get(), QString(), false);
    // Written before the comparisons, so the actual output is on disk when one of them fails.
    WriteOut(QStringLiteral("newpage.html"), breaks);
    WriteOut(QStringLiteral("divs.html"), divs);
    // If only the order of attributes has changed, these two pass and the byte comparisons below
    // fail, which tells that case from a change of content.
    EXPECT_EQ(CanonicalAttributes(breaks), CanonicalAttributes(Golden(QStringLiteral("newpage.html"))));
    EXPECT_EQ(CanonicalAttributes(divs), CanonicalAttributes(Golden(QStringLiteral("divs.html"))));
    // Byte for byte too: exported files are compared by their users.
    EXPECT_EQ(breaks, Golden(QStringLiteral("newpage.html")));
    EXPECT_EQ(divs, Golden(QStringLiteral("divs.html")));
    // The radio groups are numbered anew by each run.
    EXPECT_EQ(e.FRadioGroup, 2);

    // libxml2's HTML parser reads it without errors that lose content.
    const QByteArray bytes = breaks.toUtf8();
    htmlDocPtr doc = htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOWARNING);
    ASSERT_TRUE(doc);
    int tables = 0, scripts = 0;
    // A std::function because the lambda calls itself by name. Siblings are handled by the loop
    // and children by recursion, so the call depth is that of the tree, not the number of nodes.
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr n) {
        for (; n; n = n->next) {
            if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "table") == 0)
                ++tables;
            if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "script") == 0)
                ++scripts;
            walk(n->children);
        }
    };
    walk(xmlDocGetRootElement(doc));
    // The counts are plain integers, so the tree can be freed before they are checked, and a
    // failed check leaks nothing.
    xmlFreeDoc(doc);
    // One table for each of the two pages of the fixture.
    EXPECT_EQ(tables, 2);
    EXPECT_EQ(scripts, 1);  // only the image-fitting script; the cell's is text
}

TEST(ReportHtml, AttributesAndPlainCells)
{
    THtmlAttribs a;
    a.Add(QStringLiteral("style"), QStringLiteral("border-width:0"));
    a.Add(QStringLiteral("Style"), QStringLiteral("color:red"));
    a.Add(QStringLiteral("v"), QStringLiteral("a\"b<c>&"));
    // Names are compared without regard to case and kept in capitals: "style" and "Style" become
    // one entry whose values are joined by a semicolon, so three calls leave two attributes.
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Values().value(QStringLiteral("STYLE")), QStringLiteral("border-width:0;color:red"));
    EXPECT_EQ(a.ToString(), QStringLiteral("STYLE=\"border-width:0;color:red\" V=\"a&#34;b&lt;c&gt;&amp;\" "));
    EXPECT_EQ(TReportTransEngine::Escape(S("没有 特殊")), S("没有 特殊"));

    // A plain cell: no attributes at all.
    TPrnPages pages;
    pages.FBaseFontSize = 9;
    auto* p = new TPrnPage;
    pages.Add(p);
    Grid(p, 1, 1);
    p->SetColWidths(1, 30);
    p->SetRowHeights(1, 20);
    p->GetRows(1)->FPageType = prtBody;
    p->GetCell(1, 1)->FValue = QStringLiteral("5 m3");
    TReportTransEngine e;
    const QString html = e.FormHtml(&pages, QString(), false);
    EXPECT_TRUE(html.contains(QStringLiteral("<tr style=\"height:18pt\">\r\n<td >5&nbsp;m<sup>3</sup></td>\r\n</tr>")))
        << html.toStdString();
    // Empty cells that carry the column widths come before the first row of data.
    EXPECT_TRUE(html.contains(QStringLiteral("<td style=\"border-width:0;width:29pt\"></td>\r\n\r\n<tr")));
    EXPECT_FALSE(html.contains(QStringLiteral("page-break")));
    // Null pages give an empty string, not an exception.
    EXPECT_EQ(e.FormHtml(nullptr, QString(), true), QString());

    // The file is the ANSI code page.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.html"));
    // Chinese text, because plain ASCII has the same bytes in the ANSI code page and in UTF-8 and
    // would not show which one was written.
    p->GetCell(1, 1)->FValue = S("汇总");
    e.FormHtmlFile(file, &pages, QString(), false);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), ToAnsi(e.FormHtml(&pages, QString(), false)));
}

// Each case a row of its own: the text of a body row, or of a head row (page macros replaced).
TEST(ReportHtml, CellTextsAsWritten)
{
    // A 2 or 3 becomes a superscript only directly after an m, and only that one digit: in "m22m"
    // the second 2 stays plain, and in "am 2 m4" the blank and the 4 prevent it. The page macro is
    // replaced in head rows only, so the same macro stays as written in a body row. Blanks and
    // line ends are turned into markup as well.
    const struct {
        const char* value;
        bool head;
        const char* want;
    } cases[] = {
        {"", false, ""},
        {"12345", false, "12345"},
        {"a&b<c>\"d", false, "a&amp;b&lt;c&gt;&#34;d"},
        {"1 m2\nmm3", false, "1&nbsp;m<sup>2</sup><br>mm<sup>3</sup>"},
        {"m22m", false, "m<sup>2</sup>2m"},
        {"m", false, "m"},
        {"am 2 m4", false, "am&nbsp;2&nbsp;m4"},
        {"&m2<m3>", false, "&amp;m<sup>2</sup>&lt;m<sup>3</sup>&gt;"},
        {"面积m3", false, "面积m<sup>3</sup>"},
        {"%页码% m2", false, "%页码%&nbsp;m<sup>2</sup>"},
        {"第%页码%页 m2", true, "第1页&nbsp;m<sup>2</sup>"},
        {"x y", true, "x&nbsp;y"},
    };
    TPrnPages pages;
    const int n = int(std::size(cases));
    TPrnPage* p = BodyPage(pages, 1, n);
    for (int r = 1; r <= n; ++r) {
        // BodyPage has made all rows body rows, so only the head cases need another type.
        if (cases[r - 1].head)
            p->GetRows(r)->FPageType = prtTop;
        p->GetCell(1, r)->FValue = S(cases[r - 1].value);
    }
    TReportTransEngine e;
    const QString html = e.FormHtml(&pages, QString(), false);
    // These cells have no attributes, so the pattern skips the width cells, which carry a style.
    // The dot does not match a line end, so each match stays within one cell; an empty text still
    // matches and keeps the results in step with the cases.
    static const QRegularExpression cell(QStringLiteral("<td >(.*)</td>\r\n"));
    QStringList got;
    for (auto it = cell.globalMatch(html); it.hasNext();)
        got << it.next().captured(1);
    // Has to stop the test on a mismatch, because the loop below indexes got up to n.
    ASSERT_EQ(got.size(), n) << html.toStdString();
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(got[i], S(cases[i].want)) << cases[i].value;
}

// A merged cell with every attribute of a plain cell, and the same cell with none.
TEST(ReportHtml, PlainCellAttributesInTheirOrder)
{
    TPrnPages pages;
    TPrnPage* p = BodyPage(pages, 3, 2);
    p->MergerCells(1, 1, 2, 2, 1, 1, true);
    TCell* head = p->GetCell(1, 1);
    head->FValue = QStringLiteral("v");
    // The low byte is red: FF8000 holds blue FF, green 80 and red 00, and is written as #0080FF.
    head->FColor = 0xFF8000;
    head->FStyle.Horz = halCenter;
    head->FStyle.Vert = valBottom;
    // The right line of a merged cell is taken from its far corner, not from its first cell: the
    // double line set here appears as the 1pt in the expected text, while the bottom, left without
    // a line, is 0.
    p->GetCell(2, 2)->FStyle.BRight = btDouble;
    TCell* right = p->GetCell(3, 1);
    right->FValue = QStringLiteral("w");
    right->FStyle.Horz = halRight;
    right->FStyle.Vert = valTop;
    right->FStyle.BLeft = btNone;
    TReportTransEngine e;
    const QString html = e.FormHtml(&pages, QString(), false);
    // The attributes come in alphabetical order, whatever the order in which the cell's properties
    // were set above.
    EXPECT_TRUE(html.contains(QStringLiteral("<td ALIGN=\"center\" BGCOLOR=\"#0080FF\" COLSPAN=\"2\" ROWSPAN=\"2\" "
                                             "STYLE=\"border-width:1px 1pt 0 1px\" VALIGN=\"bottom\"  >v</td>\r\n")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<td ALIGN=\"right\" STYLE=\"border-width:1px 0 0 0\" VALIGN=\"top\"  >w</td>")));
    // Cell (3, 2) is the only one neither merged nor restyled, and its default left and top lines
    // need no attribute.
    EXPECT_TRUE(html.contains(QStringLiteral("<td >")));
}

// Takes the address apart in the reverse order of its making. Plus signs are turned into blanks
// before the percent decoding, since a plus that belongs to the Base64 text arrives escaped and
// would be lost if the steps were swapped.
TEST(ReportHtml, CompressedQrCodeAddress)
{
    TPrnPages pages;
    TPrnPage* p = BodyPage(pages, 1, 1);
    // Enough digits that the compressed bytes take more than one Base64 line.
    QString value = S("码");
    // 1009 is prime, so the 400 remainders are all different (0, 856, 703 and so on) and the
    // digits compress poorly; a repeated pattern would shrink to a single Base64 line.
    for (int i = 0; i < 400; ++i)
        value += QString::number((i * 7919) % 1009);
    Bound(p, 1, 1, cbGraph, value, Binding(QStringLiteral("CpQrCode")));
    TReportTransEngine e;
    e.FQrCodeUrl = QStringLiteral("q?t=%s");
    const QString html = e.FormHtml(&pages, QString(), false);
    // The captured part stops at the first ampersand, so the parameter that names the encoding is
    // not taken as data.
    static const QRegularExpression src(QStringLiteral("src=\"q\\?t=([^\"&]*)&amp;ce=base64\""));
    const QRegularExpressionMatch m = src.match(html);
    ASSERT_TRUE(m.hasMatch()) << html.toStdString();
    // Decoded back: URL decoding, Base64 lines, zlib.
    const QByteArray b64 = QByteArray::fromPercentEncoding(m.captured(1).toLatin1().replace('+', ' '));
    const QByteArray packed = QByteArray::fromBase64(QByteArray(b64).replace("\r\n", ""));
    // qUncompress expects the unpacked length in four bytes, high byte first, before the zlib
    // data, and the address carries the zlib data alone. A length of 1200 would be 00 00 04 B0. It
    // counts UTF-8 bytes, not characters: the leading Chinese character takes three.
    QByteArray sized(4, '\0');
    const QByteArray utf8 = value.toUtf8();
    sized[0] = char(utf8.size() >> 24);
    sized[1] = char(utf8.size() >> 16);
    sized[2] = char(utf8.size() >> 8);
    sized[3] = char(utf8.size());
    EXPECT_EQ(qUncompress(sized + packed), utf8);
    EXPECT_EQ(packed.at(0), char(0x78));  // a zlib header
    // Makes sure that the value really was long enough for a line break; with a shorter one the
    // decoding above would pass without having met any.
    EXPECT_TRUE(b64.contains("\r\n"));
}

// The report expanded over data: its column expansion runs on a copy, so the
// template keeps its columns and marks; no data root is an error.
TEST(ReportHtml, TransLeavesTheTemplateAsItWas)
{
    TUserDefReportBase R;
    MakeColExpandReport(R);
    // The escaped bracket in the first name is decoded when the XML is read, so finding it escaped
    // in the HTML shows that the output escapes it again.
    const QString data = QStringLiteral(
        R"(<QzDataPacket><Rows><Row N="x&lt;y" Amt1="1" Amt2="2" Amt3="3"/><Row N="z" Amt1="4" Amt2="5" Amt3="66"/></Rows></QzDataPacket>)");

    const QString html = TReportTransEngine::Trans(data, &R, QString(), true);
    // This value exists only as Amt3 of the second row, so it appears only if the amount column
    // was expanded to the third amount.
    EXPECT_TRUE(html.contains(QStringLiteral(">66</td>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral(">x&lt;y</td>")));
    EXPECT_TRUE(html.contains(QStringLiteral("page-break-after:always;")));
    // Two columns, the extend mark and the unexpanded expression are what MakeColExpandReport set
    // up; an expansion on R itself would have changed them.
    EXPECT_EQ(R.GetColCount(), 2);
    EXPECT_TRUE(R.GetCell(2, 2)->IsColExtend());
    EXPECT_EQ(R.GetValue(2, 2), QStringLiteral("[Amount]"));

    // A missing report gives an empty string, unlike missing data, which throws.
    EXPECT_EQ(TReportTransEngine::Trans(data, nullptr, QString(), true), QString());
    // Caught by hand because the message is checked too; the failure line is reached only when
    // nothing was thrown.
    try {
        TReportTransEngine::Trans(QStringLiteral("no xml"), &R, QString(), true);
        ADD_FAILURE() << "no data root must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("数据源错误!"));
    }

    // The same through a report file.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.uRpt"));
    // R is saved after it has been expanded once, so the equal result below also depends on that
    // first run having left it unchanged.
    ASSERT_TRUE(R.SaveToAloneFile(file));
    EXPECT_EQ(TReportTransEngine::TransByFile(data, file, QString(), true), html);
}
