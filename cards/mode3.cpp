#include "mode3.h"

#include <array>
#include <optional>
#include <stdexcept>

#include "commandset.h"
#include "hexpair.h"
#include "issuerecord.h"
#include "procedure.h"
#include "readings.h"

namespace cards {
namespace {

constexpr int kLineGapMs = 20;
constexpr int kVerifyAttempts = 5;
constexpr int kEndPauseMs = 50;
constexpr std::string_view kEmptyBlock = "00000000";
constexpr std::size_t kBlockDigits = 8;

// Reads blocks 0..7 until one gives no answer. What a block gave is shown in
// its read field; a block answering with the wrong length keeps what its
// field showed, and the pass goes on.
BlockReads readBlocks(Reader &reader, Desk &desk)
{
    return ReadBlocks(reader, 0, kMode3Blocks - 1, [&desk](int n, const std::string &text) {
        desk.SetText(Mode3ReadField(n), text);
    });
}

// Writes the blocks in order into out->sent, up to the first not accepted.
// Empty when every block was taken; otherwise why the write stopped.
std::optional<Reason> writeBlocks(Reader &reader, Desk &desk, const Mode3Texts &blocks,
                                  WriteOutcome *out)
{
    for (int n = 0; n < kMode3Blocks; ++n) {
        const std::string &text = blocks[static_cast<std::size_t>(n)];
        const bool answered = reader.ExchangeCommand(WriteBlockCommand(n, text));
        const bool accepted = answered && reader.ResponseLength() == kWriteBlockLength;
        out->sent.push_back({n, text, accepted});
        if (!accepted) {
            if (auto end = EndedReason(reader)) return end;
            return answered ? BlockRefused(n) : BlockUnanswered(n);
        }
        if (n + 1 < kMode3Blocks) desk.Sleep(kLineGapMs);
    }
    return std::nullopt;
}

// Only what this pass read counts: a read field may still show the text of
// an earlier card, or one the operator typed.
bool readsMatch(const BlockReads &reads, const std::array<std::string, kMode3Blocks> &setTexts)
{
    for (std::size_t n = 0; n < kMode3Blocks; ++n)
        if (!reads.texts[n] || !HexTextsMatch(*reads.texts[n], setTexts[n], kBlockDigits))
            return false;
    return true;
}

// Empty when a pass read the set texts back (into out->readBack, block
// texts separated by spaces); otherwise why not.
std::optional<Reason> verify(Reader &reader, Desk &desk, const Mode3Texts &setTexts,
                             WriteOutcome *out)
{
    bool anyRead = false;
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        desk.Sleep(kLineGapMs);
        const BlockReads reads = readBlocks(reader, desk);
        if (readsMatch(reads, setTexts)) {
            for (const auto &text : reads.texts)
                out->readBack += (out->readBack.empty() ? "" : " ") + *text;
            return std::nullopt;
        }
        for (const auto &text : reads.texts)
            anyRead = anyRead || text.has_value();
    }
    if (auto end = EndedReason(reader)) return end;
    return anyRead ? ReadBackMismatch(kVerifyAttempts) : ReadBackUnanswered(kVerifyAttempts);
}

} // namespace

Field Mode3ReadField(int block)
{
    if (block < 0 || block >= kMode3Blocks)
        throw std::out_of_range("no Mode 3 block " + std::to_string(block));
    return static_cast<Field>(static_cast<int>(Field::edR0Site3) + block);
}

Field Mode3SetField(int block)
{
    if (block < 0 || block >= kMode3Blocks)
        throw std::out_of_range("no Mode 3 block " + std::to_string(block));
    return static_cast<Field>(static_cast<int>(Field::edS0Site3) + block);
}

std::string Mode3BlockText(std::string_view setText)
{
    std::string text(8, '0');
    for (std::size_t i = 0; i < 4; ++i)
        ByteToHexPair(HexPairAt(setText, 2 * i), &text[2 * i]);
    return text;
}

