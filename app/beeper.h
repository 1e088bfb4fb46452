#pragma once
// The beeper: a tone of a frequency (Hz) and a duration (ms) that returns
// when the tone has ended. It never fails: without a sound device it waits
// the same time in silence.

#include <memory>
#include <string>
#include <vector>

class Beeper
{
  public:
    virtual ~Beeper() = default;
    // Blocks for about ms milliseconds; ms <= 0 returns at once.
    virtual void Beep(int hz, int ms) = 0;
};

// A sine of the frequency on the default ALSA device. The device is opened
// on the first beep and kept; when it cannot be opened the beeper stays
// silent and tries again only after a while, so a machine without sound
// does not pay the open on every beep.
class AlsaBeeper final : public Beeper
{
  public:
    // device: the ALSA PCM to play on; "default" is the desktop's sound.
    explicit AlsaBeeper(std::string device = "default");
    ~AlsaBeeper() override;
    AlsaBeeper(const AlsaBeeper &) = delete;
    AlsaBeeper &operator=(const AlsaBeeper &) = delete;

    void Beep(int hz, int ms) override;
    // Tones the device took in full so far; a silent wait is not one.
    int TonesPlayed() const;

  private:
    struct Device;
    std::unique_ptr<Device> m_device;
};

// For tests: records every tone; waits like a real beeper only when asked.
class RecordingBeeper final : public Beeper
{
  public:
    struct Tone
    {
        int hz;
        int ms;
        bool operator==(const Tone &) const = default;
    };

    explicit RecordingBeeper(bool wait = false) : m_wait(wait) {}
    void Beep(int hz, int ms) override;

    const std::vector<Tone> &tones() const { return m_tones; }
    void clear() { m_tones.clear(); }

  private:
    bool m_wait;
    std::vector<Tone> m_tones;
};
