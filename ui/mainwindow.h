#pragma once
// TfrmMain, the program's one window (instance frmMain).
//
// Map of the window and where its handlers live:
//   top area       pnMsg with the link indicator shComm and the card indicator
//                  shCard, lblCom/cmbCom, btnConnect, lblMode/pnMode,
//                  gbVer (pnSerial, pnVersion), pnORVEL
//   pagMain        tabMode0..tabMode2: "Read Card", "Set ID Code" and "Write
//                  Card" groups with a counter group each; tabMode3: eight raw
//                  blocks read and set, and the Mode 3 buttons and counter
//   mainwindow.cpp form set-up, FormCreate/SaveSettings (settings keeper),
//                  indicators (tmrBusyTimer, tmrCardTimer, FlashCard),
//                  Enter/Esc keys, spinners (UpDownNClick)
//   connection.cpp btnConnectClick, FormClose, cmbComChange, SetBusyIndicator,
//                  the end of a connection whose line was lost -> reader line
//   polling.cpp    pagMainChange, tmrReadTimer -> reader line
//   identry.cpp    edS...Exit / edSSiteDec1Change, btnLoadNClick, btnReadNClick
//                  -> cards (ID text rules)
//   cardpages.cpp  btnWrite0..2Click, Button1Click, btnLoad3Click,
//                  btnWrite3Click -> cards (write cycle, Mode 3 procedures)
//   desk.cpp       the window as the procedures' desk (cards/desk.h)
//
// Every routine that uses the reader takes a lease of the reader line
// (link/readerline.h), runs its procedure with the lease as its reader and
// this window as its desk, and lets the lease go.
//
// Enabled state of the port selector, the pages and the tabs follows one
// State and the line's holder, and a procedure's own button what the
// procedure asked of the desk; updateControls derives them all, and nothing
// else touches those controls.

#include "cards/desk.h"
#include "cards/failedwrite.h"
#include "cards/settings.h"
#include "link/readerline.h"
#include "ui/updown.h"

#include <QHash>
#include <QIcon>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QAbstractButton;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QTimer;
class Shape;

namespace comms {
class SerialLink;
}
namespace cards {
class Beeper;
class IssueLog;
class Reader;
struct Identification;
struct WriteOutcome;
} // namespace cards

namespace Ui {
class TfrmMain;
}
namespace ledger {
class DeskLedger;
}
class LedgerQuestions;

class TfrmMain : public QWidget, public cards::Desk
{
    Q_OBJECT

  public:
    // Connected: the pages are enabled and the port stays open. The port
    // selector follows the link indicator's blinking (SetBusyIndicator).
    enum class State { Disconnected, Connecting, Connected, Disconnecting };

    using LineOwner = comms::ReaderLine::Owner;

    // Reasons the window gives nobody on screen: main prints them on
    // standard error. Each is called with the link as the failure left it.
    using LinkReport = std::function<void(const comms::SerialLink &)>;
    // Called with the store's problem line when the settings were not saved.
    using SettingsReport = std::function<void(const QString &problem)>;
    // A line of the window's own for standard error, without the program's
    // name: why a card was not written or a ledger row not recorded.
    using NoteReport = std::function<void(const QString &line)>;

