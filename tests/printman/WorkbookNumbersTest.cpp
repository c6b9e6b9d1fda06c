// Numbers in the workbooks: a cell whose text is a number is a number cell
// showing it as the text did, read back with openpyxl; codes stay texts.
#include "ExcelDevice.h"
#include "ExcelWorkbook.h"
#include "ReadBook.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>

using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

struct TNumberCase {
    const char* Text;
    bool Number;
    double Value;
    const char* Format;
};

// What the outputs print: amounts with decimals and thousands, counts, and
// texts that only look numeric.
const TNumberCase kCases[] = {
    {"612.00", true, 612, "0.00"},
    {"7594255.75", true, 7594255.75, "0.00"},
    {"7,594,255.75", true, 7594255.75, "#,##0.00"},
    {"12", true, 12, "0"},
    {"-3.5", true, -3.5, "0.0"},
    {"0", true, 0, "0"},
    {"0.05", true, 0.05, "0.00"},
    {"1,234", true, 1234, "#,##0"},
    {"0101", false, 0, ""},
    {"00", false, 0, ""},
    {"010-1234", false, 0, ""},
    {"1.5e3", false, 0, ""},
    {"12,34", false, 0, ""},
    {"1,2345", false, 0, ""},
    {",123", false, 0, ""},
    {"12.", false, 0, ""},
    {".5", false, 0, ""},
    {"+5", false, 0, ""},
    {" 5", false, 0, ""},
    {"5 ", false, 0, ""},
    {"-", false, 0, ""},
    {"", false, 0, ""},
    {"12%", false, 0, ""},
    {"１２", false, 0, ""},
    {"DN50", false, 0, ""},
    {"2024-03-05", false, 0, ""},
    // Totals of large bills: numbers while a spreadsheet shows every digit
    // printed (15 significant digits; zeros at the end count for none).
    {"1234567890123.56", true, 1234567890123.56, "0.00"},
    {"123,456,789,012,345", true, 123456789012345, "#,##0"},
    {"999999999999999", true, 999999999999999, "0"},
    {"1234567890.12345", true, 1234567890.12345, "0.00000"},
    {"100000000000000.00", true, 1e14, "0.00"},
    {"1500.000000000000000", true, 1500, "0.000000000000000"},
    // More, and it would show other digits: the printed text.
    {"12345678901234.56", false, 0, ""},
    {"101053333233352.50", false, 0, ""},
    {"123,456,789,012,345.6", false, 0, ""},
    {"-98765432109876.54", false, 0, ""},
    {"0.1234567890123456", false, 0, ""},
    // Longer digit runs are identities or codes and stay as written.
    {"1234567890123456", false, 0, ""},
    {"110105199001011234", false, 0, ""},
    {"1.123456789012345678", false, 0, ""},
};

// Every other amount the totals read is a number cell too, its format
// showing it as printed: parentheses, signs, a currency sign, a unit, "%".
struct TCellCase {
    const char* Text;
    double Value;
    const char* Format;  // empty: the text stays a text
};
const TCellCase kCellCases[] = {
    {"(1,234.56)", -1234.56, "#,##0.00;\"(\"#,##0.00\")\""},
    {"¥1,234.56", 1234.56, "\"¥\"#,##0.00"},
    {"￥1,234.56", 1234.56, "\"￥\"#,##0.00"},
    {"-¥5.00", -5, "\"¥\"0.00"},
    {"¥-5.00", -5, "\"¥\"0.00;\"¥-\"0.00"},
    {"(¥5.00)", -5, "\"¥\"0.00;\"(¥\"0.00\")\""},
    {"-0.00", 0, "\"-\"0.00"},
    {"(0.00)", 0, "\"(\"0.00\")\""},
    {"+5", 5, "\"+\"0"},
    {"12%", 0.12, "0%"},
    {"12.50%", 0.125, "0.00%"},
    {"(3.5%)", -0.035, "0.0%;\"(\"0.0%\")\""},
    {"3‰", 3, "0\"‰\""},
    {"0.5m2", 0.5, "0.0\"m2\""},
    {"-1,250.5kg", -1250.5, "#,##0.0\"kg\""},
    {"(0.5m2)", -0.5, "0.0\"m2\";\"(\"0.0\"m2)\""},
    {"7", 7, "0"},
    {"１２３", 0, ""},
    {"1.2万", 0, ""},
    {"5.00元", 0, ""},
    {"¥5%", 0, ""},
    {"¥0101", 0, ""},
    {"-", 0, ""},
    {"—", 0, ""},
    {"(12345678901234.56)", 0, ""},
    {"1.5e3", 0, ""},
};

}  // namespace

