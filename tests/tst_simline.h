#pragma once
// A raw client of the simulated reader's line for its tests: it writes
// request bytes and reads answer bytes itself, so that the simulator's own
// framing code is not what checks the simulator.

#include "sim/readersim.h"

#include <QByteArray>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace simline {

using Ms = std::chrono::milliseconds;
using namespace std::chrono_literals;

// The checksum worked out here rather than taken from the simulator's own
// framing code.
inline QByteArray requestBytes(const QByteArray &command)
{
    unsigned sum = 0x09;
    for (char c : command)
        sum ^= static_cast<unsigned char>(c);
    return "\t" + command + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r";
}

inline bool checksumMatches(const QByteArray &frame)
{
    if (frame.size() < 4 || frame.front() != '\n' || frame.back() != '\r') return false;
    unsigned sum = 0;
    for (qsizetype i = 0; i < frame.size() - 3; ++i)
        sum ^= static_cast<unsigned char>(frame[i]);
    return frame.mid(frame.size() - 3, 2) ==
           QByteArray::number(sum, 16).rightJustified(2, '0').toUpper();
}

// 1-based cut, as the program cuts its fields (the LF being position 1).
inline QByteArray field(const QByteArray &frame, int pos, int count)
{
    return frame.mid(pos - 1, count);
}

class LineClient
{
  public:
    explicit LineClient(const std::string &path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~LineClient()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    LineClient(const LineClient &) = delete;
    LineClient &operator=(const LineClient &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool hungUp() const { return m_hungUp; }

    void send(const QByteArray &bytes) const
    {
        QCOMPARE(::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size())),
                 static_cast<ssize_t>(bytes.size()));
    }
    void request(const QByteArray &command) const { send(requestBytes(command)); }

    // Bytes up to a CR that follows an LF, or whatever came before the time
    // ran out or the line hung up.
    QByteArray readAnswer(int timeoutMs = 500) { return read(timeoutMs, true); }
    // Everything that arrives within the time.
    QByteArray readFor(int ms) { return read(ms, false); }

    QByteArray exchange(const QByteArray &command, int timeoutMs = 500)
    {
        request(command);
        return readAnswer(timeoutMs);
    }

    void setBaud(speed_t speed) const
    {
        termios tio{};
        QCOMPARE(::tcgetattr(m_fd, &tio), 0);
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        QCOMPARE(::tcsetattr(m_fd, TCSANOW, &tio), 0);
    }

  private:
    QByteArray read(int ms, bool untilFrame)
    {
        QByteArray got;
        const auto deadline = std::chrono::steady_clock::now() + Ms(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return got;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, n);
                const auto lf = got.indexOf('\n');
                if (untilFrame && lf >= 0 && got.indexOf('\r', lf) >= 0) return got;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                m_hungUp = true;
                return got;
            }
        }
    }

    int m_fd;
    bool m_hungUp = false;
};

inline QByteArray hex8(std::uint32_t word)
{
    return QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
}

inline QByteArray writeCommand(int block, std::uint32_t word)
{
    return "K01G" + QByteArray::number(block) + hex8(word);
}

// Probes block 0, as the batch station does, until the field holds a card
// (or holds none); false when that does not happen within the guard time.
inline bool probeUntil(LineClient &line, bool card, int guardMs)
{
    const auto deadline = std::chrono::steady_clock::now() + Ms(guardMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((line.exchange("K01G0").size() == 17) == card) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

inline bool isRemoval(const sim::CardSwap &swap)
{
    return swap.kind == sim::CardSwap::Kind::Removed;
}

} // namespace simline
