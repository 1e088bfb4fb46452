/*
 * Writes one Card ID to a card in Mode 0, 1 or 2 and checks it by reading it back.
 * WriteValuesForMode picks the mode's row of kModeValues, and RunWriteCycle drives the run: it
 * stops the poll, claims the ID when a ledger is given, handles desk messages for a while, then
 * calls writeBlocks, sendTrailingCommands and readBack in that order. The outcome is beeped, shown
 * and counted, and a verified card yields the next Card ID from SteppedCardId. Both of
 * RunWriteCycle's return paths pause and restart the poll.
 */
#include "writecycle.h"

#include <cstdint>
#include <stdexcept>

#include "cardonreader.h"
#include "encoders.h"
#include "hexpair.h"
#include "issuerecord.h"
#include "numtext.h"
#include "procedure.h"
#include "readings.h"

namespace cards {
namespace {

constexpr int kLineGapMs = 20;     // between the exchanges of a write
// Ten ticks of 20 ms give about 200 ms before the first block.
constexpr int kPreWriteTicks = 10; // x 20 ms, messages handled between
constexpr int kReadBackTries = 5;
constexpr int kEndPauseMs = 50;
// Eight hex digits are 32 bits, so a step wraps within one uint32.
constexpr int kSteppedDigits = 8;

// Copies an encoder's fixed-size array into a vector, so that all three modes fit the one
// buildBlocks pointer type.
template <std::size_t N> std::vector<std::string> toVector(const std::array<std::string, N> &a)
{
    return {a.begin(), a.end()};
}

// Modes 0 and 2 ignore the format; these adapters exist only to match that signature.
std::vector<std::string> mode0Blocks(std::string_view s, std::string_view d, const Mode1Format &)
{
    return toVector(BuildMode0Blocks(s, d));
}
std::vector<std::string> mode1Blocks(std::string_view s, std::string_view d,
                                     const Mode1Format &format)
{
    return toVector(BuildMode1Blocks(s, d, format));
}
std::vector<std::string> mode2Blocks(std::string_view s, std::string_view d, const Mode1Format &)
{
    return toVector(BuildMode2Blocks(s, d));
}

// Indexed by mode number. The last field is firstSteppedDigit: Modes 0 and 1 step from data digit
// 1, Mode 2 from digit 3.
const WriteModeValues kModeValues[3] = {
    {0, PageOfMode(0), mode0Blocks, kCardAnswers[0], 1},
    {1, PageOfMode(1), mode1Blocks, kCardAnswers[1], 1},
    {2, PageOfMode(2), mode2Blocks, kCardAnswers[2], 3},
};

// Writes the blocks in order into out->sent, up to the first not accepted.
// Empty when every block was taken; otherwise why the write stopped.
std::optional<Reason> writeBlocks(Reader &reader, Desk &desk,
                                  const std::vector<std::string> &blocks, WriteOutcome *out)
{
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        const int block = static_cast<int>(n);
        const bool answered = reader.ExchangeCommand(WriteBlockCommand(block, blocks[n]));
        // An answer of any other length counts as a refusal, not as success.
        const bool accepted = answered && reader.ResponseLength() == kWriteBlockLength;
        out->sent.push_back({block, blocks[n], accepted});
        if (!accepted) {
            // A reason from EndedReason wins over the refused or unanswered split.
            if (auto end = EndedReason(reader)) return end;
            return answered ? BlockRefused(block) : BlockUnanswered(block);
        }
        // The gap follows only accepted blocks; a refusal returns at once.
        desk.Sleep(kLineGapMs);
    }
    return std::nullopt;
}

// Sent behind the last block, before the read-back; their answers are not looked at.
void sendTrailingCommands(Reader &reader, Desk &desk)
{
    for (const std::string_view command : {kReadCard, kFinishA, kFinishB}) {
        reader.ExchangeCommand(command);
        desk.Sleep(kLineGapMs);
    }
}

// Judged on the answer itself; the read fields only show it. Empty when the
// card gave the ID (into out->readBack); otherwise why not.
std::optional<Reason> readBack(Reader &reader, Desk &desk, const WriteModeValues &v,
                               const CardId &id, WriteOutcome *out)
{
    const auto siteDigits = static_cast<std::size_t>(v.answer.site.count);
    const auto dataDigits = static_cast<std::size_t>(v.answer.data.count);
    bool cardRead = false;
    for (int attempt = 0; attempt < kReadBackTries; ++attempt) {
        desk.Sleep(kLineGapMs);
        // Each try sleeps first, so five tries take at least 100 ms; a failed exchange simply
        // moves on to the next try.
        if (!reader.ExchangeCommand(kReadCard)) continue;
        const auto read = DecodeCardAnswer(reader.ResponseText(), reader.ResponseLength());
        // An answer decoded in another mode is skipped and does not count as the card having been
        // read.
        if (!read || read->mode != v.mode) continue;
        cardRead = true;
        // The read fields are painted even when the IDs differ.
        desk.SetText(v.page.readSite, read->site);
        desk.SetText(v.page.readData, read->data);
        if (HexTextsMatch(read->site, id.site, siteDigits) &&
            HexTextsMatch(read->data, id.data, dataDigits)) {
            out->readBack = read->site + ' ' + read->data;
            return std::nullopt;
        }
    }
    if (auto end = EndedReason(reader)) return end;
    // cardRead separates a card that answered with a wrong ID from one that never gave a usable
    // answer.
    return cardRead ? ReadBackMismatch(kReadBackTries) : ReadBackUnanswered(kReadBackTries);
}

} // namespace

