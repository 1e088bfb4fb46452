// orvel-reader-sim: a simulated card reader/writer on a pseudo-terminal, for
// the demo and for trying the program without hardware.

#include "cards/hexpair.h"
#include "protocol.h"
#include "readersim.h"
#include "swapoptions.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>

#ifndef ORVEL_VERSION
#define ORVEL_VERSION "unknown"
#endif

namespace {

constexpr std::string_view kUsage =
    "Usage: orvel-reader-sim [options]\n"
    "Simulates the card reader/writer on a pseudo-terminal and prints its path.\n"
    "Runs until interrupted (SIGINT or SIGTERM).\n"
    "\n"
    "  --link PATH     also make PATH a symlink to the pseudo-terminal\n"
    "  --mode N        reader mode 0..3 (default 0)\n"
    "  --card SPEC     card in the field: mode0:SS:DDDDDDDD | mode1:SSSSSSSS:DDDDDDDD |\n"
    "                  mode2:SSSSSSSSSS:DDDDDDDDDD | blank | none (default none)\n"
    "  --mode1-check1 N\n"
    "                  check constant of a Mode 1 card's page 1: 0..255, or\n"
    "                  0x00..0xFF (default 0x3C)\n"
    "  --mode1-check2 N\n"
    "                  the same for page 2 (default 0xC3)\n"
    "  --mode1-marker1 B\n"
    "                  top bit of page 1's check byte, 0 or 1 (default 0); page 2\n"
    "                  carries the other state. A Mode 1 card whose check bytes\n"
    "                  differ reads as no card; a mode1 --card is made with these.\n"
    "  --serial TEXT   serial number, 8 characters (default 00012345)\n"
    "  --firmware TEXT firmware version it reports (default 01.00-01)\n"
    "  --pace          send answers at the line's byte time\n"
    "  --delay MS      pause before each answer (default 0)\n"
    "  --verbose       log each request to stderr\n"
    "  --help          show this text\n"
    "  --version       show the program's version\n";

struct Options
{
    std::string link;
    int mode = 0;
    std::string card = "none";
    cards::Mode1Format mode1;
    std::optional<std::string> serial;
    std::optional<std::string> firmware;
    bool pace = false;
    int delayMs = 0;
    bool verbose = false;
};

std::optional<int> intIn(std::string_view text, int low, int high)
{
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// A byte in decimal or, after "0x", in hexadecimal (as a reader's format
// sheet gives it).
std::optional<std::uint8_t> byteIn(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X")) {
        const std::string_view digits = text.substr(2);
        if (digits.empty() || digits.size() > 2) return std::nullopt;
        int value = 0;
        for (char c : digits) {
            const int d = cards::HexDigitValue(c);
            if (d < 0) return std::nullopt;
            value = value * 16 + d;
        }
        return static_cast<std::uint8_t>(value);
    }
    const auto value = intIn(text, 0, 255);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// Control bytes shown by name, so a logged frame reads on one line.
std::string printable(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == sim::kRequestStart)
            out += "<TAB>";
        else if (c == sim::kAnswerStart)
            out += "<LF>";
        else if (c == sim::kFrameEnd)
            out += "<CR>";
        else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            out += "<" + sim::HexByte(static_cast<std::uint8_t>(c)) + ">";
        else
            out += c;
    }
    return out;
}

