#include "CommitEdit.h"

TCommitEdit::TCommitEdit(QWidget *parent)
    : QLineEdit(parent)
{
    // Digits and ids are typed directly, never through an input method.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    connect(this, &QLineEdit::editingFinished, this, &TCommitEdit::commit);
}

void TCommitEdit::SetText(const QString &text)
{
    if (text == QLineEdit::text()) {
        FCommitted = text;
        return;
    }
    setText(text);
    FCommitted = text;
    if (OnChange)
        OnChange();
}

void TCommitEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    if (OnEnter)
        OnEnter();
}

void TCommitEdit::commit()
{
    if (text() == FCommitted)
        return;
    FCommitted = text();
    if (OnChange)
        OnChange();
}
