// The mode pages and the card poll.
#include "ui/mainwindow.h"

#include "cards/poll.h"
#include "ui/form.h"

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
    cards::ChangeMode(lease, *this, ui->pagMain->currentIndex());
}

void TfrmMain::tmrReadTimer()
{
    // While a routine has the line the tick does nothing; the next one
    // tries again.
    Lease lease(m_line, LineOwner::Poll);
    if (!lease) return;
    cards::PollCard(lease, *this);
}

comms::ReaderLine::Click TfrmMain::retryOf(Handler handler)
{
    return [this, handler] { (this->*handler)(); };
}
