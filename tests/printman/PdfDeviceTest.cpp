// The PDF device: pages and their orientation, the finishing pass read back
// with poppler and qpdf (information, viewer settings, outlines, encryption,
// extractable Chinese text), and how a failed, killed or stopped output ends.
#include "PdfDevice.h"
#include "PrinterDevice.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iconv.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

QString RunTool(const char* tool, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(QString::fromLatin1(tool), args);
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

bool HaveTools()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty();
}

// A printer writing to a file (so one is there), A4 in the given orientation.
struct TFilePrinter {
    TPrinter printer;
    explicit TFilePrinter(TPrinterOrientation o)
    {
        printer.SetOutputFileName(TestEnv::Root() + QStringLiteral("/printer.pdf"));
        printer.SetOrientation(o);
    }
};

void DrawText(TPdfEmfDevice& d, const QString& text)
{
    d.SetFont(S("宋体"), 0, -d.GetPixelsPerInch() / 6);
    d.TextOut(d.GetPixelsPerInch(), d.GetPixelsPerInch(), text);
    d.SetPenWidth(1);
    d.MoveTo(d.GetPixelsPerInch(), d.GetPixelsPerInch() * 2);
    d.LineTo(d.GetPageWidth() - d.GetPixelsPerInch(), d.GetPixelsPerInch() * 2);
}

// Sizes of each page as "w x h" in points.
QStringList PageSizes(const QString& pdf)
{
    const QString info = RunTool("pdfinfo", {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                             QStringLiteral("99"), pdf});
    QStringList sizes;
    static const QRegularExpression re(QStringLiteral("Page +\\d+ size: +([\\d.]+) x ([\\d.]+)"));
    for (auto it = re.globalMatch(info); it.hasNext();) {
        const auto m = it.next();
        sizes << QStringLiteral("%1x%2").arg(qRound(m.captured(1).toDouble())).arg(qRound(m.captured(2).toDouble()));
    }
    return sizes;
}

}  // namespace

