// Every PDF the print paths write, read by tools that are not ours: the text
// layer as pdftotext gives it (no folding of look-alike characters), the
// fonts' ToUnicode maps (pdffonts), the file (qpdf --check), the page size
// (pdfinfo) and the rendered pages (pdftoppm): text inside its row, no rule
// through text, numbers whole. qzprint also runs where there is no screen,
// refuses a print type without its print function, writes nothing for a
// failing one or a report without pages, and says why a document is unreadable.
#include "Doc.h"
#include "PrintDef.h"
#include "PrintService.h"
#include "PrintManTree.h"
#include "ReportExport.h"
#include "SampleProject.h"
#include "SysDir.h"
#include "SysIni.h"
#include "TestPrintTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

bool HaveReaders()
{
    for (const char* tool : {"pdftotext", "pdffonts", "pdfinfo", "pdftoppm", "qpdf"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}

struct TRun {
    int Rc = -1;
    QString Out, Err;
};

// A program run to its end with the given environment.
TRun RunProgram(const QString& program, const QStringList& args,
         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128 + 6,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// qzprint's error output speaks one language: each line is its own
// ("qzprint: ") and says its part in Chinese (file names and functions aside).
bool SaidInChinese(const QString& err)
{
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("qzprint: ")))
            return false;
        if (std::none_of(line.begin(), line.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }))
            return false;
    }
    return !lines.isEmpty();
}

// The text of the file or of one page, exactly as pdftotext gives it.
QString RawText(const QString& pdf, int page = 0)
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    return RunProgram(QStringLiteral("pdftotext"), args << pdf << QStringLiteral("-")).Out;
}

// The radicals (U+2E80..U+2FDF) in a text.
QString Radicals(const QString& text)
{
    QString out;
    for (const QChar c : text)
        if (c.unicode() >= 0x2E80 && c.unicode() <= 0x2FDF)
            out += c;
    return out;
}

// Fonts pdffonts lists without a ToUnicode map.
QStringList FontsWithoutUnicode(const QString& pdf)
{
    QStringList bad;
    bool body = false;
    for (const QString& line : RunProgram(QStringLiteral("pdffonts"), {pdf}).Out.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("----"))) {
            body = true;
            continue;
        }
        const QStringList t = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // ... emb sub uni object ID: uni is the third field from the end.
        if (body && t.size() >= 6 && t.at(t.size() - 3) != QLatin1String("yes"))
            bad << line;
    }
    return bad;
}

int PageCount(const QString& pdf)
{
    return RunProgram(QStringLiteral("pdfinfo"), {pdf}).Out.section(S("Pages:"), 1).section(u'\n', 0, 0).trimmed().toInt();
}

// The size of a page in points, as pdfinfo gives it.
QSizeF PageSize(const QString& pdf, int page)
{
    const QString n = QString::number(page);
    const QString out = RunProgram(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), n, QStringLiteral("-l"), n, pdf}).Out;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(out);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

// The checks every PDF passes: clean text layer, sound file.
void ExpectReadable(const QString& pdf, const QStringList& words)
{
    SCOPED_TRACE(pdf.toStdString());
    const TRun check = RunProgram(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    EXPECT_EQ(check.Rc, 0) << check.Out.toStdString() << check.Err.toStdString();
    const QString text = RawText(pdf);
    EXPECT_EQ(Radicals(text), QString()) << "radicals in the text layer";
    for (const QString& w : words)
        EXPECT_TRUE(text.contains(w)) << w.toStdString();
    EXPECT_EQ(FontsWithoutUnicode(pdf), QStringList());
}

// Page N rendered in grey at 150 dpi.
QImage RenderPage(const QString& pdf, int page, const QString& name)
{
    const QString prefix = TestEnv::Root() + QLatin1Char('/') + name;
    const QString n = QString::number(page);
    RunProgram(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-gray"),
                                     QStringLiteral("-png"), QStringLiteral("-f"), n, QStringLiteral("-l"), n,
                                     QStringLiteral("-singlefile"), pdf, prefix});
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
}

