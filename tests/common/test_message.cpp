#include "TestWorkFolder.h"
#include "UCmnMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

struct SeenBox
{
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QString text;
};

// Shows the message through the hook and records what the box would have shown.
SeenBox showAndSee(const QString &code, const QStringList &args, TMsgDlgBtn defaultButton,
                   int answer = mrOk, int *result = nullptr)
{
    SeenBox seen;
    SetMessageBoxHook([&](QMessageBox &box) {
        seen.caption = box.windowTitle();
        seen.icon = box.icon();
        seen.buttons = box.standardButtons();
        seen.defaultButton = box.standardButton(box.defaultButton());
        seen.text = box.text();
        return answer;
    });
    const int r = ShowMessageByCode(nullptr, code, args, defaultButton);
    if (result)
        *result = r;
    SetMessageBoxHook({});
    return seen;
}

} // namespace

TEST(MessageCatalogue, EachKindHasItsCaptionIconButtonsAndDefault)
{
    struct Case
    {
        QString code;
        QStringList args;
        TMsgDlgBtn defaultButton;
        QString caption;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultShown;
        QString text;
    };
    const auto ok = QMessageBox::StandardButtons(QMessageBox::Ok);
    const auto yesNo = QMessageBox::Yes | QMessageBox::No;
    const Case cases[] = {
        {"E0001",
         {"メールアドレス"},
         TMsgDlgBtn::mbOK,
         "エラー",
         QMessageBox::Critical,
         ok,
         QMessageBox::Ok,
         "E0001:\nメールアドレスは必ず入力してください。"},
        {"E0003",
         {"日付指定"},
         TMsgDlgBtn::mbOK,
         "エラー",
         QMessageBox::Critical,
         ok,
         QMessageBox::Ok,
         "E0003:\n日付指定の開始・終了日付が逆転しています。\n正しい日付で入力してください。"},
        {"Q0001",
         {},
         TMsgDlgBtn::mbYes,
         "確認",
         QMessageBox::Question,
         yesNo,
         QMessageBox::Yes,
         "Q0001:\n終了してもよろしいですか？"},
        {"Q0002",
         {},
         TMsgDlgBtn::mbNo,
         "確認",
         QMessageBox::Question,
         yesNo,
         QMessageBox::No,
         "Q0002:\n削除してもよろしいですか？"},
        {"Q0003",
         {},
         TMsgDlgBtn::mbOK,
         "確認",
         QMessageBox::Question,
         yesNo,
         QMessageBox::Yes,
         "Q0003:"
         "\nシステムの動作に必要な項目なので、必ず設定してください。\n設定しない場合は終了します。"
         "\nよろしいですか？"},
        {"I0001",
         {},
         TMsgDlgBtn::mbOK,
         "情報",
         QMessageBox::Information,
         ok,
         QMessageBox::Ok,
         "I0001:\n"},
        {"W9999",
         {},
         TMsgDlgBtn::mbOK,
         "警告",
         QMessageBox::Warning,
         ok,
         QMessageBox::Ok,
         "W9999:\n"},
        {"q0001",
         {},
         TMsgDlgBtn::mbOK,
         "",
         QMessageBox::Warning,
         ok,
         QMessageBox::Ok,
         "q0001:\n終了してもよろしいですか？"}, // looked up ignoring case; kind is case-sensitive
        {"X9999", {}, TMsgDlgBtn::mbOK, "", QMessageBox::Warning, ok, QMessageBox::Ok, "X9999:\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        const SeenBox seen = showAndSee(c.code, c.args, c.defaultButton);
        EXPECT_EQ(seen.caption, c.caption);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.defaultButton, c.defaultShown);
        EXPECT_EQ(seen.text, c.text);
    }
}

TEST(MessageCatalogue, ResultsAreOkYesNoAndMissingArgumentsShowNoBox)
{
    int result = 0;
    showAndSee("Q0001", {}, TMsgDlgBtn::mbYes, QMessageBox::Yes, &result);
    EXPECT_EQ(result, 6);
    showAndSee("Q0001", {}, TMsgDlgBtn::mbYes, QMessageBox::No, &result);
    EXPECT_EQ(result, 7);
    showAndSee("E0002", {}, TMsgDlgBtn::mbOK, QMessageBox::Ok, &result);
    EXPECT_EQ(result, 1);

    bool shown = false;
    SetMessageBoxHook([&](QMessageBox &) {
        shown = true;
        return int(mrOk);
    });
    EXPECT_ANY_THROW(ShowMessageByCode(nullptr, "E0001", {}, TMsgDlgBtn::mbOK));
    EXPECT_FALSE(shown);
    SetMessageBoxHook({});
}

TEST(MessageCatalogue, EnterOnARealQuestionBoxPressesTheDefaultButton)
{
    for (const auto &[defaultButton, expected] :
         {std::pair{TMsgDlgBtn::mbNo, 7}, std::pair{TMsgDlgBtn::mbYes, 6}}) {
        QTimer::singleShot(0, [] {
            if (QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; })) {
                QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
                return;
            }
            // No active box: fail, and close whatever box is there so the test cannot hang.
            ADD_FAILURE() << "no message box came up";
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(w))
                    box->done(0);
            }
        });
        EXPECT_EQ(ShowMessageByCode(nullptr, "Q0001", {}, defaultButton), expected);
    }
}
