#pragma once
// What lies on the reader: a card or none, and what the card holds. These
// procedures only read; none touches a desk, so the station and the window
// can both ask them between their own routines.
//
// The reader has no error codes. A block read answered with a frame that
// is not a block's length is the reader saying it found no card; no answer
// at all says nothing about the field.

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "cardid.h"
#include "mode1format.h"
#include "outcome.h"
#include "reader.h"

namespace cards {

inline constexpr int kCardBlocks = 8;

enum class Presence {
    Card,   // block 0 was read
    NoCard, // the reader answered, without a block
    Silent, // no answer: nothing is known of the field
};

struct PresenceProbe
{
    Presence presence = Presence::Silent;
    std::string block0; // Card: block 0's 8 characters as the reader sent them
};

// One block-0 read ("K01G0").
PresenceProbe ProbePresence(Reader &reader);

// One mode query ("K01A"): whether the reader answers at all, after a
// probe that went unanswered (a reader busy with a card may drop one probe;
// a silent one answers nothing).
bool ReaderAnswers(Reader &reader);

// Whether a card is still in the field. A reader may answer "no card" now
// and then while a card lies still, so the field counts as empty only once
// emptyProbes probes in a row found no card.
enum class FieldState {
    Card,    // a probe read block 0
    Empty,   // emptyProbes probes in a row answered without a block
    Unknown, // a probe went unanswered
};
// Probes with no pause between them until one of the three is known.
FieldState ProbeField(Reader &reader, int emptyProbes);

// The reason a failed write is reported with when its card may have left:
// a failed block write or read-back is probed for (ProbeField), and an empty
// field makes it CardLeftDuringBlock (of the block whose write failed) or
// CardLeftBeforeReadBack. A refused write and an empty field answer alike,
// so only the probe tells them apart. Any other reason, or a field that is
// not found empty, is returned as it is.
Reason ReasonAfterProbe(Reader &reader, int emptyProbes, Reason failure);

// The blocks first..last read in order, no pause between them, up to the
// first that gives no answer. A block answered with another length has no
// text and the reads go on. shown, when given, hears each text as it comes.
struct BlockReads
{
    std::array<std::optional<std::string>, kCardBlocks> texts;
    int silentAt = -1; // the block that gave no answer; -1 when all answered
    // Every block asked for gave its text.
    bool Complete(int first = 0, int last = kCardBlocks - 1) const;
};
BlockReads ReadBlocks(Reader &reader, int first = 0, int last = kCardBlocks - 1,
                      const std::function<void(int block, const std::string &text)> &shown = {});

// The ID blocks carry: block 0 is the configuration word of Mode 0, 1 or 2
// and that mode's pages decode (valid frame, row and column parities, the
// page-2 mark of Mode 2, the check bytes of format in Mode 1). Blocks are
// 8 hex digits of either case; nullopt for anything else.
struct DecodedId
{
    int mode = 0;
    CardId id; // upper-case hex of the mode's widths
};
std::optional<DecodedId> DecodeBlocks(const std::array<std::string, kCardBlocks> &blocks,
                                      const Mode1Format &format);

enum class CardKind {
    Blank,      // block 0 is 00000000: nothing configured on it
    Id,         // blocks that decode to an ID (of any mode 0..2)
    RawBlocks,  // a configured card that carries no ID this program writes
    Unreadable, // a block read went unanswered: the card may have left
};

struct CardContent
{
    CardKind kind = CardKind::Unreadable;
    std::optional<DecodedId> decoded; // Id
    // The blocks read, upper case; those not read are empty.
    std::array<std::string, kCardBlocks> blocks;

    // What the card held, for a report or a ledger row: "" for a blank
    // card, "mode 2 0012345678 0000000001" for an ID, "blocks B0 B1 ... B7"
    // for raw blocks; Unreadable gives "".
    std::string Describe() const;
};

// Classifies the card whose block 0 a probe just read: a blank card costs
// no further exchange; a configuration word of Mode 0, 1 or 2 reads that
// mode's ID blocks (2 or 4) and decodes them; anything else, or ID blocks
// that do not decode, reads all eight blocks.
CardContent ReadCardContent(Reader &reader, const std::string &block0, const Mode1Format &format);

} // namespace cards
