#pragma once
// A millisecond clock of 32 bits that wraps; elapsed times are taken as
// (now - start) in uint32 arithmetic, which survives the wrap.

#include <chrono>
#include <cstdint>

namespace comms {

inline std::uint32_t TickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace comms
