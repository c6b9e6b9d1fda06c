/*
 * Turns the pages of an expanded report into one HTML text. FormHtml sets the scale, the
 * translation table and the radio counter, then writes the style and script and has WritePage
 * append a table for each page to the same string. WriteCell writes the cells; for a bound one
 * BoundContent supplies both extra attributes and the inner markup, for others AppendCellText
 * writes the text. FBase and FTrans are shared by these steps, so they have to be set before a
 * page is written. Trans puts an expansion of the template in front of this, and FormHtmlFile puts
 * the result into a file.
 */
#include "ReportTransEngine.h"

#include "CodePage.h"
#include "OutputFile.h"
#include "PageInfoBase.h"
#include "SysFuns.h"
#include "SysIni.h"
#include "UrlEncode.h"
#include "UserDefReport.h"
#include "XMLUtils.h"

#include <QFile>
#include <QRegularExpression>

#include <charconv>
#include <cmath>

using namespace advdrawgrid;

using namespace prnpage;

namespace {

// The expanded report's cell type bits this export reads.
enum : int { cbProtected = 0, cbDataBind = 1, cbCheckBox = 2, cbRadio = 5, cbNeedTrans = 9, cbChart = 11, cbGraph = 12 };

// The code-image service of a machine without its own setting.
const char* const kDefaultQrUrl = "http://localhost/Gen/Service/QrCode.ashx?t=%s";
// A service address needs a "%s", as FormatOne puts the encoded cell text there; without one the
// text is left out.
const char* const kDefaultBarUrl = "http://localhost/Gen/Service/QrCode.ashx?b=Code128A&t=%s";

// Six upper-case hex digits red, green, blue of a colour kept as 0x00BBGGRR.
QString RgbHex(TColor c)
{
    const auto v = uint32_t(c);
    // Swaps the outer bytes and drops the top one: 0x00112233 becomes 0x332211 and is written
    // "332211".
    const uint32_t rgb = ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
    // Padded with zeros to six digits, so 0x000000FF gives "FF0000" and 0x00FF0000 gives "0000FF".
    return QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper();
}

// The first "%s" of a format replaced by arg.
QString FormatOne(const QString& format, const QString& arg)
{
    QString s = format;
    // Replaced by position and not by QString::arg, because addresses and encoded texts hold
    // percent signs of their own that arg could take for place markers.
    const qsizetype at = s.indexOf(QLatin1String("%s"));
    if (at >= 0)
        s.replace(at, 2, arg);
    return s;
}

QLatin1String BorderWidth(TBoundType b)
{
    if (b == btSingle)
        return QLatin1String("1px");
    if (b == btDouble)
        return QLatin1String("1pt");
    return QLatin1String("0");
}

// True for the two types to which BorderWidth gives a width other than 0; the two functions have
// to agree.
bool Drawn(TBoundType b) { return b == btSingle || b == btDouble; }

// Base64 of the zlib stream of the bytes, in lines of 76 characters.
QString CompressedBase64(const QString& text)
{
    // qCompress puts the length in front of a plain zlib stream.
    const QByteArray packed = qCompress(text.toUtf8(), -1).mid(4);
    const QByteArray b64 = packed.toBase64();
    QByteArray lines;
    // The break goes in front of each line but the first, so none trails: 100 characters give 76,
    // a line break and 24.
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        if (i > 0)
            lines.append("\r\n");
        lines.append(b64.mid(i, 76));
    }
    return QString::fromLatin1(lines);
}

// The decimal digits of v, as QString::number writes them.
void AppendInt(QString& out, int v)
{
    // The longest int, -2147483648, takes 11 characters. to_chars writes no terminating zero, so
    // the length comes from the end pointer.
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out += QLatin1String(buf, r.ptr - buf);
}

