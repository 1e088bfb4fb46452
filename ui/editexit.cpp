#include "ui/editexit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

EditExit::EditExit(QWidget *edit) : QObject(edit), m_edit(edit)
{
    edit->installEventFilter(this);
}

EditExit *EditExit::of(QWidget *edit)
{
    if (auto *existing = edit->findChild<EditExit *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new EditExit(edit);
}

bool EditExit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        // Qt names the new focus widget before it sends FocusOut, so the
        // target of the move is known here.
        const QWidget *next = QApplication::focusWidget();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && next &&
            next != m_edit && next->window() == m_edit->window())
            emit exited();
    }
    return QObject::eventFilter(watched, event);
}
