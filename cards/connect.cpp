#include "connect.h"

#include "commandset.h"
#include "poll.h"

namespace cards {
namespace {

constexpr int kIdentifyTries = 3;
constexpr int kVersionTries = 2;
constexpr int kVersionPauseMs = 100;

std::string answerField(const Reader &reader, AnswerField field)
{
    return ResponseField(reader.ResponseText(), field);
}

bool open(Reader &reader, Desk &desk)
{
    if (reader.Open()) return true;
    desk.Report(ConnectFailure::PortNotOpened);
    return false;
}

// No pause between the tries.
bool identify(Reader &reader, Desk &desk)
{
    if (!open(reader, desk)) return false;
    bool identified = false;
    for (int i = 0; i < kIdentifyTries && !identified; ++i) {
        if (reader.ExchangeCommand(kIdentify) && reader.ResponseLength() == kIdentifyLength) {
            identified = true;
            desk.SaveSettings();
        }
    }
    if (!identified) desk.Report(ConnectFailure::NoReaderAnswer);
    reader.Close();
    return identified;
}

// A "K01V" that fails is tried again; once it answers, "K01A" gets one try.
bool learnMode(Reader &reader, Desk &desk)
{
    if (!open(reader, desk)) return false;
    bool learnt = false;
    for (int i = 0; i < kVersionTries; ++i) {
        desk.Sleep(kVersionPauseMs);
        if (!reader.ExchangeCommand(kVersion)) continue;
        desk.Sleep(kVersionPauseMs);
        desk.SetText(Field::pnVersion, "VER : " + answerField(reader, kVersionField));
        if (reader.ExchangeCommand(kGetMode)) {
            if (const auto mode = ModeOfDigit(answerField(reader, kModeField)))
                desk.ShowPage(*mode);
            learnt = true;
            desk.SetText(Field::pnMsg, "Connect Ok.");
            desk.SetFill(Indicator::shComm, Fill::Yellow);
        }
        break;
    }
    reader.Close();
    return learnt;
}

} // namespace

std::optional<int> ModeOfDigit(std::string_view digit)
{
    if (digit.size() != 1 || digit[0] < '0' || digit[0] >= '0' + kModes) return std::nullopt;
    return digit[0] - '0';
}

bool IdentifyReader(Reader &reader, Desk &desk)
{
    desk.SetText(Field::pnMsg, "Connect ....");
    desk.SetText(Field::pnSerial, "S/N : ________");
    desk.SetText(Field::pnVersion, "VER : __.__-__");
    desk.ProcessMessages();

    if (!identify(reader, desk)) return false;
    desk.SetText(Field::pnSerial, "S/N : " + answerField(reader, kSerialField));
    // The port is opened a third time and kept. When that fails after a
    // good identification no connection exists, and the connect fails.
    return learnMode(reader, desk) && open(reader, desk);
}

} // namespace cards
