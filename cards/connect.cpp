/*
 * Runs a reader connect as three openings of the port. identify sends "K01B" and keeps the serial
 * number, learnMode asks for the firmware version and the mode digit, and IdentifyReader chains
 * them, shows progress on the desk and stops at the first result that is not Connected. Each
 * helper opens and closes the port itself, so the port is left open only by IdentifyReader's third
 * Open. ModeOfDigit and SerialNumberOfPanel turn an answer or a panel text into a mode number or a
 * bare serial number.
 */
#include "connect.h"

#include "commandset.h"
#include "poll.h"

namespace cards {
namespace {

constexpr int kIdentifyTries = 3;
constexpr int kVersionTries = 2;
constexpr int kVersionPauseMs = 100;

// Reads the reader's most recent answer, so it must follow the ExchangeCommand whose answer it
// takes apart.
std::string answerField(const Reader &reader, AnswerField field)
{
    return ResponseField(reader.ResponseText(), field);
}

using Result = Identification::Result;

// No pause between the tries.
Result identify(Reader &reader, Desk &desk, Identification *id)
{
    if (!reader.Open()) return Result::PortNotOpened;
    bool identified = false;
    for (int i = 0; i < kIdentifyTries && !identified; ++i) {
        // A failed exchange or an answer of another length only uses up one of the three tries;
        // the loop ends at the first good answer, so SaveSettings runs at most once.
        if (reader.ExchangeCommand(kIdentify) && reader.ResponseLength() == kIdentifyLength) {
            identified = true;
            id->serial = answerField(reader, kSerialField);
            desk.SaveSettings();
        }
    }
    reader.Close();
    return identified ? Result::Connected : Result::NoReaderAnswer;
}

// A "K01V" that fails is tried again; once it answers, "K01A" gets one try.
Result learnMode(Reader &reader, Desk &desk, Identification *id)
{
    if (!reader.Open()) return Result::PortNotOpened;
    bool learnt = false;
    for (int i = 0; i < kVersionTries; ++i) {
        desk.Sleep(kVersionPauseMs);
        // Only a failed "K01V" costs a try. Once it answers, the break ends the loop whether
        // "K01A" answered or not, so a failed "K01A" gives NoModeAnswer with the version already
        // shown.
        if (!reader.ExchangeCommand(kVersion)) continue;
        desk.Sleep(kVersionPauseMs);
        id->version = answerField(reader, kVersionField);
        desk.SetText(Field::pnVersion, "VER : " + id->version);
        if (reader.ExchangeCommand(kGetMode)) {
            id->mode = ModeOfDigit(answerField(reader, kModeField));
            // A digit outside the accepted range leaves mode empty and the page as it was, yet the
            // connect still counts as learnt.
            if (id->mode) desk.ShowPage(*id->mode);
            learnt = true;
            desk.SetText(Field::pnMsg, "Connect Ok.");
            desk.SetFill(Indicator::shComm, Fill::Yellow);
        }
        break;
    }
    reader.Close();
    return learnt ? Result::Connected : Result::NoModeAnswer;
}

} // namespace

std::optional<int> ModeOfDigit(std::string_view digit)
{
    // Exactly one character is accepted, and only a digit below kModes; "12" or an empty text
    // gives nullopt.
    if (digit.size() != 1 || digit[0] < '0' || digit[0] >= '0' + kModes) return std::nullopt;
    return digit[0] - '0';
}

std::string SerialNumberOfPanel(std::string_view panel)
{
    // "S/N : 00012345" gives " 00012345" behind the colon and "00012345" once spaces are trimmed;
    // a text without a colon is trimmed whole, and one of spaces only gives an empty string.
    const std::size_t colon = panel.find(':');
    std::string_view number = colon == std::string_view::npos ? panel : panel.substr(colon + 1);
    const std::size_t first = number.find_first_not_of(' ');
    const std::size_t last = number.find_last_not_of(' ');
    return first == std::string_view::npos ? std::string()
                                           : std::string(number.substr(first, last - first + 1));
}

Identification IdentifyReader(Reader &reader, Desk &desk)
{
    desk.SetText(Field::pnMsg, "Connect ....");
    desk.SetText(Field::pnSerial, "S/N : ________");
    desk.SetText(Field::pnVersion, "VER : __.__-__");
    // Lets the window show the placeholders before the exchanges and sleeps that follow, during
    // which no window messages are handled.
    desk.ProcessMessages();

    Identification id;
    id.result = identify(reader, desk, &id);
    if (!id.Connected()) return id;
    desk.SetText(Field::pnSerial, "S/N : " + id.serial);
    id.result = learnMode(reader, desk, &id);
    if (!id.Connected()) return id;
    // The port is opened a third time and kept. When that fails after a
    // good identification no connection exists, and the connect fails.
    if (!reader.Open()) id.result = Result::PortNotOpened;
    return id;
}

} // namespace cards
