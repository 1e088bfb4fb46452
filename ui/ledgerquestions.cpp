/*
 * Message boxes that answer the window's ledger questions: each builds a modal box parented to the
 * window, runs exec and turns the clicked button into the answer. In each box that asks, Escape
 * gives the answer that acts on nothing, and so does the default button, except in RetryUncertain,
 * where Yes is the default.
 */
#include "ui/ledgerquestions.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

const QString kTitle = QStringLiteral("ORVEL Card Write");

} // namespace

bool MessageBoxQuestions::Replace(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool MessageBoxQuestions::RetryUncertain(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, kTitle, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool MessageBoxQuestions::NotTheCard(QWidget *parent, const QString &text, const QString &step)
{
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::NoButton, parent);
    QPushButton *nothing = box.addButton(QStringLiteral("Write &nothing"), QMessageBox::RejectRole);
    // The step button exists only for a non-empty step, so an empty step gives a box with Write
    // nothing alone.
    QPushButton *next = step.isEmpty() ? nullptr : box.addButton(step, QMessageBox::ActionRole);
    box.setDefaultButton(nothing);
    box.setEscapeButton(nothing);
    box.exec();
    // Write nothing, Escape or closing the box all give false.
    return next && box.clickedButton() == next;
}

bool MessageBoxQuestions::SetAside(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::NoButton, parent);
    QPushButton *aside = box.addButton(QStringLiteral("&Set aside"), QMessageBox::AcceptRole);
    QPushButton *keep = box.addButton(QStringLiteral("&Keep reserved"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    // Only Set aside gives true.
    return box.clickedButton() == aside;
}

void MessageBoxQuestions::Unusable(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, kTitle, text);
}
