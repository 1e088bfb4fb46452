#include "ui/windowdesk.h"

#include "ui/fieldtext.h"

#include "link/seriallink.h"
#include "ui/form.h"
#include "ui/mainwindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

namespace {

QString ToQString(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

WindowDesk::WindowDesk(TfrmMain &window) : m_window(window), m_session(window.m_session) {}

std::string WindowDesk::Text(std::string_view control) const
{
    QWidget *w = m_window.control(ToQString(control));
    if (auto *edit = qobject_cast<QLineEdit *>(w)) return edit->text().toStdString();
    if (auto *label = qobject_cast<QLabel *>(w)) return label->text().toStdString();
    return {};
}

void WindowDesk::SetText(std::string_view control, const std::string &text)
{
    QWidget *w = m_window.control(ToQString(control));
    const QString value = QString::fromStdString(text);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        SetFieldText(edit, value);
    else if (auto *label = qobject_cast<QLabel *>(w))
        label->setText(value);
}

int WindowDesk::Position(std::string_view spinner) const
{
    auto *updown = qobject_cast<UpDown *>(m_window.control(ToQString(spinner)));
    return updown ? updown->position() : 0;
}

void WindowDesk::SetEnabled(std::string_view control, bool enabled)
{
    if (QWidget *w = m_window.control(ToQString(control))) w->setEnabled(enabled);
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