TEST(PdfDevice, PagesFollowThePrinterAndTheOrientationAndTheFileIsFinished)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    TFilePrinter landscape(poLandscape);
    const QString pdf = TestEnv::Root() + QStringLiteral("/out.pdf");
    TPdfEmfDevice d(pdf, &landscape.printer);
    EXPECT_EQ(d.GetDeviceName(), QStringLiteral("PDF"));
    EXPECT_GT(d.GetPageWidth(), d.GetPageHeight());
    EXPECT_EQ(d.GetPixelsPerInch(), 600);
    d.SetTitle(S("工程量表"));
    d.BeginDoc();
    DrawText(d, S("第1页"));
    d.SetOrientation(poPortrait);
    EXPECT_LT(d.GetPageWidth(), d.GetPageHeight());
    d.NewPage();
    DrawText(d, S("第2页"));
    d.EndDoc();
    EXPECT_FALSE(QFile::exists(pdf)) << "written before Finish";
    const TOutputStatus s = d.Finish();
    ASSERT_TRUE(s.Ok) << s.Reason.toStdString();
    // Only the target is left in the folder.
    EXPECT_EQ(QDir(TestEnv::Root()).entryList({QStringLiteral("*out.pdf*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("out.pdf")});

    const QStringList sizes = PageSizes(pdf);
    ASSERT_EQ(sizes.size(), 2) << sizes.join(' ').toStdString();
    const QStringList first = sizes[0].split('x'), second = sizes[1].split('x');
    EXPECT_GT(first[0].toInt(), first[1].toInt()) << sizes[0].toStdString();
    EXPECT_LT(second[0].toInt(), second[1].toInt()) << sizes[1].toStdString();
    EXPECT_EQ(first[0], second[1]);

    const QString info = RunTool("pdfinfo", {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Encrypted: +yes")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(S("Title: +工程量表")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Creator: +Korvane Oqx.Net")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages: +2\\n")))) << info.toStdString();
}

TEST(PdfDevice, ChineseTextExtractsAsIdeographsNotRadicals)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    TFilePrinter portrait(poPortrait);
    const QString pdf = TestEnv::Root() + QStringLiteral("/text.pdf");
    {
        TPdfEmfDevice d(pdf, &portrait.printer);
        d.BeginDoc();
        DrawText(d, S("第3页 见金门 车马长龙 ☑ 工程"));
        // The destructor finishes a file nobody finished.
    }
    const QString text = RunTool("pdftotext", {pdf, QStringLiteral("-")});
    for (const char* want : {"第3页", "见金门", "车马长龙", "☑", "工程"})
        EXPECT_TRUE(text.contains(S(want))) << want << ": " << text.toStdString();
    for (const QChar c : text)
        EXPECT_FALSE(c.unicode() >= 0x2E80 && c.unicode() <= 0x2FDF) << std::hex << int(c.unicode());
    EXPECT_FALSE(text.contains(QLatin1Char('\t'))) << text.toStdString();
    EXPECT_EQ(EquivalentUnifiedIdeograph(0x2EDA), U'页');
    EXPECT_EQ(EquivalentUnifiedIdeograph(0x2FA6), U'金');
    EXPECT_EQ(EquivalentUnifiedIdeograph(U'页'), U'页');
}

TEST(PdfDevice, OwnerPasswordOutlinesAndViewerSettings)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    struct Case {
        const char* setting;  // null: the default
        const char* password;
    } cases[] = {{nullptr, "53817"}, {"k9-Owner", "k9-Owner"}};
    for (const Case& c : cases) {
        if (c.setting)
            RegSysIni().WriteString(QStringLiteral("System\\Print"), QStringLiteral("PdfOwnerPassword"),
                                    S(c.setting));
        TFilePrinter portrait(poPortrait);
        const QString pdf = TestEnv::Root() + QStringLiteral("/outlined.pdf");
        TPdfEmfDevice d(pdf, &portrait.printer);
        d.BeginDoc();
        for (int page = 1; page <= 5; ++page) {
            if (page > 1)
                d.NewPage();
            DrawText(d, QStringLiteral("page %1").arg(page));
        }
        const int a = d.AddOutline(S("项目甲"), 0);
        d.AddOutline(S("报表一"), 0, a);
        d.AddOutline(S("报表二"), 1, a);
        const int b = d.AddOutline(S("项目乙"), 3);
        d.AddOutline(S("报表三"), 3, b);
        ASSERT_TRUE(d.Finish().Ok);

        const QString pw = QStringLiteral("--password=") + S(c.password);
        const QString enc = RunTool("qpdf", {QStringLiteral("--show-encryption"), pw, pdf});
        EXPECT_TRUE(enc.contains(QStringLiteral("Supplied password is owner password"))) << enc.toStdString();
        EXPECT_TRUE(enc.contains(QStringLiteral("R = 6"))) << enc.toStdString();
        EXPECT_TRUE(enc.contains(QStringLiteral("extract for any purpose: allowed"))) << enc.toStdString();
        EXPECT_TRUE(enc.contains(QStringLiteral("print high resolution: allowed"))) << enc.toStdString();
        EXPECT_TRUE(enc.contains(QStringLiteral("modify other: not allowed"))) << enc.toStdString();
        const QString wrong = RunTool("qpdf", {QStringLiteral("--show-encryption"), QStringLiteral("--password=x"), pdf});
        EXPECT_FALSE(wrong.contains(QStringLiteral("owner password"))) << wrong.toStdString();

        const QString json = RunTool("qpdf", {QStringLiteral("--json"), pw, pdf});
        const QJsonObject doc = QJsonDocument::fromJson(json.toUtf8()).object();
        const QJsonArray outlines = doc.value(QStringLiteral("outlines")).toArray();
        ASSERT_EQ(outlines.size(), 2) << json.left(400).toStdString();
        EXPECT_EQ(outlines[0].toObject().value(QStringLiteral("title")).toString(), S("项目甲"));
        EXPECT_EQ(outlines[0].toObject().value(QStringLiteral("destpageposfrom1")).toInt(), 1);
        EXPECT_EQ(outlines[1].toObject().value(QStringLiteral("destpageposfrom1")).toInt(), 4);
        const QJsonArray kids = outlines[0].toObject().value(QStringLiteral("kids")).toArray();
        ASSERT_EQ(kids.size(), 2);
        EXPECT_EQ(kids[1].toObject().value(QStringLiteral("title")).toString(), S("报表二"));
        EXPECT_EQ(kids[1].toObject().value(QStringLiteral("destpageposfrom1")).toInt(), 2);
        EXPECT_EQ(outlines[1].toObject().value(QStringLiteral("kids")).toArray().size(), 1);
        // The document catalogue: the viewer opens with the outline pane, one page at a time.
        const QString root = RunTool("qpdf", {QStringLiteral("--show-object=trailer"), pw, pdf});
        const QString catalog = [&] {
            const auto m = QRegularExpression(QStringLiteral("/Root (\\d+) 0 R")).match(root);
            return RunTool("qpdf", {QStringLiteral("--show-object=") + m.captured(1), pw, pdf});
        }();
        EXPECT_TRUE(catalog.contains(QStringLiteral("/PageMode /UseOutlines"))) << catalog.toStdString();
        EXPECT_TRUE(catalog.contains(QStringLiteral("/PageLayout /SinglePage"))) << catalog.toStdString();
    }
}

TEST(PdfDevice, FailedKilledAndStoppedOutputsEndClearly)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    TFilePrinter portrait(poPortrait);
    // A folder that is not there: the failure is reported, nothing is written.
    {
        const QString pdf = TestEnv::Root() + QStringLiteral("/missing/out.pdf");
        TPdfEmfDevice d(pdf, &portrait.printer);
        EXPECT_THROW(d.BeginDoc(), Exception);
        const TOutputStatus s = d.Finish();
        EXPECT_FALSE(s.Ok);
        EXPECT_FALSE(s.Reason.isEmpty());
        EXPECT_FALSE(QFile::exists(pdf));
    }
    // Stopped: no file and no temporary file.
    const QString pdf = TestEnv::Root() + QStringLiteral("/kept.pdf");
    {
        TPdfEmfDevice d(pdf, &portrait.printer);
        d.BeginDoc();
        DrawText(d, S("中断"));
        d.Abort();
        EXPECT_FALSE(d.Finish().Ok);
    }
    EXPECT_TRUE(QDir(TestEnv::Root()).entryList({QStringLiteral("*kept.pdf*")}, QDir::Files | QDir::Hidden).isEmpty());
    // An old file survives a finishing run killed before the replacement.
    QFile old(pdf);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old report");
    old.close();
    const pid_t child = fork();
    if (child == 0) {
        TPdfEmfDevice d(pdf, &portrait.printer);
        d.BeginDoc();
        DrawText(d, S("新"));
        d.OnBeforeReplace = [] { ::raise(SIGKILL); };
        d.Finish();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    QFile kept(pdf);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old report"));
}

TEST(PdfDevice, NothingDrawnStillGivesAWholeFile)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    TFilePrinter portrait(poPortrait);
    const QString pdf = TestEnv::Root() + QStringLiteral("/blank.pdf");
    TPdfEmfDevice d(pdf, &portrait.printer);
    const TOutputStatus s = d.Finish();
    ASSERT_TRUE(s.Ok) << s.Reason.toStdString();
    EXPECT_TRUE(RunTool("pdfinfo", {pdf}).contains(QRegularExpression(QStringLiteral("Pages: +1\\n"))));
}

// Text takes its font's colour whatever the pen's, and lines drawn after it
// keep the pen's colour; a clear pen hides lines, not text.
TEST(PdfDevice, TextTakesTheFontsColourAndLinesKeepThePens)
{
    if (!HaveTools() || QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    TFilePrinter portrait(poPortrait);
    const QString pdf = TestEnv::Root() + QStringLiteral("/colours.pdf");
    TPdfEmfDevice d(pdf, &portrait.printer);
    d.BeginDoc();
    d.SetFont(S("宋体"), 0, -300);
    d.SetPenColor(clBlue);
    d.SetPenWidth(12);
    auto line = [&](int y) {
        d.MoveTo(600, y);
        d.LineTo(4000, y);
    };
    auto text = [&](int y, TColor c) {
        d.GetFont()->SetColor(c);
        d.TextOut(600, y, S("田田田田田田"));
    };
    // 600 dots an inch: each band's top and bottom, read back at 100
    line(400);
    text(600, clRed);
    line(1100);
    text(1300, clBlue);
    // the clear pen's line first: the painter's pen is then none, and black
    d.SetPenStyle(psClear);
    line(2500);
    text(2000, clBlack);
    d.SetPenStyle(psSolid);
    line(2700);
    ASSERT_TRUE(d.Finish().Ok);

    const QString png = TestEnv::Root() + QStringLiteral("/colours");
    int rc = -1;
    RunTool("pdftoppm", {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-png"),
                         QStringLiteral("-singlefile"), pdf, png},
            &rc);
    ASSERT_EQ(rc, 0);
    const QImage page(png + QStringLiteral(".png"));
    ASSERT_FALSE(page.isNull());
    struct TBand {
        const char* What;
        int Top, Bottom;  // 600 dpi
        int Red, Blue, Black;  // 1: some, 0: none
    };
    const TBand bands[] = {{"first line", 380, 420, 0, 1, 0},    {"red text", 600, 900, 1, 0, 0},
                           {"line after it", 1080, 1120, 0, 1, 0}, {"blue text", 1300, 1600, 0, 1, 0},
                           {"black text, clear pen", 2000, 2300, 0, 0, 1}, {"clear line", 2460, 2540, 0, 0, 0},
                           {"line after the clear pen", 2680, 2720, 0, 1, 0}};
    for (const TBand& b : bands) {
        int red = 0, blue = 0, black = 0, other = 0;
        for (int y = b.Top / 6; y <= b.Bottom / 6; ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QColor c = page.pixelColor(x, y);
                if (c.red() > 160 && c.green() < 120 && c.blue() < 120)
                    ++red;
                else if (c.blue() > 160 && c.red() < 120 && c.green() < 120)
                    ++blue;
                else if (c.red() < 80 && c.green() < 80 && c.blue() < 80)
                    ++black;
                else if (c != Qt::white)
                    ++other;
            }
        EXPECT_EQ(red > 0, b.Red == 1) << b.What << ": " << red << " red";
        EXPECT_EQ(blue > 0, b.Blue == 1) << b.What << ": " << blue << " blue";
        EXPECT_EQ(black > 0, b.Black == 1) << b.What << ": " << black << " black";
        if (!b.Red && !b.Blue && !b.Black)
            EXPECT_EQ(other, 0) << b.What;
    }
}

namespace {

// Every character of GB 2312 (its 6,763 hanzi and 682 symbols), in code order.
QString Gb2312Characters()
{
    QString out;
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    if (cd == iconv_t(-1))
        return out;
    for (int b1 = 0xA1; b1 <= 0xF7; ++b1)
        for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
            char in[2] = {char(b1), char(b2)}, buf[8];
            char *ip = in, *op = buf;
            size_t il = 2, ol = sizeof buf;
            if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1))
                out += QString::fromUtf8(buf, op - buf);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    iconv_close(cd);
    return out;
}

// Text as a reader gives it, without the white space it puts between lines and pages.
QString Unspaced(const QString& text)
{
    QString out;
    for (const QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

// Where two texts first part, with what stands there in each.
std::string FirstDifference(const QString& want, const QString& got)
{
    qsizetype i = 0;
    while (i < want.size() && i < got.size() && want.at(i) == got.at(i))
        ++i;
    if (i == want.size() && i == got.size())
        return "none";
    return QStringLiteral("at %1 of %2 (read %3): want \"%4\" U+%5, read \"%6\"")
        .arg(i)
        .arg(want.size())
        .arg(got.size())
        .arg(want.mid(std::max<qsizetype>(0, i - 3), 8), QString::number(i < want.size() ? want.at(i).unicode() : 0, 16))
        .arg(got.mid(std::max<qsizetype>(0, i - 3), 8))
        .toStdString();
}

// The faces the page settings offer for a print's texts, plain and bold.
const char* const OfferedFaces[] = {"宋体", "黑体", "仿宋", "楷体", "微软雅黑"};

// Draws chars in lines of 60 in each offered face, plain and bold, a new
// page where one is full; what was drawn, in order.
QString DrawEveryFace(IPrintDevice& d, const QString& chars)
{
    const int ppi = d.GetPixelsPerInch();
    const int step = ppi / 6, top = ppi / 2, bottom = d.GetPageHeight() - ppi / 2;
    int y = top;
    QString drawn;
    d.BeginDoc();
    for (const char* face : OfferedFaces)
        for (const TFontStyles style : {TFontStyles(0), TFontStyles(fsBold)}) {
            // SetFont keeps the report face: the table's faces are set on the font.
            d.SetFont(S(face), style, -ppi / 9);
            d.GetFont()->SetName(S(face));
            for (qsizetype i = 0; i < chars.size(); i += 60) {
                if (y + step > bottom) {
                    d.NewPage();
                    y = top;
                }
                const QString line = chars.mid(i, 60);
                d.TextOut(ppi / 2, y, line);
                drawn += line;
                y += step;
            }
        }
    return drawn;
}

QString PyMuPdfText(const QString& pdf, bool* ran)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import fitz, sys\n"
                                                  "d = fitz.open(sys.argv[1])\n"
                                                  "sys.stdout.buffer.write(''.join(p.get_text() for p in d).encode())\n"),
             pdf});
    *ran = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

