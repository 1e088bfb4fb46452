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
    // The text as given; it never holds a password (ParseTarget refuses one).
    QString text;

    // Sqlite: the database file, as given (relative to the working folder
    // when not absolute).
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
//  - "postgresql://" or "postgres://" (scheme in any case):
//      postgresql://[user@][host][:port][/database][?keyword=value&...]
//    with percent-encoding anywhere (a socket folder as host is written
//    %2Fvar%2Frun%2Fpostgresql, or given as ?host=/var/run/postgresql).
//    The query's host, port, dbname and user override the parts before it;
//    other keywords pass to libpq. One host only.
//  - any other "scheme://" text: refused.
//  - anything else that is not empty: an SQLite file path.
// A URI holding a password (user:secret@, or a keyword with "password" in
// its name) is refused: passwords come from PostgreSQL's password file or
// from peer authentication only. On refusal *why (when given) gets a
// one-line reason and nullopt is returned.
std::optional<Target> ParseTarget(const QString &text, QString *why);

// The connection options QPSQL passes to libpq, ';'-separated as Qt takes
// them, each value quoted for libpq. A connect_timeout of 5 s is added when
// the URI names none, so that a server that does not answer fails in
// seconds.
QString PostgresConnectOptions(const Target &target);

} // namespace ledger
