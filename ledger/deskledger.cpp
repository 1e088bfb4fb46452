/*
 * Chooses the ledger a desk uses and wraps it so that callers always have an issue log to record
 * in. ChooseTarget turns the command line's or the settings store's text into a Choice, and
 * RecordsInText describes that choice on one line. DeskLedger::Open builds a desk ledger from the
 * Choice: a refused choice or an unusable Ledger gets a RefusingLog that turns down every claim
 * and mark with the reason, while a usable one gets a CardsLog over the Ledger. Refuse can later
 * switch a desk ledger to refusing; a non-empty m_refusal then overrides the Ledger in usable(),
 * reason() and Unresolved().
 */
#include "ledger/deskledger.h"

#include "cards/writecycle.h"
#include "ledger/cardslog.h"
#include "ledger/text.h"

namespace ledger {
namespace {

// The log of a ledger that cannot record: every write is refused.
class RefusingLog final : public cards::IssueLog
{
  public:
    // The reason given here is repeated, as standard text, in every refusal this log returns.
    explicit RefusingLog(QString reason) : m_reason(std::move(reason)) {}

    cards::IssueClaim ClaimId(const cards::ClaimRequest &) override { return refusal(); }
    cards::IssueClaim ClaimCopy(const std::string &, const std::vector<std::string> &) override
    {
        return refusal();
    }
    // A lookup that did not succeed: first member false, no holder, and the refusal reason as its
    // text.
    cards::HolderLookup HolderOf(int, const cards::CardId &) override
    {
        return {false, std::nullopt, m_reason.toStdString()};
    }
    cards::HolderLookup HolderOfReading(const cards::CardId &) override
    {
        return {false, std::nullopt, m_reason.toStdString()};
    }
    // Both marks report the reason through why, when why is given, and return false, so no outcome
    // is ever recorded.
    bool MarkIssued(std::int64_t, const std::string &, const std::vector<std::string> &,
                    const std::string &, std::string *why) override
    {
        if (why) *why = m_reason.toStdString();
        return false;
    }
    bool MarkFailed(std::int64_t, Failure, const std::string &, const std::vector<std::string> &,
                    std::string *why) override
    {
        if (why) *why = m_reason.toStdString();
        return false;
    }