// The PDF's text is the text printed, character for character, in every face
// a print offers, through the PDF device and through a printer writing a PDF
// file: GB 2312 whole and the symbols bills print. Noto Sans CJK (黑体) draws
// "胶" and "㬵" with one glyph, "〈" with that of U+2329 and "八" with that of
// the radical "⼋"; the file names each glyph by what it was drawn for.
TEST(PdfDevice, TextReadsBackAsPrintedInEveryOfferedFace)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    const QString gb = Gb2312Characters();
    ASSERT_EQ(gb.size(), 7445) << "iconv's GB2312 table";
    const QString chars = gb + S("☑㎡m²m³‰Φ№℃±×÷≤≥√∑∏");
    struct TCase {
        const char* What;
        std::function<QString(const QString& pdf)> Print;
    };
    const TCase cases[] = {
        {"PDF device",
         [&](const QString& pdf) {
             TFilePrinter portrait(poPortrait);
             TPdfEmfDevice d(pdf, &portrait.printer);
             const QString drawn = DrawEveryFace(d, chars);
             const TOutputStatus s = d.Finish();
             EXPECT_TRUE(s.Ok) << s.Reason.toStdString();
             return drawn;
         }},
        {"printer writing a PDF file",
         [&](const QString& pdf) {
             TPrinter printer;
             printer.SetOutputFileName(pdf);
             TPrinterDevice d(&printer);
             const QString drawn = DrawEveryFace(d, chars);
             d.EndDoc();
             return drawn;
         }},
    };
    for (const TCase& c : cases) {
        const QString pdf = TestEnv::Root() + QStringLiteral("/every-face.pdf");
        QFile::remove(pdf);
        const QString want = Unspaced(c.Print(pdf));
        ASSERT_GE(want.size(), 7445 * 10) << c.What;
        const QString poppler = Unspaced(RunTool("pdftotext", {pdf, QStringLiteral("-")}));
        EXPECT_TRUE(poppler == want) << c.What << ", pdftotext: " << FirstDifference(want, poppler);
        EXPECT_EQ(poppler.count(S("胶")), want.count(S("胶"))) << c.What;
        bool ran = false;
        const QString mupdf = Unspaced(PyMuPdfText(pdf, &ran));
        if (ran) {
            EXPECT_TRUE(mupdf == want) << c.What << ", PyMuPDF: " << FirstDifference(want, mupdf);
        }
    }
}