TEST(WorkbookNumbers, WhichTextsAreNumbers)
{
    for (const TNumberCase& c : kCases) {
        double v = -1;
        QString fmt;
        EXPECT_EQ(TExcelWorkbook::NumberOfText(S(c.Text), v, fmt), c.Number) << c.Text;
        if (c.Number) {
            EXPECT_DOUBLE_EQ(v, c.Value) << c.Text;
            EXPECT_EQ(fmt, S(c.Format)) << c.Text;
        }
    }
    for (const TCellCase& c : kCellCases) {
        double v = -1;
        QString fmt;
        EXPECT_EQ(TExcelWorkbook::CellNumber(S(c.Text), v, fmt), *c.Format != 0) << c.Text;
        if (*c.Format) {
            EXPECT_EQ(v, c.Value) << c.Text;
            EXPECT_EQ(fmt, S(c.Format)) << c.Text;
        }
    }
}

// A number cell holds the double nearest its text, as the text reader of the
// framework gives it, to the last bit: digits beyond a double's reach, long
// runs of zeros after the point, the sign of zero. Too small a value for a
// double is no number.
TEST(WorkbookNumbers, ValuesAreTheNearestDouble)
{
    const QString zeros60(60, QLatin1Char('0')), zeros400(400, QLatin1Char('0'));
    const struct {
        QString Text;
        bool Number;
    } cases[] = {
        {S("0.1"), true},
        {S("0.3"), true},
        {S("1234567890.12345"), true},
        {S("9999999999999.99"), true},
        {S("9,007,199,254,740.99"), true},
        {S("123,456,789,012.345"), true},
        // Of 16 and 17 significant digits: the printed text.
        {S("0.30000000000000004"), false},
        {S("99999999999999.98"), false},
        {S("9,007,199,254,740.992"), false},
        // A spreadsheet shows a negative zero without its minus: the text.
        {S("-0"), false},
        {S("-0.00"), false},
        {S("0.00"), true},
        {S("-999,999.99"), true},
        {S("0.") + zeros60 + S("123"), true},
        {S("-0.") + zeros60 + zeros60 + S("5"), true},
        {S("0.") + zeros400 + S("1"), false},
    };
    for (const auto& c : cases) {
        double v = -1;
        QString fmt;
        ASSERT_EQ(TExcelWorkbook::NumberOfText(c.Text, v, fmt), c.Number) << c.Text.toStdString();
        if (!c.Number)
            continue;
        const double want = QString(c.Text).remove(QLatin1Char(',')).toDouble();
        EXPECT_EQ(std::memcmp(&v, &want, sizeof v), 0)
            << c.Text.toStdString() << ": " << std::hexfloat << v << " instead of " << want;
    }
}

// The device of the batch output and the report export, with and without the
// text format the batch sets when "保持数字格式" is not ticked.
TEST(WorkbookNumbers, NumberCellsThroughTheExcelDevice)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    for (const bool asText : {false, true}) {
        const QString file = TestEnv::Root() + (asText ? S("/texts.xlsx") : S("/numbers.xlsx"));
        static TPrinter* none = new TPrinter(static_cast<QPrinter*>(nullptr));
        TExcelDevice d(file, false, none);
        d.SetFont(S("宋体"), 0, -50);
        if (asText)
            d.SetNumDefaultFmt(QStringLiteral("@"));
        d.BeginDoc();
        // What a cell of each text holds: the amounts of both tables.
        std::vector<TNumberCase> all;
        for (const TCellCase& c : kCellCases)
            all.push_back({c.Text, *c.Format != 0, c.Value, c.Format});
        for (const TNumberCase& c : kCases)
            if (std::none_of(std::begin(kCellCases), std::end(kCellCases),
                             [&](const TCellCase& k) { return S(k.Text) == S(c.Text); }))
                all.push_back(c);
        int row = 0;
        for (const TNumberCase& c : all) {
            if (*c.Text) {
                d.TextRect(S(c.Text), TRect{100, 100 + row * 50, 399, 149 + row * 50}, ftRight, ftCenter, false, false);
                ++row;
            }
        }
        d.EndDoc();
        ASSERT_TRUE(d.Finish().Ok);
        const QJsonObject sheet = SheetOf(ReadBook(file));
        const QJsonObject cells = sheet.value(QStringLiteral("cells")).toObject();
        int seen = 0;
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            const QJsonObject cell = it.value().toObject();
            const QJsonValue v = cell.value(QStringLiteral("v"));
            if (v.isNull())
                continue;
            ++seen;
            const QString shown = v.isString() ? v.toString() : QString();
            const TNumberCase* c = nullptr;
            for (const TNumberCase& k : all)
                if (v.isString() ? shown == S(k.Text)
                                 : (k.Number && v.toDouble() == k.Value &&
                                    cell.value(QStringLiteral("fmt")).toString() == S(k.Format)))
                    c = &k;
            ASSERT_NE(c, nullptr) << it.key().toStdString();
            if (c->Number && !asText) {
                EXPECT_TRUE(v.isDouble()) << c->Text;
                EXPECT_EQ(cell.value(QStringLiteral("fmt")).toString(), S(c->Format)) << c->Text;
            } else {
                EXPECT_TRUE(v.isString()) << c->Text;
            }
        }
        EXPECT_EQ(seen, row);
    }
}

