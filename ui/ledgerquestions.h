#pragma once
// What the window asks or tells the operator about the ledger, behind one
// small interface: the program shows message boxes, tests answer in their
// place.

#include <QString>

class QWidget;

class LedgerQuestions
{
  public:
    virtual ~LedgerQuestions() = default;
    // An ID held by an earlier card: write it again as a replacement? The
    // default answer, and Esc, is no.
    virtual bool Replace(QWidget *parent, const QString &text) = 0;
    // An ID this program's own failed write left uncertain, and the card of
    // that write is on the reader: write it again? The default answer is
    // yes; Esc is no.
    virtual bool RetryUncertain(QWidget *parent, const QString &text) = 0;
    // An ID this program's own failed write left uncertain, and the card on
    // the reader is not the card of that write: nothing is written (the
    // default, and Esc). With a step text, a second button of that text
    // offers to step the Card ID instead: true when it was chosen.
    virtual bool NotTheCard(QWidget *parent, const QString &text, const QString &step) = 0;
    // A claim of this desk left without an outcome: true sets it aside
    // (uncertain, its ID still held), false keeps it reserved (the
    // default, and Esc).
    virtual bool SetAside(QWidget *parent, const QString &text) = 0;
    // The ledger cannot record: every write will be refused.
    virtual void Unusable(QWidget *parent, const QString &text) = 0;
};

// The questions as message boxes.
class MessageBoxQuestions final : public LedgerQuestions
{
  public:
    bool Replace(QWidget *parent, const QString &text) override;
    bool RetryUncertain(QWidget *parent, const QString &text) override;
    bool NotTheCard(QWidget *parent, const QString &text, const QString &step) override;
    bool SetAside(QWidget *parent, const QString &text) override;
    void Unusable(QWidget *parent, const QString &text) override;
};
