// ExchangeCommand over an in-memory line that serves the fuzzer's bytes one
// read at a time, on a fake 32-bit clock, so an input costs no real time.
//
// Input: 4 bytes clock start (little endian, so the wrap is reachable), one
// byte of line speed (microseconds per byte), one byte picking the first
// command, then the bytes the reader answers. 0xFE escapes:
//   FE FE  a literal FE        FE 00  end of this answer, on to the next exchange
//   FE 01  the line is lost    FE 02  a handler tries another exchange
//   FE 03  a handler closes    FE n   n ms of silence (n = 04..FD, FF)
// Each answer is handed out when its request's CR has been written; bytes an
// exchange leaves unread are purged by the next one.

#include "fuzzcheck.h"

#include "cards/commandset.h"
#include "link/frame.h"
#include "link/lineport.h"
#include "link/seriallink.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using comms::ExchangeStatus;
using comms::LinePort;
using comms::SerialLink;

namespace {

enum class Kind { Byte, Silence, Lost, Reenter, Close };

struct Event
{
    Kind kind;
    int value; // the byte, or ms of silence
};
using Answer = std::vector<Event>;

constexpr std::size_t kMaxAnswers = 16;
// Empty reads after the answer ran out: far more than a 300 ms budget
// allows at 1 ms a read, so reaching it means the exchange never ends.
constexpr int kRunawayReads = 2000;

struct Line
{
    std::uint32_t clockStart = 0;
    std::uint64_t micros = 0;
    int byteMicros = 0;

    std::vector<Answer> answers;
    std::size_t nextAnswer = 0;
    Answer pending;
    std::size_t pos = 0;
    int silenceLeft = -1;

    bool open = false;
    int purges = 0;
    std::string written;
    // What went on the wire, pieces and pauses as the port was given them.
    std::vector<comms::FramePiece> sent;

    // Per exchange, reset by the harness.
    std::vector<std::uint8_t> delivered;
    bool firstRead = true;
    std::uint32_t firstReadClock = 0;
    int idleReads = 0;
    bool lostSeen = false;
    bool closeSeen = false;

    std::function<void(Kind)> handler;

    std::uint32_t now() const { return clockStart + static_cast<std::uint32_t>(micros / 1000); }
};

class FakePort final : public LinePort
{
  public:
    explicit FakePort(Line &line) : m_line(line) {}

    comms::OpenError open(const QString &, const std::optional<comms::LineSettings> &) override
    {
        FUZZ_CHECK(!m_line.open);
        m_line.open = true;
        return comms::OpenError::None;
    }
    void close() override
    {
        m_line.open = false;
        m_line.pending.clear();
    }
    bool isOpen() const override { return m_line.open; }
    void purge() override
    {
        ++m_line.purges;
        m_line.pending.clear();
        m_line.pos = 0;
    }
    void write(const std::uint8_t *data, int n) override
    {
        FUZZ_CHECK(m_line.open);
        m_line.written.append(reinterpret_cast<const char *>(data), static_cast<std::size_t>(n));
        m_line.sent.push_back(
            {std::string(reinterpret_cast<const char *>(data), static_cast<std::size_t>(n)),
             std::chrono::milliseconds(0)});
        if (n > 0 && data[n - 1] == comms::kFrameEnd) {
            m_line.pending.clear();
            if (m_line.nextAnswer < m_line.answers.size())
                m_line.pending = m_line.answers[m_line.nextAnswer++];
            m_line.pos = 0;
            m_line.silenceLeft = -1;
        }
    }
    Read readByte(std::uint8_t &byte, std::chrono::milliseconds timeout) override
    {
        FUZZ_CHECK(m_line.open);
        if (m_line.firstRead) {
            m_line.firstRead = false;
            m_line.firstReadClock = m_line.now();
        }
        // Once the budget is spent, only what the line holds already: reads
        // that do not wait, and none past twice the budget.
        const std::uint32_t elapsed = m_line.now() - m_line.firstReadClock;
        const auto budget = static_cast<std::uint32_t>(comms::kExchangeBudget.count());
        FUZZ_CHECK(elapsed <= 2 * budget);
        if (elapsed > budget) FUZZ_CHECK(timeout.count() == 0);
        while (m_line.pos < m_line.pending.size()) {
            const Event e = m_line.pending[m_line.pos];
            switch (e.kind) {
            case Kind::Byte:
                ++m_line.pos;
                byte = static_cast<std::uint8_t>(e.value);
                m_line.delivered.push_back(byte);
                m_line.micros += static_cast<std::uint64_t>(m_line.byteMicros);
                return Read::Byte;
            case Kind::Silence:
                if (m_line.silenceLeft < 0) m_line.silenceLeft = e.value;
                if (m_line.silenceLeft == 0) {
                    m_line.silenceLeft = -1;
                    ++m_line.pos;
                    continue;
                }
                --m_line.silenceLeft;
                return nothing(timeout);
            case Kind::Lost:
                m_line.lostSeen = true;
                return Read::Lost;
            case Kind::Reenter:
            case Kind::Close:
                ++m_line.pos;
                // As a timer or a click would, from the events processed
                // after this empty read.
                if (m_line.handler) m_line.handler(e.kind);
                return nothing(timeout);
            }
        }
        FUZZ_CHECK(++m_line.idleReads < kRunawayReads);
        return nothing(timeout);
    }
    QString errorText() const override { return QStringLiteral("fake line"); }
    void pause(std::chrono::milliseconds ms) override
    {
        m_line.micros += static_cast<std::uint64_t>(ms.count()) * 1000;
        if (!m_line.sent.empty()) m_line.sent.back().pause += ms;
    }

