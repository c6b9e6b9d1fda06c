// Numbers in the workbooks: a cell whose text is a number is a number cell
// showing it as the text did, read back with openpyxl; codes stay texts.
#include "ExcelDevice.h"
#include "ExcelWorkbook.h"
#include "ReadBook.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <iterator>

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
    // Totals of large bills: below 10^15 they are numbers, their cents as
    // near as a double holds them.
    {"12345678901234.56", true, 12345678901234.56, "0.00"},
    {"123,456,789,012,345.6", true, 123456789012345.6, "#,##0.0"},
    {"999999999999999", true, 999999999999999, "0"},
    // Longer digit runs are identities or codes and stay as written.
    {"1234567890123456", false, 0, ""},
    {"110105199001011234", false, 0, ""},
    {"1.123456789012345678", false, 0, ""},
    {"1234567890.12345", true, 1234567890.12345, "0.00000"},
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
        {S("0.30000000000000004"), true},
        {S("1234567890.1234567"), true},
        {S("99999999999999.999"), true},
        {S("9,007,199,254,740.993"), true},
        {S("123,456,789,012,345.67"), true},
        {S("-0"), true},
        {S("-0.00"), true},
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
        int row = 0;
        for (const TNumberCase& c : kCases) {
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
            for (const TNumberCase& k : kCases)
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
        {"123456789012345.75", 123456789012345.75},
        {"12345678901234.125", 12345678901234.125},
        {"-98765432109876.54", -98765432109876.54},
        {"45558518473680.01", 45558518473680.01},
        {"0.30000000000000004", 0.30000000000000004},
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
