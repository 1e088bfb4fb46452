#include "station/report.h"

#include "ledger/outputfile.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace station {

namespace {

constexpr char kLineEnd[] = "\r\n";

bool Refuse(QString *why, const QString &text)
{
    if (why) *why = text;
    return false;
}

} // namespace

CsvReport::CsvReport(const QString &path) : m_path(path), m_file(path) {}

std::unique_ptr<CsvReport> CsvReport::Open(const QString &path, QString *why,
                                           const QString &ledgerPath)
{
    std::unique_ptr<CsvReport> report(new CsvReport(path));
    QFile &f = report->m_file;
    // Never through a symbolic link, nor into a FIFO, a device or the ledger.
    QString refused;
    if (!ledger::OpenOutputFile(f, path, ledger::OutputMode::Append, &refused, ledgerPath)) {
        Refuse(why, QStringLiteral("report ") + refused);
        return nullptr;
    }
    const QByteArray header = ledger::Ledger::CsvHeader().toUtf8() + kLineEnd;
    if (f.size() == 0) {
        if (!report->write(header, why)) return nullptr;
        return report;
    }
    // Read through a second handle: the first one only appends.
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly)) {
        Refuse(why, QStringLiteral("report %1 cannot be read: %2").arg(path, reader.errorString()));
        return nullptr;
    }
    const QByteArray first = reader.read(header.size());
    if (first == QByteArrayLiteral("id,mode,site,data,state,replaces,blocks,read_back,reason,desk,"
                                   "reader_serial,claimed_at,finished_at\r\n")) {
        Refuse(why, QStringLiteral("report %1 has the columns of an earlier version, without "
                                   "previous, dec10 and w26; name another file")
                        .arg(path));
        return nullptr;
    }
    if (first != header) {
        Refuse(why, QStringLiteral("report %1 exists and is no station report (its first line "
                                   "is not the header %2); name another file")
                        .arg(path, ledger::Ledger::CsvHeader()));
        return nullptr;
    }
    reader.seek(reader.size() - 2);
    if (reader.read(2) != kLineEnd) {
        Refuse(
            why,
            QStringLiteral("report %1 ends in the middle of a row; name another file").arg(path));
        return nullptr;
    }
    return report;
}

bool CsvReport::add(const ledger::Row &row, QString *why)
{
    return write(ledger::Ledger::CsvRow(row).toUtf8() + kLineEnd, why);
}

bool CsvReport::write(const QByteArray &bytes, QString *why)
{
    // Straight to the descriptor: nothing is left in a buffer to be
    // written after the row is cut off.
    const int fd = m_file.handle();
    const off_t before = lseek(fd, 0, SEEK_END);
    int error = before < 0 ? errno : 0;
    for (qsizetype done = 0; error == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
    }
    // Synced row by row: a file system that finds itself full only when
    // it writes back would otherwise lose the rows silently.
    if (error == 0 && fdatasync(fd) != 0) error = errno;
    if (error == 0) return true;
    QString text = QStringLiteral("report %1 cannot be written: %2")
                       .arg(m_path, QString::fromLocal8Bit(std::strerror(error)));
    if (before >= 0 && ftruncate(fd, before) != 0)
        text += QStringLiteral("; the part of the row written cannot be cut off: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return Refuse(why, text);
}

} // namespace station
