// The shared drawing of every print device, on a recording canvas (what
// reaches the canvas, where and how big) and on 600-dpi QImage pages.
#include "CutTextsNote.h"
#include "PrinterDevice.h"
#include "RecordingCanvas.h"
#include "TestEnv.h"

#include <QRawFont>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// A canvas device on the recording device, at 600 dpi, font 9 pt.
struct RecordingPage {
    TRecordingDevice dev{4961, 7016, 600};
    QPainter painter{&dev};
    TCanvas canvas{&painter};
    TCanvasDevice device{&canvas, 4961, 7016};
    RecordingPage()
    {
        canvas.Font().SetPixelsPerInch(600);
        device.SetFont(S("宋体"), 0, -75);
    }
    std::vector<TRecordedText>& texts() { return dev.Engine().Texts; }
    int width(const QString& t) { return canvas.TextWidth(t); }
};

// A device whose layouts kept in full can be let go, as their bound lets
// them go in a long bill (their lines kept compactly stay).
class TForgetfulDevice : public TCanvasDevice {
public:
    using TCanvasDevice::TCanvasDevice;
    void DropFullLayouts()
    {
        FLayouts.clear();
        FLaidLines = 0;
    }
};

// A device whose drawing is shifted, as the printer device's is.
class TShiftedDevice : public TCanvasDevice {
public:
    TShiftedDevice(TCanvas* c, int dx, int dy) : TCanvasDevice(c, 1000, 1000)
    {
        FOffsetX = dx;
        FOffsetY = dy;
    }
};

QString joined(const std::vector<TRecordedText>& t)
{
    QString s;
    for (const auto& r : t)
        s += r.Text;
    return s;
}

// The texts drawn, grouped into lines by their top.
std::map<int, QString> linesByTop(const std::vector<TRecordedText>& t, int ascent)
{
    std::map<int, QString> lines;
    for (const auto& r : t)
        lines[int(std::lround(r.BaseLine)) - ascent] += r.Text;
    return lines;
}

}  // namespace

TEST(PrintDevice, ExponentsAfterMAreDrawnTwoThirdsHighAtTheSameTop)
{
    struct Case {
        const char* text;
        QStringList full;   // characters in full size, in order
        QStringList small;  // characters drawn small
    };
    const Case cases[] = {
        {"5m2", {"5", "m"}, {"2"}},
        {"mm2", {"m", "m"}, {"2"}},
        {"m3m", {"m", "m"}, {"3"}},
        {"m4", {"m", "4"}, {}},
        {"m", {"m"}, {}},
        {"2m", {"2", "m"}, {}},
    };
    for (const Case& c : cases) {
        RecordingPage page;
        const int x = 100, y = 200;
        const int end = page.device.TextOut(x, y, S(c.text));
        QStringList full, small;
        int sum = x;
        for (const auto& r : page.texts()) {
            EXPECT_EQ(int(r.X), sum) << c.text << " " << r.Text.toStdString();
            if (r.PixelSize == 75) {
                full << r.Text;
                sum += page.width(r.Text);
            } else {
                EXPECT_EQ(r.PixelSize, 50) << c.text;
                small << r.Text;
                TFont& f = page.canvas.Font();
                f.SetHeight(-50);
                sum += page.width(r.Text);
                f.SetHeight(-75);
            }
        }
        EXPECT_EQ(full, c.full) << c.text;
        EXPECT_EQ(small, c.small) << c.text;
        EXPECT_EQ(end, sum) << c.text;
        // Small and full characters share the top: base lines differ by the ascents.
        if (!c.small.isEmpty()) {
            TFont probe;
            probe.SetName(S("宋体"));
            probe.SetHeight(-75);
            const int a75 = TPrintDeviceBase::EmBaseline(QRawFont::fromFont(probe.Handle()));
            probe.SetHeight(-50);
            const int a50 = TPrintDeviceBase::EmBaseline(QRawFont::fromFont(probe.Handle()));
            for (const auto& r : page.texts())
                EXPECT_EQ(int(std::lround(r.BaseLine)) - (r.PixelSize == 75 ? a75 : a50), y) << c.text;
        }
        EXPECT_EQ(page.canvas.Font().Height(), -75) << "height restored after " << c.text;
    }
}

TEST(PrintDevice, ReturnedXLeavesOutTheOffsetAndEmptyTextDrawsNothing)
{
    TRecordingDevice dev(2000, 2000, 600);
    QPainter painter(&dev);
    TCanvas canvas(&painter);
    canvas.Font().SetPixelsPerInch(600);
    TShiftedDevice device(&canvas, -80, -108);
    device.SetFont(S("宋体"), 0, -75);
    EXPECT_EQ(device.TextOut(300, 400, QString()), 300);
    EXPECT_TRUE(dev.Engine().Texts.empty());
    const QString text = S("共12页");
    int sum = 0;
    for (const QChar c : text)
        sum += canvas.TextWidth(QString(c));
    EXPECT_EQ(device.TextOut(300, 400, text), 300 + sum);
    ASSERT_FALSE(dev.Engine().Texts.empty());
    EXPECT_EQ(int(dev.Engine().Texts.front().X), 220);
    EXPECT_EQ(joined(dev.Engine().Texts), text);
    // Brush style is put back after the transparent text.
    EXPECT_EQ(canvas.Brush().Style, bsSolid);

    device.MoveTo(10, 20);
    device.LineTo(110, 20);
    ASSERT_EQ(dev.Engine().Lines.size(), 1u);
    EXPECT_EQ(dev.Engine().Lines[0], QLineF(-70, -88, 30, -88));
}

TEST(PrintDevice, CheckedBoxUsesTheSymbolFaceAndPutsTheFaceBack)
{
    RecordingPage page;
    page.device.TextOut(0, 0, S("A☑B"));
    ASSERT_EQ(page.texts().size(), 3u);
    EXPECT_EQ(page.texts()[1].Text, S("☑"));
    EXPECT_EQ(page.texts()[1].Family, QStringLiteral("Segoe UI Symbol"));
    EXPECT_EQ(page.texts()[2].Family, S("宋体"));
    EXPECT_EQ(page.device.GetFontName(), S("宋体"));
    // The substituted face really has the glyph.
    TFont f;
    f.SetName(QStringLiteral("Segoe UI Symbol"));
    EXPECT_TRUE(QFontMetrics(f.Handle()).inFontUcs4(0x2611));
}

