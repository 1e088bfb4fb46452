// orvel-bench: drives the real window (offscreen) against the simulated
// reader on a pseudo-terminal, paced at the line's speed, and measures what
// the operator waits for: write cycles, connect, a poll, a Mode 3 read,
// disconnect, the tone, the answer-to-return latency of an exchange, the
// CPU used while idle, a batch with swaps, the real program's start-up and
// the ledger. Each bench is a file of its own; this one reads the command
// line, runs them in order and writes the Markdown report. See
// bench/README.md.

#include "app/timerslack.h"
#include "bench/connectbench.h"
#include "bench/idlebench.h"
#include "bench/latencybench.h"
#include "bench/ledgerbench.h"
#include "bench/machine.h"
#include "bench/markdown.h"
#include "bench/mode3bench.h"
#include "bench/pacebench.h"
#include "bench/pollbench.h"
#include "bench/rig.h"
#include "bench/startbench.h"
#include "bench/tonebench.h"
#include "bench/writebench.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Settings from the command line; each default here matches the one the usage text states.
struct Options
{
    int cycles = 20;
    int answerDelayMs = 5;
    int connects = 5;
    int tones = 10;
    int latencySamples = 300;
    int idleSeconds = 30;
    int startRuns = 10;
    // Only --ledger 0 skips the ledger; the write rows with a ledger still use cycles for their
    // count.
    int ledgerCycles = 200;
    int paceCards = 12;
    // When both flags are given, ledgerOnly is checked first in main and wins.
    bool ledgerOnly = false;
    bool stationOnly = false;
    std::string out;
    std::string command = "orvel-bench";
    std::string commit;
    // The defaults for the two executables come from the ORVEL_CARD_WRITE_EXE and
    // ORVEL_READER_SIM_EXE macros.
    std::string appExe = ORVEL_CARD_WRITE_EXE;
    std::string simExe = ORVEL_READER_SIM_EXE;
};

constexpr const char *kUsage =
    "Usage: orvel-bench [options]\n"
    "  --cycles N          write cycles per mode, also polls and Mode 3 reads (default 20)\n"
    "  --answer-delay MS   the simulated reader's pause before each answer (default 5)\n"
    "  --connects N        connect/disconnect pairs (default 5)\n"
    "  --latency N         exchanges timed from the answer's CR (default 300)\n"
    "  --idle S            seconds of idle CPU measurement (default 30, 0 skips)\n"
    "  --start-runs N      start-ups of the real program on the X display (default 10, 0 "
    "skips)\n"
    "  --ledger N          ledger cycles per backend, SQLite and PostgreSQL (default 200, 0 "
    "skips)\n"
    "  --pace-cards N      cards of the batch with swaps, window and station (default 12, "
    "0 skips)\n"
    "  --ledger-only       only the ledger figures, printed; no window, no results file\n"
    "  --station-only      only the station's pace at each swap (--pace-cards each), "
    "printed\n"
    "  --out FILE          write the Markdown report there as well\n"
    "  --command TEXT      the command named in the report\n"
    "  --commit TEXT       the source revision named in the report\n";

// Fills opt from argv and returns false on an unknown option, a missing value, a value that is not
// a number or one below its minimum. The caller then exits with 2.
bool ParseOptions(int argc, char **argv, Options &opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value whatever it looks like, so "--out --cycles" sets
        // out to "--cycles". It fails only when the option is last.
        auto text = [&](std::string &to) {
            if (i + 1 >= argc) return false;
            to = argv[++i];
            return true;
        };
        auto number = [&](int &to, int low) {
            std::string v;
            if (!text(v)) return false;
            try {
                to = std::stoi(v);
            } catch (...) {
                return false;
            }
            // A number out of int range makes stoi throw and fails here as well. The minimum is 1
            // for counts that cannot be skipped and 0 for those where 0 skips, e.g. "--cycles 0"
            // fails but "--idle 0" passes.
            return to >= low;
        };
        bool ok = true;
        // Help prints and exits at once, so options after it are never checked.
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (arg == "--cycles")
            ok = number(opt.cycles, 1);
        else if (arg == "--answer-delay")
            ok = number(opt.answerDelayMs, 0);
        else if (arg == "--connects")
            ok = number(opt.connects, 1);
        else if (arg == "--latency")
            ok = number(opt.latencySamples, 1);
        else if (arg == "--idle")
            ok = number(opt.idleSeconds, 0);
        else if (arg == "--start-runs")
            ok = number(opt.startRuns, 0);
        else if (arg == "--ledger")
            ok = number(opt.ledgerCycles, 0);
        else if (arg == "--pace-cards")
            ok = number(opt.paceCards, 0);
        else if (arg == "--ledger-only")
            opt.ledgerOnly = true;
        else if (arg == "--station-only")
            opt.stationOnly = true;
        else if (arg == "--out")
            ok = text(opt.out);
        else if (arg == "--command")
            ok = text(opt.command);
        else if (arg == "--commit")
            ok = text(opt.commit);
        else
            ok = false;
        if (!ok) {
            std::cerr << "orvel-bench: bad option " << arg << "\n" << kUsage;
            return false;
        }
    }
    return true;
}

