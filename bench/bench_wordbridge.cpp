// The Word functions on the LibreOffice bridge beside python3-uno making the
// same UNO calls on the same office: 1,000 WORDPUTSTR calls into a new
// document, and WORDFILLBYNAME over a 200-paragraph template (goal: at most
// 1.2x python's time for each). The office starts once, before the timing.
// The second benchmark: WORDSETCELLSTR over every cell of a 200 x 10 table and
// WORDFINDREPLACE of a word found 1,000 times, beside the same calls from python.
// The third: WORDAPPENDROW and 5 WORDSETCELLSTR a row, 1,000 rows, beside
// python making the calls the bridge makes for them (goal: at most 1.2x its
// time; the time per row at rows 901-1,000 within 1.5x of rows 1-100, so an
// append costs the same at row 1,000 as at row 10).
// Both sides store each document they made (outside their clocks) and the
// texts are compared, paragraph by paragraph: first in a round run before
// any timing (printed), then after every timed round; a difference stops the
// program with exit code 1. Each clock holds the calls of its part only: on
// our side the macro's loop and the bridge's calls into the office, on
// python's its loop and its UNO calls (python's start, its connection to the
// office and the document's opening are outside its clock, as the bridge's
// office start and opening are outside ours). To write a text at a place the
// peer makes the office calls the bridge's office layer makes (a cursor from
// the paragraph's start, moved right, its string set; only the changed
// middle of a paragraph written) and enumerates the paragraphs once, as the
// bridge builds its text model once; finding the places is each side's own
// work. Rounds of ours then python's; the ratio of the median times is
// printed last for each part.
#include "Com.h"
#include "SuperMacro.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

double seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void runMacro(TSupperMacro& m, const QString& source)
{
    m.SetMacros(source.split(QLatin1Char('\n')));
    if (m.ErrorNum() != 0 || !m.Run()) {
        std::fprintf(stderr, "macro failed: %s\n", qPrintable(m.ErrorMessage()));
        std::exit(1);
    }
}

// The bridge registered in a registry of its own, and the python peer that
// makes the same calls on the bridge's office.
struct TBridgeBench {
    QTemporaryDir dir;
    std::unique_ptr<TComLibrary> lib;
    const QString peer = QStringLiteral(KORVANE_SOURCE_DIR "/bench/wordbridge_peer.py");
    TBridgeBench()
    {
        qputenv("KORVANE_REGISTRY_DIR", (dir.path() + QStringLiteral("/registry")).toUtf8());
        lib = std::make_unique<TComLibrary>(QStringLiteral(WORDBRIDGE_LIB));
        if (lib->RegisterServer() != S_OK)
            std::exit(1);
    }
    QString Pipe() const
    {
        return QString::fromLatin1(reinterpret_cast<const char* (*)()>(lib->Symbol("WordBridgeOfficePipe"))());
    }
    // A document the peer writes into dir.
    QString PeerFile(const QString& kind, const QString& name) const
    {
        const QString file = dir.path() + QLatin1Char('/') + name;
        if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {peer, kind, file}) != 0)
            std::exit(1);
        return file;
    }
    // The peer's timings of run mode over file (none when empty), as "key=seconds" words.
    QString RunPeer(const QString& mode, const QString& file) const
    {
        QStringList args{peer, mode, Pipe()};
        if (!file.isEmpty())
            args << file;
        args << dir.path() + QStringLiteral("/peer");
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"), args);
        py.waitForFinished(600000);
        const QString out = QString::fromUtf8(py.readAllStandardOutput()).trimmed();
        if (out.isEmpty())
            std::fprintf(stderr, "python peer failed: %s\n", py.readAllStandardError().constData());
        return out;
    }
};

// The text of a .docx file, a paragraph a line (the peer's reader).
QString DocText(const TBridgeBench& b, const QString& file)
{
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {b.peer, QStringLiteral("text"), file});
    py.waitForFinished(60000);
    return QString::fromUtf8(py.readAllStandardOutput());
}