// The writer keeps 16 significant digits; a number cell holds the whole
// double, on every sheet and next to cells of texts and short numbers.
TEST(WorkbookNumbers, LongNumbersReadBackEqual)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    const QString file = TestEnv::Root() + S("/long.xlsx");
    const struct {
        const char* Text;
        double Value;
    } cases[] = {
        {"80870842480.57", 80870842480.57},
        {"123456789012.125", 123456789012.125},
        {"-98765432109.55", -98765432109.55},
        {"4555851847368.01", 4555851847368.01},
        {"0.3", 0.3},
        {"612.00", 612},
    };
    TExcelWorkbook book;
    book.AddSheet(S("二"));
    for (const char* sheet : {"Sheet1", "二"}) {
        book.SelectSheet(S(sheet));
        int row = 1;
        for (const auto& c : cases) {
            book.PutStr(row, 1, S("合计"), false, 0, 0);
            book.PutStr(row, 2, S(c.Text), false, 0, 0);
            ++row;
        }
    }
    book.SaveToFile(file);
    ASSERT_EQ(book.GetSaveError(), 0);
    const QJsonObject read = ReadBook(file);
    for (int s = 0; s < 2; ++s) {
        const QJsonObject sheet = SheetOf(read, s);
        for (int i = 0; i < int(std::size(cases)); ++i) {
            const std::string ref = "B" + std::to_string(i + 1);
            const QJsonValue v = CellOf(sheet, ref.c_str()).value(QStringLiteral("v"));
            ASSERT_TRUE(v.isDouble()) << s << " " << cases[i].Text;
            EXPECT_EQ(v.toDouble(), cases[i].Value) << s << " " << cases[i].Text;
            EXPECT_EQ(CellOf(sheet, ("A" + std::to_string(i + 1)).c_str()).value(QStringLiteral("v")).toString(), S("合计"));
        }
    }
    QFile::remove(file);
}

namespace {

// The sheet's cells as its XML holds them: a number's <v> text as written,
// a text's characters (shared or inline).
struct TSheetCell {
    bool Number = false;
    QString Text;
};

std::map<QString, TSheetCell> SheetXmlCells(const QString& file)
{
    static const char* script = R"py(
import re, sys, zipfile, json
from xml.etree import ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
shared = []
if "xl/sharedStrings.xml" in z.namelist():
    for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", ns):
        shared.append("".join(t.text or "" for t in si.iter("{%s}t" % ns["m"])))
xml = z.read("xl/worksheets/sheet1.xml").decode()
out = {}
for m in re.finditer(r'<c r="([A-Z]+[0-9]+)"([^>]*?)(?:/>|>(.*?)</c>)', xml):
    ref, attrs, body = m.group(1), m.group(2), m.group(3) or ""
    v = re.search(r"<v>(.*?)</v>", body)
    if 't="s"' in attrs:
        out[ref] = ["s", shared[int(v.group(1))]]
    elif 't="inlineStr"' in attrs:
        out[ref] = ["s", "".join(re.findall(r"<t[^>]*>(.*?)</t>", body))]
    elif v:
        out[ref] = ["n", v.group(1)]
print(json.dumps(out, ensure_ascii=False))
)py";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::map<QString, TSheetCell> cells;
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QJsonArray a = it.value().toArray();
        cells[it.key()] = TSheetCell{a.at(0).toString() == QLatin1String("n"), a.at(1).toString()};
    }
    return cells;
}

// A decimal text without its sign's "+", its zeros at the front and, after
// a point, at the end: equal values give equal texts.
std::string Canonical(std::string t)
{
    const bool minus = !t.empty() && t[0] == '-';
    if (minus)
        t.erase(0, 1);
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0')
            t.pop_back();
        if (t.back() == '.')
            t.pop_back();
    }
    while (t.size() > 1 && t[0] == '0' && t[1] != '.')
        t.erase(0, 1);
    return (minus && t != "0" ? "-" : "") + t;
}

// Whether a spreadsheet shows a number cell of value v as text t: it shows
// the value at 15 significant digits, padded with zeros to the decimals.
bool ShowsAs(double v, const std::string& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string shown = buf;
    if (shown.find('e') != std::string::npos)
        return false;
    return Canonical(shown) == Canonical(t);
}

