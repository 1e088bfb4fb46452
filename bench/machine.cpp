/*
 * Describes the host for the report header by reading Linux /proc files and uname: the load
 * average, one line naming cores, processor, kernel and Qt, and a count of sound cards. Each
 * function stands alone and none keeps state.
 */
#include "bench/machine.h"

#include "bench/markdown.h"

#include <QtGlobal>

#include <cctype>
#include <fstream>
#include <thread>

#include <sys/utsname.h>

namespace bench {
namespace {

// Returns the first line that starts with prefix, or an empty string when none does or the file
// cannot be opened.
std::string ReadFirstLine(const char *path, const char *prefix)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return line;
    return {};
}

} // namespace

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    // When /proc/loadavg cannot be read, the failed extractions leave zeros, giving "0.00, 0.00,
    // 0.00".
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    return Fixed(one, 2) + ", " + Fixed(five, 2) + ", " + Fixed(fifteen, 2);
}

std::string MachineName()
{
    utsname u{};
    uname(&u);
    std::string cpu = ReadFirstLine("/proc/cpuinfo", "model name");
    // Skips the colon and the space after it, so "model name : X" becomes "X"; with no cpuinfo
    // line the processor part stays empty.
    if (const auto colon = cpu.find(':'); colon != std::string::npos) cpu = cpu.substr(colon + 2);
    return std::to_string(std::thread::hardware_concurrency()) + " cores, " + cpu + ", Linux " +
           u.release + ", Qt " + qVersion();
}

std::string SoundDevices()
{
    std::ifstream in("/proc/asound/cards");
    std::string line;
    int cards = 0;
    // " 0 [PCH            ]: HDA-Intel - ..." starts each card's entry.
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(' ');
        if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first])) &&
            line.find(" [", first) != std::string::npos)
            ++cards;
    }
    return cards ? std::to_string(cards) + " sound card(s) on this machine"
                 : std::string("this machine has no sound device");
}

} // namespace bench
