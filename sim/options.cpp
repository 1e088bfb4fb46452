/*
 * Turns the simulator's command line into SimOptions. ParseOptions registers help, the flags and
 * every valued option in kNeeds, then lets cmdline::ParseCommandLine parse the arguments. It hands
 * each value, in the order given, to a Reader that checks it and stores it. Reader::finish then
 * builds the cards, whose Mode 1 check bytes may come from anywhere on the line, copies the seed
 * into the script and rejects options that need others. Any problem gives Outcome::Usage with a
 * one-line message naming the option; help and version return before any value is checked.
 */
#include "options.h"

#include "cards/hexpair.h"
#include "cmdline/cmdline.h"
#include "simcard.h"

#include <QCommandLineParser>

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

namespace sim {

// Printed for --help. The ranges it names match the limits checked below, so change both together.
const char *const kHelp =
    "Usage: orvel-reader-sim [options]\n"
    "Simulates the card reader/writer on a pseudo-terminal and prints its path.\n"
    "Runs until SIGINT, SIGTERM or SIGHUP, each of which ends it cleanly: the\n"
    "links it made are removed and the card still in the field goes to the\n"
    "cards log. Exit status: 0 after such an end, 1 when no pseudo-terminal,\n"
    "link or cards log could be made, 2 for a wrong command line.\n"
    "\n"
    "  --link PATH     also make PATH a symlink to the pseudo-terminal\n"
    "  --mode N        reader mode 0..3 (default 0)\n"
    "  --card SPEC     card in the field: mode0:SS:DDDDDDDD |\n"
    "                  mode1:SSSSSSSS:DDDDDDDD | mode2:SSSSSSSSSS:DDDDDDDDDD |\n"
    "                  blocks:B0,B1,...,B7 (eight blocks of 8 hex digits) |\n"
    "                  blank | none (default none)\n"
    "  --mode1-check1 N\n"
    "                  check constant of a Mode 1 card's page 1: 0..255, or\n"
    "                  0x00..0xFF (default 0x3C)\n"
    "  --mode1-check2 N\n"
    "                  the same for page 2 (default 0xC3)\n"
    "  --mode1-marker1 B\n"
    "                  top bit of page 1's check byte, 0 or 1 (default 0); page 2\n"
    "                  carries the other state. A Mode 1 card whose check bytes\n"
    "                  differ reads as no card; a mode1 card of --card or\n"
    "                  --used-card is made with these.\n"
    "  --serial TEXT   serial number, 8 characters (default 00012345)\n"
    "  --firmware TEXT firmware version it reports (default 01.00-01)\n"
    "  --pace          send answers at the line's byte time\n"
    "  --delay MS      pause before each answer (default 0)\n"
    "  --verbose       log each request, and each card placed or taken away, to\n"
    "                  stderr\n"
    "  --cards-log FILE\n"
    "                  append one line to FILE for each card taken out of the\n"
    "                  field, and at the end for the card still in it: card\n"
    "                  number, blocks as placed and as they are, writes stored,\n"
    "                  and its faults\n"
    "  --help          show this text\n"
    "  --version       show the program's version\n"
    "\n"
    "Faults, drawn from --seed:\n"
    "  --no-card-chance P\n"
    "                  chance 0..1 that a read of block 0 (the presence probe) is\n"
    "                  answered as if the field were empty; the card stays\n"
    "  --silent-chance P\n"
    "                  chance 0..1 per request that the reader falls silent: it\n"
    "                  answers nothing for --silent-ms, then answers again\n"
    "  --silent-ms MS  how long a silent spell lasts, 1..600000 (default 2500)\n"
    "  --seed N        seed of every chance, 0..4294967295 (default 1)\n"
    "\n"
    "A scripted operator who swaps cards (on with --swap; --verbose logs each swap):\n"
    "  --swap MS       place a new blank card MS after the last one was taken away,\n"
    "                  and MS after the start when the field is empty (0..600000)\n"
    "  --hold MS       take a card away MS after its read-back, or after the first\n"
    "                  block-0 read that follows a read of it that did not write it\n"
    "                  (0..600000; default 300, in mode 3 600)\n"
    "  --cards N       place N cards, then leave the field empty (default: no end)\n"
    "  --refuse-chance P\n"
    "                  chance 0..1 that a new card refuses writes to one block\n"
    "  --used-chance P chance 0..1 that a new card already carries an ID\n"
    "  --used-card SPEC\n"
    "                  such a card, as for --card but not none; repeated: taken in\n"
    "                  turn (default: a copy of the last card written)\n"
    "  --lift-chance P chance 0..1 that a new card is taken away in the middle of\n"
    "                  its write: right after one of its blocks, or before the\n"
    "                  read-back\n"
    "  --lift N:K      take card N away right after the write of its block K;\n"
    "  --lift N:read-back\n"
    "                  or after its last block, before the read-back; repeatable,\n"
    "                  card 0 being the card of --card\n";

namespace {

// These are the upper bounds passed to wholeNumber. kMaxSeed is the largest 32-bit unsigned value,
// so the cast to std::uint32_t for --seed cannot wrap; kMaxCards and kMaxMs fit in an int.
constexpr long long kMaxDelayMs = 60000;
constexpr long long kMaxMs = 600000;
constexpr long long kMaxCards = 1000000;
constexpr long long kMaxSeed = 4294967295;

// What each option that takes a value needs, as a usage line says it
// ("--delay: needs milliseconds 0..60000", "--delay: '1.5' is not
// milliseconds 0..60000").
const std::map<QString, const char *> kNeeds = {
    {"link", "a path"},
    {"mode", "a number 0..3"},
    {"card", "a card: mode0:SS:DDDDDDDD, mode1:SSSSSSSS:DDDDDDDD, mode2:S10:D10, "
             "blocks:B0,...,B7, blank or none"},
    {"mode1-check1", "a number 0..255 (or 0x00..0xFF)"},
    {"mode1-check2", "a number 0..255 (or 0x00..0xFF)"},
    {"mode1-marker1", "0 or 1"},
    {"serial", "8 characters, such as 00012345"},
    {"firmware", "a text"},
    {"delay", "milliseconds 0..60000"},
    {"cards-log", "a file name"},
    {"no-card-chance", "a chance 0..1, such as 0.05"},
    {"silent-chance", "a chance 0..1, such as 0.05"},
    {"silent-ms", "milliseconds 1..600000"},
    {"seed", "a number 0..4294967295"},
    {"swap", "milliseconds 0..600000"},
    {"hold", "milliseconds 0..600000"},
    {"cards", "a number of cards 0..1000000"},
    {"refuse-chance", "a chance 0..1, such as 0.05"},
    {"used-chance", "a chance 0..1, such as 0.05"},
    {"used-card", "a card: mode0:SS:DDDDDDDD, mode1:SSSSSSSS:DDDDDDDD, mode2:S10:D10, "
                  "blocks:B0,...,B7 or blank"},
    {"lift-chance", "a chance 0..1, such as 0.05"},
    {"lift", "CARD:BLOCK or CARD:read-back, such as 3:1"},
};
// Options that take no value; help is added separately, together with its short name h.
const char *const kFlags[] = {"pace", "verbose", "version"};
// Given again, each occurrence counts; any other option is given once.
const QStringList kRepeatable = {QStringLiteral("used-card"), QStringLiteral("lift")};
// The options that mean nothing without the operator.
const char *const kOperatorOptions[] = {"hold",      "cards",       "refuse-chance", "used-chance",
                                        "used-card", "lift-chance", "lift"};

// Decimal digits only: no sign, no spaces.
std::optional<long long> wholeNumber(std::string_view text, long long low, long long high)
{
    unsigned long long value = 0;
    const char *end = text.data() + text.size();
    // from_chars into an unsigned type accepts neither a sign nor leading spaces, so '-5', '+5'
    // and ' 5' all fail. A value too big for unsigned long long returns an error.
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // Empty text fails, and so does any leftover tail, such as the '.5' of '1.5'.
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    // Comparing as unsigned is correct here because every caller passes bounds of zero or more.
    if (value < static_cast<unsigned long long>(low) ||
        value > static_cast<unsigned long long>(high))
        return std::nullopt;
    return static_cast<long long>(value);
}

// A byte in decimal or, after "0x", in hexadecimal (as a reader's format
// sheet gives it).
std::optional<std::uint8_t> byteIn(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X")) {
        const std::string_view digits = text.substr(2);
        // Only one or two hex digits are allowed, so the value always fits in a byte: '0x3C' gives
        // 3 * 16 + 12 = 60, while '0x' and '0x100' fail.
        if (digits.empty() || digits.size() > 2) return std::nullopt;
        int value = 0;
        for (char c : digits) {
            const int d = cards::HexDigitValue(c);
            if (d < 0) return std::nullopt;
            value = value * 16 + d;
        }
        return static_cast<std::uint8_t>(value);
    }
    const auto value = wholeNumber(text, 0, 255);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// "0", "1", "0.25", ".5", "1.0": digits with at most one point, 0..1.
std::optional<double> chance(std::string_view text)
{
    int digits = 0;
    int points = 0;
    // The character filter rejects signs, exponents and spaces before from_chars sees them, so no
    // negative value can get through.
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    // '.' alone has no digit, and '1.2.3' has two points.
    if (digits == 0 || points > 1) return std::nullopt;
    double value = 0.0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // '1.5' passes the filter and parses, but fails here because it lies above 1.
    if (error != std::errc() || at != end || value > 1.0) return std::nullopt;
    return value;
}

// "3:1" or "3:read-back".
std::optional<std::pair<int, LiftPoint>> liftIn(std::string_view text)
{
    // Splits at the first colon: '3:1' gives card 3 after block 1, while '3:' and '3' fail.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto card = wholeNumber(text.substr(0, colon), 0, kMaxCards);
    const std::string_view at = text.substr(colon + 1);
    if (!card) return std::nullopt;
    // The literal is checked before the block number, which accepts only 0..7.
    if (at == "read-back") return std::pair{static_cast<int>(*card), LiftPoint::BeforeReadBack()};
    const auto block = wholeNumber(at, 0, 7);
    if (!block) return std::nullopt;
    return std::pair{static_cast<int>(*card), LiftPoint::AfterBlock(static_cast<int>(*block))};
}

// Writes each value straight into the options it was given, and keeps the card specs as text in
// m_card and m_usedCards until finish.
class Reader
{
  public:
    explicit Reader(SimOptions &options) : m_o(options) {}