BlockReads ReadAllBlocks(Reader &reader, Desk &desk)
{
    desk.SetEnabled(Button::Button1, false);

    const BlockReads reads = readBlocks(reader, desk);
    if (reads.silentAt == 1) desk.SetText(Field::pnMsg, "Error!");
    if (reads.silentAt != 0) {
        desk.ProcessMessages();
        desk.Sleep(kLineGapMs);
        desk.ProcessMessages();
        desk.FlashCard(true);
    }

    desk.Beep(1000, 100);
    desk.SetEnabled(Button::Button1, true);
    return reads;
}

Mode3Texts SetTextsOf(const Desk &desk)
{
    Mode3Texts texts;
    for (int n = 0; n < kMode3Blocks; ++n)
        texts[static_cast<std::size_t>(n)] = desk.Text(Mode3SetField(n));
    return texts;
}

void LoadBlocks(Desk &desk)
{
    for (int n = 0; n < kMode3Blocks; ++n)
        desk.SetText(Mode3SetField(n), desk.Text(Mode3ReadField(n)));
    for (int n = 0; n < kMode3Blocks; ++n)
        desk.SetText(Mode3ReadField(n), std::string(kEmptyBlock));
    desk.Beep(1000, 100);
}

WriteOutcome WriteAllBlocks(Reader &reader, Desk &desk, const Mode3Texts &setTexts,
                            const WriteRequest &request)
{
    desk.SetEnabled(Button::btnWrite3, false);

    WriteOutcome out;
    out.copy = true;
    Mode3Texts blocks;
    for (int n = 0; n < kMode3Blocks; ++n)
        blocks[static_cast<std::size_t>(n)] = Mode3BlockText(setTexts[static_cast<std::size_t>(n)]);
    // What goes to the card is what a reader will read, whatever block 0
    // says: an ID there is the ledger's business whichever page wrote it.
    const CardReadings readings = ReadingsOf(blocks, request.mode1);
    if (readings.id) {
        out.idMode = readings.id->mode;
        out.id = readings.id->id;
    }

    std::optional<std::int64_t> claim;
    if (request.log) {
        const std::vector<std::string> sent(blocks.begin(), blocks.end());
        claim =
            out.idMode >= 0
                ? issue::ClaimCardId(*request.log, desk, {reader, request.failed, request.mode1},
                                     {out.idMode, out.id, std::nullopt, true, request.previous,
                                      sent, readings.frames},
                                     &out)
                : issue::ClaimCopy(*request.log, desk, request.previous, sent, &out);
        if (!claim) {
            desk.Sleep(kEndPauseMs);
            desk.SetEnabled(Button::btnWrite3, true);
            reader.StartPoll();
            return out;
        }
    }

    std::optional<Reason> failure = writeBlocks(reader, desk, blocks, &out);
    if (!failure) failure = verify(reader, desk, setTexts, &out);

    if (!failure) out.result = Result::Verified;
    if (!failure && (!claim || issue::RecordIssued(*request.log, desk, *claim, &out))) {
        desk.Beep(1000, 300);
        desk.SetText(Field::pnMsg, "Ok!");
        RaiseCounter(desk, Field::pnOk3);
    } else {
        if (failure) {
            if (request.emptyProbes > 0)
                failure = ReasonAfterProbe(reader, request.emptyProbes, std::move(*failure));
            out.result = FailedResult(*failure);
            out.reason = std::move(*failure);
            if (claim) issue::RecordFailure(*request.log, *claim, &out);
            desk.Beep(300, 300);
            desk.SetText(Field::pnMsg, "Error!");
        }
        RaiseCounter(desk, Field::pnError3);
    }
    RaiseCounter(desk, Field::pnTotal3);

    desk.Sleep(kEndPauseMs);
    desk.SetEnabled(Button::btnWrite3, true);
    reader.StartPoll();
    return out;
}

} // namespace cards
