#include "swapoptions.h"

#include "protocol.h"

#include <charconv>
#include <cstdio>

namespace sim {
namespace {

constexpr long long kMaxMs = 600000;
constexpr long long kMaxCards = 1000000;
constexpr long long kMaxSeed = 4294967295;

// Decimal digits only: no sign, no spaces.
std::optional<long long> wholeNumber(std::string_view text, long long low, long long high)
{
    unsigned long long value = 0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    if (value < static_cast<unsigned long long>(low) ||
        value > static_cast<unsigned long long>(high))
        return std::nullopt;
    return static_cast<long long>(value);
}

// "0", "1", "0.25", ".5", "1.0": digits with at most one point, 0..1.
std::optional<double> chance(std::string_view text)
{
    int digits = 0;
    int points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    double value = 0.0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (error != std::errc() || at != end || value > 1.0) return std::nullopt;
    return value;
}

std::string blocksText(const Blocks &blocks)
{
    std::string text;
    for (const std::uint32_t block : blocks) {
        if (!text.empty()) text += ' ';
        for (int shift = 24; shift >= 0; shift -= 8)
            text += HexByte(static_cast<std::uint8_t>(block >> shift));
    }
    return text;
}

} // namespace

const std::string_view kSwapUsage =
    "\n"
    "A scripted operator who swaps cards (on with --swap; --verbose logs each swap):\n"
    "  --swap MS       place a new blank card MS after the last one was taken away,\n"
    "                  and MS after the start when the field is empty (0..600000)\n"
    "  --hold MS       take a card away MS after the first read that follows a write\n"
    "                  to it, or the first block-0 read after it was read and not\n"
    "                  written (0..600000; default 300, in mode 3 600)\n"
    "  --cards N       place N cards, then leave the field empty (default: no end)\n"
    "  --refuse-chance P\n"
    "                  chance 0..1 that a new card refuses writes to one block\n"
    "  --used-chance P chance 0..1 that a new card already carries an ID\n"
    "  --used-card SPEC\n"
    "                  such a card, as for --card; repeated: taken in turn\n"
    "                  (default: a copy of the last card written)\n"
    "  --seed N        seed of the chances, 0..4294967295 (default 1)\n";

bool SwapOptions::Names(std::string_view option)
{
    for (const std::string_view name : {"--swap", "--hold", "--cards", "--refuse-chance",
                                        "--used-chance", "--used-card", "--seed"})
        if (option == name) return true;
    return false;
}

std::optional<std::string> SwapOptions::Take(std::string_view option,
                                             const std::optional<std::string> &value)
{
    const std::string name(option);
    const std::string text = value.value_or("");
    if (option == "--swap") {
        const auto ms = wholeNumber(text, 0, kMaxMs);
        if (!ms) return name + " needs milliseconds 0..600000";
        m_script.swap = std::chrono::milliseconds(*ms);
        m_on = true;
        return std::nullopt;
    }
    if (m_needsSwap.empty()) m_needsSwap = name;
    if (option == "--hold") {
        const auto ms = wholeNumber(text, 0, kMaxMs);
        if (!ms) return name + " needs milliseconds 0..600000";
        m_script.hold = std::chrono::milliseconds(*ms);
    } else if (option == "--cards") {
        const auto n = wholeNumber(text, 0, kMaxCards);
        if (!n) return name + " needs a number of cards 0..1000000";
        m_script.cards = static_cast<int>(*n);
    } else if (option == "--refuse-chance" || option == "--used-chance") {
        const auto p = chance(text);
        if (!p) return name + " needs a chance 0..1, such as 0.05";
        if (option == "--used-chance")
            m_script.usedChance = *p;
        else
            m_script.refuseChance = *p;
    } else if (option == "--used-card") {
        const auto spec = ParseCardSpec(text);
        if (!spec || !spec->card) return name + ": not a card: " + text;
        m_script.usedCards.push_back(*spec->card);
    } else if (option == "--seed") {
        const auto seed = wholeNumber(text, 0, kMaxSeed);
        if (!seed) return name + " needs a number 0..4294967295";
        m_script.seed = static_cast<std::uint32_t>(*seed);
    }
    return std::nullopt;
}

std::optional<std::string> SwapOptions::Check() const
{
    if (!m_on && !m_needsSwap.empty()) return m_needsSwap + " needs --swap";
    return std::nullopt;
}

std::string DescribeSwap(const CardSwap &swap, Clock::time_point start)
{
    char at[32];
    std::snprintf(at, sizeof at, "%9.3f ", std::chrono::duration<double>(swap.at - start).count());
    std::string line = at + std::string("card ") + std::to_string(swap.card);
    if (swap.kind == CardSwap::Kind::Placed) {
        line += swap.used ? " placed, used: " : " placed, blank: ";
    } else {
        line += swap.written ? " taken away, written: " : " taken away, not written: ";
    }
    line += blocksText(swap.blocks);
    if (swap.refusedBlock) line += " (refuses block " + std::to_string(*swap.refusedBlock) + ")";
    return line;
}

} // namespace sim
