#pragma once

#include <QLineEdit>

#include <functional>

// An edit box whose change event fires when the user commits an edit (Enter, or leaving
// the box after typing) and whenever the program writes a different text; writing the
// text that is already there fires nothing.
class TCommitEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TCommitEdit(QWidget *parent = nullptr);

    // Writes the text as the program does: fires OnChange when it differs.
    void SetText(const QString &text);

    std::function<void()> OnChange;
    std::function<void()> OnEnter;

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    void commit();

    QString FCommitted;
};
