#pragma once
// Before an ID that this program's own failed write left uncertain goes to
// a card again: is the card in the field the card of that write? Only then
// may the ID be written on it; on any other card it would stand on two.
//
// A card proves to be that card when block 0 and every block the failed
// write had acknowledged read as they were written, and those include the
// blocks in which the cards of one batch differ: the page that carries the
// ID in Mode 0, page 2 in Modes 1 and 2 (block 0 and page 1 are alike on
// every card of a batch there). And no page may read as an ID that another
// live ledger row holds.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cardid.h"
#include "cardonreader.h"
#include "issuelog.h"
#include "mode1format.h"
#include "outcome.h"
#include "reader.h"

namespace cards {

// What a face keeps of one of its writes whose ledger row became
// uncertain: the blocks as sent, and which of them the card acknowledged.
struct FailedWrite
{
    int idMode = 0; // the mode whose ID the blocks carry
    CardId id;
    std::vector<SentBlock> sent;
};
// By ledger row.
using FailedWrites = std::map<std::int64_t, FailedWrite>;

// The failed write to keep when outcome's ledger row became uncertain.
std::optional<FailedWrite> FailedWriteOf(const WriteOutcome &outcome);

enum class FieldFinding {
    NotLooked, // the face keeps no failed writes (the station): nothing was read
    SameCard,  // the card of the failed write
    NoCard,    // the field is empty
    Silent,    // the reader did not answer
    Blank,     // a blank card: block 0 is 00000000
    OtherCard, // another card, or one that cannot be told from another
};

struct RetryLook
{
    FieldFinding finding = FieldFinding::NotLooked;
    CardContent content; // what the card in the field holds
    std::string detail;  // OtherCard: what tells it apart, or why it cannot be told
    bool SameCard() const { return finding == FieldFinding::SameCard; }
    // What was found, for a person: "no card", "a blank card",
    // "another card, holding mode 0 01 00000004: block 2 reads ...".
    std::string Text() const;
};

// What the ledger knows of the IDs the card's pages read as: the live row
// other than `own` that holds one of them, if any. ok false when the
// ledger could not be asked (reason).
struct CardHolders
{
    bool ok = false;
    std::optional<IssueHolder> other;
    std::string reason;
};
CardHolders OtherHolderOfCard(IssueLog &log, const std::array<std::string, kCardBlocks> &blocks,
                              const Mode1Format &format, std::int64_t own);

// Reads the card in the field and judges it against the failed write of
// ledger row `row` (failed: what this program kept of it; nullptr when it
// kept nothing, and then no card proves to be its card). A field that
// answers "no card" is probed again a few times before it counts as empty.
RetryLook LookForCardOf(Reader &reader, const FailedWrite *failed, std::int64_t row, IssueLog &log,
                        const Mode1Format &format);

} // namespace cards
