#pragma once
// The real window, offscreen, on the simulated reader over a pseudo-terminal
// paced at the line's speed; and the timing of one routine of the window
// against its floor, worked out from the exchanges the reader saw.

#include "app/alsabeeper.h"
#include "app/settingskeeper.h"
#include "bench/answerbook.h"
#include "bench/floor.h"
#include "bench/series.h"
#include "ledger/deskledger.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "sim/readersim.h"
#include "tests/pgserver.h"
#include "ui/ledgerquestions.h"
#include "ui/mainwindow.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Lets the window's timers and events run for ms.
void Pump(int ms);

class WatchedPort;

class Rig
{
  public:
    explicit Rig(int answerDelayMs);
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    TfrmMain &Window() { return *m_window; }
    sim::ReaderSim &Reader() { return m_sim; }
    const AnswerBook &Answers() const { return m_book; }
    AlsaBeeper &Beeper() { return m_beeper; }

    template <typename T> T *Control(const char *name) const
    {
        return m_window->control<T>(QString::fromLatin1(name));
    }
    // The text of a label or a line edit.
    QString Text(const char *name) const;
    void SetText(const char *name, const QString &text);
    void ShowPage(int mode);
    void WaitLineFree();

    // The device the window opens: the simulated reader's unless set.
    const std::string &Device() const { return m_device; }
    void SetDevice(std::string device) { m_device = std::move(device); }

    // Presses the connect button, timed into series when there is one;
    // true when the window is connected.
    bool Connect(Series *series = nullptr);
    // The same button again; true when the window is disconnected.
    bool Disconnect(Series *series = nullptr);

    // Runs one routine and adds it to series; ok tells whether it did what
    // it should.
    void Measure(Series &series, Routine routine, const std::function<void()> &run,
                 const std::function<bool()> &ok);

    // Clears the reader's request log and the answers' CRs seen so far.
    void ClearLogs();
    // The reader's requests since the log was last cleared, as exchanges.
    std::vector<Exchange> TakeExchanges();

    // Known once the window has set its line up; 0 before.
    double LineBaud() const { return m_lineBaud; }
    LineTiming Line() const;

    // The window records in ledger from now on; the rig keeps it until the
    // window is gone.
    void RecordIn(std::unique_ptr<ledger::DeskLedger> ledger);
    // A private PostgreSQL server, started on first use; it outlives the
    // ledgers the window records in.
    pgtest::PgServer &Postgres() { return m_pg; }

    // From an answer's CR written to the window's link reading it, for every
    // exchange of the routines measured so far.
    const std::vector<double> &CrToRead() const { return m_crToRead; }
    // Routines whose CRs could not be paired with their answers.
    int Unpaired() const { return m_unpaired; }

  private:
    std::vector<Exchange> TakeExchanges(bool pairCrs);
    // The connect button, which connects or disconnects; done tells which.
    bool PressConnect(Series *series, Routine routine, const std::function<bool()> &done);

    int m_answerDelayMs;
    AnswerBook m_book; // before the reader, whose thread notes in it
    sim::ReaderSim m_sim;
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
        bool RetryUncertain(QWidget *, const QString &) override { return false; }
        bool SetAside(QWidget *, const QString &) override { return false; }
        bool NotTheCard(QWidget *, const QString &, const QString &) override { return false; }
        void Unusable(QWidget *, const QString &) override {}
    } m_questions;
    std::unique_ptr<TfrmMain> m_window;
    std::string m_device;
    double m_lineBaud = 0;
    std::vector<double> m_crToRead;
    int m_unpaired = 0;
};

} // namespace bench