namespace {

// The two ways a PDF file is written: the PDF device and a printer writing a file.
const struct {
    const char* What;
    std::function<void(const QString& pdf, const std::function<void(IPrintDevice&)>& draw)> Print;
} PdfWriters[] = {
    {"PDF device",
     [](const QString& pdf, const std::function<void(IPrintDevice&)>& draw) {
         TFilePrinter portrait(poPortrait);
         TPdfEmfDevice d(pdf, &portrait.printer);
         d.BeginDoc();
         draw(d);
         const TOutputStatus s = d.Finish();
         EXPECT_TRUE(s.Ok) << s.Reason.toStdString();
     }},
    {"printer writing a PDF file",
     [](const QString& pdf, const std::function<void(IPrintDevice&)>& draw) {
         TPrinter printer;
         printer.SetOutputFileName(pdf);
         TPrinterDevice d(&printer);
         d.BeginDoc();
         draw(d);
         d.EndDoc();
     }},
};

// Lines of text in 宋体, a quarter inch apart.
void DrawLines(IPrintDevice& d, const QStringList& lines, TFontStyles style)
{
    const int ppi = d.GetPixelsPerInch();
    d.SetFont(S("宋体"), style, -ppi / 9);
    for (qsizetype i = 0; i < lines.size(); ++i)
        d.TextOut(ppi / 2, ppi / 2 + int(i) * ppi / 4, lines.at(i));
}

}  // namespace

