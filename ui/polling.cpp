// The mode pages and the card poll.
#include "ui/mainwindow.h"

#include "cards/commandset.h"
#include "cards/identry.h"
#include "link/seriallink.h"
#include "ui/fieldtext.h"
#include "ui/form.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <array>

namespace {

constexpr int kModeCommandPauseMs = 200;
constexpr int kPollSettleMs = 20;
constexpr int kMode3 = 3;

const std::array<QString, 4> kModeTexts = {
    QStringLiteral("0 : Normal 1 Page Mode"),
    QStringLiteral("1 : ORVEL 2 Page Mode"),
    QStringLiteral("2 : Normal 2 Page Mode"),
    QStringLiteral("3 : Normal All Block Mode"),
};

} // namespace

void TfrmMain::pagMainChange()
{
    // The operator can pick a page only while connected.
    if (m_state != State::Connected) return;
    Lease lease(m_line, LineOwner::PageChange);
    if (!lease) {
        // The page has already moved: by a tab clicked during a page
        // change's own exchange, or by Ctrl+Tab, which the locked tab bar
        // does not stop during a procedure. Dropping it would leave the
        // page, pnMode and the reader's mode apart; the reader follows the
        // page once the line is free.
        m_line.Wait(ui->pagMain, retryOf(&TfrmMain::pagMainChange));
        return;
    }
    ChangePage(lease);
}

void TfrmMain::ChangePage(Lease &lease)
{
    lease.StopPoll();
    QThread::msleep(kModeCommandPauseMs);
    const int mode = ui->pagMain->currentIndex();
    ui->pnMode->setText(kModeTexts.at(static_cast<std::size_t>(mode)));
    lease.ExchangeCommand(cards::SetModeCommand(mode));
    if (mode != kMode3) lease.StartPoll();
}

void TfrmMain::tmrReadTimer()
{
    // A routine has the line; the next tick tries again.
    Lease lease(m_line, LineOwner::Poll);
    if (!lease) return;
    lease.StopPoll();
    lease.ClearResponseText();
    const bool ok = lease.ExchangeCommand(cards::kReadCard);
    // A connection ended during the wait keeps the message it showed.
    if (!lease.SessionEnded()) {
        if (ok) {
            ui->pnMsg->setText(QStringLiteral("Ok."));
            ShowCardRead();
        } else {
            ui->pnMsg->setText(QStringLiteral("Error!"));
        }
        QCoreApplication::processEvents();
        QThread::msleep(kPollSettleMs);
        QCoreApplication::processEvents();
    }
    // Started again only for the connection it belongs to; the gap to the
    // next tick counts from the end of this one.
    lease.StartPoll();
}

void TfrmMain::ShowCardRead()
{
    // The answer's length alone says whose read fields it fills.
    const comms::SerialLink &link = m_line.link();
    const cards::CardAnswer *answer = cards::CardAnswerForLength(link.ResponseLength());
    if (!answer) return;
    const std::string text = link.ResponseText();
    const QString mode = QString::number(answer->mode);
    auto *siteHex = control<QLineEdit>(QStringLiteral("edRSite") + mode);
    auto *dataHex = control<QLineEdit>(QStringLiteral("edRData") + mode);
    SetFieldText(siteHex, QString::fromStdString(cards::ResponseField(text, answer->site)));
    SetFieldText(dataHex, QString::fromStdString(cards::ResponseField(text, answer->data)));
    // Modes 0 and 1 also show the ID in decimal; text that is no hex keeps
    // the decimal field as it was.
    auto *siteDec = control<QLineEdit>(QStringLiteral("edRSiteDec") + mode);
    auto *dataDec = control<QLineEdit>(QStringLiteral("edRDataDec") + mode);
    for (auto [hex, dec] : {std::pair{siteHex, siteDec}, std::pair{dataHex, dataDec}}) {
        if (!dec) continue;
        if (auto value = cards::ReadFieldDecimalText(hex->text().toStdString()))
            SetFieldText(dec, QString::fromStdString(*value));
    }
    FlashCard(true);
}

comms::ReaderLine::Click TfrmMain::retryOf(Handler handler)
{
    return [this, handler] { (this->*handler)(); };
}
