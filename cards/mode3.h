#pragma once
// Mode 3: the eight raw blocks of a card. Block n's read field is edR<n>Site3,
// its set field edS<n>Site3, n = 0..7; counters pnOk3, pnError3, pnTotal3.

#include <string>
#include <string_view>

#include "desk.h"
#include "issuelog.h"
#include "reader.h"

namespace cards {

inline constexpr int kMode3Blocks = 8;

// Block 0..7's fields; throw std::out_of_range for any other block.
Field Mode3ReadField(int block);
Field Mode3SetField(int block);

// The 8 hex digits written for a set field's text: its character pairs 1-2,
// 3-4, 5-6, 7-8 as bytes (HexPairAt), back to upper-case digits. So lower
// case becomes upper case, a missing or non-hex character counts as 0
// ("ABC" -> "ABC00000", "zz" -> "00000000") and characters behind the 8th
// are dropped. A block whose set text is not 8 hex digits then fails its
// read-back, which judges the set text itself (HexTextsMatch).
std::string Mode3BlockText(std::string_view setText);

// "1.&Read Card": blocks 0..7 into the read fields, up to the first block
// that gives no answer. Only a silent block 1 shows "Error!"; the card
// indicator flashes whenever block 0 answered.
void ReadAllBlocks(Reader &reader, Desk &desk);

// "2.&Load Card": read fields into set fields as they stand, then every read
// field back to "00000000". No reader exchange.
void LoadBlocks(Desk &desk);

// "3. &Write Card": writes the eight set fields as they stand at its start
// and verifies them in up to five passes over the blocks; a pass matches
// only when it read all eight blocks itself and each equals its set text
// (HexTextsMatch). Counts, and restarts the poll at its end.
// With an issue log every write is claimed first and its outcome recorded,
// never refused for what was written before; a log that cannot record
// refuses it ("Ledger Error !"), and a verified copy that cannot be
// recorded counts as an error, as in the write cycle.
void WriteAllBlocks(Reader &reader, Desk &desk, IssueLog *log = nullptr);

} // namespace cards
