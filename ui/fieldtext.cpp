#include "ui/fieldtext.h"

#include <QLineEdit>
#include <QVariant>

#include <algorithm>

namespace {

// The limit the form gave the edit, kept when it is first raised.
constexpr char kTypingLimit[] = "orvelTypingLimit";

} // namespace

void SetFieldText(QLineEdit *edit, const QString &text)
{
    QVariant limit = edit->property(kTypingLimit);
    if (!limit.isValid()) {
        limit = edit->maxLength();
        edit->setProperty(kTypingLimit, limit);
    }
    const int wanted = std::max(limit.toInt(), static_cast<int>(text.size()));
    if (wanted > edit->maxLength()) edit->setMaxLength(wanted);
    edit->setText(text);
    // Lowering the limit re-applies it to the text now held, which fits.
    if (wanted < edit->maxLength()) edit->setMaxLength(wanted);
}