// Marks a face draws with one glyph read back each as it was printed, also
// in one file: Noto CJK SC (黑体, 宋体) draws the katakana middle dot "・",
// the hyphenation point "‧" and the middle dot "·" alike.
TEST(PdfDevice, DotsOfOneGlyphReadBackEachAsPrinted)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    const QStringList lines = {S("张三・李四"), S("甲·乙"), S("第1‧2节"), S("丙・丁·戊")};
    for (const auto& dev : PdfWriters)
        for (const char* face : {"黑体", "宋体"})
            for (const TFontStyles style : {TFontStyles(0), TFontStyles(fsBold)}) {
                const QString pdf = TestEnv::Root() + QStringLiteral("/dots.pdf");
                QFile::remove(pdf);
                dev.Print(pdf, [&](IPrintDevice& d) {
                    const int ppi = d.GetPixelsPerInch();
                    d.SetFont(S(face), style, -ppi / 9);
                    d.GetFont()->SetName(S(face));
                    for (qsizetype i = 0; i < lines.size(); ++i)
                        d.TextOut(ppi / 2, ppi / 2 + int(i) * ppi / 4, lines.at(i));
                });
                const QString read = Unspaced(RunTool("pdftotext", {pdf, QStringLiteral("-")}));
                EXPECT_EQ(read, lines.join(QString())) << dev.What << ", " << face << (style ? " bold" : "");
            }
}

