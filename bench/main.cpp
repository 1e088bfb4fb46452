// orvel-bench: drives the real window (offscreen) against the simulated
// reader on a pseudo-terminal, paced at the line's speed, and measures what
// the operator waits for: write cycles, connect, a poll, a Mode 3 read,
// disconnect, the tone, the answer-to-return latency of an exchange, the
// CPU used while idle, and the real program's start-up. Writes a Markdown
// report. See bench/README.md.

#include "app/alsabeeper.h"
#include "app/settingskeeper.h"
#include "app/timerslack.h"
#include "bench/floor.h"
#include "bench/ledgerbench.h"
#include "bench/startup.h"
#include "bench/stationbench.h"
#include "bench/stats.h"
#include "cards/commandset.h"
#include "ledger/deskledger.h"
#include "link/qtlineport.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "sim/readersim.h"
#include "sim/simcard.h"
#include "tests/pgserver.h"
#include "ui/ledgerquestions.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMs(const rusage &u)
{
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3 +
           (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e3;
}

constexpr int kBitsPerByte = 11; // start, 8 data, parity, stop
constexpr double kMedianRatioTarget = 1.03;
constexpr double kP95RatioTarget = 1.05;
constexpr double kLowestRatio = 0.995;
constexpr double kLatencyP99TargetMs = 2;
constexpr double kIdleCpuTargetPercent = 1;
constexpr double kStartTargetMs = 500;
constexpr double kPeakTargetMb = 80;
constexpr int kPaceSwapMs = 1500;         // the operator's swap in the batch figures
constexpr double kPaceRatioTarget = 1.03; // the station's time per card over its floor

struct Options
{
    int cycles = 20;
    int answerDelayMs = 5;
    int connects = 5;
    int tones = 10;
    int latencySamples = 300;
    int idleSeconds = 30;
    int startRuns = 10;
    int ledgerCycles = 200;
    int paceCards = 12;
    bool ledgerOnly = false;
    std::string out;
    std::string command = "orvel-bench";
    std::string commit;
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
    "  --out FILE          write the Markdown report there as well\n"
    "  --command TEXT      the command named in the report\n"
    "  --commit TEXT       the source revision named in the report\n";

bool ParseOptions(int argc, char **argv, Options &opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
            return to >= low;
        };
        bool ok = true;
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

// Lets the window's timers and events run for ms.
void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The program's own serial line, watched: it notes when the CR of each
// answer reaches the link. Everything else passes straight through.
class WatchedPort final : public comms::LinePort
{
  public:
    comms::OpenError open(const QString &device,
                          const std::optional<comms::LineSettings> &settings) override
    {
        return m_port.open(device, settings);
    }
    void close() override { m_port.close(); }
    bool isOpen() const override { return m_port.isOpen(); }
    void purge() override { m_port.purge(); }
    void write(const std::uint8_t *data, int n) override { m_port.write(data, n); }
    Read readByte(std::uint8_t &byte, std::chrono::milliseconds timeout) override
    {
        const Read read = m_port.readByte(byte, timeout);
        if (read == Read::Byte && byte == '\r') m_crRead.push_back(Clock::now());
        return read;
    }
    QString errorText() const override { return m_port.errorText(); }
    void pause(std::chrono::milliseconds ms) override { m_port.pause(ms); }

    std::vector<Clock::time_point> TakeCrTimes() { return std::exchange(m_crRead, {}); }

  private:
    comms::QtLinePort m_port;
    std::vector<Clock::time_point> m_crRead;
};

// Answer sizes by request, filled on the simulator's thread.
class AnswerBook
{
  public:
    void Note(std::uint64_t id, int bytes)
    {
        std::lock_guard lock(m_mutex);
        m_bytes[id] = bytes;
    }
    std::optional<int> Bytes(std::uint64_t id) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_bytes.find(id);
        if (it == m_bytes.end()) return std::nullopt;
        return it->second;
    }

  private:
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, int> m_bytes;
};

struct Series
{
    explicit Series(std::string title) : name(std::move(title)) {}

    std::string name;
    std::vector<double> ms;
    std::vector<double> floors;
    std::vector<double> ratios;
    int failures = 0;
    std::vector<std::string> notes;
    bool judged = true; // held against the targets, or only shown

    void Add(double took, double floor)
    {
        ms.push_back(took);
        floors.push_back(floor);
        ratios.push_back(took / floor);
    }
};

struct Latency
{
    std::vector<double> direct; // CR written -> ExchangeCommand returned
    std::vector<double> window; // CR written -> read by the link, the window's own exchanges
    int unpaired = 0;           // routines whose CRs could not be paired with answers
};

class Bench
{
  public:
    Bench(const Options &opt, QTemporaryDir &dir) : m_opt(opt), m_dir(dir)
    {
        auto port = std::make_unique<WatchedPort>();
        m_port = port.get();
        m_link = std::make_unique<comms::SerialLink>(std::move(port));
        m_link->SetPortResolver([this](int) { return QString::fromStdString(m_device); });
        m_device = m_sim.DevicePath();
        m_sim.SetPacing(true);
        m_sim.SetAnswerDelay(opt.answerDelayMs);
        m_sim.SetObserver([this](const sim::Request &r, const std::string &answer) {
            m_book.Note(r.id, static_cast<int>(answer.size()));
        });
        m_line = std::make_unique<comms::ReaderLine>(*m_link);
        m_window = std::make_unique<TfrmMain>(m_beeper, m_keeper, *m_line);
        frmMain = m_window.get();
        m_window->SetOpenFailureReport([](const comms::SerialLink &link) {
            std::cerr << "orvel-bench: cannot open " << link.LastOpenDevice().toStdString() << ": "
                      << comms::ToString(link.LastOpenError()) << "\n";
        });
        m_window->show();
        Pump(300);
    }
    ~Bench() { frmMain = nullptr; }

    bool Run();
    std::string Report() const;
    bool TargetsMet() const;
    // The figures with targets that this run could not take.
    std::string NotMeasured() const;

  private:
    template <typename T> T *Control(const char *name) const
    {
        return m_window->control<T>(QString::fromLatin1(name));
    }
    QString Text(const char *name) const
    {
        if (auto *label = Control<QLabel>(name)) return label->text();
        if (auto *edit = Control<QLineEdit>(name)) return edit->text();
        return {};
    }
    void SetText(const char *name, const QString &text) { Control<QLineEdit>(name)->setText(text); }
    void ShowPage(int mode);
    void WaitLineFree();
    bench::LineTiming Line() const;
    std::vector<bench::Exchange> TakeExchanges(Latency *latency);
    // Runs one routine and adds it to series; ok tells whether it did
    // what it should.
    void Measure(Series &series, bench::Routine routine, const std::function<void()> &run,
                 const std::function<bool()> &ok);

    bool Connect(Series *series);
    bool Disconnect(Series *series);
    void MeasureTones();
    void MeasureConnects();
    void MeasurePolls();
    void MeasureWrites();
    // Mode 0 write cycles with the window recording in a ledger; the floor
    // leaves the ledger's time out.
    void MeasureLedgerWrites();
    void MeasureMode3();
    void MeasureLatency();
    void MeasureIdle();
    void MeasureStart();
    void MeasurePace();
    bench::PaceRun MeasureWindowPace();

    const Options &m_opt;
    QTemporaryDir &m_dir;
    sim::ReaderSim m_sim;
    AnswerBook m_book;
    WatchedPort *m_port = nullptr;
    std::unique_ptr<comms::SerialLink> m_link;
    std::unique_ptr<comms::ReaderLine> m_line;
    AlsaBeeper m_beeper;
    StoreSettingsKeeper m_keeper;
    // Before the window, which records in them until it is gone.
    pgtest::PgServer m_pg;
    std::vector<std::unique_ptr<ledger::DeskLedger>> m_ledgers;
    struct NoQuestions final : LedgerQuestions
    {
        bool Replace(QWidget *, const QString &) override { return false; }
        bool Spoil(QWidget *, const QString &) override { return false; }
        void Unusable(QWidget *, const QString &) override {}
    } m_questions;
    std::unique_ptr<TfrmMain> m_window;
    std::string m_device;

    Series m_connect{"connect"};
    Series m_disconnect{"disconnect"};
    Series m_poll{"poll tick"};
    Series m_mode3Read{"Mode 3 read of 8 blocks"};
    Series m_exchange{"one exchange (\"K01F\", called by the bench)"};
    std::vector<Series> m_writes;
    std::map<int, std::vector<double>> m_tones; // by duration
    Latency m_latency;
    std::vector<bench::PaceRun> m_pace;
    double m_lineBaud = 0;
    double m_mode0FloorInstant = 0; // a first-try Mode 0 cycle with instant answers

    struct Idle
    {
        bool done = false;
        std::string error;
        double wallS = 0;
        double processCpuMs = 0;
        double threadCpuMs = 0;
        int polls = 0;
    } m_idle;

    struct Start
    {
        std::string unavailable;
        std::vector<bench::StartRun> runs;
    } m_start;
};

bench::LineTiming Bench::Line() const
{
    return {kBitsPerByte * 1000.0 / m_lineBaud, double(m_opt.answerDelayMs)};
}

void Bench::ShowPage(int mode)
{
    auto *pages = Control<QTabWidget>("pagMain");
    if (pages->currentIndex() != mode)
        pages->setCurrentIndex(mode); // runs pagMainChange as the operator's pick would
}

void Bench::WaitLineFree()
{
    // Handlers all finish before the event loop returns here, but a click
    // that waited for a poll runs from a zero timer.
    while (m_window->lineOwner() != TfrmMain::LineOwner::None)
        Pump(5);
}

std::vector<bench::Exchange> Bench::TakeExchanges(Latency *latency)
{
    const std::vector<sim::Request> requests = m_sim.Requests();
    std::vector<bench::Exchange> out;
    std::vector<Clock::time_point> answered;
    const auto give_up = Clock::now() + std::chrono::milliseconds(500);
    for (const sim::Request &r : requests) {
        bench::Exchange e;
        e.command = r.command;
        e.answered = r.answered.has_value();
        if (e.answered) {
            std::optional<int> bytes;
            while (!(bytes = m_book.Bytes(r.id)) && Clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            e.answerBytes = bytes.value_or(0);
            answered.push_back(*r.answered);
        }
        out.push_back(e);
    }
    const std::vector<Clock::time_point> crs = m_port->TakeCrTimes();
    if (latency) {
        if (crs.size() == answered.size()) {
            for (std::size_t i = 0; i < crs.size(); ++i)
                latency->window.push_back(Ms(crs[i] - answered[i]));
        } else {
            ++latency->unpaired;
        }
    }
    return out;
}

void Bench::Measure(Series &series, bench::Routine routine, const std::function<void()> &run,
                    const std::function<bool()> &ok)
{
    WaitLineFree();
    m_sim.ClearLog();
    m_port->TakeCrTimes();
    const bool debug = std::getenv("ORVEL_BENCH_DEBUG") != nullptr;
    if (debug) std::cerr << "begin " << series.name << std::endl;
    const auto began = Clock::now();
    run();
    const auto ended = Clock::now();
    if (debug) std::cerr << "end " << series.name << " " << Ms(ended - began) << " ms" << std::endl;
    // Known once the program has set its line up; it keeps it between opens.
    if (m_lineBaud <= 0) m_lineBaud = m_sim.LineBaud();
    const std::size_t before = m_latency.window.size();
    const std::vector<bench::Exchange> exchanges = TakeExchanges(&m_latency);
    if (debug)
        for (std::size_t i = before; i < m_latency.window.size(); ++i)
            if (m_latency.window[i] > 1)
                std::cerr << series.name << " exchange " << i - before << " ("
                          << exchanges[i - before].command << "): CR read after "
                          << m_latency.window[i] << " ms\n";
    const double floor = bench::FloorMs(routine, exchanges, Line());
    if (!ok()) {
        ++series.failures;
        series.notes.push_back("run " + std::to_string(series.ms.size() + 1) + " failed");
    }
    for (const auto &e : exchanges)
        if (!e.answered) series.notes.push_back("\"" + e.command + "\" got no answer");
    series.Add(Ms(ended - began), floor);
}

bool Bench::Connect(Series *series)
{
    auto run = [this] { m_window->btnConnectClick(); };
    auto ok = [this] { return m_window->connected(); };
    if (series) {
        Measure(*series, bench::Routine::Connect, run, ok);
    } else {
        WaitLineFree();
        run();
    }
    return ok();
}

bool Bench::Disconnect(Series *series)
{
    auto run = [this] { m_window->btnConnectClick(); };
    auto ok = [this] { return m_window->state() == TfrmMain::State::Disconnected; };
    if (series) {
        Measure(*series, bench::Routine::Disconnect, run, ok);
    } else {
        WaitLineFree();
        run();
    }
    return ok();
}

void Bench::MeasureTones()
{
    std::cout << "tones ..." << std::endl;
    for (int ms : {300, 100}) {
        for (int i = 0; i < m_opt.tones; ++i) {
            const auto began = Clock::now();
            m_beeper.Beep(1000, ms);
            m_tones[ms].push_back(Ms(Clock::now() - began));
        }
    }
}

void Bench::MeasureConnects()
{
    std::cout << "connect and disconnect ..." << std::endl;
    m_sim.SetMode(0);
    m_sim.SetCard(sim::MakeMode0Card(0x0A, 0x1000));
    for (int i = 0; i < m_opt.connects; ++i) {
        Connect(&m_connect);
        Pump(100);
        Disconnect(&m_disconnect);
        Pump(100);
    }
}

void Bench::MeasurePolls()
{
    std::cout << "poll ticks ..." << std::endl;
    m_sim.SetCard(sim::MakeMode0Card(0x0A, 0x1000));
    ShowPage(0);
    for (int i = 0; i < m_opt.cycles; ++i) {
        // Each tick restarts tmrRead, so no tick of its own comes between.
        Pump(100);
        SetText("edRData0", QString());
        Measure(
            m_poll, bench::Routine::Poll, [this] { m_window->tmrReadTimer(); },
            [this] { return Text("pnMsg") == "Ok." && Text("edRData0") == "00001000"; });
    }
}

void Bench::MeasureWrites()
{
    struct ModeRun
    {
        int mode;
        const char *site;
        const char *data;
        void (TfrmMain::*click)();
    };
    const ModeRun runs[] = {
        {0, "0A", "00001000", &TfrmMain::btnWrite0Click},
        {1, "12345678", "00001000", &TfrmMain::btnWrite1Click},
        {2, "0A0B0C0D0E", "0000001000", &TfrmMain::btnWrite2Click},
    };
    for (const ModeRun &r : runs) {
        const QString mode = QString::number(r.mode);
        std::cout << "Mode " << r.mode << " write cycles ..." << std::endl;
        ShowPage(r.mode);
        m_sim.PutBlankCard();
        const QByteArray site = ("edWSite" + mode).toLatin1();
        const QByteArray data = ("edWData" + mode).toLatin1();
        const QByteArray okCounter = ("pnOk" + mode).toLatin1();
        SetText(site.constData(), QString::fromLatin1(r.site));
        SetText(data.constData(), QString::fromLatin1(r.data));
        Series series{"Mode " + std::to_string(r.mode) + " write cycle"};
        for (int i = 0; i < m_opt.cycles; ++i) {
            Pump(100);
            const QString okBefore = Text(okCounter.constData());
            Measure(
                series, bench::Routine::WriteCycle, [this, &r] { (m_window.get()->*r.click)(); },
                [&] { return Text("pnMsg") == "Ok!" && Text(okCounter.constData()) != okBefore; });
        }
        m_writes.push_back(series);
    }
}

void Bench::MeasureLedgerWrites()
{
    if (m_opt.ledgerCycles <= 0) return;
    struct Backend
    {
        const char *name;
        QString target;
        std::string error;
    };
    std::vector<Backend> backends{{"SQLite", m_dir.filePath(QStringLiteral("cycles.db")), {}},
                                  {"PostgreSQL", QString(), {}}};
    QString why;
    if (!m_pg.Start(&why))
        backends[1].error = "no PostgreSQL server: " + why.toStdString();
    else if (const QString uri = m_pg.CreateDatabase(QStringLiteral("cycles"), &why); uri.isEmpty())
        backends[1].error = "no database: " + why.toStdString();
    else
        backends[1].target = uri;

    ShowPage(0);
    m_sim.PutBlankCard();
    SetText("edWSite0", QStringLiteral("0A"));
    for (const Backend &b : backends) {
        Series series{std::string("Mode 0 write cycle, ledger on (") + b.name + ")"};
        std::cout << series.name << " ..." << std::endl;
        if (b.error.empty()) {
            m_ledgers.push_back(ledger::DeskLedger::Open(ledger::ChooseTarget(b.target, QString()),
                                                         QStringLiteral("bench")));
            if (!m_ledgers.back()->usable())
                series.notes.push_back(m_ledgers.back()->reason().toStdString());
            m_window->UseLedger(*m_ledgers.back(), m_questions);
        } else {
            series.notes.push_back(b.error);
        }
        for (int i = 0; b.error.empty() && i < m_opt.cycles; ++i) {
            Pump(100);
            // A new ID each cycle: the ledger refuses one issued before.
            SetText("edWData0", QStringLiteral("%1").arg(0x2000 + i, 8, 16, QLatin1Char('0')));
            const QString okBefore = Text("pnOk0");
            Measure(
                series, bench::Routine::WriteCycle, [this] { m_window->btnWrite0Click(); },
                [&] { return Text("pnMsg") == "Ok!" && Text("pnOk0") != okBefore; });
        }
        m_writes.push_back(series);
    }
}

void Bench::MeasureMode3()
{
    std::cout << "Mode 3 write cycles and reads ..." << std::endl;
    ShowPage(3);
    m_sim.PutBlankCard();
    Series series{"Mode 3 write cycle"};
    for (int i = 0; i < m_opt.cycles; ++i) {
        Pump(100);
        const QString okBefore = Text("pnOk3");
        Measure(
            series, bench::Routine::Mode3Write, [this] { m_window->btnWrite3Click(); },
            [&] { return Text("pnMsg") == "Ok!" && Text("pnOk3") != okBefore; });
    }
    m_writes.push_back(series);

    for (int i = 0; i < m_opt.cycles; ++i) {
        Pump(100);
        Control<QLineEdit>("edR1Site3")->setText(QStringLiteral("00000000"));
        Measure(
            m_mode3Read, bench::Routine::Mode3Read, [this] { m_window->Button1Click(); },
            [this] { return Text("edR1Site3") == Text("edS1Site3"); });
    }
}

void Bench::MeasureLatency()
{
    std::cout << "answer CR to ExchangeCommand's return ..." << std::endl;
    m_exchange.judged = false;
    // Back on a polling page: the window's timers and polls go on around
    // these exchanges as they would around any other.
    ShowPage(0);
    m_sim.SetCard(sim::MakeMode0Card(0x0A, 0x1000));
    for (int i = 0; i < m_opt.latencySamples; ++i) {
        Pump(5 + i % 11);
        WaitLineFree();
        m_sim.ClearLog();
        m_port->TakeCrTimes();
        // Through a lease, as every routine: the window's poll keeps off.
        comms::ReaderLine::Lease lease(m_window->line(), comms::ReaderLine::Owner::Procedure);
        const auto began = Clock::now();
        const bool ok = lease && lease.ExchangeCommand(cards::kReadCard);
        const auto returned = Clock::now();
        const std::vector<sim::Request> log = m_sim.Requests();
        if (ok && log.size() == 1 && log.front().answered) {
            m_latency.direct.push_back(Ms(returned - *log.front().answered));
            const std::vector<bench::Exchange> exchanges = TakeExchanges(nullptr);
            m_exchange.Add(Ms(returned - began), bench::ExchangeFloorMs(exchanges.front(), Line()));
        } else {
            ++m_latency.unpaired;
        }
    }
    m_port->TakeCrTimes();
}

void Bench::MeasureIdle()
{
    if (m_opt.idleSeconds <= 0) return;
    std::cout << "idle CPU for " << m_opt.idleSeconds << " s ..." << std::endl;
    // The reader runs as a process of its own here, so that this process's
    // CPU time is the window's alone.
    const QString log = m_dir.filePath(QStringLiteral("reader-sim.log"));
    QProcess reader;
    reader.setProgram(QString::fromStdString(m_opt.simExe));
    reader.setArguments({"--mode", "0", "--card", "mode0:0A:00001000", "--pace", "--delay",
                         QString::number(m_opt.answerDelayMs), "--verbose"});
    reader.setStandardErrorFile(log);
    reader.start();
    while (!reader.canReadLine() && reader.waitForReadyRead(5000)) {
    }
    if (!reader.canReadLine()) {
        m_idle.error = "orvel-reader-sim did not start";
        reader.kill();
        reader.waitForFinished();
        return;
    }
    const std::string inProcess = m_device;
    m_device = reader.readLine().trimmed().toStdString();
    auto countPolls = [&log] {
        std::ifstream in(log.toStdString());
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            if (line.find(" K01F ") != std::string::npos) ++n;
        return n;
    };

    if (!Connect(nullptr) || Control<QTabWidget>("pagMain")->currentIndex() != 0) {
        m_idle.error = "could not connect to orvel-reader-sim on the Mode 0 page";
    } else {
        Pump(2000);
        const int pollsBefore = countPolls();
        rusage self0{}, thread0{}, self1{}, thread1{};
        getrusage(RUSAGE_SELF, &self0);
        getrusage(RUSAGE_THREAD, &thread0);
        const auto began = Clock::now();
        Pump(m_opt.idleSeconds * 1000);
        getrusage(RUSAGE_SELF, &self1);
        getrusage(RUSAGE_THREAD, &thread1);
        m_idle.wallS = Ms(Clock::now() - began) / 1000;
        m_idle.processCpuMs = CpuMs(self1) - CpuMs(self0);
        m_idle.threadCpuMs = CpuMs(thread1) - CpuMs(thread0);
        m_idle.polls = countPolls() - pollsBefore;
        m_idle.done = true;
        Disconnect(nullptr);
    }
    if (m_window->connected()) Disconnect(nullptr);
    m_device = inProcess;
    reader.terminate();
    if (!reader.waitForFinished(3000)) {
        reader.kill();
        reader.waitForFinished();
    }
}

void Bench::MeasureStart()
{
    if (m_opt.startRuns <= 0) return;
    bench::StartProbe probe;
    m_start.unavailable = probe.Unavailable();
    if (!m_start.unavailable.empty()) return;
    std::cout << "start-up of " << m_opt.appExe << " ..." << std::endl;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("QT_QPA_PLATFORM=")) env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=xcb");
    for (int i = 0; i < m_opt.startRuns; ++i) {
        m_start.runs.push_back(probe.Run(m_opt.appExe, env, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

bool Bench::Run()
{
    MeasureTones();
    MeasureConnects();
    if (!Connect(nullptr)) {
        std::cerr << "orvel-bench: cannot connect to the simulated reader\n";
        return false;
    }
    if (m_lineBaud <= 0) {
        std::cerr << "orvel-bench: the line has no baud rate\n";
        return false;
    }
    {
        // Mode 0, site 01 and data 00000001, first read-back matches, instant answers.
        std::vector<bench::Exchange> cycle;
        for (int n = 0; n < 3; ++n)
            cycle.push_back(
                {cards::WriteBlockCommand(n, "00000000"), cards::kWriteBlockLength, true});
        cycle.push_back({std::string(cards::kReadCard), cards::kCardAnswers[0].length, true});
        cycle.push_back({std::string(cards::kFinishA), 9, true});
        cycle.push_back({std::string(cards::kFinishB), 9, true});
        cycle.push_back({std::string(cards::kReadCard), cards::kCardAnswers[0].length, true});
        m_mode0FloorInstant = bench::FloorMs(bench::Routine::WriteCycle, cycle,
                                             {kBitsPerByte * 1000.0 / m_lineBaud, 0});
    }
    MeasurePolls();
    MeasureWrites();
    MeasureMode3();
    MeasureLatency();
    // The pace first: the ledger rows leave the window recording in a ledger.
    MeasurePace();
    MeasureLedgerWrites();
    Disconnect(nullptr);
    MeasureIdle();
    MeasureStart();
    return true;
}

// The window clicked right after each card is placed: the best an operator
// clicking can do. Its period is the cycle and the swap; the poll may hold
// the click back for one tick.
bench::PaceRun Bench::MeasureWindowPace()
{
    bench::PaceRun run;
    run.name = "window (click right after the swap)";
    ShowPage(0);
    SetText("edWSite0", QStringLiteral("0A"));
    SetText("edWData0", QStringLiteral("00001000"));
    m_sim.RemoveCard();
    WaitLineFree();
    TakeExchanges(nullptr);
    m_sim.ClearLog();
    sim::SwapScript swaps;
    swaps.swap = std::chrono::milliseconds(kPaceSwapMs);
    swaps.cards = m_opt.paceCards;
    m_sim.StartSwaps(swaps);
    const auto placed = [this] {
        int n = 0;
        for (const sim::CardSwap &s : m_sim.Swaps())
            n += s.kind == sim::CardSwap::Kind::Placed;
        return n;
    };
    std::vector<Clock::time_point> ends;
    std::vector<double> floors;
    for (int k = 0; k < m_opt.paceCards; ++k) {
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (placed() <= k && Clock::now() < give_up)
            Pump(1);
        const QString okBefore = Text("pnOk0");
        const std::size_t first = m_sim.Requests().size();
        m_window->btnWrite0Click();
        while (Text("pnOk0") == okBefore && Text("pnError0").toInt() == 0 &&
               Clock::now() < give_up + std::chrono::seconds(10))
            Pump(1);
        ends.push_back(Clock::now());
        if (Text("pnMsg") != QStringLiteral("Ok!")) ++run.failures;
        // The cycle's exchanges: from its first block write on.
        std::vector<bench::Exchange> cycle;
        const std::vector<sim::Request> requests = m_sim.Requests();
        bool began = false;
        for (std::size_t i = first; i < requests.size(); ++i) {
            began = began ||
                    (requests[i].command.size() == 13 && requests[i].command.starts_with("K01G0"));
            if (!began) continue;
            bench::Exchange e;
            e.command = requests[i].command;
            e.answered = requests[i].answered.has_value();
            e.answerBytes = m_book.Bytes(requests[i].id).value_or(0);
            cycle.push_back(e);
        }
        floors.push_back(bench::CycleFloorOf(cycle, Line()));
    }
    m_sim.StopSwaps();
    TakeExchanges(nullptr);
    for (std::size_t k = 1; k < ends.size(); ++k) {
        run.periodsMs.push_back(Ms(ends[k] - ends[k - 1]));
        run.cycleFloorsMs.push_back(floors[k]);
        run.floorsMs.push_back(floors[k] + kPaceSwapMs);
    }
    return run;
}

void Bench::MeasurePace()
{
    if (m_opt.paceCards < 2) return;
    std::cout << "a batch with swaps: the window ..." << std::endl;
    m_pace.push_back(MeasureWindowPace());
    std::cout << "a batch with swaps: the station ..." << std::endl;
    bench::PaceScript script;
    script.cards = m_opt.paceCards;
    script.swap = std::chrono::milliseconds(kPaceSwapMs);
    script.answerDelayMs = m_opt.answerDelayMs;
    m_pace.push_back(bench::MeasureStationPace(script, m_beeper));
}

// ---- report ----

std::string Fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string RatioVerdict(const Series &s)
{
    std::vector<std::string> missed;
    if (bench::Median(s.ratios) > kMedianRatioTarget) missed.push_back("median");
    if (bench::Percentile(s.ratios, 95) > kP95RatioTarget) missed.push_back("p95");
    if (bench::Min(s.ratios) < kLowestRatio) missed.push_back("below floor");
    if (s.failures) missed.push_back(std::to_string(s.failures) + " failed");
    if (missed.empty()) return "met";
    std::string out = "**missed:";
    for (const auto &m : missed)
        out += " " + m;
    return out + "**";
}

void SeriesRow(std::ostringstream &md, const Series &s)
{
    md << "| " << s.name << " | " << s.ms.size() << " | " << Fixed(bench::Median(s.ms), 1) << " | "
       << Fixed(bench::Percentile(s.ms, 95), 1) << " | " << Fixed(bench::Median(s.floors), 1)
       << " | " << Fixed(bench::Median(s.ratios), 4) << " | "
       << Fixed(bench::Percentile(s.ratios, 95), 4) << " | " << Fixed(bench::Min(s.ratios), 4)
       << " | " << (s.judged ? RatioVerdict(s) : std::string("(for reference)")) << " |\n";
}

std::string ReadFirstLine(const char *path, const char *prefix)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return line;
    return {};
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    return Fixed(one, 2) + ", " + Fixed(five, 2) + ", " + Fixed(fifteen, 2);
}

std::string Bench::NotMeasured() const
{
    std::string out;
    if (!m_idle.done) out += "idle CPU";
    if (m_start.runs.empty()) out += out.empty() ? "start-up" : ", start-up";
    return out;
}

bool Bench::TargetsMet() const
{
    auto ok = [](const Series &s) { return RatioVerdict(s) == "met"; };
    for (const Series &s : m_writes)
        if (!ok(s)) return false;
    for (const Series *s : {&m_connect, &m_disconnect, &m_poll, &m_mode3Read})
        if (!ok(*s)) return false;
    if (bench::Percentile(m_latency.direct, 99) > kLatencyP99TargetMs) return false;
    for (const bench::PaceRun &r : m_pace) {
        if (!r.error.empty() || r.failures) return false;
        if (r.name.starts_with("station")) {
            std::vector<double> ratios;
            for (std::size_t i = 0; i < r.periodsMs.size(); ++i)
                ratios.push_back(r.periodsMs[i] / r.floorsMs[i]);
            if (bench::Median(ratios) > kPaceRatioTarget) return false;
        }
    }
    if (m_idle.done && m_idle.processCpuMs / (m_idle.wallS * 10) > kIdleCpuTargetPercent)
        return false;
    for (const auto &r : m_start.runs)
        if (!r.ok || r.mappedMs > kStartTargetMs || r.peakShownKb / 1024.0 > kPeakTargetMb)
            return false;
    return true;
}

std::string Bench::Report() const
{
    std::ostringstream md;
    const double byteMs = kBitsPerByte * 1000.0 / m_lineBaud;
    md << "| routine | runs | median ms | p95 ms | floor ms (median) | median ratio | p95 ratio "
          "| lowest ratio | targets |\n"
          "|---|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const Series &s : m_writes)
        SeriesRow(md, s);
    for (const Series *s : {&m_connect, &m_poll, &m_mode3Read, &m_disconnect, &m_exchange})
        SeriesRow(md, *s);
    md << "\nRatio = measured time / floor, per run. Targets: median ratio at most "
       << Fixed(kMedianRatioTarget, 2) << ", 95th percentile at most " << Fixed(kP95RatioTarget, 2)
       << ", no run below " << Fixed(kLowestRatio, 3)
       << " (a lower ratio would mean a required pause or tone was cut short).\n"
       << "The line: " << m_lineBaud << " baud, " << kBitsPerByte
       << " bits a byte = " << Fixed(byteMs, 3) << " ms a byte; the reader answers after "
       << m_opt.answerDelayMs
       << " ms. With instant answers a Mode 0 cycle that matches at the first read-back has a "
          "floor of "
       << Fixed(m_mode0FloorInstant, 1) << " ms.\n";
    std::vector<std::string> notes;
    for (const Series &s : m_writes)
        for (const auto &n : s.notes)
            notes.push_back(s.name + ": " + n);
    for (const Series *s : {&m_connect, &m_poll, &m_mode3Read, &m_disconnect})
        for (const auto &n : s->notes)
            notes.push_back(s->name + ": " + n);
    for (const auto &n : notes)
        md << "- " << n << "\n";

    if (!m_pace.empty()) {
        md << bench::PaceReport(m_pace, kPaceSwapMs)
           << "\nA period runs from one card's last read-back to the next card's. Floor: the "
              "cycle's floor plus the swap, and for the station one probe (a block-0 read) that "
              "finds the card and one that finds the field empty. The simulated operator takes "
              "a card away 300 ms after the cycle's first \"K01F\", while the cycle still reads "
              "back and sounds its tone, so a period can come in under this floor. Target: the "
              "station's median ratio at most "
           << Fixed(kPaceRatioTarget, 2) << ".\n";
    }
    md << "\n### Tone\n\n| tone | calls | median ms | max ms | median overshoot ms |\n"
          "|---|---:|---:|---:|---:|\n";
    for (const auto &[ms, took] : m_tones)
        md << "| 1000 Hz, " << ms << " ms | " << took.size() << " | "
           << Fixed(bench::Median(took), 2) << " | " << Fixed(bench::Max(took), 2) << " | "
           << Fixed(bench::Median(took) - ms, 2) << " |\n";

    md << "\n### From the answer's CR\n\n"
          "| measured | exchanges | median ms | p99 ms | max ms | target |\n"
          "|---|---:|---:|---:|---:|---|\n";
    const double p99 = bench::Percentile(m_latency.direct, 99);
    md << "| CR written -> `ExchangeCommand` returned | " << m_latency.direct.size() << " | "
       << Fixed(bench::Median(m_latency.direct), 3) << " | " << Fixed(p99, 3) << " | "
       << Fixed(bench::Max(m_latency.direct), 3) << " | p99 at most "
       << Fixed(kLatencyP99TargetMs, 0)
       << " ms: " << (p99 <= kLatencyP99TargetMs ? "met" : "**missed**") << " |\n";
    md << "| CR written -> read by the link, in the routines above | " << m_latency.window.size()
       << " | " << Fixed(bench::Median(m_latency.window), 3) << " | "
       << Fixed(bench::Percentile(m_latency.window, 99), 3) << " | "
       << Fixed(bench::Max(m_latency.window), 3) << " | (for reference) |\n";
    if (m_latency.unpaired)
        md << "\n" << m_latency.unpaired << " exchange(s) or routine(s) could not be paired.\n";

    md << "\n### Idle on the Mode 0 page, polling\n\n";
    if (!m_idle.done) {
        md << (m_idle.error.empty() ? std::string("Not measured.") : m_idle.error) << "\n";
    } else {
        const double process = m_idle.processCpuMs / (m_idle.wallS * 10);
        const double thread = m_idle.threadCpuMs / (m_idle.wallS * 10);
        md << "| seconds | polls | CPU of the process | CPU of the UI thread | target |\n"
              "|---:|---:|---:|---:|---|\n"
           << "| " << Fixed(m_idle.wallS, 1) << " | " << m_idle.polls << " | " << Fixed(process, 3)
           << " % | " << Fixed(thread, 3) << " % | at most " << Fixed(kIdleCpuTargetPercent, 0)
           << " %: " << (process <= kIdleCpuTargetPercent ? "met" : "**missed**") << " |\n"
           << "\nShare of one core; the simulated reader ran as a separate orvel-reader-sim "
              "process.\n";
    }

    md << "\n### Start-up of orvel-card-write\n\n";
    if (!m_start.unavailable.empty()) {
        md << "Not measured: " << m_start.unavailable << ".\n";
    } else if (!m_start.runs.empty()) {
        std::vector<double> mapped, peakMap, peakShown;
        std::vector<std::string> errors;
        for (const auto &r : m_start.runs) {
            if (!r.ok) {
                errors.push_back(r.error);
                continue;
            }
            mapped.push_back(r.mappedMs);
            peakMap.push_back(r.peakAtMapKb / 1024.0);
            peakShown.push_back(r.peakShownKb / 1024.0);
        }
        const bool startOk = errors.empty() && bench::Max(mapped) <= kStartTargetMs;
        const bool peakOk = errors.empty() && bench::Max(peakShown) <= kPeakTargetMb;
        md << "| measured | runs | median | max | target |\n|---|---:|---:|---:|---|\n"
           << "| spawn -> window mapped | " << mapped.size() << " | "
           << Fixed(bench::Median(mapped), 1) << " ms | " << Fixed(bench::Max(mapped), 1)
           << " ms | at most " << Fixed(kStartTargetMs, 0)
           << " ms: " << (startOk ? "met" : "**missed**") << " |\n"
           << "| peak RSS (VmHWM) at the mapping | " << peakMap.size() << " | "
           << Fixed(bench::Median(peakMap), 1) << " MB | " << Fixed(bench::Max(peakMap), 1)
           << " MB | |\n"
           << "| peak RSS (VmHWM) after 1 s shown | " << peakShown.size() << " | "
           << Fixed(bench::Median(peakShown), 1) << " MB | " << Fixed(bench::Max(peakShown), 1)
           << " MB | at most " << Fixed(kPeakTargetMb, 0)
           << " MB: " << (peakOk ? "met" : "**missed**") << " |\n";
        for (const auto &e : errors)
            md << "- a run failed: " << e << "\n";
    }
    return md.str();
}

std::string SoundDevices()
{
    std::ifstream in("/proc/asound/cards");
    std::string line;
    int cards = 0;
    // " 0 [PCH            ]: HDA-Intel - ..." starts each card's entry.
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(' ');
        if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first])) &&
            line.find(" [", first) != std::string::npos)
            ++cards;
    }
    return cards ? std::to_string(cards) + " sound card(s) on this machine"
                 : std::string("this machine has no sound device");
}

