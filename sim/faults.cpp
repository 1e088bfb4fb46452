/*
 * Holds the fault plan for requests: Draw decides which faults a valid request suffers, then Shape
 * turns the reader's answer content into the bytes sent, under those faults or as a scripted
 * answer. Rules and scripts with a positive count are used up and dropped, any negative count such
 * as kForever stays, and a count of zero is never stored. Each random rule and the spell chance
 * own a separately seeded generator, so one rule's draws never shift another's.
 */
#include "faults.h"

#include "device.h"
#include "protocol.h"

#include <algorithm>

namespace sim {
namespace {

// Bytes sent ahead of the LF by the Noise fault: the CR among them must not
// end anything on the program's side.
constexpr std::string_view kNoiseBytes{"#\r~", 3};

bool has(const std::vector<Fault> &faults, Fault fault)
{
    return std::find(faults.begin(), faults.end(), fault) != faults.end();
}

} // namespace

const char *FaultName(Fault fault)
{
    switch (fault) {
    case Fault::Silent:
        return "Silent";
    case Fault::BadChecksum:
        return "BadChecksum";
    case Fault::WrongLength:
        return "WrongLength";
    case Fault::RejectWrite:
        return "RejectWrite";
    case Fault::NoCard:
        return "NoCard";
    case Fault::Late:
        return "Late";
    case Fault::Noise:
        return "Noise";
    case Fault::HangUp:
        return "HangUp";
    }
    return "?";
}

bool Match::Matches(const std::string &command) const
{
    return prefix ? command.starts_with(text) : command == text;
}

void FaultPlan::AddRule(Fault fault, Match match, int times)
{
    if (times != 0) m_rules.push_back({fault, std::move(match), times});
}

void FaultPlan::ClearRules()
{
    m_rules.clear();
}

void FaultPlan::AddScript(Match match, std::string bytes, int times)
{
    if (times != 0) m_scripts.push_back({std::move(match), std::move(bytes), times});
}

void FaultPlan::ClearScripts()
{
    m_scripts.clear();
}

void FaultPlan::SetRandom(double probability, std::uint32_t seed, std::vector<Fault> kinds,
                          Match match)
{
    m_random.reset();
    // Probabilities outside 0..1 are clamped; a zero probability or an empty kind list leaves no
    // random rule, since Draw picks an index into kinds.
    probability = std::clamp(probability, 0.0, 1.0);
    if (probability > 0.0 && !kinds.empty())
        m_random = RandomRule{std::move(kinds), std::move(match), probability, std::mt19937(seed)};
}

void FaultPlan::AddRandom(Fault fault, Match match, double probability, std::uint32_t seed)
{
    probability = std::clamp(probability, 0.0, 1.0);
    if (probability > 0.0)
        m_moreRandom.push_back({{fault}, std::move(match), probability, std::mt19937(seed)});
}

void FaultPlan::ClearRandom()
{
    m_random.reset();
    m_moreRandom.clear();
}

void FaultPlan::SetSilentSpells(double chance, std::chrono::milliseconds length, std::uint32_t seed)
{
    m_spellChance = std::clamp(chance, 0.0, 1.0);
    m_spellLength = length;
    m_spellRandom.seed(seed);
}

void FaultPlan::StartSilentSpell(Clock::time_point from, std::chrono::milliseconds length)
{
    // A spell already running past from + length is kept, never shortened.
    if (!m_spellEnds || from + length > *m_spellEnds) m_spellEnds = from + length;
}

std::vector<Fault> FaultPlan::Draw(const std::string &command, Clock::time_point at, bool *inSpell)
{
    // Drawn for every request, in a spell or not, so that the spells depend
    // only on the seed and the number of requests.
    if (m_spellChance > 0.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(m_spellRandom) < m_spellChance &&
        !(m_spellEnds && at < *m_spellEnds))
        m_spellEnds = at + m_spellLength;
    *inSpell = m_spellEnds && at < *m_spellEnds;
    // A request in a spell returns here, so rule counts and the random rules' generators do not
    // move during a spell.
    if (*inSpell) return {Fault::Silent};

    const bool blockWrite = IsBlockWrite(command);
    std::vector<Fault> faults;
    auto add = [&](Fault f) {
        if (f == Fault::RejectWrite && !blockWrite) return;
        if (!has(faults, f)) faults.push_back(f);
    };

    for (auto &rule : m_rules) {
        if (!rule.match.Matches(command)) continue;
        // A RejectWrite rule is skipped, not used up, on a command that is not a block write, so
        // its count waits for a real write.
        if (rule.fault == Fault::RejectWrite && !blockWrite) continue;
        add(rule.fault);
        // The count falls even when an earlier rule already listed the same fault.
        if (rule.times > 0) --rule.times;
    }
    std::erase_if(m_rules, [](const Rule &r) { return r.times == 0; });

    auto draw = [&](RandomRule &rule) {
        if (!rule.match.Matches(command)) return;
        // Both numbers are drawn every time, so the sequence depends only on
        // the seed and the number of requests the rule matches.
        const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(rule.random);
        const auto pick =
            std::uniform_int_distribution<std::size_t>(0, rule.kinds.size() - 1)(rule.random);
        // With one kind pick is always 0; with kinds Late and Noise and probability 0.25, a roll
        // of 0.1 adds whichever of the two pick named.
        if (roll < rule.probability) add(rule.kinds[pick]);
    };
    if (m_random) draw(*m_random);
    for (auto &rule : m_moreRandom)
        draw(rule);
    return faults;
}

FaultPlan::Answer FaultPlan::Shape(const std::string &command, const std::string &content,
                                   const std::vector<Fault> &faults)
{
    Answer out;
    // Searched from the newest script back, so the latest added script that matches the command
    // wins.
    auto script = std::find_if(m_scripts.rbegin(), m_scripts.rend(),
                               [&](const Script &s) { return s.match.Matches(command); });
    if (script != m_scripts.rend()) {
        out.bytes = script->bytes;
        if (script->times > 0 && --script->times == 0) m_scripts.erase(std::next(script).base());
    } else {
        std::string body = content;
        // The extra byte goes in before the checksum is computed, so the checksum fits the longer
        // body and only the length is wrong.
        if (has(faults, Fault::WrongLength)) body += '#';
        std::uint8_t sum = XorChecksum(kAnswerStart, body);
        // Wraps as a uint8_t, so 0xFF becomes 0x00, still a wrong checksum.
        if (has(faults, Fault::BadChecksum)) ++sum;
        out.bytes = std::string(1, kAnswerStart) + body + HexByte(sum) + kFrameEnd;
    }
    // Noise, Late and HangUp apply to scripted bytes as well.
    if (has(faults, Fault::Noise)) out.bytes.insert(0, kNoiseBytes);
    out.late = has(faults, Fault::Late);
    if (has(faults, Fault::HangUp)) {
        // Half the bytes, rounded down: a 13-byte answer sends 6.
        out.bytes.resize(out.bytes.size() / 2);
        out.hangUpAfter = true;
    }
    return out;
}

} // namespace sim
