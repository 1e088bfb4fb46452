/*
 * Runs request and answer exchanges with the reader over a LinePort and records what the last open
 * and exchange met. OpenPort resolves a COM number to a device, closes any open port and opens the
 * new one, keeping the error and the system's text for the reason builders. ExchangeCommand guards
 * RunExchange with m_inExchange and m_closePending, because RunExchange pumps the event loop while
 * it waits and a handler may then call ClosePort, OpenPort or ExchangeCommand; those calls are
 * refused or deferred rather than touching the port mid-wait. The buffer, length, response text
 * and status stay as the last exchange left them, and lineLost is emitted only after the guard is
 * cleared.
 */
#include "seriallink.h"

#include "frame.h"
#include "qtlineport.h"
#include "tickcount.h"

#include <QCoreApplication>
#include <QTime>

#include <cstdio>
#include <cstring>

namespace comms {

const char *ToString(OpenError error)
{
    switch (error) {
    case OpenError::None:
        return "ok";
    case OpenError::NoDevice:
        return "no device";
    case OpenError::NotSerial:
        return "not a serial device";
    case OpenError::PermissionDenied:
        return "permission denied";
    case OpenError::Busy:
        return "busy";
    case OpenError::Other:
        return "failed";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

const char *ToString(ExchangeStatus status)
{
    switch (status) {
    case ExchangeStatus::Ok:
        return "ok";
    case ExchangeStatus::BadChecksum:
        return "bad checksum";
    case ExchangeStatus::Timeout:
        return "timeout";
    case ExchangeStatus::NotOpen:
        return "not open";
    case ExchangeStatus::Busy:
        return "busy";
    case ExchangeStatus::LineLost:
        return "line lost";
    }
    return "?";
}

QString ClipText(const QString &text, qsizetype max)
{
    // A text of 100 characters with max 80 becomes its first 80 characters and "... (100
    // characters)".
    if (text.size() <= max) return text;
    return text.left(max) + QStringLiteral("... (%1 characters)").arg(text.size());
}

SerialLink::SerialLink(QObject *parent) : SerialLink(std::make_unique<QtLinePort>(), parent) {}

SerialLink::SerialLink(std::unique_ptr<LinePort> port, QObject *parent)
    : QObject(parent), m_port(std::move(port)), m_clock(TickCount)
{
}

SerialLink::~SerialLink()
{
    m_port->close();
}

QString SerialLink::DefaultDevice(int portNumber)
{
    // COM3 gives /dev/ttyS2.
    return QStringLiteral("/dev/ttyS") + QString::number(portNumber - 1);
}

void SerialLink::SetPortResolver(PortResolver resolver)
{
    m_resolver = std::move(resolver);
}

void SerialLink::SetClock(Clock clock)
{
    // An empty clock brings back TickCount, so m_clock is never empty when RunExchange calls it.
    m_clock = clock ? std::move(clock) : Clock(TickCount);
}

void SerialLink::SetTrace(bool on)
{
    m_trace = on;
}

bool SerialLink::OpenPort(int portNumber, const QString &lineSettings)
{
    // Number and device are recorded before anything can fail, so a reason names the device tried
    // even when the open is refused as Busy.
    m_openNumber = portNumber;
    m_openDevice = m_resolver ? m_resolver(portNumber) : DefaultDevice(portNumber);
    m_openErrorText.clear();
    // A refused open leaves the current port untouched and the error text empty, since no system
    // call was made.
    if (m_inExchange) {
        // Reopening would pull the port from under the exchange that waits.
        m_openError = OpenError::Busy;
    } else {
        // CloseNow also clears any pending close before the new open.
        CloseNow();
        m_openError = m_port->open(m_openDevice, ParseLineSettings(lineSettings.toStdString()));
        if (m_openError != OpenError::None) m_openErrorText = m_port->errorText();
    }
    if (m_trace) {
        QString line = QStringLiteral("open COM%1 %2 \"%3\": %4")
                           .arg(portNumber)
                           .arg(ClipText(m_openDevice), ClipText(lineSettings),
                                QString::fromLatin1(ToString(m_openError)));
        if (m_openError != OpenError::None && !m_port->errorText().isEmpty())
            line += QStringLiteral(" (") + m_port->errorText() + QLatin1Char(')');
        TraceLine(line);
    }
    return m_openError == OpenError::None;
}

SerialLink::OpenError SerialLink::LastOpenError() const
{
    return m_openError;
}

QString SerialLink::LastOpenDevice() const
{
    return m_openDevice;
}

QString SerialLink::LastOpenErrorText() const
{
    return m_openErrorText;
}

void SerialLink::ClosePort()
{
    if (m_inExchange) {
        // A pending close is noted once, and only for an open port; from here IsOpen reports
        // false.
        if (m_port->isOpen() && !m_closePending) {
            m_closePending = true;
            if (m_trace) TraceLine(QStringLiteral("close requested during an exchange"));
        }
        return;
    }
    CloseNow();
}

void SerialLink::CloseNow()
{
    m_closePending = false;
    if (!m_port->isOpen()) return;
    m_port->close();
    if (m_trace)
        TraceLine(QStringLiteral("close COM%1 %2").arg(m_openNumber).arg(ClipText(m_openDevice)));
}

bool SerialLink::IsOpen() const
{
    // A pending close counts as closed, so callers see the link closed the moment they ask for it.
    return m_port->isOpen() && !m_closePending;
}

bool SerialLink::InExchange() const
{
    return m_inExchange;
}

bool SerialLink::ExchangeCommand(std::string_view command)
{
    // Busy is checked before NotOpen: a nested call made after a deferred close still reports
    // Busy.
    if (m_inExchange) {
        // Another exchange waits further down the stack; purging or
        // clearing the buffer now would wreck its answer.
        m_status = ExchangeStatus::Busy;
        if (m_trace) TraceExchange(command, 0);
        return false;
    }
    if (!IsOpen()) {
        m_status = ExchangeStatus::NotOpen;
        if (m_trace) TraceExchange(command, 0);
        return false;
    }
    const std::uint32_t began = m_clock();
    m_inExchange = true;
    m_status = RunExchange(command);
    // Cleared before the deferred close and the signal, so handlers of lineLost find the link free
    // to open or close.
    m_inExchange = false;
    if (m_trace) TraceExchange(command, m_clock() - began);
    // The close asked for during the wait happens here, once RunExchange has stopped using the
    // port.
    if (m_closePending) CloseNow();
    // Told only now, so that whoever ends the connection finds no exchange
    // under way.
    if (m_status == ExchangeStatus::LineLost) emit lineLost(m_port->errorText());
    return m_status == ExchangeStatus::Ok;
}

ExchangeStatus SerialLink::RunExchange(std::string_view command)
{
    // Stale bytes are purged and the buffer zeroed, so the text read later ends where the frame
    // ends.
    m_port->purge();
    m_buffer.fill(0);
    m_length = 0;

    for (const FramePiece &piece : BuildRequestFrame(command)) {
        m_port->write(reinterpret_cast<const std::uint8_t *>(piece.bytes.data()),
                      static_cast<int>(piece.bytes.size()));
        m_port->pause(piece.pause);
    }

    const std::uint32_t start = m_clock();
    const auto budget = static_cast<std::uint32_t>(kExchangeBudget.count());
    // Once the budget has passed, only what the line holds already still
    // counts: a reader that answered in time is not failed because this
    // thread was held up meanwhile (a slow handler, a busy machine).
    bool overdue = false;
    for (;;) {
        std::uint8_t byte = 0;
        // Once overdue, reads wait zero milliseconds, so only bytes already on the line are taken.
        const auto read =
            m_port->readByte(byte, overdue ? std::chrono::milliseconds{0} : kReadTimeout);
        if (read == LinePort::Read::Byte) {
            m_buffer[m_length] = byte;
            // The length counts modulo kReceiveBufferSize: after that many bytes without a frame,
            // the next byte lands in m_buffer[0] again.
            if (++m_length == kReceiveBufferSize) m_length = 0;
            if (byte == kFrameEnd && m_buffer[0] == kResponseStart) {
                // The zero after the frame stops strnlen at its end; strnlen is also bounded by
                // the buffer size.
                m_buffer[m_length] = 0;
                const auto *text = reinterpret_cast<const char *>(m_buffer.data());
                m_responseText.assign(text, ::strnlen(text, m_buffer.size()));
                return VerifyResponseChecksum(m_buffer.data(), m_length, &m_checksumText)
                           ? ExchangeStatus::Ok
                           : ExchangeStatus::BadChecksum;
            }
            // Also after a byte: a line that chatters without a pause and
            // without a frame must not hold the window for ever.
            const auto elapsed = static_cast<std::uint32_t>(m_clock() - start);
            // With a budget of 300 ms, a line that keeps sending bytes without a frame ends as
            // Timeout after 600 ms.
            if (elapsed > 2 * budget) return ExchangeStatus::Timeout;
            if (elapsed > budget) overdue = true;
            continue;
        }
        if (read == LinePort::Read::Lost) {
            // Closed here: a dead line left open would keep the event loop
            // busy with its notifier.
            m_port->close();
            m_closePending = false;
            return ExchangeStatus::LineLost;
        }
        // With nothing waiting on the line and the budget spent, the exchange ends; a close asked
        // for meanwhile turns the result into NotOpen.
        if (overdue) return m_closePending ? ExchangeStatus::NotOpen : ExchangeStatus::Timeout;
        // Lets the window run during the wait; its handlers may ask for a close, checked right
        // after.
        QCoreApplication::processEvents();
        if (m_closePending) return ExchangeStatus::NotOpen;
        // Unsigned subtraction gives the right elapsed time even when the 32-bit clock wraps
        // between the two readings.
        if (static_cast<std::uint32_t>(m_clock() - start) > budget) overdue = true;
    }
}

SerialLink::ExchangeStatus SerialLink::LastStatus() const
{
    return m_status;
}

int SerialLink::ResponseLength() const
{
    return m_length;
}

std::string SerialLink::ResponseText() const
{
    return m_responseText;
}

void SerialLink::ClearResponseText()
{
    m_responseText.clear();
}

std::string SerialLink::ResponseChecksumText() const
{
    return m_checksumText;
}

void SerialLink::TraceExchange(std::string_view command, std::uint32_t ms) const
{
    // The reader's answers are under 30 bytes; a line of noise is shown by
    // its start and its length.
    constexpr std::size_t kShownBytes = 64;
    const auto shown = [](std::string_view bytes) {
        std::string text = ShowBytes(bytes.substr(0, kShownBytes));
        if (bytes.size() > kShownBytes) text += "... (" + std::to_string(bytes.size()) + " bytes)";
        return text;
    };
    std::string line = shown(command) + " -> ";
    // Busy and NotOpen exchanges never touched the buffer, so its old bytes are not shown as their
    // answer.
    if (m_status != ExchangeStatus::Busy && m_status != ExchangeStatus::NotOpen) {
        line += shown(std::string_view(reinterpret_cast<const char *>(m_buffer.data()),
                                       static_cast<std::size_t>(m_length)));
        line += ' ';
    }
    line += ToString(m_status);
    if (m_status == ExchangeStatus::BadChecksum) line += " (expected " + m_checksumText + ')';
    if (m_status == ExchangeStatus::LineLost)
        line += " (" + m_port->errorText().toStdString() + ')';
    line += " len=" + std::to_string(m_length) + ' ' + std::to_string(ms) + " ms";
    TraceLine(QString::fromStdString(line));
}

void SerialLink::TraceLine(const QString &text) const
{
    const QByteArray line = (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) +
                             QStringLiteral("link ") + text + QLatin1Char('\n'))
                                .toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    // Flushed at once so that trace lines appear in order with other output, even if the process
    // stops.
    std::fflush(stderr);
}

} // namespace comms
