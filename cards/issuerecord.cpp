#include "issuerecord.h"

namespace cards::issue {
namespace {

constexpr int kLowHz = 300;
constexpr int kToneMs = 300;

// The panel shows "S/N : 00012345"; the ledger keeps the number alone.
std::string serialNumber(const std::string &panel)
{
    const std::size_t colon = panel.find(':');
    std::string number = colon == std::string::npos ? panel : panel.substr(colon + 1);
    const std::size_t first = number.find_first_not_of(' ');
    const std::size_t last = number.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : number.substr(first, last - first + 1);
}

bool unavailable(Desk &desk, const IssueClaim &claim)
{
    RefuseUnrecorded(desk, claim.reason.empty() ? "the ledger cannot record" : claim.reason);
    return false;
}

} // namespace

void RefuseUnrecorded(Desk &desk, const std::string &why)
{
    desk.SetText(Field::pnMsg, std::string(kLedgerError));
    desk.Beep(kLowHz, kToneMs);
    desk.Warn("ledger: nothing written to the card: " + why);
}

bool ClaimCardId(IssueLog &log, Desk &desk, int mode, const std::string &site,
                 const std::string &data, std::int64_t *claim)
{
    IssueClaim got = log.ClaimId(mode, site, data, std::nullopt);
    if (got.result == IssueClaim::Result::Taken) {
        desk.SetText(Field::pnMsg, std::string(kIssuedBefore));
        desk.Beep(kLowHz, kToneMs);
        if (!desk.AskReplace(got.holder)) return false;
        got = log.ClaimId(mode, site, data, got.holder.id);
        // Someone replaced it while the question was open: no second question.
        if (got.result == IssueClaim::Result::Taken) {
            desk.Beep(kLowHz, kToneMs);
            desk.Warn("ledger: " + site + " " + data + " was replaced meanwhile at desk " +
                      got.holder.desk);
            return false;
        }
    }
    if (got.result != IssueClaim::Result::Claimed) return unavailable(desk, got);
    *claim = got.id;
    return true;
}

bool ClaimCopy(IssueLog &log, Desk &desk, std::int64_t *claim)
{
    const IssueClaim got = log.ClaimCopy();
    if (got.result != IssueClaim::Result::Claimed) return unavailable(desk, got);
    *claim = got.id;
    return true;
}

bool RecordIssued(IssueLog &log, Desk &desk, std::int64_t claim, const std::string &cardId,
                  const std::string &readBack, const std::vector<std::string> &blocks)
{
    std::string why;
    if (log.MarkIssued(claim, readBack, blocks, serialNumber(desk.Text(Field::pnSerial)), &why))
        return true;
    desk.SetText(Field::pnMsg, std::string(kLedgerError));
    desk.Beep(kLowHz, kToneMs);
    desk.Warn("ledger: set this card aside (" + cardId +
              "): it verified but was not recorded as issued, and its claim " +
              std::to_string(claim) + " stays claimed: " + why);
    return false;
}

void RecordError(IssueLog &log, Desk &desk, std::int64_t claim, const std::string &reason,
                 const std::vector<std::string> &blocksSent)
{
    std::string why;
    if (!log.MarkError(claim, reason, blocksSent, &why))
        desk.Warn("ledger: the failed write of claim " + std::to_string(claim) +
                  " was not recorded; it stays claimed: " + why);
}

} // namespace cards::issue
