#pragma once
// Wall-clock and CPU time, in milliseconds.

#include <chrono>

#include <sys/resource.h>

namespace bench {

using Clock = std::chrono::steady_clock;

template <typename Rep, typename Period> double Ms(std::chrono::duration<Rep, Period> d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// User and system time so far of who: RUSAGE_SELF or RUSAGE_THREAD.
inline double CpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3 +
           (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e3;
}

} // namespace bench