const WriteModeValues &WriteValuesForMode(int mode)
{
    if (mode < 0 || mode > 2)
        throw std::out_of_range("no write cycle for mode " + std::to_string(mode));
    return kModeValues[mode];
}

std::optional<std::string> SteppedCardData(const WriteModeValues &v, const std::string &data,
                                           int step)
{
    // Example, Mode 2: keep is 2, so data "0A12345678" with step 1 steps "12345678" and returns
    // "0A12345679".
    const std::size_t keep = static_cast<std::size_t>(v.firstSteppedDigit - 1);
    const std::string_view digits = keep < data.size()
                                        ? std::string_view(data).substr(keep, kSteppedDigits)
                                        : std::string_view();
    const auto value = ParseHexField(digits);
    if (!value) return std::nullopt;
    // The sum is taken unsigned: "FFFFFFFF" plus 1 gives 0, and no carry reaches the kept digits.
    const std::uint32_t sum = static_cast<std::uint32_t>(*value) + static_cast<std::uint32_t>(step);
    return data.substr(0, keep) + FormatHex(static_cast<std::int32_t>(sum), kSteppedDigits);
}

void RaiseCounter(Desk &desk, Field counter)
{
    const auto value = ParseIntText(desk.Text(counter));
    if (!value) return;
    // Unsigned addition keeps the wrap defined: 2147483647 becomes -2147483648.
    const std::uint32_t next = static_cast<std::uint32_t>(*value) + 1U;
    desk.SetText(counter, FormatSignedDecimal(static_cast<std::int32_t>(next)));
}

std::optional<CardId> SteppedCardId(const WriteModeValues &values, const CardId &id, int step)
{
    const auto data = SteppedCardData(values, id.data, step);
    if (!data) return std::nullopt;
    return CardId{id.site, *data};
}

WriteOutcome RunWriteCycle(Reader &reader, Desk &desk, const WriteModeValues &values,
                           const WriteRequest &request)
{
    reader.StopPoll();

    WriteOutcome out;
    out.idMode = values.mode;
    out.id = request.id;
    const CardId &id = request.id;
    // The blocks are built once, so the ledger claim and the write use the same texts.
    const std::vector<std::string> blocks = values.buildBlocks(id.site, id.data, request.mode1);

    std::optional<std::int64_t> claim;
    if (request.log) {
        // The ledger holds what the blocks carry, byte for byte, or nothing,
        // and what a reader in Mode 0 reads from them.
        if (const auto exact = ExactId(values.mode, id))
            claim = issue::ClaimCardId(*request.log, desk, {reader, request.failed, request.mode1},
                                       {values.mode, *exact, std::nullopt, false, request.previous,
                                        blocks, ReadingsOf(blocks, request.mode1).frames},
                                       &out);
        else
            issue::RefuseUnrecorded(desk, IdNotExact(values.mode, id), &out);
        // Without a claim, nothing is written and no counter moves.
        if (!claim) {
            desk.Sleep(kEndPauseMs);
            reader.StartPoll();
            return out;
        }
    }

    for (int i = 0; i < kPreWriteTicks; ++i) {
        desk.Sleep(kLineGapMs);
        desk.ProcessMessages();
    }

    std::optional<Reason> failure = writeBlocks(reader, desk, blocks, &out);
    // The trailing commands and the read-back run only when every block was accepted.
    if (!failure) {
        sendTrailingCommands(reader, desk);
        failure = readBack(reader, desk, values, id, &out);
    }

    if (!failure) {
        desk.FlashCard(false);
        out.result = Result::Verified;
        // Without a ledger, a verified card succeeds at once. If RecordIssued fails, the result
        // stays Verified but the error counter is raised.
        if (!claim || issue::RecordIssued(*request.log, desk, *claim, &out)) {
            desk.Beep(1000, 300);
            desk.SetText(Field::pnMsg, "Ok!");
            RaiseCounter(desk, values.page.ok);
            // A match vouches for the digits.
            out.next = SteppedCardId(values, id, desk.Position(values.page.step));
            if (out.next) desk.ShowNextCardId(values.mode, *out.next);
        } else {
            RaiseCounter(desk, values.page.error);
        }
    } else {
        // Probing happens only for a face that sets emptyProbes.
        if (request.emptyProbes > 0)
            failure = ReasonAfterProbe(reader, request.emptyProbes, std::move(*failure));
        out.result = FailedResult(*failure);
        out.reason = std::move(*failure);
        if (claim) issue::RecordFailure(*request.log, *claim, &out);
        desk.Beep(300, 300);
        desk.SetText(Field::pnMsg, "Error!");
        RaiseCounter(desk, values.page.error);
    }
    // Total counts both the verified and the failed paths, but not the early return above.
    RaiseCounter(desk, values.page.total);

    desk.Sleep(kEndPauseMs);
    reader.StartPoll();
    return out;
}

} // namespace cards
