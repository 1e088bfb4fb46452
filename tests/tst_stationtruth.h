#pragma once
// The truth of a Mode 0 station run, judged by the cards the simulated
// reader holds and the ledger's rows, never by the station's report alone:
//   - no ID is on two cards the station wrote to (a used card the
//     simulator placed as a copy and nobody wrote to does not count);
//   - every card reported OK holds its ID, and so does every issued row;
//   - a card that took a block carrying an ID and holds no ID that is
//     issued was named by the program: "may carry ID: set it aside" in a
//     card's reason, or the ID in a line about a claim left without an
//     outcome (printed when a killed station starts again);
//   - at most one live row (claimed, issued, uncertain) per ID that
//     replaces nothing.

#include "cards/encoders.h"
#include "ledger/ledger.h"
#include "ledgercsv.h"
#include "sim/readersim.h"
#include "sim/simcard.h"

#include <QBuffer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace stationtruth {

// The rows of the ledger at path as its export gives them, without the
// header; empty with *why when it cannot be read or cannot record.
inline QList<QStringList> LedgerRows(const QString &path, QString *why)
{
    const auto target = ledger::ParseTarget(path, why);
    if (!target) return {};
    const auto ledger = ledger::Ledger::Open(*target, QString());
    if (!ledger->usable()) {
        *why = ledger->reason();
        return {};
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!ledger->ExportCsv(out, why)) return {};
    const auto rows = ledgertest::ParseCsv(QString::fromUtf8(out.data()));
    if (!rows) {
        *why = QStringLiteral("the export is not CSV");
        return {};
    }
    return rows->mid(1);
}

inline QString Hex8(std::uint32_t word)
{
    return QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0')).toUpper();
}

inline QString Mode0Id(const sim::Blocks &blocks)
{
    const auto id = sim::DecodeCard(blocks, 0);
    return id ? QString::fromStdString(id->first + ' ' + id->second) : QString();
}

// Block 1 of the ID "SS DDDDDDDD" as Mode 0 writes it.
inline QString Block1Of(const QString &id)
{
    const QStringList parts = id.split(u' ');
    const auto blocks =
        cards::BuildMode0Blocks(parts.value(0).toStdString(), parts.value(1).toStdString());
    return QString::fromStdString(blocks[1]);
}

struct Words
{
    QList<QJsonObject> cards; // every card line the runs printed (JSON)
    QStringList errors;       // every line they printed on standard error
};

struct Verdict
{
    QStringList wrong; // empty: the truth holds
    int writtenCards = 0;
    int named = 0; // cards that may carry an ID and were named
};

// rows: the ledger's export without its header (id, mode, site, data,
// state, replaces, ...); empty without a ledger.
inline Verdict Judge(const std::vector<sim::PhysicalCard> &cards, const QList<QStringList> &rows,
                     const Words &words)
{
    Verdict v;
    QSet<QString> ok, issued, aside;
    for (const QJsonObject &c : words.cards) {
        const QString id = c.value(QStringLiteral("site")).toString() + u' ' +
                           c.value(QStringLiteral("data")).toString();
        if (c.value(QStringLiteral("result")).toString() == QStringLiteral("ok")) ok << id;
        const QString reason = c.value(QStringLiteral("reason")).toString();
        const qsizetype at = reason.indexOf(QStringLiteral("may carry "));
        if (at >= 0) aside << reason.mid(at + 10, 11);
    }
    QMap<QString, int> live;
    QStringList claimedIds;
    for (const QStringList &row : rows) {
        if (row.value(1) != QStringLiteral("0")) continue;
        const QString id = row.value(2) + u' ' + row.value(3);
        const QString state = row.value(4);
        claimedIds << id;
        if (state == QStringLiteral("issued")) issued << id;
        const bool isLive = state == QStringLiteral("issued") ||
                            state == QStringLiteral("claimed") ||
                            state == QStringLiteral("uncertain");
        if (isLive && row.value(5).isEmpty()) ++live[id];
    }
    for (auto it = live.cbegin(); it != live.cend(); ++it)
        if (it.value() > 1)
            v.wrong << QStringLiteral("%1 has %2 live rows").arg(it.key()).arg(it.value());
    // A line about a claim left open names its ID: "(Mode 0 0A 00000001)".
    const auto namedInErrors = [&words](const QString &id) {
        return std::any_of(words.errors.begin(), words.errors.end(), [&id](const QString &line) {
            return line.contains(QStringLiteral("(Mode 0 ") + id + u')');
        });
    };

    QMap<QString, int> onCards;
    for (const sim::PhysicalCard &card : cards) {
        if (card.writesTaken == 0) continue;
        ++v.writtenCards;
        const QString id = Mode0Id(card.blocks);
        // A used card that still holds the ID it came with was not given it.
        const bool given =
            card.blocks[1] != card.placedBlocks[1] || card.blocks[2] != card.placedBlocks[2];
        if (!id.isEmpty() && given) ++onCards[id];
        if (!id.isEmpty() && (ok.contains(id) || issued.contains(id))) continue;
        if (card.blocks[1] == card.placedBlocks[1] && id.isEmpty()) continue; // no ID block taken
        // The IDs whose blocks it may hold: its own when it decodes, else
        // every claimed ID whose block 1 it holds.
        QStringList candidates;
        if (!id.isEmpty())
            candidates << id;
        else
            for (const QString &claimed : claimedIds)
                if (Block1Of(claimed) == Hex8(card.blocks[1])) candidates << claimed;
        if (candidates.isEmpty() && id.isEmpty()) continue; // not an ID's block: a used card's own
        const bool named = std::any_of(candidates.begin(), candidates.end(), [&](const QString &c) {
            return aside.contains(c) || namedInErrors(c);
        });
        if (named)
            ++v.named;
        else
            v.wrong << QStringLiteral("card %1 may carry %2 and was not named (blocks %3 %4 %5)")
                           .arg(card.number)
                           .arg(candidates.join(QStringLiteral(" or ")), Hex8(card.blocks[0]),
                                Hex8(card.blocks[1]), Hex8(card.blocks[2]));
    }
    for (auto it = onCards.cbegin(); it != onCards.cend(); ++it)
        if (it.value() > 1)
            v.wrong << QStringLiteral("%1 is on %2 cards").arg(it.key()).arg(it.value());
    for (const QString &id : ok)
        if (!onCards.contains(id)) v.wrong << QStringLiteral("%1 reported OK, on no card").arg(id);
    for (const QString &id : issued)
        if (!onCards.contains(id)) v.wrong << QStringLiteral("%1 issued, on no card").arg(id);
    return v;
}

} // namespace stationtruth
