// Two sides of a comparison timed in turns (A B A B ...), so load that comes
// and goes on a shared machine falls on both alike. A goal is judged by the
// ratio of the two sides' median times: the median of the rounds' own ratios
// is printed beside it, but can land far from what the medians say (a round
// slowed by load on one side only moves it as much as a quiet one). The
// machine's load average is printed beside them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace sidebyside {

// The first three fields of /proc/loadavg.
inline std::string Load()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

inline void PrintLoad(const char* when)
{
    std::printf("load (1, 5, 15 min) %s: %s\n", when, Load().c_str());
    std::fflush(stdout);
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// KORVANE_BENCH_SMALL=1: a run at a small size for the tests (bench/expect-pass):
// every check of equal work is made and must pass, each side runs once, and
// no figure is judged.
inline bool Small()
{
    static const bool on = [] {
        const char* s = std::getenv("KORVANE_BENCH_SMALL");
        return s && std::string(s) == "1";
    }();
    return on;
}

// full, or small in a small run.
template <class T>
T Sized(T full, T small)
{
    return Small() ? small : full;
}

// KORVANE_BENCH_ROUNDS when set, else the given count (1 in a small run).
inline int Rounds(int fallback)
{
    const char* s = std::getenv("KORVANE_BENCH_ROUNDS");
    return s && std::atoi(s) > 0 ? std::atoi(s) : Small() ? 1 : fallback;
}

// A benchmark's own minimum time in seconds (a small run's is short).
inline double MinTime(double seconds) { return Small() ? 0.01 : seconds; }

// Processor time of the whole process, every thread of it: work a side hands
// to another thread counts, and the machine's other programs do not.
inline double ProcessSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <class Fn>
double Seconds(Fn&& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct TResult {
    double A = 0, B = 0;       // median seconds of each side
    double RoundsRatio = 0;    // median of the rounds' A/B, shown only (0: none)
    int Rounds = 0;
    // The figure judged: the ratio of the medians.
    double Ratio() const { return B > 0 ? A / B : 0; }
};

// The result of the rounds a and b (each side's figure of every round, in
// the same order).
inline TResult FromRounds(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k)
        if (b[k] > 0)
            r.push_back(a[k] / b[k]);
    return {Median(a), Median(b), Median(r), int(std::min(a.size(), b.size()))};
}

// a and b run their steps and give back the seconds of what they timed.
template <class FA, class FB>
TResult Interleave(int rounds, FA&& a, FB&& b)
{
    std::vector<double> ta, tb;
    for (int k = 0; k < rounds; ++k) {
        ta.push_back(a());
        tb.push_back(b());
    }
    return FromRounds(ta, tb);
}

// One line: both medians (in unit: seconds unless a rate is timed), their
// ratio and the goal, the median of the rounds' ratios, the load at the end.
inline void PrintRatio(const char* what, const char* a, const char* b, const TResult& t, const char* goal,
                       const char* unit = "s")
{
    char rounds[64] = "";
    if (t.RoundsRatio > 0)
        std::snprintf(rounds, sizeof rounds, "; median of the rounds' ratios %.2fx", t.RoundsRatio);
    std::printf("%s: %s %.4g %s, %s %.4g %s (medians of %d interleaved rounds); ratio of the medians %.2fx (goal %s%s); "
                "load %s\n",
                what, a, t.A, unit, b, t.B, unit, t.Rounds, t.Ratio(), goal, rounds, Load().c_str());
    std::fflush(stdout);
}

// Results kept for the lines printed at the end of a run, in order.
struct TLine {
    std::string What, A, B, Goal;
    TResult R;
    std::string Unit = "s";
};
inline std::vector<TLine>& Kept()
{
    static std::vector<TLine> lines;
    return lines;
}
inline void Keep(const std::string& what, const std::string& a, const std::string& b, const TResult& r,
                 const std::string& goal, const std::string& unit = "s")
{
    for (TLine& l : Kept())
        if (l.What == what) {
            l = {what, a, b, goal, r, unit};
            return;
        }
    Kept().push_back({what, a, b, goal, r, unit});
}
// The kept ratios, the goal's last; call at the very end of main.
inline void PrintKept()
{
    PrintLoad("at the end");
    for (const TLine& l : Kept())
        PrintRatio(l.What.c_str(), l.A.c_str(), l.B.c_str(), l.R, l.Goal.c_str(), l.Unit.c_str());
}

// KORVANE_BENCH_INJECT_FAULT=1: every program alters one side's output just
// before comparing the sides, so a test can see each comparison give exit
// code 1. Under it a failed check ends the program at once: nothing is timed.
inline bool InjectFault()
{
    static const bool on = [] {
        const char* s = std::getenv("KORVANE_BENCH_INJECT_FAULT");
        return s && std::string(s) == "1";
    }();
    return on;
}

// What Alter can change: numbers, QChar, containers (of anything).
template <class T>
concept Alterable = std::is_arithmetic_v<T> || requires(T& t) { t.unicode() ^ 1; } ||
                    requires(T& t) { t.begin(); t.push_back(*t.begin()); };

// Under the switch, changes out so that it no longer equals what it was: a
// number changes, a container's first element changes (an empty one gains
// one; one of elements Alter cannot change gains a copy of its first). Does
// nothing without the switch.
template <Alterable T>
void Alter(T& out)
{
    if (!InjectFault())
        return;
    if constexpr (std::is_same_v<T, bool>)
        out = !out;
    else if constexpr (std::is_integral_v<T>)
        out ^= 1;
    else if constexpr (std::is_floating_point_v<T>)
        out = out == 0 ? T(1) : -out;
    else if constexpr (requires { out.begin(); out.push_back(*out.begin()); }) {
        using E = std::remove_cvref_t<decltype(*out.begin())>;
        if (out.begin() == out.end())
            out.push_back(E{});
        else if constexpr (Alterable<E>)
            Alter(*out.begin());
        else
            out.push_back(E(*out.begin()));
    } else  // QChar
        out = T(char16_t(out.unicode() ^ 1));
}

// Set when a check of equal work failed: the program's exit code is then 1.
inline bool& Failed()
{
    static bool failed = false;
    return failed;
}

// A failed check: said on stderr, the benchmark skipped, the run marked failed.
inline void Fail(benchmark::State& state, const std::string& why)
{
    std::fprintf(stderr, "check failed: %s\n", why.c_str());
    std::fflush(stderr);
    Failed() = true;
    if (InjectFault())
        std::exit(1);
    state.SkipWithError(why.c_str());
}

// A failed check outside a benchmark (before any timing): said on stderr,
// exit code 1.
[[noreturn]] inline void Stop(const std::string& why)
{
    std::fprintf(stderr, "check failed: %s\n", why.c_str());
    std::fflush(stderr);
    std::exit(1);
}

// The exit code of a program whose checks may have failed.
inline int ExitCode() { return Failed() ? 1 : 0; }

// Runs the registered benchmarks and says how many there were, so that a
// caller can see each of them timed; a program that has none to run (all
// left out, or none matching a filter) ends with exit code 1.
inline void RunAll()
{
    const size_t n = benchmark::RunSpecifiedBenchmarks();
    std::fprintf(stderr, "benchmarks run: %zu\n", n);
    std::fflush(stderr);
    if (n == 0) {
        std::fprintf(stderr, "no benchmark to time\n");
        std::exit(1);
    }
}

// main for a program with nothing else to set up: the load, the runs, then
// the kept ratios last; 1 when a check failed.
inline int Main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    PrintLoad("at the start");
    RunAll();
    PrintKept();
    benchmark::Shutdown();
    return ExitCode();
}

}  // namespace sidebyside
