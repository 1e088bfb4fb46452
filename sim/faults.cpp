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

void FaultPlan::SetRandom(double probability, std::uint32_t seed, std::vector<Fault> kinds)
{
    m_randomProbability = std::clamp(probability, 0.0, 1.0);
    m_randomKinds = std::move(kinds);
    m_random.seed(seed);
}

std::vector<Fault> FaultPlan::Draw(const std::string &command)
{
    const bool blockWrite = IsBlockWrite(command);
    std::vector<Fault> faults;
    auto add = [&](Fault f) {
        if (f == Fault::RejectWrite && !blockWrite) return;
        if (!has(faults, f)) faults.push_back(f);
    };

    for (auto &rule : m_rules) {
        if (!rule.match.Matches(command)) continue;
        if (rule.fault == Fault::RejectWrite && !blockWrite) continue;
        add(rule.fault);
        if (rule.times > 0) --rule.times;
    }
    std::erase_if(m_rules, [](const Rule &r) { return r.times == 0; });

    if (m_randomProbability > 0.0 && !m_randomKinds.empty()) {
        // Both numbers are drawn every time, so the sequence depends only on
        // the seed and the number of requests.
        const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
        const auto pick =
            std::uniform_int_distribution<std::size_t>(0, m_randomKinds.size() - 1)(m_random);
        if (roll < m_randomProbability) add(m_randomKinds[pick]);
    }
    return faults;
}

FaultPlan::Answer FaultPlan::Shape(const std::string &command, const std::string &content,
                                   const std::vector<Fault> &faults)
{
    Answer out;
    auto script = std::find_if(m_scripts.rbegin(), m_scripts.rend(),
                               [&](const Script &s) { return s.match.Matches(command); });
    if (script != m_scripts.rend()) {
        out.bytes = script->bytes;
        if (script->times > 0 && --script->times == 0) m_scripts.erase(std::next(script).base());
    } else {
        std::string body = content;
        if (has(faults, Fault::WrongLength)) body += '#';
        std::uint8_t sum = XorChecksum(kAnswerStart, body);
        if (has(faults, Fault::BadChecksum)) ++sum;
        out.bytes = std::string(1, kAnswerStart) + body + HexByte(sum) + kFrameEnd;
    }
    if (has(faults, Fault::Noise)) out.bytes.insert(0, kNoiseBytes);
    out.late = has(faults, Fault::Late);
    if (has(faults, Fault::HangUp)) {
        out.bytes.resize(out.bytes.size() / 2);
        out.hangUpAfter = true;
    }
    return out;
}

} // namespace sim
