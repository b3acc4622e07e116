#include "CommitEdit.h"
#include "ConfigComparison.h"
#include "CupsQueue.h"
#include "PasswordProtection.h"
#include "TestWorkFolder.h"
#include "UCmnMessage.h"
#include "UDmRecipe.h"
#include "UFrmSetting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

TAppConfig storedSample()
{
    TAppConfig c;
    c.EMail = "rx@example.jp";
    c.Pop3Server = "pop.example.jp";
    c.Pop3Protocol = TPop3Protocol::Plain;
    c.Pop3PortNo = 1110;
    c.UserId = "rx";
    c.Password = "secret12";
    c.MailReceiveInterval = 5;
    c.MailLeaveFlag = false;
    c.MailExpireDays = 3;
    c.OutputPrinterName = "TestPDF2";
    c.AutoPrintFlag = true;
    c.AutoDisplayFlag = false;
    c.AutoProcessFlag = true;
    c.ImageSpinFlag = "3";
    c.DataExpireDays = 30;
    return c;
}

// A working folder with recipe.db, the data module, an owner window standing in for the
// main window, and the one settings dialog made as the program's start makes it.
class SettingDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppConfig = TAppConfig();
        FDm = std::make_unique<TDmRecipe>();
        FOwner = std::make_unique<QWidget>();
        FOwner->setGeometry(100, 50, 1000, 600);
        FOwner->show();
        FDialog = std::make_unique<TfrmSetting>(FOwner.get());
        SetMessageBoxHook([this](QMessageBox &box) {
            FMessages << box.text();
            return int(mrOk);
        });
    }

    void TearDown() override
    {
        SetMessageBoxHook({});
        FDialog.reset();
        FOwner.reset();
        FDm.reset();
    }

    void storeSettings(const TAppConfig &config)
    {
        AppConfig = config;
        FDm->SetConfig();
    }

    // Opens the dialog as the main window does and runs actions while it is up; the
    // dialog is cancelled afterwards if the actions left it open.
    // Fails the test when the dialog never came up, so that the checks in the actions cannot
    // pass by not running.
    int showAnd(const std::function<void(TfrmSetting &)> &actions)
    {
        bool ran = false;
        QTimer whileShown; // local: never fires after Show returned
        whileShown.setSingleShot(true);
        QObject::connect(&whileShown, &QTimer::timeout, FDialog.get(), [this, actions, &ran] {
            ran = true;
            EXPECT_TRUE(QTest::qWaitForWindowActive(FDialog.get()));
            actions(*FDialog);
            if (FDialog->isVisible())
                FDialog->reject();
        });
        whileShown.start(0);
        const int result = TfrmSetting::Show(FOwner.get());
        EXPECT_TRUE(ran) << "the settings dialog was not shown";
        return result;
    }

    template<typename T = TCommitEdit>
    T *control(const char *name) const
    {
        T *found = FDialog->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char *name) const { return control(name)->text(); }
    bool checked(const char *name) const { return control<QAbstractButton>(name)->isChecked(); }

    // Enters a box, types over its text and leaves it with Tab, as a user commits an edit.
    void typeAndLeave(const char *name, const QString &typed)
    {
        TCommitEdit *edit = control(name);
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll();
        if (typed.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Tab);
    }

    TTestWorkFolder FWork;
    std::unique_ptr<TDmRecipe> FDm;
    std::unique_ptr<QWidget> FOwner;
    std::unique_ptr<TfrmSetting> FDialog;
    QStringList FMessages;
};

TEST_F(SettingDialog, LooksAsDesigned)
{
    EXPECT_EQ(frmSetting, FDialog.get());
    EXPECT_EQ(FDialog->windowTitle(), "設定");
    EXPECT_FALSE(FDialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(FDialog->minimumSize(), FDialog->maximumSize());
    EXPECT_GE(FDialog->width(), 403);
    EXPECT_GE(FDialog->height(), 467);

    QStringList groups;
    for (const QGroupBox *group : FDialog->findChildren<QGroupBox *>())
        groups << group->title();
    EXPECT_EQ(groups, (QStringList{"電子メール設定", "その他設定", "送信者の確認"}));
    QStringList labels;
    for (const QLabel *label : FDialog->findChildren<QLabel *>())
        labels << label->text();
    for (const char *label :
         {"メールアドレス：", "POP3サーバ：", "プロトコル：", "ポート番号：", "ユーザID：",
          "パスワード：", "日後に削除(0の場合削除しない)", "定期チェック：",
          "分毎(0の場合手動受信のみ)", "出力プリンタ：", "処方箋画像の初期表示時の回転状態設定：",
          "データ保存期間：", "認証結果の発行元：", "登録済みの送信者："})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(label))) << label;
    const std::pair<const char *, const char *> buttons[] = {
        {"rdoPop3", "POP3"},
        {"rdoPop3S", "POP3S"},
        {"rdoPop3StartTls", "POP3 (STARTTLS)"},
        {"chkMailLeave", "受信メールをサーバに残す"},
        {"chkAutoPrint", "受信した処方箋画像を、自動印刷する"},
        {"chkAutoDisplay", "受信した処方箋画像を、すぐに画面に表示する"},
        {"chkAutoProcessed", "処方箋画像を印刷したら、データを処理済にする"},
        {"rdoNoRotate", "回転なし"},
        {"rdoLeftRotate", "左に90度回転"},
        {"rdoVerticalFlip", "上下逆"},
        {"rdoRightRotate", "右に90度回転"},
        {"chkHoldUnconfirmedPrint", "未確認の送信者の処方箋は自動印刷しない"},
        {"btnRemoveSender", "削除"},
        {"btnOk", "OK"},
        {"btnCancel", "キャンセル"},
    };
    for (const auto &[name, caption] : buttons)
        EXPECT_EQ(control<QAbstractButton>(name)->text(), QString::fromUtf8(caption)) << name;
    EXPECT_TRUE(control<QPushButton>("btnOk")->isDefault());
    for (const char *name : {"btnOk", "btnCancel"}) {
        const QPushButton *button = control<QPushButton>(name);
        EXPECT_EQ(button->minimumSize(), QSize(80, 22)) << name;
        EXPECT_EQ(button->maximumSize(), QSize(80, 22)) << name;
    }

    struct Box
    {
        const char *name;
        int maxLength;
        bool rightAligned;
    };
    const int unlimited = QLineEdit().maxLength();
    const Box boxes[] = {
        {"edtMailAddress", unlimited, false},
        {"edtPop3Server", unlimited, false},
        {"edtPort", 5, true},
        {"edtUserName", unlimited, false},
        {"edtPassword", unlimited, false},
        {"edtMailExpireDays", 3, true},
        {"edtRecvInterval", 3, true},
        {"edtDataExpireDays", unlimited, true},
        {"edtAuthservId", unlimited, false},
    };
    for (const Box &box : boxes) {
        const TCommitEdit *edit = control(box.name);
        EXPECT_EQ(edit->maxLength(), box.maxLength) << box.name;
        EXPECT_EQ(bool(edit->alignment() & Qt::AlignRight), box.rightAligned) << box.name;
        EXPECT_FALSE(edit->testAttribute(Qt::WA_InputMethodEnabled)) << box.name;
    }
    EXPECT_EQ(control("edtPassword")->echoMode(), QLineEdit::Password);
}

