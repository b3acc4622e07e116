// The main window's frame around the settings command and the close question: the program
// cannot run without settings, and polling is off while a question or the dialog is open.
#include "MainWindowFixture.h"
#include "UCmnLog.h"
#include "UCmnMessage.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers every settings dialog with Cancel and records the message codes asked, answering
// each from a queue (Yes when the queue runs dry).
class TAnswers
{
public:
    explicit TAnswers(QList<int> replies)
        : FReplies(std::move(replies))
    {
        SetMessageBoxHook([this](QMessageBox &box) {
            Codes << box.text().section(QLatin1Char(':'), 0, 0);
            PollingDuringQuestion << (frmMain && TfrmMainInspector::Timer1(*frmMain).isActive());
            return FReplies.isEmpty() ? int(mrYes) : FReplies.takeFirst();
        });
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto *dialog = qobject_cast<TfrmSetting *>(QApplication::activeModalWidget())) {
                ++DialogsShown;
                PollingDuringDialog << TfrmMainInspector::Timer1(*frmMain).isActive();
                dialog->reject();
            }
        });
        FTimer.start();
    }
    ~TAnswers() { SetMessageBoxHook({}); }

    QStringList Codes;
    QList<bool> PollingDuringQuestion;
    QList<bool> PollingDuringDialog;
    int DialogsShown = 0;

private:
    QList<int> FReplies;
    QTimer FTimer;
};

void waitUntil(const std::function<bool()> &done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        QTest::qWait(20);
}

} // namespace

TEST(MainFrame, FirstStartAsksForSettingsAndRefusingThemEndsWithoutTheCloseQuestion)
{
    TMainWindowFixture fixture;
    fixture.work().execSql("DELETE FROM XConfig");
    TAnswers answers({mrNo, mrYes}); // Q0003: No shows the dialog again, Yes ends
    TfrmMain &window = fixture.start();
    waitUntil([&] { return !window.isVisible(); });

    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(answers.DialogsShown, 2);
    EXPECT_EQ(answers.Codes, QStringList({"Q0003", "Q0003"})); // never Q0001
    EXPECT_EQ(answers.PollingDuringDialog, QList<bool>({false, false}));
    EXPECT_FALSE(TfrmMainInspector::Timer1(window).isActive());
    // The window state was still saved on the way out.
    EXPECT_TRUE(QFile::exists(fixture.work().filePath("Pelloranti.ini")));
}

TEST(MainFrame, CancelWithStoredSettingsSwitchesPollingBackByTheInterval)
{
    for (const int interval : {0, 5}) {
        SCOPED_TRACE(interval);
        TMainWindowFixture fixture;
        TAppConfig config = AppConfig;
        config.EMail = "rx@localhost";
        config.Pop3Server = "localhost";
        config.Pop3PortNo = 110;
        config.UserId = "rx";
        config.Password = "secret";
        config.MailReceiveInterval = interval;
        fixture.storeSettings(config);
        TAnswers answers({});
        TfrmMain &window = fixture.start();
        EXPECT_EQ(TfrmMainInspector::Timer1(window).isActive(), interval != 0);

        fixture.find<QPushButton>("設定画面を開く")->click();

        EXPECT_EQ(answers.DialogsShown, 1);
        EXPECT_EQ(answers.PollingDuringDialog, QList<bool>({false}));
        EXPECT_TRUE(answers.Codes.isEmpty()); // settings are stored: no Q0003
        EXPECT_EQ(TfrmMainInspector::Timer1(window).isActive(), interval != 0);
        EXPECT_TRUE(window.isVisible());
    }
}

TEST(MainFrame, RefusingTheCloseQuestionKeepsTheWindowAndTurnsPollingOn)
{
    TMainWindowFixture fixture; // interval 0: polling is off after the first show
    TfrmMain &window = fixture.start();
    ASSERT_FALSE(TfrmMainInspector::Timer1(window).isActive());
    {
        TAnswers answers({mrNo});
        fixture.find<QPushButton>("アプリケーションを終了する")->click();
        EXPECT_EQ(answers.Codes, QStringList({"Q0001"}));
        EXPECT_EQ(answers.PollingDuringQuestion, QList<bool>({false}));
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(TfrmMainInspector::Timer1(window).isActive()); // its ticks then do nothing

    TAnswers answers({mrYes});
    fixture.find<QPushButton>("アプリケーションを終了する")->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(TfrmMainInspector::Timer1(window).isActive());
}

TEST(MainFrame, ALogThatCannotBeWrittenIsShownInTheStatusLine)
{
    TMainWindowFixture fixture;
    const QString blocked = fixture.work().filePath("log-is-a-file");
    QFile(blocked).open(QIODevice::WriteOnly);
    SetLogFolderPath(blocked);
    TfrmMain &window = fixture.start(); // loading the settings writes log lines

    const auto *status = window.findChild<QLabel *>(QStringLiteral("lblStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("操作ログを書き込めません：")))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(blocked)) << status->text().toStdString();
    fixture.stop();
}
