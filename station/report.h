#pragma once
// --report FILE: one CSV row per card, in the ledger export's columns and
// format (RFC 4180, CR LF), each row flushed as the card is done, so that
// the file holds every card reported even when the run is cut short.
//
// A file that does not exist or is empty is begun with the header. A file
// that already begins with exactly that header and ends with a whole row
// is added to: a second run on one day goes into the same report. Any
// other file is refused and left as it is, so that a typing slip never
// overwrites a spreadsheet.

#include "ledger/ledger.h"

#include <QFile>
#include <QString>

#include <memory>

namespace station {

class CsvReport final
{
  public:
    // nullptr with *why (one line naming the file) when the file cannot be
    // written or is not such a report.
    static std::unique_ptr<CsvReport> Open(const QString &path, QString *why);

    // false with *why when the row could not be written whole.
    bool add(const ledger::Row &row, QString *why);

    const QString &path() const { return m_path; }

  private:
    explicit CsvReport(const QString &path);
    bool write(const QByteArray &bytes, QString *why);

    QString m_path;
    QFile m_file;
};

} // namespace station
