/*
 * Writes each reason as one line on standard error with the program name in front. When Start
 * chose the journal, it also hands the bare text to syslog or to a sink set by SetSink. Start only
 * records these choices; openlog is put off until the first journal line.
 */
#include "app/journal.h"

#include <cstdio>
#include <syslog.h>
#include <unistd.h>

namespace journal {

namespace {

QString g_program;
bool g_toJournal = false;
bool g_echo = false;
// openlog keeps the pointer it is given: the tag must outlive every call.
QByteArray g_tag;
bool g_opened = false;
Sink g_sink;

void Syslog(int priority, const QByteArray &text)
{
    if (!g_opened) {
        g_tag = g_program.toLocal8Bit();
        ::openlog(g_tag.constData(), LOG_PID | (g_echo ? LOG_PERROR : 0), LOG_USER);
        g_opened = true;
    }
    ::syslog(priority, "%s", text.constData());
}

} // namespace

void Start(const QString &program, bool toSyslog, bool echo)
{
    g_program = program;
    // This is decided once, at Start: if standard error is a terminal then, nothing goes to the
    // journal even if it is later redirected.
    g_toJournal = toSyslog && ::isatty(STDERR_FILENO) != 1;
    g_echo = echo;
}

int Priority(Level level)
{
    switch (level) {
    case Level::Error:
        return LOG_ERR;
    case Level::Warning:
        return LOG_WARNING;
    case Level::Notice:
        return LOG_NOTICE;
    }
    return LOG_ERR;
}

void Say(const QString &text, Level level)
{
    const QString line = g_program.isEmpty() ? text : g_program + QStringLiteral(": ") + text;
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    if (!g_toJournal) return;
    const QByteArray message = text.toLocal8Bit();
    if (g_sink)
        g_sink(Priority(level), message);
    else
        Syslog(Priority(level), message);
}

void SetSink(Sink sink)
{
    g_sink = std::move(sink);
}

} // namespace journal
