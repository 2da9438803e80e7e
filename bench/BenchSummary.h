// Closing lines of a benchmark program: a console reporter that also keeps each run's real
// time per iteration by name, so main can print ratios between benchmarks and the growth
// of a cost per 10x of work once every benchmark has run. With --benchmark_repetitions=N
// the median of the repetitions is used (the machine is often shared and noisy). Programs
// whose benchmarks run on the calling thread alone compare CPU time, which a loaded machine
// disturbs less; those that time other processes compare real time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class BenchSummary : public benchmark::ConsoleReporter
{
public:
    explicit BenchSummary(bool cpuTime) : m_cpuTime(cpuTime) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double ns = (m_cpuTime ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime()) *
                              nanosecondsPer(run.time_unit);
            if (run.run_type == Run::RT_Iteration) {
                m_last[run.run_name.str()] = ns;
            } else if (run.aggregate_name == "median") {
                m_median[run.run_name.str()] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time per iteration of the run named name ("BM_X/1000"), in ns; 0 when absent.
    double Nanoseconds(const std::string& name) const
    {
        auto median = m_median.find(name);
        if (median != m_median.end()) return median->second;
        auto last = m_last.find(name);
        return last == m_last.end() ? 0.0 : last->second;
    }

    // "what: a / b = ratio" for two runs, when both ran.
    void PrintRatio(const char* what, const std::string& a, const std::string& b) const
    {
        const double x = Nanoseconds(a), y = Nanoseconds(b);
        if (x > 0 && y > 0) std::printf("%s: %s / %s = %.2f\n", what, a.c_str(), b.c_str(), x / y);
    }

    // The scaling row of a family run at sizes n (ascending): time of each size and the
    // growth per 10x of work between neighbours and over the whole range (10.0 is linear).
    // Returns the largest growth per 10x between neighbours (0 when fewer than two ran).
    double PrintScaling(const char* what, const std::string& family, const std::vector<long>& sizes) const
    {
        double worst = 0;
        std::printf("scaling, %s:", what);
        double firstTime = 0, lastTime = 0, previousTime = 0;
        long firstSize = 0, lastSize = 0, previousSize = 0;
        for (long n : sizes) {
            const double t = Nanoseconds(family + "/" + std::to_string(n));
            if (t <= 0) continue;
            std::printf(" n=%ld %.3g us", n, t / 1e3);
            if (previousTime > 0) {
                const double growth = growthPer10x(previousTime, previousSize, t, n);
                worst = std::max(worst, growth);
                std::printf(" (x%.1f per 10x)", growth);
            }
            if (firstTime <= 0) {
                firstTime = t;
                firstSize = n;
            }
            previousTime = lastTime = t;
            previousSize = lastSize = n;
        }
        if (firstTime > 0 && lastSize > firstSize)
            std::printf("; over the range x%.1f per 10x", growthPer10x(firstTime, firstSize, lastTime, lastSize));
        std::printf("\n");
        return worst;
    }

    // The row of a family against its floor (the same input read by libxml2 alone, say),
    // both run at sizes n (ascending): for each size the two times and their ratio, then
    // the growth per 10x of each between neighbours and over the whole range (10.0 is
    // linear), each checked against its target (maxRatio 0: none): "met" or "NOT met".
    void PrintScalingAgainstFloor(const char* what, const std::string& family, const std::string& floorFamily,
                                  const std::vector<long>& sizes, double maxRatio, double maxGrowthPer10x) const
    {
        std::printf("%s, against %s (targets: ", what, floorFamily.c_str());
        if (maxRatio > 0) std::printf("ratio <= %.2g, ", maxRatio);
        std::printf("growth per 10x <= %.3g):\n", maxGrowthPer10x);
        bool met = true;
        for (long n : sizes) {
            const double t = Nanoseconds(family + "/" + std::to_string(n));
            const double floor = Nanoseconds(floorFamily + "/" + std::to_string(n));
            if (t <= 0 || floor <= 0) continue;
            const double ratio = t / floor;
            met = met && (maxRatio <= 0 || ratio <= maxRatio);
            std::printf("  n=%-8ld %12.4g us  floor %12.4g us  ratio %6.2f\n", n, t / 1e3, floor / 1e3, ratio);
        }
        for (const std::string* name : {&family, &floorFamily}) {
            const double worst = PrintScaling(name->c_str(), *name, sizes);
            if (name == &family) met = met && worst > 0 && worst <= maxGrowthPer10x;
        }
        std::printf("  %s: %s\n", what, met ? "met" : "NOT met");
    }

    static double growthPer10x(double t1, long n1, double t2, long n2)
    {
        return std::pow(t2 / t1, 1.0 / std::log10(static_cast<double>(n2) / static_cast<double>(n1)));
    }

private:
    static double nanosecondsPer(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1.0;
        }
    }

    bool m_cpuTime;
    std::map<std::string, double> m_last;
    std::map<std::string, double> m_median;
};