// The window part of the report, whether every target in it was met, and the names of the figures
// skipped, for the summary line.
struct WindowRun
{
    std::string body;
    bool met = false;
    std::vector<std::string> notMeasured;
};

// Every figure taken with the window, in the order they are taken, and
// their part of the report; nothing when the window cannot reach the
// simulated reader.
std::optional<WindowRun> RunWithWindow(const Options &opt, const QString &folder)
{
    // The tones and the connect/disconnect pairs are measured before the rig is connected for the
    // remaining figures.
    bench::Rig rig(opt.answerDelayMs);
    const bench::ToneTimes tones = bench::MeasureTones(rig.Beeper(), opt.tones);
    const bench::ConnectFigures connects = bench::MeasureConnects(rig, opt.connects);
    if (!rig.Connect()) {
        std::cerr << "orvel-bench: cannot connect to the simulated reader\n";
        return std::nullopt;
    }
    // The quickest Mode 0 floor is derived from the baud, so a line without a positive rate stops
    // the run.
    if (rig.LineBaud() <= 0) {
        std::cerr << "orvel-bench: the line has no baud rate\n";
        return std::nullopt;
    }
    const double quickestFloor = bench::QuickestMode0FloorMs(rig.LineBaud());
    const bench::Series poll = bench::MeasurePolls(rig, opt.cycles);
    std::vector<bench::Series> writes = bench::MeasureWrites(rig, opt.cycles);
    const bench::Mode3Figures mode3 = bench::MeasureMode3(rig, opt.cycles);
    // Mode 3's write series joins the write rows, so it sits in the same table and is judged by
    // the same ratio targets.
    writes.push_back(mode3.write);
    const bench::Latency latency = bench::MeasureLatency(rig, opt.latencySamples);
    // The pace first: the ledger rows leave the window recording in a ledger.
    const std::vector<bench::PaceRun> pace =
        bench::MeasurePace(rig, opt.paceCards, opt.answerDelayMs);
    // Appended after the pace, so these ledger write rows follow the other write rows in the
    // table.
    if (opt.ledgerCycles > 0)
        for (bench::Series &s : bench::MeasureLedgerWrites(rig, opt.cycles, folder))
            writes.push_back(std::move(s));
    rig.Disconnect();
    // Idle CPU and start-up are taken only after the line is disconnected.
    const bench::Idle idle =
        bench::MeasureIdle(rig, opt.idleSeconds, opt.simExe, opt.answerDelayMs, folder);
    const bench::StartFigures start = bench::MeasureStart(opt.appExe, opt.startRuns);

    // Pointers into writes, connects, poll, mode3 and latency; they stay valid only while those
    // locals live, which covers this function. Their order is the row order of the routine table.
    std::vector<const bench::Series *> rows;
    for (const bench::Series &s : writes)
        rows.push_back(&s);
    for (const bench::Series *s :
         {&connects.connect, &poll, &mode3.read, &connects.disconnect, &latency.exchange})
        rows.push_back(s);

    WindowRun run;
    std::ostringstream md;
    md << bench::RoutineTable(rows) << "\n"
       << bench::RatioTargets() << "The line: " << rig.LineBaud() << " baud, "
       << bench::kBitsPerByte << " bits a byte = " << bench::Fixed(rig.Line().byteMs, 3)
       << " ms a byte; the reader answers after " << opt.answerDelayMs
       << " ms. With instant answers a Mode 0 cycle that matches at the first read-back has a "
          "floor of "
       << bench::Fixed(quickestFloor, 1) << " ms.\n"
       << bench::RoutineNotes(rows) << bench::PaceSection(pace) << bench::ToneReport(tones)
       << bench::LatencyReport(latency, rig) << bench::IdleReport(idle)
       << bench::StartReport(start);
    run.body = md.str();
    // The window part counts as met only when every routine row meets its ratio targets and the
    // latency, pace, idle and start-up targets all hold.
    run.met = std::all_of(rows.begin(), rows.end(),
                          [](const bench::Series *s) { return bench::RatioTargetsMet(*s); }) &&
              bench::LatencyTargetMet(latency) && bench::PaceTargetsMet(pace) &&
              bench::IdleTargetMet(idle) && bench::StartTargetsMet(start);
    // A skipped figure is listed by name in the summary rather than failing it, e.g. --start-runs
    // 0 leaves start.runs empty and adds "start-up".
    if (!idle.done) run.notMeasured.push_back("idle CPU");
    if (start.runs.empty()) run.notMeasured.push_back("start-up");
    return run;
}

// The report's list of run conditions. The time is UTC in ISO form, and the source part is left
// out when no --commit was given.
std::string Header(const Options &opt, const std::string &loadBefore, const std::string &loadAfter)
{
    std::ostringstream md;
    md << "- Command: `" << opt.command << "`\n"
       << "- Taken: " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()
       << (opt.commit.empty() ? std::string() : ", source " + opt.commit) << "\n"
       << "- Machine: " << bench::MachineName() << "\n"
       << "- Load average (1, 5, 15 min): " << loadBefore << " before, " << loadAfter << " after\n"
       << "- Window: the real `TfrmMain` on Qt's offscreen platform, handlers called as the "
          "controls' signals would; the reader: the simulated reader on a pseudo-terminal, "
          "answers paced at the line's byte time\n"
       << "- Tones: the real ALSA beeper; " << bench::SoundDevices()
       << " (without one the beeper waits the tone's length in silence)\n";
    return md.str();
}

