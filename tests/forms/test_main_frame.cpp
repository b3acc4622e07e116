// The main window's frame around the settings command and the close question: the program
// cannot run without settings, and polling is off while a question or the dialog is open.
#include "MainWindowFixture.h"
#include "UCmnLog.h"
#include "UCmnMessage.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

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

// The stored place is taken while the window is being shown, not by a step queued after it:
// right after the show it is already there, at the stored size.
TEST(MainFrame, TheWindowAppearsOnceInItsStoredPlace)
{
    TMainWindowFixture fixture;
    {
        QSettings ini(fixture.work().filePath(QStringLiteral("Pelloranti.ini")),
                      QSettings::IniFormat);
        ini.setValue(QStringLiteral("Window/Left"), 123);
        ini.setValue(QStringLiteral("Window/Top"), 77);
        ini.setValue(QStringLiteral("Window/Width"), 1100);
        ini.setValue(QStringLiteral("Window/Height"), 640);
    }
    struct TPlacedAtShow : QObject
    {
        std::optional<QRect> Bounds;
        bool eventFilter(QObject *AObject, QEvent *AEvent) override
        {
            auto *window = qobject_cast<TfrmMain *>(AObject);
            if (!Bounds && AEvent->type() == QEvent::Show && window) {
                // Queued now, so it runs before anything the show itself queues.
                QTimer::singleShot(
                    0, this, [this, window] { Bounds = QRect(window->pos(), window->size()); });
            }
            return false;
        }
    } placedAtShow;
    qApp->installEventFilter(&placedAtShow);
    TfrmMain &window = fixture.start();
    qApp->removeEventFilter(&placedAtShow);
    ASSERT_TRUE(placedAtShow.Bounds.has_value());
    EXPECT_EQ(*placedAtShow.Bounds, QRect(123, 77, 1100, 640));
    EXPECT_EQ(QRect(window.pos(), window.size()), QRect(123, 77, 1100, 640));
}

// A resize or a maximise inside the limits passes through SetBounds, whose refresh shows page
// 1 of the selected row again, fitted to the new width.
TEST(MainFrame, EveryResizeRefreshesTheViewerAtPageOneFittedToTheWidth)
{
    TMainWindowFixture fixture;
    TSampleRecipe recipe;
    recipe.Pages = {QImage(), QImage()};
    fixture.addRecipe(recipe);
    TfrmMain &window = fixture.start();
    auto *zoom = fixture.find<QLineEdit>(QStringLiteral("edtZoom"));
    auto *page = fixture.find<QLineEdit>(QStringLiteral("edtPage"));
    const auto turnPageAndZoom = [&] {
        QTest::mouseClick(fixture.find<QPushButton>(QStringLiteral("次のページ")), Qt::LeftButton);
        QTest::mouseClick(fixture.find<QPushButton>(QStringLiteral("拡大する")), Qt::LeftButton);
        ASSERT_EQ(page->text(), "2");
        ASSERT_EQ(zoom->text(), "110");
    };

    turnPageAndZoom();
    window.resize(window.width() + 120, window.height() + 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->text() == "1" && zoom->text() == "100"; }));

    turnPageAndZoom();
    window.showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->text() == "1" && zoom->text() == "100"; }));
}
