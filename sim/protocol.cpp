/*
 * Builds and checks the line's frames: start byte, body, the XOR checksum as two upper-case hex
 * digits, then CR. The two frame builders differ only in the start byte, which is folded into the
 * sum. CheckedCommand recomputes the request sum over all but the body's last two bytes and
 * compares the digits as text.
 */
#include "protocol.h"

#include "cards/hexpair.h"

namespace sim {

std::uint8_t XorChecksum(char start, std::string_view text)
{
    auto sum = static_cast<std::uint8_t>(start);
    for (char c : text)
        sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

std::string HexByte(std::uint8_t value)
{
    char pair[2];
    cards::ByteToHexPair(value, pair);
    return std::string(pair, 2);
}

std::string RequestFrame(std::string_view command)
{
    std::string frame(1, kRequestStart);
    frame += command;
    frame += HexByte(XorChecksum(kRequestStart, command));
    frame += kFrameEnd;
    return frame;
}

std::string AnswerFrame(std::string_view content)
{
    std::string frame(1, kAnswerStart);
    frame += content;
    frame += HexByte(XorChecksum(kAnswerStart, content));
    frame += kFrameEnd;
    return frame;
}

std::optional<std::string> CheckedCommand(std::string_view body)
{
    // At least one command byte is needed besides the two digits.
    if (body.size() < 3) return std::nullopt;
    const std::string_view command = body.substr(0, body.size() - 2);
    // Exact bytes: a checksum in lower-case digits is no checksum.
    if (body.substr(body.size() - 2) != HexByte(XorChecksum(kRequestStart, command)))
        return std::nullopt;
    return std::string(command);
}

} // namespace sim