TEST(PrintDevice, TextRectLinesAndPlaces)
{
    struct Case {
        const char* text;
        bool wrap;
        int width;  // of the rectangle
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"", false, 2000, {}},
        {"A$B", false, 2000, {"A", "B"}},
        {"A\r\nB", false, 2000, {"A", "B"}},
        {"A\rB", false, 2000, {"A\rB"}},
        {"\nA", false, 2000, {"", "A"}},
        {"A$", false, 2000, {"A"}},
        {"A$$B", false, 2000, {"A", "", "B"}},
    };
    for (const Case& c : cases) {
        RecordingPage page;
        page.device.TextRect(S(c.text), TRect{100, 100, 100 + c.width - 1, 1099}, ftLeft, ftTop, c.wrap, false);
        TFont probe;
        probe.SetName(S("宋体"));
        probe.SetHeight(-75);
        const auto lines = linesByTop(page.texts(), TPrintDeviceBase::EmBaseline(QRawFont::fromFont(probe.Handle())));
        std::vector<QString> got;
        int expectTop = 100 + 75 / 4;
        for (const auto& [top, text] : lines) {
            // Empty lines draw nothing but take their place.
            while (top > expectTop) {
                got.push_back(QString());
                expectTop += 75;
            }
            EXPECT_EQ(top, expectTop) << c.text;
            got.push_back(text);
            expectTop += 75;
        }
        std::vector<QString> want;
        for (const char* l : c.lines)
            want.push_back(S(l));
        // A trailing empty line draws nothing; compare the drawn ones.
        while (!want.empty() && want.back().isEmpty())
            want.pop_back();
        EXPECT_EQ(got, want) << c.text;
    }
}