    // Takes one option given with a value; the problem when the value is
    // not one it takes.
    std::optional<std::string> take(const QString &name, const QString &value)
    {
        const std::string text = value.toStdString();
        const std::string option = "--" + name.toStdString();
        // For --mode 5 the problem reads '--mode: ', then the quoted value, then ' is not a number
        // 0..3'. kNeeds.at finds every name, since ParseOptions passes only names found in kNeeds.
        auto bad = [&] {
            return option + ": " + cmdline::Quote(value).toStdString() + " is not " +
                   kNeeds.at(name);
        };
        // --link, and --cards-log below, refuse an empty path.
        if (name == "link") {
            if (text.empty()) return bad();
            m_o.link = text;
        } else if (name == "mode") {
            const auto mode = wholeNumber(text, 0, 3);
            if (!mode) return bad();
            m_o.mode = static_cast<int>(*mode);
        } else if (name == "card") {
            // Kept as text and checked in finish, since --mode1-check1, --mode1-check2 or
            // --mode1-marker1 may come after it.
            m_card = text; // made once the Mode 1 format is known
        } else if (name == "mode1-check1" || name == "mode1-check2") {
            const auto byte = byteIn(text);
            if (!byte) return bad();
            (name == "mode1-check1" ? m_o.mode1.check1 : m_o.mode1.check2) = *byte;
        } else if (name == "mode1-marker1") {
            const auto marker = wholeNumber(text, 0, 1);
            if (!marker) return bad();
            m_o.mode1.marker1 = *marker == 1;
        } else if (name == "serial") {
            // The answer's field is 8 characters, and a control byte would
            // break its frame.
            if (text.size() != 8 ||
                std::ranges::any_of(text, [](char c) { return c <= ' ' || c > '~'; }))
                return bad();
            m_o.serial = text;
        } else if (name == "firmware") {
            // Any text is taken, an empty one included.
            m_o.firmware = text;
        } else if (name == "delay") {
            const auto ms = wholeNumber(text, 0, kMaxDelayMs);
            if (!ms) return bad();
            // The delay is capped at 60 seconds, a tenth of the other times.
            m_o.delayMs = static_cast<int>(*ms);
        } else if (name == "cards-log") {
            if (text.empty()) return bad();
            m_o.cardsLog = text;
        } else if (name == "silent-ms") {
            // Starts at 1, so a silent spell always lasts a while.
            const auto ms = wholeNumber(text, 1, kMaxMs);
            if (!ms) return bad();
            m_o.silentMs = static_cast<int>(*ms);
        } else if (name == "seed") {
            const auto seed = wholeNumber(text, 0, kMaxSeed);
            if (!seed) return bad();
            m_o.seed = static_cast<std::uint32_t>(*seed);
            // Remembered for finish, which rejects a seed when there is nothing to draw from.
            m_seedGiven = true;
        } else if (name == "swap" || name == "hold") {
            const auto ms = wholeNumber(text, 0, kMaxMs);
            if (!ms) return bad();
            // --swap both sets the pause and turns the operator on; --hold only replaces the
            // mode's default hold.
            if (name == "swap") {
                m_o.script.swap = std::chrono::milliseconds(*ms);
                m_o.swap = true;
            } else {
                m_o.script.hold = std::chrono::milliseconds(*ms);
            }
        } else if (name == "cards") {
            const auto n = wholeNumber(text, 0, kMaxCards);
            if (!n) return bad();
            m_o.script.cards = static_cast<int>(*n);
        } else if (name.endsWith("-chance")) {
            const auto p = chance(text);
            if (!p) return bad();
            if (name == "no-card-chance") m_o.noCardChance = *p;
            if (name == "silent-chance") m_o.silentChance = *p;
            if (name == "refuse-chance") m_o.script.refuseChance = *p;
            if (name == "used-chance") m_o.script.usedChance = *p;
            if (name == "lift-chance") m_o.script.liftChance = *p;
        } else if (name == "used-card") {
            // Checked here so that a bad spec is reported at its own option, then built again in
            // finish with the final Mode 1 format. 'none' is refused because a used card must be a
            // card.
            if (text == "none" || !ParseCardSpec(text)) return bad();
            m_usedCards.push_back(text);
        } else if (name == "lift") {
            const auto lift = liftIn(text);
            if (!lift) return bad();
            // A later --lift for the same card replaces the earlier one.
            m_o.script.lifts[lift->first] = lift->second;
        }
        return std::nullopt;
    }