void SaveScreenshot(const QImage& page, const QString& name)
{
    QLabel label;
    label.setPixmap(QPixmap::fromImage(page.scaled(560, 800, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    label.adjustSize();
    label.show();
    QCoreApplication::processEvents();
    // The whole page beside it: the screen may be smaller than the page.
    const QString shot = TestEnv::SaveScreenshot(&label, name);
    if (!shot.isEmpty())
        page.save(QFileInfo(shot).path() + QLatin1Char('/') + name + QStringLiteral("_whole.png"));
}

// Where ink touches a table rule from above or below: text sunk onto the
// rule under its row, or a rule drawn through text. A rule is a dark run of
// at least an eighth of the page width; ink is any dark pixel one or two
// pixels off it that is not part of a line itself (a rule beside it, or a
// vertical line crossing or leaving it, whose cap may stand a pixel out).
QStringList InkOnRules(const QImage& g)
{
    const int w = g.width(), h = g.height();
    auto dark = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && g.constScanLine(y)[x] < 160; };
    const int minRun = w / 8;
    std::vector<std::vector<std::pair<int, int>>> runs(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w;) {
            if (!dark(x, y)) {
                ++x;
                continue;
            }
            int e = x;
            while (e + 1 < w && dark(e + 1, y))
                ++e;
            if (e - x + 1 >= minRun)
                runs[size_t(y)].push_back({x, e});
            x = e + 1;
        }
    auto onRule = [&](int x, int y) {
        if (y < 0 || y >= h)
            return false;
        for (const auto& r : runs[size_t(y)])
            if (x >= r.first && x <= r.second)
                return true;
        return false;
    };
    // A vertical line through (x, y) going away from the rule on side dir.
    auto vertical = [&](int x, int y, int dir) {
        for (int dx = -2; dx <= 2; ++dx) {
            bool all = true;
            for (int k = 0; k < 5 && all; ++k)
                all = dark(x + dx, y + dir * k);
            if (all)
                return true;
        }
        return false;
    };
    QStringList faults;
    for (int y = 0; y < h; ++y)
        for (const auto& r : runs[size_t(y)])
            for (int dir : {-1, 1})
                for (int d = 1; d <= 2; ++d) {
                    const int yy = y + dir * d;
                    QStringList hits;
                    for (int x = r.first + 3; x <= r.second - 3; ++x)
                        if (dark(x, yy) && !onRule(x, yy) && !onRule(x, yy + dir) && !vertical(x, yy, dir) &&
                            !vertical(x, y - dir, -dir))
                            hits << QString::number(x);
                    if (!hits.isEmpty())
                        faults << QStringLiteral("rule y=%1 x=%2..%3: ink %4 px %5 at x=%6")
                                      .arg(y)
                                      .arg(r.first)
                                      .arg(r.second)
                                      .arg(d)
                                      .arg(dir < 0 ? QStringLiteral("above") : QStringLiteral("below"))
                                      .arg(hits.mid(0, 12).join(u','));
                }
    faults.removeDuplicates();
    return faults;
}

QString Qzprint() { return QStringLiteral(QZPRINT); }
QStringList SampleLib() { return {QStringLiteral("--libdir"), QStringLiteral(SAMPLE_PRINT_DIR)}; }

// The sample project in a folder of its own, the program's folders pointing at it.
class SampleBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = TestEnv::Root() + QStringLiteral("/sample/");
        QDir(Dir).removeRecursively();
        RegisterPrintServices();
        ASSERT_NO_THROW(Project = WriteSampleProject(Dir));
        SysDir().SetSystem(Dir);
        RegSysIni().WriteString(S("System"), S("RptDir"), Dir + S("报表/"));
        WritePageSettings({S("[PRINTER0]"), S("PaperNum=9")});
    }
    // The checked reports of the sample as one batch PDF.
    QString WriteBatchPdf()
    {
        TProjectPrintSession s;
        if (!s.Open(Project))
            return {};
        TDoc* first = s.FirstDoc();
        TReportExporter e([first](TPrintTreeTblRec* r) { return CreateRecPrintTable(r, first); });
        const QString pdf = TestEnv::Root() + QStringLiteral("/batch.pdf");
        QFile::remove(pdf);
        if (e.RunBatchOutput(PrintTreeCheckedReports(s.Tree()), pdf, bokPdf, false) != prrDone)
            return {};
        return pdf;
    }
    QString Dir, Project;
};

}  // namespace

