/*
 * Turns the station's command-line words into Options. It first registers each entry of kOptions,
 * plus -h/--help, and lets ParseCommandLine split the line. Then it checks the values in a fixed
 * order and returns at the first problem an Options that carries only a UsageError and its
 * message. Once the line parses, --help and --version win over every later check. Modes 0-2 take
 * --site, --data and --step and refuse --copy and --blocks; Mode 3 takes exactly one of --copy and
 * --blocks and refuses the ID options. --count is held below the step's period, so a run cannot
 * come round to its first ID.
 */
#include "station/options.h"

#include "cards/commandset.h"
#include "link/comname.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <numeric>

namespace station {

namespace {

// Mode 3's --blocks: eight blocks, B0 to B7, of 8 hex digits each.
constexpr int kBlockCount = 8;
constexpr int kBlockDigits = 8;
// Longest desk name, counted as QString counts it, in UTF-16 code units.
constexpr int kMaxDesk = 64;

// One option as handed to the parser: its long name, and the name shown for its value.
struct OptionSpec
{
    const char *name;
    const char *valueName; // nullptr: a flag
};

// Registered in this order after -h/--help; an entry with a value name takes a value, one without
// is a flag.
constexpr OptionSpec kOptions[] = {
    {"port", "COMn|DEVICE"}, {"line", "SETTINGS"}, {"mode", "0|1|2|3"},  {"site", "HEX"},
    {"data", "HEX"},         {"step", "N"},        {"count", "N"},       {"ledger", "TARGET"},
    {"desk", "NAME"},        {"report", "FILE"},   {"blocks", "B0"},     {"json", nullptr},
    {"quiet", nullptr},      {"copy", nullptr},    {"version", nullptr},
};

// The options that may be given more than once, each occurrence counting:
// none yet (--port, once the station drives several readers).
const QStringList kRepeatable;

QString Number(qint64 n)
{
    return QString::number(n);
}

// Only command and usageError are set; every other field keeps its default.
Options Usage(const QString &what)
{
    Options o;
    o.command = Command::UsageError;
    o.usageError = what;
    return o;
}

// The pattern alone also matches the empty text, so the length test carries the count: "1a2B" with
// 4 is true, "1a2" with 4 is false, "12G4" with 4 is false.
bool IsHex(const QString &text, qsizetype digits)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    return text.size() == digits && hex.match(text).hasMatch();
}

// Plain decimal digits within low..high.
std::optional<qint64> Decimal(const QString &text, qint64 low, qint64 high)
{
    // At most 18 digits, so toLongLong cannot overflow a qint64; no sign or spaces, so "+5" and "
    // 5" are refused, while "007" reads as 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value < low || value > high) return std::nullopt;
    return value;
}

// IDs a step visits before it comes back to the first: the stepped digits
// are 32 bits and wrap without carry.
qint64 StepPeriod(int step)
{
    // 2^32 over gcd(step, 2^32): step 1 or any odd step visits all 4294967296 values, step 6 (gcd
    // 2) visits 2147483648, step 8 visits 536870912.
    constexpr qint64 kWrap = qint64(1) << 32;
    return kWrap / std::gcd(qint64(step), kWrap);
}

// An empty return means the text is accepted; *comNumber is set only for a COM name in range and
// is left untouched for auto or a path.
QString CheckPort(const QString &text, int *comNumber)
{
    if (text == QLatin1String(kAutoPort)) return {};
    const comms::ComNameParse com = comms::ParseComName(text);
    switch (com.kind) {
    case comms::ComNameParse::Kind::Com:
        *comNumber = com.number;
        return {};
    case comms::ComNameParse::Kind::OutOfRange:
        return QStringLiteral("--port: %1 is outside COM%2..COM%3; give the device path "
                              "instead, for example --port /dev/ttyUSB0")
            .arg(Quote(text), Number(comms::kFirstCom), Number(comms::kLastCom));
    // Not a COM name at all: the text still has the path test below.
    case comms::ComNameParse::Kind::NotCom:
        break;
    }
    // Only the leading '/' is checked; the device is not opened or looked up here.
    if (!text.startsWith(u'/'))
        return QStringLiteral("--port: %1 is neither a COM name (COM%2..COM%3) nor an absolute "
                              "device path such as /dev/ttyUSB0, nor auto")
            .arg(Quote(text), Number(comms::kFirstCom), Number(comms::kLastCom));
    return {};
}

// The eight blocks of --blocks: one argument may hold several, separated by
// spaces.
QString CheckBlocks(const QStringList &tokens, QStringList *blocks)
{
    // The count is checked first, so a list of seven is reported as a count and not as a bad
    // block.
    if (tokens.size() != kBlockCount)
        return QStringLiteral("--blocks: needs eight blocks of 8 hex digits, B0 to B7; %1 given")
            .arg(tokens.size());
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (!IsHex(tokens[i], kBlockDigits))
            return QStringLiteral("--blocks: block %1 %2 is not 8 hex digits")
                .arg(i)
                .arg(Quote(tokens[i]));
        // Stored in upper case: "0a1b2c3d" becomes "0A1B2C3D".
        blocks->append(tokens[i].toUpper());
    }
    return {};
}

} // namespace

