#pragma once
// Where the programs' reasons go: one line on standard error, the
// program's name first. The window is often started by the desktop with no
// terminal to read them on, so its lines also go to the system's journal
// through syslog(3), under the program's name as tag (facility LOG_USER),
// whenever standard error is not a terminal:
//
//   journalctl -t orvel-card-write
//
// Nothing else is written: no file of the program's own. Every reason a
// program prints on standard error goes through Say; the link's --trace
// lines, which a technician asks for, do not.

#include <QByteArray>
#include <QString>

#include <functional>

namespace journal {

enum class Level {
    Error,   // the work asked for did not happen: a connect, a write, a command
    Warning, // it happens, but not as set up: defaults taken, a value ignored
    Notice,  // worth knowing, nothing is wrong
};

// Once, at the program's start: program goes in front of every line (and
// is the syslog tag). toSyslog: the lines also go to the journal when
// standard error is not a terminal at this moment. echo adds LOG_PERROR to
// openlog, so that syslog(3) itself repeats each line on standard error,
// as the system formats it ("tag[pid]: text"): a way to see what the
// journal is handed on a machine that keeps none.
void Start(const QString &program, bool toSyslog, bool echo = false);

// "program: text" on standard error; and to the journal as Start said,
// with the priority of level.
void Say(const QString &text, Level level = Level::Error);

// The syslog(3) priority of a level.
int Priority(Level level);

// Replaces syslog(3) as the journal (tests); an empty sink restores it.
// The sink is called with the priority and the text without the
// program's name, and only when Start chose the journal.
using Sink = std::function<void(int priority, const QByteArray &text)>;
void SetSink(Sink sink);

} // namespace journal
