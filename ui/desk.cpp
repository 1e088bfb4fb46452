// The window as the card procedures' desk: the form's fields, spinners and
// buttons by their typed names (mapped in mapDesk), the indicators, sounds
// and pauses.
#include "ui/mainwindow.h"

#include "cards/beeper.h"
#include "ui/fieldtext.h"
#include "ui/form.h"
#include "ui/shape.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QThread>

// Indexes m_fields by the Field's enum value and reads the edit when the field has one, otherwise
// the panel's text.
std::string TfrmMain::Text(cards::Field field) const
{
    const FieldWidget &w = m_fields[static_cast<std::size_t>(field)];
    return (w.edit ? w.edit->text() : w.panel->text()).toStdString();
}

// Edits go through SetFieldText, so a program text longer than the form's limit stays whole;
// panels take the text as it is.
void TfrmMain::SetText(cards::Field field, const std::string &text)
{
    const FieldWidget &w = m_fields[static_cast<std::size_t>(field)];
    const QString value = QString::fromStdString(text);
    if (w.edit)
        SetFieldText(w.edit, value);
    else
        w.panel->setText(value);
}

int TfrmMain::Position(cards::Spinner spinner) const
{
    return m_spinners[static_cast<std::size_t>(spinner)]->position();
}

void TfrmMain::SetEnabled(cards::Button button, bool enabled)
{
    // Only records a hold for the button; updateControls then applies it to the widgets.
    m_buttonsHeld[static_cast<std::size_t>(button)] = !enabled;
    updateControls();
}

void TfrmMain::SetFill(cards::Indicator indicator, cards::Fill fill)
{
    // Any fill other than Yellow shows red.
    m_indicators[static_cast<std::size_t>(indicator)]->setFillColor(
        fill == cards::Fill::Yellow ? kYellow : kRed);
}

void TfrmMain::Beep(int hz, int ms)
{
    // Silent once the line is lost.
    if (m_line.Lost()) return;
    m_beeper.Beep(hz, ms);
}

void TfrmMain::Sleep(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

void TfrmMain::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void TfrmMain::ShowPage(int mode)
{
    // With signals blocked, the page switch a procedure makes reaches no handler of pagMain's
    // change signals.
    const QSignalBlocker quiet(ui->pagMain);
    ui->pagMain->setCurrentIndex(mode);
}

void TfrmMain::ShowNextCardId(int mode, const cards::CardId &next)
{
    // Only the data part changes; the page's site stays as it is.
    SetText(cards::PageOfMode(mode).cardData, next.data);
}
