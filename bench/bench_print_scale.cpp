// The print command on bills of quantities of growing size at 500, 2,000,
// 8,000 and 20,000 items, into a PDF file and into a workbook: the long bill
// of the print tests (names of 40 to 60 characters, descriptions to 40,
// amounts up to 1e11, page totals) and the narrow bill (names and
// descriptions in narrow columns that wrap at clause punctuation "，；：",
// amounts written with thousands groups as "9,493,378.12", page totals) and
// the clause bill (14 columns as a cost program exports them: names of 40 to
// 120 characters in a column 19 pt wide, clauses of ideographs, Latin words,
// part codes and a URL in narrow columns beside a wide description, heads of
// three lines, standards and makes, amounts with units). Each run is a whole `qzprint` process, as a user
// starts it: its wall time and its peak resident size (from the kernel's
// account of the child) are the figures. Goals at 20,000 items of any of
// the bills: the PDF and the workbook each in under 20 s and 300 MB.
// Before timing, every output is checked: the pages qzprint counts equal the
// PDF's (pdfinfo), and the last item's amount is printed in it (pdftotext);
// the workbook holds it as a number cell (unzip of its sheet). A difference gives exit code 1
// (KORVANE_BENCH_INJECT_FAULT=1 alters the items expected to see it). A small
// run (KORVANE_BENCH_SMALL=1) takes 500 items only.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#ifndef QZPRINT_BIN
#error QZPRINT_BIN names the print command
#endif
#ifndef LONG_BILL_MAS
#error LONG_BILL_MAS names the macro library of the long bill
#endif
#ifndef NARROW_BILL_MAS
#error NARROW_BILL_MAS names the macro library of the narrow bill
#endif
#ifndef CLAUSE_BILL_MAS
#error CLAUSE_BILL_MAS names the macro library of the clause bill
#endif

