/*
 * Builds every Reason through make, so each ReasonCode is paired with one wording; the codes about
 * one block also carry its number, and all others carry block -1. ResultName names a Result.
 * WriteOutcome's helpers look at the blocks it sent. OutcomeLine joins the card's ID, the reason
 * text (or the result's name when that text is empty) and the ledger row's state into one line.
 */
#include "outcome.h"

namespace cards {
namespace {

Reason make(ReasonCode code, std::string text, int block = -1)
{
    return Reason{code, block, std::move(text)};
}

std::string tries(int n)
{
    // Singular only for 1: 1 gives "1 try", 5 gives "5 tries".
    return std::to_string(n) + (n == 1 ? " try" : " tries");
}

} // namespace

std::string_view ResultName(Result result)
{
    switch (result) {
    case Result::Verified:
        return "verified";
    case Result::Failed:
        return "failed";
    case Result::Refused:
        return "refused";
    case Result::LedgerError:
        return "ledger error";
    case Result::LineLost:
        return "line lost";
    case Result::Stopped:
        return "stopped";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // it then reads as "failed".
    return "failed";
}

Reason BlockRefused(int block)
{
    return make(ReasonCode::BlockRefused, "block " + std::to_string(block) + " refused", block);
}

Reason BlockUnanswered(int block)
{
    return make(ReasonCode::BlockUnanswered,
                "no answer to the write of block " + std::to_string(block), block);
}

Reason ReadBackMismatch(int n)
{
    return make(ReasonCode::ReadBackMismatch, "read-back mismatch after " + tries(n));
}

Reason ReadBackUnanswered(int n)
{
    return make(ReasonCode::ReadBackUnanswered, "no answer to the read-back after " + tries(n));
}

Reason LineLost()
{
    return make(ReasonCode::LineLost, "reader line lost mid-cycle");
}

Reason ConnectionEnded()
{
    return make(ReasonCode::ConnectionEnded, "connection ended mid-cycle");
}

Reason CardLeftDuringBlock(int block)
{
    return make(ReasonCode::CardLeftDuringBlock,
                "card left the field during the write of block " + std::to_string(block), block);
}

Reason CardLeftBeforeReadBack()
{
    return make(ReasonCode::CardLeftBeforeReadBack, "card left the field before the read-back");
}

Reason IssuedBefore(const std::string &holder)
{
    return make(ReasonCode::IssuedBefore, "ID issued before: " + holder);
}

Reason ReadingHeld(int page, const std::string &reading, std::int64_t row, int holderMode,
                   const std::string &holder)
{
    // holderMode 0 is worded as one card; any other mode is worded in the plural.
    const std::string why = holderMode == 0
                                ? "a Mode 0 card carries it"
                                : "Mode " + std::to_string(holderMode) + " cards carry it";
    return make(ReasonCode::IssuedBefore,
                "ID issued before: a reader in Mode 0 reads page " + std::to_string(page) +
                    " of this card as " + reading + ", held by row " + std::to_string(row) + " (" +
                    holder + "); " + why + ", so no replacement is offered");
}

Reason ReplacedMeanwhile(const std::string &desk)
{
    return make(ReasonCode::ReplacedMeanwhile,
                "ID replaced meanwhile at desk " + desk + ": nothing written");
}

Reason LedgerUnavailable(const std::string &why)
{
    return make(ReasonCode::LedgerUnavailable, "ledger cannot record, nothing written: " + why);
}

Reason NotRecorded(const std::string &why)
{
    return make(ReasonCode::NotRecorded,
                "verified but not recorded as issued, set the card aside: " + why);
}

Reason IdNotExact(int mode, const CardId &id)
{
    // When WidthsOfMode gives no widths for mode, the text names Modes 0 to 2 as a whole instead
    // of a site + data digit count.
    const auto widths = WidthsOfMode(mode);
    const std::string form =
        widths ? std::to_string(widths->site) + " + " + std::to_string(widths->data) + " hex digits"
               : "an ID of Modes 0 to 2";
    return make(ReasonCode::IdNotExact, "Card ID \"" + id.Text() + "\" is not " + form +
                                            ", so the ledger cannot claim what the blocks carry");
}

bool WriteOutcome::MayCarryId() const
{
    // A verified outcome never counts, whatever was sent. Otherwise any sent block at or past
    // kFirstIdBlock counts, acknowledged or not: with blocks {0} sent it is false, with {0, 1}
    // sent it is true.
    if (result == Result::Verified) return false;
    for (const SentBlock &b : sent)
        if (b.block >= kFirstIdBlock) return true;
    return false;
}

std::vector<std::string> WriteOutcome::SentTexts() const
{
    std::vector<std::string> texts;
    texts.reserve(sent.size());
    for (const SentBlock &b : sent)
        texts.push_back(b.text);
    return texts;
}

std::string OutcomeLine(const WriteOutcome &outcome)
{
    std::string line;
    // The prefix is built as "Mode 3 copy of Mode 1 <id>" for a copy that carries an ID, "Mode 0
    // <id>" without the copy flag, or "Mode 3 copy" alone; with neither, the line starts at ": ".
    if (outcome.copy) line = "Mode 3 copy";
    if (outcome.idMode >= 0)
        line += (line.empty() ? "Mode " : " of Mode ") + std::to_string(outcome.idMode) + ' ' +
                outcome.id.Text();
    // An empty reason text, as for ReasonCode::None, falls back to the result's name, for example
    // "verified".
    line += ": " + (outcome.reason.text.empty() ? std::string(ResultName(outcome.result))
                                                : outcome.reason.text);
    // Row id 0 means no ledger row was made, so nothing about the ledger is added.
    if (outcome.row.id != 0) {
        line += "; ledger row " + std::to_string(outcome.row.id) + ' ' + outcome.row.state;
        if (outcome.row.state == "uncertain") line += ", the ID stays held";
        // A NotRecorded reason already names why the card went unrecorded, so row.why is left out
        // for that code.
        if (!outcome.row.why.empty() && outcome.reason.code != ReasonCode::NotRecorded)
            line += ", not recorded: " + outcome.row.why;
    }
    return line;
}

} // namespace cards
