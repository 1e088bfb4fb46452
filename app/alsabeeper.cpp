#include "app/alsabeeper.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#ifdef ORVEL_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <mutex>
#endif

namespace {

using Clock = std::chrono::steady_clock;

void WaitUntil(Clock::time_point deadline)
{
    const auto now = Clock::now();
    if (now < deadline) std::this_thread::sleep_for(deadline - now);
}

#ifdef ORVEL_HAVE_ALSA
constexpr unsigned kRate = 48000;
constexpr unsigned kLatencyUs = 50000;
constexpr double kAmplitude = 0.3 * 32767;
constexpr int kFadeMs = 4; // ramps at both ends keep the tone free of clicks
constexpr auto kRetryAfter = std::chrono::seconds(30);

// ALSA reports every failed open on stderr; the beeper falls back to
// silence on its own and has nothing to tell the operator.
extern "C" void SilentAlsaErrors(const char *, int, const char *, int, const char *, ...) {}
#endif

} // namespace

struct AlsaBeeper::Device
{
    std::string name;
    int played = 0;
#ifdef ORVEL_HAVE_ALSA
    snd_pcm_t *pcm = nullptr;
    Clock::time_point nextTry{};

    bool open()
    {
        if (pcm) return true;
        if (Clock::now() < nextTry) return false;
        static std::once_flag quiet;
        std::call_once(quiet, [] { snd_lib_error_set_handler(SilentAlsaErrors); });
        // Opened non-blocking so a busy device cannot hang the window, then
        // switched to blocking writes.
        if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0 ||
            snd_pcm_nonblock(pcm, 0) < 0 ||
            snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                               kLatencyUs) < 0) {
            close();
            nextTry = Clock::now() + kRetryAfter;
            return false;
        }
        return true;
    }

    void close()
    {
        if (pcm) snd_pcm_close(pcm);
        pcm = nullptr;
    }

    bool play(int hz, int ms)
    {
        const std::size_t frames = std::size_t(kRate) * std::size_t(ms) / 1000;
        const std::size_t fade = std::min(frames / 2, std::size_t(kRate) * kFadeMs / 1000);
        std::vector<short> samples(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            double gain = 1.0;
            if (i < fade) gain = double(i) / double(fade);
            if (frames - i <= fade) gain = double(frames - i - 1) / double(fade);
            samples[i] =
                short(kAmplitude * gain * std::sin(2 * std::numbers::pi * hz * double(i) / kRate));
        }
        const short *p = samples.data();
        snd_pcm_uframes_t left = frames;
        while (left > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, p, left);
            if (n < 0) n = snd_pcm_recover(pcm, int(n), 1);
            if (n < 0) {
                close();
                return false;
            }
            p += n;
            left -= snd_pcm_uframes_t(n);
        }
        // Drain returns when the last sample has been played; prepare makes
        // the kept device ready for the next tone.
        snd_pcm_drain(pcm);
        snd_pcm_prepare(pcm);
        ++played;
        return true;
    }
#endif
};

AlsaBeeper::AlsaBeeper(std::string device) : m_device(std::make_unique<Device>())
{
    m_device->name = std::move(device);
}

int AlsaBeeper::TonesPlayed() const
{
    return m_device->played;
}

AlsaBeeper::~AlsaBeeper()
{
#ifdef ORVEL_HAVE_ALSA
    m_device->close();
#endif
}

void AlsaBeeper::Beep(int hz, int ms)
{
    if (ms <= 0) return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
#ifdef ORVEL_HAVE_ALSA
    // Audible range only; anything else is a silent pause of the same length.
    if (hz >= 20 && hz <= 20000 && m_device->open()) m_device->play(hz, ms);
#else
    (void)hz;
#endif
    WaitUntil(deadline);
}
