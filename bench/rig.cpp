/*
 * Builds the real main window on a serial link whose port records the time each answer's CR is
 * read, with the port pointed at the simulated reader's device. Measure waits for the line to be
 * free, clears the reader's log and the CR times, and runs the routine. It then turns the reader's
 * requests into exchanges, pairs the CR times with the reader's answer times, and adds the elapsed
 * time and its floor to a series. The reader, link and window live as long as the rig, so each
 * routine starts from the state the previous one left.
 */
#include "bench/rig.h"

#include "bench/clock.h"
#include "link/qtlineport.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

namespace bench {

// A local event loop is quit by a precise single-shot timer, so the window's queued events and
// timers run while the caller blocks for about ms; Pump(100) blocks for roughly 100 ms.
void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window's own serial line, watched: it notes when the CR of each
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
        // Only CR bytes are timed, one entry per answer line, and TakeExchanges later pairs them
        // in order with the reader's answer times.
        if (read == Read::Byte && byte == '\r') m_crRead.push_back(Clock::now());
        return read;
    }
    QString errorText() const override { return m_port.errorText(); }
    void pause(std::chrono::milliseconds ms) override { m_port.pause(ms); }

    // The times gathered so far are handed over and the list is left empty, so each call sees only
    // the CRs since the previous call.
    std::vector<Clock::time_point> TakeCrTimes() { return std::exchange(m_crRead, {}); }

  private:
    comms::QtLinePort m_port;
    std::vector<Clock::time_point> m_crRead;
};

Rig::Rig(int answerDelayMs) : m_answerDelayMs(answerDelayMs)
{
    auto port = std::make_unique<WatchedPort>();
    // The rig keeps a raw pointer so it can read the CR times after ownership of the port passes
    // to the link.
    m_port = port.get();
    m_link = std::make_unique<comms::SerialLink>(std::move(port));
    // The resolver reads m_device when the window opens, not now, so SetDevice before a connect
    // changes which device is opened; the port number is ignored.
    m_link->SetPortResolver([this](int) { return QString::fromStdString(m_device); });
    m_device = m_sim.DevicePath();
    m_sim.SetPacing(true);
    // The same delay feeds Line, so the reader's paced answers and the computed floor agree.
    m_sim.SetAnswerDelay(answerDelayMs);
    m_book.Watch(m_sim);
    m_line = std::make_unique<comms::ReaderLine>(*m_link);
    m_window = std::make_unique<TfrmMain>(m_beeper, m_keeper, *m_line);
    // The window is published through the global frmMain; the destructor nulls it before the
    // members, and so the window, are destroyed.
    frmMain = m_window.get();
    m_window->SetOpenFailureReport([](const comms::SerialLink &link) {
        std::cerr << "orvel-bench: cannot open " << link.LastOpenDevice().toStdString() << ": "
                  << comms::ToString(link.LastOpenError()) << "\n";
    });
    m_window->show();
    // The show and its first events are allowed to run before any bench drives the window.
    Pump(300);
}

Rig::~Rig()
{
    frmMain = nullptr;
}

QString Rig::Text(const char *name) const
{
    // A label is tried first, then a line edit; a name that matches neither gives an empty string,
    // the same result as an empty control.
    if (auto *label = Control<QLabel>(name)) return label->text();
    if (auto *edit = Control<QLineEdit>(name)) return edit->text();
    return {};
}

void Rig::SetText(const char *name, const QString &text)
{
    Control<QLineEdit>(name)->setText(text);
}

void Rig::ShowPage(int mode)
{
    auto *pages = Control<QTabWidget>("pagMain");
    if (pages->currentIndex() != mode)
        pages->setCurrentIndex(mode); // runs pagMainChange as the operator's pick would
}

void Rig::WaitLineFree()
{
    // Handlers all finish before the event loop returns here, but a click
    // that waited for a poll runs from a zero timer.
    while (m_window->lineOwner() != TfrmMain::LineOwner::None)
        Pump(5);
}

LineTiming Rig::Line() const
{
    // Line timing for the floor comes from the baud learned in Measure and the reader's answer
    // delay; the baud is 0 until the first measured routine.
    return LineAt(m_lineBaud, double(m_answerDelayMs));
}

