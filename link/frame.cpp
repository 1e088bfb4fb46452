/*
 * Builds request frames and checks answer frames byte for byte. The request checksum is seeded
 * with the TAB start byte, while the answer check XORs from the LF at index 0, so both sums cover
 * their start byte. Request pieces carry their own pauses so the sender can pace each write.
 * ShowBytes only formats bytes for traces.
 */
#include "frame.h"

#include "cards/hexpair.h"

namespace comms {

std::uint8_t FrameChecksum(const std::uint8_t *bytes, int n)
{
    // Seeding with the start byte folds the TAB into the sum without it being in bytes; for
    // example, command "A" (0x41) gives 0x09 ^ 0x41 = 0x48, sent as the digits '4' and '8'.
    std::uint8_t sum = kRequestStart;
    for (int i = 0; i < n; ++i)
        sum ^= bytes[i];
    return sum;
}

std::vector<FramePiece> BuildRequestFrame(std::string_view command)
{
    char digits[2];
    cards::ByteToHexPair(FrameChecksum(reinterpret_cast<const std::uint8_t *>(command.data()),
                                       static_cast<int>(command.size())),
                         digits);
    const auto single = [](char byte) { return FramePiece{std::string(1, byte), kBytePause}; };
    return {single(static_cast<char>(kRequestStart)), FramePiece{std::string(command), kBlockPause},
            single(digits[0]), single(digits[1]), single(static_cast<char>(kFrameEnd))};
}

std::string FrameBytes(const std::vector<FramePiece> &pieces)
{
    std::string bytes;
    for (const FramePiece &piece : pieces)
        bytes += piece.bytes;
    return bytes;
}

bool VerifyResponseChecksum(const std::uint8_t *buffer, int length, std::string *checksumText)
{
    if (length < 4) return false;
    std::uint8_t sum = 0;
    // Runs from the LF at index 0 to the last content byte; for a 6-byte answer that is indices 0
    // to 2, leaving 3 and 4 for the digits and 5 for the CR.
    for (int i = 0; i <= length - 4; ++i)
        sum ^= buffer[i];
    char digits[2];
    cards::ByteToHexPair(sum, digits);
    if (checksumText) checksumText->assign(digits, 2);
    return buffer[length - 3] == static_cast<std::uint8_t>(digits[0]) &&
           buffer[length - 2] == static_cast<std::uint8_t>(digits[1]);
}

std::string ShowBytes(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b >= 0x20 && b < 0x7F) {
            out += ch;
            continue;
        }
        switch (b) {
        case 0x0A:
            out += "<LF>";
            break;
        case 0x0D:
            out += "<CR>";
            break;
        case 0x09:
            out += "<TAB>";
            break;
        case 0x00:
            out += "<NUL>";
            break;
        default:
            out += '<';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
            out += '>';
        }
    }
    return out;
}

} // namespace comms
