#include "poll.h"

#include "commandset.h"
#include "identry.h"

#include <array>
#include <utility>

namespace cards {
namespace {

constexpr int kModeCommandPauseMs = 200;
constexpr int kPollSettleMs = 20;
constexpr int kMode3 = 3;

constexpr std::array<std::string_view, kModes> kModeTexts = {
    "0 : Normal 1 Page Mode",
    "1 : ORVEL 2 Page Mode",
    "2 : Normal 2 Page Mode",
    "3 : Normal All Block Mode",
};

// The answer's length alone says whose read fields it fills, whatever page
// is shown.
void showCard(const Reader &reader, Desk &desk)
{
    const auto read = DecodeCardAnswer(reader.ResponseText(), reader.ResponseLength());
    if (!read) return;
    const ModePage &page = PageOfMode(read->mode);
    desk.SetText(page.readSite, read->site);
    desk.SetText(page.readData, read->data);
    // Text that is no hex keeps the decimal field as it was.
    for (const auto &[hex, dec] :
         {std::pair{page.readSite, page.readSiteDec}, std::pair{page.readData, page.readDataDec}}) {
        if (!dec) continue;
        if (const auto value = ReadFieldDecimalText(desk.Text(hex))) desk.SetText(*dec, *value);
    }
    desk.FlashCard(true);
}

} // namespace

std::string_view ModeText(int mode)
{
    return kModeTexts.at(static_cast<std::size_t>(mode));
}

void ChangeMode(Reader &reader, Desk &desk, int mode)
{
    reader.StopPoll();
    desk.Sleep(kModeCommandPauseMs);
    desk.SetText(Field::pnMode, std::string(ModeText(mode)));
    reader.ExchangeCommand(SetModeCommand(mode));
    if (mode != kMode3) reader.StartPoll();
}

void PollCard(Reader &reader, Desk &desk)
{
    reader.StopPoll();
    reader.ClearResponseText();
    const bool ok = reader.ExchangeCommand(kReadCard);
    if (!reader.SessionEnded()) {
        if (ok) {
            desk.SetText(Field::pnMsg, "Ok.");
            showCard(reader, desk);
        } else {
            desk.SetText(Field::pnMsg, "Error!");
        }
        desk.ProcessMessages();
        desk.Sleep(kPollSettleMs);
        desk.ProcessMessages();
    }
    // The gap to the next tick counts from the end of this one.
    reader.StartPoll();
}

} // namespace cards
