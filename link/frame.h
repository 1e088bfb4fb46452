#pragma once
// The reader's frames, byte for byte. A request is TAB, the command text,
// two checksum digits and CR; an answer is LF, its content, two checksum
// digits and CR. The checksum is the XOR of the start byte and every byte
// up to the digits, written as two upper-case hex digits, high digit first.
// Pure functions: no port, no clock.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace comms {

inline constexpr std::uint8_t kRequestStart = 0x09;  // TAB
inline constexpr std::uint8_t kResponseStart = 0x0A; // LF
inline constexpr std::uint8_t kFrameEnd = 0x0D;      // CR

// Bytes an exchange can hold before the store index wraps to 0.
inline constexpr int kReceiveBufferSize = 1024;

// Time an answer may take, counted from the end of sending.
inline constexpr std::chrono::milliseconds kExchangeBudget{300};
// One read waits this long for a byte before the window gets a turn.
inline constexpr std::chrono::milliseconds kReadTimeout{1};
// Pauses after a single-byte write and after a block write; the reader
// relies on them, so they are never shortened.
inline constexpr std::chrono::milliseconds kBytePause{2};
inline constexpr std::chrono::milliseconds kBlockPause{20};

// 0x09 XOR each of the n bytes; n = 0 gives 0x09.
std::uint8_t FrameChecksum(const std::uint8_t *bytes, int n);

// One piece of a request on the wire: its bytes, written at once, then the
// pause the reader needs before the next piece.
struct FramePiece
{
    std::string bytes;
    std::chrono::milliseconds pause;

    friend bool operator==(const FramePiece &, const FramePiece &) = default;
};

// The request frame for a command as it goes on the wire, piece by piece:
// TAB, the command text as one block, each checksum digit and CR, every
// single byte followed by kBytePause and the block by kBlockPause. The link
// sends exactly these, so the reader sees its pauses.
std::vector<FramePiece> BuildRequestFrame(std::string_view command);
// The bytes of the pieces, in order: the frame as the reader receives it.
std::string FrameBytes(const std::vector<FramePiece> &pieces);

// Checks the answer held in buffer[0 .. length - 1], LF first and CR last:
// the two bytes before the CR must equal, as exact bytes, the upper-case
// hex digits of the XOR of bytes 0 .. length - 4. A length below 4 is
// false and leaves checksumText alone; otherwise checksumText (when given)
// receives the two digits computed.
bool VerifyResponseChecksum(const std::uint8_t *buffer, int length,
                            std::string *checksumText = nullptr);

// Bytes made readable for a trace: printable ASCII as it is, LF, CR, TAB
// and NUL as <LF>, <CR>, <TAB>, <NUL>, any other byte as <hh>.
std::string ShowBytes(std::string_view bytes);

} // namespace comms
