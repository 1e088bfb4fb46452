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
    if (!TakeLine(LineOwner::PageChange, &TfrmMain::pagMainChange)) {
        // The page has already moved: by a tab clicked during a page
        // change's own exchange, or by Ctrl+Tab, which the locked tab bar
        // does not stop during a procedure. Dropping it would leave the
        // page, pnMode and the reader's mode apart; the reader follows the
        // page once the line is free.
        if (!m_deferred.contains(&TfrmMain::pagMainChange))
            m_deferred.append(&TfrmMain::pagMainChange);
        return;
    }
    ChangePage();
    ReleaseLine();
}

void TfrmMain::ChangePage()
{
    const quint32 session = m_session;
    tmrRead->stop();
    QThread::msleep(kModeCommandPauseMs);
    const int mode = ui->pagMain->currentIndex();
    ui->pnMode->setText(kModeTexts.at(static_cast<std::size_t>(mode)));
    if (sessionAlive(session)) m_link.ExchangeCommand(cards::SetModeCommand(mode));
    if (mode != kMode3 && sessionAlive(session)) tmrRead->start();
}

void TfrmMain::tmrReadTimer()
{
    if (WriteBusy) return; // a procedure has the line; the next tick tries again
    if (!TakeLine(LineOwner::Poll, nullptr)) return;
    const quint32 session = m_session;
    tmrRead->stop();
    m_link.ClearResponseText();
    const bool ok = m_link.ExchangeCommand(cards::kReadCard);
    // A connection ended during the wait keeps the message it showed.
    if (sessionAlive(session)) {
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
    if (sessionAlive(session)) tmrRead->start();
    ReleaseLine();
}

void TfrmMain::ShowCardRead()
{
    // The answer's length alone says whose read fields it fills.
    const cards::CardAnswer *answer = cards::CardAnswerForLength(m_link.ResponseLength());
    if (!answer) return;
    const std::string text = m_link.ResponseText();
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

bool TfrmMain::TakeLine(LineOwner owner, Handler retry)
{
    if (m_lineOwner == LineOwner::None && !WriteBusy && !m_link.InExchange()) {
        m_lineOwner = owner;
        updateControls();
        return true;
    }
    // A poll gives the line back within a few hundred milliseconds; what
    // the operator asked for meanwhile runs right after it. During longer
    // routines the controls that would need the line are locked instead.
    if (retry && m_lineOwner == LineOwner::Poll && !m_deferred.contains(retry))
        m_deferred.append(retry);
    return false;
}

void TfrmMain::ReleaseLine()
{
    m_lineOwner = LineOwner::None;
    if (m_lineLost) {
        // The routine that met the lost line is done; now the connection ends.
        EndLostConnection();
        return;
    }
    updateControls();
    if (m_deferred.isEmpty()) return;
    const QList<Handler> pending = std::exchange(m_deferred, {});
    for (Handler h : pending)
        QTimer::singleShot(0, this, [this, h] {
            if (m_state == State::Connected) (this->*h)();
        });
}
