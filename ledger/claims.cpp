// Claims and their outcomes, the holder of one ID, resume and the claims
// left without an outcome.
#include "ledger/connection.h"
#include "ledger/ledger.h"
#include "ledger/sql.h"
#include "ledger/text.h"

#include <QDateTime>
#include <QSqlError>
#include <QVariant>

namespace ledger {

using sql::Stmt;

namespace {

// A refused claim whose holder ended before it could be read is tried again.
constexpr int kClaimAttempts = 3;

// UTC time with milliseconds in ISO form; each claim attempt and each mark binds a fresh one as
// :at.
QString Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// An empty text passes, since IsIdText checks the widths. Lowercase digits fail, so only the exact
// uppercase form counts.
bool IsUpperHex(const QString &text)
{
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

QString IdText(int mode, const cards::CardId &id)
{
    return QStringLiteral("Mode %1 ID %2 %3")
        .arg(mode)
        .arg(QString::fromStdString(id.site), QString::fromStdString(id.data));
}

Ledger::Claim Failed(const QString &reason)
{
    Ledger::Claim c;
    c.result = Ledger::Claim::Result::Failed;
    c.reason = OneLine(reason);
    return c;
}

// Why an ID is not claimed: the text as given, its control characters shown.
QString NotAnId(int mode, const cards::CardId &id)
{
    // A mode without widths has no ID at all, so it gets its own message rather than the width
    // description.
    const auto widths = cards::WidthsOfMode(mode);
    if (!widths) return QStringLiteral("Mode %1 has no Card ID to claim").arg(mode);
    return QStringLiteral("Card ID \"%1\" \"%2\" is not a Mode %3 ID (%4 + %5 ASCII hex "
                          "digits); nothing was claimed")
        .arg(OneLine(QString::fromStdString(id.site)), OneLine(QString::fromStdString(id.data)))
        .arg(mode)
        .arg(int(widths->site))
        .arg(int(widths->data));
}

QString Program(const QString &desk, const QString &host, qint64 pid)
{
    return QStringLiteral("desk %1 on host %2, pid %3").arg(desk, host).arg(pid);
}

} // namespace

// True only when both parts have the mode's exact widths and are uppercase hex, so lowercase "ab"
// fails. LastWritten uses it to drop stored texts that do not fit the mode.
bool IsIdText(int mode, const QString &site, const QString &data)
{
    const auto widths = cards::WidthsOfMode(mode);
    return widths && site.size() == qsizetype(widths->site) &&
           data.size() == qsizetype(widths->data) && IsUpperHex(site) && IsUpperHex(data);
}

// Reads columns by position, so each statement whose rows reach here must select these sixteen
// columns in this order. A NULL replaces leaves the field unset, and a NULL session counts as 0,
// which never matches. A row is this program's own when this process claimed it or when its
// session is the current one.
Row Ledger::rowOf(const QSqlQuery &q) const
{
    Row r;
    r.id = q.value(0).toLongLong();
    r.mode = q.value(1).toInt();
    r.site = q.value(2).toString();
    r.data = q.value(3).toString();
    r.state = q.value(4).toString();
    if (!q.value(5).isNull()) r.replaces = q.value(5).toLongLong();
    r.blocks = q.value(6).toString();
    r.readBack = q.value(7).toString();
    r.reason = q.value(8).toString();
    r.desk = q.value(9).toString();
    r.readerSerial = q.value(10).toString();
    r.claimedAt = q.value(11).toString();
    r.finishedAt = q.value(12).toString();
    r.previous = q.value(13).toString();
    r.copy = q.value(14).toInt() == 1;
    const qint64 session = q.value(15).isNull() ? 0 : q.value(15).toLongLong();
    r.ownSession = m_claimSessions.count(r.id) > 0 || (session != 0 && session == m_session);
    return r;
}

// Runs one claim insert and its reading guards inside a single write transaction and reports how
// it ended. Refused means a unique violation, NoRow that the insert returned no ID, Crossed that a
// guard refused a reading, and KeyBroken that the key check failed. Failed covers other errors,
// and Done follows the commit. id is set only when the insert returns a row, and crossed is
// written only on Crossed.
Ledger::Insert Ledger::insertClaim(Stmt stmt, const QList<std::pair<QString, QVariant>> &values,
                                   const std::vector<std::pair<QString, int>> &readings, qint64 *id,
                                   QString *why, QString *crossed)
{
    if (!m_conn->Run(Stmt::BeginWrite, why)) return Insert::Failed;
    // A statement that failed may have failed for a key that is gone.
    auto failed = [&](const QSqlError &error) {
        *why = m_conn->ErrorText(error);
        // The transaction is rolled back and the connection marked suspect before the key is
        // checked, so the check does not run inside the failed transaction.
        m_conn->Run(Stmt::Rollback, nullptr);
        m_conn->SetSuspect();
        QString broken;
        if (!keyHolds(&broken, false)) return Insert::KeyBroken;
        return Insert::Failed;
    };
    QSqlQuery *q = m_conn->Prepared(stmt, why);
    if (!q) {
        m_conn->Run(Stmt::Rollback, nullptr);
        return Insert::Failed;
    }
    for (const auto &[name, value] : values)
        q->bindValue(name, value);
    if (!q->exec()) {
        const QSqlError error = q->lastError();
        q->finish();
        // A unique violation is the key refusing the ID. No error text is set here; the caller
        // reads who holds the ID.
        if (sql::IsUniqueViolation(m_conn->backend(), error)) {
            m_conn->Run(Stmt::Rollback, nullptr);
            return Insert::Refused;
        }
        return failed(error);
    }
    // The insert returns the new row's ID as its first column. No row means nothing was inserted,
    // which ClaimId reports as a replacement naming a row it cannot replace.
    const bool row = q->next();
    if (row) *id = q->value(0).toLongLong();
    q->finish();
    if (!row) {
        m_conn->Run(Stmt::Rollback, nullptr);
        return Insert::NoRow;
    }
    // The guard counts the readings in, or refuses one the other kind
    // holds: written here, never read first.
    for (const auto &[reading, mode0] : readings) {
        QSqlQuery *g = m_conn->Prepared(Stmt::GuardReading, why);
        if (!g) {
            m_conn->Run(Stmt::Rollback, nullptr);
            return Insert::Failed;
        }
        g->bindValue(QStringLiteral(":reading"), reading);
        g->bindValue(QStringLiteral(":mode0"), mode0);
        // :shared is the other mode flag: a reading listed with mode0 1 binds 0, and one with
        // mode0 0 binds 1.
        g->bindValue(QStringLiteral(":shared"), 1 - mode0);
        if (!g->exec()) {
            const QSqlError error = g->lastError();
            g->finish();
            return failed(error);
        }
        const bool counted = g->next();
        g->finish();
        // No row back means the guard refused this reading; it is handed out so ClaimId can look
        // up who holds it.
        if (!counted) {
            m_conn->Run(Stmt::Rollback, nullptr);
            if (crossed) *crossed = reading;
            return Insert::Crossed;
        }
    }
    // The key that refused or took this insert is the one checked: a
    // key dropped meanwhile stops the claim before it counts.
    if (!keyHolds(why, true)) return Insert::KeyBroken;
    // A failed commit is rolled back and reported as Failed, with the commit's error left in why.
    if (!m_conn->Run(Stmt::Commit, why)) {
        m_conn->Run(Stmt::Rollback, nullptr);
        return Insert::Failed;
    }
    return Insert::Done;
}

// Builds a request with no frames, blocks, previous text or copy flag. Only the page 1 reading
// that Modes 0 and 2 derive from the ID itself is guarded.
Ledger::Claim Ledger::ClaimId(int mode, const QString &site, const QString &data,
                              std::optional<qint64> replaces)
{
    ClaimRequest request;
    request.mode = mode;
    request.id = {site.toStdString(), data.toStdString()};
    request.replaces = replaces;
    return ClaimId(request);
}

Ledger::Claim Ledger::ClaimId(const ClaimRequest &request)
{
    // When m_usable is false, claims stop with the stored reason; lookups and marks need only
    // m_readable.
    if (!m_usable) return Failed(m_reason);
    const int mode = request.mode;
    // The exact form only: what the blocks encode is the text's bytes.
    const auto exact = cards::ExactId(mode, request.id);
    if (!exact) return Failed(NotAnId(mode, request.id));
    QString why;
    // The label is put in front unless the text already starts with it, so it never appears twice.
    if (!ensureConnected(&why) || !ensureSession(&why))
        return Failed(why.startsWith(label()) ? why : label() + QStringLiteral(": ") + why);

    // What a reader in Mode 0 reads from the card, page by page. Page 1 of
    // a Mode 0 or Mode 2 ID is the ID's own, listed or not.
    QString pages[2];
    // Only frames of pages 1 and 2 count, and a later frame of the same page replaces an earlier
    // one.
    for (const cards::FrameReading &f : request.frames)
        if (f.page == 1 || f.page == 2)
            pages[f.page - 1] = QString::fromStdString(cards::ReadingKey(f.id));
    // In Modes 0 and 2 page 1 comes from the ID and overrides any frame: site plus data in Mode 0,
    // the site alone in Mode 2.
    if (mode == 0) pages[0] = QString::fromStdString(exact->site + exact->data);
    if (mode == 2) pages[0] = QString::fromStdString(exact->site);
    // A page 2 reading equal to page 1 is dropped so the same reading is not guarded twice; when
    // both are empty this changes nothing.
    if (pages[1] == pages[0]) pages[1].clear();
    std::vector<std::pair<QString, int>> readings;
    // Empty pages are skipped, so a claim in another mode without frames guards no reading. Each
    // reading is flagged 1 for a Mode 0 claim and 0 otherwise.
    for (const QString &page : pages)
        if (!page.isEmpty()) readings.emplace_back(page, mode == 0 ? 1 : 0);

    // Null texts are replaced by empty ones so that no column is bound as NULL.
    QList<std::pair<QString, QVariant>> values = {
        {QStringLiteral(":mode"), mode},
        {QStringLiteral(":site"), QString::fromStdString(exact->site)},
        {QStringLiteral(":data"), QString::fromStdString(exact->data)},
        {QStringLiteral(":desk"), m_desk},
        {QStringLiteral(":previous"),
         request.previous.isNull() ? QStringLiteral("") : request.previous},
        {QStringLiteral(":copied"), request.copy ? 1 : 0},
        {QStringLiteral(":session"), m_session},
        {QStringLiteral(":blocks"), request.blocks.isNull() ? QStringLiteral("") : request.blocks},
        {QStringLiteral(":reading1"), pages[0].isNull() ? QStringLiteral("") : pages[0]},
        {QStringLiteral(":reading2"), pages[1].isNull() ? QStringLiteral("") : pages[1]},
    };
    if (request.replaces) values.append({QStringLiteral(":replaces"), *request.replaces});
    const Stmt stmt = request.replaces ? Stmt::ClaimReplacement : Stmt::Claim;
    // Each attempt appends a fresh :at and removes it at the end, so the list holds one at a time.
    // Only a Crossed or Refused claim whose holder has gone goes round again; every other outcome
    // returns.
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        values.append({QStringLiteral(":at"), Now()});
        Claim c;
        QString crossed;
        switch (insertClaim(stmt, values, readings, &c.id, &why, &crossed)) {
        case Insert::Done:
            c.result = Claim::Result::Claimed;
            // The row's session is remembered by its ID. rowOf, fate, mark and MarkSetAside then
            // treat the row as this program's own even when the current session differs.
            m_claimSessions[c.id] = m_session;
            return c;
        case Insert::KeyBroken:
            return Failed(m_reason);
        case Insert::Failed:
            return Failed(label() + QStringLiteral(": the claim of %1 was not recorded: %2")
                                        .arg(IdText(mode, *exact), why));
        case Insert::NoRow:
            // A recorded fault comes first: fail records it, and the claim returns the ledger's
            // reason.
            if (const auto fault = faultRecorded()) {
                fail(*fault);
                return Failed(m_reason);
            }
            return Failed(label() + QStringLiteral(": row %1 is not an issued or uncertain row of "
                                                   "%2, so a replacement cannot name it")
                                        .arg(request.replaces.value_or(0))
                                        .arg(IdText(mode, *exact)));
        case Insert::Crossed: {
            const Lookup holder = HolderOfReading(crossed);
            if (!holder.ok) return Failed(holder.reason);
            if (holder.holder) {
                c.result = Claim::Result::Crossed;
                c.holder = *holder.holder;
                // The page is 1 when the crossed reading equals the page 1 text and 2 otherwise;
                // the reading is decoded back from its key.
                c.reading = {crossed == pages[0] ? 1 : 2,
                             cards::ReadingOfKey(crossed.toStdString())};
                return c;
            }
            break; // its holders ended in between
        }
        case Insert::Refused: {
            // Refused by the key: now, and only now, read who holds the ID.
            const Lookup holder = HolderOf(mode, *exact);
            if (!holder.ok) return Failed(holder.reason);
            if (holder.holder) {
                c.result = Claim::Result::Taken;
                c.holder = *holder.holder;
                return c;
            }
            break; // the holder ended in between: the ID may be free now
        }
        }
        values.removeLast();
    }
    // Reached after three attempts in which the holder vanished each time between the refusal and
    // the lookup.
    return Failed(
        label() +
        QStringLiteral(": %1 was refused, but no live row holds it").arg(IdText(mode, *exact)));
}

// Claims a Mode 3 row with empty site and data, no readings and a single attempt. A refused or
// crossed insert is reported like a failed one, with whatever why holds.
Ledger::Claim Ledger::ClaimCopy(const QString &previous, const QString &blocks)
{
    if (!m_usable) return Failed(m_reason);
    QString why;
    if (!ensureConnected(&why) || !ensureSession(&why))
        return Failed(why.startsWith(label()) ? why : label() + QStringLiteral(": ") + why);
    Claim c;
    const Insert done = insertClaim(
        Stmt::Claim,
        {{QStringLiteral(":mode"), 3},
         {QStringLiteral(":site"), QStringLiteral("")},
         {QStringLiteral(":data"), QStringLiteral("")},
         {QStringLiteral(":desk"), m_desk},
         {QStringLiteral(":previous"), previous.isNull() ? QStringLiteral("") : previous},
         {QStringLiteral(":copied"), 0},
         {QStringLiteral(":session"), m_session},
         {QStringLiteral(":blocks"), blocks.isNull() ? QStringLiteral("") : blocks},
         {QStringLiteral(":reading1"), QStringLiteral("")},
         {QStringLiteral(":reading2"), QStringLiteral("")},
         {QStringLiteral(":at"), Now()}},
        {}, &c.id, &why);
    if (done == Insert::NoRow) {
        // NoRow fails the ledger only when a fault was recorded, but either way the claim returns
        // m_reason.
        if (const auto fault = faultRecorded()) fail(*fault);
        return Failed(m_reason);
    }
    if (done == Insert::KeyBroken) return Failed(m_reason);
    if (done != Insert::Done)
        return Failed(label() + QStringLiteral(": the Mode 3 write was not recorded: ") + why);
    c.result = Claim::Result::Claimed;
    m_claimSessions[c.id] = m_session;
    return c;
}

// Needs only m_readable, not m_usable. ok with no holder means no live row holds the reading. The
// reading is bound twice, once for each of the statement's two placeholders.
Ledger::Lookup Ledger::HolderOfReading(const QString &reading)
{
    Lookup l;
    QString why;
    if (!m_readable || !ensureConnected(&why)) {
        l.reason = m_readable ? why : m_reason;
        return l;
    }
    QSqlQuery *q = m_conn->Prepared(Stmt::ReadingHolder, &why);
    if (!q) {
        l.reason = OneLine(label() + QStringLiteral(": ") + why);
        return l;
    }
    q->bindValue(QStringLiteral(":reading"), reading);
    q->bindValue(QStringLiteral(":reading2"), reading);
    if (!q->exec()) {
        m_conn->SetSuspect();
        l.reason = OneLine(label() + QStringLiteral(": the holder of the reading %1 cannot be "
                                                    "read: %2")
                                         .arg(reading, m_conn->ErrorText(q->lastError())));
        return l;
    }
    if (q->next()) l.holder = rowOf(*q);
    q->finish();
    l.ok = true;
    return l;
}

// Refuses an ID that is not in its exact form before touching the connection. Unlike
// HolderOfReading, it runs checkSession before the query.
Ledger::Lookup Ledger::HolderOf(int mode, const cards::CardId &id)
{
    Lookup l;
    const auto exact = cards::ExactId(mode, id);
    if (!exact) {
        l.reason = OneLine(NotAnId(mode, id));
        return l;
    }
    QString why;
    if (!m_readable || !ensureConnected(&why)) {
        l.reason = m_readable ? why : m_reason;
        return l;
    }
    checkSession();
    QSqlQuery *q = m_conn->Prepared(Stmt::LiveHolder, &why);
    if (!q) {
        l.reason = OneLine(label() + QStringLiteral(": ") + why);
        return l;
    }
    q->bindValue(QStringLiteral(":mode"), mode);
    q->bindValue(QStringLiteral(":site"), QString::fromStdString(exact->site));
    q->bindValue(QStringLiteral(":data"), QString::fromStdString(exact->data));
    if (!q->exec()) {
        m_conn->SetSuspect();
        l.reason =
            OneLine(label() + QStringLiteral(": the holder of %1 cannot be read: %2")
                                  .arg(IdText(mode, *exact), m_conn->ErrorText(q->lastError())));
        return l;
    }
    if (q->next()) l.holder = rowOf(*q);
    q->finish();
    l.ok = true;
    return l;
}

// What became of row id, told to someone who wanted to mark it `wanted`.
QString Ledger::fate(qint64 id, const QString &wanted)
{
    QString why;
    QSqlQuery *q = m_conn->Prepared(Stmt::RowFate, &why);
    if (!q)
        return label() + QStringLiteral(": row %1 could not be marked %2 and cannot be read: %3")
                             .arg(id)
                             .arg(wanted, why);
    q->bindValue(QStringLiteral(":id"), id);
    q->bindValue(QStringLiteral(":stale"), m_timing.staleMs);
    // A failed exec and a missing row are told apart by whether lastError is valid; only a failure
    // marks the connection suspect.
    if (!q->exec() || !q->next()) {
        const bool failed = q->lastError().isValid();
        q->finish();
        if (failed) m_conn->SetSuspect();
        return label() + (failed ? QStringLiteral(": row %1 could not be marked %2 and cannot be "
                                                  "read")
                                       .arg(id)
                                       .arg(wanted)
                                 : QStringLiteral(": there is no row %1").arg(id));
    }
    const QString state = q->value(0).toString();
    const QString desk = q->value(1).toString();
    const QString finishedAt = q->value(2).toString();
    const qint64 session = q->value(3).toLongLong();
    const qint64 outcome = q->value(4).toLongLong();
    const QString outcomeBy =
        Program(q->value(5).toString(), q->value(6).toString(), q->value(7).toLongLong());
    const QString claimedBy =
        Program(q->value(8).toString(), q->value(9).toString(), q->value(10).toLongLong());
    const bool running = q->value(11).toInt() == 1;
    q->finish();
    const auto own = m_claimSessions.find(id);
    // Session 0 is never this program's. Otherwise a session matches when it is the one this row
    // was claimed under or the current one.
    auto mine = [&](qint64 s) {
        return s != 0 && ((own != m_claimSessions.end() && own->second == s) || s == m_session);
    };
    const QString cannot = QStringLiteral(", so it cannot be marked %1").arg(wanted);
    // A still-claimed row is one of three cases: claimed with no session recorded, claimed by
    // another program, or claimed by this program but left unchanged by the statement.
    if (state == QLatin1String("claimed")) {
        if (session == 0)
            return label() +
                   QStringLiteral(": row %1 was claimed at desk %2 by a program of an "
                                  "earlier version, not by this one")
                       .arg(id)
                       .arg(desk) +
                   cannot;
        if (!mine(session))
            return label() +
                   QStringLiteral(": row %1 is claimed by %2 program (%3), not by this "
                                  "one")
                       .arg(id)
                       .arg(running ? QStringLiteral("another running") : QStringLiteral("another"),
                            claimedBy) +
                   cannot;
        return label() + QStringLiteral(": row %1 is still claimed by this program but was not "
                                        "marked %2")
                             .arg(id)
                             .arg(wanted);
    }
    // An outcome session of 0 names no author. Otherwise the text says whether this program or
    // another, named by desk, host and pid, gave the outcome.
    const QString by = outcome == 0    ? QString()
                       : mine(outcome) ? QStringLiteral(" by this program")
                                       : QStringLiteral(" by another program (%1)").arg(outcomeBy);
    return label() +
           QStringLiteral(": row %1 was already marked %2 at %3%4")
               .arg(id)
               .arg(state, finishedAt, by) +
           cannot;
}

bool Ledger::mark(Stmt stmt, qint64 id, const QList<std::pair<QString, QString>> &values,
                  const QString &state, QString *why)
{
    QString error;
    auto refuse = [&](const QString &text) {
        if (why) *why = OneLine(text);
        return false;
    };
    // Outcomes are recorded whenever the ledger can be written, also when
    // a check stopped its claims: they are the truth about cards that exist.
    if (!m_readable) return refuse(m_reason);
    if (!ensureConnected(&error)) return refuse(error);
    checkSession();
    const auto own = m_claimSessions.find(id);
    // The session bound is the one the row was claimed under when this program claimed it, else
    // the current one.
    const qint64 session = own != m_claimSessions.end() ? own->second : m_session;
    QSqlQuery *q = m_conn->Prepared(stmt, &error);
    if (!q) return refuse(label() + QStringLiteral(": ") + error);
    q->bindValue(QStringLiteral(":id"), id);
    q->bindValue(QStringLiteral(":session"), session);
    q->bindValue(QStringLiteral(":at"), Now());
    // A null text would be bound as NULL; the columns hold empty texts.
    for (const auto &[name, value] : values)
        q->bindValue(name, value.isNull() ? QStringLiteral("") : value);
    if (!q->exec()) {
        m_conn->SetSuspect();
        const QString text = m_conn->ErrorText(q->lastError());
        q->finish();
        return refuse(
            label() +
            QStringLiteral(": row %1 could not be marked %2: %3").arg(id).arg(state, text));
    }
    // Exactly one changed row means the mark took. Any other count goes to fate, which reads the
    // row to say why.
    const int changed = q->numRowsAffected();
    q->finish();
    if (changed == 1) return true;
    return refuse(fate(id, state));
}

bool Ledger::MarkIssued(qint64 id, const QString &readBack, const QString &blocks,
                        const QString &readerSerial, QString *why)
{
    return mark(Stmt::MarkIssued, id,
                {{QStringLiteral(":read_back"), readBack},
                 {QStringLiteral(":blocks"), blocks},
                 {QStringLiteral(":reader_serial"), readerSerial}},
                QStringLiteral("issued"), why);
}

bool Ledger::MarkError(qint64 id, const QString &reason, const QString &blocks, QString *why)
{
    return mark(Stmt::MarkError, id,
                {{QStringLiteral(":reason"), reason}, {QStringLiteral(":blocks"), blocks}},
                QStringLiteral("error"), why);
}

bool Ledger::MarkUncertain(qint64 id, const QString &reason, const QString &blocks, QString *why)
{
    return mark(Stmt::MarkUncertain, id,
                {{QStringLiteral(":reason"), reason}, {QStringLiteral(":blocks"), blocks}},
                QStringLiteral("uncertain"), why);
}

// Unlike mark, this needs a session and reaps this desk's sessions first. It binds both the
// current session and, as :me, the session the row was claimed under.
bool Ledger::MarkSetAside(qint64 id, QString *why)
{
    QString error;
    auto refuse = [&](const QString &text) {
        if (why) *why = OneLine(text);
        return false;
    };
    if (!m_readable) return refuse(m_reason);
    if (!ensureConnected(&error) || !ensureSession(&error)) return refuse(error);
    reapSessionsHere();
    const auto own = m_claimSessions.find(id);
    QSqlQuery *q = m_conn->Prepared(Stmt::MarkSetAside, &error);
    if (!q) return refuse(label() + QStringLiteral(": ") + error);
    const QString at = Now();
    q->bindValue(QStringLiteral(":id"), id);
    q->bindValue(QStringLiteral(":desk"), m_desk);
    q->bindValue(QStringLiteral(":session"), m_session);
    q->bindValue(QStringLiteral(":me"), own != m_claimSessions.end() ? own->second : m_session);
    q->bindValue(QStringLiteral(":stale"), m_timing.staleMs);
    q->bindValue(QStringLiteral(":at"), at);
    q->bindValue(QStringLiteral(":reason"),
                 QStringLiteral("set aside at desk %1 at %2: the claim had no outcome; settle it "
                                "by reading its card")
                     .arg(m_desk, at));
    if (!q->exec()) {
        m_conn->SetSuspect();
        const QString text = m_conn->ErrorText(q->lastError());
        q->finish();
        return refuse(label() +
                      QStringLiteral(": row %1 could not be set aside: %2").arg(id).arg(text));
    }
    const int changed = q->numRowsAffected();
    q->finish();
    if (changed == 1) return true;

    // Refused: say truly why, reading the row as it is now.
    QSqlQuery *f = m_conn->Prepared(Stmt::RowFate, &error);
    if (f) {
        f->bindValue(QStringLiteral(":id"), id);
        f->bindValue(QStringLiteral(":stale"), m_timing.staleMs);
        // Only a row that is still claimed gets the desk-specific answers; the columns are read at
        // the same positions fate uses.
        if (f->exec() && f->next() && f->value(0).toString() == QLatin1String("claimed")) {
            const QString desk = f->value(1).toString();
            const QString claimedBy =
                Program(f->value(8).toString(), f->value(9).toString(), f->value(10).toLongLong());
            f->finish();
            if (desk != m_desk)
                return refuse(label() + QStringLiteral(": row %1 was claimed at desk %2, not at "
                                                       "this desk (%3), so it is not set aside "
                                                       "here")
                                            .arg(id)
                                            .arg(desk, m_desk));
            return refuse(label() + QStringLiteral(": row %1 is claimed by a running program "
                                                   "(%2); only that program gives it an "
                                                   "outcome, so it is not set aside")
                                        .arg(id)
                                        .arg(claimedBy));
        }
        f->finish();
    }
    // Any other refusal is explained by fate, which names the wanted outcome as uncertain.
    return refuse(fate(id, QStringLiteral("uncertain")));
}

bool Ledger::MarkUncertainSpoiled(qint64 id, QString *why)
{
    QString error;
    auto refuse = [&](const QString &text) {
        if (why) *why = OneLine(text);
        return false;
    };
    if (!m_readable) return refuse(m_reason);
    if (!ensureConnected(&error) || !ensureSession(&error)) return refuse(error);
    // The row is locked first, so that a replacement claimed meanwhile is
    // either seen here or refused there.
    if (!m_conn->Run(Stmt::BeginWrite, &error))
        return refuse(label() + QStringLiteral(": ") + error);
    // -1 records that the update never ran. Any failure before or at the commit rolls back, marks
    // the connection suspect and refuses.
    int changed = -1;
    QSqlQuery *lock = m_conn->Prepared(Stmt::LockRow, &error);
    if (lock) {
        lock->bindValue(QStringLiteral(":id"), id);
        const bool locked = lock->exec();
        if (!locked) error = m_conn->ErrorText(lock->lastError());
        lock->finish();
        QSqlQuery *q = locked ? m_conn->Prepared(Stmt::SpoilUncertain, &error) : nullptr;
        if (q) {
            q->bindValue(QStringLiteral(":id"), id);
            q->bindValue(QStringLiteral(":session"), m_session);
            q->bindValue(QStringLiteral(":at"), Now());
            if (q->exec())
                changed = q->numRowsAffected();
            else
                error = m_conn->ErrorText(q->lastError());
            q->finish();
        }
    }
    if (changed < 0 || !m_conn->Run(Stmt::Commit, &error)) {
        m_conn->Run(Stmt::Rollback, nullptr);
        m_conn->SetSuspect();
        return refuse(
            label() +
            QStringLiteral(": row %1 could not be marked spoiled: %2").arg(id).arg(error));
    }
    // Otherwise the answer comes after the commit: a live replacement is named first, then the
    // row's own state, then the row's absence.
    if (changed == 1) return true;
    if (QSqlQuery *r = m_conn->Prepared(Stmt::LiveReplacementOf, &error)) {
        r->bindValue(QStringLiteral(":id"), id);
        if (r->exec() && r->next()) {
            const qint64 by = r->value(0).toLongLong();
            r->finish();
            return refuse(label() + QStringLiteral(": row %1 is replaced by live row %2, whose "
                                                   "card carries its ID, so it is not marked "
                                                   "spoiled")
                                        .arg(id)
                                        .arg(by));
        }
        r->finish();
    }
    QSqlQuery *f = m_conn->Prepared(Stmt::RowFate, &error);
    if (f) {
        f->bindValue(QStringLiteral(":id"), id);
        f->bindValue(QStringLiteral(":stale"), m_timing.staleMs);
        if (f->exec() && f->next()) {
            const QString state = f->value(0).toString();
            f->finish();
            return refuse(label() + QStringLiteral(": row %1 is %2, not uncertain, so it is not "
                                                   "marked spoiled here")
                                        .arg(id)
                                        .arg(state));
        }
        f->finish();
    }
    return refuse(label() + QStringLiteral(": there is no row %1").arg(id));
}

// The mode is checked before the connection. ok with no id means the desk has no row in that mode,
// or the stored texts do not form a valid ID.
Ledger::Last Ledger::LastWritten(int mode)
{
    Last last;
    QString why;
    if (!cards::WidthsOfMode(mode)) {
        last.reason = QStringLiteral("Mode %1 has no Card ID to resume").arg(mode);
        return last;
    }
    if (!m_readable || !ensureConnected(&why)) {
        last.reason = OneLine(m_readable ? why : m_reason);
        return last;
    }
    auto failed = [&](const QString &error) {
        last.reason = OneLine(label() + QStringLiteral(": the last Card ID desk %1 wrote in Mode "
                                                       "%2 cannot be read: %3")
                                            .arg(m_desk)
                                            .arg(mode)
                                            .arg(error));
        return last;
    };
    QSqlQuery *q = m_conn->Prepared(Stmt::LastWritten, &why);
    if (!q) return failed(why);
    q->bindValue(QStringLiteral(":desk"), m_desk);
    q->bindValue(QStringLiteral(":mode"), mode);
    if (!q->exec()) {
        m_conn->SetSuspect();
        const QString error = m_conn->ErrorText(q->lastError());
        q->finish();
        return failed(error);
    }
    if (q->next()) {
        const QString site = q->value(0).toString();
        const QString data = q->value(1).toString();
        if (IsIdText(mode, site, data))
            last.id = cards::CardId{site.toStdString(), data.toStdString()};
    }
    q->finish();
    last.ok = true;
    return last;
}

// Collects this desk's rows left without an outcome, after checking the session and reaping this
// desk's sessions.
Ledger::OpenClaims Ledger::Unresolved()
{
    OpenClaims open;
    QString why;
    if (!m_readable || !ensureConnected(&why)) {
        open.reason = OneLine(m_readable ? why : m_reason);
        return open;
    }
    auto failed = [&](const QString &error) {
        open.reason = OneLine(label() + QStringLiteral(": the claims desk %1 left without an "
                                                       "outcome cannot be read: %2")
                                            .arg(m_desk, error));
        return open;
    };
    checkSession();
    reapSessionsHere();
    QSqlQuery *q = m_conn->Prepared(Stmt::Unresolved, &why);
    if (!q) return failed(why);
    q->bindValue(QStringLiteral(":desk"), m_desk);
    q->bindValue(QStringLiteral(":session"), m_session);
    q->bindValue(QStringLiteral(":stale"), m_timing.staleMs);
    if (!q->exec()) {
        m_conn->SetSuspect();
        const QString error = m_conn->ErrorText(q->lastError());
        q->finish();
        return failed(error);
    }
    while (q->next())
        open.rows.append(rowOf(*q));
    // A failure while stepping ends the loop just as the end of the results does, so lastError is
    // checked afterwards. Rows gathered so far stay in open, but ok stays false.
    if (q->lastError().isValid()) {
        m_conn->SetSuspect();
        const QString error = m_conn->ErrorText(q->lastError());
        q->finish();
        return failed(error);
    }
    q->finish();
    open.ok = true;
    return open;
}

} // namespace ledger