// The border-width style of a cell without the default border.
void AppendBorderStyle(QString& out, const TCellStyle& style)
{
    out += QLatin1String("border-width:");
    if (!Drawn(style.BLeft) && !Drawn(style.BTop) && !Drawn(style.BRight) && !Drawn(style.BBottom)) {
        out += QLatin1Char('0');
        return;
    }
    // CSS reads four widths as top, right, bottom, left. A cell with just a single top line gets
    // "border-width:1px 0 0 0".
    out += BorderWidth(style.BTop);
    out += QLatin1Char(' ');
    out += BorderWidth(style.BRight);
    out += QLatin1Char(' ');
    out += BorderWidth(style.BBottom);
    out += QLatin1Char(' ');
    out += BorderWidth(style.BLeft);
}

QString BorderStyle(const TCellStyle& style)
{
    QString b;
    AppendBorderStyle(b, style);
    return b;
}

// A cell's text as HTML: escaped, line feeds as <br>, spaces as &nbsp;, and
// "m2", "m3" with a raised digit. One pass: no replacement brings in a
// character another one looks for, so the order of the replacements does not
// show.
void AppendHtmlText(QString& out, const QString& text)
{
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    // Start of the stretch not yet copied. Plain characters are appended in one piece when a
    // replacement or the end is reached: "5 m2" becomes "5&nbsp;m<sup>2</sup>".
    qsizetype from = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        // 'm' is the highest character looked for, so letters beyond it, Chinese ones included,
        // are passed over after one comparison.
        if (c > u'm' || (c != u'&' && c != u'<' && c != u'>' && c != u'"' && c != u'\n' && c != u' ' && c != u'm'))
            continue;
        QLatin1String with;
        if (c == u'&')
            with = QLatin1String("&amp;");
        else if (c == u'<')
            with = QLatin1String("&lt;");
        else if (c == u'>')
            with = QLatin1String("&gt;");
        else if (c == u'"')
            with = QLatin1String("&#34;");
        else if (c == u'\n')
            with = QLatin1String("<br>");
        else if (c == u' ')
            with = QLatin1String("&nbsp;");
        else if (i + 1 < n && p[i + 1] == u'2')
            with = QLatin1String("m<sup>2</sup>");
        else if (i + 1 < n && p[i + 1] == u'3')
            with = QLatin1String("m<sup>3</sup>");
        else
            continue;
        out.append(p + from, i - from);
        out += with;
        // The digit went out with the "m", so it is skipped.
        if (c == u'm')
            ++i;
        from = i + 1;
    }
    // A replacement sets from to at least 1, so 0 means that the text had nothing to replace.
    if (from == 0)
        out += text;
    else
        out.append(p + from, n - from);
}

}  // namespace

void THtmlAttribs::Add(const QString& name, const QString& value)
{
    const QString key = name.toUpper();
    auto it = FValues.find(key);
    if (it == FValues.end())
        FValues.insert(key, value);
    else
        it.value() += QLatin1Char(';') + value;
}

QString THtmlAttribs::ToString() const
{
    QString s;
    // QMap runs through its keys in sorted order, and the unbound branch of WriteCell writes its
    // attributes in that same order by hand.
    for (auto it = FValues.cbegin(); it != FValues.cend(); ++it)
        s += it.key() + QStringLiteral("=\"") + TReportTransEngine::Escape(it.value()) + QStringLiteral("\" ");
    return s;
}

TReportTransEngine::TReportTransEngine() : FTrans(std::make_unique<TTransPrnStr>())
{
    // The built-in address is passed as the fallback for a machine without an entry. Both
    // addresses are public fields, so a caller can still change them before FormHtml.
    FQrCodeUrl = ReadMachineRegString(QStringLiteral("QzReport"), QStringLiteral("System"),
                                      QStringLiteral("QrCodeUrl"), QString::fromLatin1(kDefaultQrUrl));
    FBarUrl = ReadMachineRegString(QStringLiteral("QzReport"), QStringLiteral("System"), QStringLiteral("BarUrl"),
                                   QString::fromLatin1(kDefaultBarUrl));
}

// Defined here because the header just forward-declares ITransPrnStr, and unique_ptr needs the
// complete type to delete it.
TReportTransEngine::~TReportTransEngine() = default;

