/*
 * Benchmarks the ledger on SQLite and on a private PostgreSQL server, and writes the results as
 * Markdown tables. Run times ClaimId plus MarkIssued cycles in a new ledger. Scale fills a second
 * ledger with generated rows, then times opens, HolderOf lookups, further cycles, the full Check
 * and a CSV export with its peak memory growth. MeasureLedger runs both for each backend, and
 * records a backend that could not be set up as not measured, which LedgerTargetsMet then counts
 * as a miss.
 */
#include "bench/ledgerbench.h"

#include "bench/clock.h"
#include "bench/markdown.h"
#include "bench/stats.h"
#include "ledger/ledger.h"
#include "tests/pgserver.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>

#include <sys/vfs.h>

namespace bench {

namespace {

// Target for the median claim-and-outcome cycle, both in new ledgers and at scale.
constexpr double kMedianTargetMs = 5;
// Cycles run before timing starts; they are left out of both the timings and the CPU figure.
constexpr int kWarmUpCycles = 10;

// At scale.
constexpr long long kScaleRows = 1000000;
// Target for opening a full ledger, taken as the median of kOpens tries.
constexpr double kOpenTargetMs = 1000;
constexpr double kLookupTargetMs = 2;
constexpr double kLookupGrowthTargetMs = 1; // over the same lookup in an empty ledger
// Peak RSS growth allowed while the whole ledger is exported.
constexpr double kExportRssTargetMb = 50;
constexpr int kOpens = 5;
constexpr int kLookups = 1000;
// Lookups done before timing starts and left out of the figures.
constexpr int kWarmUpLookups = 50;
constexpr int kScaleCycles = 200;

// What a Mode 0 cycle hands the ledger.
const QString kBlocks = QStringLiteral("00148C40 FF80A5F0 3C2D1E48");

// Names the file system that holds folder from statfs's type field, for the row labels. A type not
// listed here is shown as its hex value, and a failed statfs gives unknown.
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

// A series that carries only its name and the reason it was not measured.
LedgerSeries NotMeasured(const std::string &name, const std::string &error)
{
    LedgerSeries s;
    s.name = name;
    s.error = error;
    return s;
}

// Creates and opens a new ledger from the target text, then times warm-up plus cycles
// claim-and-issue pairs. Any failure stops the series and leaves its reason in error.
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
    // Opened under the name bench, the same name that FillStatement gives one row in four as its
    // desk.
    auto l = ledger::Ledger::Open(*target, QStringLiteral("bench"));
    if (!l->usable()) {
        s.error = l->reason().toStdString();
        return s;
    }
    double cpuBefore = 0;
    for (int i = 0; i < kWarmUpCycles + cycles; ++i) {
        // The CPU baseline is taken once the warm-up is over, so the CPU figure covers only the
        // counted cycles.
        if (i == kWarmUpCycles) cpuBefore = CpuMs(RUSAGE_SELF);
        // Each cycle uses a fresh 8-digit upper-case hex ID: cycle 26 claims 0A 0000001A.
        const QString data = QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper();
        const auto began = Clock::now();
        const auto claim = l->ClaimId(0, QStringLiteral("0A"), data);
        // MarkIssued runs only when the claim succeeded; both calls sit inside the timed span.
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
    // Per counted cycle; max keeps 0 cycles from dividing by zero.
    s.cpuMs = (CpuMs(RUSAGE_SELF) - cpuBefore) / std::max(cycles, 1);
    return s;
}

// Takes whatever the export writes, keeping only its count.
class Sink final : public QIODevice
{
  public:
    // Opened for writing at once, so the export can write to it straight away.
    Sink() { open(QIODevice::WriteOnly); }
    qint64 bytes = 0;

  protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Accepts every byte and only adds up the count, so the export is timed without writing a
    // file.
    qint64 writeData(const char *, qint64 n) override
    {
        bytes += n;
        return n;
    }
};

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when unknown.
long long StatusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ')[0].toLongLong();
    return -1;
}

// Starts the peak RSS (VmHWM) again from the RSS now.
bool ResetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // Succeeds only when the file opened and the one-character write went through whole.
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

QString Hex8(long long n)
{
    // Eight upper-case hex digits, zero-padded: 99 gives 00000063.
    return QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
}

// The rows a ledger of years holds: Mode 0 IDs 0A 00000001 upwards, one
// in fifty a failed write, four desks (this bench's among them).
QString FillStatement(bool postgres, long long rows)
{
    // Column list and per-row values for the fill; in the values, %1 is the row's ID expression
    // and i is the row counter.
    const QString columns = QStringLiteral(
        "mode, site, data, state, blocks, read_back, desk, reader_serial, claimed_at, "
        "finished_at, reading1");
    // Every row whose i is divisible by 50 is a failed write, and i % 4 spreads the rows over
    // bench, desk1, desk2 and desk3. The read-back and the reading both repeat 0A plus the ID.
    const QString values =
        QStringLiteral("0, '0A', %1, CASE WHEN i % 50 = 0 THEN 'error' ELSE 'issued' END,"
                       " '00148C40 FF80A5F0 3C2D1E48', '0A' || %1,"
                       " CASE i % 4 WHEN 0 THEN 'bench' ELSE 'desk' || (i % 4) END, '12345678',"
                       " '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:01.000Z', '0A' || %1");
    // PostgreSQL counts rows with generate_series and formats i with to_hex, while SQLite counts
    // with a recursive CTE and printf. Either way, the ID of row i is i in eight upper-case hex
    // digits, and %3 is the row count.
    if (postgres)
        return QStringLiteral("INSERT INTO cards (%1) SELECT %2 FROM generate_series(1, %3) AS i")
            .arg(columns, values.arg(QStringLiteral("upper(lpad(to_hex(i), 8, '0'))")))
            .arg(rows);
    return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE"
                          " i < %3) INSERT INTO cards (%1) SELECT %2 FROM n")
        .arg(columns, values.arg(QStringLiteral("printf('%08X', i)")))
        .arg(rows);
}

// The guard of the readings, as the claims of the filled rows left it.
QString FillGuardStatement()
{
    // Adds one readings row per distinct reading among the issued rows, holding how many Mode 0
    // rows carry that reading.
    return QStringLiteral("INSERT INTO readings (reading, mode0_rows, shared_rows)"
                          " SELECT reading1, count(*), 0 FROM cards WHERE state = 'issued'"
                          " AND reading1 <> '' GROUP BY reading1");
}

