#pragma once
// The reader's command set: every command text, the answer length its
// callers require, and the 1-based positions (LF = 1) of the fields they
// cut from the answer. Standard C++ only, so card procedures can use it.

#include <string>
#include <string_view>

namespace comms {

struct Field
{
    int pos;   // 1-based position in ResponseText, LF being 1
    int count; // characters
};

// 1-based cut of an answer: a position past the end gives an empty field, a
// count running past the end is shortened.
inline std::string ResponseField(std::string_view text, Field f)
{
    if (f.pos < 1 || static_cast<std::size_t>(f.pos) > text.size() || f.count <= 0) return {};
    return std::string(text.substr(static_cast<std::size_t>(f.pos - 1),
                                   static_cast<std::size_t>(f.count)));
}

// Identify: a true 16-byte answer names a reader; serial number at 6, 8.
inline constexpr std::string_view kIdentify = "K01B";
inline constexpr int kIdentifyLength = 16;
inline constexpr Field kSerialField{6, 8};

// Firmware version, any length; version at 6, 8.
inline constexpr std::string_view kVersion = "K01V";
inline constexpr Field kVersionField{6, 8};

// Current mode, any length; one decimal digit at 6.
inline constexpr std::string_view kGetMode = "K01A";
inline constexpr Field kModeField{6, 1};

// Switch the reader to mode 0..3; the answer is not looked at.
inline std::string SetModeCommand(int mode) { return "K01A" + std::to_string(mode); }

// Read the card in the field, decoded for the reader's mode. The answer's
// length says which mode's ID it carries; any other length shows no ID.
inline constexpr std::string_view kReadCard = "K01F";
struct CardAnswer
{
    int mode;
    int length;
    Field site;
    Field data;
};
inline constexpr CardAnswer kCardAnswers[3] = {
    {0, 19, {7, 2}, {9, 8}},
    {1, 25, {7, 8}, {15, 8}},
    {2, 29, {7, 10}, {17, 10}},
};
// The answer layout for a length, or nullptr for a length that carries no ID.
inline const CardAnswer *CardAnswerForLength(int length)
{
    for (const auto &a : kCardAnswers)
        if (a.length == length) return &a;
    return nullptr;
}

// Write block n (0..7) with 8 hex digits; accepted only with length 8.
inline std::string WriteBlockCommand(int block, std::string_view hex8)
{
    return "K01G" + std::to_string(block) + std::string(hex8);
}
inline constexpr int kWriteBlockLength = 8;

// Read block n (0..7); content used only with length 17, at 7, 8.
inline std::string ReadBlockCommand(int block) { return "K01G" + std::to_string(block); }
inline constexpr int kReadBlockLength = 17;
inline constexpr Field kBlockField{7, 8};

// Sent after the last block write and a "K01F", before the read-back.
inline constexpr std::string_view kFinishA = "K01HA";
inline constexpr std::string_view kFinishB = "K01HB";

} // namespace comms