QString TReportTransEngine::Escape(const QString& text)
{
    // Finds the first character that needs an entity, so a text without one is returned as it is.
    // For "a<b" the search stops at 1, "a" is taken over and the loop adds "&lt;b". Working
    // character by character keeps the "&" of a new entity from being escaped again.
    qsizetype i = 0;
    while (i < text.size() && text.at(i) != QLatin1Char('&') && text.at(i) != QLatin1Char('<') &&
           text.at(i) != QLatin1Char('>') && text.at(i) != QLatin1Char('"'))
        ++i;
    if (i == text.size())
        return text;
    QString s = text.left(i);
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('&'))
            s += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            s += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            s += QStringLiteral("&gt;");
        else if (c == QLatin1Char('"'))
            s += QStringLiteral("&#34;");
        else
            s += c;
    }
    return s;
}

// Scales a column width by 9 / FBase and rounds to whole points. In the default rounding mode
// halves go to the even number: with a base of 12, a width of 30 gives 22.5 and so 22, and 50
// gives 37.5 and so 38.
int TReportTransEngine::ColPt(TPrnPage* page, int col) const
{
    return int(std::nearbyint(double(page->GetColWidths(col)) * 9.0 / FBase));
}

// Uses the same factor as ColPt, so a page shrinks or grows evenly in both directions.
int TReportTransEngine::RowPt(TPrnPage* page, int row) const
{
    return int(std::nearbyint(double(page->GetRowHeights(row)) * 9.0 / FBase));
}

QString TReportTransEngine::FormHtml(TPrnPages* pages, const QString& transTable, bool newPage)
{
    // Without pages the result is empty, with no style or script block either.
    if (!pages || pages->Count() == 0)
        return {};
    // Starting from 0 gives the same report the same group names on each call.
    FRadioGroup = 0;
    // A report without a base size is taken at the default size rather than divided by nothing.
    FBase = pages->FBaseFontSize > 0 ? pages->FBaseFontSize : 9;
    FTrans->SetTransTable(transTable);
    QString out;
    out += QStringLiteral("<style type=\"text/css\">\r\n.myTable,.myTable td {\r\n");
    // With newPage the page break is part of the table class. Otherwise the loop below writes a
    // break of its own after those pages that hold a prtNewPage row.
    if (newPage)
        out += QStringLiteral("\tpage-break-after:always;\r\n");
    out += QStringLiteral("\tfont-family:%1;font-size:%2pt;\r\n").arg(DefautFontName).arg(DefautFontSize);
    // Lines at the top and left alone keep neighbouring cells from drawing a shared edge twice.
    // WriteCell writes no border style for a cell that IsDefaultBorder accepts, so such a cell
    // depends on this rule.
    out += QStringLiteral("  padding-right:0.5pt;\r\n  padding-left:0.5pt;\r\n  padding-top:0.5pt;\r\n"
                          "  padding-bottom:0.5pt;\r\n  border-style:solid;border-width:1px 0 0 1px;\r\n"
                          "}\r\n</style>\r\n");
    // Shrinks an image to the box BoundContent puts around it. Setting one side lets the browser
    // keep the proportions: 400 by 100 in a box of 200 by 100 compares 4 with 2, so the width
    // becomes 200 and the height follows to 50.
    out += QStringLiteral("<script type=\"text/javascript\">"
                          "\tfunction _resizeImage(element){"
                          "\t\tmaxWidth = element.parentNode.clientWidth;"
                          "\t\tmaxHeight = element.parentNode.clientHeight;"
                          "\t\tif(element.width > maxWidth || element.height > maxHeight) {"
                          "\t\t\tif(element.width / element.height > maxWidth / maxHeight) {"
                          "\t\t\t\telement.width = maxWidth;"
                          "\t\t\t} else {"
                          "\t\t\t\telement.height = maxHeight;"
                          "\t\t\t}"
                          "\t\t}"
                          "\t}"
                          "</script>\r\n");
    FTrans->SetPageCount(pages->Count());
    for (int i = 0; i < pages->Count(); ++i) {
        // Page numbers count from 1, while Page(i) counts from 0. The number has to be set before
        // WritePage, which translates heading texts as it goes.
        FTrans->SetPageNum(i + 1);
        bool hadNewPage = false;
        WritePage(out, pages->Page(i), hadNewPage);
        if (hadNewPage && !newPage)
            out += QStringLiteral("<div style=\"page-break-after: always\"></div>\r\n");
    }
    return out;
}

