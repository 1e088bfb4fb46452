#pragma once
// What a reader can read from a card's blocks, whatever block 0 holds. A
// reader set to Mode 0 takes any valid frame it meets, so every page that
// is a plain frame is a Mode 0 ID of that card: page 1 of every layout,
// and page 2 of a Mode 1 layout (its check byte and data). Page 2 of a
// Mode 2 layout carries the inverted parity row and reads as nothing.
//
// The ledger keeps one owner per such reading: one Mode 0 card, or the
// Mode 1 and 2 cards that carry it (a batch's shared page 1, or one Mode 1
// card's page 2).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cardid.h"
#include "cardonreader.h"
#include "mode1format.h"

namespace cards {

// One frame a reader in Mode 0 reads from a card.
struct FrameReading
{
    int page = 1; // 1: blocks 1-2, 2: blocks 3-4
    CardId id;    // as a Mode 0 ID: 2 + 8 upper-case hex digits (the frame's 5 bytes)
    friend bool operator==(const FrameReading &, const FrameReading &) = default;
};

// The layout the blocks carry, block 0 aside, and what a reader in Mode 0
// reads from them. Blocks not given (empty texts) carry nothing.
struct CardReadings
{
    // The ID the pages carry: a Mode 1 layout (both pages with format's
    // check bytes) first, then a Mode 2 layout (page 2 with its mark), then
    // a Mode 0 ID on page 1 alone; nullopt when page 1 is no valid frame.
    std::optional<DecodedId> id;
    std::vector<FrameReading> frames; // page 1 first; each reading once
};
CardReadings ReadingsOf(const std::array<std::string, kCardBlocks> &blocks,
                        const Mode1Format &format);
// The same for the blocks of one write (block 0 first, up to 8).
CardReadings ReadingsOf(const std::vector<std::string> &blocks, const Mode1Format &format);

// "01 0000002A" <-> "010000002A": the ledger keys a reading by its 10 digits.
std::string ReadingKey(const CardId &mode0);
CardId ReadingOfKey(const std::string &key);

} // namespace cards
