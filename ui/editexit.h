#pragma once
// The "focus left" event of an edit: exited() fires when the keyboard focus
// moves from the edit to another control of the same window. It does not
// fire when the window loses activation or a popup (a context menu) opens,
// since focus comes back to the edit from those, nor on Return, which does
// not move the focus.

#include <QObject>

class QWidget;

class EditExit : public QObject
{
    Q_OBJECT

  public:
    // The watcher of edit, created on first use and owned by the edit.
    static EditExit *of(QWidget *edit);

  signals:
    void exited();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    explicit EditExit(QWidget *edit);
    QWidget *m_edit;
};
