// The window with the issued-card ledger: the log the write buttons record
// in, the Card IDs resumed at start, and the questions for the operator.
#include "ui/mainwindow.h"

#include "cards/issuelog.h"
#include "cards/writecycle.h"
#include "ledger/deskledger.h"
#include "ui/ledgerquestions.h"

#include <cstdio>

namespace {

// Converts a UTF-8 std::string for the QString arguments of the questions below.
QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

// Keeps the addresses of ledger and questions, which must outlive the window's use of them, and
// resumes the Card IDs of Modes 0 to 2 in order; the first failed resume ends the loop, so later
// modes keep the form's IDs.
void TfrmMain::UseLedger(ledger::DeskLedger &ledger, LedgerQuestions &questions)
{
    m_ledger = &ledger;
    m_questions = &questions;
    for (int mode = 0; mode <= 2; ++mode) {
        const auto next = ledger.Resume(mode);
        if (!next.ok) {
            // The fields would show the default ID, which the ledger may
            // hold: no write until the ledger can be read.
            if (!ledger.usable()) return; // said already, with the ledger's reason
            // The resume's reason both refuses the ledger and goes to the notes.
            ledger.Refuse(next.reason);
            Note(next.reason);
            return;
        }
        // No ID held for this mode: its fields keep what they show.
        if (!next.id) continue;
        const cards::ModePage &page = cards::PageOfMode(mode);
        SetText(page.cardSite, next.id->site);
        SetText(page.cardData, next.id->data);
    }
}

cards::IssueLog *TfrmMain::issueLog() const
{
    // Without a ledger the write requests carry no log.
    return m_ledger ? &m_ledger->log() : nullptr;
}

void TfrmMain::ReviewLedger()
{
    // Asks nothing without a ledger; an unusable ledger gets one error box and no claim review.
    if (!m_ledger) return;
    if (!m_ledger->usable()) {
        m_questions->Unusable(this, QStringLiteral("The ledger cannot record cards, so no card "
                                                   "can be written:\n%1")
                                        .arg(m_ledger->reason()));
        return;
    }
    const ledger::Ledger::OpenClaims open = m_ledger->Unresolved();
    // A partial listing is noted, and the rows it did return are still asked about.
    if (!open.ok) Note(open.reason);
    for (const ledger::Row &row : open.rows) {
        const QString id =
            row.mode == 3
                ? QStringLiteral("a Mode 3 copy")
                : QStringLiteral("Mode %1 Card ID %2 %3").arg(row.mode).arg(row.site, row.data);
        const QString text =
            QStringLiteral("Claim %1, %2, was claimed at this desk at %3 and has no outcome: "
                           "the card may carry the ID.\n\n"
                           "Set it aside (marked uncertain: the ID stays held, and the card is "
                           "to be settled later by reading it), or keep it reserved?")
                .arg(row.id)
                .arg(id, row.claimedAt);
        // Keep reserved, the default and the Escape answer, leaves the claim untouched.
        if (!m_questions->SetAside(this, text)) continue;
        QString why;
        // A claim that cannot be marked is only noted; the review goes on to the next row.
        if (!m_ledger->MarkSetAside(row.id, &why))
            Note(QStringLiteral("ledger: claim %1 not set aside: %2").arg(row.id).arg(why));
    }
}

bool TfrmMain::AskReplace(const cards::IssueHolder &holder)
{
    if (!m_questions) return false;
    // Any state other than "issued" is worded as an unfinished claim.
    const QString when = holder.state == "issued"
                             ? QStringLiteral("was issued at desk %1 at %2")
                                   .arg(Q(holder.desk), Q(holder.finishedAt))
                             : QStringLiteral("was claimed at desk %1 at %2 and is not finished")
                                   .arg(Q(holder.desk), Q(holder.claimedAt));
    return m_questions->Replace(
        this, QStringLiteral("This Card ID %1 (ledger row %2).\n\nWrite it again as a "
                             "replacement card?")
                  .arg(when)
                  .arg(holder.id));
}

// Returns true only when the card on the reader is the one of the failed write and the operator
// says Yes; every other path returns false, at most setting m_stepChosen for RunWrite's loop.
bool TfrmMain::AskRetryUncertain(const cards::CardId &id, const cards::IssueHolder &holder,
                                 const cards::RetryLook &look)
{
    if (!m_questions) return false;
    const QString failed =
        QStringLiteral("The last write of Card ID %1 failed after its blocks were sent, so the "
                       "card of that write may carry it (ledger row %2, uncertain).\n\n"
                       "What lies on the reader: %3.")
            .arg(Q(id.Text()))
            .arg(holder.id)
            .arg(Q(look.Text()));
    if (look.SameCard())
        return m_questions->RetryUncertain(
            this,
            failed + QStringLiteral("\n\nWrite Card ID %1 again on this card?").arg(Q(id.Text())));

    QString text = failed + QStringLiteral("\n\nThat is not the card of the failed write: set "
                                           "the card of the failed write aside, it may carry "
                                           "Card ID %1. Nothing is written.")
                                .arg(Q(id.Text()));
    QString step;
    // A next ID is offered only during a Mode 0 to 2 write (m_writeMode is -1 outside RunWrite's
    // cycle), on a blank card, with a step position above zero and a stepped ID that exists.
    if (m_writeMode >= 0 && look.finding == cards::FieldFinding::Blank) {
        const cards::WriteModeValues &values = cards::WriteValuesForMode(m_writeMode);
        const int by = Position(values.page.step);
        const auto next = by > 0 ? cards::SteppedCardId(values, id, by) : std::nullopt;
        if (next) {
            text += QStringLiteral("\n\nOr write the next Card ID, %1, on this blank card.")
                        .arg(Q(next->Text()));
            step = QStringLiteral("Write %1").arg(Q(next->Text()));
        }
    }
    // True only when the step button was offered and clicked; RunWrite then shows the stepped ID
    // and writes again.
    m_stepChosen = m_questions->NotTheCard(this, text, step) && !step.isEmpty();
    return false;
}

void TfrmMain::Note(const QString &line)
{
    // A report hook takes the line when one is set; otherwise it goes to stderr with the program's
    // prefix, flushed at once.
    if (m_noteReport) {
        m_noteReport(line);
        return;
    }
    std::fprintf(stderr, "orvel-card-write: %s\n", qPrintable(line));
    std::fflush(stderr);
}
