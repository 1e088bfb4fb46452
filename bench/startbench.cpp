/*
 * Starts the real program a given number of times through a StartProbe and checks each start
 * against a mapping-time target and a peak-memory target. The probe is first asked whether it can
 * measure at all, and any reason it gives is reported instead of figures. The runs are then
 * written as a markdown section.
 */
#include "bench/startbench.h"

#include "bench/markdown.h"
#include "bench/stats.h"

#include <chrono>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>

// The process environment, copied into each child's environment.
extern char **environ;

namespace bench {
namespace {

constexpr double kMappedTargetMs = 500;
constexpr double kPeakTargetMb = 80;

} // namespace

StartFigures MeasureStart(const std::string &exe, int runs)
{
    StartFigures start;
    if (runs <= 0) return start;
    StartProbe probe;
    start.unavailable = probe.Unavailable();
    if (!start.unavailable.empty()) return start;
    std::cout << "start-up of " << exe << " ..." << std::endl;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("QT_QPA_PLATFORM=")) env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=xcb");
    for (int i = 0; i < runs; ++i) {
        // Each run keeps the window shown for 1000 ms before the second memory reading, and the
        // 300 ms sleep spaces the starts apart.
        start.runs.push_back(probe.Run(exe, env, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return start;
}

bool StartTargetsMet(const StartFigures &start)
{
    for (const auto &r : start.runs)
        if (!r.ok || r.mappedMs > kMappedTargetMs || r.peakShownKb / 1024.0 > kPeakTargetMb)
            return false;
    return true;
}

std::string StartReport(const StartFigures &start)
{
    std::ostringstream md;
    md << "\n### Start-up of orvel-card-write\n\n";
    if (!start.unavailable.empty()) {
        md << "Not measured: " << start.unavailable << ".\n";
        return md.str();
    }
    if (start.runs.empty()) return md.str();
    std::vector<double> mapped, peakMap, peakShown;
    std::vector<std::string> errors;
    for (const auto &r : start.runs) {
        if (!r.ok) {
            errors.push_back(r.error);
            continue;
        }
        mapped.push_back(r.mappedMs);
        peakMap.push_back(r.peakAtMapKb / 1024.0);
        peakShown.push_back(r.peakShownKb / 1024.0);
    }
    // Any failed run makes both verdicts fail, even though the medians cover only the runs that
    // succeeded.
    const bool mappedOk = errors.empty() && Max(mapped) <= kMappedTargetMs;
    const bool peakOk = errors.empty() && Max(peakShown) <= kPeakTargetMb;
    md << "| measured | runs | median | max | target |\n|---|---:|---:|---:|---|\n"
       << "| spawn -> window mapped | " << mapped.size() << " | " << Fixed(Median(mapped), 1)
       << " ms | " << Fixed(Max(mapped), 1) << " ms | at most " << Fixed(kMappedTargetMs, 0)
       << " ms: " << Verdict(mappedOk) << " |\n"
       << "| peak RSS (VmHWM) at the mapping | " << peakMap.size() << " | "
       << Fixed(Median(peakMap), 1) << " MB | " << Fixed(Max(peakMap), 1) << " MB | |\n"
       << "| peak RSS (VmHWM) after 1 s shown | " << peakShown.size() << " | "
       << Fixed(Median(peakShown), 1) << " MB | " << Fixed(Max(peakShown), 1) << " MB | at most "
       << Fixed(kPeakTargetMb, 0) << " MB: " << Verdict(peakOk) << " |\n";
    for (const auto &e : errors)
        md << "- a run failed: " << e << "\n";
    return md.str();
}

} // namespace bench
