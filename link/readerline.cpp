#include "link/readerline.h"

#include "link/seriallink.h"

#include <QTimer>

namespace comms {

ReaderLine::ReaderLine(SerialLink &link, QObject *parent) : QObject(parent), m_link(link)
{
    connect(&m_link, &SerialLink::lineLost, this, &ReaderLine::lineLost);
}

void ReaderLine::SetPollTimer(QTimer *timer)
{
    m_poll = timer;
}

void ReaderLine::SetPort(int portNumber, const QString &lineSettings)
{
    m_portNumber = portNumber;
    m_lineSettings = lineSettings;
}

void ReaderLine::SetLineLostReport(LineLostReport report)
{
    m_lineLostReport = std::move(report);
}

void ReaderLine::Wait(QObject *source, Click click)
{
    for (const Waiting &w : m_waiting)
        if (w.source == source) return;
    m_waiting.append({source, std::move(click)});
}

void ReaderLine::EndSession()
{
    ++m_session;
    m_phase = Phase::None;
    if (m_poll) m_poll->stop();
    m_waiting.clear();
    emit changed();
}

void ReaderLine::ClosePort()
{
    m_link.ClosePort();
}

bool ReaderLine::take(Owner owner)
{
    if (m_owner != Owner::None) return false;
    // A connect opens a session of its own, which goes live once the
    // reader is identified and its port stays open.
    if (owner == Owner::Connect) {
        if (m_phase != Phase::None) return false;
        ++m_session;
        m_phase = Phase::Opening;
    }
    m_owner = owner;
    emit changed();
    return true;
}

void ReaderLine::release(const Lease &lease)
{
    m_owner = Owner::None;
    if (m_phase == Phase::Opening) m_phase = Phase::None; // the connect failed
    // The gap to the next tick counts from the end of this routine.
    if (lease.m_startPoll && serves(lease.m_session) && m_poll) m_poll->start();
    emit changed();
    if (m_lost) {
        // The routine that met the lost line is done; now the connection ends.
        endLost();
        return;
    }
    for (const Waiting &w : std::exchange(m_waiting, {})) {
        if (!w.source) continue;
        QTimer::singleShot(0, w.source, [this, click = w.click] {
            if (Live()) click();
        });
    }
}

bool ReaderLine::ShortHold() const
{
    switch (m_owner) {
    case Owner::Poll:
    case Owner::PageChange:
        return true;
    case Owner::Connect:
        // The page change that ends a connect: the pages are open already.
        return m_phase == Phase::Live;
    case Owner::None:
    case Owner::Procedure:
        break;
    }
    return false;
}

bool ReaderLine::serves(std::uint32_t session) const
{
    return session == m_session && m_phase != Phase::None;
}

void ReaderLine::lineLost(const QString &reason)
{
    if (m_lineLostReport) m_lineLostReport(m_link, reason);
    // A connect under way fails by itself; a disconnect has begun already.
    if (!Live()) return;
    m_lost = true;
    EndSession();
    if (m_owner == Owner::None) endLost();
}

void ReaderLine::endLost()
{
    m_lost = false;
    emit lost();
}

ReaderLine::Lease::Lease(ReaderLine &line, Owner owner, QObject *source, Click click) : m_line(line)
{
    m_held = m_line.take(owner);
    m_session = m_line.m_session;
    if (!m_held && click && m_line.ShortHold()) m_line.Wait(source, std::move(click));
}

ReaderLine::Lease::~Lease()
{
    if (m_held) m_line.release(*this);
}

void ReaderLine::Lease::BeginSession()
{
    if (!m_held || m_line.m_owner != Owner::Connect || !m_line.serves(m_session)) return;
    m_line.m_phase = Phase::Live;
    emit m_line.changed();
}

bool ReaderLine::Lease::Open()
{
    if (SessionEnded()) return false;
    return m_line.m_link.OpenPort(m_line.m_portNumber, m_line.m_lineSettings);
}

void ReaderLine::Lease::Close()
{
    if (m_held) m_line.m_link.ClosePort();
}

bool ReaderLine::Lease::ExchangeCommand(std::string_view command)
{
    // After the connection ended, even a reopened port is not this
    // routine's: it must not talk to a reader it did not connect to.
    if (SessionEnded()) return false;
    return m_line.m_link.ExchangeCommand(command);
}

int ReaderLine::Lease::ResponseLength() const
{
    return m_line.m_link.ResponseLength();
}

std::string ReaderLine::Lease::ResponseText() const
{
    return m_line.m_link.ResponseText();
}

void ReaderLine::Lease::ClearResponseText()
{
    m_line.m_link.ClearResponseText();
}

bool ReaderLine::Lease::LineLost() const
{
    return m_line.m_lost;
}

bool ReaderLine::Lease::SessionEnded() const
{
    return !m_held || !m_line.serves(m_session);
}

void ReaderLine::Lease::StopPoll()
{
    if (m_held && m_line.m_poll) m_line.m_poll->stop();
}

void ReaderLine::Lease::StartPoll()
{
    m_startPoll = true;
}

} // namespace comms