void Rig::ClearLogs()
{
    m_sim.ClearLog();
    m_port->TakeCrTimes();
}

std::vector<Exchange> Rig::TakeExchanges()
{
    return TakeExchanges(false);
}

std::vector<Exchange> Rig::TakeExchanges(bool pairCrs)
{
    const std::vector<sim::Request> requests = m_sim.Requests();
    std::vector<Exchange> out;
    std::vector<Clock::time_point> answered;
    // The book is filled from the reader's thread and may lag behind the log. Each answered
    // request is waited for within one shared 500 ms deadline, and any still missing then counts
    // as 0 bytes.
    const auto give_up = Clock::now() + std::chrono::milliseconds(500);
    for (const sim::Request &r : requests) {
        Exchange e;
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
    if (pairCrs) {
        // Pairing is one to one and in order: 3 answers with 3 CRs give three CR-to-read delays,
        // while 3 answers with 2 CRs record nothing and count the routine as unpaired.
        if (crs.size() == answered.size()) {
            for (std::size_t i = 0; i < crs.size(); ++i)
                m_crToRead.push_back(Ms(crs[i] - answered[i]));
        } else {
            ++m_unpaired;
        }
    }
    return out;
}

void Rig::Measure(Series &series, Routine routine, const std::function<void()> &run,
                  const std::function<bool()> &ok)
{
    // Waiting first keeps a poll or a queued click from an earlier routine out of this run's time
    // and log.
    WaitLineFree();
    ClearLogs();
    const bool debug = std::getenv("ORVEL_BENCH_DEBUG") != nullptr;
    if (debug) std::cerr << "begin " << series.name << std::endl;
    const auto began = Clock::now();
    run();
    const auto ended = Clock::now();
    if (debug) std::cerr << "end " << series.name << " " << Ms(ended - began) << " ms" << std::endl;
    // Known once the window has set its line up; it keeps it between opens.
    if (m_lineBaud <= 0) m_lineBaud = m_sim.LineBaud();
    const std::size_t before = m_crToRead.size();
    const std::vector<Exchange> exchanges = TakeExchanges(true);
    if (debug)
        for (std::size_t i = before; i < m_crToRead.size(); ++i)
            if (m_crToRead[i] > 1)
                std::cerr << series.name << " exchange " << i - before << " ("
                          << exchanges[i - before].command << "): CR read after " << m_crToRead[i]
                          << " ms\n";
    const double floor = FloorMs(routine, exchanges, Line());
    // A failed run is still timed and added, so it weighs in the ratios; with 4 runs already
    // recorded, the note says run 5.
    if (!ok()) {
        ++series.failures;
        series.notes.push_back("run " + std::to_string(series.ms.size() + 1) + " failed");
    }
    for (const auto &e : exchanges)
        if (!e.answered) series.notes.push_back("\"" + e.command + "\" got no answer");
    // The time covers only run(), not the gathering of exchanges above.
    series.Add(Ms(ended - began), floor);
}

bool Rig::Connect(Series *series)
{
    return PressConnect(series, Routine::Connect, [this] { return m_window->connected(); });
}

bool Rig::Disconnect(Series *series)
{
    return PressConnect(series, Routine::Disconnect,
                        [this] { return m_window->state() == TfrmMain::State::Disconnected; });
}

bool Rig::PressConnect(Series *series, Routine routine, const std::function<bool()> &done)
{
    auto run = [this] { m_window->btnConnectClick(); };
    if (series) {
        Measure(*series, routine, run, done);
    } else {
        // Untimed presses still wait for the line to be free first.
        WaitLineFree();
        run();
    }
    return done();
}

void Rig::RecordIn(std::unique_ptr<ledger::DeskLedger> ledger)
{
    m_ledgers.push_back(std::move(ledger));
    // The ledger is kept in m_ledgers, so the reference the window gets stays valid; earlier
    // ledgers are kept as well.
    m_window->UseLedger(*m_ledgers.back(), m_questions);
}

} // namespace bench
