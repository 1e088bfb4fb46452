#pragma once
// The command-line style orvel-card-write, orvel-card-batch and
// orvel-reader-sim share, parsed with QCommandLineParser.
//
// A usage error is one line that names the argument first and says what is
// wrong with it ("--site: '0G' is not 2 hex digits ..."); the programs print
// it after their name as UsageErrorLine has it, and exit with kUsageStatus:
//   orvel-card-batch: --site: '0G' is not 2 hex digits ... (--help lists the options)
// A usage error is a fault of the text typed, found without looking at the
// system; what the system refuses (a device that is missing, a store that
// cannot be written) is the command's failure, status 1.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QCommandLineOption;
class QCommandLineParser;

namespace cmdline {

// Exit status of a usage error.
inline constexpr int kUsageStatus = 2;

QString UsageErrorLine(const QString &usageError);

// Adds options to parser and parses args (those after the program's name);
// single-dash words are long options too ("-h", "-help", and Qt's own
// "-platform NAME" for the window). Empty when the line is well formed;
// otherwise the usage error for the first of: an unknown option, a flag
// given a value, a value missing (at the end, or forgotten: the next
// argument starts with "--"), an option given twice. needs(name) words what
// option name needs ("needs COMn=DEVICE ..."); "needs a value" when it
// returns nothing. An option named in repeatable may be given more than
// once, each occurrence counting; any other is refused the second time, so
// that no value typed is quietly dropped.
QString ParseCommandLine(QCommandLineParser &parser, const QList<QCommandLineOption> &options,
                         const QStringList &args,
                         const std::function<QString(const QString &name)> &needs = {},
                         const QStringList &repeatable = {});

// A text typed on the command line as a one-line message may show it:
// quoted, clipped, nothing that could break the line or move the cursor,
// and nothing after "://" or "password", where a ledger target typed in
// the wrong place would hold a password. Messages take it in their last arg() call, so that a "%1"
// typed in it is never filled in.
QString Quote(const QString &text);

} // namespace cmdline
