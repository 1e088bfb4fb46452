#pragma once
// A strict reader of RFC 4180 CSV for the ledger's tests: records end with
// CR LF (the last one too), a field holding a comma, quote, CR or LF is
// quoted and its quotes are doubled. Anything else is malformed: nullopt.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ledgertest {

inline std::optional<QList<QStringList>> ParseCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] == u'"') {
            ++i;
            for (;;) {
                if (i >= n) return std::nullopt; // unclosed quote
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            while (i < n && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n') {
                if (text[i] == u'"') return std::nullopt;
                field += text[i++];
            }
        }
        if (i >= n) return std::nullopt; // the last record lacks its CR LF
        if (text[i] == u',') {
            record << field;
            field.clear();
            ++i;
        } else if (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
            record << field;
            field.clear();
            records << record;
            record.clear();
            i += 2;
        } else {
            return std::nullopt; // a bare CR or LF, or text after a closing quote
        }
    }
    return records;
}

} // namespace ledgertest