std::string Header(const Options &opt, const std::string &loadBefore, const std::string &loadAfter)
{
    utsname u{};
    uname(&u);
    std::string cpu = ReadFirstLine("/proc/cpuinfo", "model name");
    if (const auto colon = cpu.find(':'); colon != std::string::npos) cpu = cpu.substr(colon + 2);
    std::ostringstream md;
    md << "- Command: `" << opt.command << "`\n"
       << "- Taken: " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()
       << (opt.commit.empty() ? std::string() : ", source " + opt.commit) << "\n"
       << "- Machine: " << std::thread::hardware_concurrency() << " cores, " << cpu << ", Linux "
       << u.release << ", Qt " << qVersion() << "\n"
       << "- Load average (1, 5, 15 min): " << loadBefore << " before, " << loadAfter << " after\n"
       << "- Window: the real `TfrmMain` on Qt's offscreen platform, handlers called as the "
          "controls' signals would; the reader: the simulated reader on a pseudo-terminal, "
          "answers paced at the line's byte time\n"
       << "- Tones: the real ALSA beeper; " << SoundDevices()
       << " (without one the beeper waits the tone's length in silence)\n";
    return md.str();
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does, so that the figures are the program's.
    app::TightenTimerSlack();
    Options opt;
    if (!ParseOptions(argc, argv, opt)) return 2;

    // The bench's own window is offscreen; the start-up runs use the display.
    std::vector<char *> qtArgs = {argv[0], const_cast<char *>("-platform"),
                                  const_cast<char *>("offscreen")};
    int qtArgc = static_cast<int>(qtArgs.size());
    QApplication app(qtArgc, qtArgs.data());
    QApplication::setApplicationName(QStringLiteral("ORVEL Card Write"));
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setWindowIcon(TfrmMain::Icon());

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::cerr << "orvel-bench: no temporary folder\n";
        return 1;
    }
    if (opt.ledgerOnly) {
        const auto ledger = bench::MeasureLedger(std::max(opt.ledgerCycles, 1), dir.path());
        std::cout << bench::LedgerReport(ledger);
        return bench::LedgerTargetsMet(ledger) ? 0 : 3;
    }

    // A settings store of our own: connects write to it.
    qputenv("ORVEL_CARD_WRITE_STORE", dir.filePath(QStringLiteral("settings.reg")).toLocal8Bit());

    const std::string loadBefore = LoadAverage();
    std::string body;
    bool met = false;
    std::string notMeasured;
    {
        Bench bench(opt, dir);
        if (!bench.Run()) return 1;
        body = bench.Report();
        met = bench.TargetsMet();
        notMeasured = bench.NotMeasured();
    }
    if (opt.ledgerCycles > 0) {
        std::cout << "ledger cycles ..." << std::endl;
        const auto ledger = bench::MeasureLedger(opt.ledgerCycles, dir.path());
        body += bench::LedgerReport(ledger);
        met = met && bench::LedgerTargetsMet(ledger);
    } else {
        notMeasured += notMeasured.empty() ? "ledger" : ", ledger";
    }
    const std::string report =
        "# Benchmark results\n\n" + Header(opt, loadBefore, LoadAverage()) + "\n" +
        (met ? "All targets met" : "**Some targets were missed** (marked below)") +
        (notMeasured.empty() ? std::string(".") : "; not measured: " + notMeasured + ".") + "\n\n" +
        body;
    std::cout << "\n" << report;
    if (!opt.out.empty()) {
        // The soak's figures share the file; they come from another run and
        // are kept as they stand.
        std::string kept;
        {
            std::ifstream previous(opt.out);
            const std::string text((std::istreambuf_iterator<char>(previous)),
                                   std::istreambuf_iterator<char>());
            if (const auto at = text.find("\n## Soak"); at != std::string::npos)
                kept = text.substr(at);
        }
        std::ofstream out(opt.out);
        out << report << kept;
        if (!out) {
            std::cerr << "orvel-bench: cannot write " << opt.out << "\n";
            return 1;
        }
    }
    std::cout << (met ? "\nAll targets met.\n" : "\nSome targets were missed.\n");
    return met ? 0 : 3;
}
