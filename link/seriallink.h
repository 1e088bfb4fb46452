#pragma once
// The one object that owns the reader's serial line: the port, the receive
// buffer and the last answer. Every exchange sends one request and waits
// for one answer while window events keep flowing, so handlers run in the
// middle of an exchange; this class keeps them from tearing it apart:
//  - ExchangeCommand called during another's wait returns false at once
//    (Busy) and touches nothing;
//  - ClosePort called during a wait closes nothing under the waiting loop:
//    the link counts as closed at once, that exchange ends with false
//    (NotOpen) at its next turn without touching ResponseText, and the port
//    is closed as it returns;
//  - OpenPort during a wait fails (Busy).
// Single-threaded: call it from the thread that runs the window.

#include "frame.h"
#include "lineport.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace comms {

enum class ExchangeStatus { Ok, BadChecksum, Timeout, NotOpen, Busy, LineLost };

const char *ToString(ExchangeStatus status);

// A text for a one-line message: whole when it has at most max characters,
// otherwise its start and a note of its length ("19200,e,8,1xxx...
// (1048576 characters)"), so that a value from outside cannot flood a line.
QString ClipText(const QString &text, qsizetype max = 80);

class SerialLink : public QObject
{
    Q_OBJECT

  public:
    using OpenError = comms::OpenError;
    using ExchangeStatus = comms::ExchangeStatus;
    // Device path for a COM number ("COM" + n).
    using PortResolver = std::function<QString(int portNumber)>;
    // Milliseconds, 32 bits, wrapping; TickCount() unless replaced.
    using Clock = std::function<std::uint32_t()>;

    // Over QSerialPort.
    explicit SerialLink(QObject *parent = nullptr);
    // Over any line, for fakes; port must not be null.
    explicit SerialLink(std::unique_ptr<LinePort> port, QObject *parent = nullptr);
    ~SerialLink() override;

    // "/dev/ttyS" + (n - 1): COM1 is /dev/ttyS0.
    static QString DefaultDevice(int portNumber);
    // An empty resolver brings back DefaultDevice.
    void SetPortResolver(PortResolver resolver);
    void SetClock(Clock clock);
    // One line per open, close and exchange on stderr.
    void SetTrace(bool on);

    // Opens "COM" + portNumber (through the resolver) exclusively and puts
    // lineSettings ("19200,e,8,1") on top of the line's state. A text that
    // does not parse leaves the line as it is and the open still succeeds.
    // An open link is closed first. False when the device could not be
    // had; LastOpenError says why and LastOpenDevice which device it was.
    bool OpenPort(int portNumber, const QString &lineSettings);
    OpenError LastOpenError() const;
    QString LastOpenDevice() const;
    // What the system said when the last open failed ("Permission denied");
    // empty after an open that succeeded or was refused without a call.
    QString LastOpenErrorText() const;
    // Purge, give back the time-outs and line state, close. Deferred while
    // an exchange waits (see above). Does nothing on a closed link.
    void ClosePort();
    bool IsOpen() const;
    bool InExchange() const;

    // Sends the request frame of command (1 to 255 ASCII characters) piece
    // by piece with its pauses (BuildRequestFrame), then waits up to 300 ms
    // after the last byte for an answer frame. True when a frame LF ... CR
    // came and its checksum matched. A frame with a wrong checksum is false
    // but still becomes ResponseText. An answer that came within the budget
    // counts even when a handler run during the wait held this thread past
    // it. A line that keeps sending bytes that form no frame is cut off at
    // twice the budget. When the line is lost
    // (hang-up, I/O error) the port is closed and lineLost follows once this
    // returns.
    bool ExchangeCommand(std::string_view command);
    ExchangeStatus LastStatus() const;

    // Bytes stored by the last exchange (modulo 1024); after an accepted
    // frame, its length with LF and CR counted.
    int ResponseLength() const;
    // The last frame accepted, LF first, up to its first zero byte. Kept by
    // exchanges that accept no frame.
    std::string ResponseText() const;
    void ClearResponseText();
    // The two digits the last checked frame should have carried.
    std::string ResponseChecksumText() const;

  signals:
    // The line went away in an exchange (LastStatus() LineLost): the port is
    // closed already. Emitted after that exchange has returned, with the
    // system's reason ("Input/output error"). A silent reader is no loss.
    void lineLost(const QString &reason);

  private:
    ExchangeStatus RunExchange(std::string_view command);
    void CloseNow();
    void TraceExchange(std::string_view command, std::uint32_t ms) const;
    void TraceLine(const QString &text) const;

    std::unique_ptr<LinePort> m_port;
    PortResolver m_resolver;
    Clock m_clock;
    bool m_trace = false;

    bool m_inExchange = false;
    bool m_closePending = false;
    OpenError m_openError = OpenError::None;
    QString m_openDevice;
    QString m_openErrorText;
    int m_openNumber = 0;
    ExchangeStatus m_status = ExchangeStatus::NotOpen;

    std::array<std::uint8_t, kReceiveBufferSize> m_buffer{};
    int m_length = 0;
    std::string m_responseText;
    std::string m_checksumText;
};

} // namespace comms
