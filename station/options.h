#pragma once
// The command line of orvel-card-batch, checked whole before the port is
// opened: a batch must never start with a text that could never verify.
//
//   orvel-card-batch --port COMn|DEVICE [--line SETTINGS] --mode 0|1|2
//                    [--site HEX --data HEX] [--step N] [--count N]
//                    [--ledger TARGET] [--desk NAME] [--report FILE]
//                    [--json] [--quiet]
//   orvel-card-batch --port ... --mode 3 (--copy | --blocks B0 .. B7) ...
//   orvel-card-batch --help | --version
//
// Parsed with QCommandLineParser, in the style the three programs share
// (cmdline/cmdline.h). Every option takes "--name value" or
// "--name=value". A value that starts with "--" in the next argument is
// taken for a forgotten value, not as the value ("--report --json");
// "--report=--x" still names such a file.
//
// Rules beyond the shape of each value:
//  - each option at most once; no positional arguments but --blocks';
//  - --site and --data together; both required in Modes 0-2 with
//    --ledger none; without them a ledger (--ledger's or the store's)
//    resumes them; none in Mode 3;
//  - the texts are exactly the widths the reader answers with (Mode 0 is
//    2 + 8 hex digits, Mode 1 8 + 8, Mode 2 10 + 10), either case, kept in
//    upper case;
//  - --step (Modes 0-2 only) is 1..kMaxStep, --count 1..kMaxCount, both
//    plain decimal; a count that would bring the step round to the first
//    ID again is refused;
//  - Mode 3 takes exactly one of --copy and --blocks, Modes 0-2 neither;
//    --blocks takes its eight blocks as the following arguments, or as one
//    argument holding the eight separated by spaces (as a report's blocks
//    column has them), each 8 hex digits;
//  - --json and --quiet go together: the JSON summary alone;
//  - --help and --version win over everything but a malformed line: an
//    unknown option, an option given twice, a value missing or given to a
//    flag, an argument that belongs to no option.
//
// A usage error is one line naming the argument; a --ledger text is never
// quoted back, since a URI may hold a password.

#include "cmdline/cmdline.h"
#include "ledger/target.h"
#include "link/linesettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace station {

// The window's spinner stops at 100; a station may stripe a range between
// desks with a wider step. The stepped digits wrap at 2^32 without carry,
// so a step comes back to its first ID after 2^32 / gcd(step, 2^32) steps:
// 131072 at least below 2^16. A --count beyond that is refused.
inline constexpr int kMaxStep = 65535;
inline constexpr qint64 kMaxCount = 2147483647;

enum class Command { Run, Help, Version, UsageError };

// Where Mode 3 takes its eight blocks from.
enum class Mode3Source { None, Copy, Blocks };

// --port's value that asks for the reader to be searched for.
inline constexpr char kAutoPort[] = "auto";

struct Options
{
    Command command = Command::Run;
    QString usageError; // UsageError: one line, the argument named first

    QString port;      // as given
    int comNumber = 0; // comms::kFirstCom..kLastCom when port is a COM name, else 0
    // The store's line settings apply when the option is absent.
    std::optional<comms::LineSettings> line;
    QString lineText; // as given

    int mode = -1; // 0..3
    // Modes 0-2, upper case; both empty when the ledger resumes them.
    QString site;
    QString data;
    int step = 1;                // Modes 0-2: added to the data part's stepped digits
    std::optional<qint64> count; // cards to issue OK; none: until stopped

    // --ledger as given; without it (ledgerGiven false) the settings
    // store's Ledger value decides, as in the window.
    ledger::Target ledger; // Kind::Off unless --ledger names one
    bool ledgerGiven = false;
    QString desk;   // empty: the host name
    QString report; // empty: no report

    bool json = false;
    bool quiet = false;

    Mode3Source source = Mode3Source::None;
    QStringList blocks; // Blocks: the eight texts, block 0 first, upper case

    bool isComPort() const { return comNumber != 0; }
    // --port auto: the one reader that answers the search (app/readerfinder.h).
    bool isAutoPort() const { return port == QLatin1String(kAutoPort); }
    bool resumesId() const { return mode <= 2 && site.isEmpty(); }
    // The ledger the run records in: --ledger's, else the store's value.
    std::optional<QString> ledgerText() const
    {
        return ledgerGiven ? std::optional<QString>(ledger.text) : std::nullopt;
    }
};

// args: the arguments after the program name.
Options ParseOptions(const QStringList &args);

// The text of --help, ending in a line break.
QString HelpText();

// The command-line style the three programs share (cmdline/cmdline.h),
// under the names the station's callers know.
using cmdline::kUsageStatus;
using cmdline::ParseCommandLine;
using cmdline::Quote;
using cmdline::UsageErrorLine;

// Why text is no desk name (1 to 64 characters, no control characters, no
// spaces around), as a usage error naming --desk; empty when it is one.
QString DeskNameProblem(const QString &text);

} // namespace station