  private:
    // Shared by ClaimId and ClaimCopy: an Unavailable claim carrying the reason.
    cards::IssueClaim refusal() const
    {
        cards::IssueClaim claim;
        claim.result = cards::IssueClaim::Result::Unavailable;
        claim.reason = m_reason.toStdString();
        return claim;
    }
    QString m_reason;
};

} // namespace

// A command-line value wins whenever it is present, even an empty one; the store value is read
// only without it. For example, a store value that ParseTarget rejects gives Refused with the
// reason "settings store value Ledger: " followed by the parser's text.
Choice ChooseTarget(const std::optional<QString> &commandLine, const QString &storeValue)
{
    Choice choice;
    const bool fromCommandLine = commandLine.has_value();
    const QString text = fromCommandLine ? *commandLine : storeValue;
    // Only an empty store value means Off without parsing; an empty --ledger value is still handed
    // to ParseTarget.
    if (!fromCommandLine && text.isEmpty()) return choice;
    QString why;
    const auto target = ParseTarget(text, &why);
    if (!target) {
        choice.kind = Choice::Kind::Refused;
        choice.reason =
            fromCommandLine ? why : QStringLiteral("settings store value Ledger: ") + why;
        return choice;
    }
    return ChooseTarget(*target);
}

// The default Choice is Kind::Off, so an Off target returns it unchanged.
Choice ChooseTarget(const Target &target)
{
    Choice choice;
    if (target.kind == Target::Kind::Off) return choice;
    choice.kind = Choice::Kind::Use;
    choice.target = target;
    return choice;
}

// A Refused choice is described without its reason; the text names only where the choice came
// from. Every result goes through Scrub and then OneLine.
QString RecordsInText(const Choice &choice, bool fromCommandLine, const QString &storePath)
{
    const QString store = QStringLiteral("the settings store %1").arg(storePath);
    const QString from = fromCommandLine ? QStringLiteral("--ledger") : store;
    QString line;
    switch (choice.kind) {
    case Choice::Kind::Use:
        line = QStringLiteral("ledger %1 (from %2)").arg(choice.target.text, from);
        break;
    case Choice::Kind::Off:
        line = QStringLiteral("no ledger: cards are not recorded (%1)")
                   .arg(fromCommandLine
                            ? QStringLiteral("--ledger none")
                            : QStringLiteral("neither --ledger nor %1 names one").arg(store));
        break;
    case Choice::Kind::Refused:
        line =
            QStringLiteral("the ledger named by %1 cannot be used: no card is written").arg(from);
        break;
    }
    return OneLine(Scrub(line));
}

// Off gives no desk ledger at all; Refused gives one with no Ledger, where m_refusal carries the
// reason.
std::unique_ptr<DeskLedger> DeskLedger::Open(const Choice &choice, const QString &desk,
                                             const SessionTiming &timing)
{
    if (choice.kind == Choice::Kind::Off) return nullptr;
    std::unique_ptr<DeskLedger> opened(new DeskLedger);
    if (choice.kind == Choice::Kind::Refused) {
        opened->m_refusal = choice.reason;
        opened->m_log = std::make_unique<RefusingLog>(choice.reason);
        return opened;
    }
    opened->m_ledger = Ledger::Open(choice.target, desk, timing);
    // An unusable Ledger leaves m_refusal empty, so reason() then comes from the Ledger itself.
    if (opened->m_ledger->usable())
        opened->m_log = std::make_unique<CardsLog>(*opened->m_ledger);
    else
        opened->m_log = std::make_unique<RefusingLog>(opened->m_ledger->reason());
    return opened;
}

bool DeskLedger::usable() const
{
    // All three must hold: a Ledger exists, it is usable, and Refuse has not been called.
    return m_ledger && m_ledger->usable() && m_refusal.isEmpty();
}

QString DeskLedger::reason() const
{
    // The Ledger's reason is used only while it exists and no refusal is set; otherwise m_refusal
    // is used, even when it is empty.
    return m_ledger && m_refusal.isEmpty() ? m_ledger->reason() : m_refusal;
}

QStringList DeskLedger::problems() const
{
    return m_ledger ? m_ledger->problems() : QStringList();
}

// Still goes to the Ledger after Refuse; the refused lookup is made only when no Ledger was
// opened.
Ledger::Lookup DeskLedger::HolderOf(int mode, const cards::CardId &id)
{
    if (m_ledger) return m_ledger->HolderOf(mode, id);
    Ledger::Lookup refused;
    refused.reason = m_refusal;
    return refused;
}

Ledger::Last DeskLedger::LastWritten(int mode)
{
    if (m_ledger) return m_ledger->LastWritten(mode);
    Ledger::Last refused;
    refused.reason = m_refusal;
    return refused;
}

// Built on LastWritten: a failed read or no last ID is passed on unchanged. If SteppedCardData
// cannot step the data, the id is cleared but ok stays true.
Ledger::Last DeskLedger::Resume(int mode)
{
    Ledger::Last last = LastWritten(mode);
    if (!last.ok || !last.id) return last;
    const auto next = cards::SteppedCardData(cards::WriteValuesForMode(mode), last.id->data, 1);
    if (next)
        last.id = cards::CardId{last.id->site, *next};
    else
        last.id.reset();
    return last;
}

// Unlike HolderOf and LastWritten, this also stops once Refuse was called, reporting reason().
Ledger::OpenClaims DeskLedger::Unresolved()
{
    if (m_ledger && m_refusal.isEmpty()) return m_ledger->Unresolved();
    Ledger::OpenClaims refused;
    refused.reason = reason();
    return refused;
}

// Refuses only when no Ledger exists; a desk ledger refused later still records the decision.
bool DeskLedger::MarkSetAside(qint64 id, QString *why)
{
    if (!m_ledger) {
        if (why) *why = m_refusal;
        return false;
    }
    return m_ledger->MarkSetAside(id, why);
}

// Replaces the log, so every later log() call returns the refusing one, and usable() turns false.
void DeskLedger::Refuse(const QString &reason)
{
    m_refusal = reason;
    m_log = std::make_unique<RefusingLog>(reason);
}

} // namespace ledger
