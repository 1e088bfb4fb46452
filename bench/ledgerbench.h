#pragma once
// What the ledger adds to a write cycle: a claim before the first block and
// the issued row after the read-back, timed against a new SQLite file and
// against a new database on a private PostgreSQL server.

#include <QString>

#include <string>
#include <vector>

namespace bench {

struct LedgerSeries
{
    std::string name;
    std::vector<double> ms; // one per counted cycle
    double cpuMs = 0;       // this process's CPU time per counted cycle
    std::string error;      // why the series could not be taken or stopped
};

// cycles counted cycles per backend, after a few uncounted ones that
// prepare the statements. The SQLite file goes into folder.
std::vector<LedgerSeries> MeasureLedger(int cycles, const QString &folder);

// The Markdown section of the results.
std::string LedgerReport(const std::vector<LedgerSeries> &series);
bool LedgerTargetsMet(const std::vector<LedgerSeries> &series);

} // namespace bench
