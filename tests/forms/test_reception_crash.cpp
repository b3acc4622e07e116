// A reception killed with SIGKILL in a process of its own, then run again: no prescription
// lost, none stored twice, and no mail gone from the server before its prescription was stored.
// The child is this program itself, running the disabled test below in the parent's folder.
#include "DovecotServer.h"
#include "ReceiveSound.h"
#include "ReceptionTestSupport.h"
#include "UCmnLog.h"
#include "UCmnMessage.h"
#include "UFrmWaiting.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <csignal>
#include <iostream>

namespace {

constexpr int kMails = 50;

QString idOf(int ANumber)
{
    return QStringLiteral("<crash.%1@test>").arg(ANumber);
}

// Message-ID -> number of TRecipe rows, read through a connection of the test's own.
QMap<QString, int> storedIds(const TTestWorkFolder &AWork)
{
    QMap<QString, int> ids;
    WithDatabaseConnection(AWork.databasePath(), [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT MessageId FROM TRecipe")))
            ADD_FAILURE() << q.lastError().text().toStdString();
        while (q.next())
            ++ids[q.value(0).toString()];
    });
    return ids;
}

// Starts the child reception in AWork's folder; it inherits the folder's environment.
std::unique_ptr<QProcess> startReception(const TTestWorkFolder &AWork)
{
    auto child = std::make_unique<QProcess>();
    child->setWorkingDirectory(AWork.path());
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_also_run_disabled_tests"),
                  QStringLiteral("--gtest_filter=DISABLED_ReceptionChild.*")});
    EXPECT_TRUE(child->waitForStarted(5000));
    return child;
}

class ReceptionCrash : public TDovecotReceptionTest
{
};

} // namespace

// The child: the real data module and main window on the current folder, one reception started
// by the button as the clerk does.
TEST(DISABLED_ReceptionChild, ReceivesInTheCurrentFolder)
{
    SetLogFolderPath(QDir::current().filePath(QStringLiteral("log")));
    TfrmWaiting::SetStartInterval(0);
    SetReceiveSoundHook([](const QString &) {});
    SetMessageBoxHook([](QMessageBox &) { return int(mrOk); });
    TDmRecipe dm;
    TfrmMain window;
    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QSignalSpy ended(&window, &TfrmMain::ReceptionEnded);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("処方箋データを受信する")),
                      Qt::LeftButton);
    ASSERT_TRUE(ended.wait(120000));
}

TEST_F(ReceptionCrash, KilledReceptionLosesNothingAndTheNextStoresEachPrescriptionOnce)
{
    // MailLeaveFlag off: every mail of a run that reaches QUIT is deleted.
    TAppConfig config = MailboxSettings(FServer->host(), FServer->plainPort(), false);
    config.MailLeaveFlag = false;
    FWindow.storeSettings(config);
    const TTestWorkFolder &work = FWindow.work();
    // Early, midway, and with every row stored: between the last commit and QUIT.
    for (const int killAfter : {1, kMails / 2, kMails}) {
        SCOPED_TRACE(killAfter);
        for (const char *table : {"TRecipe", "TRecipeImage", "TReceivedMessage"})
            work.execSql(QStringLiteral("DELETE FROM ") + QLatin1String(table));
        ASSERT_TRUE(FServer->clearMailbox());
        for (int i = 1; i <= kMails; ++i)
            FServer->deposit(
                Prescription(idOf(i), QStringLiteral("[鶴亀丸01]処方箋"), 2).toBytes());

        auto child = startReception(work);
        const QDeadlineTimer deadline(60000);
        while (storedIds(work).size() < killAfter && child->state() == QProcess::Running
               && !deadline.hasExpired())
            QThread::msleep(5);
        // A child that has ended has no process id; kill(0) would hit this whole process group.
        if (child->state() == QProcess::Running) {
            const qint64 pid = child->processId();
            ASSERT_GT(pid, 0);
            ::kill(pid_t(pid), SIGKILL);
        }
        child->waitForFinished(5000);
        ASSERT_TRUE(FServer->waitUntilIdle(10000));
        if (FServer->messageCount() == 0) {
            // The child reached QUIT before the kill: this case killed nothing.
            std::cout << "[   NOTE   ] killed after " << killAfter
                      << " rows: the reception had already ended, so nothing was interrupted"
                      << std::endl;
        }

        const QMap<QString, int> stored = storedIds(work);
        EXPECT_GE(stored.size(), killAfter);
        const QStringList onServer = IdsOnServer(*FServer);
        for (int i = 1; i <= kMails; ++i) {
            EXPECT_LE(stored.value(idOf(i)), 1) << idOf(i).toStdString();
            if (!onServer.contains(idOf(i))) {
                EXPECT_EQ(stored.value(idOf(i)), 1) << "deleted unstored " << idOf(i).toStdString();
            }
        }

        auto again = startReception(work);
        ASSERT_TRUE(again->waitForFinished(60000));
        EXPECT_EQ(again->exitCode(), 0) << again->readAll().toStdString();
        const QMap<QString, int> after = storedIds(work);
        EXPECT_EQ(after.size(), kMails);
        for (int i = 1; i <= kMails; ++i)
            EXPECT_EQ(after.value(idOf(i)), 1) << idOf(i).toStdString();
        ASSERT_TRUE(FServer->waitUntilIdle(10000));
        EXPECT_EQ(FServer->messageCount(), 0);
    }
}
