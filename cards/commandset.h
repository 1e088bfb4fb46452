#pragma once
// What the program says to the reader and where it finds things in the
// answers. A length counts the whole answer frame, LF and CR included; a
// field is a position and a count with the LF at 1.

#include <optional>
#include <string>
#include <string_view>

namespace cards {

struct AnswerField
{
    int pos;   // 1-based position in ResponseText, LF being 1
    int count; // characters
};

// The field of an answer text. Never throws: a short answer gives what it
// has of the field, or an empty text.
inline std::string ResponseField(std::string_view text, AnswerField f)
{
    if (f.pos < 1 || static_cast<std::size_t>(f.pos) > text.size() || f.count <= 0) return {};
    return std::string(
        text.substr(static_cast<std::size_t>(f.pos - 1), static_cast<std::size_t>(f.count)));
}

// Identify. Only a good answer of exactly this length is a reader; it
// carries the serial number.
inline constexpr std::string_view kIdentify = "K01B";
inline constexpr int kIdentifyLength = 16;
inline constexpr AnswerField kSerialField{6, 8};

// Firmware version; its answer's length is not checked.
inline constexpr std::string_view kVersion = "K01V";
inline constexpr AnswerField kVersionField{6, 8};

// The reader's mode as one digit; its answer's length is not checked.
inline constexpr std::string_view kGetMode = "K01A";
inline constexpr AnswerField kModeField{6, 1};

// Switch the reader to mode 0..3; nothing in its answer matters.
inline std::string SetModeCommand(int mode)
{
    return "K01A" + std::to_string(mode);
}

// The card in the field as the reader decodes it in its present mode. Each
// mode's answer has a length of its own, which is how a poll knows whose
// fields to fill; a length not in the table carries no ID (no card, or one
// the reader could not decode).
inline constexpr std::string_view kReadCard = "K01F";
struct CardAnswer
{
    int mode;
    int length;
    AnswerField site;
    AnswerField data;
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

// The ID in a "K01F" answer: the mode whose layout its length has, and the
// site and data digits as they stand in the text.
struct CardRead
{
    int mode;
    std::string site;
    std::string data;
};
// nullopt for a length that carries no ID. The one place the answer is
// taken apart: the poll and the write cycle's read-back both read it here.
inline std::optional<CardRead> DecodeCardAnswer(std::string_view text, int length)
{
    const CardAnswer *answer = CardAnswerForLength(length);
    if (!answer) return std::nullopt;
    return CardRead{answer->mode, ResponseField(text, answer->site),
                    ResponseField(text, answer->data)};
}

// Block write of n (0..7) with 8 hex digits; an answer of any length but
// kWriteBlockLength is a refusal.
inline std::string WriteBlockCommand(int block, std::string_view hex8)
{
    return "K01G" + std::to_string(block) + std::string(hex8);
}
inline constexpr int kWriteBlockLength = 8;

// Block read of n (0..7): only an answer of kReadBlockLength carries the
// block's digits.
inline std::string ReadBlockCommand(int block)
{
    return "K01G" + std::to_string(block);
}
inline constexpr int kReadBlockLength = 17;
inline constexpr AnswerField kBlockField{7, 8};

// The pair that closes a write cycle's block writes, behind a "K01F" whose
// answer is ignored; their own answers are ignored too.
inline constexpr std::string_view kFinishA = "K01HA";
inline constexpr std::string_view kFinishB = "K01HB";

} // namespace cards
