// orvel-reader-sim: a simulated card reader/writer on a pseudo-terminal, for
// the demo, for trying the program without hardware, and for runs that
// judge a program by the cards it leaves.

#include "cardlog.h"
#include "cmdline/cmdline.h"
#include "options.h"
#include "protocol.h"
#include "readersim.h"

#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>

#ifndef ORVEL_VERSION
#define ORVEL_VERSION "unknown"
#endif

namespace {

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

// The --cards-log file: whole lines, each on its way to the file before the
// next card is dealt with, so that a run killed at any moment leaves every
// line it wrote. Cards leave the field one at a time, in the order they
// came, so the n-th card told is the n-th of ReaderSim::Cards().
class CardsLog
{
  public:
    explicit CardsLog(sim::Clock::time_point start) : m_start(start) {}
    ~CardsLog()
    {
        if (m_file) std::fclose(m_file);
    }
    bool open(const std::string &path)
    {
        m_file = std::fopen(path.c_str(), "a");
        return m_file != nullptr;
    }
    // A card left the field.
    void left(const sim::PhysicalCard &card)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_finished) write(card);
    }
    // The end: the cards not told yet (one may have left just now) and the
    // card in the field.
    void finish(const std::vector<sim::PhysicalCard> &cards)
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        for (std::size_t n = m_told; n < cards.size(); ++n)
            write(cards[n]);
    }

  private:
    void write(const sim::PhysicalCard &card)
    {
        ++m_told;
        if (!m_file) return;
        const std::string line = sim::CardsLogLine(card, m_start, sim::Clock::now()) + '\n';
        std::fputs(line.c_str(), m_file);
        std::fflush(m_file);
    }

    const sim::Clock::time_point m_start;
    std::mutex m_mutex;
    std::FILE *m_file = nullptr;
    std::size_t m_told = 0;
    bool m_finished = false;
};

// Seeds of the fault generators, apart from each other and from the
// operator's, all from the one --seed.
constexpr std::uint32_t kNoCardSalt = 0x4E4F4341; // "NOCA"
constexpr std::uint32_t kSpellSalt = 0x5350454C;  // "SPEL"

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const sim::ParsedOptions parsed = sim::ParseOptions(arguments);
    switch (parsed.outcome) {
    case sim::ParsedOptions::Outcome::Help:
        std::cout << sim::kHelp;
        return 0;
    case sim::ParsedOptions::Outcome::Version:
        std::cout << "orvel-reader-sim (ORVEL Card Write) " ORVEL_VERSION "\n";
        return 0;
    case sim::ParsedOptions::Outcome::Usage:
        std::cerr << "orvel-reader-sim: "
                  << cmdline::UsageErrorLine(QString::fromStdString(parsed.problem)).toStdString()
                  << '\n';
        return cmdline::kUsageStatus;
    case sim::ParsedOptions::Outcome::Run:
        break;
    }
    const sim::SimOptions &opt = parsed.options;

    const auto start = sim::Clock::now();
    CardsLog cardsLog(start);
    if (!opt.cardsLog.empty() && !cardsLog.open(opt.cardsLog)) {
        std::cerr << "orvel-reader-sim: cannot open the cards log " << opt.cardsLog << ": "
                  << std::strerror(errno) << '\n';
        return 1;
    }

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
        if (opt.card)
            reader.SetCard(*opt.card);
        else
            reader.RemoveCard();
        if (opt.serial) reader.SetSerial(*opt.serial);
        if (opt.firmware) reader.SetVersion(*opt.firmware);
        reader.SetPacing(opt.pace);
        reader.SetAnswerDelay(opt.delayMs);
        if (opt.noCardChance > 0.0)
            reader.AddRandomFault(sim::Fault::NoCard, sim::Match::Exact("K01G0"), opt.noCardChance,
                                  opt.seed ^ kNoCardSalt);
        if (opt.silentChance > 0.0)
            reader.SetSilentSpells(opt.silentChance, opt.silentMs, opt.seed ^ kSpellSalt);
        if (opt.verbose) {
            reader.SetObserver([start](const sim::Request &request, const std::string &answer) {
                char at[32];
                std::snprintf(at, sizeof at, "%9.3f ",
                              std::chrono::duration<double>(request.crArrived - start).count());
                std::string line = at + printable(request.command);
                if (!request.checksumValid) line += " (bad checksum)";
                if (request.silentSpell)
                    line += " [silent spell]";
                else
                    for (sim::Fault f : request.faults)
                        line += std::string(" [") + sim::FaultName(f) + "]";
                line += answer.empty() ? " -> no answer" : " -> " + printable(answer);
                std::cerr << line << '\n';
            });
            reader.SetSwapObserver([start](const sim::CardSwap &swap) {
                std::cerr << sim::DescribeSwap(swap, start) << '\n';
            });
        }
        if (!opt.cardsLog.empty()) {
            reader.SetCardObserver(
                [&cardsLog](const sim::PhysicalCard &card) { cardsLog.left(card); });
        }
        if (opt.swap) reader.StartSwaps(opt.script);
        if (!opt.link.empty() && !reader.LinkAt(opt.link)) {
            std::cerr << "orvel-reader-sim: cannot make the link " << opt.link
                      << sim::Pty::LinkProblem(opt.link) << '\n';
            return 1;
        }
        std::cout << reader.DevicePath() << std::endl;

        int received = 0;
        sigwait(&stopSignals, &received);

        reader.StopSwaps();
        if (!opt.cardsLog.empty()) cardsLog.finish(reader.Cards());
    } catch (const std::exception &e) {
        std::cerr << "orvel-reader-sim: " << e.what() << '\n';
        status = 1;
    }
    return status;
}
