// The write buttons of Modes 0 to 2 and the Mode 3 buttons: each runs a
// card procedure with the window as its desk.
#include "ui/mainwindow.h"

#include "cards/mode3.h"
#include "cards/writecycle.h"
#include "ui/form.h"

#include <QPointer>

void TfrmMain::btnWrite0Click()
{
    RunWrite(0, ui->btnWrite0, &TfrmMain::btnWrite0Click);
}

void TfrmMain::btnWrite1Click()
{
    RunWrite(1, ui->btnWrite1, &TfrmMain::btnWrite1Click);
}

void TfrmMain::btnWrite2Click()
{
    RunWrite(2, ui->btnWrite2, &TfrmMain::btnWrite2Click);
}

void TfrmMain::RunWrite(int mode, QWidget *button, Handler self)
{
    Lease lease(m_line, LineOwner::Procedure, button, retryOf(self));
    if (!lease) return;
    const cards::WriteModeValues &values = cards::WriteValuesForMode(mode);
    for (;;) {
        // The Card ID as it stands now is what this write writes and judges.
        cards::WriteRequest request;
        request.id = {Text(values.page.cardSite), Text(values.page.cardData)};
        request.mode1 = m_settings.mode1;
        request.log = issueLog();
        request.failed = &m_failedWrites;
        m_writeMode = mode;
        m_stepChosen = false;
        ReportOutcome(cards::RunWriteCycle(lease, *this, values, request));
        m_writeMode = -1;
        if (!m_stepChosen) return;
        // A blank card lies where the card of a failed write was looked
        // for: the operator chose the next Card ID for it, written as a
        // click writes it.
        const auto next = cards::SteppedCardId(values, request.id, Position(values.page.step));
        if (!next) return;
        ShowNextCardId(mode, *next);
    }
}

void TfrmMain::Button1Click()
{
    RunMode3(ui->Button1, &TfrmMain::Button1Click,
             [this](cards::Reader &reader) { cards::ReadAllBlocks(reader, *this); });
}

void TfrmMain::btnWrite3Click()
{
    RunMode3(ui->btnWrite3, &TfrmMain::btnWrite3Click, [this](cards::Reader &reader) {
        cards::WriteRequest request;
        request.mode1 = m_settings.mode1;
        request.log = issueLog();
        request.failed = &m_failedWrites;
        ReportOutcome(cards::WriteAllBlocks(reader, *this, cards::SetTextsOf(*this), request));
    });
}

void TfrmMain::RunMode3(QWidget *button, Handler self,
                        const std::function<void(cards::Reader &)> &procedure)
{
    // The procedure disables its own button, which pushes the focus on;
    // it comes back when the button is usable again.
    const QPointer<QWidget> focus = button->hasFocus() ? button : nullptr;
    {
        Lease lease(m_line, LineOwner::Procedure, button, retryOf(self));
        if (!lease) return;
        procedure(lease);
    }
    if (focus && focus->isEnabled() && focus->isVisible()) focus->setFocus();
}

void TfrmMain::btnLoad3Click()
{
    if (ProcedureRunning()) return;
    cards::LoadBlocks(*this);
}

void TfrmMain::ReportOutcome(const cards::WriteOutcome &outcome)
{
    if (const auto failed = cards::FailedWriteOf(outcome)) m_failedWrites[outcome.row.id] = *failed;
    if (outcome.Verified() && outcome.row.why.empty()) return;
    Note(QString::fromStdString(cards::OutcomeLine(outcome)));
}
