#include "ledger/target.h"

#include <QRegularExpression>
#include <QUrl>

namespace ledger {

namespace {

// PostgresConnectOptions adds this only when the target gives no connect_timeout of its own.
constexpr int kDefaultConnectTimeoutS = 5;

QString PasswordRefusal()
{
    return QStringLiteral("the ledger URI holds a password, which is never kept in a URI: put it "
                          "in PostgreSQL's password file (~/.pgpass, or the file PGPASSFILE "
                          "names) or use peer authentication");
}

// The keywords that make a text a libpq keyword/value connection text.
const QStringList &ConnectionKeywords()
{
    // Used both by KeywordValueRefusal, to recognise keyword/value text, and by AsUri, to keep
    // these keys in the query. The list is built once, on the first call.
    static const QStringList keywords = {
        QStringLiteral("host"),
        QStringLiteral("hostaddr"),
        QStringLiteral("port"),
        QStringLiteral("dbname"),
        QStringLiteral("user"),
        QStringLiteral("password"),
        QStringLiteral("passfile"),
        QStringLiteral("service"),
        QStringLiteral("options"),
        QStringLiteral("sslmode"),
        QStringLiteral("application_name"),
    };
    return keywords;
}

bool HoldsPasswordSetting(const QString &value)
{
    // Matches password= anywhere in a value, in any case and with blanks allowed before the '=',
    // so a connection text nested inside a value is caught.
    static const QRegularExpression setting(QStringLiteral("password\\s*="),
                                            QRegularExpression::CaseInsensitiveOption);
    return setting.match(value).hasMatch();
}

// A dbname that libpq would read as a connection text or URI of its own.
bool IsConnectionText(const QString &value)
{
    return value.contains(u'=') ||
           value.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           value.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// A value that carries, or may carry, a password.
bool CarriesPassword(const QString &key, const QString &value)
{
    if (key.contains(QLatin1String("password"), Qt::CaseInsensitive)) return true;
    if (HoldsPasswordSetting(value)) return true;
    if (key == QLatin1String("options") &&
        value.contains(QLatin1String("password"), Qt::CaseInsensitive))
        return true;
    // user:password is how a URI's user info carries a password, so any ':' in a user name is
    // taken as one.
    if (key == QLatin1String("user") && value.contains(u':')) return true;
    if (key == QLatin1String("dbname") && IsConnectionText(value)) return true;
    return false;
}

// libpq's keyword/value text: keyword = value pairs, a value in single
// quotes with \\ escapes or up to the next blank.
QList<QPair<QString, QString>> ParseKeywordValue(const QString &text)
{
    QList<QPair<QString, QString>> pairs;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto blank = [&] {
        while (i < n && text[i].isSpace())
            ++i;
    };
    while (true) {
        blank();
        if (i >= n) break;
        const qsizetype start = i;
        while (i < n && text[i] != u'=' && !text[i].isSpace())
            ++i;
        const QString key = text.mid(start, i - start).toLower();
        blank();
        // A key with no '=' after it ends the parse: the pairs read so far are returned, and the
        // rest of the text is ignored.
        if (i >= n || text[i] != u'=') break;
        ++i;
        blank();
        QString value;
        if (i < n && text[i] == u'\'') {
            // A quoted value runs to the next unescaped quote, and a backslash takes the next
            // character as it stands, so 'a\'b' gives a'b. With no closing quote the value takes
            // the rest of the text, and the ++i below moves past the end, which ends the outer
            // loop.
            for (++i; i < n && text[i] != u'\''; ++i) {
                if (text[i] == u'\\' && i + 1 < n) ++i;
                value += text[i];
            }
            ++i;
        } else {
            for (; i < n && !text[i].isSpace(); ++i) {
                if (text[i] == u'\\' && i + 1 < n) ++i;
                value += text[i];
            }
        }
        pairs.append({key, value});
    }
    return pairs;
}

QString Encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The URI a keyword/value text means, without anything that may carry a
// password.
QString AsUri(const QString &text)
{
    QString user, host, port, database;
    QStringList query;
    for (const auto &[key, value] : ParseKeywordValue(text)) {
        // Pairs that may carry a password, and empty values, are dropped, so the rebuilt URI never
        // holds a password.
        if (CarriesPassword(key, value) || value.isEmpty()) continue;
        if (key == QLatin1String("user")) {
            user = value;
        } else if (key == QLatin1String("host") && !value.startsWith(u'/') &&
                   !value.contains(u',')) {
            host = value;
        } else if (key == QLatin1String("port") && !value.contains(u',')) {
            port = value;
        } else if (key == QLatin1String("dbname")) {
            database = value;
        } else if (ConnectionKeywords().contains(key) ||
                   QRegularExpression(QStringLiteral("^[a-z_]+$")).match(key).hasMatch()) {
            // Other keys go into the query only if they look like keywords. Their values are
            // percent-encoded with '/' left as it is.
            query << key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value, "/"));
        }
    }
    QString uri = QStringLiteral("postgresql://");
    if (!user.isEmpty()) uri += Encoded(user) + u'@';
    if (!host.isEmpty()) uri += host.contains(u':') ? u'[' + host + u']' : Encoded(host);
    if (!port.isEmpty()) uri += u':' + Encoded(port);
    uri += u'/' + Encoded(database);
    if (!query.isEmpty()) uri += u'?' + query.join(u'&');
    return uri;
}

std::optional<QString> KeywordValueRefusal(const QString &text)
{
    // A keyword counts only at the start of the text or after a character that cannot be part of a
    // name, so dbname= matches and mydbname= does not.
    static const QRegularExpression keyword(
        QStringLiteral("(^|[^A-Za-z0-9_])(%1)\\s*=").arg(ConnectionKeywords().join(u'|')),
        QRegularExpression::CaseInsensitiveOption);
    if (!keyword.match(text).hasMatch()) return std::nullopt;
    bool password = false;
    // If any pair may carry a password, the note about the password file is added; AsUri has
    // already dropped those pairs from the suggested URI.
    for (const auto &[key, value] : ParseKeywordValue(text))
        password = password || CarriesPassword(key, value);
    return QStringLiteral("the ledger target is a keyword/value connection text, which is not "
                          "taken as a target (it would name a file); write it as a URI: %1%2")
        .arg(AsUri(text), password ? QStringLiteral(" (the password goes into PostgreSQL's "
                                                    "password file, ~/.pgpass)")
                                   : QString());
}

bool IsPlainPath(const QString &text)
{
    // Only these three prefixes count; a bare name such as ledger.db goes through the later checks
    // first.
    return text.startsWith(u'/') || text.startsWith(QLatin1String("./")) ||
           text.startsWith(QLatin1String("../"));
}

// A ':' before the first '/' makes a text a URI's scheme or user:password@
// rather than a file name. Nothing of the text is quoted: what follows the
// ':' may be a password.
std::optional<QString> ColonRefusal(const QString &text)
{
    const qsizetype colon = text.indexOf(u':');
    const qsizetype slash = text.indexOf(u'/');
    // A ':' after the first '/' is part of a path, as in a/b:c, and is left to the file reading.
    if (colon < 0 || (slash >= 0 && slash < colon)) return std::nullopt;
    const QString asFile = QStringLiteral("a file whose name holds ':' is given as ./NAME or by "
                                          "its absolute path");
    static const QRegularExpression postgres(QStringLiteral("^postgres(ql)?:"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (postgres.match(text).hasMatch())
        return QStringLiteral("the ledger target begins like a PostgreSQL URI but not with "
                              "postgresql:// (two slashes), so it is neither a URI nor a file; "
                              "write the URI as postgresql://[user@][host][:port][/database], "
                              "its password in PostgreSQL's password file (~/.pgpass); ") +
               asFile;
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QStringLiteral("the ledger target begins with file:, which SQLite would take for a "
                              "URI, not a file name; give the file's path: ") +
               asFile;
    // An '@' after the colon marks the form user:password@host. The refusal describes that form
    // and quotes none of the text.
    if (text.indexOf(u'@', colon) > colon)
        return QStringLiteral("the ledger target has the form user:password@host, which names "
                              "neither a file nor a database; a PostgreSQL URI begins with "
                              "postgresql://, and its password goes into PostgreSQL's password "
                              "file (~/.pgpass); ") +
               asFile;
    return QStringLiteral("the ledger target has a ':' before any '/', as a URI's scheme has, so "
                          "it is not taken as a file; a PostgreSQL URI begins with "
                          "postgresql://; ") +
           asFile;
}

bool Refuse(QString *why, const QString &reason)
{
    // why may be null, for callers that only ask whether a text parses.
    if (why) *why = reason;
    return false;
}

// Percent-decoding that refuses a malformed escape instead of passing it on.
std::optional<QString> Decode(QStringView text)
{
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes += raw[i];
            continue;
        }
        // Two digits must follow each '%': a '%' among the last two bytes is refused, as is a pair
        // that does not read in base 16.
        if (i + 2 >= raw.size()) return std::nullopt;
        bool ok = false;
        const int value = raw.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok) return std::nullopt;
        bytes += char(value);
        i += 2;
    }
    // The escapes give raw bytes that are read as UTF-8, so a character may span several escapes,
    // such as %C3%A9 for é.
    return QString::fromUtf8(bytes);
}

