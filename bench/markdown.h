#pragma once
// The pieces every section of the results is written with.

#include <cstdio>
#include <string>

namespace bench {

// v with that many decimals.
inline std::string Fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A target's cell: "met", or "**missed**" to stand out.
inline std::string Verdict(bool met)
{
    return met ? "met" : "**missed**";
}

} // namespace bench