TEST_F(SettingDialog, FirstUseShowsDefaultsWithTheSystemPrinterOverTheOwner)
{
    TCupsQueue queue;
    REQUIRE_CUPS_QUEUE(queue);
    ASSERT_EQ(QPrinterInfo::defaultPrinterName(), "TestPDF");

    // Both test queues by their queue names, in the system's (name) order, each once.
    const QComboBox *printers = control<QComboBox>("cmbPrinters");
    QStringList listed;
    for (int i = 0; i < printers->count(); ++i)
        listed << printers->itemText(i);
    EXPECT_EQ(listed.count("TestPDF"), 1) << listed.join(", ").toStdString();
    EXPECT_EQ(listed.count("TestPDF2"), 1) << listed.join(", ").toStdString();
    EXPECT_LT(listed.indexOf("TestPDF"), listed.indexOf("TestPDF2"));

    const int result = showAnd([this](TfrmSetting &dialog) {
        EXPECT_EQ(dialog.pos(),
                  QPoint(FOwner->x() + 1000 / 2 - dialog.width() / 2,
                         FOwner->y() + 600 / 2 - dialog.height() / 2));
        EXPECT_EQ(QApplication::focusWidget(), control("edtMailAddress"));
        for (const char *empty : {"edtMailAddress", "edtPop3Server", "edtUserName", "edtPassword"})
            EXPECT_EQ(text(empty), "") << empty;
        EXPECT_TRUE(checked("rdoPop3S"));
        EXPECT_FALSE(checked("rdoPop3"));
        EXPECT_FALSE(checked("rdoPop3StartTls"));
        EXPECT_EQ(text("edtPort"), "995");
        EXPECT_EQ(control<QLabel>("lblPlainWarning")->text(), "");
        EXPECT_EQ(text("edtRecvInterval"), "10");
        EXPECT_TRUE(checked("chkMailLeave"));
        EXPECT_EQ(text("edtMailExpireDays"), "7");
        EXPECT_FALSE(checked("chkAutoPrint"));
        EXPECT_EQ(control<QComboBox>("cmbPrinters")->currentText(), "TestPDF");
        EXPECT_TRUE(checked("chkAutoDisplay"));
        EXPECT_FALSE(checked("chkAutoProcessed"));
        EXPECT_TRUE(checked("rdoNoRotate"));
        EXPECT_EQ(text("edtDataExpireDays"), "90");
    });
    EXPECT_EQ(result, mrCancel);
}

TEST_F(SettingDialog, LeavingTheAddressFillsOnlyEmptyServerAndUser)
{
    struct Case
    {
        QString address, server, user;
        QString expectedServer, expectedUser;
    };
    const Case cases[] = {
        {"rx@pop.example.jp", "", "", "pop.example.jp", "rx"},
        {"rx@pop.example.jp", "mail.example.jp", "", "mail.example.jp", "rx"},
        {"rx@pop.example.jp", "", "someone", "pop.example.jp", "someone"},
        {"no-at-sign.example.jp", "", "", "", ""},
        {"a@b@c", "", "", "b@c", "a"},
        {"@pop.example.jp", "", "", "pop.example.jp", ""},
    };
    showAnd([&](TfrmSetting &) {
        for (const Case &c : cases) {
            control("edtPop3Server")->SetText(c.server);
            control("edtUserName")->SetText(c.user);
            typeAndLeave("edtMailAddress", c.address);
            EXPECT_EQ(text("edtPop3Server"), c.expectedServer) << c.address.toStdString();
            EXPECT_EQ(text("edtUserName"), c.expectedUser) << c.address.toStdString();
        }
    });
}

TEST_F(SettingDialog, NumberBoxesPutBackTheEnteredTextWhenOutOfBounds)
{
    struct Case
    {
        const char *box;
        QString before, typed, after;
    };
    const Case cases[] = {
        {"edtPort", "995", "0", "995"},
        {"edtPort", "995", "70000", "995"},
        {"edtPort", "995", "pop", "995"},
        {"edtPort", "995", "", "995"},
        {"edtPort", "995", "-1", "995"},
        {"edtPort", "995", "65535", "65535"},
        {"edtPort", "995", "1", "1"},
        {"edtRecvInterval", "10", "1000", "100"}, // the fourth digit cannot be typed
        {"edtRecvInterval", "10", "0", "0"},
        {"edtRecvInterval", "10", "x", "10"},
        {"edtMailExpireDays", "7", "999", "999"},
        {"edtMailExpireDays", "7", "-5", "7"},
        {"edtDataExpireDays", "90", "1000", "90"},
        {"edtDataExpireDays", "90", "12.5", "90"},
        {"edtDataExpireDays", "90", "0", "0"},
    };
    showAnd([&](TfrmSetting &) {
        for (const Case &c : cases) {
            control(c.box)->SetText(c.before);
            typeAndLeave(c.box, c.typed);
            EXPECT_EQ(text(c.box), c.after) << c.box << " typed " << c.typed.toStdString();
        }
        // A write by the program is checked the same way, against the entered text.
        control("edtPort")->SetText("995");
        typeAndLeave("edtPort", "2995");
        control("edtPort")->SetText("0");
        EXPECT_EQ(text("edtPort"), "995");
    });
}

