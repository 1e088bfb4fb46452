#pragma once
// A reader that passes everything on to another and keeps what a card's
// procedure met on the way: the blocks it wrote, the first thing that went
// wrong with a write, and the last ID or blocks read back. The procedures
// say only "Ok!" or "Error!"; the station's report says why.

#include "cards/reader.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace station {

class WatchedReader final : public cards::Reader
{
  public:
    // inner must outlive this reader.
    explicit WatchedReader(cards::Reader &inner);

    bool Open() override;
    void Close() override;
    bool ExchangeCommand(std::string_view command) override;
    int ResponseLength() const override;
    std::string ResponseText() const override;
    void ClearResponseText() override;
    bool SessionEnded() const override;
    void StopPoll() override;
    void StartPoll() override;

    // The block texts that went out to the card, in order, block 0 first.
    const std::vector<std::string> &written() const { return m_written; }
    // The first block write that failed, as a reason ("block 2 refused",
    // "no answer to the write of block 0"); empty while none did.
    const std::string &writeFailure() const { return m_writeFailure; }
    // What the last "K01F" read: "SITE DATA" as read, or empty when it had
    // no answer or the answer carried no ID.
    const std::string &lastIdRead() const { return m_lastId; }
    // Whether the last "K01F" got an answer at all.
    bool lastReadAnswered() const { return m_lastReadAnswered; }
    // The last answer of each block read, 8 digits; empty: none.
    const std::array<std::string, 8> &blocksRead() const { return m_blocks; }

  private:
    cards::Reader &m_inner;
    std::vector<std::string> m_written;
    std::string m_writeFailure;
    std::string m_lastId;
    std::array<std::string, 8> m_blocks{};
    bool m_lastReadAnswered = false;
};

// Why a card's write failed, in one line, from what the reader met; the
// line lost wins over everything the procedure met after it.
std::string FailureReason(const WatchedReader &watched, bool lineLost);

} // namespace station

namespace station {

// The same for a Mode 3 write of these eight blocks: the first block whose
// last read was missing or did not match.
std::string BlocksFailureReason(const WatchedReader &watched, bool lineLost,
                                const std::array<std::string, 8> &expected);

} // namespace station