bool ParsePort(const QString &text, int *port)
{
    // At most five digits, checked before the range so toInt cannot overflow. 0 and 65536 to 99999
    // are then refused, and so is any sign.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch()) return false;
    const int value = text.toInt();
    if (value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

bool ParsePostgres(const QString &text, qsizetype schemeLength, Target &t, QString *why)
{
    // Refusals never quote the URI: a password further on would show.
    const QString bad = QStringLiteral("the ledger URI is malformed: ");
    QStringView rest = QStringView(text).mid(schemeLength);

    QStringView query;
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    QStringView authority = rest;
    QStringView path;
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) {
        authority = rest.left(slash);
        path = rest.mid(slash + 1);
    }

    // The last '@' is taken, so any earlier '@' stays in the user part. A ':' there is refused on
    // the raw text, before decoding.
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QStringView userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        if (userInfo.contains(u':')) return Refuse(why, PasswordRefusal());
        const auto user = Decode(userInfo);
        if (!user) return Refuse(why, bad + QStringLiteral("bad percent-encoding in the user"));
        // Checked again after decoding, so a ':' written as %3A is refused as well.
        if (CarriesPassword(QStringLiteral("user"), *user)) return Refuse(why, PasswordRefusal());
        t.user = *user;
    }

    QStringView hostText = authority;
    QStringView portText;
    // A bracketed host is an IPv6 address whose colons are not the port's: [::1]:5432 gives the
    // host ::1 and the port 5432. Only ':port' or nothing may follow the ']'.
    if (hostText.startsWith(u'[')) {
        const qsizetype close = hostText.indexOf(u']');
        if (close < 0) return Refuse(why, bad + QStringLiteral("unclosed '[' in the host"));
        portText = hostText.mid(close + 1);
        hostText = hostText.mid(1, close - 1);
        if (!portText.isEmpty() && !portText.startsWith(u':'))
            return Refuse(why, bad + QStringLiteral("text after the host's ']'"));
        portText = portText.mid(1);
    } else if (const qsizetype colon = hostText.lastIndexOf(u':'); colon >= 0) {
        portText = hostText.mid(colon + 1);
        hostText = hostText.left(colon);
    }
    if (hostText.contains(u','))
        return Refuse(why, bad + QStringLiteral("names several hosts; give one"));
    const auto host = Decode(hostText);
    if (!host) return Refuse(why, bad + QStringLiteral("bad percent-encoding in the host"));
    t.host = *host;
    if (!portText.isEmpty() && !ParsePort(portText.toString(), &t.port))
        return Refuse(why, bad + QStringLiteral("the port must be a number from 1 to 65535"));

    // The database is everything after the first '/', decoded; with no '/' it stays empty.
    const auto database = Decode(path);
    if (!database)
        return Refuse(why, bad + QStringLiteral("bad percent-encoding in the database name"));
    // A database name that is itself a connection text or URI is refused, so libpq never reads
    // connection settings from dbname.
    if (CarriesPassword(QStringLiteral("dbname"), *database)) return Refuse(why, PasswordRefusal());
    t.database = *database;

    // Nothing of the query is quoted in a refusal: a part of it may be a
    // password written where it does not belong.
    static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
    // The query is read after the authority, so host, port, dbname or user given here replace what
    // the URI's earlier parts set.
    for (QStringView pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq < 0) return Refuse(why, bad + QStringLiteral("a part of the query has no value"));
        const auto key = Decode(pair.left(eq));
        const auto value = Decode(pair.mid(eq + 1));
        if (!key || !value)
            return Refuse(why, bad + QStringLiteral("bad percent-encoding in the query"));
        // The password check comes before the keyword check, so a malformed key that carries a
        // password is refused as a password.
        if (CarriesPassword(key->toLower(), *value)) return Refuse(why, PasswordRefusal());
        if (!keyword.match(*key).hasMatch())
            return Refuse(why, bad + QStringLiteral("a query keyword is no connection keyword"));
        // Qt joins the options with ';', so a value cannot carry one.
        if (value->contains(u';'))
            return Refuse(why, bad + QStringLiteral("the value of %1 holds a ';'").arg(*key));
        if (*key == QLatin1String("host")) {
            if (value->contains(u','))
                return Refuse(why, bad + QStringLiteral("names several hosts; give one"));
            t.host = *value;
        } else if (*key == QLatin1String("port")) {
            if (!ParsePort(*value, &t.port))
                return Refuse(why,
                              bad + QStringLiteral("the port must be a number from 1 to 65535"));
        } else if (*key == QLatin1String("dbname")) {
            t.database = *value;
        } else if (*key == QLatin1String("user")) {
            t.user = *value;
        } else {
            // Any other keyword is kept in order and passed on by PostgresConnectOptions.
            t.options.append({*key, *value});
        }
    }
    return true;
}

