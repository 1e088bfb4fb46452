#pragma once
// A beeper for tests: it records every tone and returns at once.

#include "cards/beeper.h"

#include <vector>

class RecordingBeeper final : public cards::Beeper
{
  public:
    struct Tone
    {
        int hz;
        int ms;
        bool operator==(const Tone &) const = default;
    };

    void Beep(int hz, int ms) override { m_tones.push_back({hz, ms}); }

    const std::vector<Tone> &tones() const { return m_tones; }
    void clear() { m_tones.clear(); }

  private:
    std::vector<Tone> m_tones;
};
