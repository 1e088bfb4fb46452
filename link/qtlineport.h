#pragma once
// LinePort over QSerialPort, opened by device path (enumeration does not
// list pseudo-terminals).
//
// Exclusive: QSerialPort's lock file and TIOCEXCL do not stop root, nor a
// second open from the same process, so the device is also held with
// flock(LOCK_EX | LOCK_NB) on a descriptor of our own, taken before
// QSerialPort touches the line and kept until close().

#include "lineport.h"

#include <QSerialPort>

#include <termios.h>

namespace comms {

class QtLinePort final : public LinePort
{
  public:
    QtLinePort();
    ~QtLinePort() override;

    OpenError open(const QString &device, const std::optional<LineSettings> &settings) override;
    void close() override;
    bool isOpen() const override;
    void purge() override;
    void write(const std::uint8_t *data, int n) override;
    Read readByte(std::uint8_t &byte, std::chrono::milliseconds timeout) override;
    QString errorText() const override;

  private:
    void releaseLock();
    void presetFrom(const termios &state);
    void keepLineState();
    void apply(const LineSettings &settings);
    bool lineGone();

    QSerialPort m_port;
    int m_lockFd = -1;
    termios m_saved{};
    QString m_errorText;
};

} // namespace comms