    // Runs FormCreate. The beeper, the keeper and the line must outlive the
    // window; the window gives the line its poll timer, tmrRead.
    TfrmMain(cards::Beeper &beeper, cards::SettingsKeeper &keeper, comms::ReaderLine &line,
             QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Keeps PortNumber and LineSettings through the keeper. When it cannot,
    // the settings report hears why, unless FormCreate gave that reason.
    void SaveSettings() override;

    // The desk (desk.cpp).
    std::string Text(cards::Field field) const override;
    void SetText(cards::Field field, const std::string &text) override;
    int Position(cards::Spinner spinner) const override;
    // Through updateControls, which keeps the button off while its
    // procedure wants it so.
    void SetEnabled(cards::Button button, bool enabled) override;
    void SetFill(cards::Indicator indicator, cards::Fill fill) override;
    // Card indicator flash: shCard yellow and tmrCard enabled (a timer that
    // already runs keeps its rhythm); resetTicks also restarts the count, so
    // the flash lasts seven ticks from now.
    void FlashCard(bool resetTicks) override;
    // The beeper's tone; returns when it has ended. Silent while the line of
    // the connection is lost and its ending waits: the ending gives the one
    // low beep for it.
    void Beep(int hz, int ms) override;
    void Sleep(int ms) override;
    void ProcessMessages() override;
    // Selected by the program: no page change runs.
    void ShowPage(int mode) override;
    // Into the page's Card ID fields: its data field; the site stays.
    void ShowNextCardId(int mode, const cards::CardId &next) override;
    // Through the ledger questions.
    bool AskReplace(const cards::IssueHolder &holder) override;
    // Offers the write only when look found the card of the failed write;
    // otherwise says what it found and writes nothing, and on a blank card
    // in Modes 0-2 may offer to step the Card ID instead (RunWrite).
    bool AskRetryUncertain(const cards::CardId &id, const cards::IssueHolder &holder,
                           const cards::RetryLook &look) override;

    // The ledger (ledger.cpp). Without one (the default) nothing is
    // recorded. With one, every write is claimed and recorded through it,
    // and each mode's Card ID resumes after the last this desk issued in
    // it; where that cannot be read, every write is refused. Both must
    // outlive the window.
    void UseLedger(ledger::DeskLedger &ledger, LedgerQuestions &questions);
    // What the operator must see at start: a ledger that cannot record, and
    // each claim of this desk left without an outcome, set aside (its ID
    // still held) or kept reserved as the operator answers.
    void ReviewLedger();

    // One tick of each indicator timer. Public so that ticks can be driven
    // without waiting for the timers.
    void tmrBusyTimer();
    void tmrCardTimer();

    qint32 portNumber() const { return m_settings.portNumber; }
    QString lineSettings() const { return QString::fromStdString(m_settings.lineSettings); }
    // The Mode 1 card format of the site's readers, read at start (defaults
    // without a valid entry) and never written.
    const cards::Mode1Format &mode1Format() const { return m_settings.mode1; }
    // The store's Ledger value, read at start; empty when none is set.
    QString ledgerSetting() const { return QString::fromStdString(m_settings.ledger); }
    // Why the store's Ledger value cannot be used; empty when it can (or
    // there is none).
    QString ledgerSettingProblem() const
    {
        return QString::fromStdString(m_settings.ledgerProblem);
    }
    bool connected() const { return m_state == State::Connected; }
    // WriteBusy: a card procedure holds the reader line.
    bool writeBusy() const { return m_line.WriteBusy(); }
    quint8 cardFlashTicks() const { return CardFlashTicks; }
    int busyTag() const { return tmrBusyTag; }
    State state() const { return m_state; }

    LineOwner lineOwner() const { return m_line.owner(); }
    comms::ReaderLine &line() const { return m_line; }
    // An open of the port failed.
    void SetOpenFailureReport(LinkReport report) { m_openFailureReport = std::move(report); }
    // The port opened, but no reader identified itself in the "K01B" tries.
    void SetNoAnswerReport(LinkReport report) { m_noAnswerReport = std::move(report); }
    void SetSettingsReport(SettingsReport report) { m_settingsReport = std::move(report); }
    // Without one, notes go to standard error as "orvel-card-write: LINE".
    void SetNoteReport(NoteReport report) { m_noteReport = std::move(report); }
    // Why FormCreate took the default settings, as the keeper said it.
    // Empty when they were read as they are (or there were none).
    const QString &settingsProblem() const { return m_settingsProblem; }

    // The window icon in its sizes.
    static QIcon Icon();

    // A control of the form by its object name, or nullptr.
    QWidget *control(const QString &name) const;
    template <typename T> T *control(const QString &name) const
    {
        return qobject_cast<T *>(control(name));
    }

    // Handlers bound to the controls (public so tests can drive them as the
    // bindings would).
    void btnConnectClick();
    void cmbComChange(int index);
    void pagMainChange();
    void tmrReadTimer();
    void btnWrite0Click();
    void btnWrite1Click();
    void btnWrite2Click();
    void Button1Click();
    void btnLoad3Click();
    void btnWrite3Click();

    // ID entry (identry.cpp).
    void edSSiteDec0Exit();
    void edSDataDec0Exit();
    void edSSite0Exit();
    void edSData0Exit();
    void edSSiteDec1Change();
    void edSDataDec1Exit();
    void edSSite1Exit();
    void edSData1Exit();
    void btnLoad0Click();
    void btnLoad1Click();
    void btnLoad2Click();
    void btnRead0Click();
    void btnRead1Click();
    void btnRead2Click();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    using Lease = comms::ReaderLine::Lease;
    using Handler = void (TfrmMain::*)();

    // connection.cpp
    void ConnectReader();
    void EndConnection(bool byButton);
    void FormClose();
    void SetBusyIndicator(bool on);
    // The line of the connection was lost and the routine that held it is
    // done: the connection ends as a failed connect does.
    void EndLostConnection();
    // polling.cpp
    // Runs the handler again once a poll lets go of the line
    // (ReaderLine::Wait).
    comms::ReaderLine::Click retryOf(Handler handler);
    // The loads are dropped while a card procedure holds the line: it works
    // on what it took at its start, and a load would only make the fields
    // disagree with the card.
    bool ProcedureRunning() const { return m_line.WriteBusy(); }
    // cardpages.cpp
    void RunWrite(int mode, QWidget *button, Handler self);
    void RunMode3(QWidget *button, Handler self,
                  const std::function<void(cards::Reader &)> &procedure);
    // A write that did not verify: its reason for the operator (Note).
    void ReportOutcome(const cards::WriteOutcome &outcome);
    void Note(const QString &line);
    // Why the connect failed, to the report the failure calls for.
    void ReportConnectFailure(const cards::Identification &identification);
    // The line's holder or its connection changed.
    void lineChanged();
    cards::IssueLog *issueLog() const;

    void FormCreate();
    // Every control of the desk (cards/desk.h) to its widget; a missing one
    // ends the program.
    void mapDesk();
    void setupLooks();
    void setupTimers();
    void connectControls();
    void setState(State state);
    void updateControls();
    bool keyPressed(QWidget *target, QKeyEvent *event);
    // Enabling a running timer changes nothing; only a stopped one starts.
    static void EnableTimer(QTimer *timer, bool enabled);

    void UpDown0Click(UpDown::Button button);
    void UpDown1Click(UpDown::Button button);
    void UpDown2Click(UpDown::Button button);

    std::unique_ptr<Ui::TfrmMain> ui;
    cards::Beeper &m_beeper;
    cards::SettingsKeeper &m_keeper;
    comms::ReaderLine &m_line;
    LinkReport m_openFailureReport;
    LinkReport m_noAnswerReport;
    SettingsReport m_settingsReport;
    NoteReport m_noteReport;
    QString m_settingsProblem;
    QHash<QString, QWidget *> m_controls;
    struct FieldWidget
    {
        QLineEdit *edit = nullptr; // one of the two
        QLabel *panel = nullptr;
    };
    std::array<FieldWidget, cards::kFieldCount> m_fields;
    std::array<UpDown *, cards::kSpinnerCount> m_spinners{};
    std::array<QAbstractButton *, cards::kButtonCount> m_buttons{};
    std::array<Shape *, cards::kIndicatorCount> m_indicators{};
    // Buttons a running procedure has switched off (SetEnabled).
    std::array<bool, cards::kButtonCount> m_buttonsHeld{};

    QTimer *tmrBusy = nullptr; // 300 ms, blinks shComm
    QTimer *tmrCard = nullptr; // 100 ms, ends the shCard flash
    QTimer *tmrRead = nullptr; // 800 ms, card poll; the line starts and stops it
    int tmrBusyTag = 0;        // blink phase, kept while the timer is stopped

    // PortNumber and LineSettings, and the Mode 1 card format.
    cards::Settings m_settings;
    quint8 CardFlashTicks = 0;
    State m_state = State::Disconnected;
    bool m_busyIndicator = false; // tmrBusy blinking; the port selector is locked
    bool m_centred = false;
    ledger::DeskLedger *m_ledger = nullptr;
    LedgerQuestions *m_questions = nullptr;
    // This run's writes whose ledger rows became uncertain, kept for the
    // look at the card before one is written again.
    cards::FailedWrites m_failedWrites;
    // While a write of Modes 0-2 runs: its mode (-1 otherwise), and whether
    // the operator chose to step the Card ID past a held one.
    int m_writeMode = -1;
    bool m_stepChosen = false;
};

extern TfrmMain *frmMain;
