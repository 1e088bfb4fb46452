#pragma once
// The ledger as one desk uses it, for the window and the batch station
// alike: which ledger the program was told to use, the log its write
// procedures record in, where each mode's Card ID resumes, and the claims
// of this desk left without an outcome.

#include "cards/issuelog.h"
#include "ledger/cardslog.h"
#include "ledger/ledger.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ledger {

// The ledger asked for: the command line's TARGET wins over the settings
// store's value, and "none" on the command line turns it off for one run.
struct Choice
{
    enum class Kind { Off, Use, Refused };
    Kind kind = Kind::Off;
    Target target; // Use
    Origin origin = Origin::Store;
    QString reason; // Refused: one line (a URI with a password ...)
};
// commandLine: --ledger's value when given; storeValue: the store's Ledger
// text (empty: none set).
Choice ChooseTarget(const std::optional<QString> &commandLine, const QString &storeValue);

class DeskLedger final
{
  public:
    // nullptr when choice is Off. A refused choice, like a ledger that
    // cannot be opened, gives a desk ledger that is not usable: its log
    // refuses every write with reason().
    static std::unique_ptr<DeskLedger> Open(const Choice &choice, const QString &desk);

    bool usable() const;
    QString reason() const;
    // The ledger's findings at open (ledger.h), one line each.
    QStringList problems() const;
    // Where the write procedures record; refuses every claim when !usable().
    cards::IssueLog &log() { return *m_log; }

    // The Card ID of mode 0-2 after the last one this desk issued in it:
    // same site, data stepped by 1 as a write steps it. nullopt when there
    // is none (or it cannot be read).
    std::optional<std::pair<std::string, std::string>> Resume(int mode);
    // This desk's claims without an outcome, oldest first.
    QList<Row> Unresolved();
    // The operator gave the claim up: the card is spoiled, the ID free.
    bool MarkSpoiled(qint64 id, QString *why);

    Ledger *ledger() { return m_ledger.get(); } // null when the choice was refused

  private:
    DeskLedger() = default;
    std::unique_ptr<Ledger> m_ledger;
    std::unique_ptr<cards::IssueLog> m_log;
    QString m_refusal;
};

} // namespace ledger