// A line of a bill goes into the file as one text object, not one a
// character (which made files twice the size and took most of the time of
// a long bill's PDF), and reads back as printed: ideographs, clause
// punctuation, letters and grouped amounts, in plain and bold.
TEST(PdfDevice, ALineIsOneTextObject)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    const QStringList lines = {S("第一标段，第二标段；第三标段：合计三段。"), S("DN800钢管，C15混凝土；挖深：3m以内"),
                               S("9,493,378.12"), S("Ⅱ级钢筋混凝土管（承插口）")};
    for (const auto& dev : PdfWriters)
        for (const TFontStyles style : {TFontStyles(0), TFontStyles(fsBold)}) {
            const std::string what = std::string(dev.What) + (style ? ", bold" : "");
            const QString pdf = TestEnv::Root() + QStringLiteral("/line.pdf");
            const QString plain = TestEnv::Root() + QStringLiteral("/line-qdf.pdf");
            QFile::remove(pdf);
            dev.Print(pdf, [&](IPrintDevice& d) { DrawLines(d, lines, style); });
            EXPECT_EQ(Unspaced(RunTool("pdftotext", {pdf, QStringLiteral("-")})), Unspaced(lines.join(QString())))
                << what;
            int rc = -1;
            RunTool("qpdf", {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf, plain}, &rc);
            ASSERT_EQ(rc, 0) << what;
            QFile f(plain);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << what;
            int objects = 0;
            for (const QByteArray& l : f.readAll().split('\n'))
                objects += l.trimmed() == "BT" ? 1 : 0;
            EXPECT_EQ(objects, lines.size()) << what;
        }
}

// Characters beyond the Basic Multilingual Plane (an emoji, an ideograph of
// extension B) read back as printed, beside those of the plane, in plain and
// bold, from both ways of writing a PDF file: their text map entries are
// UTF-16 surrogate pairs.
TEST(PdfDevice, CharactersBeyondThePlaneReadBackAsPrinted)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    const QStringList lines = {S("甲😀乙𠀋丙"), S("😀😀 𠀋𠀋"), S("第𠀋号，😀。")};
    for (const auto& dev : PdfWriters)
        for (const TFontStyles style : {TFontStyles(0), TFontStyles(fsBold)}) {
            const std::string what = std::string(dev.What) + (style ? ", bold" : "");
            const QString pdf = TestEnv::Root() + QStringLiteral("/astral.pdf");
            QFile::remove(pdf);
            dev.Print(pdf, [&](IPrintDevice& d) { DrawLines(d, lines, style); });
            const QString want = Unspaced(lines.join(QString()));
            const QString poppler = Unspaced(RunTool("pdftotext", {pdf, QStringLiteral("-")}));
            EXPECT_TRUE(poppler == want) << what << ", pdftotext: " << FirstDifference(want, poppler);
            bool ran = false;
            const QString mupdf = Unspaced(PyMuPdfText(pdf, &ran));
            if (ran) {
                EXPECT_TRUE(mupdf == want) << what << ", PyMuPDF: " << FirstDifference(want, mupdf);
            }
        }
}

