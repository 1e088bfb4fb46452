#include "writecycle.h"

#include <cstdint>
#include <stdexcept>

#include "encoders.h"
#include "hexpair.h"
#include "issuerecord.h"
#include "numtext.h"

namespace cards {
namespace {

constexpr int kLineGapMs = 20;     // between the exchanges of a write
constexpr int kPreWriteTicks = 10; // x 20 ms, messages handled between
constexpr int kReadBackTries = 5;
constexpr int kEndPauseMs = 50;
constexpr int kSteppedDigits = 8;

template <std::size_t N> std::vector<std::string> toVector(const std::array<std::string, N> &a)
{
    return {a.begin(), a.end()};
}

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

struct CardId
{
    std::string site;
    std::string data;
};

const WriteModeValues kModeValues[3] = {
    {0, PageOfMode(0), mode0Blocks, kCardAnswers[0], 1},
    {1, PageOfMode(1), mode1Blocks, kCardAnswers[1], 1},
    {2, PageOfMode(2), mode2Blocks, kCardAnswers[2], 3},
};

// Empty when every block was taken; otherwise why the write stopped. *sent:
// the blocks that went to the card, the one that failed included.
std::string writeBlocks(Reader &reader, Desk &desk, const std::vector<std::string> &blocks,
                        std::size_t *sent)
{
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        *sent = n + 1;
        const bool answered =
            reader.ExchangeCommand(WriteBlockCommand(static_cast<int>(n), blocks[n]));
        if (!answered || reader.ResponseLength() != kWriteBlockLength) {
            if (reader.SessionEnded()) return std::string(issue::kLineLost);
            return answered ? "block " + std::to_string(n) + " refused"
                            : "no answer to the write of block " + std::to_string(n);
        }
        desk.Sleep(kLineGapMs);
    }
    return {};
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
// card gave the ID (into *got); otherwise why not.
std::string readBack(Reader &reader, Desk &desk, const WriteModeValues &v, const CardId &id,
                     std::string *got)
{
    const auto siteDigits = static_cast<std::size_t>(v.answer.site.count);
    const auto dataDigits = static_cast<std::size_t>(v.answer.data.count);
    bool cardRead = false;
    for (int attempt = 0; attempt < kReadBackTries; ++attempt) {
        desk.Sleep(kLineGapMs);
        if (!reader.ExchangeCommand(kReadCard)) continue;
        const auto read = DecodeCardAnswer(reader.ResponseText(), reader.ResponseLength());
        if (!read || read->mode != v.mode) continue;
        cardRead = true;
        desk.SetText(v.page.readSite, read->site);
        desk.SetText(v.page.readData, read->data);
        if (HexTextsMatch(read->site, id.site, siteDigits) &&
            HexTextsMatch(read->data, id.data, dataDigits)) {
            *got = read->site + read->data;
            return {};
        }
    }
    if (reader.SessionEnded()) return std::string(issue::kLineLost);
    const std::string tries = std::to_string(kReadBackTries) + " tries";
    return cardRead ? "read-back mismatch after " + tries
                    : "no answer to the read-back after " + tries;
}

// The ID that was written, stepped; the digits in front of the stepped ones
// stay as they were taken.
void stepCardId(Desk &desk, const WriteModeValues &v, const CardId &id)
{
    // A match vouches for the digits.
    if (const auto next = SteppedCardData(v, id.data, desk.Position(v.page.step)))
        desk.SetText(v.page.cardData, *next);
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
    const std::size_t keep = static_cast<std::size_t>(v.firstSteppedDigit - 1);
    const std::string_view digits = keep < data.size()
                                        ? std::string_view(data).substr(keep, kSteppedDigits)
                                        : std::string_view();
    const auto value = ParseHexField(digits);
    if (!value) return std::nullopt;
    const std::uint32_t sum = static_cast<std::uint32_t>(*value) + static_cast<std::uint32_t>(step);
    return data.substr(0, keep) + FormatHex(static_cast<std::int32_t>(sum), kSteppedDigits);
}

void RaiseCounter(Desk &desk, Field counter)
{
    const auto value = ParseIntText(desk.Text(counter));
    if (!value) return;
    const std::uint32_t next = static_cast<std::uint32_t>(*value) + 1U;
    desk.SetText(counter, FormatSignedDecimal(static_cast<std::int32_t>(next)));
}

void RunWriteCycle(Reader &reader, Desk &desk, const WriteModeValues &values,
                   const Mode1Format &mode1, IssueLog *log)
{
    reader.StopPoll();

    const CardId id{desk.Text(values.page.cardSite), desk.Text(values.page.cardData)};
    const std::vector<std::string> blocks = values.buildBlocks(id.site, id.data, mode1);

    std::int64_t claim = 0;
    if (log && !issue::ClaimCardId(*log, desk, values.mode, id.site, id.data, &claim)) {
        desk.Sleep(kEndPauseMs);
        reader.StartPoll();
        return;
    }

    for (int i = 0; i < kPreWriteTicks; ++i) {
        desk.Sleep(kLineGapMs);
        desk.ProcessMessages();
    }

    std::size_t sent = 0;
    std::string failure = writeBlocks(reader, desk, blocks, &sent);
    std::string read;
    if (failure.empty()) {
        sendTrailingCommands(reader, desk);
        failure = readBack(reader, desk, values, id, &read);
    }

    if (failure.empty()) {
        desk.FlashCard(false);
        if (!log || issue::RecordIssued(*log, desk, claim, id.site + " " + id.data, read, blocks)) {
            desk.Beep(1000, 300);
            desk.SetText(Field::pnMsg, "Ok!");
            RaiseCounter(desk, values.page.ok);
            stepCardId(desk, values, id);
        } else {
            RaiseCounter(desk, values.page.error);
        }
    } else {
        if (log)
            issue::RecordError(
                *log, desk, claim, failure,
                {blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(sent)});
        desk.Beep(300, 300);
        desk.SetText(Field::pnMsg, "Error!");
        RaiseCounter(desk, values.page.error);
    }
    RaiseCounter(desk, values.page.total);

    desk.Sleep(kEndPauseMs);
    reader.StartPoll();
}

} // namespace cards
