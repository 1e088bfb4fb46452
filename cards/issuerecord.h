#pragma once
// The steps a write procedure takes with its issue log: the claim before
// the card is touched and the record of the outcome, each written into the
// procedure's outcome. Shared by the write cycle of Modes 0 to 2 and the
// Mode 3 write.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desk.h"
#include "failedwrite.h"
#include "issuelog.h"
#include "mode1format.h"
#include "outcome.h"
#include "reader.h"

namespace cards::issue {

inline constexpr std::string_view kLedgerError = "Ledger Error !";
inline constexpr std::string_view kIssuedBefore = "ID issued before !";

// "issued at desk front (row 7, claimed 2026-12-17T09:05:16.123Z)".
std::string HolderText(const IssueHolder &holder);

// Nothing may go to the card: the log cannot (or will not) record it.
// Shown ("Ledger Error !"), beeped low, and written into *outcome.
void RefuseUnrecorded(Desk &desk, Reason reason, WriteOutcome *outcome);

// Where an ID this program's own failed write left uncertain is looked
// for before it is written again: the reader with the card in its field,
// what the face kept of its failed writes (nullptr: the face keeps none
// and nothing is read), and the Mode 1 format its pages decode with.
struct RetryCheck
{
    Reader &reader;
    const FailedWrites *failed = nullptr;
    Mode1Format format;
};

// Claims the ID of request. When it is held: for an ID this program's own
// failed write left uncertain the card in the field is looked at
// (LookForCardOf) and the desk asked (Desk::AskRetryUncertain); it is
// written again only on the card of that write. Any other holder is "ID
// issued before !" and the replacement question. The claim's number when
// the card may be written; otherwise nullopt, with *outcome saying why.
std::optional<std::int64_t> ClaimCardId(IssueLog &log, Desk &desk, const RetryCheck &check,
                                        ClaimRequest request, WriteOutcome *outcome);
// Claims a Mode 3 write whose blocks carry no ID.
std::optional<std::int64_t> ClaimCopy(IssueLog &log, Desk &desk, const std::string &previous,
                                      const std::vector<std::string> &blocks,
                                      WriteOutcome *outcome);

// The card verified: true once it is recorded as issued. Otherwise the
// operator has been told (form, low beep) and *outcome says to set the
// card aside; the claim stays claimed.
bool RecordIssued(IssueLog &log, Desk &desk, std::int64_t claim, WriteOutcome *outcome);
// The write failed: recorded uncertain when the ID may be on the card, as
// an error otherwise. A record that cannot be made leaves the row claimed
// (outcome->row says so).
void RecordFailure(IssueLog &log, std::int64_t claim, WriteOutcome *outcome);

} // namespace cards::issue
