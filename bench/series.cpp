/*
 * Judges a series' per-run ratios against fixed limits and formats series as markdown table rows,
 * one sentence of targets, and a list of notes.
 */
#include "bench/series.h"

#include "bench/markdown.h"
#include "bench/stats.h"

#include <sstream>

namespace bench {
namespace {

// The median may be at most 3% over the floor and the 95th percentile at most 5%; a run under
// 0.995 of its floor counts as missed.
constexpr double kMedianRatioTarget = 1.03;
constexpr double kP95RatioTarget = 1.05;
constexpr double kLowestRatio = 0.995;

// Each missed check is listed in order: a median of 1.04 with one failure gives "**missed: median
// 1 failed**", and nothing missed gives "met".
std::string RatioVerdict(const Series &s)
{
    std::vector<std::string> missed;
    if (Median(s.ratios) > kMedianRatioTarget) missed.push_back("median");
    if (Percentile(s.ratios, 95) > kP95RatioTarget) missed.push_back("p95");
    if (Min(s.ratios) < kLowestRatio) missed.push_back("below floor");
    if (s.failures) missed.push_back(std::to_string(s.failures) + " failed");
    if (missed.empty()) return "met";
    std::string out = "**missed:";
    for (const auto &m : missed)
        out += " " + m;
    return out + "**";
}

} // namespace

bool RatioTargetsMet(const Series &s)
{
    // Unjudged series pass outright; judged ones pass only when the verdict is exactly "met".
    return !s.judged || RatioVerdict(s) == "met";
}

std::string RoutineTable(const std::vector<const Series *> &rows)
{
    std::ostringstream md;
    md << "| routine | runs | median ms | p95 ms | floor ms (median) | median ratio | p95 ratio "
          "| lowest ratio | targets |\n"
          "|---|---:|---:|---:|---:|---:|---:|---:|---|\n";
    // Unjudged rows show "(for reference)" instead of a verdict but still show their ratios.
    for (const Series *s : rows)
        md << "| " << s->name << " | " << s->ms.size() << " | " << Fixed(Median(s->ms), 1) << " | "
           << Fixed(Percentile(s->ms, 95), 1) << " | " << Fixed(Median(s->floors), 1) << " | "
           << Fixed(Median(s->ratios), 4) << " | " << Fixed(Percentile(s->ratios, 95), 4) << " | "
           << Fixed(Min(s->ratios), 4) << " | "
           << (s->judged ? RatioVerdict(*s) : std::string("(for reference)")) << " |\n";
    return md.str();
}

std::string RatioTargets()
{
    return "Ratio = measured time / floor, per run. Targets: median ratio at most " +
           Fixed(kMedianRatioTarget, 2) + ", 95th percentile at most " + Fixed(kP95RatioTarget, 2) +
           ", no run below " + Fixed(kLowestRatio, 3) +
           " (a lower ratio would mean a required pause or tone was cut short).\n";
}

std::string RoutineNotes(const std::vector<const Series *> &rows)
{
    std::string out;
    for (const Series *s : rows)
        for (const auto &n : s->notes)
            out += "- " + s->name + ": " + n + "\n";
    return out;
}

} // namespace bench