namespace {

const QString& Root()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/korvane-bench-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

struct TRun {
    double Seconds = 0;
    double PeakMB = 0;
    int Status = -1;
    std::string Out;
};

// A whole process with the run's own home; its wall time and peak resident size.
TRun Spawn(const std::vector<std::string>& args)
{
    TRun r;
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return r;
    const std::string home = (Root() + QStringLiteral("/home")).toStdString();
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv("KORVANE_REGISTRY_DIR", (home + "/registry").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
        r.Out.append(buf, size_t(n));
    ::close(pipefd[0]);
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.PeakMB = double(use.ru_maxrss) / 1024;
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Output(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    return p.readAllStandardOutput().toStdString();
}

// The amount of item i of the long bill as its macro makes it ("STRN(A, 2)").
QString LongAmount(long long i)
{
    const long long m = i * 7919 % 10000;
    return QString::number(double(m) * 9999999.99 + 0.37, 'f', 2);
}

// The amount of item i of the narrow bill as its macro writes it, less the
// group commas.
QString NarrowAmount(long long i)
{
    return QStringLiteral("%1%2%3.%4")
        .arg(1 + i % 9)
        .arg(i * 7919 % 1000, 3, 10, QLatin1Char('0'))
        .arg(i * 37 % 1000, 3, 10, QLatin1Char('0'))
        .arg(i * 13 % 100, 2, 10, QLatin1Char('0'));
}

// The amount of item i of the clause bill, less the group commas.
QString ClauseAmount(long long i)
{
    return QStringLiteral("%1%2%3.%4")
        .arg(1 + i % 9)
        .arg(i * 7919 % 1000, 3, 10, QLatin1Char('0'))
        .arg(i * 37 % 1000, 3, 10, QLatin1Char('0'))
        .arg(i % 100, 2, 10, QLatin1Char('0'));
}

struct TBill {
    const char* Name;
    const char* Mas;
    QString (*Amount)(long long);
};

const TBill LongBill{"long bill", LONG_BILL_MAS, LongAmount};
const TBill NarrowBill{"narrow bill", NARROW_BILL_MAS, NarrowAmount};
const TBill ClauseBill{"clause bill", CLAUSE_BILL_MAS, ClauseAmount};

// The bill at items items, in the ANSI code page, in a folder of its own.
QString Library(const TBill& bill, int items)
{
    const QString dir = Root() + QStringLiteral("/%1-lib%2").arg(QString::fromLatin1(bill.Name).replace(' ', '-')).arg(items);
    if (QFile::exists(dir + QStringLiteral("/PRINT.MAS")))
        return dir;
    QDir().mkpath(dir);
    QFile in(QString::fromUtf8(bill.Mas));
    if (!in.open(QIODevice::ReadOnly))
        sidebyside::Stop(std::string("the ") + bill.Name + "'s library cannot be read: " + bill.Mas);
    QString text = QString::fromUtf8(in.readAll());
    const QString loop = QStringLiteral("FOR I := 1 TO 2000 DO");
    if (!text.contains(loop))
        sidebyside::Stop(std::string("the ") + bill.Name + "'s library has no item loop");
    text.replace(loop, QStringLiteral("FOR I := 1 TO %1 DO").arg(items));
    QFile out(dir + QStringLiteral("/PRINT.MAS"));
    QStringEncoder gbk("GBK");
    if (!out.open(QIODevice::WriteOnly) || out.write(gbk.encode(text)) < 0)
        sidebyside::Stop("the bill's library cannot be written");
    return dir;
}

// What a PDF of the bill must hold: its pages as counted, the last item's amount.
std::string CheckPdf(const TBill& bill, const QString& pdf, const std::string& said, int items)
{
    const QRegularExpression pagesSaid(QStringLiteral("共 (\\d+) 页"));
    const auto m = pagesSaid.match(QString::fromStdString(said));
    const QString info = QString::fromStdString(Output(QStringLiteral("pdfinfo"), {pdf}));
    const auto p = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    if (!m.hasMatch() || !p.hasMatch() || m.captured(1) != p.captured(1))
        return "the PDF's pages (" + p.captured(1).toStdString() + ") are not those qzprint counts (" + said + ")";
    const QStringList words = QString::fromStdString(Output(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}))
                                  .remove(QLatin1Char(','))
                                  .split(QRegularExpression(QStringLiteral("\\s+")));
    QString amount = bill.Amount(items);
    sidebyside::Alter(amount);
    if (!words.contains(amount))
        return "the PDF lacks the last item's amount " + amount.toStdString();
    return {};
}

std::string CheckWorkbook(const TBill& bill, const QString& xlsx, int items)
{
    const QString sheet = QString::fromStdString(
        Output(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/worksheets/sheet1.xml")}));
    double amount = bill.Amount(items).toDouble();
    sidebyside::Alter(amount);
    bool found = false;
    for (const auto& m : QRegularExpression(QStringLiteral("<v>([^<]*)</v>")).globalMatch(sheet))
        if (m.captured(1).toDouble() == amount) {
            found = true;
            break;
        }
    if (!found)
        return "the workbook lacks the last item's amount " + QString::number(amount, 'f', 2).toStdString();
    return {};
}

std::vector<std::string> Args(const TBill& bill, int items, bool pdf, const QString& out)
{
    return {QZPRINT_BIN, pdf ? "pdf" : "xlsx", "--libdir", Library(bill, items).toStdString(), "--type", "1",
            out.toStdString()};
}

// Every output of every size is checked before anything is timed, each
// failure said.
bool CheckAll(const std::vector<int>& sizes)
{
    bool ok = true;
    for (const TBill* bill : {&LongBill, &NarrowBill, &ClauseBill})
        for (int items : sizes)
            for (bool pdf : {true, false}) {
                const QString out = Root() + QStringLiteral("/check%1.%2").arg(items).arg(pdf ? "pdf" : "xlsx");
                const TRun r = Spawn(Args(*bill, items, pdf, out));
                std::string why = r.Status != 0 ? "qzprint ended with " + std::to_string(r.Status) + ": " + r.Out
                                  : pdf         ? CheckPdf(*bill, out, r.Out, items)
                                                : CheckWorkbook(*bill, out, items);
                QFile::remove(out);
                if (!why.empty()) {
                    std::fprintf(stderr, "check failed: %s %s at %d items: %s\n", bill->Name, pdf ? "PDF" : "workbook",
                                 items, why.c_str());
                    ok = false;
                }
            }
    std::fflush(stderr);
    return ok;
}

void BM_Bill(benchmark::State& state, const TBill* bill, bool pdf)
{
    const int items = int(state.range(0));
    const QString out = Root() + QStringLiteral("/bill%1.%2").arg(items).arg(pdf ? "pdf" : "xlsx");
    const std::vector<std::string> args = Args(*bill, items, pdf, out);
    std::vector<double> seconds, peaks;
    for (auto _ : state) {
        const TRun r = Spawn(args);
        if (r.Status != 0) {
            sidebyside::Fail(state, "qzprint ended with " + std::to_string(r.Status) + ": " + r.Out);
            return;
        }
        seconds.push_back(r.Seconds);
        peaks.push_back(r.PeakMB);
        state.SetIterationTime(r.Seconds);
    }
    QFile::remove(out);
    state.counters["items"] = items;
    state.counters["median_s"] = sidebyside::Median(seconds);
    state.counters["peak_MB"] = *std::max_element(peaks.begin(), peaks.end());
    state.counters["ms_per_item"] = 1000 * sidebyside::Median(seconds) / items;
    std::printf("%s %s at %d items: median %.2f s of %zu runs (%.2f to %.2f), peak %.0f MB; load %s\n",
                bill->Name, pdf ? "PDF" : "workbook", items, sidebyside::Median(seconds), seconds.size(),
                *std::min_element(seconds.begin(), seconds.end()), *std::max_element(seconds.begin(), seconds.end()),
                *std::max_element(peaks.begin(), peaks.end()), sidebyside::Load().c_str());
    std::fflush(stdout);
}

std::vector<int> SizeList()
{
    return sidebyside::Small() ? std::vector<int>{500} : std::vector<int>{500, 2000, 8000, 20000};
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int n : SizeList())
        b->Arg(n);
}

} // namespace

int main(int argc, char** argv)
{
    // The smallest size shows a fault as well as the largest, in a second.
    if (!CheckAll(sidebyside::InjectFault() ? std::vector<int>{500} : SizeList()))
        return 1;
    const std::tuple<const char*, const TBill*, bool> runs[] = {{"BM_Bill/pdf", &LongBill, true},
                                                                {"BM_Bill/xlsx", &LongBill, false},
                                                                {"BM_Bill/narrow_pdf", &NarrowBill, true},
                                                                {"BM_Bill/narrow_xlsx", &NarrowBill, false},
                                                                {"BM_Bill/clause_pdf", &ClauseBill, true},
                                                                {"BM_Bill/clause_xlsx", &ClauseBill, false}};
    for (const auto& [name, bill, pdf] : runs)
        benchmark::RegisterBenchmark(name, BM_Bill, bill, pdf)
            ->Apply(Sizes)
            ->UseManualTime()
            ->Iterations(sidebyside::Rounds(3))
            ->Unit(benchmark::kSecond);
    return sidebyside::Main(argc, argv);
}