void TReportTransEngine::WritePage(QString& out, TPrnPage* page, bool& hadNewPage)
{
    const int cols = page->ColCount();
    int width = 0;
    // The sum of the rounded columns, not the rounded sum, so the table is as wide as its columns
    // together.
    for (int c = 1; c <= cols; ++c)
        width += ColPt(page, c);
    out += QLatin1String("<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\" class=\"myTable\" "
                         "style=\"border-width:0;width:");
    AppendInt(out, width);
    // A first row without height fixes the column widths, which the later rows, with their spans,
    // do not state.
    out += QLatin1String("pt\">\r\n<tr style=\"height:0px\">");
    for (int c = 1; c <= cols; ++c) {
        out += QLatin1String("<td style=\"border-width:0;width:");
        // The style block pads a cell by 0.5pt on the left and right, so a column of 38 is written
        // as 37.
        AppendInt(out, ColPt(page, c) - 1);
        out += QLatin1String("pt\"></td>\r\n");
    }
    out += QLatin1String("\r\n");
    for (int r = 1; r <= page->RowCount(); ++r) {
        TCellRow* row = page->GetRows(r);
        // Such a row is a mark and is not printed. The flag is set and not reset here, so the
        // caller has to pass it in as false.
        if (row->FPageType == prtNewPage) {
            hadNewPage = true;
            continue;
        }
        out += QLatin1String("<tr style=\"height:");
        AppendInt(out, RowPt(page, r) - 2);
        out += QLatin1String("pt\">\r\n");
        const bool trans = row->FPageType == prtTop || row->FPageType == prtHead || row->FPageType == prtBottom;
        for (int c = 1; c <= cols; ++c) {
            TCell* cell = page->GetCell(c, r);
            if (!cell)
                continue;
            // The flag tells AppendCellText to translate the text, which is wanted in top, head
            // and bottom rows. It is stored in the cell, so the page itself is changed, and it is
            // cleared in the other rows.
            cell->SetCellTypeSet(cbNeedTrans, trans);
            // No td is written for these cells: one in a place already taken by a span would push
            // the rest of the row to the right.
            if (cell->IsCombine())
                continue;
            WriteCell(out, page, cell, c, r);
        }
        out += QLatin1String("</tr>\r\n");
    }
    out += QLatin1String("</table>\r\n");
}