// libpq's quoting of a keyword value: in single quotes, with \ and ' escaped.
QString QuoteForLibpq(const QString &value)
{
    QString out = value;
    // Backslashes are doubled before quotes are escaped, so the backslash added before a quote is
    // not doubled in turn: it'b gives 'it\'b'.
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + out + u'\'';
}

} // namespace

std::optional<Target> ParseTarget(const QString &text, QString *why)
{
    Target t;
    t.text = text;
    // Any case: an administrator's "None" means off, not a file of that
    // name (which "./None" still names).
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return t;
    if (text.isEmpty()) {
        Refuse(why, QStringLiteral("the ledger target is empty: give an SQLite file path, a "
                                   "postgresql:// URI, or none"));
        return std::nullopt;
    }
    // A path that says where it starts is a file, whatever it holds.
    if (IsPlainPath(text)) {
        t.kind = Target::Kind::Sqlite;
        t.path = text;
        return t;
    }
    // A scheme followed by :// makes a URI, and only postgresql and postgres are taken, in any
    // case.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    if (const auto m = scheme.match(text); m.hasMatch()) {
        const QString name = m.captured(1).toLower();
        if (name != QLatin1String("postgresql") && name != QLatin1String("postgres")) {
            Refuse(why, QStringLiteral("the ledger target's %1:// is not known; give an SQLite "
                                       "file path or a postgresql:// URI")
                            .arg(m.captured(1)));
            return std::nullopt;
        }
        t.kind = Target::Kind::Postgres;
        if (!ParsePostgres(text, m.capturedLength(0), t, why)) return std::nullopt;
        return t;
    }
    // Keyword/value text is checked before the colon rule: host=a:b would otherwise get only the
    // colon refusal, not a URI to use instead.
    if (const auto refusal = KeywordValueRefusal(text)) {
        Refuse(why, *refusal);
        return std::nullopt;
    }
    if (const auto refusal = ColonRefusal(text)) {
        Refuse(why, *refusal);
        return std::nullopt;
    }
    t.kind = Target::Kind::Sqlite;
    // Given to SQLite as "./NAME": a name such as "file:..." or ":memory:"
    // is then never taken for a URI or a database in memory, and the file
    // checked is the file opened.
    t.path = QStringLiteral("./") + text;
    return t;
}

QString PostgresConnectOptions(const Target &target)
{
    QStringList parts;
    bool timeout = false;
    for (const auto &[key, value] : target.options) {
        // Each value is quoted, so blanks, quotes and backslashes reach libpq as written. A ';'
        // cannot occur here, since ParsePostgres refused it.
        parts << key + u'=' + QuoteForLibpq(value);
        timeout = timeout || key == QLatin1String("connect_timeout");
    }
    // With no timeout given, the default is appended: a query of sslmode=require gives
    // sslmode='require';connect_timeout=5.
    if (!timeout) parts << QStringLiteral("connect_timeout=%1").arg(kDefaultConnectTimeoutS);
    return parts.join(u';');
}

} // namespace ledger
