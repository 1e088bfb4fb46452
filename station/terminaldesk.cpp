/*
 * Implements the desk for a run with no window. Texts and spinner positions live in arrays indexed
 * by the field or spinner enum, beeps go to the given beeper, and message handling runs Qt's
 * events and then the station's callback.
 */
#include "station/terminaldesk.h"

#include <QCoreApplication>

#include <cerrno>
#include <ctime>

namespace station {

TerminalDesk::TerminalDesk(cards::Beeper &beeper) : m_beeper(beeper)
{
    m_positions.fill(1);
}

std::string TerminalDesk::Text(cards::Field field) const
{
    return m_texts.at(static_cast<std::size_t>(field));
}

void TerminalDesk::SetText(cards::Field field, const std::string &text)
{
    m_texts.at(static_cast<std::size_t>(field)) = text;
}

int TerminalDesk::Position(cards::Spinner spinner) const
{
    return m_positions.at(static_cast<std::size_t>(spinner));
}

void TerminalDesk::SetPosition(cards::Spinner spinner, int position)
{
    m_positions.at(static_cast<std::size_t>(spinner)) = position;
}

void TerminalDesk::Beep(int hz, int ms)
{
    m_beeper.Beep(hz, ms);
}

void TerminalDesk::Sleep(int ms)
{
    if (ms <= 0) return;
    timespec deadline{};
    // For example, 1500 ms adds 1 s and 500000000 ns; a nanosecond sum past one second carries
    // into tv_sec.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    // An absolute deadline lets the sleep resume after EINTR without lengthening the pause.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void TerminalDesk::ProcessMessages()
{
    QCoreApplication::processEvents();
    if (m_onMessages) m_onMessages();
}

} // namespace station
