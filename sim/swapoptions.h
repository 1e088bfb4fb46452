#pragma once
// The options of orvel-reader-sim that set up its scripted operator, kept
// apart from the reader's own options.

#include "operator.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim {

extern const std::string_view kSwapUsage;

class SwapOptions
{
  public:
    // True for the names this class takes (all of them take a value).
    static bool Names(std::string_view option);
    // Takes one option and its value (none: the command line ended); the
    // reason when the value is not one the option takes.
    std::optional<std::string> Take(std::string_view option,
                                    const std::optional<std::string> &value);
    // After the last option: the reason when the options do not go together.
    std::optional<std::string> Check() const;

    bool On() const { return m_on; }
    const SwapScript &Script() const { return m_script; }

  private:
    bool m_on = false;
    std::string m_needsSwap; // the first option given that means nothing without --swap
    SwapScript m_script;
};

// One line for the log of --verbose, the time counted from `start`.
std::string DescribeSwap(const CardSwap &swap, Clock::time_point start);

} // namespace sim