// Exits (the office closed first) when our document and the peer's differ in text.
void CheckAlike(const TBridgeBench& b, TSupperMacro& m, const QString& ours, const QString& part, bool print)
{
    QString a = DocText(b, ours);
    const QString t = DocText(b, b.dir.path() + QStringLiteral("/peer-") + part + QStringLiteral(".docx"));
    sidebyside::Alter(a);
    if (a.isEmpty() || a != t) {
        runMacro(m, QStringLiteral("DO WORDQUIT()\nDO WORDCLOSE()\nRETURN"));
        sidebyside::Stop(QStringLiteral("%1: the documents differ (ours %2 characters, python's %3)")
                             .arg(part)
                             .arg(a.size())
                             .arg(t.size())
                             .toStdString());
    }
    if (print)
        std::printf("equal work, %s: both documents hold the same text, %lld paragraphs, %lld characters\n",
                    qPrintable(part), static_cast<long long>(a.count(QLatin1Char('\n')) + 1),
                    static_cast<long long>(a.size()));
}

struct TRounds {
    std::vector<double> A, B, R;
    void Add(double a, double b)
    {
        A.push_back(a);
        B.push_back(b);
        R.push_back(a / b);
    }
    sidebyside::TResult Result() const
    {
        return {sidebyside::Median(A), sidebyside::Median(B), sidebyside::Median(R), int(R.size())};
    }
};

// A part's medians and ratio as the benchmark's counters "<key>_s", "python_<key>_s" and "<key>_ratio".
void Counters(benchmark::State& state, const std::string& key, const TRounds& rounds)
{
    const sidebyside::TResult r = rounds.Result();
    state.counters[key + "_s"] = r.A;
    state.counters["python_" + key + "_s"] = r.B;
    state.counters[key + "_ratio"] = r.Ratio();
}

double peerValue(const QString& out, const QString& key)
{
    for (const QString& part : out.split(QLatin1Char(' ')))
        if (part.startsWith(key + QLatin1Char('=')))
            return part.mid(key.size() + 1).toDouble();
    return 0;
}

void BM_WordBridgeBesidePythonUno(benchmark::State& state)
{
    TBridgeBench b;
    const QTemporaryDir& dir = b.dir;
    const QString tpl = b.PeerFile(QStringLiteral("template"), QStringLiteral("template.docx"));

    TSupperMacro m;
    m.AutoClearGlobe = false;
    runMacro(m, QStringLiteral("DO WORDOPEN()\nDO WORDNEWFILE()\nRETURN"));
    QString values = QStringLiteral("DIM V[0]\nDO ARRAYADD(\"V\", \"NAME=Lin Hua\")\nDO ARRAYADD(\"V\", \"PLACE=Hangzhou\")\n");
    for (int i = 0; i < 10; ++i)
        values += QStringLiteral("DO ARRAYADD(\"V\", \"F%1=value %1\")\n").arg(i);

    double putstr = 0, fill = 0, pyPutstr = 0, pyFill = 0;
    TRounds putRounds, fillRounds;
    const QString putFile = dir.path() + QStringLiteral("/ours-putstr.docx");
    // The first round is the check, before any timing; the rounds after it are timed.
    for (int k = -1; k < 0 || state.KeepRunning(); ++k) {
        const bool check = k < 0;
        runMacro(m, QStringLiteral("DO WORDNEWFILE()\nDO WORDPUTSTR(0, \"x\")\nRETURN"));
        putstr = seconds([&] { runMacro(m, QStringLiteral("FOR I := 1 TO 999 DO\nDO WORDPUTSTR(I, \"x\")\nNEXT\nRETURN")); });
        QFile::remove(putFile);
        runMacro(m, QStringLiteral("DO WORDSAVEDOCAS(\"%1\")\nRETURN").arg(putFile));
        // Closing saves changes: the bridge fills a copy, python the template itself.
        const QString ours = dir.path() + QStringLiteral("/ours.docx");
        QFile::remove(ours);
        QFile::copy(tpl, ours);
        runMacro(m, values + QStringLiteral("DO WORDCLOSECURDOC()\nDO WORDOPENFILE(\"%1\")\nRETURN").arg(ours));
        fill = seconds([&] { runMacro(m, QStringLiteral("DO WORDFILLBYNAME(\"V\")\nRETURN")); });
        runMacro(m, QStringLiteral("DO WORDCLOSECURDOC()\nRETURN"));

        const QString out = b.RunPeer(QStringLiteral("run"), tpl);
        pyPutstr = peerValue(out, QStringLiteral("putstr"));
        pyFill = peerValue(out, QStringLiteral("fill"));
        if (pyPutstr <= 0 || pyFill <= 0) {
            std::fprintf(stderr, "python peer failed: %s\n", qPrintable(out));
            std::exit(1);
        }
        CheckAlike(b, m, putFile, QStringLiteral("putstr"), check);
        CheckAlike(b, m, ours, QStringLiteral("fill"), check);
        if (check)
            continue;
        putRounds.Add(putstr, pyPutstr);
        fillRounds.Add(fill, pyFill);
    }
    sidebyside::Keep("1,000 WORDPUTSTR", "ours", "python-uno", putRounds.Result(), "<= 1.2x");
    sidebyside::Keep("WORDFILLBYNAME over 200 paragraphs", "ours", "python-uno", fillRounds.Result(), "<= 1.2x");
    runMacro(m, QStringLiteral("DO WORDQUIT()\nDO WORDCLOSE()\nRETURN"));
    Counters(state, "putstr", putRounds);
    Counters(state, "fill", fillRounds);
}
BENCHMARK(BM_WordBridgeBesidePythonUno)->Iterations(sidebyside::Rounds(3))->Unit(benchmark::kMillisecond);