// Runs the fill and the guard in one transaction over a named connection of its own; error
// receives the text of the first failure.
bool FillSqlite(const QString &path, long long rows, std::string *error)
{
    const QString name = QStringLiteral("bench-fill");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("BEGIN")) && q.exec(FillStatement(false, rows)) &&
                 q.exec(FillGuardStatement()) && q.exec(QStringLiteral("COMMIT"));
            if (!ok) *error = q.lastError().text().toStdString();
            db.close();
        } else {
            *error = db.lastError().text().toStdString();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// HolderOf of IDs 0A 00000001 .. rows that the fill issued, drawn at
// random (the same draw every run); each must find a holder when `held`.
bool Lookups(ledger::Ledger &l, long long rows, bool held, std::vector<double> *ms,
             std::string *error)
{
    std::mt19937_64 draw(20);
    // Draws uniformly over 1..rows; max keeps the range valid when rows is 0 or less.
    std::uniform_int_distribution<long long> pick(1, std::max(rows, 1LL));
    for (int i = 0; i < kWarmUpLookups + kLookups; ++i) {
        long long n = pick(draw);
        // Steps a multiple of 50 down to the issued row just before it: 100 becomes 99, which is
        // ID 0A 00000063.
        if (n % 50 == 0) --n; // a failed write: its ID is free
        const cards::CardId id{"0A", Hex8(std::max(n, 1LL)).toStdString()};
        const auto began = Clock::now();
        const auto found = l.HolderOf(0, id);
        const auto ended = Clock::now();
        // A failed lookup, or a holder found or missing contrary to held, ends the run with the ID
        // in error.
        if (!found.ok || found.holder.has_value() != held) {
            *error = "lookup of 0A " + id.data + ": " +
                     (found.ok ? std::string(held ? "no holder" : "a holder")
                               : found.reason.toStdString());
            return false;
        }
        if (i >= kWarmUpLookups) ms->push_back(Ms(ended - began));
    }
    return true;
}

// Measures one ledger at scale in this order: baseline lookups in the new, empty ledger, then the
// timed fill, kOpens timed opens, lookups of filled IDs, kScaleCycles claim cycles, a full check
// and an export. The first failure stops it with error set and keeps the figures gathered so far.
LedgerScale Scale(const std::string &name, const QString &text, long long rows,
                  pgtest::PgServer *pg, const QString &database)
{
    LedgerScale s;
    s.name = name;
    QString why;
    const auto target = ledger::ParseTarget(text, &why);
    if (!target || !ledger::Ledger::Create(*target, &why)) {
        s.error = why.toStdString();
        return s;
    }
    {
        // The empty ledger's handle goes out of scope before the fill writes to the same database.
        auto empty = ledger::Ledger::Open(*target, QStringLiteral("bench"));
        // With held false, every drawn ID in the empty ledger must come back without a holder.
        if (!Lookups(*empty, rows, false, &s.lookupEmptyMs, &s.error)) return s;
    }

    auto began = Clock::now();
    if (pg) {
        // Fill, guard and ANALYZE (which refreshes PostgreSQL's planner statistics after the bulk
        // insert) run through the server's own connection, and the first failure stops the scale
        // run.
        if (!pg->Exec(database, FillStatement(true, rows), &why) ||
            !pg->Exec(database, FillGuardStatement(), &why) ||
            !pg->Exec(database, QStringLiteral("ANALYZE"), &why)) {
            s.error = "fill: " + why.toStdString();
            return s;
        }
    } else if (!FillSqlite(target->path, rows, &s.error)) {
        s.error = "fill: " + s.error;
        return s;
    }
    // fillS covers only the fill statements; rows is set only once the fill has succeeded.
    s.fillS = Ms(Clock::now() - began) / 1000;
    s.rows = rows;

    for (int i = 0; i < kOpens; ++i) {
        began = Clock::now();
        // Each open is timed on its own and must be usable; the handles are not kept.
        auto l = ledger::Ledger::Open(*target, QStringLiteral("bench"));
        s.openMs.push_back(Ms(Clock::now() - began));
        if (!l->usable()) {
            s.error = l->reason().toStdString();
            return s;
        }
    }
    auto l = ledger::Ledger::Open(*target, QStringLiteral("bench"));
    if (!Lookups(*l, rows, true, &s.lookupMs, &s.error)) return s;

    for (int i = 0; i < kWarmUpCycles + kScaleCycles; ++i) {
        const QString data = Hex8(i);
        began = Clock::now();
        // Site 0B keeps these claims apart from the filled rows, which all carry site 0A.
        const auto claim = l->ClaimId(0, QStringLiteral("0B"), data);
        const bool issued = claim.result == ledger::Ledger::Claim::Result::Claimed &&
                            l->MarkIssued(claim.id, QStringLiteral("0B") + data, kBlocks,
                                          QStringLiteral("12345678"), &why);
        const auto ended = Clock::now();
        if (!issued) {
            s.error = "cycle " + std::to_string(i + 1) +
                      " failed: " + (claim.reason.isEmpty() ? why : claim.reason).toStdString();
            return s;
        }
        if (i >= kWarmUpCycles) s.cycleMs.push_back(Ms(ended - began));
    }
    // The row count now includes the 210 claimed rows: 10 warm-up cycles and 200 counted ones.
    s.rows += kWarmUpCycles + kScaleCycles;

    began = Clock::now();
    const auto check = l->Check();
    s.checkS = Ms(Clock::now() - began) / 1000;
    // Faults and notes both count as findings, and any finding stops the run.
    const QStringList findings = check.faults + check.notes;
    s.checkFindings = findings.size();
    if (!findings.isEmpty()) {
        s.error = "the check found: " + findings.first().toStdString();
        return s;
    }

    Sink sink;
    if (!ResetPeakRss()) {
        s.error = "the peak RSS cannot be reset (/proc/self/clear_refs)";
        return s;
    }
    // RSS before the export; the growth is the peak during the export less this value, converted
    // from kB to MB.
    const long long before = StatusKb("VmRSS");
    began = Clock::now();
    if (!l->ExportCsv(sink, &why)) {
        s.error = "export: " + why.toStdString();
        return s;
    }
    s.exportS = Ms(Clock::now() - began) / 1000;
    s.exportMb = double(sink.bytes) / (1024 * 1024);
    s.exportRssGrowthMb = double(StatusKb("VmHWM") - before) / 1024;
    return s;
}

long long ScaleRows()
{
    bool ok = false;
    const long long rows = qEnvironmentVariableIntValue("ORVEL_BENCH_LEDGER_ROWS", &ok);
    // Uses ORVEL_BENCH_LEDGER_ROWS when it holds a positive integer, and kScaleRows otherwise.
    return ok && rows > 0 ? rows : kScaleRows;
}

bool ScaleMet(const LedgerScale &s)
{
    // Met only with no error and every target reached: the open, cycle and lookup medians, the
    // lookup growth over the empty ledger, and the export's RSS growth.
    return s.error.empty() && Median(s.openMs) <= kOpenTargetMs &&
           Median(s.cycleMs) <= kMedianTargetMs && Median(s.lookupMs) <= kLookupTargetMs &&
           Median(s.lookupMs) - Median(s.lookupEmptyMs) <= kLookupGrowthTargetMs &&
           s.exportRssGrowthMb <= kExportRssTargetMb;
}

} // namespace

