#pragma once
// The program's beeper: a sine on the default ALSA device.

#include "cards/beeper.h"

#include <memory>
#include <string>

// A sine of the frequency on the default ALSA device. The device is opened
// on the first beep and kept; when it cannot be opened the beeper stays
// silent and tries again only after a while, so a machine without sound
// does not pay the open on every beep.
class AlsaBeeper final : public cards::Beeper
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
