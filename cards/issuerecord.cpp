/*
 * Turns the issue log's answers into desk messages, low beeps and WriteOutcome fields. ClaimCardId
 * calls ClaimId at most twice, and the second call comes only after the desk agrees to a retry or
 * a replacement. RecordIssued and RecordFailure take the number a successful claim returned and
 * move outcome->row.state from "claimed" to "issued", "uncertain" or "error". When the log cannot
 * record the outcome, the state stays "claimed" and the log's reason goes into row.why.
 */
#include "issuerecord.h"

#include "connect.h"

namespace cards::issue {
namespace {

constexpr int kLowHz = 300;
constexpr int kToneMs = 300;

void unavailable(Desk &desk, const IssueClaim &claim, WriteOutcome *outcome)
{
    // An empty reason from the log is replaced by a generic line, so the outcome always carries a
    // reason text.
    RefuseUnrecorded(
        desk, LedgerUnavailable(claim.reason.empty() ? "the ledger cannot record" : claim.reason),
        outcome);
}

void refused(const IssueHolder &holder, WriteOutcome *outcome)
{
    outcome->result = Result::Refused;
    outcome->reason = IssuedBefore(HolderText(holder));
}

} // namespace

std::string HolderText(const IssueHolder &holder)
{
    // A holder with state "uncertain", desk "front" and id 7, with no finishedAt and no copy flag,
    // gives "uncertain at desk front (row 7, claimed …)".
    std::string text = holder.state + " at desk " + holder.desk + " (row " +
                       std::to_string(holder.id) + ", claimed " + holder.claimedAt;
    if (!holder.finishedAt.empty()) text += ", finished " + holder.finishedAt;
    if (holder.copy) text += ", a Mode 3 copy";
    return text + ")";
}

void RefuseUnrecorded(Desk &desk, Reason reason, WriteOutcome *outcome)
{
    desk.SetText(Field::pnMsg, std::string(kLedgerError));
    desk.Beep(kLowHz, kToneMs);
    outcome->result = Result::LedgerError;
    outcome->reason = std::move(reason);
}

std::optional<std::int64_t> ClaimCardId(IssueLog &log, Desk &desk, const RetryCheck &check,
                                        ClaimRequest request, WriteOutcome *outcome)
{
    // request is a copy, so setting replaces below never changes the caller's request.
    IssueClaim got = log.ClaimId(request);
    // Crossed is refused at once and is never offered as a replacement.
    if (got.result == IssueClaim::Result::Crossed) {
        // Held across modes: a replacement is a claim of the holder's own
        // mode, which this card is not.
        desk.SetText(Field::pnMsg, std::string(kIssuedBefore));
        desk.Beep(kLowHz, kToneMs);
        outcome->result = Result::Refused;
        outcome->reason = ReadingHeld(got.reading.page, got.reading.id.Text(), got.holder.id,
                                      got.holder.mode, HolderText(got.holder));
        return std::nullopt;
    }
    if (got.result == IssueClaim::Result::Taken) {
        const IssueHolder holder = got.holder;
        // The operator's own failed write: written again only on the card
        // of that write, which must be in the field now. A row the face
        // kept from its own outcome is its own whatever the ledger makes of
        // its sessions.
        const FailedWrite *failed = nullptr;
        if (check.failed) {
            const auto kept = check.failed->find(holder.id);
            if (kept != check.failed->end()) failed = &kept->second;
        }
        // Only an uncertain row can be retried, and only when this session holds it or the face
        // kept it as its own failed write. A claimed or issued holder goes to the replacement
        // question, even one from this session.
        const bool retry = holder.state == "uncertain" && (holder.ownSession || failed);
        if (retry) {
            // A face that keeps no failed writes (the station) never writes
            // an ID again on the card in the field, so it reads nothing.
            const RetryLook look =
                check.failed ? LookForCardOf(check.reader, failed, holder.id, log, check.format)
                             : RetryLook{};
            const bool again = desk.AskRetryUncertain(request.id, holder, look);
            // Both the operator's yes and a card check showing the same card are needed. Otherwise
            // the outcome is set to Refused, without a message or beep here.
            if (!again || !look.SameCard()) {
                refused(holder, outcome);
                return std::nullopt;
            }
        } else {
            desk.SetText(Field::pnMsg, std::string(kIssuedBefore));
            desk.Beep(kLowHz, kToneMs);
            if (!desk.AskReplace(holder)) {
                refused(holder, outcome);
                return std::nullopt;
            }
        }
        // The second claim names the row it replaces, so the log can hand over that row's ID.
        request.replaces = holder.id;
        got = log.ClaimId(request);
        // Someone replaced it while the question was open: no second question.
        if (got.result == IssueClaim::Result::Taken) {
            desk.Beep(kLowHz, kToneMs);
            outcome->result = Result::Refused;
            outcome->reason = ReplacedMeanwhile(got.holder.desk);
            return std::nullopt;
        }
    }
    // Any result but Claimed at this point, including a Crossed from the second call, is reported
    // as ledger unavailable.
    if (got.result != IssueClaim::Result::Claimed) {
        unavailable(desk, got, outcome);
        return std::nullopt;
    }
    // The row's number and state are set only on success; callers pass the returned number to
    // RecordIssued or RecordFailure.
    outcome->row.id = got.id;
    outcome->row.state = "claimed";
    return got.id;
}

std::optional<std::int64_t> ClaimCopy(IssueLog &log, Desk &desk, const std::string &previous,
                                      const std::vector<std::string> &blocks, WriteOutcome *outcome)
{
    const IssueClaim got = log.ClaimCopy(previous, blocks);
    // A copy is offered no retry or replacement: any result but Claimed refuses the write.
    if (got.result != IssueClaim::Result::Claimed) {
        unavailable(desk, got, outcome);
        return std::nullopt;
    }
    outcome->row.id = got.id;
    outcome->row.state = "claimed";
    return got.id;
}

bool RecordIssued(IssueLog &log, Desk &desk, std::int64_t claim, WriteOutcome *outcome)
{
    std::string why;
    // The read-back, the block texts sent and the serial number from the panel field are recorded
    // with the issue.
    if (log.MarkIssued(claim, outcome->readBack, outcome->SentTexts(),
                       SerialNumberOfPanel(desk.Text(Field::pnSerial)), &why)) {
        outcome->row.state = "issued";
        return true;
    }
    desk.SetText(Field::pnMsg, std::string(kLedgerError));
    desk.Beep(kLowHz, kToneMs);
    // Overwrites a Verified result, so a card whose record failed does not count as issued.
    outcome->result = Result::LedgerError;
    outcome->reason = NotRecorded(why);
    outcome->row.why = why;
    return false;
}

void RecordFailure(IssueLog &log, std::int64_t claim, WriteOutcome *outcome)
{
    // MayCarryId decides the failure kind, so the ID stays held whenever the card may carry it.
    const bool uncertain = outcome->MayCarryId();
    std::string why;
    // Unlike RecordIssued, a failed record here shows no message and makes no beep: only row.why
    // changes, and the state stays "claimed".
    if (log.MarkFailed(claim, uncertain ? IssueLog::Failure::Uncertain : IssueLog::Failure::Error,
                       outcome->reason.text, outcome->SentTexts(), &why))
        outcome->row.state = uncertain ? "uncertain" : "error";
    else
        outcome->row.why = why;
}

} // namespace cards::issue
