#pragma once
// The few things the link needs from a serial line, so that the exchange
// can run over QSerialPort in the program and over an in-memory line in
// fuzzers. All calls block on the calling thread.

#include "linesettings.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace comms {

// Why an open failed. Busy: another holder (this process or another) has
// the device. NoDevice: nothing at that name (or a serial node with no
// UART behind it). NotSerial: something that opens but is no terminal (a
// regular file, /dev/zero).
enum class OpenError { None, NoDevice, NotSerial, PermissionDenied, Busy, Other };

const char *ToString(OpenError error);

class LinePort
{
  public:
    enum class Read { Byte, Nothing, Lost };

    virtual ~LinePort() = default;

    // Opens the device for reading and writing, held exclusively until
    // close(). Settings, when given, go on top of the line's current state
    // with flow control off; without them the line state stays as found.
    virtual OpenError open(const QString &device, const std::optional<LineSettings> &settings) = 0;
    // Purges, gives back the time-outs and line state found at open, and
    // closes. Does nothing on a closed port.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Drops unread input and unsent output.
    virtual void purge() = 0;
    // Hands the bytes to the driver before returning; failures are not
    // reported (the exchange then simply gets no answer).
    virtual void write(const std::uint8_t *data, int n) = 0;
    // One byte, waiting at most timeout for it. Lost: the line is gone (hang
    // up, unplugged, closed) and no further byte will come.
    virtual Read readByte(std::uint8_t &byte, std::chrono::milliseconds timeout) = 0;
    // The last failure, in words, for traces.
    virtual QString errorText() const = 0;
    // A thread sleep that lets no events run; the reader's timing depends
    // on these pauses.
    virtual void pause(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }
};

} // namespace comms
