#pragma once
// The texts the ledger gives people: one line each, never a password.

#include "ledger/target.h"

#include <QString>

namespace ledger {

// Line breaks and other control characters become spaces.
QString OneLine(QString text);
// Hides what looks like a password ("password=...", "user:secret@" in a
// URI) in a text the ledger did not write itself, such as a server's error.
QString Scrub(const QString &text);
// The text as one word for a POSIX shell: as it is when it needs no
// quoting, else in single quotes.
QString ShellWord(const QString &text);
// The command that creates a ledger at target, to be run as it is printed.
QString CreateCommand(const Target &target);

} // namespace ledger
