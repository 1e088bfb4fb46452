// Connecting to the reader, disconnecting, the port selector and the link
// indicator.
#include "ui/mainwindow.h"

#include "cards/connect.h"
#include "cards/poll.h"
#include "link/seriallink.h"
#include "ui/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QThread>

namespace {

constexpr int kDisconnectPasses = 50; // x 10 ms: pending events get half a second
constexpr int kDisconnectPassMs = 10;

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
        const cards::Identification identification = cards::IdentifyReader(lease, *this);
        if (identification.Connected()) {
            lease.BeginSession();
            setState(State::Connected);
            ui->btnConnect->setText(QStringLiteral("&DisConnect"));
            Beep(1000, 300);
            // The reader goes into the mode of the page now shown, and the
            // poll starts, except on the Mode 3 page.
            cards::ChangeMode(lease, *this, ui->pagMain->currentIndex());
        } else {
            ReportConnectFailure(identification);
            ui->pnMsg->setText(QStringLiteral("Connect Error !"));
            SetBusyIndicator(false);
            ui->shComm->setFillColor(kRed);
            Beep(300, 300);
            setState(State::Disconnected);
        }
    } // A page picked during the closing page change runs now.
    QApplication::restoreOverrideCursor();
}

void TfrmMain::ReportConnectFailure(const cards::Identification &identification)
{
    const comms::SerialLink &link = m_line.link();
    switch (identification.result) {
    case cards::Identification::Result::Connected:
        break;
    case cards::Identification::Result::PortNotOpened:
        if (m_openFailureReport) m_openFailureReport(link);
        break;
    case cards::Identification::Result::NoReaderAnswer:
    case cards::Identification::Result::NoModeAnswer:
        // A lost line has been reported already; anything else is a port
        // on which no reader answers as one should.
        if (m_noAnswerReport && link.LastStatus() != comms::ExchangeStatus::LineLost &&
            link.LastStatus() != comms::ExchangeStatus::NotOpen)
            m_noAnswerReport(link);
        break;
    }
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
