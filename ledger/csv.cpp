/*
 * Turns ledger rows into CSV lines with sixteen cells, in the column order Header gives, and
 * streams a whole ledger out. The csv helpers escape each cell and add two columns derived from
 * Mode 0 data. ExportCsv opens one read snapshot, writes the header, then pages through the rows
 * in fixed batches. Each batch resumes after the id of the last row written. Every exit after the
 * snapshot begins rolls it back.
 */
#include "ledger/csv.h"

#include "ledger/connection.h"
#include "ledger/sql.h"
#include "ledger/text.h"

#include <QSqlError>
#include <QVariant>

namespace ledger {

namespace csv {

namespace {

std::optional<quint32> Mode0Data(int mode, const QString &site, const QString &data)
{
    // Only Mode 0 data that IsIdText accepts is parsed, as hex. A value too large for 32 bits
    // makes toUInt fail and leaves both derived cells empty.
    if (mode != 0 || !IsIdText(0, site, data)) return std::nullopt;
    bool ok = false;
    const quint32 value = data.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return value;
}

} // namespace

QString Header()
{
    return QStringLiteral("id,mode,site,data,state,replaces,blocks,read_back,reason,desk,"
                          "reader_serial,claimed_at,finished_at,previous,dec10,w26");
}

QString Cell(const QString &text)
{
    QString cell = text;
    // A leading =, +, -, @, tab or carriage return gets an apostrophe, so a spreadsheet shows the
    // text and does not read it as a formula: -5 becomes '-5.
    if (!cell.isEmpty()) {
        const QChar first = cell.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r')
            cell.prepend(u'\'');
    }
    if (!cell.contains(u',') && !cell.contains(u'"') && !cell.contains(u'\r') &&
        !cell.contains(u'\n'))
        return cell;
    // Quotes are doubled and the cell is wrapped in quotes: say "hi" becomes "say ""hi""".
    cell.replace(u'"', QStringLiteral("\"\""));
    return u'"' + cell + u'"';
}

QString ReasonOf(const Row &row)
{
    // A copy row gets the fixed note, and its own reason, if any, follows after a semicolon.
    if (!row.copy) return row.reason;
    const QString copy = QStringLiteral("written as a Mode 3 copy");
    return row.reason.isEmpty() ? copy : copy + QStringLiteral("; ") + row.reason;
}

QString Dec10(int mode, const QString &site, const QString &data)
{
    const auto value = Mode0Data(mode, site, data);
    // Zero-padded to ten digits: if data 1A2B3C passes, 0x1A2B3C is 1715004, written as
    // 0001715004.
    return value ? QStringLiteral("%1").arg(*value, 10, 10, QLatin1Char('0')) : QString();
}

QString W26(int mode, const QString &site, const QString &data)
{
    const auto value = Mode0Data(mode, site, data);
    if (!value) return {};
    // Bits 16 to 23 go into three digits and the low 16 bits into five. For 0x1A2B3C that gives
    // 026,11068, one cell that Cell quotes for its comma.
    return QStringLiteral("%1,%2")
        .arg((*value >> 16) & 0xFF, 3, 10, QLatin1Char('0'))
        .arg(*value & 0xFFFF, 5, 10, QLatin1Char('0'));
}

QString Line(const Row &r)
{
    const QStringList fields = {
        QString::number(r.id),
        QString::number(r.mode),
        r.site,
        r.data,
        r.state,
        r.replaces ? QString::number(*r.replaces) : QString(),
        r.blocks,
        r.readBack,
        ReasonOf(r),
        r.desk,
        r.readerSerial,
        r.claimedAt,
        r.finishedAt,
        r.previous,
        Dec10(r.mode, r.site, r.data),
        W26(r.mode, r.site, r.data),
    };
    // Every field is escaped on its own before the join, so commas inside a field cannot shift the
    // columns.
    QStringList out;
    for (const QString &f : fields)
        out << Cell(f);
    return out.join(u',');
}

} // namespace csv

namespace {

// Rows per read: the export's memory stays flat however long the ledger.
constexpr int kExportBatch = 2000;

} // namespace

QString Ledger::CsvHeader()
{
    return csv::Header();
}

QString Ledger::CsvRow(const Row &row)
{
    return csv::Line(row);
}

bool Ledger::ExportCsv(QIODevice &out, QString *why)
{
    QString error;
    auto refuse = [&](const QString &text) {
        if (why) *why = OneLine(text);
        return false;
    };
    // A ledger already known to be unreadable is refused with its stored reason, before any
    // connection is tried.
    if (!m_readable) return refuse(m_reason);
    if (!ensureConnected(&error)) return refuse(error);
    auto write = [&out](const QString &line) {
        // Each line ends in CRLF; a short write counts as a failure.
        const QByteArray bytes = line.toUtf8() + "\r\n";
        return out.write(bytes) == bytes.size();
    };
    // One snapshot for every batch: rows claimed meanwhile are not half in.
    if (!m_conn->Run(sql::Stmt::BeginSnapshot, &error))
        return refuse(label() + QStringLiteral(": cannot be read: ") + error);
    // The rollback's own result is ignored, so a failed rollback does not change the outcome
    // returned.
    auto end = [&](bool ok) {
        m_conn->Run(sql::Stmt::Rollback, nullptr);
        return ok;
    };
    if (!write(CsvHeader()))
        return end(refuse(QStringLiteral("the export cannot be written: ") + out.errorString()));
    QSqlQuery q(m_conn->db());
    // Forward-only keeps the driver from caching rows it has already passed.
    q.setForwardOnly(true);
    if (!q.prepare(sql::Text(m_conn->backend(), sql::Stmt::RowsAfter)))
        return end(refuse(label() + QStringLiteral(": cannot be read: ") +
                          m_conn->ErrorText(q.lastError())));
    qint64 after = 0;
    for (;;) {
        q.bindValue(QStringLiteral(":after"), after);
        q.bindValue(QStringLiteral(":limit"), kExportBatch);
        if (!q.exec()) {
            // A failed read marks the connection suspect; a failed write to the output does not.
            m_conn->SetSuspect();
            return end(refuse(label() + QStringLiteral(": cannot be read to the end: ") +
                              m_conn->ErrorText(q.lastError())));
        }
        int rows = 0;
        while (q.next()) {
            const Row row = rowOf(q);
            after = row.id;
            ++rows;
            if (!write(CsvRow(row)))
                return end(
                    refuse(QStringLiteral("the export cannot be written: ") + out.errorString()));
        }
        // An error hit while stepping through rows is told apart from the plain end of a batch.
        if (q.lastError().isValid())
            return end(refuse(label() + QStringLiteral(": cannot be read to the end: ") +
                              m_conn->ErrorText(q.lastError())));
        q.finish();
        // A short batch ends the loop. With 4500 rows the batches hold 2000, 2000 and 500; with
        // exactly 4000, a third, empty batch ends it.
        if (rows < kExportBatch) break;
    }
    return end(true);
}

} // namespace ledger
