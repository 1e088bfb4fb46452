/*
 * Turns the arguments after the program name into one Invocation. ParseArguments builds the option
 * list from kOptions, adding -h/--help and hiding kQtOptions from the help, and lets
 * station::ParseCommandLine reject malformed input using each spec's needs text. It then takes at
 * most one of kCommands and checks that command's values. Every rejection goes through Usage, so
 * the caller only has to look for Command::UsageError. HelpText is written by hand and only fills
 * in the store path. The three environment checks at the end exist for tests of the whole program.
 */
#include "app/cli.h"

#include "app/settingsstore.h"
#include "ledger/target.h"
#include "link/comname.h"
#include "link/linesettings.h"
#include "station/options.h"

#include <QCommandLineParser>

#include <algorithm>
#include <iterator>

namespace cli {

namespace {

// One row of an option table; the same shape serves this program's options and Qt's, which always
// leave needs null.
struct OptionSpec
{
    const char *name;
    const char *valueName; // nullptr: a flag
    const char *needs;     // what a missing value is said to need
};

// Help is absent here because it also needs the short name -h; ParseArguments adds it ahead of
// this table.
constexpr OptionSpec kOptions[] = {
    {"trace", nullptr, nullptr},
    {"list-ports", nullptr, nullptr},
    {"find-reader", nullptr, nullptr},
    {"all", nullptr, nullptr},
    {"line", "SETTINGS", "needs line SETTINGS such as 19200,e,8,1"},
    {"map-port", "COMn=DEVICE", "needs COMn=DEVICE, for example --map-port COM3=/dev/ttyUSB0"},
    {"unmap-port", "COMn", "needs COMn"},
    {"ledger", "TARGET", "needs a TARGET"},
    {"desk", "NAME", "needs a NAME"},
    {"export-csv", "FILE", "needs a FILE, or - for standard output"},
    {"create-ledger", nullptr, nullptr},
    {"check-ledger", nullptr, nullptr},
    {"version", nullptr, nullptr},
};

// The commands other than the window; one at a time.
constexpr const char *kCommands[] = {"list-ports", "find-reader",   "map-port",    "unmap-port",
                                     "export-csv", "create-ledger", "check-ledger"};

// Qt's own window options, which the application object takes from the
// command line; the session manager restarts a program with -session.
constexpr OptionSpec kQtOptions[] = {
    {"platform", "NAME", nullptr},
    {"platformpluginpath", "PATH", nullptr},
    {"platformtheme", "NAME", nullptr},
    {"plugin", "NAME", nullptr},
    {"qwindowgeometry", "GEOMETRY", nullptr},
    {"qwindowicon", "ICON", nullptr},
    {"qwindowtitle", "TITLE", nullptr},
    {"style", "STYLE", nullptr},
    {"stylesheet", "FILE", nullptr},
    {"session", "ID", nullptr},
    {"display", "DISPLAY", nullptr},
    {"geometry", "GEOMETRY", nullptr},
    {"reverse", nullptr, nullptr},
    {"widgetcount", nullptr, nullptr},
    {"nograb", nullptr, nullptr},
    {"dograb", nullptr, nullptr},
    {"sync", nullptr, nullptr},
};

// Hidden options are still recognised by the parser, so Qt's window options pass without a usage
// error but never show in QCommandLineParser's own help listing.
QCommandLineOption MakeOption(const OptionSpec &spec, bool hidden)
{
    QCommandLineOption option(QString::fromLatin1(spec.name));
    if (spec.valueName) option.setValueName(QString::fromLatin1(spec.valueName));
    if (hidden) option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

// Every other field keeps its default, so a caller must not read anything but usageError from a
// UsageError result.
Invocation Usage(const QString &what)
{
    Invocation inv;
    inv.command = Command::UsageError;
    inv.usageError = what;
    return inv;
}

// COMn of --map-port or --unmap-port.
std::optional<int> ComNumber(const QString &option, const QString &text, QString *why)
{
    // Only Kind::Com yields a number; both other kinds write *why, naming the option and the
    // quoted text, and fall through to nullopt, so why must not be null.
    const comms::ComNameParse com = comms::ParseComName(text);
    switch (com.kind) {
    case comms::ComNameParse::Kind::Com:
        return com.number;
    case comms::ComNameParse::Kind::NotCom:
        *why = QStringLiteral("%1: not a COM port name: %2 (expected %3 to %4)")
                   .arg(option, station::Quote(text), comms::ComName(comms::kFirstCom),
                        comms::ComName(comms::kLastCom));
        break;
    case comms::ComNameParse::Kind::OutOfRange:
        *why = QStringLiteral("%1: COM number out of range: %2 (the port selector offers %3 "
                              "to %4)")
                   .arg(option, station::Quote(text), comms::ComName(comms::kFirstCom),
                        comms::ComName(comms::kLastCom));
        break;
    }
    return std::nullopt;
}

} // namespace

// The checks run in a fixed order: malformed input, positional arguments, help, version, then
// command conflicts, ledger, desk, finder-only options and finally the command's own value.
Invocation ParseArguments(const QStringList &args)
{
    QList<QCommandLineOption> options{
        QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")})};
    for (const OptionSpec &spec : kOptions)
        options.append(MakeOption(spec, false));
    for (const OptionSpec &spec : kQtOptions)
        options.append(MakeOption(spec, true));
    // The callback below answers which value an option needs, by name; Qt's options and options
    // without a needs text get an empty string.
    QCommandLineParser parser;
    const QString malformed =
        station::ParseCommandLine(parser, options, args, [](const QString &name) {
            for (const OptionSpec &spec : kOptions)
                if (name == QLatin1String(spec.name) && spec.needs)
                    return QString::fromLatin1(spec.needs);
            return QString();
        });
    if (!malformed.isEmpty()) return Usage(malformed);
    // Only the first positional argument is named in the error, even when several were given.
    if (!parser.positionalArguments().isEmpty())
        return Usage(QStringLiteral("%1: unexpected argument")
                         .arg(station::Quote(parser.positionalArguments().constFirst())));

    Invocation inv;
    // Help is tested before version and before any command check, so "--help --version --map-port
    // X" still returns Help.
    if (parser.isSet(QStringLiteral("help"))) {
        inv.command = Command::Help;
        return inv;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        inv.command = Command::Version;
        return inv;
    }

    QString command;
    // optionNames lists options in the order they were given, so the error names the second
    // command: "--list-ports --map-port COM3=/dev/ttyUSB0" fails with "--map-port: give one of
    // ...".
    for (const QString &name : parser.optionNames()) {
        if (std::find_if(std::begin(kCommands), std::end(kCommands), [&](const char *c) {
                return name == QLatin1String(c);
            }) == std::end(kCommands))
            continue;
        if (!command.isEmpty())
            return Usage(QStringLiteral("--%1: give one of --list-ports, --find-reader, "
                                        "--map-port, --unmap-port, --export-csv, "
                                        "--create-ledger, --check-ledger at a time")
                             .arg(name));
        command = name;
    }

    const auto value = [&](const char *name) { return parser.value(QLatin1String(name)); };
    inv.trace = parser.isSet(QStringLiteral("trace"));
    // An empty TARGET gets its own message here, before ParseTarget ever sees it.
    if (parser.isSet(QStringLiteral("ledger"))) {
        const QString target = value("ledger");
        if (target.isEmpty()) return Usage(QStringLiteral("--ledger: needs a TARGET"));
        QString why;
        // The text itself is not repeated: it may hold a password.
        if (!ledger::ParseTarget(target, &why)) return Usage(QStringLiteral("--ledger: ") + why);
        inv.ledger = target;
    }
    if (parser.isSet(QStringLiteral("desk"))) {
        inv.desk = value("desk");
        // DeskNameProblem returns the complete message, so it is passed on as it is; an empty
        // result means the name is accepted.
        if (const QString why = station::DeskNameProblem(inv.desk); !why.isEmpty())
            return Usage(why);
    }

    // The finder's own options go with it alone.
    for (const char *own : {"all", "line"})
        if (parser.isSet(QLatin1String(own)) && command != QLatin1String("find-reader"))
            return Usage(QStringLiteral("--%1: only with --find-reader").arg(QLatin1String(own)));

    // Shared by both ComNumber calls below; it only ever holds a value when a usage error is about
    // to be returned.
    QString why;
    if (command == QLatin1String("list-ports")) {
        inv.command = Command::ListPorts;
    } else if (command == QLatin1String("find-reader")) {
        inv.command = Command::FindReader;
        inv.all = parser.isSet(QStringLiteral("all"));
        if (parser.isSet(QStringLiteral("line"))) {
            inv.line = value("line");
            if (!comms::ParseLineSettings(inv.line.toStdString()))
                return Usage(QStringLiteral("--line: %1 is not line settings such as "
                                            "19200,e,8,1")
                                 .arg(station::Quote(inv.line)));
        }
    } else if (command == QLatin1String("map-port")) {
        const QString v = value("map-port");
        // indexOf gives -1 when there is no '='; eq + 1 == size means nothing follows it. "COM3="
        // has eq 4 and size 5 and is refused; "=/dev/ttyUSB0" passes this test with an empty COM
        // name, which ComNumber then judges.
        const qsizetype eq = v.indexOf(u'=');
        if (eq < 0 || eq + 1 == v.size())
            return Usage(QStringLiteral("--map-port: needs COMn=DEVICE, for example --map-port "
                                        "COM3=/dev/ttyUSB0"));
        const auto n = ComNumber(QStringLiteral("--map-port"), v.left(eq), &why);
        if (!n) return Usage(why);
        // The text's shape is the command line's; whether the device is
        // there and a serial line is the command's to find out.
        inv.device = v.mid(eq + 1);
        // Only the leading slash is checked, so a relative path such as "ttyUSB0" fails here.
        if (!inv.device.startsWith(u'/'))
            return Usage(QStringLiteral("--map-port: %1 is not an absolute device path such as "
                                        "/dev/ttyUSB0")
                             .arg(station::Quote(inv.device)));
        inv.command = Command::MapPort;
        inv.comNumber = *n;
    } else if (command == QLatin1String("unmap-port")) {
        const QString v = value("unmap-port");
        if (v.isEmpty()) return Usage(QStringLiteral("--unmap-port: needs COMn"));
        const auto n = ComNumber(QStringLiteral("--unmap-port"), v, &why);
        if (!n) return Usage(why);
        inv.command = Command::UnmapPort;
        inv.comNumber = *n;
    } else if (command == QLatin1String("export-csv")) {
        inv.exportCsv = value("export-csv");
        if (inv.exportCsv.isEmpty())
            return Usage(QStringLiteral("--export-csv: needs a FILE, or - for standard output"));
        // "none" only turns the store's ledger off, so it cannot be exported from; it matches in
        // any case, so "NONE" is refused too.
        if (!inv.ledger || inv.ledger->compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0)
            return Usage(QStringLiteral("--export-csv: needs --ledger TARGET"));
        inv.command = Command::ExportCsv;
    } else if (command == QLatin1String("create-ledger") ||
               command == QLatin1String("check-ledger")) {
        // The same rule as for --export-csv: creating or checking needs a real target, never
        // "none".
        if (!inv.ledger || inv.ledger->compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0)
            return Usage(QStringLiteral("--%1: needs --ledger TARGET").arg(command));
        inv.command = command == QLatin1String("create-ledger") ? Command::CreateLedger
                                                                : Command::CheckLedger;
    }
    // With no command given, command stays Window, carrying whatever trace, ledger and desk were
    // set.
    return inv;
}

// argv[0] is skipped to match the other overload, and each argument is decoded from the local
// 8-bit encoding.
Invocation ParseArguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return ParseArguments(args);
}

QString HelpText()
{
    // The only placeholder, %1, becomes the default store path; the text ends in a line break, as
    // the header promises.
    return QStringLiteral(
               "Usage: orvel-card-write [--trace]\n"
               "  or:  orvel-card-write [--trace] --ledger TARGET [--desk NAME]\n"
               "  or:  orvel-card-write --list-ports\n"
               "  or:  orvel-card-write --find-reader [--all] [--line SETTINGS]\n"
               "  or:  orvel-card-write --map-port COMn=DEVICE\n"
               "  or:  orvel-card-write --unmap-port COMn\n"
               "  or:  orvel-card-write --ledger TARGET --export-csv FILE|-\n"
               "  or:  orvel-card-write --ledger TARGET --create-ledger\n"
               "  or:  orvel-card-write --ledger TARGET --check-ledger\n"
               "Programs 125 kHz proximity ID cards through a card reader/writer on a serial\n"
               "port. Without a command it opens the window.\n"
               "\n"
               "  --trace                 print each port open and close and each exchange\n"
               "                          with the reader on standard error\n"
               "  --list-ports            list the serial devices present and the port map\n"
               "  --find-reader           ask the mapped ports and the USB serial adapters\n"
               "                          (/dev/ttyUSB*, /dev/ttyACM*) which is a reader, and\n"
               "                          print its --map-port line; a device another program\n"
               "                          holds is left alone; status 0 found, 1 none\n"
               "  --all                   with --find-reader: also /dev/ttyS*, which may be a\n"
               "                          console or a modem\n"
               "  --line SETTINGS         with --find-reader: the line settings to ask at, as\n"
               "                          19200,e,8,1 (default: the store's)\n"
               "  --map-port COMn=DEVICE  make COMn (n = 1..16) open DEVICE, for example\n"
               "                          --map-port COM3=/dev/ttyUSB0\n"
               "  --unmap-port COMn       remove COMn from the port map; it then opens\n"
               "                          /dev/ttyS<n-1>\n"
               "  --ledger TARGET         record every card written in the issued-card ledger\n"
               "                          TARGET: an SQLite file or a postgresql:// URI\n"
               "                          without a password; 'none' turns off the ledger\n"
               "                          the settings store names\n"
               "  --desk NAME             this desk's name in the ledger (default: host name)\n"
               "  --export-csv FILE|-     write every row of the ledger as CSV and exit\n"
               "  --create-ledger         create a new ledger at TARGET and exit; nothing\n"
               "                          else ever creates one\n"
               "  --check-ledger          check the whole ledger and exit: status 0 sound,\n"
               "                          1 faulty or not readable\n"
               "  -h, --help              show this help and exit\n"
               "  --version               show the version and exit\n"
               "\n"
               "The port map and the settings are kept in the settings store\n"
               "  %1\n"
               "(the environment variable ORVEL_CARD_WRITE_STORE names another file).\n"
               "Reasons go to standard error and, when it is no terminal (a start from the\n"
               "desktop), to the system's journal: journalctl -t orvel-card-write.\n"
               "SIGTERM, SIGINT and SIGHUP close the window as its close button does.\n"
               "Exit status: 0 done, 1 the command failed, 2 the command line is wrong.\n")
        .arg(store::DefaultStorePath());
}

bool ConnectOnStart()
{
    // An empty value counts as unset, so "ORVEL_CARD_WRITE_TEST_CONNECT=" does not click Connect.
    return !qEnvironmentVariableIsEmpty("ORVEL_CARD_WRITE_TEST_CONNECT");
}

bool CloseAfterConnect()
{
    // Also true when the variable is unset, so it only means something together with
    // ConnectOnStart; only the exact value "stay" keeps the window open.
    return qEnvironmentVariable("ORVEL_CARD_WRITE_TEST_CONNECT") != QLatin1String("stay");
}

bool EchoSyslog()
{
    // Like ConnectOnStart, set but empty means no echo.
    return !qEnvironmentVariableIsEmpty("ORVEL_CARD_WRITE_TEST_SYSLOG_ECHO");
}

} // namespace cli
