#pragma once
// --report FILE: one CSV row per card, in the ledger export's columns and
// format (RFC 4180, CR LF), each row flushed as the card is done, so that
// the file holds every card reported even when the run is cut short.
//
// A file that does not exist or is empty is begun with the header. A file
// that already begins with exactly that header and ends with a whole row
// is added to: a second run on one day goes into the same report. Any
// other file is refused and left as it is, so that a typing slip never
// overwrites a spreadsheet. It is never the SQLite ledger's file or one of
// its journal files. A row that cannot be written whole is cut off again:
// the file ends with a whole row whatever happened.

#include "ledger/ledger.h"

#include <QFile>
#include <QString>

#include <memory>

namespace station {

class CsvReport final
{
  public:
    // nullptr with *why (one line naming the file) when the file cannot be
    // written or is not such a report. ledgerPath: the SQLite ledger's file
    // the run records in, or empty.
    static std::unique_ptr<CsvReport> Open(const QString &path, QString *why,
                                           const QString &ledgerPath = {});

    // false with *why when the row could not be written whole and synced;
    // the file is cut back to where it ended before.
    bool add(const ledger::Row &row, QString *why);

    const QString &path() const { return m_path; }

  private:
    explicit CsvReport(const QString &path);
    bool write(const QByteArray &bytes, QString *why);

    QString m_path;
    QFile m_file;
};

} // namespace station
