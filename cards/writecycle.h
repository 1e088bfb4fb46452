#pragma once
// Writing one card in Modes 0 to 2: the blocks its mode makes of the Card
// ID go to the card, the card is read back until it gives that ID (or five
// tries have not), and the outcome is beeped, shown, counted and, on
// success, followed by the next Card ID.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardid.h"
#include "commandset.h"
#include "desk.h"
#include "failedwrite.h"
#include "issuelog.h"
#include "mode1format.h"
#include "outcome.h"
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

// What a write is given, as values: the face reads its fields (the window)
// or its sequence (the station) into one at the start.
struct WriteRequest
{
    CardId id; // Modes 0-2: the Card ID to write
    Mode1Format mode1;
    IssueLog *log = nullptr; // nullptr: no ledger
    // What the card held before (CardContent::Describe), for the ledger's
    // row; empty when not known.
    std::string previous;
    // What the face kept of its own failed writes, by ledger row: an ID
    // one of them left uncertain is written again only on a card that
    // proves to be that write's card (LookForCardOf). nullptr: none kept.
    const FailedWrites *failed = nullptr;
    // A face that cannot see the card (the station): after a failed block
    // write or read-back the field is probed before the outcome is
    // recorded, and a card found gone after this many "no card" answers in
    // a row is reported as having left (ReasonAfterProbe), in the ledger's
    // row too. 0: no probe (the window, whose operator sees the card).
    int emptyProbes = 0;
};

// One cycle. Paints the desk as it goes (messages, beeps, counters, the
// read fields) and returns what happened. Stops the poll, and restarts it
// at its end. Run it under a lease of a card procedure: that lease is
// WriteBusy, and keeps the poll and the loads off, for the whole run.
//
// The Card ID is the request's: its blocks are written, the card read back
// is judged against it (HexTextsMatch, with the answer's digit counts) and
// a success returns it stepped by the step spinner's position as `next`.
// The cycle writes no Card ID field: the face shows `next` itself.
//
// With an issue log, the Card ID is claimed before anything goes to the
// card, in its exact form (ExactId; another text is refused). A held ID
// ("ID issued before !", low beep) is written only as a replacement the
// desk agreed to, and an ID this program's own failed write left uncertain
// only when the desk agrees to write it again; a log that cannot record
// ("Ledger Error !", low beep) refuses the write. None of these counts. A
// verified card is "Ok!" only once it is recorded as issued; when that
// record fails the card counts as an error and stays claimed. A failed
// write is recorded as uncertain once a block that carries the ID went out
// (the ID stays held), as an error before that (the ID is free again); with
// request.emptyProbes its reason says first whether the card left.
WriteOutcome RunWriteCycle(Reader &reader, Desk &desk, const WriteModeValues &values,
                           const WriteRequest &request);

// The Card ID's data after a success with this step: the mode's stepped
// digits (ParseHexField) plus step, wrapping within them; the digits in
// front are kept, no carry reaches them. nullopt when the stepped digits do not parse.
std::optional<std::string> SteppedCardData(const WriteModeValues &values, const std::string &data,
                                           int step);
// The whole ID after id: site kept, data stepped.
std::optional<CardId> SteppedCardId(const WriteModeValues &values, const CardId &id, int step);

// Adds 1 to a counter panel: its text read with ParseIntText, the sum
// written as signed decimal, wrapping at 32 bits. A text that does not
// parse (never written by a cycle) is left as it is.
void RaiseCounter(Desk &desk, Field counter);

} // namespace cards