void BM_WordTablesAndReplaceBesidePythonUno(benchmark::State& state)
{
    TBridgeBench b;
    const QTemporaryDir& dir = b.dir;
    const QString words = b.PeerFile(QStringLiteral("words"), QStringLiteral("words.docx"));

    TSupperMacro m;
    m.AutoClearGlobe = false;
    runMacro(m, QStringLiteral("DO WORDOPEN()\nDO WORDNEWFILE()\nRETURN"));
    // 200 rows (a small run: 20, as the peer's table then, and a tenth of its words)
    const int tableRows = sidebyside::Sized(200, 20);
    double cells = 0, replace = 0, pyCells = 0, pyReplace = 0;
    TRounds cellRounds, replaceRounds;
    const QString cellFile = dir.path() + QStringLiteral("/ours-cells.docx"),
                  replaceFile = dir.path() + QStringLiteral("/ours-replace.docx");
    // The first round is the check, before any timing; the rounds after it are timed.
    for (int k = -1; k < 0 || state.KeepRunning(); ++k) {
        const bool check = k < 0;
        runMacro(m, QStringLiteral("DO WORDNEWFILE()\nDO WORDINSERTTABLE(0, %1, 10)\nRETURN").arg(tableRows));
        cells = seconds([&] {
            runMacro(m, QStringLiteral("FOR R := 1 TO %1 DO\nFOR C := 1 TO 10 DO\nDO WORDSETCELLSTR(1, R, C, \"cell\")\nNEXT\nNEXT\nRETURN")
                            .arg(tableRows));
        });
        QFile::remove(cellFile);
        runMacro(m, QStringLiteral("DO WORDSAVEDOCAS(\"%1\")\nRETURN").arg(cellFile));
        const QString ours = dir.path() + QStringLiteral("/ours.docx");
        QFile::remove(ours);
        QFile::copy(words, ours);
        runMacro(m, QStringLiteral("DO WORDOPENFILE(\"%1\")\nRETURN").arg(ours));
        replace = seconds([&] { runMacro(m, QStringLiteral("DO WORDFINDREPLACE(\"word\", \"term\")\nRETURN")); });
        QFile::remove(replaceFile);
        runMacro(m, QStringLiteral("DO WORDSAVEDOCAS(\"%1\")\nRETURN").arg(replaceFile));

        const QString out = b.RunPeer(QStringLiteral("tables"), words);
        pyCells = peerValue(out, QStringLiteral("cells"));
        pyReplace = peerValue(out, QStringLiteral("replace"));
        if (pyCells <= 0 || pyReplace <= 0) {
            std::fprintf(stderr, "python peer failed: %s\n", qPrintable(out));
            std::exit(1);
        }
        CheckAlike(b, m, cellFile, QStringLiteral("cells"), check);
        CheckAlike(b, m, replaceFile, QStringLiteral("replace"), check);
        if (check)
            continue;
        cellRounds.Add(cells, pyCells);
        replaceRounds.Add(replace, pyReplace);
    }
    sidebyside::Keep("WORDSETCELLSTR over 200 x 10 cells", "ours", "python-uno", cellRounds.Result(), "<= 1.2x");
    sidebyside::Keep("WORDFINDREPLACE of 1,000 words", "ours", "python-uno", replaceRounds.Result(), "<= 1.2x");
    runMacro(m, QStringLiteral("DO WORDQUIT()\nDO WORDCLOSE()\nRETURN"));
    Counters(state, "cells", cellRounds);
    Counters(state, "replace", replaceRounds);
}
BENCHMARK(BM_WordTablesAndReplaceBesidePythonUno)->Iterations(sidebyside::Rounds(3))->Unit(benchmark::kMillisecond);

