// Connecting to the reader, disconnecting, the port selector and the link
// indicator.
#include "ui/mainwindow.h"

#include "cards/commandset.h"
#include "link/seriallink.h"
#include "ui/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kIdentifyTries = 3;
constexpr int kVersionTries = 2;
constexpr int kVersionPauseMs = 100;
constexpr int kDisconnectPasses = 50; // x 10 ms: pending events get half a second
constexpr int kDisconnectPassMs = 10;

QString Field(const cards::Reader &reader, cards::AnswerField f)
{
    return QString::fromStdString(cards::ResponseField(reader.ResponseText(), f));
}

} // namespace

void TfrmMain::btnConnectClick()
{
    // Our own event processing can deliver a click in the middle of a
    // connect or disconnect; the routine already under way wins.
    if (m_state == State::Connecting || m_state == State::Disconnecting) return;
    if (m_state == State::Connected) {
        EndConnection(true);
        return;
    }
    // A routine of the last connection is still unwinding.
    if (m_line.owner() != LineOwner::None) return;
    ConnectReader();
}

void TfrmMain::ConnectReader()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        m_line.SetPort(portNumber(), lineSettings());
        Lease lease(m_line, LineOwner::Connect);
        setState(State::Connecting);
        SetBusyIndicator(true);
        ui->pnMsg->setText(QStringLiteral("Connect ...."));
        ui->pnSerial->setText(QStringLiteral("S/N : ________"));
        ui->pnVersion->setText(QStringLiteral("VER : __.__-__"));
        QCoreApplication::processEvents();

        bool success = false;
        if (OpenReaderPort(lease)) {
            for (int i = 0; i < kIdentifyTries && !success; ++i) {
                if (lease.ExchangeCommand(cards::kIdentify) &&
                    lease.ResponseLength() == cards::kIdentifyLength) {
                    success = true;
                    SaveSettings();
                }
            }
            // A lost line has been reported already; anything else is a port
            // on which no reader answers as one should.
            const auto last = m_line.link().LastStatus();
            if (!success && m_noAnswerReport && last != comms::ExchangeStatus::LineLost &&
                last != comms::ExchangeStatus::NotOpen)
                m_noAnswerReport(m_line.link());
            lease.Close();
        }

        if (success) {
            ui->pnSerial->setText(QStringLiteral("S/N : ") + Field(lease, cards::kSerialField));
            success = false;
            if (OpenReaderPort(lease)) {
                for (int i = 0; i < kVersionTries; ++i) {
                    QThread::msleep(kVersionPauseMs);
                    if (!lease.ExchangeCommand(cards::kVersion)) continue;
                    QThread::msleep(kVersionPauseMs);
                    ui->pnVersion->setText(QStringLiteral("VER : ") +
                                           Field(lease, cards::kVersionField));
                    if (lease.ExchangeCommand(cards::kGetMode)) {
                        ShowReaderMode(Field(lease, cards::kModeField));
                        success = true;
                        ui->pnMsg->setText(QStringLiteral("Connect Ok."));
                        ui->shComm->setFillColor(kYellow);
                    }
                    break;
                }
                lease.Close();
            }
        }

        // The port is opened a third time and kept. When that fails after a
        // good identification no connection exists, so it ends like any
        // other failed connect rather than claiming "Connect Ok.".
        if (success && OpenReaderPort(lease)) {
            lease.BeginSession();
            setState(State::Connected);
            ui->btnConnect->setText(QStringLiteral("&DisConnect"));
            Beep(1000, 300);
            // Its page change starts the poll.
            ChangePage(lease);
        } else {
            ui->pnMsg->setText(QStringLiteral("Connect Error !"));
            SetBusyIndicator(false);
            ui->shComm->setFillColor(kRed);
            Beep(300, 300);
            setState(State::Disconnected);
        }
    } // A page picked during the closing page change runs now.
    QApplication::restoreOverrideCursor();
}

bool TfrmMain::OpenReaderPort(Lease &lease)
{
    if (lease.Open()) return true;
    if (m_openFailureReport) m_openFailureReport(m_line.link());
    return false;
}

void TfrmMain::ShowReaderMode(const QString &digit)
{
    // The reader sends one decimal digit. A mode it does not name (4 to 9,
    // or no digit at all) keeps the page shown; the page change at the end
    // of the connect then puts the reader into that page's mode.
    bool ok = false;
    const int mode = digit.toInt(&ok);
    if (!ok || digit.size() != 1 || mode < 0 || mode >= ui->pagMain->count()) return;
    // Chosen by the program, so the page change does not run here.
    const QSignalBlocker quiet(ui->pagMain);
    ui->pagMain->setCurrentIndex(mode);
}

void TfrmMain::EndConnection(bool byButton)
{
    if (byButton) ui->btnConnect->setText(QStringLiteral("1. &Connect"));
    // From here every routine still on the stack sees its connection gone:
    // no exchange, no restart of the poll.
    m_line.EndSession();
    setState(State::Disconnecting);
    for (int i = 0; i < kDisconnectPasses; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(kDisconnectPassMs);
    }
    SetBusyIndicator(false);
    // Closes at once, or as soon as an exchange waiting below us returns.
    m_line.ClosePort();
    setState(State::Disconnected);
    if (byButton) Beep(1000, 300);
}

void TfrmMain::EndLostConnection()
{
    ui->btnConnect->setText(QStringLiteral("1. &Connect"));
    ui->pnMsg->setText(QStringLiteral("Connect Error !"));
    SetBusyIndicator(false);
    ui->shComm->setFillColor(kRed);
    m_line.ClosePort(); // the link closed it on the loss; this only makes sure
    setState(State::Disconnected);
    Beep(300, 300);
}

void TfrmMain::FormClose()
{
    if (m_state == State::Connected) EndConnection(false);
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

void TfrmMain::cmbComChange(int index)
{
    m_settings.portNumber = index + 1;
}

void TfrmMain::SetBusyIndicator(bool on)
{
    EnableTimer(tmrBusy, on);
    m_busyIndicator = on;
    updateControls();
}
