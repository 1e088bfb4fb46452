#include "mode3.h"

#include <array>

#include "hexpair.h"
#include "link/commandset.h"
#include "writecycle.h"

namespace cards {
namespace {

constexpr int kLineGapMs = 20;
constexpr int kVerifyAttempts = 5;
constexpr int kEndPauseMs = 50;
constexpr std::string_view kEmptyBlock = "00000000";

enum class ReadStop { None, Block0, Block1, Later };

// Reads blocks 0..7 until one gives no answer. An answer of another length
// leaves its field as it is and the reading goes on.
ReadStop readBlocks(Reader &reader, Desk &desk)
{
    for (int n = 0; n < kMode3Blocks; ++n) {
        reader.ClearResponseText();
        if (!reader.ExchangeCommand(comms::ReadBlockCommand(n)))
            return n == 0 ? ReadStop::Block0 : n == 1 ? ReadStop::Block1 : ReadStop::Later;
        if (reader.ResponseLength() == comms::kReadBlockLength)
            desk.SetText(Mode3ReadField(n),
                         comms::ResponseField(reader.ResponseText(), comms::kBlockField));
    }
    return ReadStop::None;
}

bool writeBlocks(Reader &reader, Desk &desk, const std::array<std::string, kMode3Blocks> &blocks)
{
    for (int n = 0; n < kMode3Blocks; ++n) {
        if (!reader.ExchangeCommand(comms::WriteBlockCommand(n, blocks[n])) ||
            reader.ResponseLength() != comms::kWriteBlockLength)
            return false;
        if (n + 1 < kMode3Blocks) desk.Sleep(kLineGapMs);
    }
    return true;
}

bool setFieldsMatchReadFields(const Desk &desk)
{
    for (int n = 0; n < kMode3Blocks; ++n)
        if (desk.Text(Mode3SetField(n)) != desk.Text(Mode3ReadField(n))) return false;
    return true;
}

bool verify(Reader &reader, Desk &desk)
{
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        desk.Sleep(kLineGapMs);
        readBlocks(reader, desk); // a silent block only ends this attempt's reading
        if (setFieldsMatchReadFields(desk)) return true;
    }
    return false;
}

} // namespace

std::string Mode3ReadField(int block)
{
    return "edR" + std::to_string(block) + "Site3";
}
std::string Mode3SetField(int block)
{
    return "edS" + std::to_string(block) + "Site3";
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
    desk.SetEnabled("Button1", false);
    desk.SetWriteBusy(true);

    const ReadStop stop = readBlocks(reader, desk);
    if (stop == ReadStop::Block1) desk.SetText("pnMsg", "Error!");
    if (stop != ReadStop::Block0) {
        desk.ProcessMessages();
        desk.Sleep(kLineGapMs);
        desk.ProcessMessages();
        desk.FlashCard(true);
    }

    desk.Beep(1000, 100);
    desk.SetWriteBusy(false);
    desk.SetEnabled("Button1", true);
}

void LoadBlocks(Desk &desk)
{
    for (int n = 0; n < kMode3Blocks; ++n)
        desk.SetText(Mode3SetField(n), desk.Text(Mode3ReadField(n)));
    for (int n = 0; n < kMode3Blocks; ++n)
        desk.SetText(Mode3ReadField(n), std::string(kEmptyBlock));
    desk.Beep(1000, 100);
}

void WriteAllBlocks(Reader &reader, Desk &desk)
{
    desk.SetEnabled("btnWrite3", false);
    desk.SetWriteBusy(true);

    std::array<std::string, kMode3Blocks> blocks;
    for (int n = 0; n < kMode3Blocks; ++n)
        blocks[n] = Mode3BlockText(desk.Text(Mode3SetField(n)));

    const bool ok = writeBlocks(reader, desk, blocks) && verify(reader, desk);
    if (ok) {
        desk.Beep(1000, 300);
        desk.SetText("pnMsg", "Ok!");
        RaiseCounter(desk, "pnOk3");
    } else {
        desk.Beep(300, 300);
        desk.SetText("pnMsg", "Error!");
        RaiseCounter(desk, "pnError3");
    }
    RaiseCounter(desk, "pnTotal3");

    desk.Sleep(kEndPauseMs);
    desk.SetWriteBusy(false);
    desk.SetEnabled("btnWrite3", true);
    desk.StartPoll();
}

} // namespace cards
