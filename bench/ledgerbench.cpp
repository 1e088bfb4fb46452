#include "bench/ledgerbench.h"

#include "bench/clock.h"
#include "bench/markdown.h"
#include "bench/stats.h"
#include "ledger/ledger.h"
#include "tests/pgserver.h"

#include <QVariant>

#include <algorithm>
#include <sstream>

#include <sys/vfs.h>

namespace bench {

namespace {

constexpr double kMedianTargetMs = 5;
constexpr int kWarmUpCycles = 10;

// What a Mode 0 cycle hands the ledger.
const QString kBlocks = QStringLiteral("00148C40 FF80A5F0 3C2D1E48");

std::string FileSystem(const QString &folder)
{
    struct statfs fs = {};
    if (statfs(folder.toLocal8Bit().constData(), &fs) != 0) return "unknown";
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:
        return "ext4";
    case 0x01021994:
        return "tmpfs";
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    case 0x794C7630:
        return "overlayfs";
    default:
        return "file system 0x" + QString::number(qulonglong(fs.f_type), 16).toStdString();
    }
}

LedgerSeries NotMeasured(const std::string &name, const std::string &error)
{
    LedgerSeries s;
    s.name = name;
    s.error = error;
    return s;
}

LedgerSeries Run(const std::string &name, const QString &text, int cycles)
{
    LedgerSeries s;
    s.name = name;
    QString why;
    const auto target = ledger::ParseTarget(text, &why);
    if (!target) {
        s.error = why.toStdString();
        return s;
    }
    if (!ledger::Ledger::Create(*target, &why)) {
        s.error = why.toStdString();
        return s;
    }
    auto l = ledger::Ledger::Open(*target, QStringLiteral("bench"));
    if (!l->usable()) {
        s.error = l->reason().toStdString();
        return s;
    }
    double cpuBefore = 0;
    for (int i = 0; i < kWarmUpCycles + cycles; ++i) {
        if (i == kWarmUpCycles) cpuBefore = CpuMs(RUSAGE_SELF);
        const QString data = QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper();
        const auto began = Clock::now();
        const auto claim = l->ClaimId(0, QStringLiteral("0A"), data);
        const bool issued = claim.result == ledger::Ledger::Claim::Result::Claimed &&
                            l->MarkIssued(claim.id, QStringLiteral("0A") + data, kBlocks,
                                          QStringLiteral("12345678"), &why);
        const auto ended = Clock::now();
        if (!issued) {
            s.error = "cycle " + std::to_string(i + 1) +
                      " failed: " + (claim.reason.isEmpty() ? why : claim.reason).toStdString();
            return s;
        }
        if (i >= kWarmUpCycles) s.ms.push_back(Ms(ended - began));
    }
    s.cpuMs = (CpuMs(RUSAGE_SELF) - cpuBefore) / std::max(cycles, 1);
    return s;
}

} // namespace

std::vector<LedgerSeries> MeasureLedger(int cycles, const QString &folder)
{
    std::vector<LedgerSeries> out;
    out.push_back(Run("SQLite, WAL, synchronous=FULL, file on " + FileSystem(folder),
                      folder + QStringLiteral("/bench-ledger.db"), cycles));

    pgtest::PgServer pg;
    QString why;
    std::string name = "PostgreSQL, private server on a Unix socket";
    if (!pg.Start(&why)) {
        out.push_back(NotMeasured(name, "the private server did not start: " + why.toStdString()));
        return out;
    }
    QVariant version;
    if (pg.Exec(QStringLiteral("postgres"), QStringLiteral("SHOW server_version"), nullptr,
                &version))
        name =
            "PostgreSQL " + version.toString().toStdString() + ", private server on a Unix socket";
    const QString uri = pg.CreateDatabase(QStringLiteral("bench"), &why);
    if (uri.isEmpty()) {
        out.push_back(NotMeasured(name, why.toStdString()));
        return out;
    }
    out.push_back(Run(name, uri, cycles));
    return out;
}

std::string LedgerReport(const std::vector<LedgerSeries> &series)
{
    std::ostringstream md;
    md << "\n### Ledger per write cycle\n\n"
          "| ledger | cycles | median ms | p99 ms | max ms | CPU ms | target |\n"
          "|---|---:|---:|---:|---:|---:|---|\n";
    for (const LedgerSeries &s : series) {
        if (!s.error.empty()) {
            md << "| " << s.name << " | " << s.ms.size() << " | | | | | **not measured** |\n";
            continue;
        }
        const double median = Median(s.ms);
        md << "| " << s.name << " | " << s.ms.size() << " | " << Fixed(median, 2) << " | "
           << Fixed(Percentile(s.ms, 99), 2) << " | " << Fixed(Max(s.ms), 2) << " | "
           << Fixed(s.cpuMs, 2) << " | median at most " << Fixed(kMedianTargetMs, 0)
           << " ms: " << Verdict(median <= kMedianTargetMs) << " |\n";
    }
    md << "\nOne cycle: `ClaimId` (one INSERT in its own transaction) and `MarkIssued` (one "
          "UPDATE), as a Mode 0 write records its card; each a commit that waits for the disk. "
          "New ledgers, one desk, after "
       << kWarmUpCycles
       << " uncounted cycles. CPU: this process's user and system time per cycle (the "
          "PostgreSQL server's own is not in it).\n";
    for (const LedgerSeries &s : series)
        if (!s.error.empty()) md << "- " << s.name << ": " << s.error << "\n";
    return md.str();
}

bool LedgerTargetsMet(const std::vector<LedgerSeries> &series)
{
    for (const LedgerSeries &s : series)
        if (!s.error.empty() || Median(s.ms) > kMedianTargetMs) return false;
    return true;
}

} // namespace bench
