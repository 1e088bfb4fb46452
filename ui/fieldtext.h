#pragma once
// Texts the program puts into an edit, and the typing limit that holds
// whatever the program put there.

class QLineEdit;
class QString;

// QLineEdit cuts even setText() to its maxLength, which on this form is
// meant to bound typing only: 256 must show as "100" in a two-digit field,
// and a longer read text loaded into a Mode 3 set field stays whole. The
// limit therefore grows to a longer text and goes back to the form's value
// once a text fits again. Setting the text a field already holds is a no-op,
// without a textChanged.
void SetFieldText(QLineEdit *edit, const QString &text);

// Holds the operator to the form's maxLength of edit also while a longer
// text of the program stands there (SetFieldText raised the limit): a typed
// or pasted change that leaves the text longer than the form's limit is
// refused unless it makes the text shorter. Texts set by the program are
// never refused. Does nothing for an edit without a limit.
void KeepTypingLimit(QLineEdit *edit);