  private:
    Read nothing(std::chrono::milliseconds timeout)
    {
        m_line.micros += static_cast<std::uint64_t>(timeout.count()) * 1000;
        return Read::Nothing;
    }

    Line &m_line;
};

std::vector<Answer> SplitAnswers(const std::uint8_t *data, std::size_t size)
{
    std::vector<Answer> answers(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0xFE) {
            answers.back().push_back({Kind::Byte, data[i]});
            continue;
        }
        if (++i == size) break;
        const int c = data[i];
        if (c == 0xFE) {
            answers.back().push_back({Kind::Byte, c});
        } else if (c == 0x00) {
            if (answers.size() == kMaxAnswers) break;
            answers.emplace_back();
        } else if (c == 0x01) {
            answers.back().push_back({Kind::Lost, 0});
        } else if (c == 0x02) {
            answers.back().push_back({Kind::Reenter, 0});
        } else if (c == 0x03) {
            answers.back().push_back({Kind::Close, 0});
        } else {
            answers.back().push_back({Kind::Silence, c});
        }
    }
    return answers;
}

std::string UpperHexPair(unsigned value)
{
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", value & 0xFFu);
    return std::string(digits, 2);
}

const std::string kCommands[] = {
    std::string(cards::kIdentify),
    std::string(cards::kVersion),
    std::string(cards::kGetMode),
    std::string(cards::kReadCard),
    cards::WriteBlockCommand(1, "00148C40"),
    cards::ReadBlockCommand(7),
    std::string(cards::kFinishA),
    cards::SetModeCommand(2),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 6) return 0;
    Line line;
    line.clockStart =
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    line.byteMicros = data[4];
    const std::size_t firstCommand = data[5];
    line.answers = SplitAnswers(data + 6, size - 6);

    SerialLink link(std::make_unique<FakePort>(line));
    link.SetClock([&line] { return line.now(); });

    line.handler = [&](Kind kind) {
        const int length = link.ResponseLength();
        const std::string text = link.ResponseText();
        const std::size_t written = line.written.size();
        const int purges = line.purges;
        if (kind == Kind::Reenter) {
            FUZZ_CHECK(!link.ExchangeCommand(cards::kReadCard));
            FUZZ_CHECK(link.LastStatus() == ExchangeStatus::Busy);
            FUZZ_CHECK(!link.OpenPort(1, QStringLiteral("19200,e,8,1")));
            FUZZ_CHECK(link.LastOpenError() == comms::OpenError::Busy);
        } else {
            line.closeSeen = true;
            link.ClosePort();
            FUZZ_CHECK(!link.IsOpen());
            FUZZ_CHECK(line.open); // not under the waiting exchange
        }
        // Nothing of the waiting exchange was touched.
        FUZZ_CHECK(link.ResponseLength() == length);
        FUZZ_CHECK(link.ResponseText() == text);
        FUZZ_CHECK(line.written.size() == written);
        FUZZ_CHECK(line.purges == purges);
    };

    for (std::size_t n = 0; n < line.answers.size(); ++n) {
        if (!link.IsOpen()) FUZZ_CHECK(link.OpenPort(1, QStringLiteral("19200,e,8,1")));
        const std::string &command = kCommands[(firstCommand + n) % std::size(kCommands)];
        const std::string before = link.ResponseText();
        line.written.clear();
        line.sent.clear();
        line.delivered.clear();
        line.firstRead = true;
        line.idleReads = 0;
        line.lostSeen = false;
        line.closeSeen = false;

        const bool ok = link.ExchangeCommand(command);
        const ExchangeStatus status = link.LastStatus();
        const std::uint32_t elapsed = line.now() - line.firstReadClock;
        const int length = link.ResponseLength();
        const std::string text = link.ResponseText();
        const auto &got = line.delivered;

        // The frame builder's pieces with their pauses, nothing else.
        FUZZ_CHECK(line.sent == comms::BuildRequestFrame(command));
        FUZZ_CHECK(line.written == comms::FrameBytes(line.sent));
        FUZZ_CHECK(ok == (status == ExchangeStatus::Ok));
        FUZZ_CHECK(length >= 0 && length < comms::kReceiveBufferSize);
        FUZZ_CHECK(static_cast<std::size_t>(length) == got.size() % comms::kReceiveBufferSize);
        FUZZ_CHECK(text.size() < static_cast<std::size_t>(comms::kReceiveBufferSize));
        FUZZ_CHECK(text.find('\0') == std::string::npos);
        // A lost line ends the exchange at once; so does a close asked for
        // while it waited, at the next empty read.
        FUZZ_CHECK(line.lostSeen == (status == ExchangeStatus::LineLost));
        FUZZ_CHECK(line.closeSeen == (status == ExchangeStatus::NotOpen));

        switch (status) {
        case ExchangeStatus::Ok:
        case ExchangeStatus::BadChecksum: {
            // The frame is the last `length` bytes read: the store index
            // restarts at 0 with each wrap.
            FUZZ_CHECK(!got.empty() && got.back() == comms::kFrameEnd);
            if (length == 0) {
                // 1024 bytes to the CR: the closing zero lands on the LF.
                FUZZ_CHECK(!ok && text.empty());
                break;
            }
            const std::string frame(got.end() - length, got.end());
            FUZZ_CHECK(static_cast<std::uint8_t>(frame.front()) == comms::kResponseStart);
            // The first CR after a leading LF ends the frame.
            FUZZ_CHECK(std::count(frame.begin(), frame.end(), '\r') == 1);
            FUZZ_CHECK(text == frame.substr(0, frame.find('\0')));
            if (got.size() < static_cast<std::size_t>(comms::kReceiveBufferSize))
                FUZZ_CHECK(frame.size() == got.size());
            bool sums = false;
            if (length >= 4) {
                unsigned x = 0;
                for (int i = 0; i <= length - 4; ++i)
                    x ^= static_cast<std::uint8_t>(frame[static_cast<std::size_t>(i)]);
                const std::string digits = UpperHexPair(x);
                sums = frame.compare(static_cast<std::size_t>(length - 3), 2, digits) == 0;
                FUZZ_CHECK(link.ResponseChecksumText() == digits);
            }
            FUZZ_CHECK(ok == sums);
            break;
        }
        case ExchangeStatus::Timeout:
            FUZZ_CHECK(text == before);
            FUZZ_CHECK(elapsed > static_cast<std::uint32_t>(comms::kExchangeBudget.count()));
            // An LF first and no wrap yet: a CR would have ended the frame.
            if (!got.empty() && got.front() == comms::kResponseStart &&
                got.size() < static_cast<std::size_t>(comms::kReceiveBufferSize))
                FUZZ_CHECK(std::find(got.begin(), got.end(), comms::kFrameEnd) == got.end());
            break;
        case ExchangeStatus::LineLost:
            FUZZ_CHECK(text == before);
            FUZZ_CHECK(!line.open && !link.IsOpen());
            break;
        case ExchangeStatus::NotOpen:
            FUZZ_CHECK(text == before);
            FUZZ_CHECK(!line.open && !link.IsOpen());
            break;
        case ExchangeStatus::Busy:
            FUZZ_CHECK(false); // nothing else was waiting
        }
    }
    return 0;
}