TEST_F(SettingDialog, ProtocolRadiosSetThePortAndATypedPortStays)
{
    showAnd([this](TfrmSetting &) {
        // STLS upgrades on the plain POP3 port.
        for (const auto &[radio, port] :
             {std::pair("rdoPop3", "110"), std::pair("rdoPop3S", "995"),
              std::pair("rdoPop3StartTls", "110"), std::pair("rdoPop3", "110"),
              std::pair("rdoPop3S", "995")}) {
            QTest::mouseClick(control<QRadioButton>(radio), Qt::LeftButton);
            EXPECT_EQ(text("edtPort"), port) << radio;
        }
        EXPECT_FALSE(checked("rdoPop3"));
        EXPECT_FALSE(checked("rdoPop3StartTls"));
        typeAndLeave("edtPort", "2995");
        QTest::mouseClick(control<QRadioButton>("rdoRightRotate"), Qt::LeftButton);
        QTest::mouseClick(control<QRadioButton>("rdoNoRotate"), Qt::LeftButton);
        EXPECT_EQ(text("edtPort"), "2995");
        EXPECT_TRUE(checked("rdoPop3S"));
    });
}

TEST_F(SettingDialog, PlainPop3ToAnotherMachineWarnsButCanStillBeChosen)
{
    const QString warning =
        "POP3は暗号化されないため、パスワードと処方箋が\nそのままネットワークを流れます。";
    const struct
    {
        const char *radio;
        const char *server;
        bool warned;
    } cases[] = {
        {"rdoPop3", "pop.example.jp", true},
        {"rdoPop3", "192.168.1.20", true},
        {"rdoPop3", "localhost", false},
        {"rdoPop3", "127.0.0.1", false},
        {"rdoPop3", "::1", false},
        {"rdoPop3", "", false},
        {"rdoPop3S", "pop.example.jp", false},
        {"rdoPop3StartTls", "pop.example.jp", false},
    };
    showAnd([&](TfrmSetting &) {
        const QLabel *label = control<QLabel>("lblPlainWarning");
        for (const auto &c : cases) {
            QTest::mouseClick(control<QRadioButton>(c.radio), Qt::LeftButton);
            typeAndLeave("edtPop3Server", QString::fromUtf8(c.server));
            EXPECT_EQ(label->text(), c.warned ? warning : QString()) << c.radio << " " << c.server;
        }
        // The warning follows the choice at once, in either order of typing and clicking.
        QTest::mouseClick(control<QRadioButton>("rdoPop3"), Qt::LeftButton);
        EXPECT_EQ(label->text(), warning);
        control("edtPop3Server")->setText("localhost");
        EXPECT_EQ(label->text(), "");
    });
    EXPECT_TRUE(FMessages.isEmpty());
}

TEST_F(SettingDialog, TheStoredProtocolSelectsItsRadioAndOkKeepsIt)
{
    const std::pair<TPop3Protocol, const char *> protocols[] = {
        {TPop3Protocol::Plain, "rdoPop3"},
        {TPop3Protocol::Pop3S, "rdoPop3S"},
        {TPop3Protocol::StartTls, "rdoPop3StartTls"},
    };
    for (const auto &[protocol, radio] : protocols) {
        SCOPED_TRACE(radio);
        TAppConfig stored = storedSample();
        stored.Pop3Protocol = protocol;
        stored.OutputPrinterName.clear(); // no printer needed here
        storeSettings(stored);
        const int result = showAnd([this, radio = radio](TfrmSetting &dialog) {
            EXPECT_TRUE(checked(radio));
            EXPECT_EQ(text("edtPort"), "1110");
            QTest::keyClick(&dialog, Qt::Key_Return);
        });
        EXPECT_EQ(result, mrOk);
        ExpectSameConfig(AppConfig, stored);
    }
}

TEST_F(SettingDialog, OkReportsTheFirstEmptyRequiredBoxAndKeepsTheDialogOpen)
{
    struct Case
    {
        QStringList empty;
        QString reported;
        const char *focused;
    };
    const Case cases[] = {
        {{"edtMailAddress", "edtPop3Server", "edtPort", "edtUserName", "edtPassword"},
         "メールアドレス",
         "edtMailAddress"},
        {{"edtPop3Server", "edtUserName", "edtPassword"}, "POP3サーバ", "edtPop3Server"},
        {{"edtPort", "edtUserName"}, "ポート番号", "edtPort"},
        {{"edtUserName", "edtPassword"}, "ユーザID", "edtUserName"},
        {{"edtPassword"}, "パスワード", "edtPassword"},
    };
    const int result = showAnd([&](TfrmSetting &dialog) {
        for (const Case &c : cases) {
            // Away from the address box, whose leaving would fill the server and user.
            control<QPushButton>("btnOk")->setFocus();
            const std::pair<const char *, const char *> filled[] = {
                {"edtMailAddress", "rx@example.jp"},
                {"edtPop3Server", "pop.example.jp"},
                {"edtPort", "995"},
                {"edtUserName", "rx"},
                {"edtPassword", "secret"},
            };
            for (const auto &[name, value] : filled) {
                // Plain setText: a cleared port box cannot be committed by typing.
                control(name)->setText(c.empty.contains(QLatin1String(name)) ? QString() : value);
            }
            FMessages.clear();
            QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
            EXPECT_EQ(FMessages, QStringList{"E0001:\n" + c.reported + "は必ず入力してください。"});
            EXPECT_EQ(QApplication::focusWidget(), control(c.focused)) << c.focused;
            EXPECT_TRUE(dialog.isVisible());
        }
        // With IMAP chosen, the server's label and message name the IMAP server.
        QTest::mouseClick(control<QRadioButton>("rdoImapS"), Qt::LeftButton);
        EXPECT_EQ(control<QLabel>("lblPop3Server")->text(), "IMAPサーバ：");
        control("edtPop3Server")->clear();
        control("edtPassword")->setText("secret");
        FMessages.clear();
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
        EXPECT_EQ(FMessages, QStringList{"E0001:\nIMAPサーバは必ず入力してください。"});
        QTest::mouseClick(control<QRadioButton>("rdoPop3S"), Qt::LeftButton);
        EXPECT_EQ(control<QLabel>("lblPop3Server")->text(), "POP3サーバ：");
    });
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(AppConfig.EMail, "");
    EXPECT_EQ(FDm->XConfigRecordCount(), 0);
    EXPECT_FALSE(FWork.logLines().contains("【設定保存】"));
}