std::string Shortest(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

// Amounts and totals of 1 to 20 digits with 0 to 4 decimals, as a bill
// prints them: a number cell shows the very text printed and holds its
// double's shortest text; a value of more than 15 significant digits, which a
// spreadsheet would show with other digits ("1682134872002.1205"), is the text.
TEST(WorkbookNumbers, CellsShowThePrintedText)
{
    std::vector<std::string> texts = {
        "1682134872002.1205", "4362800073512.8854", "80870842480.57", "123456789012345.75",
        "-98765432109876.54", "0.30000000000000004", "999999999999999.9", "12345678901234.56",
        "45558518473680.01", "1234567890123456.5", "-0.0001", "612.00", "7"};
    std::mt19937_64 rng(149);
    for (int i = 0; i < 600; ++i) {
        const int digits = 1 + i % 20, decimals = (i / 20) % 5;
        std::string t = i % 7 == 3 ? "-" : "";
        t += char('1' + rng() % 9);
        for (int k = 1; k < digits; ++k)
            t += char('0' + rng() % 10);
        if (decimals) {
            t += '.';
            for (int k = 0; k < decimals; ++k)
                t += char('0' + rng() % 10);
        }
        texts.push_back(t);
    }
    const QString file = TestEnv::Root() + S("/printed.xlsx");
    TExcelWorkbook book;
    for (size_t i = 0; i < texts.size(); ++i)
        book.PutStr(int(i) + 1, 2, QString::fromStdString(texts[i]), false, 0, 0);
    book.SaveToFile(file);
    ASSERT_EQ(book.GetSaveError(), 0);
    const std::map<QString, TSheetCell> cells = SheetXmlCells(file);
    int numbers = 0, kept = 0, sixteen = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        const auto it = cells.find(QStringLiteral("B%1").arg(i + 1));
        ASSERT_NE(it, cells.end()) << t;
        const TSheetCell& c = it->second;
        const size_t point = t.find('.');
        const int intDigits = int((point == std::string::npos ? t.size() : point) - (t[0] == '-' ? 1 : 0));
        // From the first digit that is not 0 to the last one that is not.
        int significant = 0, upToLast = 0;
        for (const char ch : t)
            if (ch >= '0' && ch <= '9' && (significant || ch != '0')) {
                ++significant;
                if (ch != '0')
                    upToLast = significant;
            }
        double v = 0;
        std::from_chars(t.data(), t.data() + t.size(), v);
        if (upToLast >= 16 && intDigits <= 15)
            ++sixteen;
        if (intDigits <= 15 && upToLast <= 15) {
            // What a spreadsheet shows: the double at 15 significant digits, at the decimals printed.
            ASSERT_TRUE(ShowsAs(v, t)) << t;
            ++numbers;
            ASSERT_TRUE(c.Number) << t;
            EXPECT_EQ(c.Text.toStdString(), Shortest(v)) << t;
        } else {
            ++kept;
            EXPECT_FALSE(c.Number) << t << " holds " << c.Text.toStdString();
            EXPECT_EQ(c.Text.toStdString(), t);
        }
    }
    // Both kinds were there, and values of 16 and more significant digits below 10^15.
    EXPECT_GT(numbers, 300);
    EXPECT_GT(kept, 150);
    EXPECT_GT(sixteen, 40);
    EXPECT_FALSE(cells.at(QStringLiteral("B1")).Number);
    EXPECT_EQ(cells.at(QStringLiteral("B3")).Text, S("80870842480.57"));
    QFile::remove(file);
}

// A sheet holds 1,048,576 rows: a workbook with a row below them is not
// written at all (the writer would leave that row out without a word), and
// the reason names the sheet and its rows; at the last row it is written.
TEST(WorkbookNumbers, RowsPastTheSheetsLastAreRefused)
{
    for (const int row : {1048576, 1048577}) {
        SCOPED_TRACE(row);
        const QString file = TestEnv::Root() + QStringLiteral("/rows%1.xlsx").arg(row);
        TExcelWorkbook book;
        book.PutStr(1, 1, S("合计"), false, 0, 0);
        book.PutStr(row, 1, S("末行"), false, 0, 0);
        book.SaveToFile(file);
        if (row == 1048576) {
            EXPECT_EQ(book.GetSaveError(), 0) << book.SaveErrorText().toStdString();
            EXPECT_TRUE(QFile::exists(file));
        } else {
            EXPECT_NE(book.GetSaveError(), 0);
            EXPECT_TRUE(book.SaveErrorText().contains(S("工作表“Sheet1”有 1048577 行，超过工作表最多的 1048576 行")))
                << book.SaveErrorText().toStdString();
            EXPECT_FALSE(QFile::exists(file));
        }
    }
}