    // Once every option is known: a Mode 1 card carries the format's check
    // bytes, whichever comes first on the line.
    std::optional<std::string> finish(const std::vector<QString> &given)
    {
        // m_card stays 'none' unless --card was given.
        const auto card = ParseCardSpec(m_card, m_o.mode1);
        if (!card)
            return "--card: " + cmdline::Quote(QString::fromStdString(m_card)).toStdString() +
                   " is not " + kNeeds.at("card");
        m_o.card = card->card;
        for (const std::string &text : m_usedCards)
            m_o.script.usedCards.push_back(*ParseCardSpec(text, m_o.mode1)->card);
        // The operator draws from the same seed as the faults.
        m_o.script.seed = m_o.seed;

        // Without --swap, the problem names the first operator option given, in command-line
        // order.
        if (!m_o.swap) {
            for (const QString &name : given)
                for (const char *needsSwap : kOperatorOptions)
                    if (name == QLatin1String(needsSwap))
                        return "--" + name.toStdString() + ": needs --swap";
        }
        // For example, '--seed 7' alone is a usage error, and so is '--seed 7 --no-card-chance 0'.
        if (m_seedGiven && !m_o.swap && m_o.noCardChance == 0.0 && m_o.silentChance == 0.0)
            return "--seed: needs --swap or a chance to draw from";
        return std::nullopt;
    }

