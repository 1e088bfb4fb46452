/*
 * Wraps a reader and sorts each exchanged command by its text. A block write is logged and its
 * first failure kept, a block read stores its answer's block field, and a card read keeps whether
 * it was answered and the ID it decoded. FailureReason and BlocksFailureReason pick one line from
 * that record: the lost line first, then a write failure, then the read-back.
 */
#include "station/watchedreader.h"

#include "cards/commandset.h"
#include "cards/hexpair.h"

namespace station {
namespace {

// "K01G<n>" + 8 digits is a block write, "K01G<n>" alone a block read.
std::optional<int> blockOf(std::string_view command, std::size_t length)
{
    // "K01G3" followed by eight digits is 13 characters and a write of block 3; "K01G3" alone is 5
    // characters and a read.
    if (command.size() != length || !command.starts_with("K01G")) return std::nullopt;
    const char n = command[4];
    // Only blocks 0 to 7 are watched, matching the eight slots of m_blocks.
    if (n < '0' || n > '7') return std::nullopt;
    return n - '0';
}

} // namespace

WatchedReader::WatchedReader(cards::Reader &inner) : m_inner(inner) {}

bool WatchedReader::Open()
{
    return m_inner.Open();
}

void WatchedReader::Close()
{
    m_inner.Close();
}

bool WatchedReader::ExchangeCommand(std::string_view command)
{
    const bool answered = m_inner.ExchangeCommand(command);
    if (const auto block = blockOf(command, 13)) {
        // Characters from 5 on: the block's text without the command and its number.
        m_written.emplace_back(command.substr(5));
        // Only the first failing write is kept, even if later ones also fail.
        if (m_writeFailure.empty()) {
            if (!answered)
                m_writeFailure = "no answer to the write of block " + std::to_string(*block);
            else if (m_inner.ResponseLength() != cards::kWriteBlockLength)
                m_writeFailure = "block " + std::to_string(*block) + " refused";
        }
    } else if (const auto read = blockOf(command, 5)) {
        // An answer of another length leaves the block's earlier text in place.
        if (answered && m_inner.ResponseLength() == cards::kReadBlockLength)
            m_blocks[static_cast<std::size_t>(*read)] =
                cards::ResponseField(m_inner.ResponseText(), cards::kBlockField);
    } else if (command == cards::kReadCard) {
        m_lastReadAnswered = answered;
        const auto id =
            answered ? cards::DecodeCardAnswer(m_inner.ResponseText(), m_inner.ResponseLength())
                     : std::nullopt;
        // Empty both when the read went unanswered and when the answer decoded to no ID.
        m_lastId = id ? id->site + ' ' + id->data : std::string();
    }
    return answered;
}

int WatchedReader::ResponseLength() const
{
    return m_inner.ResponseLength();
}

std::string WatchedReader::ResponseText() const
{
    return m_inner.ResponseText();
}

void WatchedReader::ClearResponseText()
{
    m_inner.ClearResponseText();
}

bool WatchedReader::SessionEnded() const
{
    return m_inner.SessionEnded();
}

void WatchedReader::StopPoll()
{
    m_inner.StopPoll();
}

void WatchedReader::StartPoll()
{
    m_inner.StartPoll();
}

std::string FailureReason(const WatchedReader &watched, bool lineLost)
{
    if (lineLost) return "reader line lost mid-cycle";
    if (!watched.writeFailure().empty()) return watched.writeFailure();
    if (watched.written().empty()) return "nothing was written";
    if (!watched.lastReadAnswered()) return "no answer to the read-back";
    if (watched.lastIdRead().empty()) return "read-back found no card in the field";
    return "read back " + watched.lastIdRead() + " after five tries, not the ID written";
}

} // namespace station

namespace station {

std::string BlocksFailureReason(const WatchedReader &watched, bool lineLost,
                                const std::array<std::string, 8> &expected)
{
    if (lineLost) return "reader line lost mid-cycle";
    if (!watched.writeFailure().empty()) return watched.writeFailure();
    for (std::size_t n = 0; n < expected.size(); ++n) {
        const std::string &read = watched.blocksRead()[n];
        const std::string block = "block " + std::to_string(n);
        // Blocks are checked in order, so the lowest failing block names the reason.
        if (read.empty()) return block + " gave no answer in the read-back";
        if (!cards::HexTextsMatch(read, expected[n], 8))
            return block + " read back " + read + " after five tries, not " + expected[n];
    }
    // Every block read matched, yet the procedure still failed.
    return "read-back did not match after five tries";
}

} // namespace station