TEST_F(SettingDialog, EnterConfirmsAndStoresTheRowWithTheProtectedPassword)
{
    TCupsQueue queue(QStringLiteral("TestPDF2"));
    REQUIRE_CUPS_QUEUE(queue);

    const int result = showAnd([this](TfrmSetting &) {
        typeAndLeave("edtMailAddress", "rx@pop.example.jp");
        typeAndLeave("edtPassword", "p@ss-word");
        QTest::mouseClick(control<QRadioButton>("rdoPop3"), Qt::LeftButton);
        typeAndLeave("edtRecvInterval", "0");
        QTest::mouseClick(control<QCheckBox>("chkMailLeave"), Qt::LeftButton);
        QTest::mouseClick(control<QCheckBox>("chkAutoPrint"), Qt::LeftButton);
        QComboBox *printers = control<QComboBox>("cmbPrinters");
        printers->setCurrentIndex(printers->findText("TestPDF2"));
        QTest::mouseClick(control<QRadioButton>("rdoLeftRotate"), Qt::LeftButton);
        TCommitEdit *days = control("edtDataExpireDays");
        days->setFocus();
        QTest::keyClick(days, Qt::Key_Return);
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_TRUE(FMessages.isEmpty());

    TAppConfig expected;
    expected.EMail = "rx@pop.example.jp";
    expected.Pop3Server = "pop.example.jp";
    expected.Pop3Protocol = TPop3Protocol::Plain;
    expected.Pop3PortNo = 110;
    expected.UserId = "rx";
    expected.Password = "p@ss-word";
    expected.MailReceiveInterval = 0;
    expected.MailLeaveFlag = false;
    expected.MailExpireDays = 7;
    expected.OutputPrinterName = "TestPDF2";
    expected.AutoPrintFlag = true;
    expected.AutoDisplayFlag = true;
    expected.AutoProcessFlag = false;
    expected.ImageSpinFlag = "1";
    expected.DataExpireDays = 90;
    ExpectSameConfig(AppConfig, expected);
    EXPECT_EQ(FDm->XConfigRecordCount(), 1);

    QSqlQuery q(FDm->ConSQLite());
    ASSERT_TRUE(q.exec("SELECT Password FROM XConfig") && q.next());
    EXPECT_TRUE(q.value(0).toString().startsWith("ENC2:"));
    EXPECT_FALSE(q.value(0).toString().contains("p@ss"));
    q.finish();
    EXPECT_TRUE(FWork.logLines().contains("　パスワード:*********"));

    AppConfig = TAppConfig();
    FDm->GetConfig();
    ExpectSameConfig(AppConfig, expected);
}

TEST_F(SettingDialog, CancelWithStoredSettingsChangesNothingAndTheNextOpeningRefills)
{
    TCupsQueue queue(QStringLiteral("TestPDF2"));
    REQUIRE_CUPS_QUEUE(queue);
    storeSettings(storedSample());

    const int cancelled = showAnd([this](TfrmSetting &dialog) {
        EXPECT_TRUE(checked("rdoPop3"));
        EXPECT_EQ(text("edtPort"), "1110");
        EXPECT_EQ(text("edtPassword"), "secret12");
        EXPECT_EQ(control<QComboBox>("cmbPrinters")->currentText(), "TestPDF2");
        EXPECT_TRUE(checked("rdoRightRotate"));
        EXPECT_EQ(text("edtDataExpireDays"), "30");
        typeAndLeave("edtUserName", "typed");
        QTest::mouseClick(control<QRadioButton>("rdoPop3S"), Qt::LeftButton);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(cancelled, mrCancel);
    ExpectSameConfig(AppConfig, storedSample());

    // An unknown rotation code leaves the radios as the last opening left them.
    AppConfig.ImageSpinFlag = "9";
    showAnd([this](TfrmSetting &) {
        EXPECT_EQ(text("edtUserName"), "rx");
        EXPECT_EQ(text("edtPort"), "1110");
        EXPECT_TRUE(checked("rdoRightRotate"));
        QTest::mouseClick(control<QPushButton>("btnCancel"), Qt::LeftButton);
    });
}

TEST_F(SettingDialog, APrinterNoLongerInstalledIsStoredAsNone)
{
    TAppConfig config = storedSample();
    config.OutputPrinterName = "RemovedPrinter";
    storeSettings(config);

    const int result = showAnd([this](TfrmSetting &) {
        EXPECT_EQ(control<QComboBox>("cmbPrinters")->currentIndex(), -1);
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(AppConfig.OutputPrinterName, "");
    QSqlQuery q(FDm->ConSQLite());
    ASSERT_TRUE(q.exec("SELECT OutputPrinterName FROM XConfig") && q.next());
    EXPECT_EQ(q.value(0).toString(), "");
}

TEST_F(SettingDialog, AFailedSaveKeepsTheDialogOpenAndShowsTheDatabaseError)
{
    FWork.execSql("CREATE TRIGGER NoSettings BEFORE INSERT ON XConfig "
                  "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END");

    QString caption, shown;
    bool stillOpen = false;
    const int result = showAnd([&](TfrmSetting &dialog) {
        typeAndLeave("edtMailAddress", "rx@pop.example.jp");
        typeAndLeave("edtPassword", "secret");
        // The error box is modal: answer it from a timer once it is up.
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(QTest::qWaitFor(
                [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }));
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
        stillOpen = dialog.isVisible();
        QTest::mouseClick(control<QPushButton>("btnCancel"), Qt::LeftButton);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(caption, "エラー");
    EXPECT_TRUE(shown.contains("settings are read-only")) << shown.toStdString();
    EXPECT_EQ(FDm->XConfigRecordCount(), 0);
    // Not stored, but in effect for this run.
    EXPECT_EQ(AppConfig.EMail, "rx@pop.example.jp");
    EXPECT_EQ(AppConfig.Password, "secret");
    const QStringList log = FWork.logLines();
    EXPECT_TRUE(log.contains("【設定保存】"));
    EXPECT_TRUE(log.contains("　メールアドレス:rx@pop.example.jp"));
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString &line) {
        return line.startsWith("TDmRecipe.SetConfig:") && line.contains("settings are read-only");
    }));
}

// The sign-in choice: password by default with the OAuth2 fields off; each provider fills in
// its endpoints and scope and enables only what can be typed for it.
TEST_F(SettingDialog, TheAuthenticationChoiceEnablesItsFieldsAndProvidersFillTheirEndpoints)
{
    const char *const oauthFields[] = {
        "cmbOAuthProvider", "edtOAuthTenant",   "edtOAuthAuthorizeUrl", "edtOAuthTokenUrl",
        "edtOAuthScope",    "edtOAuthClientId", "edtOAuthClientSecret", "btnSignIn"};
    const auto enabled = [this](const char *name) {
        return control<QWidget>(name)->isEnabled();
    };
    showAnd([&](TfrmSetting &) {
        EXPECT_EQ(control<QAbstractButton>("rdoAuthPassword")->text(), "パスワード");
        EXPECT_EQ(control<QAbstractButton>("rdoAuthOAuth2")->text(), "OAuth2");
        EXPECT_EQ(control<QAbstractButton>("btnSignIn")->text(), "サインイン");
        EXPECT_EQ(control<QLineEdit>("edtOAuthClientSecret")->echoMode(), QLineEdit::Password);
        QComboBox *providers = control<QComboBox>("cmbOAuthProvider");
        QStringList items;
        for (int i = 0; i < providers->count(); ++i)
            items << providers->itemText(i);
        EXPECT_EQ(items, (QStringList{"Microsoft 365", "Google", "その他"}));

        EXPECT_TRUE(checked("rdoAuthPassword"));
        EXPECT_TRUE(enabled("edtPassword"));
        for (const char *name : oauthFields)
            EXPECT_FALSE(enabled(name)) << name;
        EXPECT_EQ(providers->currentText(), "Microsoft 365");
        EXPECT_EQ(text("edtOAuthTenant"), "organizations");
        EXPECT_EQ(text("edtOAuthClientId"), "");
        EXPECT_EQ(control<QLabel>("lblSignIn")->text(), "");

        QTest::mouseClick(control<QRadioButton>("rdoAuthOAuth2"), Qt::LeftButton);
        EXPECT_FALSE(enabled("edtPassword"));
        EXPECT_EQ(control<QLabel>("lblSignIn")->text(),
                  "サインインしていません。「サインイン」を押してください。");
        typeAndLeave("edtOAuthTenant", "contoso.example");

        const QString ms = "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/";
        const struct
        {
            int provider;
            QString authorize, token, scope;
            bool tenant, endpoints;
        } cases[] = {
            {0, ms + "authorize", ms + "token",
             "https://outlook.office.com/POP.AccessAsUser.All offline_access", true, false},
            {1, "https://accounts.google.com/o/oauth2/v2/auth",
             "https://oauth2.googleapis.com/token", "https://mail.google.com/", false, false},
            // Another provider starts from what was there and takes what is typed.
            {2, "https://accounts.google.com/o/oauth2/v2/auth",
             "https://oauth2.googleapis.com/token", "https://mail.google.com/", false, true},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.provider);
            providers->setCurrentIndex(c.provider);
            EXPECT_EQ(text("edtOAuthAuthorizeUrl"), c.authorize);
            EXPECT_EQ(text("edtOAuthTokenUrl"), c.token);
            EXPECT_EQ(text("edtOAuthScope"), c.scope);
            EXPECT_EQ(enabled("edtOAuthTenant"), c.tenant);
            for (const char *name : {"edtOAuthAuthorizeUrl", "edtOAuthTokenUrl", "edtOAuthScope"})
                EXPECT_EQ(enabled(name), c.endpoints) << name;
            for (const char *name :
                 {"cmbOAuthProvider", "edtOAuthClientId", "edtOAuthClientSecret", "btnSignIn"})
                EXPECT_TRUE(enabled(name)) << name;
        }
        typeAndLeave("edtOAuthScope", "pop offline");
        EXPECT_EQ(text("edtOAuthScope"), "pop offline");

        QTest::mouseClick(control<QRadioButton>("rdoAuthPassword"), Qt::LeftButton);
        EXPECT_TRUE(enabled("edtPassword"));
        for (const char *name : oauthFields)
            EXPECT_FALSE(enabled(name)) << name;
    });
}

// With OAuth2 no password is asked for but the client is, and plain POP3 to another machine is
// refused, not only warned of; the choice is stored and shown again.
TEST_F(SettingDialog, OkWithOAuth2WantsTheClientInsteadOfThePasswordAndKeepsTheChoice)
{
    TAppConfig stored = storedSample(); // plain POP3 to pop.example.jp
    stored.OutputPrinterName.clear();
    storeSettings(stored);
    const int result = showAnd([this](TfrmSetting &) {
        const QLabel *plain = control<QLabel>("lblPlainWarning");
        EXPECT_EQ(
            plain->text(),
            "POP3は暗号化されないため、パスワードと処方箋が\nそのままネットワークを流れます。");
        control("edtPassword")->setText("");
        QTest::mouseClick(control<QRadioButton>("rdoAuthOAuth2"), Qt::LeftButton);
        EXPECT_EQ(plain->text(),
                  "暗号化されないPOP3では、OAuth2のトークンが\n"
                  "そのままネットワークを流れるため使えません。");
        control<QComboBox>("cmbOAuthProvider")->setCurrentIndex(1);
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
        EXPECT_EQ(FMessages, QStringList{"E0001:\nクライアントIDは必ず入力してください。"});
        EXPECT_EQ(QApplication::focusWidget(), control("edtOAuthClientId"));
        typeAndLeave("edtOAuthClientId", "client-7");
        typeAndLeave("edtOAuthClientSecret", "GOCSPX-secret");
        FMessages.clear();
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
        EXPECT_EQ(FMessages,
                  QStringList{"E0007:\nOAuth2でサインインする場合は、プロトコルにPOP3Sか"
                              "POP3 (STARTTLS)を選んでください。\n暗号化されないPOP3では、"
                              "トークンがそのままネットワークを流れます。"});
        EXPECT_TRUE(FDialog->isVisible());
        QTest::mouseClick(control<QRadioButton>("rdoPop3StartTls"), Qt::LeftButton);
        EXPECT_EQ(plain->text(), "");
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(AppConfig.Password, "");
    EXPECT_EQ(AppConfig.OAuth.AuthMethod, TAuthMethod::OAuth2);
    EXPECT_EQ(AppConfig.OAuth.Provider, TOAuthProvider::Google);
    EXPECT_EQ(AppConfig.OAuth.ClientId, "client-7");
    EXPECT_EQ(AppConfig.OAuth.TokenUrl, "https://oauth2.googleapis.com/token");
    EXPECT_FALSE(FWork.logBytes().contains("GOCSPX"));

    AppConfig = TAppConfig();
    FDm->GetConfig();
    showAnd([this](TfrmSetting &) {
        EXPECT_TRUE(checked("rdoAuthOAuth2"));
        EXPECT_FALSE(control<QWidget>("edtPassword")->isEnabled());
        EXPECT_EQ(control<QComboBox>("cmbOAuthProvider")->currentText(), "Google");
        EXPECT_EQ(text("edtOAuthClientId"), "client-7");
        EXPECT_EQ(text("edtOAuthClientSecret"), "GOCSPX-secret");
    });
}

// The tokens of a sign-in belong to its client, provider, tenant, endpoints and scope: the user
// changing any of them asks for a new sign-in, and OK then stores no refresh token, which would
// otherwise go to a newly typed endpoint. Opening with them untouched keeps it.
TEST_F(SettingDialog, EditingAnySignInFieldAfterASignInAsksForANewOne)
{
    TAppConfig stored = storedSample();
    stored.OutputPrinterName.clear();
    stored.Pop3Protocol = TPop3Protocol::Pop3S;
    stored.OAuth.AuthMethod = TAuthMethod::OAuth2;
    stored.OAuth.AuthorizeUrl = "https://login.example/authorize";
    stored.OAuth.TokenUrl = "https://login.example/token";
    stored.OAuth.Scope = "pop";
    stored.OAuth.ClientId = "client-1";
    stored.OAuth.RefreshToken = "rt-1";
    const auto typed = [this](const char *AName, const char *AText) {
        return [this, AName, AText] {
            typeAndLeave(AName, QString::fromUtf8(AText));
        };
    };
    const struct
    {
        const char *what;
        TOAuthProvider provider;
        std::function<void()> edit;
    } edits[] = {
        {"none", TOAuthProvider::Other,
         [] {
         }},
        {"client ID", TOAuthProvider::Microsoft365, typed("edtOAuthClientId", "client-2")},
        {"provider", TOAuthProvider::Microsoft365,
         [this] {
             QComboBox *providers = control<QComboBox>("cmbOAuthProvider");
             providers->setFocus();
             QTest::keyClick(providers, Qt::Key_Down);
         }},
        {"tenant", TOAuthProvider::Microsoft365, typed("edtOAuthTenant", "contoso.example")},
        {"authorize URL", TOAuthProvider::Other,
         typed("edtOAuthAuthorizeUrl", "https://login.other.example/authorize")},
        {"token URL", TOAuthProvider::Other,
         typed("edtOAuthTokenUrl", "https://login.other.example/token")},
        {"scope", TOAuthProvider::Other, typed("edtOAuthScope", "pop offline_access")},
    };
    for (const auto &e : edits) {
        SCOPED_TRACE(e.what);
        stored.OAuth.Provider = e.provider;
        storeSettings(stored);
        const bool untouched = QString::fromLatin1(e.what) == "none";
        showAnd([&](TfrmSetting &) {
            EXPECT_EQ(control<QLabel>("lblSignIn")->text(), "サインイン済みです。");
            e.edit();
            EXPECT_EQ(control<QLabel>("lblSignIn")->text(),
                      untouched ? "サインイン済みです。"
                                : "サインインしていません。「サインイン」を押してください。");
            QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
        });
        EXPECT_EQ(AppConfig.OAuth.RefreshToken, untouched ? "rt-1" : "");
    }
}

// The sign-in sends the client secret, the code and the tokens to the URLs typed for another
// provider: https only, or this machine. The dialog says why, at OK and before a sign-in.
TEST_F(SettingDialog, SignInUrlsWithoutTlsToAnotherMachineAreRefusedWithTheReason)
{
    const QString https = "https://id.example.jp/oauth2/";
    const struct
    {
        QString authorize, token;
        const char *refused; // the box named, or nullptr
    } cases[] = {
        {"http://id.example.jp/oauth2/authorize", https + "token", "edtOAuthAuthorizeUrl"},
        {https + "authorize", "http://192.168.1.5/token", "edtOAuthTokenUrl"},
        {"http://127.0.0.1:8080/authorize", "http://localhost:8080/token", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        bool browsed = false;
        FDialog->OnOpenBrowser = [&](const QUrl &) {
            browsed = true;
        };
        FMessages.clear();
        const int result = showAnd([&](TfrmSetting &) {
            typeAndLeave("edtMailAddress", "rx@example.jp");
            typeAndLeave("edtPop3Server", "pop.example.jp");
            QTest::mouseClick(control<QRadioButton>("rdoAuthOAuth2"), Qt::LeftButton);
            control<QComboBox>("cmbOAuthProvider")->setCurrentIndex(2);
            typeAndLeave("edtOAuthAuthorizeUrl", c.authorize);
            typeAndLeave("edtOAuthTokenUrl", c.token);
            typeAndLeave("edtOAuthClientId", "client-1");
            if (c.refused) {
                QTest::mouseClick(control<QPushButton>("btnSignIn"), Qt::LeftButton);
                EXPECT_FALSE(browsed);
            }
            QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
            if (c.refused) {
                EXPECT_EQ(QApplication::focusWidget(), control(c.refused));
            }
        });
        if (!c.refused) {
            EXPECT_EQ(result, mrOk);
            EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join('|').toStdString();
            continue;
        }
        const QString name =
            QString::fromLatin1(c.refused) == "edtOAuthAuthorizeUrl" ? "認可URL" : "トークンURL";
        const QString message = "E0006:\n" + name
            + "はhttps://で始まるURLにしてください。\n暗号化されない接続では、"
              "サインインの情報やトークンがそのままネットワークを流れます。";
        EXPECT_EQ(FMessages, QStringList(2, message));
        EXPECT_EQ(result, mrCancel);
    }
}

// A browser that never comes back: while the sign-in waits, OK is off and the button gives the
// sign-in up; Cancel gives it up as well, and nothing is stored.
TEST_F(SettingDialog, ASignInThatWaitsForTheBrowserCanBeGivenUp)
{
    for (const char *giveUp : {"btnSignIn", "btnCancel"}) {
        SCOPED_TRACE(giveUp);
        QStringList opened;
        FDialog->OnOpenBrowser = [&](const QUrl &AUrl) {
            opened << AUrl.toString();
            QTimer::singleShot(50, FDialog.get(), [&] {
                EXPECT_FALSE(control<QPushButton>("btnOk")->isEnabled());
                EXPECT_EQ(control<QPushButton>("btnSignIn")->text(), "中止");
                EXPECT_EQ(control<QLabel>("lblSignIn")->text(),
                          "ブラウザでサインインしてください…");
                QTest::mouseClick(control<QPushButton>(giveUp), Qt::LeftButton);
            });
        };
        QElapsedTimer waited;
        const int result = showAnd([&](TfrmSetting &) {
            QTest::mouseClick(control<QRadioButton>("rdoAuthOAuth2"), Qt::LeftButton);
            typeAndLeave("edtOAuthClientId", "client-1");
            waited.start();
            QTest::mouseClick(control<QPushButton>("btnSignIn"), Qt::LeftButton);
        });
        EXPECT_LT(waited.elapsed(), 10000); // not the five minutes of the browser's wait
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened[0].startsWith("https://login.microsoftonline.com/organizations/"
                                         "oauth2/v2.0/authorize?"));
        EXPECT_EQ(result, mrCancel);
        EXPECT_EQ(control<QLabel>("lblSignIn")->text(), "サインインを中止しました。");
        EXPECT_EQ(control<QPushButton>("btnSignIn")->text(), "サインイン");
        EXPECT_TRUE(control<QPushButton>("btnOk")->isEnabled());
        EXPECT_EQ(FDm->XConfigRecordCount(), 0);
    }
}

TEST_F(SettingDialog, TheSenderCheckHoldsPrintingByDefaultAndProvidersFillTheirAuthservId)
{
    const auto choose = [this](TOAuthProvider AProvider) {
        QComboBox *providers = control<QComboBox>("cmbAuthservProvider");
        providers->setCurrentIndex(int(AProvider));
        emit providers->activated(int(AProvider));
    };
    const auto note = [this] {
        return control<QLabel>("lblAuthservNote")->text();
    };
    const int result = showAnd([&](TfrmSetting &) {
        EXPECT_TRUE(checked("chkHoldUnconfirmedPrint"));
        EXPECT_EQ(control<QComboBox>("cmbAuthservProvider")->currentText(), "その他");
        EXPECT_EQ(text("edtAuthservId"), "");
        EXPECT_TRUE(note().contains("認証結果を使わず")) << note().toStdString();
        choose(TOAuthProvider::Google);
        EXPECT_EQ(text("edtAuthservId"), "mx.google.com");
        EXPECT_FALSE(control("edtAuthservId")->isEnabled());
        EXPECT_TRUE(note().contains("「mx.google.com」")) << note().toStdString();
        // Its servers write no authserv-id: nothing tells theirs from a sender's own.
        choose(TOAuthProvider::Microsoft365);
        EXPECT_EQ(text("edtAuthservId"), "");
        EXPECT_TRUE(note().contains("Microsoft 365")) << note().toStdString();
        choose(TOAuthProvider::Other);
        EXPECT_TRUE(control("edtAuthservId")->isEnabled());
        typeAndLeave("edtAuthservId", " mx.example.jp ");
        QTest::mouseClick(control<QCheckBox>("chkHoldUnconfirmedPrint"), Qt::LeftButton);
        typeAndLeave("edtMailAddress", "rx@pop.example.jp");
        typeAndLeave("edtPassword", "pw");
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
    });
    ASSERT_EQ(result, mrOk);
    const TSenderCheckSettings expected{TOAuthProvider::Other, "mx.example.jp", false};
    EXPECT_EQ(AppConfig.SenderCheck, expected);
    EXPECT_TRUE(FWork.logLines().contains("　認証結果の発行元:mx.example.jp"));
    AppConfig = TAppConfig();
    FDm->GetConfig();
    EXPECT_EQ(AppConfig.SenderCheck, expected);
    showAnd([this](TfrmSetting &) {
        EXPECT_FALSE(checked("chkHoldUnconfirmedPrint"));
        EXPECT_EQ(text("edtAuthservId"), "mx.example.jp");
    });
}

TEST_F(SettingDialog, AKnownSenderRemovedInTheDialogIsDeletedByOkOnly)
{
    storeSettings(storedSample());
    const QString hospital = QStringLiteral("<b>鶴亀</b>クリニック");
    FDm->RegisterSender(hospital, "rx@tsurukame.jp", "2026/01/01", 1);
    FDm->RegisterSender("亀山医院", "k@kame.jp", "2026/01/01", 2);
    int answer = mrNo;
    SetMessageBoxHook([&](QMessageBox &box) {
        FMessages << box.text();
        return answer;
    });
    const auto listed = [this] {
        QStringList rows;
        const QTreeWidget *list = control<QTreeWidget>("lstKnownSenders");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(1);
        return rows;
    };
    const auto removeFirst = [this] {
        QTreeWidget *list = control<QTreeWidget>("lstKnownSenders");
        list->setCurrentItem(list->topLevelItem(0));
        QTest::mouseClick(control<QPushButton>("btnRemoveSender"), Qt::LeftButton);
    };
    showAnd([&](TfrmSetting &) {
        EXPECT_EQ(listed(), (QStringList{hospital + " rx@tsurukame.jp", "亀山医院 k@kame.jp"}));
        EXPECT_FALSE(control<QPushButton>("btnRemoveSender")->isEnabled()); // none chosen
        removeFirst(); // answered No
        EXPECT_EQ(listed().size(), 2);
        answer = mrYes;
        removeFirst();
        EXPECT_EQ(listed(), QStringList{"亀山医院 k@kame.jp"});
    }); // cancelled
    EXPECT_EQ(FMessages.filter("Q0002").size(), 2);
    EXPECT_EQ(FDm->GetKnownSenders().size(), 2);

    const int result = showAnd([&](TfrmSetting &) {
        EXPECT_EQ(listed().size(), 2);
        removeFirst();
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(FDm->GetKnownSenderCount(hospital, "rx@tsurukame.jp"), 0);
    EXPECT_EQ(FDm->GetKnownSenders().size(), 1);
    EXPECT_EQ(FWork.logLines().filter("【送信者削除】:" + hospital).size(), 1);
}

// Not a check: saves the dialog at first use as a picture for a person to look at
// (scripts/screenshot.sh runs it under Xvfb).
TEST_F(SettingDialog, Screenshot)
{
    const QString folder = qEnvironmentVariable("PELLORANTI_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "PELLORANTI_SCREENSHOT_DIR not set";
    showAnd([&](TfrmSetting &dialog) {
        EXPECT_TRUE(dialog.grab().save(QDir(folder).filePath("setting-first-use.png")));
        QTest::mouseClick(control<QRadioButton>("rdoAuthOAuth2"), Qt::LeftButton);
        EXPECT_TRUE(dialog.grab().save(QDir(folder).filePath("setting-oauth2.png")));
    });
}

} // namespace

// A key file left empty (a power cut right after it was made): the password cannot be read,
// the dialog asks for it again, and saving makes a new key that the next start can use.
TEST_F(SettingDialog, ADamagedKeyFileAsksForThePasswordAgainAndSavingMakesANewKey)
{
    storeSettings(storedSample());
    {
        QFile key(PasswordKeyFilePath());
        ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    FDm.reset();
    FDm = std::make_unique<TDmRecipe>();
    ASSERT_TRUE(FDm->SecretLost(TSecret::Password));

    const int result = showAnd([this](TfrmSetting &dialog) {
        EXPECT_EQ(text("edtPassword"), QString());
        EXPECT_EQ(control<QLabel>("lblPasswordAgain")->text(), "再入力してください");
        typeAndLeave("edtPassword", "again12");
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(QFileInfo(PasswordKeyFilePath()).size(), 32);
    EXPECT_FALSE(QFile::exists(PasswordKeyFilePath() + ".new"));

    FDm.reset();
    FDm = std::make_unique<TDmRecipe>();
    EXPECT_EQ(AppConfig.Password, "again12");
    EXPECT_FALSE(FDm->SecretLost(TSecret::Password));
    showAnd([this](TfrmSetting &) {
        EXPECT_EQ(control<QLabel>("lblPasswordAgain")->text(), QString());
    });
}

// A password the dialog filled in goes only with the mailbox it was saved for: another server,
// port, protocol or user empties its box, so that neither a connection test nor OK sends it
// there, and OK asks for it; naming the mailbox again brings it back. Typed for the new server,
// it is stored for that one.
TEST_F(SettingDialog, AStoredPasswordIsNotCarriedToAnotherMailbox)
{
    storeSettings(storedSample());
    const int result = showAnd([this](TfrmSetting &) {
        const auto away = [this](const char *ABox, const QString &AOther, const QString &AOwn) {
            SCOPED_TRACE(ABox);
            typeAndLeave(ABox, AOther);
            EXPECT_EQ(text("edtPassword"), QString());
            EXPECT_EQ(control<QLabel>("lblPasswordAgain")->text(), "再入力してください");
            typeAndLeave(ABox, AOwn);
            EXPECT_EQ(text("edtPassword"), "secret12");
            EXPECT_EQ(control<QLabel>("lblPasswordAgain")->text(), QString());
        };
        EXPECT_EQ(text("edtPassword"), "secret12");
        away("edtPop3Server", "127.0.0.1", "POP.example.jp");
        away("edtPort", "110", "1110");
        away("edtUserName", "nx", "rx");
        QTest::mouseClick(control<QRadioButton>("rdoPop3S"), Qt::LeftButton);
        typeAndLeave("edtPort", "1110");
        EXPECT_EQ(text("edtPassword"), QString());
        QTest::mouseClick(control<QRadioButton>("rdoPop3"), Qt::LeftButton);
        typeAndLeave("edtPort", "1110");
        EXPECT_EQ(text("edtPassword"), "secret12");

        typeAndLeave("edtPop3Server", "pop2.example.jp");
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
        EXPECT_EQ(FMessages, QStringList{"E0001:\nパスワードは必ず入力してください。"});
        typeAndLeave("edtPassword", "typed-for-pop2");
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(result, mrOk);
    FDm.reset();
    AppConfig = TAppConfig();
    FDm = std::make_unique<TDmRecipe>();
    EXPECT_EQ(AppConfig.Pop3Server, "pop2.example.jp");
    EXPECT_EQ(AppConfig.Password, "typed-for-pop2");
}

// The OAuth2 secrets go only with their mailbox too: another server or token URL empties the
// client secret's box and drops the stored sign-in; naming the mailbox again brings both back.
TEST_F(SettingDialog, StoredOAuth2SecretsAreNotCarriedToAnotherMailbox)
{
    TAppConfig stored = storedSample();
    stored.Pop3Protocol = TPop3Protocol::Pop3S;
    stored.Pop3PortNo = 995;
    stored.OAuth.AuthMethod = TAuthMethod::OAuth2;
    stored.OAuth.Provider = TOAuthProvider::Other;
    stored.OAuth.AuthorizeUrl = "https://login.example.jp/authorize";
    stored.OAuth.TokenUrl = "https://login.example.jp/token";
    stored.OAuth.Scope = "pop offline_access";
    stored.OAuth.ClientId = "client-7";
    stored.OAuth.ClientSecret = "client-secret";
    stored.OAuth.RefreshToken = "refresh-token";
    storeSettings(stored);
    const QString signedIn = "サインイン済みです。";
    const QString notSignedIn = "サインインしていません。「サインイン」を押してください。";
    showAnd([&](TfrmSetting &) {
        const QLabel *signIn = control<QLabel>("lblSignIn");
        EXPECT_EQ(text("edtOAuthClientSecret"), "client-secret");
        EXPECT_EQ(signIn->text(), signedIn);
        const std::pair<const char *, const char *> boxes[] = {
            {"edtPop3Server", "127.0.0.1"},
            {"edtOAuthTokenUrl", "https://token.example.com/token"},
        };
        for (const auto &[box, other] : boxes) {
            SCOPED_TRACE(box);
            const QString own = text(box);
            typeAndLeave(box, other);
            EXPECT_EQ(text("edtOAuthClientSecret"), QString());
            EXPECT_EQ(signIn->text(), notSignedIn);
            typeAndLeave(box, own);
            EXPECT_EQ(text("edtOAuthClientSecret"), "client-secret");
            EXPECT_EQ(signIn->text(), signedIn);
        }
    });
}
