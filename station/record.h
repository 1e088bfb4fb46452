#pragma once
// What the station reports of one card: the row the report and the JSON
// output carry, in the ledger export's columns, and the station's verdict.

#include "ledger/ledger.h"

#include <QString>

namespace station {

enum class Result { Ok, Failed, Skipped };

// "ok", "failed", "skipped".
QString ResultName(Result result);

struct Record
{
    // The report's columns. id is the ledger's row (0 without a ledger);
    // state is the ledger's (issued, error, or claimed for a card that
    // verified but could not be recorded) or "skipped"; reason says why a
    // card failed or was skipped; finished_at is when the station was done
    // with it.
    ledger::Row row;
    Result result = Result::Ok;
    // A skip that took no card: the ledger refused the ID, and the card on
    // the reader gets the next one. Such skips are no cards per hour.
    bool cardStays = false;
};

} // namespace station
