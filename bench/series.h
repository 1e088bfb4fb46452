#pragma once
// A timed routine's runs, each against its floor, and the results' table of
// such routines with its ratio targets.

#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Series
{
    explicit Series(std::string title, bool judge = true) : name(std::move(title)), judged(judge) {}

    std::string name;
    std::vector<double> ms;
    std::vector<double> floors;
    std::vector<double> ratios;
    int failures = 0;
    std::vector<std::string> notes;
    bool judged; // held against the targets, or only shown

    void Add(double took, double floor)
    {
        ms.push_back(took);
        floors.push_back(floor);
        ratios.push_back(took / floor);
    }
};

// A series not judged meets them.
bool RatioTargetsMet(const Series &s);

// "| routine | runs | median ms | ..." with one row a series.
std::string RoutineTable(const std::vector<const Series *> &rows);
// The ratio and its targets, one sentence.
std::string RatioTargets();
// The series' notes, "- name: note" each.
std::string RoutineNotes(const std::vector<const Series *> &rows);

} // namespace bench
