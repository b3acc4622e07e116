// The shared store's server goes away, at the start or in the middle of a reception, and comes
// back: the window stays, nothing is received meanwhile, no mail leaves the server unstored, and
// the counter connects again by itself.
#include "SharedReceptionTest.h"
#include "StoreReconnect.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

const QString Unreachable = QStringLiteral("共有データベースに接続できません");

QStringList MessageIds(int ACount)
{
    QStringList ids;
    for (int i = 1; i <= ACount; ++i)
        ids << QStringLiteral("<m%1@test>").arg(i, 2, 10, QLatin1Char('0'));
    ids.sort();
    return ids;
}

} // namespace

class SharedStoreOutage : public TSharedReceptionTest
{
protected:
    // Mails are deleted once taken: any QUIT after a store was lost would show.
    TAppConfig Mailbox() const
    {
        TAppConfig config = TSharedReceptionTest::Mailbox();
        config.MailLeaveFlag = false;
        return config;
    }

    void TearDown() override
    {
        // The next test finds the server running, whatever became of this one.
        if (FServerPg && !FServerPg->isRunning()) {
            EXPECT_TRUE(FServerPg->restart());
        }
        TSharedReceptionTest::TearDown();
    }
    // Starts the server again and waits until the window's data module has connected.
    void RestartAndWaitForTheStore(const QString &AStatementsOnceBack = {})
    {
        QSignalSpy back(DmRecipe, &TDmRecipe::StoreBack);
        ASSERT_TRUE(FServerPg->restart());
        if (!AStatementsOnceBack.isEmpty()) {
            ASSERT_EQ(FServerPg->exec(FDatabase, AStatementsOnceBack), QString());
        }
        // The first trial comes after FirstDelayMs, the next twice as late.
        ASSERT_TRUE(back.wait(3 * TStoreReconnect::FirstDelayMs + 5000));
        EXPECT_FALSE(DmRecipe->IsStoreLost());
        EXPECT_FALSE(StatusText("lblReceptionNote").contains(Unreachable));
    }
    int ListedRows() { return TfrmMainInspector::FGridDataList(FWindow.window()).Count(); }
};

