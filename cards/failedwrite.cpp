/*
 * Judges whether the card on the reader is the one a failed write of this program left uncertain.
 * FailedWriteOf keeps the blocks of such a write; LookForCardOf probes the field, reads the card,
 * fills in acknowledged blocks the content read skipped, compares them through differenceFrom and
 * finally asks the ledger through OtherHolderOfCard whether another live row holds an ID the card
 * reads as. The finding starts at Silent and moves on step by step, and each early return keeps
 * the finding reached, with detail saying why.
 */
#include "failedwrite.h"

#include <set>
#include <utility>

#include "hexpair.h"
#include "idframe.h"
#include "issuerecord.h"
#include "readings.h"

namespace cards {
namespace {

constexpr int kEmptyProbes = 3;

std::string upper(std::string text)
{
    // Only a to f are raised, which is enough for hex texts, so a block sent in lower case still
    // matches its read.
    for (char &c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The blocks in which the cards of one batch differ: the page that carries
// the ID in Mode 0, page 2 in Modes 1 and 2.
std::array<int, 2> provingBlocks(int idMode)
{
    // Mode 0 writes its frame to blocks 1 and 2; Modes 1 and 2 write page 2's frame to blocks 3
    // and 4.
    if (idMode == 0) return {1, 2};
    return {3, 4};
}

// The first difference between the card read and what the failed write
// put on it; empty when the card proves to be its card.
std::string differenceFrom(const CardContent &card, const FailedWrite &failed)
{
    // Unacknowledged blocks are never compared, since the card may or may not hold them; every
    // acknowledged block must read as sent before block 0 and the proving blocks are asked for.
    std::set<int> acknowledged;
    for (const SentBlock &sent : failed.sent) {
        if (!sent.acknowledged) continue;
        acknowledged.insert(sent.block);
        const std::string &read = card.blocks[static_cast<std::size_t>(sent.block)];
        // An empty text is a block the content read could not read.
        if (read.empty()) return "block " + std::to_string(sent.block) + " could not be read";
        if (read != upper(sent.text))
            return "block " + std::to_string(sent.block) + " reads " + read +
                   " where the failed write put " + upper(sent.text);
    }
    if (!acknowledged.count(0)) return "the failed write put no block 0 on its card";
    // A Mode 1 write acknowledged up to block 3 fails here with "ended before block 4".
    for (const int block : provingBlocks(failed.idMode))
        if (!acknowledged.count(block))
            return "the failed write ended before block " + std::to_string(block) +
                   " was acknowledged, so its card cannot be told from another card of the "
                   "batch";
    return {};
}

} // namespace

std::optional<FailedWrite> FailedWriteOf(const WriteOutcome &outcome)
{
    if (outcome.row.id == 0 || outcome.row.state != "uncertain" || outcome.idMode < 0)
        return std::nullopt;
    return FailedWrite{outcome.idMode, outcome.id, outcome.sent};
}

std::string RetryLook::Text() const
{
    switch (finding) {
    case FieldFinding::NotLooked:
        return "not looked at";
    case FieldFinding::SameCard:
        return "the card of the failed write (block 0 and the blocks it acknowledged read as "
               "written)";
    case FieldFinding::NoCard:
        return "no card";
    case FieldFinding::Silent:
        return "no answer from the reader, so nothing is known of the card on it";
    case FieldFinding::Blank:
        return "a blank card";
    case FieldFinding::OtherCard:
        break;
    }
    // Only OtherCard falls out of the switch; the content's description and the detail are added
    // only when not empty.
    const std::string holds = content.Describe();
    return "another card" + (holds.empty() ? std::string() : ", holding " + holds) +
           (detail.empty() ? std::string() : ": " + detail);
}

CardHolders OtherHolderOfCard(IssueLog &log, const std::array<std::string, kCardBlocks> &blocks,
                              const Mode1Format &format, std::int64_t own)
{
    CardHolders holders;
    // The ID the whole card decodes to by its own key, and every frame a
    // reader in Mode 0 takes from it by the guard of readings.
    const CardReadings readings = ReadingsOf(blocks, format);
    // Lookups are gathered first and then inspected in order: the card's own ID, then each Mode 0
    // frame.
    std::vector<HolderLookup> lookups;
    if (readings.id) lookups.push_back(log.HolderOf(readings.id->mode, readings.id->id));
    for (const FrameReading &frame : readings.frames)
        lookups.push_back(log.HolderOfReading(frame.id));
    for (const HolderLookup &lookup : lookups) {
        // A lookup that failed before any other holder was found ends the check with ok false;
        // once a holder is found, later lookups are not looked at.
        if (!lookup.ok) {
            holders.reason = lookup.reason;
            return holders;
        }
        // The row `own` itself does not count, since the card may well read as the failed write's
        // own ID.
        if (lookup.holder && lookup.holder->id != own) {
            holders.other = lookup.holder;
            break;
        }
    }
    holders.ok = true;
    return holders;
}

RetryLook LookForCardOf(Reader &reader, const FailedWrite *failed, std::int64_t row, IssueLog &log,
                        const Mode1Format &format)
{
    RetryLook look;
    // Silent stays when the reader gives neither a card nor an empty field.
    look.finding = FieldFinding::Silent;
    PresenceProbe probe;
    // A field reporting no card is probed up to three times; any other presence stops the probing
    // at once.
    for (int n = 0; n < kEmptyProbes; ++n) {
        probe = ProbePresence(reader);
        if (probe.presence != Presence::NoCard) break;
    }
    if (probe.presence == Presence::NoCard) look.finding = FieldFinding::NoCard;
    if (probe.presence != Presence::Card) return look;

    look.content = ReadCardContent(reader, probe.block0, format);
    if (look.content.kind == CardKind::Blank) {
        look.finding = FieldFinding::Blank;
        return look;
    }
    // Every return from here on but the last reports OtherCard, so only a card that passes all
    // checks becomes SameCard.
    look.finding = FieldFinding::OtherCard;
    if (look.content.kind == CardKind::Unreadable) {
        look.detail = "a block read got no answer";
        return look;
    }
    if (!failed) {
        look.detail = "this program kept no record of the blocks of that write";
        return look;
    }
    // Acknowledged blocks the content read did not cover (a Mode 3 copy's
    // blocks behind the ID).
    for (const SentBlock &sent : failed->sent) {
        // text refers into content.blocks, so a good read fills the block in place for
        // differenceFrom, and a failed one leaves it empty, which differenceFrom reports as
        // unreadable.
        auto &text = look.content.blocks[static_cast<std::size_t>(sent.block)];
        if (!sent.acknowledged || !text.empty()) continue;
        const BlockReads reads = ReadBlocks(reader, sent.block, sent.block);
        if (const auto &read = reads.texts[static_cast<std::size_t>(sent.block)])
            text = upper(*read);
    }
    look.detail = differenceFrom(look.content, *failed);
    if (!look.detail.empty()) return look;
    // The failed write's own row is passed as own, so only a holder other than that row tells the
    // card apart.
    const CardHolders holders = OtherHolderOfCard(log, look.content.blocks, format, row);
    if (!holders.ok) {
        look.detail = "the ledger cannot say who holds its ID: " + holders.reason;
        return look;
    }
    if (holders.other) {
        look.detail =
            "what it reads as is held by another ledger row, " + issue::HolderText(*holders.other);
        return look;
    }
    look.finding = FieldFinding::SameCard;
    return look;
}

} // namespace cards