int fail(const std::string &message)
{
    std::cerr << "orvel-reader-sim: " << message << "\n(--help lists the options)\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    sim::SwapOptions swaps;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inlineValue;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        if ((arg == "--help" || arg == "-h") && !inlineValue) {
            std::cout << kUsage << sim::kSwapUsage;
            return 0;
        }
        if (arg == "--version" && !inlineValue) {
            std::cout << "orvel-reader-sim (ORVEL Card Write) " ORVEL_VERSION "\n";
            return 0;
        }
        if (arg == "--pace") {
            opt.pace = true;
        } else if (arg == "--verbose") {
            opt.verbose = true;
        } else if (arg == "--link") {
            const auto v = value();
            if (!v || v->empty()) return fail("--link needs a path");
            opt.link = *v;
        } else if (arg == "--mode") {
            const auto v = value();
            const auto mode = v ? intIn(*v, 0, 3) : std::nullopt;
            if (!mode) return fail("--mode needs a number 0..3");
            opt.mode = *mode;
        } else if (arg == "--card") {
            const auto v = value();
            if (!v) return fail("--card needs a card");
            opt.card = *v;
        } else if (arg == "--mode1-check1" || arg == "--mode1-check2") {
            const auto v = value();
            const auto byte = v ? byteIn(*v) : std::nullopt;
            if (!byte) return fail(arg + " needs a number 0..255 (or 0x00..0xFF)");
            (arg == "--mode1-check1" ? opt.mode1.check1 : opt.mode1.check2) = *byte;
        } else if (arg == "--mode1-marker1") {
            const auto v = value();
            const auto marker = v ? intIn(*v, 0, 1) : std::nullopt;
            if (!marker) return fail("--mode1-marker1 needs 0 or 1");
            opt.mode1.marker1 = *marker == 1;
        } else if (arg == "--serial") {
            opt.serial = value();
            if (!opt.serial) return fail("--serial needs a text");
        } else if (arg == "--firmware") {
            opt.firmware = value();
            if (!opt.firmware) return fail("--firmware needs a text");
        } else if (arg == "--delay") {
            const auto v = value();
            const auto ms = v ? intIn(*v, 0, 60000) : std::nullopt;
            if (!ms) return fail("--delay needs milliseconds 0..60000");
            opt.delayMs = *ms;
        } else if (sim::SwapOptions::Names(arg)) {
            if (const auto problem = swaps.Take(arg, value())) return fail(*problem);
        } else {
            return fail("unknown option " + arg);
        }
    }
    if (const auto problem = swaps.Check()) return fail(*problem);

    // Read once every option is known: a Mode 1 card carries the format's
    // check bytes, whichever comes first on the line.
    const auto card = sim::ParseCardSpec(opt.card, opt.mode1);
    if (!card) return fail("--card: not a card: " + opt.card);

    // The serving thread inherits this mask, so the signals reach sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int status = 0;
    try {
        sim::ReaderSim reader;
        reader.SetMode(opt.mode);
        reader.SetMode1Format(opt.mode1);
        if (card->card)
            reader.SetCard(*card->card);
        else
            reader.RemoveCard();
        if (opt.serial) reader.SetSerial(*opt.serial);
        if (opt.firmware) reader.SetVersion(*opt.firmware);
        reader.SetPacing(opt.pace);
        reader.SetAnswerDelay(opt.delayMs);
        if (opt.verbose) {
            const auto start = sim::Clock::now();
            reader.SetObserver([start](const sim::Request &request, const std::string &answer) {
                char at[32];
                std::snprintf(at, sizeof at, "%9.3f ",
                              std::chrono::duration<double>(request.crArrived - start).count());
                std::string line = at + printable(request.command);
                if (!request.checksumValid) line += " (bad checksum)";
                for (sim::Fault f : request.faults)
                    line += std::string(" [") + sim::FaultName(f) + "]";
                line += answer.empty() ? " -> no answer" : " -> " + printable(answer);
                std::cerr << line << '\n';
            });
        }
        if (swaps.On()) {
            if (opt.verbose) {
                const auto start = sim::Clock::now();
                reader.SetSwapObserver([start](const sim::CardSwap &swap) {
                    std::cerr << sim::DescribeSwap(swap, start) << '\n';
                });
            }
            reader.StartSwaps(swaps.Script());
        }
        if (!opt.link.empty() && !reader.LinkAt(opt.link)) {
            std::cerr << "orvel-reader-sim: cannot make the link " << opt.link
                      << " (an existing file that is no symlink is never replaced)\n";
            return 1;
        }
        std::cout << reader.DevicePath() << std::endl;

        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception &e) {
        std::cerr << "orvel-reader-sim: " << e.what() << '\n';
        status = 1;
    }
    return status;
}
