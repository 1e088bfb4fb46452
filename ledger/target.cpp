#include "ledger/target.h"

#include <QRegularExpression>

namespace ledger {

namespace {

constexpr int kDefaultConnectTimeoutS = 5;

QString PasswordRefusal()
{
    return QStringLiteral("the ledger URI holds a password, which is never kept in a URI: put it "
                          "in PostgreSQL's password file (~/.pgpass, or the file PGPASSFILE "
                          "names) or use peer authentication");
}

bool Refuse(QString *why, const QString &reason)
{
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
        if (i + 2 >= raw.size()) return std::nullopt;
        bool ok = false;
        const int value = raw.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok) return std::nullopt;
        bytes += char(value);
        i += 2;
    }
    return QString::fromUtf8(bytes);
}

bool ParsePort(const QString &text, int *port)
{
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

    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QStringView userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        if (userInfo.contains(u':')) return Refuse(why, PasswordRefusal());
        const auto user = Decode(userInfo);
        if (!user) return Refuse(why, bad + QStringLiteral("bad percent-encoding in the user"));
        t.user = *user;
    }

    QStringView hostText = authority;
    QStringView portText;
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

    const auto database = Decode(path);
    if (!database)
        return Refuse(why, bad + QStringLiteral("bad percent-encoding in the database name"));
    t.database = *database;

    static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
    for (QStringView pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq < 0)
            return Refuse(
                why, bad + QStringLiteral("\"%1\" in the query has no value").arg(pair.toString()));
        const auto key = Decode(pair.left(eq));
        const auto value = Decode(pair.mid(eq + 1));
        if (!key || !value)
            return Refuse(why, bad + QStringLiteral("bad percent-encoding in the query"));
        if (!keyword.match(*key).hasMatch())
            return Refuse(why, bad + QStringLiteral("\"%1\" is no connection keyword").arg(*key));
        if (key->contains(QStringLiteral("password"))) return Refuse(why, PasswordRefusal());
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
            t.options.append({*key, *value});
        }
    }
    return true;
}

// libpq's quoting of a keyword value: in single quotes, with \ and ' escaped.
QString QuoteForLibpq(const QString &value)
{
    QString out = value;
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
    t.kind = Target::Kind::Sqlite;
    t.path = text;
    return t;
}

QString PostgresConnectOptions(const Target &target)
{
    QStringList parts;
    bool timeout = false;
    for (const auto &[key, value] : target.options) {
        parts << key + u'=' + QuoteForLibpq(value);
        timeout = timeout || key == QLatin1String("connect_timeout");
    }
    if (!timeout) parts << QStringLiteral("connect_timeout=%1").arg(kDefaultConnectTimeoutS);
    return parts.join(u';');
}

} // namespace ledger
