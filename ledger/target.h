#pragma once
// Where the ledger lives, as given on the command line or in the settings
// store: "none", a PostgreSQL connection URI, or an SQLite file path.

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace ledger {

struct Target
{
    enum class Kind { Off, Sqlite, Postgres };
    Kind kind = Kind::Off;
    // The text as given; it never holds a password (ParseTarget refuses one),
    // so lines may name it.
    QString text;

    // Sqlite: the database file as the driver is given it: the text as
    // given when it begins with "/", "./" or "../", else "./" and the text
    // (relative to the working folder), so that SQLite never reads it as a
    // URI.
    QString path;

    // Postgres, from the URI after percent-decoding. Empty host: libpq's
    // default socket folder; a host starting with '/' is a socket folder.
    // port -1, empty database or empty user: libpq's defaults.
    QString host;
    int port = -1;
    QString database;
    QString user;
    // Further libpq keywords from the URI's query, in their order
    // (sslmode, application_name, passfile, connect_timeout ...).
    QList<QPair<QString, QString>> options;
};

// Parses a TARGET text:
//  - "none", in any case: Kind::Off ("./none" is a file).
//  - a text that begins with "/", "./" or "../": an SQLite file path,
//    whatever else it holds.
//  - "postgresql://" or "postgres://" (scheme in any case):
//      postgresql://[user@][host][:port][/database][?keyword=value&...]
//    with percent-encoding anywhere (a socket folder as host is written
//    %2Fvar%2Frun%2Fpostgresql, or given as ?host=/var/run/postgresql).
//    The query's host, port, dbname and user override the parts before it;
//    other keywords pass to libpq. One host only.
//  - any other "scheme://" text: refused.
//  - a text that holds a libpq keyword followed by '=' (host=, hostaddr=,
//    port=, dbname=, user=, password=, passfile=, service=, options=,
//    sslmode=, application_name=, in any case, at the start or after a
//    character that is not a letter, digit or '_'): refused as a
//    keyword/value connection text, with the URI it means, built without
//    anything that may carry a password.
//  - a text with a ':' before its first '/' (if any): refused, as a URI
//    without "//" ("postgresql:/..."), user:password@host, or "file:",
//    which SQLite would take as a URI; "./NAME" names such a file.
//  - anything else that is not empty: an SQLite file path.
// A password anywhere in a URI is refused: user info "user:secret@", a
// user name holding ':' once decoded, a query keyword with "password" in
// its name in any case or percent-encoding, "password=" in any value, the
// word password in options, a connection text or URI as the database name
// (libpq would read one there). Passwords come from PostgreSQL's password
// file or from peer authentication only. On refusal *why (when given) gets
// a one-line reason, which never quotes the text's query, user info or a
// value, and nullopt is returned.
std::optional<Target> ParseTarget(const QString &text, QString *why);

// The connection options QPSQL passes to libpq, ';'-separated as Qt takes
// them, each value quoted for libpq. A connect_timeout of 5 s is added when
// the URI names none, so that a server that does not answer fails in
// seconds.
QString PostgresConnectOptions(const Target &target);

} // namespace ledger
