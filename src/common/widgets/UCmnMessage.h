#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Results the callers compare with, as the message box returns them.
enum TModalResult { mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// Default-button choice of a message box; only mbNo changes anything (on a question).
enum class TMsgDlgBtn { mbYes, mbNo, mbOK };

// The catalogue text of a code ("E0001", ...), empty for an unknown code.
QString MessageText(const QString &ACode);

// Shows the catalogue message of ACode modally over AForm and returns the button pressed
// (mrOk, mrYes or mrNo).
int ShowMessageByCode(QWidget *AForm, const QString &ACode, const QStringList &AArgs,
                      TMsgDlgBtn ADefaultButton);

// Lets a test answer boxes without a person: when set, it receives the fully prepared box
// instead of the box being shown, and its result is returned as the pressed button.
using TMessageBoxHook = std::function<int(QMessageBox &box)>;
void SetMessageBoxHook(TMessageBoxHook hook);