TEST_F(SharedStoreOutage, WithoutTheServerAtTheStartTheWindowOpensReceivesNothingAndCatchesUp)
{
    FServer->deposit(
        Prescription(QStringLiteral("<a@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    StartShared(Mailbox(), false);
    FServerPg->stop();

    // No settings dialog: the settings are not missing, only out of reach.
    FWindow.start();
    EXPECT_TRUE(DmRecipe->IsStoreLost());
    EXPECT_TRUE(FWindow.window().isVisible());
    EXPECT_TRUE(StatusText("lblReceptionNote").contains(Unreachable));
    const QStringList lines = ReceiveManually();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("【処方箋受信】:共有データベースに接続できないため、受信しませんでした")));
    ASSERT_EQ(FMessages.size(), 1);
    EXPECT_TRUE(FMessages[0].contains(QStringLiteral("E0010"))) << FMessages[0].toStdString();
    EXPECT_EQ(FServer->logCount(QStringLiteral("Login:")), 0);

    RestartAndWaitForTheStore();
    EXPECT_EQ(AppConfig.Pop3Server, FServer->host());
    ReceiveAsPoll();
    EXPECT_TRUE(Stored(QStringLiteral("<a@test>")));
    EXPECT_EQ(ListedRows(), 1);
    EXPECT_EQ(FServer->messageCount(), 0);
}

// A server that hangs with its connections open (its host still takes the bytes, nothing
// answers): the reception gives up at its connection deadline, and the window never waits on a
// session of its own meanwhile. The store is taken as lost and comes back by itself once the
// server answers.
TEST_F(SharedStoreOutage, AServerThatHangsNeverHoldsTheWindow)
{
    StartShared(Mailbox());
    FServerPg->pause();
    auto resume = qScopeGuard([this] { FServerPg->resume(); });
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(20);

    const QStringList lines = ReceiveManually();
    QTest::qWait(500);
    tick.stop();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("【処方箋受信】:共有データベースに接続できないため、受信しませんでした")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(DmRecipe->IsStoreLost());
    EXPECT_TRUE(StatusText("lblReceptionNote").contains(Unreachable));
    EXPECT_LT(longest, 1000);

    QSignalSpy back(DmRecipe, &TDmRecipe::StoreBack);
    resume.dismiss();
    FServerPg->resume();
    ASSERT_TRUE(back.wait(30000));
    EXPECT_FALSE(DmRecipe->IsStoreLost());
}

// Over POP3 (deletions at QUIT) and IMAP (UID STORE and EXPUNGE at the end).
class SharedStoreLostDuringAReception : public SharedStoreOutage,
                                        public ::testing::WithParamInterface<TPop3Protocol>
{
protected:
    TAppConfig Mailbox() const
    {
        TAppConfig config = SharedStoreOutage::Mailbox();
        config.Pop3Protocol = GetParam();
        if (IsImapProtocol(GetParam()))
            config.Pop3PortNo = FServer->imapPort();
        return config;
    }
};

INSTANTIATE_TEST_SUITE_P(Protocols, SharedStoreLostDuringAReception,
                         ::testing::Values(TPop3Protocol::Plain, TPop3Protocol::ImapStartTls),
                         [](const auto &AInfo) {
                             return std::string(IsImapProtocol(AInfo.param) ? "Imap" : "Pop3");
                         });

// The server stops while the third prescription is being stored (a trigger holds its insert):
// the reception ends there without QUIT, so the server keeps every mail, the two stored first
// included; the next reception after the server is back takes each of the rest once.
TEST_P(SharedStoreLostDuringAReception, NoMailLeavesTheServerAndTheRestComesLater)
{
    const QStringList ids = MessageIds(8);
    for (const QString &id : ids)
        FServer->deposit(Prescription(id, QStringLiteral("[鶴亀丸01]"), 2).toBytes());
    const QString connection = StartShared(Mailbox());
    ASSERT_EQ(FServerPg->exec(FDatabase, QStringLiteral(R"(
        CREATE FUNCTION hold_third() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN
            IF (SELECT COUNT(*) FROM TRecipe) >= 3 THEN PERFORM pg_sleep(60); END IF;
            RETURN NULL;
        END $$;
        CREATE TRIGGER hold_third AFTER INSERT ON TRecipe FOR EACH ROW EXECUTE FUNCTION hold_third();
    )")),
              QString());

    const int quits = FServer->logCount(QStringLiteral("Disconnected: Logged out"));
    QSignalSpy ended(&FWindow.window(), &TfrmMain::ReceptionEnded);
    TfrmMainInspector::RequestReception(FWindow.window(), TReceptionTrigger::Poll);
    {
        QSqlDatabase watch = QSqlDatabase::addDatabase("QPSQL", "outage-watch");
        watch.setConnectOptions(connection);
        ASSERT_TRUE(watch.open());
        QSqlQuery sleeping(watch);
        bool held = false;
        for (int i = 0; i < 1500 && !held; ++i) {
            QTest::qWait(20);
            held = sleeping.exec("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event = "
                                 "'PgSleep'")
                && sleeping.next() && sleeping.value(0).toInt() > 0;
        }
        ASSERT_TRUE(held) << "the third insert was never held";
    }
    QSqlDatabase::removeDatabase("outage-watch");
    FServerPg->stop();
    WaitForEnd(ended);

    EXPECT_TRUE(FWindow.work().logLines().contains(
        QStringLiteral("【処方箋受信】:共有データベースとの接続が切れたため、受信を中断しました。"
                       "メールはサーバーに残しました")));
    EXPECT_EQ(IdsOnServer(*FServer), ids);
    EXPECT_EQ(FServer->logCount(QStringLiteral("Disconnected: Logged out")), quits);
    EXPECT_TRUE(DmRecipe->IsStoreLost());
    EXPECT_TRUE(StatusText("lblReceptionNote").contains(Unreachable));
    // Polls meanwhile leave the mailbox alone.
    const int logins = FServer->logCount(QStringLiteral("Login:"));
    ReceiveAsPoll();
    EXPECT_EQ(FServer->logCount(QStringLiteral("Login:")), logins);

    RestartAndWaitForTheStore(QStringLiteral("DROP TRIGGER hold_third ON TRecipe"));
    EXPECT_EQ(ListedRows(), 2);
    ReceiveAsPoll();
    EXPECT_EQ(StoredCount(), 8);
    for (const QString &id : ids)
        EXPECT_TRUE(Stored(id)) << id.toStdString();
    EXPECT_EQ(ListedRows(), 8);
    EXPECT_TRUE(IdsOnServer(*FServer).isEmpty());
}