// Runs SQLite first, cycles and then scale, on files in folder; then it runs a private PostgreSQL
// server with a separate database for each measurement.
LedgerFigures MeasureLedger(int cycles, const QString &folder)
{
    LedgerFigures out;
    const long long rows = ScaleRows();
    // The label names the file system under folder, on which the SQLite timings were taken.
    const std::string sqlite = "SQLite, WAL, synchronous=FULL, file on " + FileSystem(folder);
    out.cycles.push_back(Run(sqlite, folder + QStringLiteral("/bench-ledger.db"), cycles));
    std::cout << "ledger at " << rows << " rows, SQLite ..." << std::endl;
    out.scale.push_back(
        Scale(sqlite, folder + QStringLiteral("/bench-scale.db"), rows, nullptr, QString()));

    pgtest::PgServer pg;
    QString why;
    std::string name = "PostgreSQL, private server on a Unix socket";
    if (!pg.Start(&why)) {
        const std::string error = "the private server did not start: " + why.toStdString();
        out.cycles.push_back(NotMeasured(name, error));
        // If the server did not start, both PostgreSQL entries are recorded as not measured with
        // that error, and nothing else runs.
        out.scale.push_back(LedgerScale{name, 0, 0, {}, {}, {}, {}, 0, 0, 0, 0, 0, error});
        return out;
    }
    QVariant version;
    // When the query answers, the version goes into the name; otherwise the name is used without
    // it.
    if (pg.Exec(QStringLiteral("postgres"), QStringLiteral("SHOW server_version"), nullptr,
                &version))
        name =
            "PostgreSQL " + version.toString().toStdString() + ", private server on a Unix socket";
    const QString uri = pg.CreateDatabase(QStringLiteral("bench"), &why);
    // An empty URI means the database could not be created, and why holds the reason.
    out.cycles.push_back(uri.isEmpty() ? NotMeasured(name, why.toStdString())
                                       : Run(name, uri, cycles));
    const QString scaleUri = pg.CreateDatabase(QStringLiteral("benchscale"), &why);
    std::cout << "ledger at " << rows << " rows, PostgreSQL ..." << std::endl;
    if (scaleUri.isEmpty())
        out.scale.push_back(
            LedgerScale{name, 0, 0, {}, {}, {}, {}, 0, 0, 0, 0, 0, why.toStdString()});
    else
        out.scale.push_back(Scale(name, scaleUri, rows, &pg, QStringLiteral("benchscale")));
    return out;
}