// Joins with ", ", e.g. {"idle CPU", "ledger"} gives "idle CPU, ledger"; an empty list gives "".
std::string Joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

} // namespace

// Exit codes: 0 when every target is met, 3 when some are missed, 2 for a bad command line, 1 when
// the run cannot be set up or the report cannot be written.
int main(int argc, char **argv)
{
    // As the program does, so that the figures are the program's.
    app::TightenTimerSlack();
    Options opt;
    if (!ParseOptions(argc, argv, opt)) return 2;

    // The bench's own window is offscreen; the start-up runs use the display.
    std::vector<char *> qtArgs = {argv[0], const_cast<char *>("-platform"),
                                  const_cast<char *>("offscreen")};
    // QApplication keeps a reference to argc, so qtArgc and qtArgs must outlive app, which they do
    // as locals of main.
    int qtArgc = static_cast<int>(qtArgs.size());
    QApplication app(qtArgc, qtArgs.data());
    QApplication::setApplicationName(QStringLiteral("ORVEL Card Write"));
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setWindowIcon(TfrmMain::Icon());

    // The temporary folder holds the SQLite ledgers and the settings store, and is removed with
    // dir when main returns.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::cerr << "orvel-bench: no temporary folder\n";
        return 1;
    }
    if (opt.ledgerOnly) {
        // At least one cycle is taken even with --ledger 0. The process returns before the window,
        // the settings store or any results file is touched.
        const auto ledger = bench::MeasureLedger(std::max(opt.ledgerCycles, 1), dir.path());
        std::cout << bench::LedgerReport(ledger);
        return bench::LedgerTargetsMet(ledger) ? 0 : 3;
    }

    if (opt.stationOnly) {
        AlsaBeeper beeper;
        // The station pace needs at least two cards, so a smaller --pace-cards is raised to 2.
        const auto runs =
            bench::MeasureStationPaces(std::max(opt.paceCards, 2), opt.answerDelayMs, beeper);
        std::cout << bench::StationPaceReport(runs);
        return bench::StationPaceTargetsMet(runs) ? 0 : 3;
    }

    // A settings store of our own: connects write to it.
    qputenv("ORVEL_CARD_WRITE_STORE", dir.filePath(QStringLiteral("settings.reg")).toLocal8Bit());

    // Load is read before the window run and again when the header is built, after every figure,
    // so a busy machine shows in the report.
    const std::string loadBefore = bench::LoadAverage();
    const std::optional<WindowRun> run = RunWithWindow(opt, dir.path());
    if (!run) return 1;
    std::string body = run->body;
    bool met = run->met;
    std::vector<std::string> notMeasured = run->notMeasured;
    // The ledger figures are taken after the window part and added at the end of the body.
    // Skipping them only lists "ledger" as not measured.
    if (opt.ledgerCycles > 0) {
        std::cout << "ledger cycles ..." << std::endl;
        const auto ledger = bench::MeasureLedger(opt.ledgerCycles, dir.path());
        body += bench::LedgerReport(ledger);
        met = met && bench::LedgerTargetsMet(ledger);
    } else {
        notMeasured.push_back("ledger");
    }
    // The summary line, e.g. met with only start-up skipped gives "All targets met; not measured:
    // start-up.".
    const std::string report =
        "# Benchmark results\n\n" + Header(opt, loadBefore, bench::LoadAverage()) + "\n" +
        (met ? "All targets met" : "**Some targets were missed** (marked below)") +
        (notMeasured.empty() ? std::string(".") : "; not measured: " + Joined(notMeasured) + ".") +
        "\n\n" + body;
    std::cout << "\n" << report;
    if (!opt.out.empty()) {
        // The soak's figures share the file; they come from another run and
        // are kept as they stand.
        std::string kept;
        {
            // A file that does not exist yet reads as empty text, so nothing is kept.
            std::ifstream previous(opt.out);
            const std::string text((std::istreambuf_iterator<char>(previous)),
                                   std::istreambuf_iterator<char>());
            // Everything from the "\n## Soak" heading to the end is kept and written after the new
            // report; all that comes before it is replaced.
            if (const auto at = text.find("\n## Soak"); at != std::string::npos)
                kept = text.substr(at);
        }
        // Opening truncates the file, which is why the soak part was read into kept first.
        std::ofstream out(opt.out);
        out << report << kept;
        // Checked after the write, so a failure to open and a failed write both end with exit code
        // 1.
        if (!out) {
            std::cerr << "orvel-bench: cannot write " << opt.out << "\n";
            return 1;
        }
    }
    std::cout << (met ? "\nAll targets met.\n" : "\nSome targets were missed.\n");
    // Missed targets give exit code 3, apart from 1 and 2, so a script can tell a slow run from a
    // broken one.
    return met ? 0 : 3;
}