// The print table and the expanded report through the printer device into
// a file: every ideograph maps back to itself, the file checks, and the
// rendered pages keep text off the rules.
TEST(PrintReaders, QzprintPdfsReadBackAsDrawn)
{
    if (!HaveReaders())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    const struct {
        const char* Name;
        QStringList Args;
        QStringList Words;
    } cases[] = {
        {"table", {QStringLiteral("--type"), QStringLiteral("1")},
         {S("工程量清单"), S("给排水工程"), S("工程：示例大楼"), S("阀门"), S("截止阀"), S("第2/3页"), S("镀锌钢管")}},
        {"report", {QStringLiteral("--report"), QStringLiteral("--type"), QStringLiteral("2")},
         {S("设备验收记录"), S("本页小计"), S("检查结果"), S("张三")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString pdf = TestEnv::Root() + QStringLiteral("/%1.pdf").arg(QString::fromLatin1(c.Name));
        const TRun r = RunProgram(Qzprint(), QStringList{QStringLiteral("pdf")} + SampleLib() + c.Args + QStringList{pdf});
        ASSERT_EQ(r.Rc, 0) << r.Err.toStdString();
        ExpectReadable(pdf, c.Words);
        const int pages = PageCount(pdf);
        ASSERT_GE(pages, 2);
        for (int p = 1; p <= pages; ++p) {
            const QImage page = RenderPage(pdf, p, QStringLiteral("%1-%2").arg(QString::fromLatin1(c.Name)).arg(p));
            ASSERT_FALSE(page.isNull());
            EXPECT_EQ(InkOnRules(page).join(u'\n').toStdString(), "") << "page " << p;
            if (p == 2)
                SaveScreenshot(page, QStringLiteral("printman_readers_%1_page2").arg(QString::fromLatin1(c.Name)));
        }
    }
}

// The batch PDF of the sample project: clean text, A4 pages of the whole
// sheet, the summary's total in one piece, text off the rules.
TEST_F(SampleBatch, BatchPdfReadsBackOnWholeSheets)
{
    if (!HaveReaders())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    const QString pdf = WriteBatchPdf();
    ASSERT_FALSE(pdf.isEmpty());
    ExpectReadable(pdf, {S("工程造价汇总表"), S("分部分项工程量清单"), S("办公楼"), S("挖基础土方")});
    const int pages = PageCount(pdf);
    ASSERT_GE(pages, 6);
    for (int p = 1; p <= pages; ++p) {
        const QSizeF size = PageSize(pdf, p);
        const bool a4 = (qRound(size.width()) == 595 && qRound(size.height()) == 842) ||
                        (qRound(size.width()) == 842 && qRound(size.height()) == 595);
        EXPECT_TRUE(a4) << "page " << p << ": " << size.width() << " x " << size.height();
        const QImage page = RenderPage(pdf, p, QStringLiteral("batch-%1").arg(p));
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(InkOnRules(page).join(u'\n').toStdString(), "") << "page " << p;
        if (p == 1)
            SaveScreenshot(page, QStringLiteral("printman_readers_batch_page1"));
    }
    // The summary's total stands whole on one line of the page.
    bool whole = false;
    for (const QString& line : RawText(pdf, 1).split(u'\n'))
        whole = whole || line.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(S("4862315.20"));
    EXPECT_TRUE(whole) << RawText(pdf, 1).toStdString();
}

// Files are written with no screen at all; only the preview asks for one
// and says so.
TEST(PrintReaders, QzprintRunsWithoutADisplay)
{
    if (!HaveReaders())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    const struct {
        const char* Mode;
        QStringList Args;
        const char* Out;
    } cases[] = {
        {"pdf", {QStringLiteral("--type"), QStringLiteral("1")}, "nodisplay.pdf"},
        {"pdf", {QStringLiteral("--report"), QStringLiteral("--type"), QStringLiteral("2")}, "nodisplay-report.pdf"},
        {"xlsx", {QStringLiteral("--type"), QStringLiteral("1")}, "nodisplay.xlsx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Out);
        const QString out = TestEnv::Root() + QLatin1Char('/') + QString::fromLatin1(c.Out);
        const TRun r = RunProgram(Qzprint(), QStringList{QString::fromLatin1(c.Mode)} + SampleLib() + c.Args + QStringList{out}, env);
        EXPECT_EQ(r.Rc, 0) << r.Err.toStdString();
        EXPECT_TRUE(QFileInfo(out).size() > 0);
        if (QString::fromLatin1(c.Mode) == QLatin1String("pdf"))
            ExpectReadable(out, {S("工程")});
    }
    const TRun preview = RunProgram(Qzprint(), QStringList{QStringLiteral("preview")} + SampleLib() +
                                            QStringList{QStringLiteral("--type"), QStringLiteral("1")},
                             env);
    EXPECT_NE(preview.Rc, 0);
    EXPECT_LT(preview.Rc, 128) << "aborted";
    EXPECT_TRUE(preview.Err.contains(QLatin1String("DISPLAY"))) << preview.Err.toStdString();
    EXPECT_TRUE(SaidInChinese(preview.Err)) << preview.Err.toStdString();
}

// A print type whose print function the library lacks is an error naming
// it on every path, and nothing is written.
TEST(PrintReaders, MissingPrintFunctionIsAnError)
{
    const struct {
        QStringList Args;
        const char* Out;
        const char* Name;
    } cases[] = {
        {{QStringLiteral("pdf"), QStringLiteral("--type"), QStringLiteral("7")}, "t7.pdf", "PRINTDEF7"},
        {{QStringLiteral("xlsx"), QStringLiteral("--type"), QStringLiteral("7")}, "t7.xlsx", "PRINTDEF7"},
        {{QStringLiteral("preview"), QStringLiteral("--type"), QStringLiteral("7")}, "", "PRINTDEF7"},
        {{QStringLiteral("pdf"), QStringLiteral("--report"), QStringLiteral("--type"), QStringLiteral("7")}, "r7.pdf",
         "PrintDef7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(u' ').toStdString());
        QStringList args = QStringList{c.Args.first()} + SampleLib() + c.Args.mid(1);
        const QString out = *c.Out ? TestEnv::Root() + QLatin1Char('/') + QString::fromLatin1(c.Out) : QString();
        if (!out.isEmpty())
            args << out;
        const TRun r = RunProgram(Qzprint(), args);
        EXPECT_EQ(r.Rc, 1) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QString::fromLatin1(c.Name))) << r.Err.toStdString();
        EXPECT_TRUE(SaidInChinese(r.Err)) << r.Err.toStdString();
        EXPECT_FALSE(r.Out.contains(S("页")));
        if (!out.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(out));
    }
}

namespace {

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// A print function with a syntax or run-time error, one whose page macro
// fails while the pages are laid out, and a report function that makes no
// page: qzprint names the failure, exits 1 and writes nothing; an earlier
// file of that name keeps its bytes and nothing else is left in its folder.
// A working function replaces the earlier file.
TEST(PrintReaders, FailingPrintFunctionsWriteNothing)
{
    const QString lib = TestEnv::Root() + QStringLiteral("/failing-lib");
    QDir(lib).removeRecursively();
    QDir().mkpath(lib);
    {
        QFile f(lib + QStringLiteral("/PRINT.MAS"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ToAnsi(S("RETURN 0\r\n"
                         "FUNCTION PRINTDEF1\r\n"
                         "X := ADDFIELD(0, 40, \"L\", 0, \"名称\")\r\n"
                         "FOR I := 1 TO 80 DO\r\n"
                         "  X := ADDLINE(\"行\" + TRIM(STR(I)))\r\n"
                         "NEXT\r\n"
                         "RETURN 1\r\n"
                         "FUNCTION PRINTDEF5\r\n"
                         "X := ADDFIELD(0, 40, \"L\", 0, \"名称\")\r\n"
                         "X := ADDLINE(\"第一行\")\r\n"
                         "X := ADDLINE(\"第二行\"\r\n"
                         "RETURN 1\r\n"
                         "FUNCTION PRINTDEF6\r\n"
                         "X := ADDFIELD(0, 40, \"L\", 0, \"名称\")\r\n"
                         "X := ADDLINE(\"第一行\")\r\n"
                         "X := NOSUCHFUNCTION(1)\r\n"
                         "RETURN 1\r\n"
                         "FUNCTION PRINTDEF8\r\n"
                         "X := SETPAGEMACRO(\"BADPAGE\", \"甲\")\r\n"
                         "X := ADDFIELD(0, 40, \"L\", 0, \"名称\")\r\n"
                         "FOR I := 1 TO 80 DO\r\n"
                         "  X := ADDLINE(\"行\" + TRIM(STR(I)))\r\n"
                         "NEXT\r\n"
                         "RETURN 1\r\n"
                         "FUNCTION BADPAGE(P)\r\n"
                         "X := SETTOP(\"页\" + P, \"\")\r\n"
                         "X := NOSUCHFUNCTION(P)\r\n"
                         "RETURN 1\r\n"
                         "FUNCTION PrintDef4\r\n"
                         "RETURN 1\r\n"
                         "FUNCTION PrintDef6\r\n"
                         "X := STARTPRINT()\r\n"
                         "X := NOSUCHFUNCTION(1)\r\n"
                         "RETURN 1\r\n")));
    }
    const QByteArray earlier = "an earlier file of that name\n";
    const struct {
        const char* Name;
        QStringList Args;
        const char* Out;
        const char* Err;  // what stderr names; null: the run succeeds
    } cases[] = {
        {"syntax error, PDF", {QStringLiteral("pdf"), QStringLiteral("--type"), QStringLiteral("5")}, "t5.pdf", "PRINTDEF5"},
        {"syntax error, workbook", {QStringLiteral("xlsx"), QStringLiteral("--type"), QStringLiteral("5")}, "t5.xlsx", "PRINTDEF5"},
        {"syntax error, preview", {QStringLiteral("preview"), QStringLiteral("--type"), QStringLiteral("5")}, "", "PRINTDEF5"},
        {"run-time error, PDF", {QStringLiteral("pdf"), QStringLiteral("--type"), QStringLiteral("6")}, "t6.pdf", "PRINTDEF6"},
        {"run-time error, workbook", {QStringLiteral("xlsx"), QStringLiteral("--type"), QStringLiteral("6")}, "t6.xls", "PRINTDEF6"},
        {"page macro error, PDF", {QStringLiteral("pdf"), QStringLiteral("--type"), QStringLiteral("8")}, "t8.pdf", "BADPAGE"},
        {"page macro error, workbook", {QStringLiteral("xlsx"), QStringLiteral("--type"), QStringLiteral("8")}, "t8.xlsx", "BADPAGE"},
        {"report without pages", {QStringLiteral("pdf"), QStringLiteral("--report"), QStringLiteral("--type"), QStringLiteral("4")},
         "r4.pdf", "报表没有页"},
        {"failing report", {QStringLiteral("pdf"), QStringLiteral("--report"), QStringLiteral("--def"), QStringLiteral("PrintDef6")},
         "r6.pdf", "PRINTDEF6"},
        {"working function", {QStringLiteral("pdf"), QStringLiteral("--type"), QStringLiteral("1")}, "t1.pdf", nullptr},
        {"working function, workbook", {QStringLiteral("xlsx"), QStringLiteral("--type"), QStringLiteral("1")}, "t1.xls", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString dir = TestEnv::Root() + QStringLiteral("/failing-out/") + QString::fromLatin1(c.Name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QStringList args = QStringList{c.Args.first(), QStringLiteral("--libdir"), lib} + c.Args.mid(1);
        QString out = *c.Out ? dir + QLatin1Char('/') + QString::fromLatin1(c.Out) : QString();
        // A name ending in ".xls" is written as ".xlsx".
        const QString written = out.endsWith(QLatin1String(".xls")) ? out + QLatin1Char('x') : out;
        if (!out.isEmpty()) {
            args << out;
            QFile f(written);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(earlier);
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        const TRun r = RunProgram(Qzprint(), args);
        if (!c.Err) {
            EXPECT_EQ(r.Rc, 0) << r.Err.toStdString();
            EXPECT_TRUE(r.Out.contains(S(" 页"))) << r.Out.toStdString();
            EXPECT_NE(FileBytes(written), earlier);
            EXPECT_TRUE(FileBytes(written).startsWith(written.endsWith(QLatin1String("x")) ? "PK" : "%PDF-"));
            EXPECT_EQ(QFile(written).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions())
                << "the earlier file's permissions kept";
        } else {
            EXPECT_EQ(r.Rc, 1) << r.Out.toStdString() << r.Err.toStdString();
            EXPECT_TRUE(r.Err.contains(S(c.Err), Qt::CaseInsensitive)) << r.Err.toStdString();
            EXPECT_TRUE(SaidInChinese(r.Err)) << r.Err.toStdString();
            EXPECT_FALSE(r.Out.contains(S("页"))) << r.Out.toStdString();
            if (!out.isEmpty())
                EXPECT_EQ(FileBytes(written), earlier);
        }
        // Nothing but the target in its folder: no partial or temporary file.
        const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, out.isEmpty() ? QStringList() : QStringList{QFileInfo(written).fileName()}) << left.join(u' ').toStdString();
    }
}

// A print library cut short (inside a FOR block, or inside a string in the
// middle of a character) is named with its file and the line at fault, not
// as missing. A function that defines nothing to draw writes nothing, as a
// report without pages; one with columns and no rows prints its head.
TEST(PrintReaders, CutLibrariesAndFunctionsThatDrawNothing)
{
    const QByteArray whole = ToAnsi(S("RETURN 0\r\n"
                                      "FUNCTION PRINTDEF1\r\n"
                                      "X := ADDFIELD(0, 40, \"L\", 0, \"名称\")\r\n"
                                      "FOR I := 1 TO 80 DO\r\n"
                                      "  X := ADDLINE(\"行\" + TRIM(STR(I)))\r\n"
                                      "NEXT\r\n"
                                      "RETURN 1\r\n"
                                      "FUNCTION PRINTDEF2\r\n"
                                      "X := SETTITLE(\"材料表\")\r\n"
                                      "X := ADDFIELD(0, 40, \"L\", 0, \"名称\")\r\n"
                                      "RETURN 1\r\n"
                                      "FUNCTION PRINTDEF4\r\n"
                                      "RETURN 1\r\n"
                                      "FUNCTION PRINTDEF7\r\n"
                                      "X := ADDFIELD(0, 40, \"L\", 0, \"名称\")\r\n"
                                      "X := ADDFIELD(1, 1, \"L\", 0, \"窄\")\r\n"
                                      "X := ADDLINE(\"甲|混凝土\")\r\n"
                                      "X := ADDLINE(\"乙|钢筋\")\r\n"
                                      "X := ADDLINE(\"丙|混凝土浇筑与养护，含模板支拆及钢筋绑扎工程\")\r\n"
                                      "RETURN 1\r\n"
                                      "FUNCTION PRINTDEF9\r\n"
                                      "X := ADDLINE(\"没有列的行\")\r\n"
                                      "RETURN 1\r\n"));
    // Cut after the FOR block's body (line 4 opens it), and after the first
    // byte of "行" in line 5's string.
    const qsizetype forCut = whole.indexOf("NEXT");
    const qsizetype charCut = whole.indexOf(ToAnsi(S("行"))) + 1;
    const struct {
        const char* Name;
        QByteArray Library;
        const char* Mode;
        int Type;
        int Rc;
        QStringList Err;  // what stderr names
    } cases[] = {
        {"cut inside FOR", whole.left(forCut), "pdf", 1, 1, {S("PRINT.MAS"), S("Error(4)")}},
        {"cut inside FOR, workbook", whole.left(forCut), "xlsx", 1, 1, {S("PRINT.MAS"), S("Error(4)")}},
        {"cut inside a character", whole.left(charCut), "pdf", 1, 1, {S("PRINT.MAS"), S("Error(5)")}},
        {"draws nothing", whole, "pdf", 4, 1, {S("报表没有页，未写入任何文件")}},
        {"draws nothing, workbook", whole, "xlsx", 4, 1, {S("报表没有页，未写入任何文件")}},
        {"lines without columns", whole, "pdf", 9, 1, {S("报表没有页，未写入任何文件")}},
        {"a head and no rows", whole, "pdf", 2, 0, {}},
        // A column narrower than one character: its texts are shortened, said once.
        {"texts shortened", whole, "pdf", 7, 0, {S("4 处文字过长"), S("第一处在第 1 页：窄")}},
        // In a workbook the head's cells are the sheet's own: the first is a
        // row's, named with its column and the start of its text.
        {"texts shortened, workbook", whole, "xlsx", 7, 0,
         {S("处文字过长"), S("第一处在第 1 页第 4 行“窄”列：混凝土浇筑与养护，含模板支拆及钢筋绑扎工…\n")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString dir = TestEnv::Root() + QStringLiteral("/cut-lib/") + QString::fromLatin1(c.Name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        {
            QFile f(dir + QStringLiteral("/PRINT.MAS"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.Library);
        }
        const QString mode = QString::fromLatin1(c.Mode);
        const QString out = dir + QStringLiteral("/out.") + mode;
        const QByteArray earlier = "an earlier file of that name\n";
        {
            QFile f(out);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(earlier);
        }
        const TRun r = RunProgram(Qzprint(), {mode, QStringLiteral("--libdir"), dir, QStringLiteral("--type"),
                                              QString::number(c.Type), out});
        EXPECT_EQ(r.Rc, c.Rc) << r.Out.toStdString() << r.Err.toStdString();
        for (const QString& e : c.Err)
            EXPECT_TRUE(r.Err.contains(e)) << e.toStdString() << " in " << r.Err.toStdString();
        if (!r.Err.isEmpty()) {
            EXPECT_TRUE(SaidInChinese(r.Err)) << r.Err.toStdString();
        }
        EXPECT_FALSE(r.Err.contains(S("没有打印宏库"))) << r.Err.toStdString();
        if (c.Rc == 0) {
            EXPECT_EQ(r.Out.trimmed(), S("共 1 页"));
            if (c.Type == 2) {
                EXPECT_TRUE(RawText(out).contains(S("材料表"))) << RawText(out).toStdString();
                EXPECT_TRUE(r.Err.trimmed().isEmpty() || !r.Err.contains(S("文字过长"))) << r.Err.toStdString();
            }
        } else {
            EXPECT_EQ(FileBytes(out), earlier);
        }
        QDir(dir).removeRecursively();
    }
}

// A document that is missing, cut short or not a document: qzprint says
// which one it cannot read and why, and writes nothing.
TEST(PrintReaders, UnreadableDocumentsAreNamedWithTheReason)
{
    const QString good = QStringLiteral(SAMPLE_PRINT_DIR) + QStringLiteral("/project.FGC");
    const QByteArray bytes = FileBytes(good);
    ASSERT_GT(bytes.size(), 64);
    const QString dir = TestEnv::Root() + QStringLiteral("/unreadable");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QByteArray damaged = bytes;
    for (qsizetype i = 0; i < 16; ++i)
        damaged[i] = char(0xA5 ^ damaged[i]);
    const struct {
        const char* Name;
        QByteArray Content;  // null: no file
        const char* Reason;
    } cases[] = {
        {"missing.FGC", QByteArray(), "文件不存在"},
        {"cut.FGC", bytes.left(bytes.size() / 2), nullptr},
        {"empty.FGC", QByteArray(""), nullptr},
        {"damaged.FGC", damaged, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString doc = dir + QLatin1Char('/') + QString::fromLatin1(c.Name);
        if (!c.Content.isNull()) {
            QFile f(doc);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.Content);
        }
        const QString out = dir + QStringLiteral("/out.pdf");
        const TRun r = RunProgram(Qzprint(), QStringList{QStringLiteral("pdf")} + SampleLib() +
                                                 QStringList{QStringLiteral("--doc"), doc, QStringLiteral("--table"),
                                                             S("清单"), QStringLiteral("--type"), QStringLiteral("3"), out});
        EXPECT_EQ(r.Rc, 1) << r.Err.toStdString();
        // A file that is not there is said before any reading, as every program says it.
        const QString head = c.Content.isNull() ? S("qzprint: 无法读取“%1”：").arg(doc) : S("qzprint: 无法读取文档 %1：").arg(doc);
        EXPECT_TRUE(r.Err.startsWith(head)) << r.Err.toStdString();
        EXPECT_TRUE(SaidInChinese(r.Err)) << r.Err.toStdString();
        const QString reason = r.Err.mid(head.size()).trimmed();
        EXPECT_FALSE(reason.isEmpty());
        if (c.Reason)
            EXPECT_EQ(reason, S(c.Reason));
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

namespace {

// Records the lines a cell's text is drawn in.
class TLineLog : public TLogDevice {
public:
    TLineLog() : TLogDevice(4961, 7016, 600) {}
    int TextOut(int X, int Y, const QString& Text) override
    {
        Lines << Text;
        Widths << GetCanvas()->TextWidth(Text);
        Sizes << std::abs(GetCanvas()->Font().Height());
        return TLogDevice::TextOut(X, Y, Text);
    }
    QStringList Lines;
    QList<int> Widths, Sizes;
};

}  // namespace

// A number in a wrapping cell too narrow for it stays one line, drawn small
// enough to fit inside its side margins but not below 60 % of its size;
// other text still wraps.
TEST(PrintReaders, NumbersAreNeverBrokenOverLines)
{
    const struct {
        const char* Text;
        int Lines;
    } cases[] = {{"4862315.20", 1}, {"-12,345.60", 1}, {"85%", 1}, {"镀锌钢管镀锌", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TLineLog d;
        d.BeginDoc();
        d.SetFont(S("宋体"), 0, -50);
        const int room = 160;
        d.TextRect(S(c.Text), Types::TRect{100, 100, 100 + room + 25 - 1, 199}, ftRight, ftCenter, true, false);
        EXPECT_EQ(d.Lines.size(), c.Lines) << d.Lines.join(u'|').toStdString();
        if (c.Lines == 1) {
            EXPECT_EQ(d.Lines.value(0), S(c.Text));
            const int size = d.Sizes.value(0);
            EXPECT_GE(size, 30);
            EXPECT_LE(d.Widths.value(0), room + 25 - 2 * TPrintDeviceBase::TextMarginH(size, 600));
        }
        EXPECT_EQ(d.GetCanvas()->Font().Height(), -50) << "the cell's size is put back";
        d.EndDoc();
    }
}

