#pragma once
// What goes wrong on the simulated line: fault rules that match commands,
// faults drawn at random, silent spells, answers scripted byte for byte, and
// the bytes of an answer as the faults a request drew shape them. Not
// thread-safe; ReaderSim guards it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

enum class Fault {
    Silent,      // no answer; the command is not carried out either
    BadChecksum, // the answer's checksum digits are wrong
    WrongLength, // one byte more content than the normal answer
    RejectWrite, // a block write is refused (answer length not 8), block unchanged
    NoCard,      // the command finds no card in the field
    Late,        // the answer comes after the late delay (400 ms unless set)
    Noise,       // a few non-LF bytes, a CR among them, before the answer's LF
    HangUp,      // part of the answer, then the line goes away (see Restore)
};
const char *FaultName(Fault fault);

// Which commands a rule applies to: one command text exactly, or every
// command that starts with a prefix (an empty prefix: every command).
struct Match
{
    std::string text;
    bool prefix = false;

    static Match Exact(std::string command) { return {std::move(command), false}; }
    static Match Prefix(std::string start) { return {std::move(start), true}; }
    static Match Any() { return {std::string(), true}; }
    bool Matches(const std::string &command) const;
};

inline constexpr int kForever = -1;

class FaultPlan
{
  public:
    // The bytes that go out for one request.
    struct Answer
    {
        std::string bytes; // empty: no answer
        bool late = false; // after the late delay instead of the usual one
        bool hangUpAfter = false;
    };

    // See ReaderSim for what each of these means.
    void AddRule(Fault fault, Match match, int times);
    void ClearRules();
    void AddScript(Match match, std::string bytes, int times);
    void ClearScripts();
    void SetRandom(double probability, std::uint32_t seed, std::vector<Fault> kinds, Match match);
    void AddRandom(Fault fault, Match match, double probability, std::uint32_t seed);
    void ClearRandom();
    void SetSilentSpells(double chance, std::chrono::milliseconds length, std::uint32_t seed);
    void StartSilentSpell(Clock::time_point from, std::chrono::milliseconds length);

    // The faults of one valid request whose CR arrived at `at`: in a silent
    // spell (*inSpell set) only Silent; otherwise its matching rules, each
    // used up once, then the random draws. RejectWrite only ever falls on a
    // block write; no fault is listed twice.
    std::vector<Fault> Draw(const std::string &command, Clock::time_point at, bool *inSpell);
    // The bytes that answer `command`, whose answer content the reader gave
    // as `content`, under the faults it drew: a scripted answer in place of
    // the framed content when one matches (used up once).
    Answer Shape(const std::string &command, const std::string &content,
                 const std::vector<Fault> &faults);

  private:
    struct Rule
    {
        Fault fault;
        Match match;
        int times;
    };
    struct Script
    {
        Match match;
        std::string bytes;
        int times;
    };

    struct RandomRule
    {
        std::vector<Fault> kinds;
        Match match;
        double probability;
        std::mt19937 random;
    };

    std::vector<Rule> m_rules;
    std::vector<Script> m_scripts;
    // SetRandom's rule comes first, then AddRandom's in the order added.
    std::optional<RandomRule> m_random;
    std::vector<RandomRule> m_moreRandom;
    double m_spellChance = 0.0;
    std::chrono::milliseconds m_spellLength{0};
    std::mt19937 m_spellRandom;
    std::optional<Clock::time_point> m_spellEnds;
};

} // namespace sim