void TReportTransEngine::WriteCell(QString& out, TPrnPage* page, TCell* cell, int col, int row)
{
    // A copy, so the borders taken from another cell below do not change the page.
    TCellStyle style = cell->FStyle;
    // The right and bottom edges of a spanning cell lie on its far corner. A cell at column 2, row
    // 3 with ExtCols 2 and ExtRows 1 takes them from column 4, row 4. Without a corner cell it
    // keeps its own.
    if (cell->IsExtCell())
        if (TCell* corner = page->GetCell(col + style.ExtCols, row + style.ExtRows)) {
            style.BRight = corner->FStyle.BRight;
            style.BBottom = corner->FStyle.BBottom;
        }
    const bool bound =
        !cell->GetCellTypeSet(cbProtected) && cell->GetCellTypeSet(cbDataBind) && !cell->GetCellTypeSet(cbChart);
    QString content;
    out += QLatin1String("<td");
    if (bound) {
        int width = 0, height = 0;
        // ExtCols counts the columns beyond the first, so 2 means three columns. The end is held
        // within the page, and the same goes for rows. The sums become the box of an image.
        for (int c = col; c <= std::min(col + style.ExtCols, page->ColCount()); ++c)
            width += ColPt(page, c);
        for (int r = row; r <= std::min(row + style.ExtRows, page->RowCount()); ++r)
            height += RowPt(page, r);
        THtmlAttribs attrs;
        if (style.Vert != valCenter)
            attrs.Add(QStringLiteral("valign"), style.Vert == valTop ? QStringLiteral("top") : QStringLiteral("bottom"));
        if (style.Horz != halLeft)
            attrs.Add(QStringLiteral("align"), style.Horz == halCenter ? QStringLiteral("center") : QStringLiteral("right"));
        if (style.ExtRows >= 1)
            attrs.Add(QStringLiteral("RowSpan"), QString::number(style.ExtRows + 1));
        if (style.ExtCols >= 1)
            attrs.Add(QStringLiteral("ColSpan"), QString::number(style.ExtCols + 1));
        if (!IsDefaultBorder(style))
            attrs.Add(QStringLiteral("Style"), BorderStyle(style));
        // Has to run before the tag is finished, since it adds attributes to attrs; the markup it
        // returns is kept until the tag and font are open.
        content = BoundContent(cell, attrs, width, height);
        // A colour of 0 writes no attribute, here and in the unbound branch.
        if (cell->FColor != 0)
            attrs.Add(QStringLiteral("bgcolor"), QLatin1Char('#') + RgbHex(cell->FColor));
        if (attrs.Count() > 0)
            out += QLatin1Char(' ') + attrs.ToString();
    } else {
        // The same attributes THtmlAttribs would give, in its order (names
        // sorted), written straight out: their values need no escaping.
        bool any = false;
        // Names are passed with a leading space, which just the first one needs after "<td". The
        // later ones drop it, as the value before them ended with a space.
        auto name = [&](const char* n) {
            out += QLatin1String(any ? n + 1 : n);
            any = true;
        };
        if (style.Horz != halLeft) {
            name(" ALIGN=\"");
            out += style.Horz == halCenter ? QLatin1String("center\" ") : QLatin1String("right\" ");
        }
        if (cell->FColor != 0) {
            name(" BGCOLOR=\"#");
            out += RgbHex(cell->FColor);
            out += QLatin1String("\" ");
        }
        if (style.ExtCols >= 1) {
            name(" COLSPAN=\"");
            AppendInt(out, style.ExtCols + 1);
            out += QLatin1String("\" ");
        }
        if (style.ExtRows >= 1) {
            name(" ROWSPAN=\"");
            AppendInt(out, style.ExtRows + 1);
            out += QLatin1String("\" ");
        }
        if (!IsDefaultBorder(style)) {
            name(" STYLE=\"");
            AppendBorderStyle(out, style);
            out += QLatin1String("\" ");
        }
        if (style.Vert != valCenter) {
            name(" VALIGN=\"");
            out += style.Vert == valTop ? QLatin1String("top\" ") : QLatin1String("bottom\" ");
        }
    }
    out += QLatin1String(" >");
    // The style block already sets the default name and size, so a font element is opened for a
    // difference alone. An empty name or a size of 0 counts as the default.
    const bool otherName = !cell->FFontName.isEmpty() && cell->FFontName != DefautFontName;
    const bool otherSize = cell->FFontSize != 0 && cell->FFontSize != DefautFontSize;
    const bool font = otherName || otherSize || cell->FFontStyle != 0 || cell->FFontColor != 0;
    if (font) {
        out += QLatin1String("<font style=\"");
        if (otherName)
            out += QStringLiteral(" font-family:") + Escape(cell->FFontName) + QLatin1Char(';');
        if (otherSize)
            out += QStringLiteral("font-size:%1pt;").arg(cell->FFontSize);
        if (cell->FFontStyle & fsBold)
            out += QStringLiteral("font-weight:bold;");
        if (cell->FFontStyle & fsItalic)
            out += QStringLiteral("font-style:italic;");
        // Closes the style; the colour follows as an attribute of its own.
        out += QLatin1Char('"');
        if (cell->FFontColor != 0)
            out += QStringLiteral(" color=\"#") + RgbHex(cell->FFontColor) + QLatin1Char('"');
        out += QLatin1Char('>');
    }
    if (bound)
        out += content;
    else
        AppendCellText(out, cell);
    if (font)
        out += QLatin1String("</font>");
    out += QLatin1String("</td>\r\n");
}

