#pragma once
// Mode 3: the eight raw blocks of a card. Block n's read field is edR<n>Site3,
// its set field edS<n>Site3, n = 0..7; counters pnOk3, pnError3, pnTotal3.

#include <array>
#include <string>
#include <string_view>

#include "cardonreader.h"
#include "desk.h"
#include "issuelog.h"
#include "outcome.h"
#include "reader.h"
#include "writecycle.h"

namespace cards {

inline constexpr int kMode3Blocks = kCardBlocks;
using Mode3Texts = std::array<std::string, kMode3Blocks>;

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
// indicator flashes whenever block 0 answered. Returns what was read.
BlockReads ReadAllBlocks(Reader &reader, Desk &desk);

// The set fields' texts, as a face passes them to WriteAllBlocks.
Mode3Texts SetTextsOf(const Desk &desk);

// "2.&Load Card": read fields into set fields as they stand, then every read
// field back to "00000000". No reader exchange.
void LoadBlocks(Desk &desk);

// "3. &Write Card": writes the eight set texts (as the face took them at its
// start) and verifies them in up to five passes over the blocks; a pass
// matches only when it read all eight blocks itself and each equals its set
// text (HexTextsMatch). Counts, and restarts the poll at its end.
//
// With an issue log every write is claimed first. Blocks that carry an ID
// of Mode 0, 1 or 2 (DecodeBlocks, with request.mode1) are claimed as that
// ID, written as a copy: a held ID is refused as in the write cycle ("ID
// issued before !" and the replacement question). Blocks that carry no ID
// are claimed as a copy and never refused for what was written before. A
// log that cannot record refuses the write ("Ledger Error !"); a verified
// copy that cannot be recorded counts as an error; a failed write is
// recorded uncertain once block 1 or a later one went out. With
// request.emptyProbes a card found gone is named as in the write cycle.
WriteOutcome WriteAllBlocks(Reader &reader, Desk &desk, const Mode3Texts &setTexts,
                            const WriteRequest &request);

} // namespace cards
