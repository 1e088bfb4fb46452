#pragma once
// The commands of orvel-card-write other than the window (app/cli.h parses
// them): the port list, the port map, the ledger's export. They run without
// any GUI object, so they work without a display. Exit status: 0 done, 1
// the command could not be carried out (a device that is no serial line, a
// store that cannot be read or written, a file that cannot be written), 2
// the command line is wrong. Each failure is one line on standard error,
// through the journal (app/journal.h).

#include "app/cli.h"

#include <QString>

namespace cli {

// Runs every command but Window (which main runs) and returns the exit
// status. The store is store::DefaultStorePath(). ExportCsv reads a ledger
// that exists (it never creates one) and writes its rows, RFC 4180 with a
// header, to the file (replaced whole, or left as it was) or to standard
// output.
int RunCommand(const Invocation &invocation);

// Whether path names a serial line: an absolute path to a character device
// that is a terminal. Empty when it is; otherwise why not, as a phrase
// ("no such device: /dev/ttyUSB7"). A character device that this process
// may not open (or that another holds) cannot be looked at more closely and
// counts as a serial line, with *note saying so.
QString CheckSerialDevice(const QString &path, QString *note = nullptr);

} // namespace cli
