#include "mode3.h"

#include <array>
#include <optional>
#include <stdexcept>

#include "commandset.h"
#include "hexpair.h"
#include "issuerecord.h"
#include "writecycle.h"

namespace cards {
namespace {

constexpr int kLineGapMs = 20;
constexpr int kVerifyAttempts = 5;
constexpr int kEndPauseMs = 50;
constexpr std::string_view kEmptyBlock = "00000000";
constexpr std::size_t kBlockDigits = 8;

enum class ReadStop { None, Block0, Block1, Later };

// One pass over the blocks: where it stopped, and the texts this pass read
// (a block that gave no answer or one of another length has none).
struct BlockReads
{
    ReadStop stop = ReadStop::None;
    std::array<std::optional<std::string>, kMode3Blocks> texts;
};

// Reads blocks 0..7 until one gives no answer. What a block gave is shown in
// its read field; a block answering with the wrong length keeps what its
// field showed, and the pass goes on.
BlockReads readBlocks(Reader &reader, Desk &desk)
{
    BlockReads reads;
    for (int n = 0; n < kMode3Blocks; ++n) {
        reader.ClearResponseText();
        if (!reader.ExchangeCommand(ReadBlockCommand(n))) {
            reads.stop = n == 0 ? ReadStop::Block0 : n == 1 ? ReadStop::Block1 : ReadStop::Later;
            return reads;
        }
        if (reader.ResponseLength() == kReadBlockLength) {
            std::string text = ResponseField(reader.ResponseText(), kBlockField);
            desk.SetText(Mode3ReadField(n), text);
            reads.texts[static_cast<std::size_t>(n)] = std::move(text);
        }
    }
    return reads;
}

// Empty when every block was taken; otherwise why the write stopped. *sent:
// the blocks that went to the card, the one that failed included.
std::string writeBlocks(Reader &reader, Desk &desk,
                        const std::array<std::string, kMode3Blocks> &blocks, int *sent)
{
    for (int n = 0; n < kMode3Blocks; ++n) {
        *sent = n + 1;
        const bool answered = reader.ExchangeCommand(WriteBlockCommand(n, blocks[n]));
        if (!answered || reader.ResponseLength() != kWriteBlockLength) {
            if (reader.SessionEnded()) return std::string(issue::kLineLost);
            return answered ? "block " + std::to_string(n) + " refused"
                            : "no answer to the write of block " + std::to_string(n);
        }
        if (n + 1 < kMode3Blocks) desk.Sleep(kLineGapMs);
    }
    return {};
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

// Empty when a pass read the set texts back (into *readBack, block texts
// separated by spaces); otherwise why not.
std::string verify(Reader &reader, Desk &desk,
                   const std::array<std::string, kMode3Blocks> &setTexts, std::string *readBack)
{
    bool anyRead = false;
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        desk.Sleep(kLineGapMs);
        const BlockReads reads = readBlocks(reader, desk);
        if (readsMatch(reads, setTexts)) {
            for (const auto &text : reads.texts)
                *readBack += (readBack->empty() ? "" : " ") + *text;
            return {};
        }
        for (const auto &text : reads.texts)
            anyRead = anyRead || text.has_value();
    }
    if (reader.SessionEnded()) return std::string(issue::kLineLost);
    const std::string tries = std::to_string(kVerifyAttempts) + " tries";
    return anyRead ? "read-back mismatch after " + tries
                   : "no answer to the read-back after " + tries;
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

void ReadAllBlocks(Reader &reader, Desk &desk)
{
    desk.SetEnabled(Button::Button1, false);

    const ReadStop stop = readBlocks(reader, desk).stop;
    if (stop == ReadStop::Block1) desk.SetText(Field::pnMsg, "Error!");
    if (stop != ReadStop::Block0) {
        desk.ProcessMessages();
        desk.Sleep(kLineGapMs);
        desk.ProcessMessages();
        desk.FlashCard(true);
    }

    desk.Beep(1000, 100);
    desk.SetEnabled(Button::Button1, true);
}

void LoadBlocks(Desk &desk)
{
    for (int n = 0; n < kMode3Blocks; ++n)
        desk.SetText(Mode3SetField(n), desk.Text(Mode3ReadField(n)));
    for (int n = 0; n < kMode3Blocks; ++n)
        desk.SetText(Mode3ReadField(n), std::string(kEmptyBlock));
    desk.Beep(1000, 100);
}

void WriteAllBlocks(Reader &reader, Desk &desk, IssueLog *log)
{
    desk.SetEnabled(Button::btnWrite3, false);

    // Taken once: typing into a set field while the write waits changes
    // neither what is written nor what it is judged against.
    std::array<std::string, kMode3Blocks> setTexts;
    std::array<std::string, kMode3Blocks> blocks;
    for (int n = 0; n < kMode3Blocks; ++n) {
        setTexts[n] = desk.Text(Mode3SetField(n));
        blocks[n] = Mode3BlockText(setTexts[n]);
    }

    std::int64_t claim = 0;
    if (log && !issue::ClaimCopy(*log, desk, &claim)) {
        desk.Sleep(kEndPauseMs);
        desk.SetEnabled(Button::btnWrite3, true);
        reader.StartPoll();
        return;
    }

    int sent = 0;
    std::string failure = writeBlocks(reader, desk, blocks, &sent);
    std::string readBack;
    if (failure.empty()) failure = verify(reader, desk, setTexts, &readBack);

    const std::vector<std::string> written(blocks.begin(), blocks.begin() + sent);
    if (failure.empty() &&
        (!log || issue::RecordIssued(*log, desk, claim, "Mode 3 copy", readBack, written))) {
        desk.Beep(1000, 300);
        desk.SetText(Field::pnMsg, "Ok!");
        RaiseCounter(desk, Field::pnOk3);
    } else {
        if (!failure.empty()) {
            if (log) issue::RecordError(*log, desk, claim, failure, written);
            desk.Beep(300, 300);
            desk.SetText(Field::pnMsg, "Error!");
        }
        RaiseCounter(desk, Field::pnError3);
    }
    RaiseCounter(desk, Field::pnTotal3);

    desk.Sleep(kEndPauseMs);
    desk.SetEnabled(Button::btnWrite3, true);
    reader.StartPoll();
}

} // namespace cards