// The PDF device (the batch outputs' and the dialogs') on a full disk, a
// small tmpfs of the test's own: pages that cannot be written end the run
// with the output named and the full disk said; the finishing pass, short
// of room for the finished file, says the same; the earlier file is kept and
// nothing of the run is left.
TEST(PdfDevice, AFullDiskIsSaidWithTheOutputAndKeepsTheEarlierFile)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root; this run is not root";
    const QString disk = TestEnv::Root() + QStringLiteral("/disk");
    QDir().mkpath(disk);
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=8m,mode=755") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here: " << std::strerror(errno);
    struct TUnmount {
        QString Dir;
        ~TUnmount() { ::umount2(QFile::encodeName(Dir).constData(), MNT_DETACH); }
    } unmount{disk};
    TFilePrinter portrait(poPortrait);
    const QString pdf = disk + QStringLiteral("/bill.pdf");
    // Pages of every GB 2312 character: some hundred kilobytes of fonts.
    const QString chars = Gb2312Characters();
    auto print = [&](TPdfEmfDevice& d) {
        d.BeginDoc();
        d.SetFont(S("宋体"), 0, -d.GetPixelsPerInch() / 9);
        for (int page = 0; page < 3; ++page) {
            if (page > 0)
                d.NewPage();
            for (int k = 0; k < 40; ++k)
                d.TextOut(300, 300 + k * 100, chars.mid((page * 40 + k) * 60 % chars.size(), 60));
        }
    };
    qint64 whole = 0, drawn = 0;
    {
        TPdfEmfDevice d(pdf, &portrait.printer);
        // The pages as Qt wrote them, beside the finished file about to replace the target.
        d.OnBeforeReplace = [&] {
            for (const QFileInfo& f : QDir(disk).entryInfoList({QStringLiteral(".bill.pdf.*")}, QDir::Files | QDir::Hidden))
                if (!f.fileName().endsWith(QLatin1String(".done")))
                    drawn = f.size();
        };
        print(d);
        const TOutputStatus s = d.Finish();
        ASSERT_TRUE(s.Ok) << s.Reason.toStdString();
        whole = QFileInfo(pdf).size();
    }
    ASSERT_GT(whole, 100000);
    ASSERT_GT(drawn, 0);
    const QString filler = disk + QStringLiteral("/filler");
    // Room for nothing, for some of the pages, for the pages but not the finished file.
    for (const qint64 left : {qint64(0), drawn / 3, drawn + whole / 2}) {
        for (const QString& f : QDir(disk).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(disk + QLatin1Char('/') + f);
        QFile old(pdf);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier report");
        old.close();
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(QFile::encodeName(disk).constData(), &fs), 0);
        const qint64 avail = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::posix_fallocate(fd, 0, std::max<qint64>(avail - left, 1)), 0);
        ::close(fd);
        QString reason;
        {
            TPdfEmfDevice d(pdf, &portrait.printer);
            try {
                print(d);
                const TOutputStatus s = d.Finish();
                EXPECT_FALSE(s.Ok) << left;
                reason = s.Reason;
            } catch (const Exception& e) {
                reason = e.Message();
                d.Abort();
            }
        }
        EXPECT_TRUE(reason == S("无法写入 %1：磁盘空间不足").arg(pdf)) << left << " bytes left: " << reason.toStdString();
        QFile kept(pdf);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll() == QByteArray("earlier report")) << left << " bytes left";
        const QStringList files = QDir(disk).entryList(QDir::Files | QDir::Hidden);
        EXPECT_TRUE(files == (QStringList{S("bill.pdf"), S("filler")})) << left << ": " << files.join(' ').toStdString();
    }
}
