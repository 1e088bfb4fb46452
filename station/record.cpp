/*
 * Gives each Result its lower-case name; a value outside the enum yields an empty string.
 */
#include "station/record.h"

namespace station {

QString ResultName(Result result)
{
    switch (result) {
    case Result::Ok:
        return QStringLiteral("ok");
    case Result::Failed:
        return QStringLiteral("failed");
    case Result::Skipped:
        return QStringLiteral("skipped");
    }
    return QString();
}

} // namespace station
