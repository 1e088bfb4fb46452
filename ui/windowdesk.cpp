#include "ui/windowdesk.h"

#include "ui/fieldtext.h"

#include "link/seriallink.h"
#include "ui/form.h"
#include "ui/mainwindow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

WindowDesk::WindowDesk(TfrmMain &window) : m_window(window), m_session(window.m_session) {}

std::string WindowDesk::Text(cards::Field field) const
{
    const auto &w = m_window.m_fields[static_cast<std::size_t>(field)];
    return (w.edit ? w.edit->text() : w.panel->text()).toStdString();
}

void WindowDesk::SetText(cards::Field field, const std::string &text)
{
    const auto &w = m_window.m_fields[static_cast<std::size_t>(field)];
    const QString value = QString::fromStdString(text);
    if (w.edit)
        SetFieldText(w.edit, value);
    else
        w.panel->setText(value);
}

int WindowDesk::Position(cards::Spinner spinner) const
{
    return m_window.m_spinners[static_cast<std::size_t>(spinner)]->position();
}

void WindowDesk::SetEnabled(cards::Button button, bool enabled)
{
    m_window.m_buttons[static_cast<std::size_t>(button)]->setEnabled(enabled);
}

void WindowDesk::FlashCard(bool resetTicks)
{
    m_window.FlashCard(resetTicks);
}

void WindowDesk::Beep(int hz, int ms)
{
    // A routine cut off by a lost line ends in silence: the connection's
    // ending gives the one low beep for it.
    if (m_window.m_lineLost) return;
    m_window.Beep(hz, ms);
}

void WindowDesk::Sleep(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

void WindowDesk::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void WindowDesk::StopPoll()
{
    m_window.tmrRead->stop();
}

void WindowDesk::StartPoll()
{
    if (m_window.sessionAlive(m_session)) m_window.tmrRead->start();
}

void WindowDesk::SetWriteBusy(bool busy)
{
    m_window.WriteBusy = busy;
}

SessionReader::SessionReader(TfrmMain &window)
    : m_window(window), m_link(window.link()), m_session(window.m_session)
{
}

bool SessionReader::ExchangeCommand(std::string_view command)
{
    // After the connection ended, even a reopened port is not this
    // routine's: it must not talk to a reader it did not connect to.
    if (!m_window.sessionAlive(m_session)) return false;
    return m_link.ExchangeCommand(command);
}

int SessionReader::ResponseLength() const
{
    return m_link.ResponseLength();
}

std::string SessionReader::ResponseText() const
{
    return m_link.ResponseText();
}

void SessionReader::ClearResponseText()
{
    m_link.ClearResponseText();
}
