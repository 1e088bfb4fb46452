/*
 * Answers reader commands against an in-memory card, building each answer as the content between
 * LF and checksum, padded to the command set's length and with fields written at their frame
 * positions. Identify, version and mode queries read the device's fields, a mode-set changes the
 * mode, a card read decodes the card under that mode, and block commands read or overwrite one
 * 32-bit block; Conditions fake an empty field or a refused write for one command.
 */
#include "device.h"

#include "cards/commandset.h"
#include "cards/hexpair.h"
#include "protocol.h"

#include <algorithm>

namespace sim {
namespace {

// Content of an answer of `length` bytes (LF, content, 2 digits, CR) with
// the command's echo in front.
std::string answerOfLength(std::string_view command, int length)
{
    // Four bytes of an answer's length are framing, so an answer of 12 bytes has 8 characters of
    // content: the echo, then spaces.
    std::string content(static_cast<std::size_t>(length - 4), ' ');
    content.replace(0, 4, command.substr(0, 4));
    return content;
}

// Puts value at a field's 1-based frame position (the LF being 1).
void place(std::string &content, cards::AnswerField field, std::string_view value)
{
    // Content starts at frame position 2, so a field at position 6 lands at index 4; a value
    // running past the end first pads the content with spaces.
    const auto at = static_cast<std::size_t>(field.pos - 2);
    if (content.size() < at + value.size()) content.resize(at + value.size(), ' ');
    content.replace(at, value.size(), value);
}

// The answer of a block command that finds nothing to work on: neither the
// write nor the read length.
std::string refusal(std::string_view command, char why)
{
    // The first five characters plus the reason, so K01G3 and N give K01G3N, six characters long.
    std::string content(command.substr(0, 5));
    content += why;
    return content;
}

bool isBlockCommand(std::string_view command)
{
    return command.size() >= 5 && command.starts_with("K01G") && command[4] >= '0' &&
           command[4] <= '7';
}

} // namespace

bool IsBlockRead(std::string_view command)
{
    return command.size() == 5 && isBlockCommand(command);
}

bool IsBlockWrite(std::string_view command)
{
    return command.size() == 13 && isBlockCommand(command) &&
           std::all_of(command.begin() + 5, command.end(),
                       [](char c) { return cards::HexDigitValue(c) >= 0; });
}

std::string Device::Answer(std::string_view command, Conditions conditions)
{
    if (command == cards::kIdentify) {
        std::string content = answerOfLength(command, cards::kIdentifyLength);
        std::string sn = serial.substr(0, static_cast<std::size_t>(cards::kSerialField.count));
        sn.resize(static_cast<std::size_t>(cards::kSerialField.count), ' ');
        place(content, cards::kSerialField, sn);
        return content;
    }
    if (command == cards::kVersion) {
        std::string content(command);
        place(content, cards::kVersionField, version);
        return content;
    }
    if (command == cards::kGetMode) {
        std::string content(command);
        place(content, cards::kModeField, std::to_string(mode));
        return content;
    }
    // The mode query plus one digit 0..3 sets the mode, which later card reads use to pick their
    // answer layout.
    if (command.size() == 5 && command.substr(0, 4) == cards::kGetMode && command[4] >= '0' &&
        command[4] <= '3') {
        mode = command[4] - '0';
        return std::string(command);
    }
    if (command == cards::kReadCard) {
        std::optional<std::pair<std::string, std::string>> id;
        if (card && !conditions.noCard) id = DecodeCard(*card, mode, mode1Format);
        // No card, a faked empty field or a failed decode all give the short echo plus N.
        if (!id) return std::string(command) + "N";
        const cards::CardAnswer &layout = cards::kCardAnswers[mode];
        std::string content = answerOfLength(command, layout.length);
        content[4] = static_cast<char>('0' + mode);
        place(content, layout.site, id->first);
        place(content, layout.data, id->second);
        return content;
    }
    const bool isRead = IsBlockRead(command);
    if (isRead || IsBlockWrite(command)) {
        const auto block = static_cast<std::size_t>(command[4] - '0');
        if (!card || conditions.noCard) return refusal(command, 'N');
        if (isRead) {
            std::string content = answerOfLength(command, cards::kReadBlockLength);
            content[4] = command[4];
            std::string digits;
            for (int shift = 24; shift >= 0; shift -= 8)
                digits += HexByte(static_cast<std::uint8_t>((*card)[block] >> shift));
            place(content, cards::kBlockField, digits);
            return content;
        }
        // A refused write returns before the block is touched, so the card keeps its old value.
        if (conditions.rejectWrite) return refusal(command, 'R');
        const std::string_view hex = command.substr(5);
        std::uint32_t word = 0;
        // The eight hex digits are taken two at a time, the first pair ending up in the top byte.
        for (std::size_t i = 0; i < 8; i += 2)
            word = (word << 8) | cards::HexPairAt(hex, i);
        (*card)[block] = word;
        return answerOfLength(command, cards::kWriteBlockLength);
    }
    if (command == cards::kFinishA || command == cards::kFinishB) return std::string(command);
    return "?";
}

} // namespace sim