QString TReportTransEngine::CellText(TCell* cell)
{
    QString s;
    AppendCellText(s, cell);
    return s;
}

void TReportTransEngine::AppendCellText(QString& out, TCell* cell)
{
    // Translated first and escaped after, so what the translation puts in is escaped too.
    if (cell->GetCellTypeSet(cbNeedTrans))
        AppendHtmlText(out, FTrans->TransStr(cell->FValue));
    else
        AppendHtmlText(out, cell->FValue);
}

// Adds the binding of a cell to attrs and returns what goes inside its td. If several type bits
// are set, check box comes before radio, radio before image; a cell with none of them gives its
// plain text. Width and height, in points, matter for an image alone.
QString TReportTransEngine::BoundContent(TCell* cell, THtmlAttribs& attrs, int width, int height)
{
    TDataBindDef bind;
    try {
        bind.SetXMLText(cell->FDataSource);
    } catch (const Exception&) {
        // A binding that cannot be read counts as an empty one, so one bad cell does not stop the
        // report.
        bind.Clear();
    }
    attrs.Add(QStringLiteral("BindType"), QString::number(cell->DataBindType()));
    attrs.Add(QStringLiteral("DataSource"), cell->FExpress);
    attrs.Add(QStringLiteral("Values"), bind.Source());
    if (bind.ChkType() > 0) {
        attrs.Add(QStringLiteral("ChkType"), QString::number(bind.ChkType()));
        attrs.Add(QStringLiteral("ChkExpr"), bind.ChkExpr());
        attrs.Add(QStringLiteral("Hint"), bind.Hint());
        attrs.Add(QStringLiteral("EnEmpty"), bind.EnEmpty() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    }
    if (!bind.UserAttribs().trimmed().isEmpty()) {
        // The pair "\r\n" is tried first, so it counts as one line end and not two.
        const QStringList lines = bind.UserAttribs().split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        for (const QString& line : lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            const QString name = (eq < 0 ? line : line.left(eq)).trimmed();
            if (name.isEmpty())
                continue;
            const QString value = eq < 0 ? QString() : line.mid(eq + 1);
            // The first and last characters are cut off as the quotes: the line Title="abc" gives
            // TITLE the value abc. A value shorter than two characters becomes empty. A name that
            // is already set, such as STYLE, gets its value joined on by Add.
            attrs.Add(name, value.size() >= 2 ? value.mid(1, value.size() - 2) : QString());
        }
    }

    if (cell->GetCellTypeSet(cbCheckBox)) {
        const bool on = XMLTextIsTrue(cell->FValue);
        // The form of arg with several texts fills them in at one go, so a "%1" inside the data
        // stays as it is. The radio items below rely on this too.
        return QStringLiteral("<label><input type=\"checkbox\" %1 />%2</label>")
            .arg(on ? QStringLiteral("checked") : QString(), Escape(bind.Source()));
    }
    if (cell->GetCellTypeSet(cbRadio)) {
        QStringList items;
        SplitArgs(bind.Source(), items);
        bool ok = false;
        // The cell holds the position of the chosen item, from 0. A text that is no number picks
        // the first; a number outside the list leaves all items unchecked.
        int selected = cell->FValue.trimmed().toInt(&ok);
        if (!ok)
            selected = 0;
        // Radio buttons of one name exclude each other, so a cell without a group name gets one
        // from the counter, such as "RG0" and then "RG1".
        const QString group =
            bind.Group().isEmpty() ? QStringLiteral("RG") + QString::number(FRadioGroup) : bind.Group();
        QString s;
        for (int i = 0; i < items.size(); ++i) {
            if (i > 0 && cell->IsWrap())
                s += QStringLiteral("<br>");
            const QString value = bind.ValId().isEmpty() ? QStringLiteral("V") + QString::number(i) : bind.ValId();
            s += QStringLiteral("<label><input name=\"%1\" %2 type=\"radio\" value=\"%3\" />%4</label>")
                     .arg(Escape(group), i == selected ? QStringLiteral("checked") : QString(), Escape(value),
                          Escape(items.at(i)));
        }
        // Counts radio cells with a group name of their own as well.
        ++FRadioGroup;
        return s;
    }
    if (cell->GetCellTypeSet(cbGraph)) {
        // A kind other than these four leaves the address empty, and the image element is still
        // written.
        const QString kind = bind.Source().toLower();
        QString url;
        if (kind == QLatin1String("uri")) {
            // An address that runs script is no picture.
            if (!cell->FValue.trimmed().startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
                url = cell->FValue;
        } else if (kind == QLatin1String("qrcode")) {
            url = FormatOne(FQrCodeUrl, QString::fromLatin1(UrlEncodeUtf8(cell->FValue, true)));
        } else if (kind == QLatin1String("cpqrcode")) {
            // Base64 holds "+", "/", "=" and here line breaks, so it is encoded for the address
            // like any text. The suffix tells the service how the text is packed.
            url = FormatOne(FQrCodeUrl, QString::fromLatin1(UrlEncodeUtf8(CompressedBase64(cell->FValue), true))) +
                  QStringLiteral("&ce=base64");
        } else if (kind == QLatin1String("bar")) {
            url = FormatOne(FBarUrl, QString::fromLatin1(UrlEncodeUtf8(cell->FValue, true)));
        }
        // The address goes in last: its percent signs, followed by digits as in "%20", would
        // otherwise be taken for place markers by the next arg. Escape writes its "&" as an
        // entity, which the browser turns back.
        return QStringLiteral("<div style=\"width:%1pt; height: %2pt;\"><img src=\"%3\" onload=\"_resizeImage(this)\">"
                              "</div>")
            .arg(width)
            .arg(height)
            .arg(Escape(url));
    }
    return CellText(cell);
}

void TReportTransEngine::FormHtmlFile(const QString& fileName, TPrnPages* pages, const QString& transTable,
                                      bool newPage)
{
    // The whole text is built and converted before the file is touched, so an exception up to here
    // leaves an existing file as it was.
    const QByteArray bytes = ToAnsi(FormHtml(pages, transTable, newPage));
    // Asked before the open below, which would already cut the file to nothing.
    if (const QString why = OutputRefusal(fileName); !why.isEmpty())
        throw Exception(QStringLiteral("不能写入文件 %1：%2").arg(fileName, why));
    QFile f(fileName);
    // A write shorter than the text is reported like a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw Exception(QStringLiteral("不能写入文件 %1").arg(fileName));
}

QString TReportTransEngine::Trans(const QString& sou, TUserDefReportBase* tpl, const QString& transTable,
                                  bool noPaged)
{
    if (!tpl)
        return {};
    // Column expansion inserts columns and clears marks: expand a copy.
    TUserDefReportBase copy;
    copy.SetParentDoc(tpl->ParentDoc());
    copy.AssignFrom(tpl);
    // The unique_ptr takes over the table, which has to live until FormHtml returns, as the pages
    // are reached through it.
    std::unique_ptr<TPrnTable> table(copy.CreatePrnTable(sou, true, noPaged));
    if (!table)
        throw Exception(QStringLiteral("数据源错误!"));
    // A new engine for each call, so no counters or translation settings carry over from one
    // report to the next.
    TReportTransEngine engine;
    return engine.FormHtml(table->FPages.get(), transTable, true);
}

// Loads the template into a local object and hands it to Trans, which is done with it on return.
QString TReportTransEngine::TransByFile(const QString& sou, const QString& templateFile, const QString& transTable,
                                        bool noPaged)
{
    TUserDefReportBase tpl;
    tpl.LoadFromAloneFile(templateFile);
    return Trans(sou, &tpl, transTable, noPaged);
}
