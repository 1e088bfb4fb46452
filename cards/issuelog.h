#pragma once
// Where a write procedure records the cards it issues, when a ledger is on:
// it claims the Card ID before the first block goes to the card, and gives
// the claim one outcome. Without a log (nullptr) a procedure records
// nothing and behaves as it always has.
//
// The rule the log keeps: an ID whose blocks may be on a card is never free
// again without a person deciding. A write that failed after a block that
// carries the ID went out is recorded uncertain and keeps holding the ID;
// only a write that stopped before that is recorded as an error, which
// frees it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cardid.h"
#include "readings.h"

namespace cards {

// The live record that holds a Card ID.
struct IssueHolder
{
    std::int64_t id = 0;
    std::string state;      // "claimed", "issued" or "uncertain"
    std::string desk;       // the desk that claimed it
    std::string claimedAt;  // ISO 8601 UTC, as stored
    std::string finishedAt; // empty while claimed
    // Claimed by this running program (its own failed write, or its claim
    // in progress), not by an earlier run or another program.
    bool ownSession = false;
    bool copy = false; // written as a Mode 3 copy
    int mode = -1;     // the row's mode, when known
};

struct IssueClaim
{
    enum class Result {
        Claimed, // the ID is this procedure's: write it
        Taken,   // held: nothing goes to the card
        // A page of the blocks reads, to a reader in Mode 0, as an ID held
        // across modes (by a Mode 0 card, or by Mode 1/2 cards): nothing
        // goes to the card, and no replacement can settle it.
        Crossed,
        Unavailable, // the log cannot record: nothing goes to the card
    };
    Result result = Result::Unavailable;
    std::int64_t id = 0;  // Claimed: the claim's number
    IssueHolder holder;   // Taken, Crossed
    FrameReading reading; // Crossed: the page and what it reads as
    std::string reason;   // Unavailable: one line
};

struct ClaimRequest
{
    int mode = 0; // 0..2: the mode whose ID the blocks carry
    CardId id;    // in its exact form (ExactId)
    // A replacement card: the holder it replaces (the holder of a Taken claim).
    std::optional<std::int64_t> replaces;
    bool copy = false;    // a Mode 3 write whose blocks carry this ID
    std::string previous; // what the card held before (CardContent::Describe), may be empty
    // The blocks about to be sent, block 0 first, recorded with the claim
    // so that a claim cut off can be matched to a card; and what a reader
    // in Mode 0 reads from them (ReadingsOf).
    std::vector<std::string> blocks;
    std::vector<FrameReading> frames;
};

// A lookup of one ID's holder.
struct HolderLookup
{
    bool ok = false;                   // false: the log could not be asked (reason)
    std::optional<IssueHolder> holder; // ok: the live row that holds it, if any
    std::string reason;
};

class IssueLog
{
  public:
    virtual ~IssueLog() = default;
    virtual IssueClaim ClaimId(const ClaimRequest &request) = 0;
    // A Mode 3 write whose blocks carry no ID: recorded, never refused
    // because of what was written before.
    virtual IssueClaim ClaimCopy(const std::string &previous,
                                 const std::vector<std::string> &blocks) = 0;
    // Who holds the ID of mode 0..2 now, by the ledger's key.
    virtual HolderLookup HolderOf(int mode, const CardId &id) = 0;
    // Who holds what a reader in Mode 0 reads as reading, whatever the
    // holder's mode.
    virtual HolderLookup HolderOfReading(const CardId &reading) = 0;

    // The card verified. False (with *why, one line) when the record could
    // not be committed: the card must then not count as issued.
    virtual bool MarkIssued(std::int64_t id, const std::string &readBack,
                            const std::vector<std::string> &blocks, const std::string &readerSerial,
                            std::string *why) = 0;
    enum class Failure {
        Error,     // nothing that carries the ID reached the card: the ID is free again
        Uncertain, // the ID may be on a card: it stays held
    };
    // The write failed; reason is the outcome's reason text.
    virtual bool MarkFailed(std::int64_t id, Failure failure, const std::string &reason,
                            const std::vector<std::string> &blocks, std::string *why) = 0;
};

} // namespace cards
