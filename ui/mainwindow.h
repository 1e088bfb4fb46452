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
//   mainwindow.cpp form set-up, FormCreate/SaveSettings (settings store),
//                  indicators (tmrBusyTimer, tmrCardTimer, FlashCard),
//                  Enter/Esc keys, spinners (UpDownNClick)
//   connection.cpp btnConnectClick, FormClose, cmbComChange, SetBusyIndicator
//                  -> reader link
//   polling.cpp    pagMainChange, tmrReadTimer -> reader link
//   identry.cpp    edS...Exit / edSSiteDec1Change, btnLoadNClick, btnReadNClick
//                  -> cards (ID text rules)
//   cardpages.cpp  btnWrite0..2Click, Button1Click, btnLoad3Click,
//                  btnWrite3Click -> cards (write cycle, Mode 3 procedures)
//
// Enabled state of the port selector and the pages follows one State
// (updateControls); handlers change the State, never those controls.

#include "ui/updown.h"

#include <QIcon>
#include <QWidget>

#include <memory>

class Beeper;
class QKeyEvent;
class QTimer;

namespace Ui {
class TfrmMain;
}

class TfrmMain : public QWidget
{
    Q_OBJECT

  public:
    // Disconnected: selector usable, pages disabled. Connecting: selector
    // locked, pages disabled. Connected: selector locked, pages enabled.
    enum class State { Disconnected, Connecting, Connected };

    // Runs FormCreate. The beeper must outlive the window. (The reader link
    // will be the second dependency handed in here.)
    explicit TfrmMain(Beeper &beeper, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Writes PortNumber and LineSettings to the settings store; every error
    // is swallowed.
    void SaveSettings();

    // Card indicator flash: shCard yellow and tmrCard enabled (a timer that
    // already runs keeps its rhythm); resetTicks also restarts the count, so
    // the flash lasts seven ticks from now.
    void FlashCard(bool resetTicks);
    // The beeper's tone; returns when it has ended.
    void Beep(int hz, int ms);

    // One tick of each indicator timer. Public so that ticks can be driven
    // without waiting for the timers.
    void tmrBusyTimer();
    void tmrCardTimer();

    qint32 portNumber() const { return PortNumber; }
    const QString &lineSettings() const { return LineSettings; }
    bool connected() const { return m_state == State::Connected; }
    bool writeBusy() const { return WriteBusy; }
    quint8 cardFlashTicks() const { return CardFlashTicks; }
    int busyTag() const { return tmrBusyTag; }
    State state() const { return m_state; }

    // The window icon in its sizes.
    static QIcon Icon();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void FormCreate();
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
    Beeper &m_beeper;

    QTimer *tmrBusy = nullptr; // 300 ms, blinks shComm
    QTimer *tmrCard = nullptr; // 100 ms, ends the shCard flash
    QTimer *tmrRead = nullptr; // 800 ms, card poll
    int tmrBusyTag = 0;        // blink phase, kept while the timer is stopped

    qint32 PortNumber = 0;  // COM number; 1..16 from the selector, no upper bound
    QString LineSettings;   // "19200,e,8,1" style
    bool WriteBusy = false; // a procedure owns the line; the poll keeps off
    quint8 CardFlashTicks = 0;
    State m_state = State::Disconnected;
    bool m_centred = false;
};

extern TfrmMain *frmMain;
