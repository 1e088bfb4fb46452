#pragma once
// The command line of orvel-card-write, and the one-line reasons printed on
// standard error when the window's connect cannot open the port.
//
//   orvel-card-write [--trace] [--ledger TARGET] [--desk NAME]
//                                           the window (the default)
//   orvel-card-write --list-ports           serial devices and the port map
//   orvel-card-write --map-port COMn=DEVICE
//   orvel-card-write --unmap-port COMn
//   orvel-card-write --ledger TARGET --export-csv FILE|-
//   orvel-card-write --help | --version
//
// Everything but the window runs without any GUI object, so it works
// without a display. Exit status of those commands: 0 done, 1 the command
// could not be carried out (a device that is no serial line, a store that
// cannot be read or written), 2 the command line is wrong (unknown option,
// missing value, COM number outside 1..16). Errors are one line on
// standard error starting with "orvel-card-write: ". The window ends with
// 0, or with 1 when there is no display to open it on.
//
// Qt's own window options (-platform NAME, -style NAME, -session ID ...)
// are let through to the window.

#include "link/lineport.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace comms {
class SerialLink;
}
namespace ledger {
class DeskLedger;
}

namespace cli {

// The port selector's range; the map takes the same numbers.
inline constexpr int kFirstCom = 1;
inline constexpr int kLastCom = 16;

enum class Command { Window, Help, Version, ListPorts, MapPort, UnmapPort, ExportCsv, UsageError };

struct Invocation
{
    Command command = Command::Window;
    bool trace = false; // Window: SerialLink::SetTrace(true)
    int comNumber = 0;  // MapPort, UnmapPort: kFirstCom..kLastCom
    QString device;     // MapPort: the path as given
    // --ledger's TARGET as given (checked: it holds no password); "none"
    // turns off the store's ledger for this run.
    std::optional<QString> ledger;
    QString desk;          // --desk: this desk's name in the ledger; empty: the host name
    QString exportCsv;     // ExportCsv: the file, or "-" for standard output
    QString usageError;    // UsageError: what is wrong, one line
    bool usageLine = true; // UsageError: the usage line follows it
};

// args: the arguments after the program name.
Invocation ParseArguments(const QStringList &args);
Invocation ParseArguments(int argc, char **argv);

// Runs every command but Window (which main runs) and returns the exit
// status. The store is store::DefaultStorePath(). ExportCsv reads a ledger
// that exists (it never creates one) and writes its rows, RFC 4180 with a
// header, to the file (replaced whole, or left as it was) or to standard
// output.
int RunCommand(const Invocation &invocation);

// "COM3" (any case) -> 3. Empty with the reason when the text is no COM
// name or its number is outside kFirstCom..kLastCom.
std::optional<int> ParseComName(const QString &text, QString *why = nullptr);

// Whether path names a serial line: an absolute path to a character device
// that is a terminal. Empty when it is; otherwise why not, as a phrase
// ("no such device: /dev/ttyUSB7"). A character device that this process
// may not open (or that another holds) cannot be looked at more closely and
// counts as a serial line, with *note saying so.
QString CheckSerialDevice(const QString &path, QString *note = nullptr);

// Why an OpenPort failed, as the program tells the operator.
struct OpenFailure
{
    comms::OpenError error = comms::OpenError::None;
    int portNumber = 0;
    QString device;      // the device that was tried
    bool mapped = false; // device came from the store's port map
    QString mapProblem;  // why the port map could not be read; empty when it was
    QString group;       // the group owning the device; empty when unknown
};

// The link's last open, for COM portNumber; storePath tells whether the
// device came from the port map, the device's owner the group.
OpenFailure DescribeOpenFailure(const comms::SerialLink &link, int portNumber,
                                const QString &storePath);
// One line without line break, "orvel-card-write: " first; empty for
// OpenError::None.
QString OpenFailureText(const OpenFailure &failure);
// Writes OpenFailureText over the default store to standard error.
void ReportOpenFailure(const comms::SerialLink &link, int portNumber);

// The port of COM portNumber opened, but no reader identified itself: what
// the last try met (nothing at all, or bytes that were no valid answer),
// the device, the line settings tried and what to check. One line, as
// OpenFailureText.
QString NoAnswerText(const comms::SerialLink &link, int portNumber, const QString &lineSettings,
                     const QString &storePath);
void ReportNoAnswer(const comms::SerialLink &link, int portNumber, const QString &lineSettings);

// The link lost the line of COM portNumber: "orvel-card-write: reader lost
// on COM3 (/dev/ttyUSB0): input/output error".
QString LineLostText(int portNumber, const QString &device, const QString &reason);
void ReportLineLost(const comms::SerialLink &link, int portNumber, const QString &reason);

// The window started with the default settings (portNumber, lineSettings)
// because of problem, the store's problem line; the settings were not saved
// because of problem.
void ReportSettingsAtStart(const QString &problem, int portNumber, const QString &lineSettings);
void ReportSettingsNotSaved(const QString &problem);

// A ledger that cannot record ("... every write is refused") and the
// ledger's findings at open, one line each on standard error.
void ReportLedgerAtStart(const ledger::DeskLedger &ledger);

// For tests of the program as a whole: with ORVEL_CARD_WRITE_TEST_CONNECT
// set and not empty, main clicks Connect once the window runs, then closes
// the window.
bool ConnectOnStart();

} // namespace cli
