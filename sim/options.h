#pragma once
// The command line of orvel-reader-sim.

#include "cards/mode1format.h"
#include "operator.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

extern const char *const kHelp;

struct SimOptions
{
    // The reader.
    std::string link;
    int mode = 0;
    std::optional<Blocks> card; // none: the field is empty
    cards::Mode1Format mode1;
    std::optional<std::string> serial;
    std::optional<std::string> firmware;
    bool pace = false;
    int delayMs = 0;
    // Faults, drawn from `seed` as the operator's chances are.
    double noCardChance = 0.0;
    double silentChance = 0.0;
    int silentMs = 2500;
    std::uint32_t seed = 1;
    // The operator, when `swap` is on; script.seed is `seed`.
    bool swap = false;
    SwapScript script;
    // What it tells.
    bool verbose = false;
    std::string cardsLog;
};

struct ParsedOptions
{
    enum class Outcome { Run, Help, Version, Usage };
    Outcome outcome = Outcome::Run;
    SimOptions options;
    std::string problem; // Usage: what is wrong with which argument, one line
};

// `arguments` as main gets them, the program's name first.
ParsedOptions ParseOptions(const QStringList &arguments);

} // namespace sim
