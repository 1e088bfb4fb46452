#pragma once
// Writing one card in Modes 0 to 2: the blocks its mode makes of the Card
// ID go to the card, the card is read back until it gives that ID (or five
// tries have not), and the outcome is beeped, shown, counted and, on
// success, followed by the next Card ID.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandset.h"
#include "desk.h"
#include "issuelog.h"
#include "mode1format.h"
#include "reader.h"

namespace cards {

// Everything in which the modes' cycles differ.
struct WriteModeValues
{
    int mode;
    // The Card ID, the read fields the read-back fills, the step's spinner
    // (looked up only when a step is made) and the counters.
    ModePage page;
    // Block texts in write order, block 0 first, from the Card ID's texts;
    // only Mode 1 looks at the format.
    std::vector<std::string> (*buildBlocks)(std::string_view site, std::string_view data,
                                            const Mode1Format &mode1);
    CardAnswer answer; // the read-back's layout: its length and digit counts
    // 1-based first digit of the data part that a success steps; the digits
    // before it are kept (Mode 2 keeps digits 1 and 2). 8 digits are stepped.
    int firstSteppedDigit;
};

// Values of mode 0, 1 or 2; throws std::out_of_range for any other mode.
const WriteModeValues &WriteValuesForMode(int mode);

// One cycle; reports only through the desk. Stops the poll, and restarts it
// at its end. Run it under a lease of a card procedure: that lease is
// WriteBusy, and keeps the poll and the loads off, for the whole run.
//
// The Card ID is taken once, at the start: its blocks are written, the card
// read back is judged against it (HexTextsMatch, with the answer's digit
// counts) and a success steps it. What happens to the Card ID fields while
// the cycle waits changes none of that, so a card is counted OK only when it
// holds the ID that was written to it.
//
// With an issue log, the Card ID is claimed right after it is taken, before
// anything goes to the card. A held ID ("ID issued before !", low beep) is
// written only as a replacement the desk agreed to; a log that cannot
// record ("Ledger Error !", low beep) refuses the write. Neither counts. A
// verified card is "Ok!" only once it is recorded as issued; when that
// record fails the card counts as an error and stays claimed. A failed write
// is recorded with its reason (the ID is free again).
void RunWriteCycle(Reader &reader, Desk &desk, const WriteModeValues &values,
                   const Mode1Format &mode1 = {}, IssueLog *log = nullptr);

// The Card ID's data after a success with this step: the mode's stepped
// digits (ParseHexField) plus step, wrapping within them; the digits in
// front are kept, no carry reaches them. nullopt when the stepped digits do not parse.
std::optional<std::string> SteppedCardData(const WriteModeValues &values, const std::string &data,
                                           int step);

// Adds 1 to a counter panel: its text read with ParseIntText, the sum
// written as signed decimal, wrapping at 32 bits. A text that does not
// parse (never written by a cycle) is left as it is.
void RaiseCounter(Desk &desk, Field counter);

} // namespace cards