  private:
    SimOptions &m_o;
    std::string m_card = "none";
    std::vector<std::string> m_usedCards;
    bool m_seedGiven = false;
};

} // namespace

ParsedOptions ParseOptions(const QStringList &arguments)
{
    ParsedOptions parsed;
    // Sets the outcome and the problem, and returns a copy of parsed for an early return.
    auto usage = [&](std::string problem) {
        parsed.outcome = ParsedOptions::Outcome::Usage;
        parsed.problem = std::move(problem);
        return parsed;
    };

    // Help is known as both -h and --help.
    QList<QCommandLineOption> options{
        QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")})};
    for (const char *flag : kFlags)
        options.append(QCommandLineOption(QString::fromLatin1(flag)));
    for (const auto &[name, need] : kNeeds)
        options.append(QCommandLineOption(name, QString(), QStringLiteral("value")));
    QCommandLineParser parser;
    // arguments.mid(1) drops the program's name. The lambda gives the text for an option left
    // without its value, such as 'needs milliseconds 0..600000' for --swap, and an empty string
    // for a name not in kNeeds.
    const QString malformed = cmdline::ParseCommandLine(
        parser, options, arguments.mid(1),
        [](const QString &name) {
            const auto need = kNeeds.find(name);
            return need == kNeeds.end() ? QString()
                                        : QStringLiteral("needs ") + QLatin1String(need->second);
        },
        kRepeatable);
    if (!malformed.isEmpty()) return usage(malformed.toStdString());
    // Positional words are refused, and only the first one is named.
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("%1: unexpected argument")
                         .arg(cmdline::Quote(parser.positionalArguments().constFirst()))
                         .toStdString());
    // Help wins over version, and neither looks at the values of other options.
    if (parser.isSet("help")) {
        parsed.outcome = ParsedOptions::Outcome::Help;
        return parsed;
    }
    if (parser.isSet("version")) {
        parsed.outcome = ParsedOptions::Outcome::Version;
        return parsed;
    }

    // In the order given, each value with its own occurrence (an option
    // meant to repeat takes each in turn).
    Reader reader(parsed.options);
    // optionNames lists each occurrence in the order found, so seen[name] picks the value of that
    // occurrence: '--lift 1:0 --lift 2:read-back' takes index 0, then index 1.
    std::map<QString, qsizetype> seen;
    std::vector<QString> given;
    for (const QString &name : parser.optionNames()) {
        // Every option is recorded, valueless ones too, for the --swap check in finish.
        given.push_back(name);
        if (name == "pace") parsed.options.pace = true;
        if (name == "verbose") parsed.options.verbose = true;
        // Valueless options stop here.
        if (!kNeeds.contains(name)) continue;
        const QString value = parser.values(name).at(seen[name]++);
        // The first bad value ends parsing.
        if (auto problem = reader.take(name, value)) return usage(std::move(*problem));
    }
    if (auto problem = reader.finish(given)) return usage(std::move(*problem));
    return parsed;
}

} // namespace sim
