/*
 * Prepares texts for people and for the shell. OneLine turns control and line-separator characters
 * into spaces, Scrub masks password-like parts of texts the ledger did not write, ShellWord quotes
 * a word for a POSIX shell, and CreateCommand uses it on a target's text. CheckDeskName refuses a
 * desk name holding a control character and shows each such character as an escape.
 */
#include "ledger/text.h"

#include "ledger/ledger.h"

#include <QRegularExpression>

namespace ledger {

QString OneLine(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    return text;
}

QString Scrub(const QString &text)
{
    // Catches "password", optional spaces, '=', then either a single-quoted value with backslash
    // escapes (closing quote optional) or a run up to whitespace, '&', ';' or ','; "password =
    // abc&x" becomes "password = (hidden)&x".
    static const QRegularExpression keyword(
        QStringLiteral("(password\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'?|[^\\s&;,]*)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression userInfo(QStringLiteral("(://[^/@:\\s]*):[^@/\\s]*@"));
    // user:secret@ typed without "//" ("postgresql:/clerk:secret@host",
    // "clerk:secret@host").
    static const QRegularExpression bareUserInfo(
        QStringLiteral("((?:^|[\\s\"'=(/])(?:[A-Za-z][A-Za-z0-9+.-]*:/?)?[^\\s/@:\"']+):"
                       "[^@\\s/\"']*@"));
    QString out = text;
    out.replace(keyword, QStringLiteral("\\1(hidden)"));
    out.replace(userInfo, QStringLiteral("\\1:(hidden)@"));
    out.replace(bareUserInfo, QStringLiteral("\\1:(hidden)@"));
    return out;
}

QString ShellWord(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(text).hasMatch()) return text;
    QString quoted = text;
    // Each quote becomes '\'' (close, escaped quote, reopen), so "it's" is printed as 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString CreateCommand(const Target &target)
{
    return QStringLiteral("orvel-card-write --ledger %1 --create-ledger")
        .arg(ShellWord(target.text));
}

bool CheckDeskName(const QString &desk, QString *why)
{
    QString shown;
    bool bad = false;
    for (const QChar c : desk) {
        const bool control = c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                             c == QChar::ParagraphSeparator;
        bad = bad || control;
        shown += control ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                         : QString(c);
    }
    if (!bad) return true;
    if (why)
        *why = QStringLiteral("the desk name \"%1\" holds a control character; a desk's name "
                              "is printed on lines and stored in every row it claims")
                   .arg(shown);
    return false;
}

} // namespace ledger