void BM_WordAppendRowsBesidePythonUno(benchmark::State& state)
{
    TBridgeBench b;
    const QTemporaryDir& dir = b.dir;
    TSupperMacro m;
    m.AutoClearGlobe = false;
    runMacro(m, QStringLiteral("DO WORDOPEN()\nDO WORDNEWFILE()\nRETURN"));
    // 1,000 rows (a small run: 100, as the peer appends then)
    const int n = sidebyside::Sized(1000, 100);
    auto rows = [&](int from, int to) {
        return seconds([&] {
            runMacro(m, QStringLiteral("FOR R := %1 TO %2 DO\nDO WORDAPPENDROW(1)\nFOR C := 1 TO 5 DO\n"
                                       "DO WORDSETCELLSTR(1, R + 1, C, \"r\" + STR(R) + \"c\" + STR(C))\nNEXT\nNEXT\nRETURN")
                                .arg(from)
                                .arg(to));
        });
    };
    TRounds total, oursGrowth, pyGrowth;
    const QString file = dir.path() + QStringLiteral("/ours-append.docx");
    // The first round is the check, before any timing; the rounds after it are timed.
    for (int k = -1; k < 0 || state.KeepRunning(); ++k) {
        const bool check = k < 0;
        runMacro(m, QStringLiteral("DO WORDCLOSECURDOC()\nDO WORDNEWFILE()\nDO WORDINSERTTABLE(0, 1, 5)\nRETURN"));
        const double first = rows(1, n / 10), middle = rows(n / 10 + 1, n * 9 / 10), last = rows(n * 9 / 10 + 1, n);
        QFile::remove(file);
        runMacro(m, QStringLiteral("DO WORDSAVEDOCAS(\"%1\")\nRETURN").arg(file));

        const QString out = b.RunPeer(QStringLiteral("append"), QString());
        const double pyFirst = peerValue(out, QStringLiteral("first")), pyMiddle = peerValue(out, QStringLiteral("middle")),
                     pyLast = peerValue(out, QStringLiteral("last"));
        if (pyFirst <= 0 || pyMiddle <= 0 || pyLast <= 0) {
            std::fprintf(stderr, "python peer failed: %s\n", qPrintable(out));
            std::exit(1);
        }
        CheckAlike(b, m, file, QStringLiteral("append"), check);
        // Milliseconds per row: the seconds of a tenth of the rows, times 1,000.
        const double perRow = 1000.0 / (n / 10);
        std::printf("%s round: ours %.2f s (per row %.2f ms at the first tenth of the rows, %.2f ms at the last), "
                    "python %.2f s (%.2f ms, %.2f ms)\n",
                    check ? "check" : "timed", first + middle + last, first * perRow, last * perRow,
                    pyFirst + pyMiddle + pyLast, pyFirst * perRow, pyLast * perRow);
        std::fflush(stdout);
        if (check)
            continue;
        total.Add(first + middle + last, pyFirst + pyMiddle + pyLast);
        oursGrowth.Add(last * perRow, first * perRow);
        pyGrowth.Add(pyLast * perRow, pyFirst * perRow);
    }
    sidebyside::Keep("1,000 WORDAPPENDROW with 5 WORDSETCELLSTR each", "ours", "python-uno", total.Result(), "<= 1.2x");
    sidebyside::Keep("ours, time per row: rows 901-1,000 beside rows 1-100", "rows 901-1,000", "rows 1-100", oursGrowth.Result(), "<= 1.5x",
                     "ms");
    sidebyside::Keep("python-uno, time per row: rows 901-1,000 beside rows 1-100", "rows 901-1,000", "rows 1-100", pyGrowth.Result(),
                     "none, for comparison", "ms");
    runMacro(m, QStringLiteral("DO WORDQUIT()\nDO WORDCLOSE()\nRETURN"));
    Counters(state, "append", total);
    state.counters["row_growth"] = oursGrowth.Result().Ratio();
    state.counters["python_row_growth"] = pyGrowth.Result().Ratio();
}
BENCHMARK(BM_WordAppendRowsBesidePythonUno)->Iterations(sidebyside::Rounds(3))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    sidebyside::RunAll();
    sidebyside::PrintKept();
    benchmark::Shutdown();
    return sidebyside::ExitCode();
}
