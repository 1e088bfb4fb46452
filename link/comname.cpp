/*
 * Parses and builds COM port names: ParseComName accepts a case-insensitive "COM" prefix followed
 * only by decimal digits and sorts the result into Com, NotCom or OutOfRange.
 */
#include "link/comname.h"

#include <algorithm>

namespace comms {

ComNameParse ParseComName(QStringView text)
{
    ComNameParse parse;
    // "COM" alone is NotCom.
    if (text.size() <= 3 || !text.startsWith(u"COM", Qt::CaseInsensitive)) return parse;
    int n = 0;
    for (const QChar c : text.mid(3)) {
        if (c < u'0' || c > u'9') return parse;
        // Capping at kLastCom + 1 still marks the number out of range.
        n = std::min(n * 10 + (c.unicode() - u'0'), kLastCom + 1); // no overflow on long input
    }
    if (n < kFirstCom || n > kLastCom) {
        parse.kind = ComNameParse::Kind::OutOfRange;
        return parse;
    }
    parse.kind = ComNameParse::Kind::Com;
    parse.number = n;
    return parse;
}

QString ComName(int n)
{
    return QStringLiteral("COM%1").arg(n);
}

} // namespace comms
