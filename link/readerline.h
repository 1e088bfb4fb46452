#pragma once
// The one owner of the use of the reader line: who holds it, the
// connection (session) its routines belong to, the clicks that wait for
// it, and when the card poll runs. The window and the batch station both
// run their routines through it.
//
// Every routine has one shape: take a lease, run a procedure of cards/ with
// the lease as its reader, let the lease go. One lease at a time: a connect,
// a page change, one poll, or a card procedure (a write cycle, a Mode 3 read
// or write). A lease refuses every exchange once the connection it began in
// has ended (a disconnect, a closed window, a lost line handled in the
// middle of its wait), so an unwinding routine neither talks to a port it
// did not connect to nor restarts the poll. SerialLink keeps its own guards
// (a second exchange is Busy, a close is deferred) as the last defence.
//
// Single-threaded: use it from the thread that runs the window.

#include "cards/reader.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QTimer;

namespace comms {

class SerialLink;

class ReaderLine : public QObject
{
    Q_OBJECT

  public:
    enum class Owner { None, Connect, PageChange, Poll, Procedure };
    using Click = std::function<void()>;
    // Told the link as it stands after a lost line, and the system's reason.
    using LineLostReport = std::function<void(const SerialLink &, const QString &reason)>;

    class Lease;

    // The link must outlive the line.
    explicit ReaderLine(SerialLink &link, QObject *parent = nullptr);

    // The card poll's timer. The line stops it and starts it again; what a
    // tick does is its owner's business (it takes a Poll lease). Without
    // one, nothing polls.
    void SetPollTimer(QTimer *timer);
    // Where a connect's Open goes: "COM" + portNumber with lineSettings
    // ("19200,e,8,1").
    void SetPort(int portNumber, const QString &lineSettings);
    void SetLineLostReport(LineLostReport report);

    Owner owner() const { return m_owner; }
    // A card procedure holds the line: the poll and the loads keep off.
    bool WriteBusy() const { return m_owner == Owner::Procedure; }
    // A connection stands: a connect went live, and nothing has ended it.
    bool Live() const { return m_phase == Phase::Live; }
    // The line of the connection was lost, and its ending waits for the
    // routine that holds the line.
    bool Lost() const { return m_lost; }

    // A click that needs the line runs again, from the event loop, once the
    // line is free and if a connection still stands then; one per source.
    void Wait(QObject *source, Click click);

    // The connection ends here: its leases refuse from now on, the poll
    // stops and waiting clicks are dropped. The port stays as it is.
    void EndSession();
    // Closes the port at once, or as soon as the exchange that waits below
    // returns.
    void ClosePort();

    SerialLink &link() const { return m_link; }

  signals:
    // The holder of the line changed, or a connection began or ended.
    void changed();
    // The line of a live connection was lost (hang-up, I/O error) and the
    // routine that held it has let go: the connection ends now, as a failed
    // connect does. Emitted once per loss.
    void lost();

  private:
    // Opening: a connect holds the line and has not gone live yet.
    enum class Phase { None, Opening, Live };

    bool take(Owner owner);
    // The line is held by a routine that ends within a few hundred
    // milliseconds while the pages are usable: a click waits for it.
    bool ShortHold() const;
    void release(const Lease &lease);
    bool serves(std::uint32_t session) const;
    void lineLost(const QString &reason);
    void endLost();

    struct Waiting
    {
        QPointer<QObject> source;
        Click click;
    };

    SerialLink &m_link;
    QPointer<QTimer> m_poll;
    int m_portNumber = 1;
    QString m_lineSettings;
    LineLostReport m_lineLostReport;

    Owner m_owner = Owner::None;
    Phase m_phase = Phase::None;
    // Counts connections begun and ended; a lease compares it with the
    // value it began with to learn that its connection is gone.
    std::uint32_t m_session = 0;
    bool m_lost = false;
    QList<Waiting> m_waiting;
};

// The line as one routine uses it, and the reader its procedure is given.
// Made with the owner it wants; it holds the line when the line was free,
// and lets go of it when it goes out of scope.
class ReaderLine::Lease final : public cards::Reader
{
  public:
    // A click given here waits (ReaderLine::Wait) when a poll, a page
    // change or the page change that ends a connect holds the line: each
    // gives it back within a few hundred milliseconds, and the pages are
    // open meanwhile. During a card procedure and the rest of a connect
    // such clicks are dropped; their controls are locked.
    Lease(ReaderLine &line, Owner owner, QObject *source = nullptr, Click click = {});
    ~Lease() override;
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;

    // Whether this lease holds the line.
    explicit operator bool() const { return m_held; }

    // A connect's lease: the reader is identified and the port stays open,
    // so the connection stands from here on; this lease belongs to it.
    void BeginSession();

    bool Open() override;
    void Close() override;
    bool ExchangeCommand(std::string_view command) override;
    int ResponseLength() const override;
    std::string ResponseText() const override;
    void ClearResponseText() override;
    bool SessionEnded() const override;
    bool LineLost() const override;
    void StopPoll() override;
    void StartPoll() override;

  private:
    friend class ReaderLine;

    ReaderLine &m_line;
    bool m_held = false;
    std::uint32_t m_session = 0;
    bool m_startPoll = false;
};

} // namespace comms