QString DeskNameProblem(const QString &text)
{
    // Refused when empty, longer than kMaxDesk, holding any control character such as a tab or
    // newline, or with white space at either end; inner spaces pass, so "Desk 2" is a name and "
    // Desk 2" is not.
    bool control = false;
    for (const QChar c : text)
        control = control || c.category() == QChar::Other_Control;
    if (text.isEmpty() || text.size() > kMaxDesk || control || text.trimmed() != text)
        return QStringLiteral("--desk: %1 is no desk name: 1 to %2 characters, no control "
                              "characters, no spaces around")
            .arg(Quote(text), Number(kMaxDesk));
    return {};
}

Options ParseOptions(const QStringList &args)
{
    // Help is the only option with a short name; every other option is known by its long name
    // alone.
    QList<QCommandLineOption> options{
        QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")})};
    for (const OptionSpec &spec : kOptions) {
        QCommandLineOption option(QString::fromLatin1(spec.name));
        if (spec.valueName) option.setValueName(QString::fromLatin1(spec.valueName));
        options.append(option);
    }
    QCommandLineParser parser;
    // The lambda gives --blocks a note on what it needs and every other name none; a non-empty
    // result is the whole message for a malformed line.
    const QString malformed = ParseCommandLine(
        parser, options, args,
        [](const QString &name) {
            return name == QStringLiteral("blocks")
                       ? QStringLiteral("needs eight blocks of 8 hex digits, B0 to B7")
                       : QString();
        },
        kRepeatable);
    if (!malformed.isEmpty()) return Usage(malformed);
    const auto has = [&](const char *name) { return parser.isSet(QLatin1String(name)); };
    const auto value = [&](const char *name) { return parser.value(QLatin1String(name)); };
    // --blocks' eight may follow it as arguments of their own.
    const QStringList positional = parser.positionalArguments();
    // Loose words are let through only beside --blocks, whose eight blocks may follow it; in Modes
    // 0-2 that --blocks is refused further down anyway.
    if (!positional.isEmpty() && !has("blocks"))
        return Usage(QStringLiteral("%1: unexpected argument").arg(Quote(positional.first())));

    Options o;
    // Checked before --port and --mode, so "--help" alone is enough.
    if (has("help")) {
        o.command = Command::Help;
        return o;
    }
    if (has("version")) {
        o.command = Command::Version;
        return o;
    }

    if (!has("port"))
        return Usage(QStringLiteral("--port: missing; give COMn or the reader's device path"));
    o.port = value("port");
    if (const QString why = CheckPort(o.port, &o.comNumber); !why.isEmpty()) return Usage(why);

    if (has("line")) {
        o.lineText = value("line");
        // Without --line, o.line and o.lineText keep their defaults.
        o.line = comms::ParseLineSettings(o.lineText.toStdString());
        if (!o.line)
            return Usage(QStringLiteral("--line: %1 is not line settings such as 19200,e,8,1 "
                                        "(baud, parity n/e/o/m/s, data bits 5-8, stop bits 1, "
                                        "1.5 or 2)")
                             .arg(Quote(o.lineText)));
    }

    if (!has("mode")) return Usage(QStringLiteral("--mode: missing; give 0, 1, 2 or 3"));
    // The size test refuses "00" and "03", which Decimal alone would take.
    if (const auto mode = Decimal(value("mode"), 0, 3); mode && value("mode").size() == 1)
        o.mode = int(*mode);
    else
        return Usage(
            QStringLiteral("--mode: %1 is no mode; give 0, 1, 2 or 3").arg(Quote(value("mode"))));

    if (has("ledger")) {
        QString why;
        const auto target = ledger::ParseTarget(value("ledger"), &why);
        // The text itself is not repeated: a URI may hold a password.
        if (!target) return Usage(QStringLiteral("--ledger: ") + why);
        o.ledger = *target;
        o.ledgerGiven = true;
    }
    // Without --ledger the store may name one, which is known only at the
    // run's start.
    const bool ledgerOn = !o.ledgerGiven || o.ledger.kind != ledger::Target::Kind::Off;

    if (o.mode <= 2) {
        for (const char *name : {"copy", "blocks"})
            if (has(name))
                return Usage(QStringLiteral("--%1: only in Mode 3; Mode %2 writes an ID")
                                 .arg(QLatin1String(name))
                                 .arg(o.mode));
        // Indexed only with modes 0-2, and the widths are the reader's own answer for the mode, so
        // a first ID of any other width is refused here: Mode 0 takes 2 + 8 digits, Mode 2 10 +
        // 10.
        const cards::CardAnswer &answer = cards::kCardAnswers[o.mode];
        const int widths[2] = {answer.site.count, answer.data.count};
        if (has("site") != has("data"))
            return Usage(
                QStringLiteral("%1: missing; --site and --data go together")
                    .arg(has("site") ? QStringLiteral("--data") : QStringLiteral("--site")));
        // A run with neither part gets its first ID from the ledger, so it is refused only when
        // --ledger named the ledger off.
        if (!has("site") && !ledgerOn)
            return Usage(QStringLiteral("--site and --data: missing; give the first Card ID, "
                                        "or --ledger to resume after the last one issued"));
        if (has("site")) {
            const char *names[2] = {"site", "data"};
            for (int part = 0; part < 2; ++part) {
                const QString text = value(names[part]);
                if (!IsHex(text, widths[part]))
                    return Usage(QStringLiteral("--%1: %2 is not %3 hex digits; Mode %4 takes "
                                                "%5 + %6")
                                     .arg(QLatin1String(names[part]), Quote(text),
                                          Number(widths[part]), Number(o.mode), Number(widths[0]),
                                          Number(widths[1])));
            }
            // Stored in upper case, so "ab" and "AB" give the same site.
            o.site = value("site").toUpper();
            o.data = value("data").toUpper();
        }
        if (has("step")) {
            // The low bound is 0, not 1, so a step of 0 gets its own message instead of the range
            // message.
            const auto step = Decimal(value("step"), 0, kMaxStep);
            if (!step)
                return Usage(QStringLiteral("--step: %1 is not a whole number from 1 to %2")
                                 .arg(Quote(value("step")), Number(kMaxStep)));
            if (*step == 0)
                return Usage(QStringLiteral("--step: 0 would write the same ID again and "
                                            "again; give 1 to %1")
                                 .arg(kMaxStep));
            o.step = int(*step);
        }
    } else {
        // Mode 3 has no ID to start or step, so each ID option is an error on its own.
        for (const char *name : {"site", "data", "step"})
            if (has(name))
                return Usage(QStringLiteral("--%1: not in Mode 3, which writes eight blocks "
                                            "and no ID")
                                 .arg(QLatin1String(name)));
        if (has("copy") && has("blocks"))
            return Usage(QStringLiteral("--copy and --blocks: give one of them"));
        if (!has("copy") && !has("blocks"))
            return Usage(QStringLiteral("--mode 3: needs --copy (from a master card) or "
                                        "--blocks B0 .. B7"));
        if (has("copy")) {
            o.source = Mode3Source::Copy;
        } else {
            o.source = Mode3Source::Blocks;
            // The value of --blocks and the loose words are joined and split again at spaces, so
            // --blocks "A B" C and --blocks A B C give the same tokens; runs of spaces yield no
            // empty blocks.
            const QStringList tokens = (QStringList{value("blocks")} + positional)
                                           .join(u' ')
                                           .split(u' ', Qt::SkipEmptyParts);
            if (const QString why = CheckBlocks(tokens, &o.blocks); !why.isEmpty())
                return Usage(why);
        }
    }

    if (has("count")) {
        const auto count = Decimal(value("count"), 1, kMaxCount);
        if (!count)
            return Usage(QStringLiteral("--count: %1 is not a whole number from 1 to %2")
                             .arg(Quote(value("count")), Number(kMaxCount)));
        // Only Modes 0-2 step an ID: at --step 2 the period is 2147483648, so a count above that
        // is refused, while any odd step allows up to 4294967296 cards.
        if (o.mode <= 2 && *count > StepPeriod(o.step))
            return Usage(QStringLiteral("--count: %1 cards at --step %2 would come round to the "
                                        "first ID again after %3")
                             .arg(*count)
                             .arg(o.step)
                             .arg(StepPeriod(o.step)));
        o.count = *count;
    }

    if (has("desk")) {
        o.desk = value("desk");
        if (const QString why = DeskNameProblem(o.desk); !why.isEmpty()) return Usage(why);
    }
    if (has("report")) {
        o.report = value("report");
        // "-" is refused as well as an empty name, since the cards already go to standard output.
        if (o.report.isEmpty() || o.report == QStringLiteral("-"))
            return Usage(QStringLiteral("--report: needs a file name; the cards go to standard "
                                        "output anyway (--json for a machine)"));
    }
    // Plain flags, taken as given; no pairing between them is checked here.
    o.json = has("json");
    o.quiet = has("quiet");
    return o;
}

QString HelpText()
{
    // One fixed text; nothing in it comes from the parsed options.
    return QStringLiteral(
        "Usage: orvel-card-batch --port COMn|DEVICE|auto [--line SETTINGS] --mode 0|1|2\n"
        "                        [--site HEX --data HEX] [--step N] [--count N]\n"
        "                        [--ledger TARGET] [--desk NAME] [--report FILE]\n"
        "                        [--json] [--quiet]\n"
        "  or:  orvel-card-batch --port ... --mode 3 (--copy | --blocks B0 .. B7) ...\n"
        "Writes a run of proximity ID cards, hands-free: each card placed on the reader is\n"
        "written, read back and reported, and the next card gets the next ID.\n"
        "\n"
        "  --port COMn|DEVICE|auto\n"
        "                      the reader's port: COM1..COM16 through the store's port\n"
        "                      map, or a device path such as /dev/ttyUSB0; 'auto': the\n"
        "                      reader that answers among the mapped ports and USB\n"
        "                      serial adapters (as orvel-card-write --find-reader)\n"
        "  --line SETTINGS     line settings, as 19200,e,8,1 (default: the store's)\n"
        "  --mode 0|1|2|3      card mode: the ID's layout, or all eight blocks\n"
        "  --site HEX          first ID's site part (Mode 0: 2 hex digits, 1: 8, 2: 10)\n"
        "  --data HEX          first ID's data part (Mode 0: 8 hex digits, 1: 8, 2: 10)\n"
        "  --step N            added to the data part after each card, 1..65535\n"
        "                      (default 1; Mode 2 steps its last 8 digits)\n"
        "  --count N           stop after N cards written OK (default: run until stopped)\n"
        "  --ledger TARGET     record each card in the issued-card ledger: an SQLite\n"
        "                      file or a postgresql:// URI; without --site and --data\n"
        "                      the run resumes after the last ID this desk wrote\n"
        "  --desk NAME         this desk's name in the ledger and the report\n"
        "                      (default: the host name)\n"
        "  --report FILE       one CSV row per card, in the ledger export's columns;\n"
        "                      an existing report is added to\n"
        "  --json              one JSON object per card and a summary object\n"
        "  --quiet             print the summary only\n"
        "  --copy              Mode 3: read a master card, then write it to each card\n"
        "  --blocks B0 .. B7   Mode 3: write these eight blocks of 8 hex digits\n"
        "  -h, --help          show this help and exit\n"
        "  --version           show the version and exit\n"
        "\n"
        "Ctrl+C or SIGTERM ends the run after the card in progress.\n"
        "Exit status: 0 the --count cards came out OK and none failed, 1 a card failed\n"
        "or the run ended early, 2 the command line is wrong, 128 + n after signal n\n"
        "(130 Ctrl+C, 143 SIGTERM).\n");
}

} // namespace station
