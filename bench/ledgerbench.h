#pragma once
// What the ledger adds to a write cycle: a claim before the first block and
// the issued row after the read-back, timed against a new SQLite file and
// against a new database on a private PostgreSQL server; and how the ledger
// scales: the same ledgers filled to a million rows, where a claim with its
// outcome, the open, the one-ID lookup, the full check and the export are
// timed again.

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

// One backend at scale.
struct LedgerScale
{
    std::string name;
    long long rows = 0;                // rows in the ledger while measured
    double fillS = 0;                  // one transaction of generated rows
    std::vector<double> openMs;        // Ledger::Open with its checks
    std::vector<double> cycleMs;       // ClaimId + MarkIssued
    std::vector<double> lookupMs;      // HolderOf of IDs in the ledger
    std::vector<double> lookupEmptyMs; // HolderOf in the same ledger, empty
    double checkS = 0;                 // Ledger::Check
    long long checkFindings = 0;
    double exportS = 0;           // ExportCsv into a sink
    double exportMb = 0;          // the CSV's size
    double exportRssGrowthMb = 0; // peak RSS during the export less RSS before
    std::string error;
};

struct LedgerFigures
{
    std::vector<LedgerSeries> cycles;
    std::vector<LedgerScale> scale;
};

// cycles counted cycles per backend, after a few uncounted ones that
// prepare the statements, on new ledgers; then the scale figures, on
// ledgers of 1,000,000 rows (ORVEL_BENCH_LEDGER_ROWS another count). The
// SQLite files go into folder.
LedgerFigures MeasureLedger(int cycles, const QString &folder);

// The Markdown sections of the results.
std::string LedgerReport(const LedgerFigures &figures);
bool LedgerTargetsMet(const LedgerFigures &figures);

} // namespace bench
