#pragma once
// The ledger's rows as RFC 4180 CSV, for the export and the station's
// report. Columns, in order:
//   id, mode, site, data, state, replaces, blocks, read_back, reason, desk,
//   reader_serial, claimed_at, finished_at   (as the table holds them; the
//       reason of a Mode 0-2 row written as a Mode 3 copy reads "written as
//       a Mode 3 copy", then "; " and the failure's reason if any)
//   previous   what the card held before it was written; empty: blank
//   dec10, w26 Mode 0 rows only: the data's 32 bits as ten decimal digits,
//              and its bits 23-16 as three decimal digits, a comma, bits
//              15-0 as five ("0013961168", "213,02000" for data 00D507D0)
// Lines end with CR LF. A cell holding a comma, a quote, CR or LF is
// quoted, its quotes doubled. A cell that begins with =, +, -, @, a tab or a
// CR, which a spreadsheet would take as a formula, begins with an apostrophe
// (') added before it, so that it is shown as text.

#include "ledger/ledger.h"

#include <QString>

namespace ledger::csv {

QString Header();
QString Line(const Row &row);
// One cell, by the rules above.
QString Cell(const QString &text);
// The reason column of a row.
QString ReasonOf(const Row &row);
// dec10 and w26 of a Mode 0 ID's data; empty for anything else.
QString Dec10(int mode, const QString &site, const QString &data);
QString W26(int mode, const QString &site, const QString &data);

} // namespace ledger::csv
