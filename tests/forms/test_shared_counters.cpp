// Two counters are two program processes, each with a working folder of its own, against one
// shared store and one mailbox of 100 prescriptions, both asking for receptions from the same
// moment: each prescription is stored once and printed once, by the counter that took it and on
// that counter's printer, no mail leaves the server unstored, and both lists show every row.
// The counters are this program itself, running the disabled test below in their folders.
#include "CupsQueue.h"
#include "MyGrid.h"
#include "ReceiveSound.h"
#include "SharedReceptionTest.h"
#include "UCmnLog.h"
#include "UCmnMessage.h"
#include "UFrmWaiting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {

constexpr int kMails = 100;

QString idOf(int ANumber)
{
    return QStringLiteral("<counter.%1@test>").arg(ANumber, 3, 10, QLatin1Char('0'));
}

int storedRows(const QSqlDatabase &ADatabase, const QString &AWhat)
{
    QSqlQuery q(ADatabase);
    if (!q.exec("SELECT " + AWhat + " FROM TRecipe") || !q.next()) {
        ADD_FAILURE() << q.lastError().text().toStdString();
        return -1;
    }
    return q.value(0).toInt();
}

// A counter in AFolder: the folders of its pages, keys and runtime are its own.
std::unique_ptr<QProcess> startCounter(const QString &AFolder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"profile", "config", "cache", "run"}) {
        QDir(AFolder).mkpath(name);
        QFile::setPermissions(AFolder + "/" + name,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
    }
    env.insert("ALLUSERSPROFILE", AFolder + "/profile");
    env.insert("XDG_CONFIG_HOME", AFolder + "/config");
    env.insert("XDG_CACHE_HOME", AFolder + "/cache");
    env.insert("XDG_RUNTIME_DIR", AFolder + "/run");
    auto child = std::make_unique<QProcess>();
    child->setProcessEnvironment(env);
    child->setWorkingDirectory(AFolder);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->start(QCoreApplication::applicationFilePath(),
                 {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_CounterChild.*"});
    EXPECT_TRUE(child->waitForStarted(5000));
    return child;
}

} // namespace

// A counter: the data module and the main window on the current folder, receiving as the clerk
// asks (told W0001 while the other counter receives) until the store holds every prescription.
TEST(DISABLED_CounterChild, ReceivesUntilEveryPrescriptionIsStored)
{
    SetLogFolderPath(QDir::current().filePath("log"));
    TfrmWaiting::SetStartInterval(0);
    SetReceiveSoundHook([](const QString &) {});
    SetMessageBoxHook([](QMessageBox &) { return int(mrOk); });
    TDmRecipe dm;
    ASSERT_TRUE(dm.IsShared());
    TfrmMain window;
    window.show();
    QCoreApplication::processEvents();
    auto *button = window.findChild<QPushButton *>("処方箋データを受信する");
    const QDeadlineTimer deadline(150000);
    while (storedRows(dm.ConSQLite(), "COUNT(*)") < kMails && !deadline.hasExpired()) {
        QSignalSpy ended(&window, &TfrmMain::ReceptionEnded);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(!ended.isEmpty() || ended.wait(150000));
        QTest::qWait(20);
    }
    // What the other counter took shows here within a second.
    const auto *grid = window.findChild<TMyGrid *>("grdData");
    QTRY_COMPARE_WITH_TIMEOUT(grid->RowCount(), kMails, 1000);
}

class SharedCounters : public TSharedReceptionTest
{
};

TEST_F(SharedCounters, TwoCountersAtOnceStoreAndPrintEachPrescriptionOnceOnTheirOwnPrinters)
{
    const TCupsQueue printers[] = {TCupsQueue("TestPDF"), TCupsQueue("TestPDF2")};
    for (const TCupsQueue &queue : printers) {
        REQUIRE_CUPS_QUEUE(queue);
        queue.clearJobs();
    }
    for (int i = 1; i <= kMails; ++i)
        FServer->deposit(Prescription(idOf(i), "[鶴亀丸01]処方箋", 1).toBytes());
    TAppConfig config = Mailbox();
    config.MailLeaveFlag = false;
    config.AutoPrintFlag = true;
    config.SenderCheck.HoldUnconfirmedPrint = false; // the test's sender is no known one
    const QString connection = StartShared(config, false);
    const char *const names[] = {"A", "B"};
    // Each counter has its own key file: its row holds the password as typed, which its first
    // start seals with the mailbox.
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(FServerPg->exec(FDatabase,
                                  QString("INSERT INTO XCounterConfig(Counter, "
                                          "OutputPrinterName, AutoPrintFlag, AutoDisplayFlag, "
                                          "ImageSpinFlag, Password) VALUES('%1', '%2', '1', "
                                          "'0', '0', '%3')")
                                      .arg(names[c], printers[c].name(), config.Password)),
                  QString());
    }
    // Two working folders with the same store, each naming its counter.
    QTemporaryDir folderB;
    const QString folders[] = {FWindow.work().path(), folderB.path()};
    QFile::copy(FWindow.work().filePath("Pelloranti.ini"), folderB.filePath("Pelloranti.ini"));
    for (int c = 0; c < 2; ++c) {
        QFile ini(folders[c] + "/Pelloranti.ini");
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write(QByteArray("Counter=") + names[c] + "\n");
    }

    std::unique_ptr<QProcess> counters[] = {startCounter(folders[0]), startCounter(folders[1])};
    for (const auto &counter : counters) {
        ASSERT_TRUE(counter->waitForFinished(180000));
        EXPECT_EQ(counter->exitCode(), 0) << counter->readAll().toStdString();
    }

    QSqlDatabase store = QSqlDatabase::addDatabase("QPSQL", "counters-check");
    store.setConnectOptions(connection);
    ASSERT_TRUE(store.open());
    EXPECT_EQ(storedRows(store, "COUNT(DISTINCT MessageId)"), kMails);
    EXPECT_EQ(storedRows(store, "COUNT(*)"), kMails);
    EXPECT_EQ(storedRows(store, "COUNT(*) FILTER (WHERE PrintFlag = '1')"), kMails);
    store = QSqlDatabase();
    QSqlDatabase::removeDatabase("counters-check");
    ASSERT_TRUE(FServer->waitUntilIdle(10000));
    EXPECT_EQ(FServer->messageCount(), 0);

    // Each counter printed what it took, on its own printer.
    int printed = 0;
    for (int c = 0; c < 2; ++c) {
        QDir logs(folders[c] + "/log");
        int taken = 0;
        for (const QString &name : logs.entryList(QDir::Files)) {
            QFile log(logs.filePath(name));
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            taken += QString::fromUtf8(log.readAll()).count("【処方箋受信】:鶴亀クリニック 1枚");
        }
        ASSERT_TRUE(printers[c].waitIdle(60000));
        EXPECT_EQ(printers[c].jobFiles().size(), taken) << names[c];
        printed += taken;
    }
    EXPECT_EQ(printed, kMails);
}
