#include "ui/fieldtext.h"

#include <QLineEdit>
#include <QValidator>
#include <QVariant>

#include <algorithm>

namespace {

// The limit the form gave the edit, kept when it is first raised.
constexpr char kTypingLimit[] = "orvelTypingLimit";
constexpr int kNoLimit = 32767; // QLineEdit's own default

int FormLimit(QLineEdit *edit)
{
    QVariant limit = edit->property(kTypingLimit);
    if (!limit.isValid()) {
        limit = edit->maxLength();
        edit->setProperty(kTypingLimit, limit);
    }
    return limit.toInt();
}

// A validator, because it sees a typed change before the edit takes it and
// before any handler of textChanged runs; a refused change is undone by the
// edit itself, and no signal tells of it.
class TypingLimit final : public QValidator
{
  public:
    explicit TypingLimit(QLineEdit *edit) : QValidator(edit), m_edit(edit), m_held(edit->text())
    {
        connect(edit, &QLineEdit::textChanged, this,
                [this](const QString &text) { m_held = text; });
    }

    State validate(QString &input, int &) const override
    {
        // setText() clears the modified flag before it asks, so the
        // program's own texts always pass; typing sets the flag.
        if (!m_edit->isModified()) return Acceptable;
        if (input.size() <= FormLimit(m_edit) || input.size() < m_held.size() || input == m_held)
            return Acceptable;
        return Invalid;
    }

  private:
    QLineEdit *m_edit;
    QString m_held; // the text before the change now asked about
};

} // namespace

void SetFieldText(QLineEdit *edit, const QString &text)
{
    const int limit = FormLimit(edit);
    const int wanted = std::max(limit, static_cast<int>(text.size()));
    if (wanted > edit->maxLength()) edit->setMaxLength(wanted);
    edit->setText(text);
    // Lowering the limit re-applies it to the text now held, which fits.
    if (wanted < edit->maxLength()) edit->setMaxLength(wanted);
}

void KeepTypingLimit(QLineEdit *edit)
{
    if (edit->maxLength() >= kNoLimit) return;
    FormLimit(edit);
    edit->setValidator(new TypingLimit(edit));
}