TEST(PrintDevice, WrappingKeepsPunctuationOffLineStarts)
{
    RecordingPage page;
    const int w = page.width(S("一"));
    auto widths = [&](const QString& t) { return page.width(t); };
    auto chars = [&](const QString& t, std::vector<int>& out) { page.canvas.CharWidths(t, out); };
    // Three ideographs fit, not the full stop after them: the third goes
    // down with it (a mark past the width would make the line too wide,
    // and the text cut); the next line ends at the clause, costing no line.
    EXPECT_EQ(TPrintDeviceBase::SplitTextLines(S("一二三。四五"), 3 * w, true, widths, chars),
              QStringList({S("一二"), S("三。"), S("四五")}));
    EXPECT_EQ(TPrintDeviceBase::SplitTextLines(S("一二三，、四"), 3 * w, true, widths, chars),
              QStringList({S("一二"), S("三，、"), S("四")}));
    EXPECT_EQ(TPrintDeviceBase::SplitTextLines(S("一二三四五六七"), 3 * w, true, widths, chars),
              QStringList({S("一二三"), S("四五六"), S("七")}));
    // Not even the first character fits: the rest is one line as it is.
    EXPECT_EQ(TPrintDeviceBase::SplitTextLines(S("一二"), w / 2, true, widths, chars), QStringList({S("一二")}));
    // Without wrapping nothing is cut.
    EXPECT_EQ(TPrintDeviceBase::SplitTextLines(S("一二三四五六七"), 3 * w, false, widths, chars),
              QStringList({S("一二三四五六七")}));
    // A number goes whole to the next line when it fits on one; a longer one
    // is broken where the width ends.
    const int d = page.width(QStringLiteral("1")), dot = page.width(QStringLiteral("."));
    const struct {
        const char* Text;
        int Width;
        QStringList Lines;
    } numbers[] = {
        {"压力1.6兆帕", 2 * w + d + dot, {S("压力"), S("1.6兆"), S("帕")}},
        {"高度3.6m", 2 * w + d, {S("高度"), S("3.6m")}},
        {"一二三。四五", 4 * w, {S("一二三。"), S("四五")}},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(TPrintDeviceBase::SplitTextLines(S(n.Text), n.Width, true, widths, chars), n.Lines) << n.Text;
    // Longer than a line: broken where the width ends.
    const QString code = S("编号") + QString(40, QLatin1Char('7'));
    const QStringList codeLines = TPrintDeviceBase::SplitTextLines(code, 2 * w + 3 * d, true, widths, chars);
    ASSERT_GE(codeLines.size(), 2);
    EXPECT_TRUE(codeLines.first().startsWith(S("编号7"))) << codeLines.first().toStdString();
    EXPECT_EQ(codeLines.join(QString()), code);
    // Summed single widths equal what the canvas measures alone.
    std::vector<int> ws;
    page.canvas.CharWidths(S("A一m2"), ws);
    EXPECT_EQ(ws, (std::vector<int>{page.width(QStringLiteral("A")), w, page.width(QStringLiteral("m")),
                                    page.width(QStringLiteral("2"))}));
}

// A text wraps at its blanks, after a "/" or a "-" joining two parts, or
// beside an ideograph; a word or number goes whole to the next line when it
// fits on one, and only one wider than a line is broken where the width
// ends. Latin characters 10 wide, others 20, lines 100 wide unless said.
TEST(PrintDevice, WrappingBreaksBetweenWordsNotInsideNumbers)
{
    auto charWidth = [](QChar c) { return c.unicode() < 0x80 ? 10 : 20; };
    auto widths = [&](const QString& t) {
        int w = 0;
        for (const QChar c : t)
            w += charWidth(c);
        return w;
    };
    auto chars = [&](const QString& t, std::vector<int>& out) {
        out.clear();
        for (const QChar c : t)
            out.push_back(charWidth(c));
    };
    const struct {
        const char* Text;
        int Width;
        std::vector<const char*> Lines;
    } cases[] = {
        // A code after ideographs: not "GB/T12" and "706.2-".
        {"电力电缆GB/T12706.2-2008", 100, {"电力电缆", "GB/", "T12706.2-", "2008"}},
        {"GB/T12706.2-2008", 100, {"GB/", "T12706.2-", "2008"}},
        // Its number alone wider than the line: broken inside it.
        {"GB/T12706.2-2008", 60, {"GB/T12", "706.2-", "2008"}},
        {"YJV-0.6/1kV-4x185+1x95", 100, {"YJV-0.6/", "1kV-", "4x185+1x95"}},
        // At the blanks, which neither line keeps.
        {"Sch40FP-68WA Sch80FP-12WB", 150, {"Sch40FP-68WA", "Sch80FP-12WB"}},
        {"Quality gypsum  jig", 100, {"Quality", "gypsum", "jig"}},
        {"Sch40FP-68WA", 100, {"Sch40FP-", "68WA"}},
        // A word longer than a line fills it; a number in it stays whole.
        {"Extraordinarily", 100, {"Extraordin", "arily"}},
        {"ABCDEFGH12345XY", 100, {"ABCDEFGH", "12345XY"}},
        // Ideographs break anywhere, but not before a closing mark; a sign
        // stays with its number.
        {"压力1.6兆帕温度-5度", 80, {"压力1.6", "兆帕温度", "-5度"}},
        {"压力1.6兆帕温度-5度", 60, {"压力", "1.6兆", "帕温度", "-5度"}},
        {"温度（-5度）至十二", 100, {"温度（-5", "度）至十二"}},
        {"钢管DN150壁厚4.5mm", 100, {"钢管DN150", "壁厚4.5mm"}},
        // Numbers longer than a line are broken where the width ends.
        {"编号123456789012345", 100, {"编号123456", "789012345"}},
        // Clauses of full-width punctuation: wrapped by character, no line
        // starting with a closing mark nor ending with an opening one, a
        // clause's end taken where it costs no extra line.
        {"第一标段，第二标段；第三标段：合计三段。", 60,
         {"第一标", "段，", "第二标", "段；", "第三标", "段：", "合计三", "段。"}},
        {"第一标段，第二标段；第三标段：合计三段。", 100, {"第一标段，", "第二标段；", "第三标段：", "合计三段。"}},
        {"第一标段，第二标段；第三标段：合计三段。", 140, {"第一标段，第二", "标段；第三标", "段：合计三段。"}},
        {"第一标段，第二标段", 140, {"第一标段，", "第二标段"}},
        {"见图集（16G101-1）第三页。", 100, {"见图集", "（16G101-", "1）第三", "页。"}},
        {"见图「甲」、「乙」两处", 80, {"见图", "「甲」、", "「乙」两", "处"}},
        {"按DN150钢管计，共3段。", 100, {"按DN150钢", "管计，", "共3段。"}},
        {"「甲乙丙丁戊己庚」", 80, {"「甲乙丙", "丁戊己", "庚」"}},
    };
    for (const auto& c : cases) {
        QStringList want;
        for (const char* l : c.Lines)
            want << S(l);
        EXPECT_EQ(TPrintDeviceBase::SplitTextLines(S(c.Text), c.Width, true, widths, chars), want)
            << c.Text << " in " << c.Width;
    }
}

TEST(PrintDevice, TextRectAlignment)
{
    RecordingPage page;
    TFont probe;
    probe.SetName(S("宋体"));
    probe.SetHeight(-75);
    const int ascent = TPrintDeviceBase::EmBaseline(QRawFont::fromFont(probe.Handle()));
    const int h = 75;
    const TRect r{1000, 2000, 1999, 2299};  // 1000 x 300, edges inside
    const QString text = S("合计m2");

    page.device.TextRect(text, r, ftMid, ftCenter, false, false);
    ASSERT_FALSE(page.texts().empty());
    EXPECT_EQ(int(std::lround(page.texts().front().BaseLine)) - ascent, 2000 + (300 - h) / 2);
    EXPECT_EQ(int(page.texts().front().X), 1000 + (1000 - page.width(text)) / 2);
    page.texts().clear();

    page.device.TextRect(text, r, ftRight, ftBottom, false, false);
    EXPECT_EQ(int(std::lround(page.texts().front().BaseLine)) - ascent, 2000 + 300 - h - h / 4);
    EXPECT_EQ(int(page.texts().front().X), 1000 + 1000 - page.width(text) - h / 4);
    page.texts().clear();

    // Two centred lines: the gap is capped by half the line-height factor.
    page.device.TextRect(QStringLiteral("A$B"), r, ftLeft, ftCenter, false, false);
    const auto lines = linesByTop(page.texts(), ascent);
    ASSERT_EQ(lines.size(), 2u);
    const int gap = std::min((300 - 2 * h) / 3, int(std::nearbyint(h * 1.5 / 2)));
    EXPECT_EQ(lines.begin()->first, 2000 + (300 - (2 * h + gap)) / 2);
    EXPECT_EQ(std::next(lines.begin())->first - lines.begin()->first, h + gap);
    EXPECT_EQ(page.canvas.Pen().Width, 0);
}

TEST(PrintDevice, PenWidthsFontAndDeviceDefaults)
{
    RecordingPage page;
    page.device.SetPenWidth(0);
    EXPECT_EQ(page.canvas.Pen().Width, 1);
    page.device.SetPenWidth(1);
    EXPECT_EQ(page.canvas.Pen().Width, 4);  // Round(600/180 + 0.5)
    page.device.SetPenWidth(2.7);           // 9 + 0.5 rounds to the even 10
    EXPECT_EQ(page.canvas.Pen().Width, 10);

    page.device.SetFont(S("黑体"), fsBold, -20);
    EXPECT_EQ(page.device.GetFontName(), S("宋体"));
    EXPECT_EQ(page.device.GetFontStyle(), TFontStyles(fsBold));
    EXPECT_EQ(page.device.GetFontHeight(), 20);
    EXPECT_EQ(page.device.GetPixelsPerInch(), 600);
    EXPECT_EQ(page.device.GetDeviceName(), QString());
    EXPECT_EQ(page.device.GetLineHeight(), 1.5);
    EXPECT_FALSE(page.device.SetHeadFoot(nullptr, nullptr));
    EXPECT_EQ(page.device.GetPageWidth(), 4961);
    EXPECT_EQ(page.device.GetFont(), &page.canvas.Font());
}

TEST(PrintDevice, FontNameTranslationFollowsTheInstalledSpelling)
{
    // Only the long spellings installed: the short names go to them.
    auto longOnly = [](const QString& f) { return f.endsWith(QStringLiteral("_GB2312")); };
    TRecordingDevice dev(100, 100, 96);
    QPainter painter(&dev);
    TCanvas canvas(&painter);
    TCanvasDevice a(&canvas, 100, 100, longOnly);
    EXPECT_EQ(a.TransFontName(S("仿宋")), S("仿宋_GB2312"));
    EXPECT_EQ(a.TransFontName(S("仿宋_GB2312")), S("仿宋_GB2312"));
    EXPECT_EQ(a.TransFontName(QStringLiteral("Arial")), QStringLiteral("Arial"));
    // Only the short ones: the long names come back short.
    auto shortOnly = [](const QString& f) { return !f.endsWith(QStringLiteral("_GB2312")); };
    TCanvasDevice b(&canvas, 100, 100, shortOnly);
    EXPECT_EQ(b.TransFontName(S("仿宋_GB2312")), S("仿宋"));
    EXPECT_EQ(b.TransFontName(S("仿宋")), S("仿宋"));
    EXPECT_EQ(b.FontNameTransTable(), QStringList({S("宋体_GB2312=宋体"), S("黑体_GB2312=黑体"),
                                                   S("仿宋_GB2312=仿宋"), S("楷体_GB2312=楷体")}));
    // Neither: nothing to translate.
    TCanvasDevice c(&canvas, 100, 100, [](const QString&) { return false; });
    EXPECT_TRUE(c.FontNameTransTable().isEmpty());
    // This system: the substitution table knows both spellings.
    EXPECT_TRUE(IsFontFaceInstalled(S("楷体_GB2312")));
    EXPECT_TRUE(IsFontFaceInstalled(S("楷体")));
    EXPECT_FALSE(IsFontFaceInstalled(S("不存在的字体")));
}

// ---------------------------------------------------------------- on QImage pages

namespace {

QImage page600(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setDotsPerMeterX(23622);
    img.setDotsPerMeterY(23622);
    return img;
}

// Rows (top, bottom) and columns (left, right) of dark pixels inside a box.
QRect inkBox(const QImage& img, const QRect& area)
{
    int l = INT_MAX, t = INT_MAX, r = -1, b = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

}  // namespace

TEST(PrintDevice, OnAnImageTheExponentIsSmallAndPensHaveTheirWidth)
{
    QImage img = page600(1200, 400);
    {
        TCanvas canvas(&img);
        canvas.Font().SetPixelsPerInch(600);
        TCanvasDevice device(&canvas, img.width(), img.height());
        device.SetFont(S("宋体"), 0, -150);
        const int xAfterM = 100 + canvas.TextWidth(QStringLiteral("5")) + canvas.TextWidth(QStringLiteral("m"));
        const int end = device.TextOut(100, 50, QStringLiteral("5m2"));
        const QRect five = inkBox(img, QRect(100, 0, canvas.TextWidth(QStringLiteral("5")), 400));
        const QRect two = inkBox(img, QRect(xAfterM, 0, end - xAfterM, 400));
        ASSERT_TRUE(five.isValid() && two.isValid());
        EXPECT_LT(two.height(), five.height() * 3 / 4);
        EXPECT_LT(two.top(), five.top() + five.height() / 3);  // raised, not sitting on the base line

        device.SetPenWidth(0);
        device.MoveTo(100, 300);
        device.LineTo(500, 300);
        device.SetPenWidth(1);
        device.MoveTo(600, 300);
        device.LineTo(1000, 300);
    }
    EXPECT_EQ(inkBox(img, QRect(200, 280, 200, 40)).height(), 1);
    EXPECT_EQ(inkBox(img, QRect(700, 280, 200, 40)).height(), 4);
}

// A page a person looks at: CJK, the check box, m², rules and a picture.
TEST(PrintDevice, SpecimenPage)
{
    QImage img = page600(2480, 1754);  // A5 landscape at 300 dpi
    img.setDotsPerMeterX(11811);
    img.setDotsPerMeterY(11811);
    {
        TCanvas canvas(&img);
        canvas.Font().SetPixelsPerInch(300);
        TCanvasDevice device(&canvas, img.width(), img.height());
        device.SetFont(S("宋体"), fsBold, -60);
        device.TextRect(S("工程量汇总表"), TRect{0, 60, 2479, 160}, ftMid, ftCenter, false, false);
        device.SetFont(S("宋体"), 0, -38);
        device.SetPenWidth(1);
        const int cols[] = {150, 750, 1350, 1750, 2330};
        const char* rows[][4] = {{"名称", "规格", "单位", "数量"},
                                 {"镀锌钢管", "DN25", "m", "126.50"},
                                 {"喷头", "☑ 下垂型 K80", "个", "48"},
                                 {"防火涂料", "厚型 2.5mm", "m2", "312.0"},
                                 {"混凝土", "C30，泵送。长文字自动换行不以标点开头", "m3", "18.75"}};
        int y = 250;
        for (int r = 0; r < 5; ++r) {
            const int h = r == 4 ? 200 : 110;
            for (int c = 0; c < 4; ++c)
                device.TextRect(S(rows[r][c]), TRect{cols[c], y, cols[c + 1] - 1, y + h - 1}, c == 3 ? ftRight : ftLeft,
                                ftCenter, true, false);
            device.MoveTo(cols[0], y);
            device.LineTo(cols[4], y);
            y += h;
        }
        device.MoveTo(cols[0], y);
        device.LineTo(cols[4], y);
        for (int c : cols) {
            device.MoveTo(c, 250);
            device.LineTo(c, y);
        }
        device.SetFont(S("宋体"), 0, -30);
        device.TextOut(150, 1600, S("第1页 共1页  ☑ 已审核  面积 m2、体积 m3"));
    }
    const QString path = TestEnv::Root() + QStringLiteral("/specimen.png");
    ASSERT_TRUE(img.save(path));
    QImage shot = img.scaled(1240, 877, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QString dir = qEnvironmentVariableIsSet("KORVANE_SCREENSHOT_DIR")
                            ? qEnvironmentVariable("KORVANE_SCREENSHOT_DIR")
                            : QStringLiteral(KORVANE_SCREENSHOT_DEFAULT);
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/printman_specimen.png")));
}

// Texts longer than their rectangle: never a line over another, nothing out
// of the rectangle; smaller down to 60 %, then whole lines and "…".
TEST(PrintDevice, TextRectFitsLongTextsIntoTheirRectangle)
{
    const QString name = S("现浇混凝土矩形柱钢筋制作安装模板及支架脚手架搭拆土方开挖回填运输防水卷材保温层砌筑墙体抹灰涂料门窗安装管道敷设电缆桥架照");
    struct Case {
        const char* what;
        QString text;
        int width, height;  // of the rectangle, at a font 75 pixels high
        TFieldAlign alignV;
        bool wrap;
        int minSize, maxSize;  // of the font drawn
        bool cut;              // lines left out, "…" at the end
    };
    const Case cases[] = {
        {"fits as it is", S("镀锌钢管"), 900, 130, ftCenter, true, 75, 75, false},
        // Lines keep a gap and their margins: two need 2.525 times their size.
        {"two lines in one line's height", name.left(20), 900, 120, ftCenter, true, 45, 47, false},
        {"sixty characters in two lines' height", name, 900, 220, ftCenter, true, 45, 74, false},
        {"sixty characters in one line's height", name, 900, 130, ftCenter, true, 45, 45, true},
        {"from the top", name.left(30), 900, 130, ftTop, true, 45, 74, false},
        {"from the bottom", name.left(30), 900, 130, ftBottom, true, 45, 74, false},
        {"broken lines, unwrapped", S("第一行$第二行$第三行"), 900, 130, ftCenter, false, 45, 45, true},
        {"a character wider than the column", S("混凝土"), 60, 130, ftCenter, true, 45, 45, true},
        {"lower than the smallest line", name.left(8), 900, 30, ftCenter, true, 30, 30, false},
    };
    TFont probe;
    probe.SetName(S("宋体"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TRect r{300, 400, 300 + c.width - 1, 400 + c.height - 1};
        // What reaches the canvas: one size, lines a full line apart.
        RecordingPage page;
        page.device.TextRect(c.text, r, ftLeft, c.alignV, c.wrap, false);
        ASSERT_FALSE(page.texts().empty());
        const int size = page.texts().front().PixelSize;
        EXPECT_GE(size, c.minSize);
        EXPECT_LE(size, c.maxSize);
        probe.SetHeight(-size);
        const int ascent = TPrintDeviceBase::EmBaseline(QRawFont::fromFont(probe.Handle()));
        std::map<int, QString> lines;
        for (const auto& t : page.texts()) {
            EXPECT_EQ(t.PixelSize, size) << t.Text.toStdString();
            lines[int(std::lround(t.BaseLine)) - ascent] += t.Text;
        }
        // Wrapped texts stand in cells: clear of the rules above and below,
        // their lines a gap apart.
        const bool room = c.wrap && c.height > size;
        const int margin = room ? TPrintDeviceBase::TextMarginV(size, 600) : 0;
        int prevBottom = r.Top + margin;
        for (const auto& [top, text] : lines) {
            EXPECT_GE(top, prevBottom) << text.toStdString();
            prevBottom = top + size + (room ? TPrintDeviceBase::TextLineGap(size) : 0);
        }
        if (room)
            prevBottom -= TPrintDeviceBase::TextLineGap(size);
        EXPECT_LE(prevBottom, r.Bottom + 1 - margin);
        QString all;
        for (const auto& [top, text] : lines)
            all += text;
        QString whole = c.text;
        whole.remove(QLatin1Char('$'));
        if (c.cut) {
            ASSERT_TRUE(all.endsWith(QChar(0x2026))) << all.toStdString();
            EXPECT_TRUE(whole.startsWith(all.chopped(1))) << all.toStdString();
            EXPECT_LT(all.size() - 1, whole.size());
        } else {
            EXPECT_EQ(all, whole);
        }
        // On a page: no ink outside the rectangle.
        QImage img = page600(1800, 1200);
        {
            TCanvas canvas(&img);
            canvas.Font().SetPixelsPerInch(600);
            TCanvasDevice device(&canvas, img.width(), img.height());
            device.SetFont(S("宋体"), 0, -75);
            device.TextRect(c.text, r, ftLeft, c.alignV, c.wrap, false);
            // The caller's font is left as it was.
            EXPECT_EQ(device.GetFontHeight(), 75);
        }
        const QRect ink = inkBox(img, img.rect());
        ASSERT_TRUE(ink.isValid());
        EXPECT_TRUE(QRect(r.Left, r.Top, c.width, c.height).contains(ink))
            << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    }
}

// Unwrapped texts stand in a column's box and may run past it sideways,
// as the foot and top texts do; only their height is kept.
TEST(PrintDevice, TextRectLetsUnwrappedTextsRunSideways)
{
    RecordingPage page;
    const QString foot = S("审核：张三　复核：李四　编制日期：二〇二六年十二月");
    page.device.TextRect(foot, TRect{100, 100, 399, 199}, ftLeft, ftCenter, false, false);
    ASSERT_FALSE(page.texts().empty());
    EXPECT_EQ(page.texts().front().PixelSize, 75);
    EXPECT_EQ(joined(page.texts()), foot);
}

// A number too wide for its cell: on one line at the largest size that holds
// it whenever a size at or above the floor does (its width need not shrink
// with every step of the size), at the floor with only the clear room off
// the rules at its sides when that is what holds it; only one too wide even
// then is broken, before a group of three digits, its point kept with its
// decimals.
TEST(PrintDevice, NumbersStayOnOneLineDownToTheFloorThenBreakAtDigitGroups)
{
    const QString numbers[] = {S("334834323564.000"), S("111111111111.111"), S("-98765432109.50"),
                               S("1,234,567,890.25")};
    RecordingPage page;
    const int floor = TPrintDeviceBase::MinFitSize(75);
    const int height = 140;  // two lines at the floor, not three
    int oneLine = 0, broken = 0;
    for (const QString& n : numbers) {
        for (int w = 240; w <= 700; w += 5) {
            SCOPED_TRACE(n.toStdString() + " in " + std::to_string(w));
            const TPrintDeviceBase::TTextFit fit =
                page.device.FitTextRect(n, TRect{0, 0, w - 1, height - 1}, ftRight, ftCenter, true);
            // The largest size that holds it on one line as it is drawn
            // (each character at its own width), by trying every one.
            int best = 0;
            for (int s = 75; s >= floor && !best; --s) {
                page.canvas.Font().SetHeight(-s);
                if (page.device.DrawnWidth(n) <= w - 2 * TPrintDeviceBase::TextMarginH(s, 600) &&
                    TPrintDeviceBase::TextBlockHeight(1, s, 600) <= height)
                    best = s;
            }
            page.canvas.Font().SetHeight(-floor);
            const int least = w - 2 * TPrintDeviceBase::RuleClearance(600);
            const int drawn = page.device.DrawnWidth(n);
            const bool low = TPrintDeviceBase::TextBlockHeight(1, floor, 600) > height;
            page.canvas.Font().SetHeight(-75);
            if (!best && !low && drawn <= least)
                best = floor;
            // At the floor its ink, not its advances, keeps the least room:
            // the side bearings of its end digits (under an eighth of an em)
            // may hold it whole.
            if (!best && !low && drawn <= least + floor / 8) {
                if (fit.Lines.size() == 1)
                    EXPECT_EQ(std::abs(fit.Height), floor);
                continue;
            }
            if (best) {
                ++oneLine;
                ASSERT_EQ(fit.Lines, QStringList{n});
                EXPECT_EQ(std::abs(fit.Height), best);
                continue;
            }
            if (fit.Cut)
                continue;
            ++broken;
            ASSERT_GE(fit.Lines.size(), 2);
            EXPECT_EQ(fit.Lines.join(QString()), n);
            const qsizetype point = n.indexOf(QLatin1Char('.'));
            qsizetype at = 0;
            for (qsizetype k = 0; k + 1 < fit.Lines.size(); ++k) {
                at += fit.Lines[k].size();
                // Before the point, the digits from the break to the point
                // are whole groups; after it (only where the integer's groups
                // do not make the lines fit), whole groups of decimals.
                if (at < point)
                    EXPECT_EQ(n.mid(at, point - at).remove(QLatin1Char(',')).size() % 3, 0)
                        << fit.Lines.join('/').toStdString();
                else
                    EXPECT_TRUE(at == point || (at - point - 1) % 3 == 0) << fit.Lines.join('/').toStdString();
            }
        }
    }
    // Both kinds were met.
    EXPECT_GT(oneLine, 20);
    EXPECT_GT(broken, 5);
}

// A mark reaching below its em box ("，" does, in CJK faces) needs room only
// where it stands next to a rule: in the last line. Anywhere else the cell
// keeps the layout of a text without it.
TEST(PrintDevice, InkBelowTheEmBoxWidensOnlyTheMarginItStandsBy)
{
    const char* lines[][3] = {
        {"甲乙丙丁", "戊己，庚", "辛壬癸子"},  // in the middle line
        {"甲，丙丁", "戊己庚辛", "壬癸子丑"},  // in the first line
        {"甲乙丙丁", "戊己庚辛", "壬癸，丑"},  // in the last line
    };
    RecordingPage page;
    const int ppi = 600;
    ASSERT_GT(page.device.InkBeyondEm(S("，")).Below, 0);
    int tight = 0;
    for (int h = 24; h <= 90; h += 3) {
        page.canvas.Font().SetHeight(-h);
        const TPrintDeviceBase::TInk comma = page.device.InkBeyondEm(S("，"));
        // Sizes where the mark's depth needs more than the plain margin.
        const bool deep = TPrintDeviceBase::InkMarginBottom(comma, h, ppi) > TPrintDeviceBase::TextMarginV(h, ppi);
        tight += deep;
        for (const auto& c : lines) {
            const QStringList want{S(c[0]), S(c[1]), S(c[2])};
            SCOPED_TRACE(std::to_string(h) + " " + want.join('/').toStdString());
            page.canvas.Font().SetHeight(-h);
            // Each line just within the cell, the cell just as high as three
            // lines with the plain margins.
            const int W = page.width(want[0]) + 2 * TPrintDeviceBase::TextMarginH(h, ppi);
            const int H = TPrintDeviceBase::TextBlockHeight(3, h, ppi);
            const TPrintDeviceBase::TTextFit fit =
                page.device.FitTextRect(want.join(QString()), TRect{0, 0, W - 1, H - 1}, ftLeft, ftCenter, true);
            const bool last = want[2].contains(S("，"));
            if (!last || !deep) {
                EXPECT_EQ(fit.Lines, want);
                EXPECT_EQ(std::abs(fit.Height), h);
            } else {
                // Its ink keeps clear of the bottom rule: smaller or fewer lines.
                EXPECT_TRUE(std::abs(fit.Height) < h || fit.Lines != want);
            }
            // Drawn where it was fitted, the last line clear of the bottom.
            page.texts().clear();
            page.device.TextRect(want.join(QString()), TRect{0, 0, W - 1, H - 1}, ftLeft, ftCenter, true, false);
            ASSERT_FALSE(page.texts().empty());
            double top = 1e9, bottom = -1e9, left = 1e9, right = -1e9;
            for (const TRecordedText& r : page.texts()) {
                QFont f(r.Family);
                f.setPixelSize(r.PixelSize);
                const QRectF ink = QFontMetricsF(f).tightBoundingRect(r.Text);
                top = std::min(top, r.BaseLine + ink.top());
                bottom = std::max(bottom, r.BaseLine + ink.bottom());
                left = std::min(left, r.X + ink.left());
                right = std::max(right, r.X + ink.right());
            }
            const int least = TPrintDeviceBase::RuleClearance(ppi);
            EXPECT_GE(top, least - 1.0);
            EXPECT_LE(bottom, H - least + 1.0);
            EXPECT_GE(left, least - 1.0);
            EXPECT_LE(right, W - least + 1.0);
        }
    }
    page.canvas.Font().SetHeight(-75);
    // The table met sizes where the mark matters.
    EXPECT_GT(tight, 3);
}

// Descenders, slashes, accents and brackets in the first, middle or last
// line: wherever they stand, every drawn glyph's ink keeps the least room
// from the cell's top and bottom.
TEST(PrintDevice, DrawnInkKeepsClearOfTopAndBottom)
{
    const char* texts[] = {"fjord gap Type jig", "(jump) [quay] {y}", "Wolf/jig//gyp", "Typing, qj；", "ÅÉÎ gjpqy ÅÉ",
                           "甲乙，丙丁，戊己，", "j"};
    RecordingPage page;
    const int ppi = 600;
    const int least = TPrintDeviceBase::RuleClearance(ppi);
    int drawn = 0;
    for (const char* t : texts)
        for (int h : {30, 42, 60, 75})
            for (int W : {80, 160, 330})
                for (int H : {60, 120, 260}) {
                    SCOPED_TRACE(std::string(t) + " " + std::to_string(h) + " " + std::to_string(W) + "x" +
                                 std::to_string(H));
                    page.canvas.Font().SetHeight(-h);
                    const TPrintDeviceBase::TTextFit fit =
                        page.device.FitTextRect(S(t), TRect{0, 0, W - 1, H - 1}, ftLeft, ftCenter, true);
                    // A cut text, or one in a box lower than its floor size
                    // (a mark, not a cell), stands where it can.
                    if (fit.Cut || std::abs(fit.Height) < TPrintDeviceBase::MinFitSize(h) ||
                        TPrintDeviceBase::TextBlockHeight(int(fit.Lines.size()), std::abs(fit.Height), ppi) > H)
                        continue;
                    for (TFieldAlign a : {ftLeft, ftMid, ftRight}) {
                        page.texts().clear();
                        page.device.TextRect(S(t), TRect{0, 0, W - 1, H - 1}, a, ftCenter, true, false);
                        for (const TRecordedText& r : page.texts()) {
                            QFont f(r.Family);
                            f.setPixelSize(r.PixelSize);
                            const QRectF ink = QFontMetricsF(f).tightBoundingRect(r.Text);
                            EXPECT_GE(r.BaseLine + ink.top(), least - 1.0) << r.Text.toStdString();
                            EXPECT_LE(r.BaseLine + ink.bottom(), H - least + 1.0) << r.Text.toStdString();
                            ++drawn;
                        }
                    }
                }
    page.canvas.Font().SetHeight(-75);
    EXPECT_GT(drawn, 100);
}

// At print resolution (1200 dpi) the ink of every glyph, measured on its
// outline, stays 0.5 pt beyond the half of the 0.15 mm rules on all four
// sides of its cell, also where long Latin words and codes fill the cell's
// width and where a number or unit is drawn smaller to fit.
TEST(PrintDevice, GlyphInkKeepsClearOfTheRulesOnAllFourSides)
{
    const int ppi = 1200;
    TRecordingDevice dev{9922, 14032, ppi};
    QPainter painter{&dev};
    TCanvas canvas{&painter};
    TCanvasDevice device{&canvas, 9922, 14032};
    canvas.Font().SetPixelsPerInch(ppi);
    device.SetFont(S("宋体"), 0, -160);  // 9.6 pt
    const double clear = (0.075 / 25.4 + 0.5 / 72) * ppi;
    const char* texts[] = {"Sch40FP-68WA", "ASTMA106GrBSch40FP", "Extraordinarilylongword", "WAVEWAVEWAVE",
                           "fjijfjijfjfj", "YJV-0.6/1kV-4x185+1x95", "1682134872002.1205", "(1,234.50)",
                           "12.5m2", "m3", "2.5%", "Wolf/jig gypsum", "镀锌钢管DN150"};
    const int L = 100;
    int drawn = 0;
    double least = 1e9;
    for (const char* t : texts)
        for (int W = 160; W <= 1400; W += 23)
            for (int H : {200, 420}) {
                SCOPED_TRACE(std::string(t) + " in " + std::to_string(W) + "x" + std::to_string(H));
                const TRect rect{L, 0, L + W - 1, H - 1};
                const TPrintDeviceBase::TTextFit fit = device.FitTextRect(S(t), rect, ftLeft, ftCenter, true);
                if (fit.Cut)
                    continue;
                for (TFieldAlign a : {ftLeft, ftMid, ftRight}) {
                    dev.Engine().Texts.clear();
                    device.TextRect(S(t), rect, a, ftCenter, true, false);
                    for (const TRecordedText& r : dev.Engine().Texts) {
                        QFont f(r.Family);
                        f.setPixelSize(r.PixelSize);
                        const QRawFont raw = QRawFont::fromFont(f);
                        const QList<quint32> glyphs = raw.glyphIndexesForString(r.Text);
                        const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
                        double x = r.X;
                        for (qsizetype g = 0; g < glyphs.size(); ++g) {
                            const QRectF ink = raw.pathForGlyph(glyphs[g]).boundingRect();
                            if (!ink.isEmpty()) {
                                const double left = x + ink.left() - L, right = L + W - (x + ink.right());
                                const double top = r.BaseLine + ink.top(), bottom = H - (r.BaseLine + ink.bottom());
                                least = std::min({least, left, right, top, bottom});
                                EXPECT_GE(left, clear) << r.Text.toStdString() << " left, aligned " << int(a);
                                EXPECT_GE(right, clear) << r.Text.toStdString() << " right, aligned " << int(a);
                                EXPECT_GE(top, clear) << r.Text.toStdString() << " top";
                                EXPECT_GE(bottom, clear) << r.Text.toStdString() << " bottom";
                                ++drawn;
                            }
                            x += advances.value(g).x();
                        }
                    }
                }
            }
    EXPECT_GT(drawn, 1000);
    std::printf("least ink to a rule: %.2f px (%.3f pt beyond the rule)\n", least, (least - 0.075 / 25.4 * ppi) * 72 / ppi);
}

TEST(PrintDevice, NumberLinesBreakBeforeDigitGroups)
{
    struct Case {
        const char* number;
        int width;  // characters of 10 pixels
        std::vector<const char*> lines;
    } cases[] = {
        {"42", 10, {"42"}},
        {"334834323564.000", 10, {"334834323", "564.000"}},
        {"1,234,567,890.25", 10, {"1,234,567,", "890.25"}},
        {"-98765432109.50", 6, {"-98765", "432", "109.50"}},
        // Where the integer's groups cannot make the lines fit: after groups
        // of three decimals, then at the point, then between any two digits.
        {"12.5", 2, {"12", ".5"}},
        {"1234567.891234", 4, {"1234", "567.", "891", "234"}},
        {"0.123456789", 5, {"0.123", "456", "789"}},
        {"98765", 2, {"98", "76", "5"}},
        // Before a "%" or a unit, which stays whole; parentheses stay with the digits.
        {"2.5%", 3, {"2.5", "%"}},
        {"-12.5%", 4, {"-12.", "5%"}},
        {"(1,234.50)", 6, {"(1,234", ".50)"}},
        {"12.5m2", 4, {"12.5", "m2"}},
        {"1234567kg", 4, {"1234", "567", "kg"}},
        {"(2.5%)", 4, {"(2.5", "%)"}},
        // Each kind of break only inside a line the earlier kinds leave too
        // wide: a group that fits stays whole, the point goes with digits.
        {"(999,999.99)", 5, {"(999,", "999.", "99)"}},
        {"99.99%", 3, {"99.", "99%"}},
        {"12,345.678m3", 4, {"12,", "345.", "678", "m3"}},
        // Fewer lines win where breaks that part no group make them.
        {"12,345.678m3", 7, {"12,345.", "678m3"}},
        // A unit with its raised digit and its parenthesis stays whole where it fits.
        {"(15,000.5kg)", 4, {"(15,", "000.", "5kg)"}},
        {"(15,000.5kg)", 3, {"(1", "5,", "000", ".5", "kg)"}},
        {"(15,000.5kg)", 2, {"(1", "5,", "00", "0.", "5", "kg", ")"}},
        // Last, a line still too wide is broken between any two of its
        // characters, never between a unit and its raised digit; a point or
        // comma alone only where nothing else fits.
        {"(1186kg)", 2, {"(1", "18", "6", "kg", ")"}},
        {"8,123", 2, {"8,", "12", "3"}},
        {"8,123", 1, {"8", ",", "1", "2", "3"}},
        {"12.5m2", 1, {"1", "2", ".", "5", "m2"}},
        // Not a number: as it is.
        {"12.5.3", 2, {"12.5.3"}},
    };
    const auto width = [](const QString& t) { return int(t.size()) * 10; };
    for (const Case& c : cases) {
        QStringList want;
        for (const char* l : c.lines)
            want << S(l);
        EXPECT_EQ(TPrintDeviceBase::SplitNumberLines(S(c.number), c.width * 10, width), want) << c.number;
    }
}

// The note of shortened texts names the first one's page, row and column and
// the start of its text, never the whole of a long one.
TEST(PrintDevice, CutTextsNoteNamesTheCellAndTheStartOfItsText)
{
    QString long3003;
    for (int k = 1; k <= 273; ++k)
        long3003 += QStringLiteral("第%1段穿管敷设，").arg(k, 4, 10, QLatin1Char('0'));
    const QString emoji = QString::fromUcs4(U"\U0001F4D0");
    const struct {
        const char* What;
        int Page, Row;
        const char* Column;
        QString Text;
        const char* Said;
    } cases[] = {
        {"a long text in a body cell", 3, 20, "安装部位", long3003,
         "1 处文字过长，以“…”截断；第一处在第 3 页第 20 行“安装部位”列：第0001段穿管敷设，第0002段穿管敷…"},
        {"a title", 1, 0, "", S("窄"), "1 处文字过长，以“…”截断；第一处在第 1 页：窄"},
        {"twenty characters stay whole", 2, 7, "名称", S("一二三四五六七八九十一二三四五六七八九十"),
         "1 处文字过长，以“…”截断；第一处在第 2 页第 7 行“名称”列：一二三四五六七八九十一二三四五六七八九十"},
        {"lines on one line", 1, 4, "部位", S("甲\n乙\r\n丙"), "1 处文字过长，以“…”截断；第一处在第 1 页第 4 行“部位”列：甲 乙  丙"},
        {"never half a character", 1, 2, "备注", S("一二三四五六七八九十一二三四五六七八九") + emoji + S("尾"),
         "1 处文字过长，以“…”截断；第一处在第 1 页第 2 行“备注”列：一二三四五六七八九十一二三四五六七八九…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        RecordingPage page;
        page.device.SetTextPlace(c.Page, c.Row);
        page.device.SetTextColumn(S(c.Column));
        page.device.NoteCutText(c.Text);
        // A later one changes the count only.
        page.device.SetTextPlace(c.Page + 1, 1);
        EXPECT_EQ(CutTextsNote(page.device.CutTexts()).toStdString(), c.Said);
        page.device.NoteCutText(S("后来的"));
        EXPECT_TRUE(CutTextsNote(page.device.CutTexts()).startsWith(S("2 处文字过长")));
        EXPECT_TRUE(CutTextsNote(page.device.CutTexts()).endsWith(S(c.Said).section(QStringLiteral("："), 1)));
    }
}

// Fits are kept per canvas target: a page whose painter and image take the
// places in memory of an earlier page's is measured afresh, not served the
// earlier page's fits.
TEST(PrintDevice, FitsAreNotTakenFromAnEarlierTargetAtTheSameAddress)
{
    TCanvas canvas;
    canvas.Font().SetPixelsPerInch(600);
    TCanvasDevice device(&canvas, 1000, 1000);
    device.SetFont(S("宋体"), 0, -75);
    std::optional<QImage> image;
    std::optional<QPainter> painter;
    const QString text = S("现浇混凝土矩形柱钢筋制作安装模板及支架");
    const TRect box{0, 0, 499, 239};
    const QImage* firstImage = nullptr;
    const QPainter* firstPainter = nullptr;
    for (int round = 0; round < 2; ++round) {
        image.emplace(1000, 1000, QImage::Format_RGB32);
        image->fill(Qt::white);
        painter.emplace(&*image);
        canvas.SetPainter(&*painter);
        if (round == 0) {
            firstImage = &*image;
            firstPainter = &*painter;
        } else {
            ASSERT_EQ(&*image, firstImage);
            ASSERT_EQ(&*painter, firstPainter);
        }
        const int before = device.TextFitsMade();
        device.FitTextRect(text, box, ftLeft, ftCenter, true);
        EXPECT_EQ(device.TextFitsMade(), before + 1) << "round " << round;
        // On the same page the fit is found.
        device.FitTextRect(text, box, ftLeft, ftCenter, true);
        EXPECT_EQ(device.TextFitsMade(), before + 1) << "round " << round;
        canvas.SetPainter(nullptr);
        painter.reset();
        image.reset();
    }
    // Started cold on demand.
    QImage last(1000, 1000, QImage::Format_RGB32);
    QPainter p(&last);
    canvas.SetPainter(&p);
    device.FitTextRect(text, box, ftLeft, ftCenter, true);
    const int made = device.TextFitsMade();
    device.ClearTextFits();
    device.FitTextRect(text, box, ftLeft, ftCenter, true);
    EXPECT_EQ(device.TextFitsMade(), made + 1);
    canvas.SetPainter(nullptr);
}

// The device sums a text's width from the widths it keeps of its characters;
// the sum must be Qt's own width of the text at every face and size, also
// where a face kerns or joins neighbours ("AV", "To", "fi" in DejaVu), cold
// or with the widths kept, on an image page and without a paint device.
TEST(PrintDevice, TextWidthsAreQtsOwnWidths)
{
    const char* fixed[] = {"AVAVAV To Ty", "fi ffi fl", "1234567.89", "-98,765.40", "镀锌钢管DN15", "m3",
                           "工程量清单（合计）", "a\tb", "é ü", "…", "　全角　ＡＢ１２", "x\xcc\x81y",
                           // Digits after a letter take other forms in some faces, however far.
                           "N+ 85、锌.", "μ70", "m-0.5", "DN150-200"};
    const QString alphabet = S("0123456789.,-+% AVWTYafilotyDNm镀锌钢管（）、。");
    std::mt19937 rng(7);
    QStringList texts;
    for (const char* t : fixed)
        texts << S(t);
    for (int i = 0; i < 400; ++i) {
        QString t;
        for (int n = 1 + int(rng() % 14); n > 0; --n)
            t += alphabet.at(int(rng() % alphabet.size()));
        texts << t;
    }
    QImage image(200, 200, QImage::Format_RGB32);
    for (const bool onImage : {false, true}) {
        std::optional<QPainter> painter;
        TCanvas canvas;
        if (onImage) {
            painter.emplace(&image);
            canvas.SetPainter(&*painter);
        }
        canvas.Font().SetPixelsPerInch(600);
        TCanvasDevice device(&canvas, 1000, 1000);
        for (const char* face : {"宋体", "DejaVu Sans", "DejaVu Serif"})
            for (const int height : {-75, -50, -13, -7, 40}) {
                device.ClearTextFits();
                canvas.Font().SetName(S(face));
                canvas.Font().SetHeight(height);
                for (int pass = 0; pass < 2; ++pass)
                    for (const QString& t : texts)
                        ASSERT_EQ(device.TextWidth(t), canvas.TextWidth(t))
                            << face << " " << height << " \"" << t.toStdString() << "\" pass " << pass
                            << (onImage ? " on an image" : "");
            }
        canvas.SetPainter(nullptr);
    }
}

// A text laid out again after its layouts kept in full were let go takes
// its lines from those kept compactly: the same lines at the same size as a
// device laying it out afresh, for every kind of piece the lines are cut
// from (parts after "$" and line ends, blanks dropped at breaks, a word
// broken inside, a point joined back, a unit, a text asked about at another
// size first).
TEST(PrintDevice, LinesKeptCompactlyAreTheLinesLaidOut)
{
    const char* texts[] = {"镀锌钢管DN150安装，沟槽连接；电力电缆YJV-0.6/1kV-4x185，沿桥架敷设",
                           "工程量$（计算$规则）",
                           "第一行\r\n第二行  在此\n\n第四行",
                           "详见 https://www.example.com/docs/b11 说明；阀门Q41F-16C，法兰连接",
                           "Schneider Modbus TCP/IP，或同等档次（业主认可）",
                           "1,234,567.5",
                           "7.25m3",
                           "执行GB 50242-2002、GB/T 50106-2010；品牌：ABB ACS580"};
    const TRect boxes[] = {{0, 0, 299, 149}, {0, 0, 299, 599}, {0, 0, 159, 899}, {0, 0, 699, 99}, {0, 0, 159, 119}};
    TCanvas canvas, fresh;
    canvas.Font().SetPixelsPerInch(600);
    fresh.Font().SetPixelsPerInch(600);
    TForgetfulDevice device(&canvas, 1000, 1000);
    TCanvasDevice again(&fresh, 1000, 1000);
    device.SetFont(S("宋体"), 0, -75);
    again.SetFont(S("宋体"), 0, -75);
    for (const char* t : texts)
        for (const TRect& b : boxes)
            device.FitTextRect(S(t), b, ftLeft, ftCenter, true);
    device.DropFullLayouts();
    for (const char* t : texts)
        for (size_t k = 0; k < std::size(boxes); ++k) {
            // The boxes in another order: each is worked out again, from kept lines.
            const TRect& b = boxes[std::size(boxes) - 1 - k];
            const TPrintDeviceBase::TTextFit kept = device.FitTextRect(S(t), b, ftLeft, ftCenter, true);
            const TPrintDeviceBase::TTextFit made = again.FitTextRect(S(t), b, ftLeft, ftCenter, true);
            EXPECT_EQ(kept.Lines, made.Lines) << t << " in " << b.Right + 1 << " x " << b.Bottom + 1;
            EXPECT_EQ(kept.Height, made.Height) << t;
            EXPECT_EQ(kept.Cut, made.Cut) << t;
            EXPECT_EQ(kept.FloorLines, made.FloorLines) << t;
        }
}

// A point or comma never stands alone on a line where the digit beside it
// fits with it, also in a column a unit is too wide for ("0.5m2" in 7.2 pt:
// the unit is cut, "0." is not parted).
TEST(PrintDevice, APointStaysWithADigitBesideIt)
{
    const struct {
        const char* Text;
        int Width;  // pixels at 600 dpi of a 9-point face
    } cases[] = {
        {"0.5m2", 60}, {"0.5m2", 66}, {"2.5kg", 60}, {"12.5", 60}, {"1,234.50", 60}, {"(3.5)", 60},
    };
    for (const auto& c : cases) {
        RecordingPage page;
        const TPrintDeviceBase::TTextFit fit =
            page.device.FitTextRect(S(c.Text), TRect{0, 0, c.Width - 1, 999}, ftLeft, ftTop, true);
        QString all;
        for (const QString& l : fit.Lines) {
            EXPECT_NE(l, S(".")) << c.Text << " in " << c.Width << ": " << fit.Lines.join(S(" / ")).toStdString();
            EXPECT_NE(l, S(",")) << c.Text << " in " << c.Width << ": " << fit.Lines.join(S(" / ")).toStdString();
            all += l;
        }
        all.remove(QChar(0x2026));
        EXPECT_TRUE(S(c.Text).startsWith(all)) << c.Text << ": " << all.toStdString();
    }
}
