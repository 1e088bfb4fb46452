#pragma once
// The reasons a person reads when the reader cannot be reached: a port that
// did not open, a port on which no reader answers, a line lost while in
// use, a ledger that cannot record. Written here once, for the window, the
// station and the commands alike; each is one line without a line break
// and without the program's name, which whoever prints it puts in front.

#include "link/lineport.h"

#include <QString>

namespace comms {

class SerialLink;

// How the port was named, beyond what the link knows of its last open.
struct PortNaming
{
    // COM n, resolved through the settings store's port map; 0: a device
    // path given as it is (the station's --port /dev/...).
    int comNumber = 0;
    bool mapped = false;    // COM n: the device came from the port map
    QString mapProblem;     // COM n: why the port map could not be read; empty when it was
    QString lineSettings;   // the line settings tried, as given ("19200,e,8,1")
    QString settingsSource; // where they come from: "BaudRate in /path/settings.reg", "--line"
};

// Why an open failed, as the system and the store left it.
struct OpenFailure
{
    OpenError error = OpenError::None;
    int portNumber = 0;   // as PortNaming::comNumber
    QString device;       // the device that was tried
    bool mapped = false;  // device came from the store's port map
    QString mapProblem;   // why the port map could not be read; empty when it was
    QString group;        // the group owning the device; empty when unknown
    QString owner;        // the user owning the device; empty when unknown
    QString mode;         // the device's permission bits ("mode 0660"); empty when unknown
    bool inGroup = false; // this process's user is in group
    QString system;       // what the system said about the device; may be empty
};

// The link's last open, with the group that owns its device.
OpenFailure DescribeOpenFailure(const SerialLink &link, const PortNaming &naming);
// "COM5 did not open: no such serial device /dev/ttyS4 (...)", with what to
// do: the port map's entry or its absence, the group to join (to a user not
// in it; to one who is, the device's owner, group and mode), the program
// holding the port. Empty for OpenError::None.
QString OpenFailureText(const OpenFailure &failure);
QString OpenFailureText(const SerialLink &link, const PortNaming &naming);

// The command that tells which device is the reader, for the reasons'
// advice.
inline constexpr char kFindReaderCommand[] = "orvel-card-write --find-reader";

// The port opened, but no reader identified itself: what the last try met
// (nothing at all, or bytes that were no valid answer), the device, the
// line settings tried and what to check.
QString NoAnswerText(const SerialLink &link, const PortNaming &naming);

// The line of a connected reader went away: "reader lost on COM3
// (/dev/ttyUSB0): input/output error". reason: the system's words, empty
// when there are none.
QString LineLostText(const SerialLink &link, const PortNaming &naming, const QString &reason);

// A connected reader that has answered nothing for a while (silent), or
// that answers again after that: "reader not answering on COM1
// (/dev/ttyS0)", "reader answering again on COM1 (/dev/ttyS0)".
QString ReaderSilenceText(const SerialLink &link, const PortNaming &naming, bool silent);

// A ledger that cannot record; reason is the ledger's own.
QString LedgerUnusableText(const QString &reason);

} // namespace comms
