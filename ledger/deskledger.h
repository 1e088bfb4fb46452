#pragma once
// The ledger as one desk uses it, for the window and the batch station
// alike: which ledger the program was told to use, the log its write
// procedures record in, who holds one ID, where each mode's Card ID
// resumes, the claims of this desk left without an outcome and a person's
// decision on them, and why the ledger cannot record when it cannot.

#include "cards/cardid.h"
#include "cards/issuelog.h"
#include "ledger/ledger.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ledger {

// The ledger asked for: the command line's TARGET wins over the settings
// store's value, and "none" on the command line turns it off for one run.
// Either names an existing ledger; neither ever creates one.
struct Choice
{
    enum class Kind { Off, Use, Refused };
    Kind kind = Kind::Off;
    Target target;  // Use
    QString reason; // Refused: one line (a text with a password ...)
};
// commandLine: --ledger's value when given; storeValue: the store's Ledger
// text (empty: none set).
Choice ChooseTarget(const std::optional<QString> &commandLine, const QString &storeValue);
// A target parsed already (Off gives Kind::Off).
Choice ChooseTarget(const Target &target);

// One line saying where a program's cards are recorded and what chose it:
// "ledger TARGET (from --ledger)", "ledger TARGET (from the settings store
// PATH)", "no ledger: cards are not recorded (--ledger none)" and so on.
// Never a password.
QString RecordsInText(const Choice &choice, bool fromCommandLine, const QString &storePath);

class DeskLedger final
{
  public:
    // nullptr when choice is Off. A refused choice, a refused desk name,
    // like a ledger that cannot be opened, gives a desk ledger that is not
    // usable: its log refuses every write with reason(). An empty desk is
    // the host name.
    static std::unique_ptr<DeskLedger> Open(const Choice &choice, const QString &desk,
                                            const SessionTiming &timing = {});

    bool usable() const;
    // One line naming the target and what is wrong; for a missing ledger,
    // also the command that creates one.
    QString reason() const;
    // The ledger's findings at open (ledger.h), one line each.
    QStringList problems() const;
    // Where the write procedures record; refuses every claim when !usable().
    cards::IssueLog &log() { return *m_log; }

    // Who holds the ID of mode 0..2 now (ledger.h).
    Ledger::Lookup HolderOf(int mode, const cards::CardId &id);
    // The last Card ID of mode 0-2 this desk wrote to a card (ledger.h),
    // for a caller that steps it its own way; ok false when it cannot be
    // read.
    Ledger::Last LastWritten(int mode);
    // The Card ID of mode 0-2 after the last one this desk wrote to a card
    // in it: same site, data stepped by 1 as a write steps it. ok with no
    // id when there is none (or the last one cannot be stepped); ok false
    // when it cannot be read.
    Ledger::Last Resume(int mode);
    // This desk's claims without an outcome whose session has ended,
    // oldest first; ok false when they cannot be read.
    Ledger::OpenClaims Unresolved();
    // A person set such a claim aside: uncertain, the ID still held, its
    // card to be settled by reading it.
    bool MarkSetAside(qint64 id, QString *why);
    // From now on every write is refused with reason, as by a ledger that
    // cannot be used: something the program must know could not be read.
    void Refuse(const QString &reason);

    Ledger *ledger() { return m_ledger.get(); } // null when the choice was refused

  private:
    DeskLedger() = default;
    std::unique_ptr<Ledger> m_ledger;
    std::unique_ptr<cards::IssueLog> m_log;
    QString m_refusal;
};

} // namespace ledger
