#pragma once
// The command line of orvel-card-write.
//
//   orvel-card-write [--trace] [--ledger TARGET] [--desk NAME]
//                                           the window (the default)
//   orvel-card-write --list-ports           serial devices and the port map
//   orvel-card-write --find-reader [--all] [--line SETTINGS]
//                                           which device answers as a reader
//   orvel-card-write --map-port COMn=DEVICE
//   orvel-card-write --unmap-port COMn
//   orvel-card-write --ledger TARGET --export-csv FILE|-
//   orvel-card-write --ledger TARGET --create-ledger
//   orvel-card-write --ledger TARGET --check-ledger
//   orvel-card-write --help | --version
//
// Parsed with QCommandLineParser in the style the three programs share
// (cmdline/cmdline.h): a usage error is one line, "orvel-card-write: "
// and the argument named first, ending "(--help lists the options)", exit
// status 2; each option at most once. A --ledger text is never quoted back,
// since it may hold a password. The commands run in app/commands.h.
//
// Qt's own window options (-platform NAME, -style NAME, -session ID ...)
// are let through to the window.

#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

// The program's name, ahead of every line it prints on standard error.
inline constexpr char kProgram[] = "orvel-card-write";

enum class Command {
    Window,
    Help,
    Version,
    ListPorts,
    FindReader,
    MapPort,
    UnmapPort,
    ExportCsv,
    CreateLedger,
    CheckLedger,
    UsageError
};

struct Invocation
{
    Command command = Command::Window;
    bool trace = false; // Window: SerialLink::SetTrace(true)
    int comNumber = 0;  // MapPort, UnmapPort: comms::kFirstCom..kLastCom
    QString device;     // MapPort: the path as given
    // --ledger's TARGET as given (checked: it holds no password); "none"
    // turns off the store's ledger for this run.
    std::optional<QString> ledger;
    QString desk;       // --desk: this desk's name in the ledger; empty: the host name
    QString exportCsv;  // ExportCsv: the file, or "-" for standard output
    bool all = false;   // FindReader: also the other serial devices (ttyS*)
    QString line;       // FindReader: --line's settings; empty: the store's
    QString usageError; // UsageError: what is wrong, the argument named first
};

// args: the arguments after the program name.
Invocation ParseArguments(const QStringList &args);
Invocation ParseArguments(int argc, char **argv);

// The text of --help, ending in a line break.
QString HelpText();

// For tests of the program as a whole: with ORVEL_CARD_WRITE_TEST_CONNECT
// set and not empty, main clicks Connect once the window runs, then closes
// the window; with the value "stay" the window stays open.
bool ConnectOnStart();
bool CloseAfterConnect();

// For tests of the journal: with ORVEL_CARD_WRITE_TEST_SYSLOG_ECHO set and
// not empty, syslog(3) repeats each line it is handed on standard error
// (journal::Start's echo).
bool EchoSyslog();

} // namespace cli
