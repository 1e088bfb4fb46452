// The write buttons of Modes 0 to 2 and the Mode 3 buttons: each runs a
// card procedure with the window as its desk.
#include "ui/mainwindow.h"

#include "cards/mode3.h"
#include "cards/writecycle.h"
#include "ui/form.h"
#include "ui/windowdesk.h"

#include <QPointer>

void TfrmMain::btnWrite0Click()
{
    RunWrite(0, &TfrmMain::btnWrite0Click);
}

void TfrmMain::btnWrite1Click()
{
    RunWrite(1, &TfrmMain::btnWrite1Click);
}

void TfrmMain::btnWrite2Click()
{
    RunWrite(2, &TfrmMain::btnWrite2Click);
}

void TfrmMain::RunWrite(int mode, Handler self)
{
    if (!TakeLine(LineOwner::Procedure, self)) return;
    WindowDesk desk(*this);
    SessionReader reader(*this);
    cards::RunWriteCycle(reader, desk, cards::WriteValuesForMode(mode), m_settings.mode1);
    ReleaseLine();
}

void TfrmMain::Button1Click()
{
    if (!TakeLine(LineOwner::Procedure, &TfrmMain::Button1Click)) return;
    RunMode3(ui->Button1, [](cards::Reader &r, cards::Desk &d) { cards::ReadAllBlocks(r, d); });
}

void TfrmMain::btnWrite3Click()
{
    if (!TakeLine(LineOwner::Procedure, &TfrmMain::btnWrite3Click)) return;
    RunMode3(ui->btnWrite3, [](cards::Reader &r, cards::Desk &d) { cards::WriteAllBlocks(r, d); });
}

void TfrmMain::RunMode3(QWidget *button, void (*procedure)(cards::Reader &, cards::Desk &))
{
    // The procedure disables its own button, which pushes the focus on;
    // it comes back when the button is usable again.
    const QPointer<QWidget> focus = button->hasFocus() ? button : nullptr;
    WindowDesk desk(*this);
    SessionReader reader(*this);
    procedure(reader, desk);
    ReleaseLine();
    if (focus && focus->isEnabled() && focus->isVisible()) focus->setFocus();
}

void TfrmMain::btnLoad3Click()
{
    if (ProcedureRunning()) return;
    WindowDesk desk(*this);
    cards::LoadBlocks(desk);
}
