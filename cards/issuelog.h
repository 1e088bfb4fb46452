#pragma once
// Where a write procedure records the cards it issues, when a ledger is on:
// it claims the Card ID before the first block goes to the card, and gives
// the claim one outcome. Without a log (nullptr) a procedure records
// nothing and behaves as it always has.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cards {

// The live record that already holds a Card ID.
struct IssueHolder
{
    std::int64_t id = 0;
    std::string state;      // "claimed" or "issued"
    std::string desk;       // the desk that claimed it
    std::string claimedAt;  // ISO 8601 UTC, as stored
    std::string finishedAt; // empty while claimed
};

struct IssueClaim
{
    enum class Result {
        Claimed,     // the ID is this procedure's: write it
        Taken,       // claimed or issued before: nothing goes to the card
        Unavailable, // the log cannot record: nothing goes to the card
    };
    Result result = Result::Unavailable;
    std::int64_t id = 0; // Claimed: the claim's number
    IssueHolder holder;  // Taken
    std::string reason;  // Unavailable: one line
};

class IssueLog
{
  public:
    virtual ~IssueLog() = default;
    // Modes 0 to 2: the Card ID as the cycle took it (hex digits of either
    // case). replaces: the holder a replacement card replaces.
    virtual IssueClaim ClaimId(int mode, const std::string &site, const std::string &data,
                               std::optional<std::int64_t> replaces) = 0;
    // Mode 3: recorded, never refused because of what was written before.
    virtual IssueClaim ClaimCopy() = 0;
    // The card verified. False (with *why, one line) when the record could
    // not be committed: the card must then not count as issued.
    virtual bool MarkIssued(std::int64_t id, const std::string &readBack,
                            const std::vector<std::string> &blocks, const std::string &readerSerial,
                            std::string *why) = 0;
    // The write failed; reason says how (a refused block, no answer, a
    // read-back that did not match after its tries, the line lost).
    virtual bool MarkError(std::int64_t id, const std::string &reason,
                           const std::vector<std::string> &blocks, std::string *why) = 0;
};

} // namespace cards
