// Single calls timed inside a benchmark loop, for percentiles of one call
// (Google Benchmark itself only reports the mean of a run).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

class TCallTimes {
public:
    // Runs fn once, keeps its time and gives back its result.
    template <class Fn>
    auto operator()(Fn&& fn)
    {
        const auto t0 = std::chrono::steady_clock::now();
        auto result = fn();
        const auto t1 = std::chrono::steady_clock::now();
        FUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        return result;
    }

    size_t Count() const { return FUs.size(); }

    // Sets the counters p50_us and p99_us; gives the p99 in microseconds.
    double Report(benchmark::State& state)
    {
        std::sort(FUs.begin(), FUs.end());
        state.counters["p50_us"] = Percentile(0.50);
        state.counters["p99_us"] = Percentile(0.99);
        return Percentile(0.99);
    }

private:
    double Percentile(double q) const
    {
        return FUs.empty() ? 0 : FUs[std::min(FUs.size() - 1, size_t(q * FUs.size()))];
    }

    std::vector<double> FUs;
};
