#pragma once
// The steps a write procedure takes with its issue log: the claim before
// the card is touched and the record of the outcome. Shared by the write
// cycle of Modes 0 to 2 and the Mode 3 write.

#include <cstdint>
#include <string>
#include <vector>

#include "desk.h"
#include "issuelog.h"

namespace cards::issue {

inline constexpr std::string_view kLedgerError = "Ledger Error !";
inline constexpr std::string_view kIssuedBefore = "ID issued before !";
inline constexpr std::string_view kLineLost = "line lost mid-cycle";

// The log cannot record: nothing goes to the card. Shown, beeped low and
// warned with why.
void RefuseUnrecorded(Desk &desk, const std::string &why);

// Claims the Card ID; when it is held, tells so and asks whether to write a
// replacement. True with *claim when the card may be written.
bool ClaimCardId(IssueLog &log, Desk &desk, int mode, const std::string &site,
                 const std::string &data, std::int64_t *claim);
// Claims a Mode 3 copy. True with *claim when the card may be written.
bool ClaimCopy(IssueLog &log, Desk &desk, std::int64_t *claim);

// The card verified: true once it is recorded as issued. Otherwise the
// operator has been told (form, low beep, a line to set the card aside) and
// the card must not count as issued; the claim stays claimed.
bool RecordIssued(IssueLog &log, Desk &desk, std::int64_t claim, const std::string &cardId,
                  const std::string &readBack, const std::vector<std::string> &blocks);
// The write failed for reason; a record that cannot be made is warned about
// (the claim then stays claimed and shows at the next start).
void RecordError(IssueLog &log, Desk &desk, std::int64_t claim, const std::string &reason,
                 const std::vector<std::string> &blocksSent);

} // namespace cards::issue
