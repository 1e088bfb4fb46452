#pragma once
// What goes wrong on the simulated line: fault rules that match commands,
// faults drawn at random, answers scripted byte for byte, and the bytes of
// an answer as the faults a request drew shape them. Not thread-safe;
// ReaderSim guards it.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sim {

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
    void SetRandom(double probability, std::uint32_t seed, std::vector<Fault> kinds);

    // The faults of one valid request: its matching rules, each used up
    // once, then the random draw. RejectWrite only ever falls on a block
    // write; no fault is listed twice.
    std::vector<Fault> Draw(const std::string &command);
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

    std::vector<Rule> m_rules;
    std::vector<Script> m_scripts;
    double m_randomProbability = 0.0;
    std::vector<Fault> m_randomKinds;
    std::mt19937 m_random;
};

} // namespace sim