// Writes the two Markdown sections, the per-cycle timings and the at-scale table, each followed by
// the reasons for any entry that was not measured.
std::string LedgerReport(const LedgerFigures &figures)
{
    const std::vector<LedgerSeries> &series = figures.cycles;
    std::ostringstream md;
    md << "\n### Ledger per write cycle\n\n"
          "| ledger | cycles | median ms | p99 ms | max ms | CPU ms | target |\n"
          "|---|---:|---:|---:|---:|---:|---|\n";
    for (const LedgerSeries &s : series) {
        if (!s.error.empty()) {
            // An unmeasured entry keeps its row, showing how many cycles were gathered before the
            // failure.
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

    md << "\n### Ledger at scale\n\n"
          "| ledger | rows | fill s | open median ms (max) | claim + outcome median ms (p99) | "
          "lookup median ms (p99) | lookup in the empty ledger, median ms | full check s | "
          "export s (MB) | export RSS growth MB | targets |\n"
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const LedgerScale &s : figures.scale) {
        if (!s.error.empty()) {
            md << "| " << s.name << " | " << s.rows << " | | | | | | | | | **not measured** |\n";
            continue;
        }
        const double lookup = Median(s.lookupMs);
        const double empty = Median(s.lookupEmptyMs);
        md << "| " << s.name << " | " << s.rows << " | " << Fixed(s.fillS, 1) << " | "
           << Fixed(Median(s.openMs), 1) << " (" << Fixed(Max(s.openMs), 1) << ") | "
           << Fixed(Median(s.cycleMs), 2) << " (" << Fixed(Percentile(s.cycleMs, 99), 2) << ") | "
           << Fixed(lookup, 3) << " (" << Fixed(Percentile(s.lookupMs, 99), 3) << ") | "
           << Fixed(empty, 3) << " | " << Fixed(s.checkS, 2) << " | " << Fixed(s.exportS, 2) << " ("
           << Fixed(s.exportMb, 0) << ") | " << Fixed(s.exportRssGrowthMb, 1) << " | open "
           << Verdict(Median(s.openMs) <= kOpenTargetMs) << ", claim + outcome "
           << Verdict(Median(s.cycleMs) <= kMedianTargetMs) << ", lookup "
           << Verdict(lookup <= kLookupTargetMs && lookup - empty <= kLookupGrowthTargetMs)
           << ", export " << Verdict(s.exportRssGrowthMb <= kExportRssTargetMb) << " |\n";
    }
    md << "\nThe same ledgers filled with generated rows in one transaction (a recursive CTE, "
          "`generate_series` and `ANALYZE` on PostgreSQL): Mode 0 IDs, one in fifty a failed "
          "write, four desks, and the guard of their readings. Each claim counts its reading "
          "into the guard and checks the key's definitions in its own transaction. Open: "
          "`Ledger::Open` with its checks of the key's definitions, "
       << kOpens << " times (target: median at most " << Fixed(kOpenTargetMs, 0)
       << " ms). Claim + outcome: " << kScaleCycles << " cycles of `ClaimId` and `MarkIssued` "
       << "(target: median at most " << Fixed(kMedianTargetMs, 0) << " ms). Lookup: `HolderOf` of "
       << kLookups << " IDs drawn at random from the ledger, "
       << "after " << kWarmUpLookups << " uncounted, and the same draw in the ledger while it "
       << "was empty (target: median at most " << Fixed(kLookupTargetMs, 0) << " ms, and within "
       << Fixed(kLookupGrowthTargetMs, 0)
       << " ms of the empty ledger's). Full check: `Ledger::Check` (`--check-ledger`), "
          "measured. Export: `ExportCsv` into a sink that keeps only the byte count; RSS growth "
          "is this process's peak RSS (`VmHWM`, reset through `/proc/self/clear_refs` first) "
          "less its RSS before (target: at most "
       << Fixed(kExportRssTargetMb, 0) << " MB).\n";
    for (const LedgerScale &s : figures.scale)
        if (!s.error.empty()) md << "- " << s.name << ": " << s.error << "\n";
    return md.str();
}

bool LedgerTargetsMet(const LedgerFigures &figures)
{
    // Unlike the idle target, an entry that was not measured fails here, as does any median above
    // kMedianTargetMs.
    for (const LedgerSeries &s : figures.cycles)
        if (!s.error.empty() || Median(s.ms) > kMedianTargetMs) return false;
    for (const LedgerScale &s : figures.scale)
        if (!ScaleMet(s)) return false;
    return true;
}

} // namespace bench
