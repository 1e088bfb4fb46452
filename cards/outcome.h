#pragma once
// What a card procedure did, as a value: the window paints its desk while
// the procedure runs and keeps the value's reason for standard error, the
// station reports from the value, the ledger records its reason. A failure
// has one reason, and its text is made here and nowhere else, so the same
// failure reads the same on every face and in every ledger row.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cardid.h"

namespace cards {

enum class Result {
    Verified,    // the card gave back what was written (and the ledger took it)
    Failed,      // written but not verified, or a block refused
    Refused,     // the ledger holds the ID (or the operator declined): nothing sent
    LedgerError, // the ledger could not record: nothing sent, or a verified card unrecorded
    LineLost,    // the reader line was lost while the procedure ran
    Stopped,     // the connection was ended (disconnect, window closed) while it ran
};

// "verified", "failed", "refused", "ledger error", "line lost", "stopped".
std::string_view ResultName(Result result);

enum class ReasonCode {
    None,
    BlockRefused,       // a block write answered, but not as an acknowledgement
    BlockUnanswered,    // a block write got no answer
    ReadBackMismatch,   // the card answered the read-back, never with what was written
    ReadBackUnanswered, // the read-back got no ID (or no block) in any try
    LineLost,
    ConnectionEnded,
    CardLeftDuringBlock,    // the field was found empty after a failed block write
    CardLeftBeforeReadBack, // ... after a failed read-back
    IssuedBefore,           // the ledger holds the ID
    ReplacedMeanwhile,      // a replacement was claimed by someone else while asked
    LedgerUnavailable,      // the ledger cannot record
    NotRecorded,            // verified, but the issue could not be recorded
    IdNotExact,             // with a ledger: the Card ID is not the mode's exact form
};

struct Reason
{
    ReasonCode code = ReasonCode::None;
    int block = -1;   // the block for the codes about one block
    std::string text; // the one wording of this failure; empty for None
};

// The reasons, each worded once. detail is what the code's text names
// beside itself: the ledger's own reason, the holder, the ID text.
Reason BlockRefused(int block);
Reason BlockUnanswered(int block);
Reason ReadBackMismatch(int tries);
Reason ReadBackUnanswered(int tries);
Reason LineLost();
Reason ConnectionEnded();
Reason CardLeftDuringBlock(int block);
Reason CardLeftBeforeReadBack();
Reason IssuedBefore(const std::string &holder);
// A page of the card reads, to a reader in Mode 0, as an ID held across
// modes: "a reader in Mode 0 reads page 1 of this card as 01 0000002A,
// held by row 1 (...)". holder: HolderText of the row, of mode holderMode.
Reason ReadingHeld(int page, const std::string &reading, std::int64_t row, int holderMode,
                   const std::string &holder);
Reason ReplacedMeanwhile(const std::string &desk);
Reason LedgerUnavailable(const std::string &why);
Reason NotRecorded(const std::string &why);
Reason IdNotExact(int mode, const CardId &id);

// A block as it went to the card.
struct SentBlock
{
    int block = 0;
    std::string text;          // 8 upper-case hex digits
    bool acknowledged = false; // answered with an acknowledgement
};

// The ledger's row of the card; id 0 when no ledger or no claim was made.
struct LedgerRow
{
    std::int64_t id = 0;
    // "issued", "error", "uncertain", or "claimed" (verified, not recorded;
    // or the outcome could not be recorded). Empty without a row.
    std::string state;
    std::string why; // the ledger's own reason when an outcome could not be recorded
};

// A write of Modes 0 to 2, or of Mode 3's eight blocks.
struct WriteOutcome
{
    Result result = Result::Failed;
    Reason reason;
    // The mode whose ID the blocks carry: the page's mode, or for a Mode 3
    // write the mode its blocks decode to; -1 for Mode 3 blocks that carry
    // no ID.
    int idMode = -1;
    CardId id;         // the ID written (empty when idMode is -1)
    bool copy = false; // a Mode 3 write
    // Verified Modes 0 to 2: the ID the next card gets.
    std::optional<CardId> next;
    std::vector<SentBlock> sent;
    // The first block that carries the ID (1 in Modes 0-2; a Mode 3 write
    // counts its blocks from 1 as well).
    static constexpr int kFirstIdBlock = 1;
    // Verified: "SITE DATA" read back (as the card answered), or Mode 3's eight blocks separated by
    // spaces.
    std::string readBack;
    LedgerRow row;

    bool Verified() const { return result == Result::Verified; }
    // A block that carries the ID went out, and the card was not verified:
    // a card may hold it, whatever the reader answered. Such an ID is never
    // free again without a person deciding.
    bool MayCarryId() const;
    // The texts of the blocks sent, in order.
    std::vector<std::string> SentTexts() const;
};

// One line for a person: the card, then why it did not verify, then what
// its ledger row became ("Mode 0 01 0000002A: read-back mismatch after 5
// tries; ledger row 17 uncertain, the ID stays held").
std::string OutcomeLine(const WriteOutcome &outcome);

} // namespace cards
