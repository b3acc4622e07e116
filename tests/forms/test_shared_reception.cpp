// Counters sharing one store on PostgreSQL: receptions from one mailbox take turns.
#include "SharedReceptionTest.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// Another counter's session on the shared store, receiving from the mailbox while it holds it.
class TOtherCounter
{
public:
    TOtherCounter(const QString &AConnection, const QString &AMailbox)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "other-counter");
        db.setConnectOptions(AConnection);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        // The lock belongs to the session, not to the query, so it stays held after q is gone. Its
        // key is the pair of 1 and the hash of the mailbox name; only a reception asking for that
        // same pair is kept out.
        EXPECT_TRUE(q.exec("SELECT pg_advisory_lock(1, hashtext('" + AMailbox + "'))"));
    }
    ~TOtherCounter() { QSqlDatabase::removeDatabase("other-counter"); }
    // Closing ends the session, and PostgreSQL then releases its advisory lock. The false keeps
    // database() from opening the connection again just to close it.
    void stop() { QSqlDatabase::database("other-counter", false).close(); }
};

} // namespace

using SharedReception = TSharedReceptionTest;

TEST_F(SharedReception, WhileAnotherCounterReceivesThePollIsSkippedAndTheMailboxLeftAlone)
{
    FServer->deposit(
        Prescription(QStringLiteral("<a@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    const TAppConfig config = Mailbox();
    const QString connection = StartShared(config);
    // Counted once the window is up, so the later comparison shows only logins made while the lock
    // is held.
    const int logins = FServer->logCount(QStringLiteral("Login:"));
    // The name has to be spelled user@server exactly as the reception spells it: another spelling
    // hashes to another key, and nothing would be skipped.
    TOtherCounter other(connection, config.UserId + QLatin1Char('@') + config.Pop3Server);

    QStringList lines = ReceiveAsPoll();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("【処方箋受信】:他の端末が受信中のため、受信しませんでした")));
    EXPECT_TRUE(FMessages.isEmpty());
    // A poll is skipped with a log line alone; a reception the clerk asked for also brings up a
    // message.
    lines = ReceiveManually();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("【処方箋受信】:他の端末が受信中のため、受信しませんでした")));
    ASSERT_EQ(FMessages.size(), 1);
    EXPECT_TRUE(FMessages[0].contains(QStringLiteral("W0001"))) << FMessages[0].toStdString();
    EXPECT_TRUE(StatusText("lblReceptionNote").contains(QStringLiteral("他の端末が受信中")));
    EXPECT_EQ(FServer->logCount(QStringLiteral("Login:")), logins);
    EXPECT_EQ(StoredCount(), 0);
    EXPECT_EQ(FServer->messageCount(), 1);

    // Its session ends: the next reception takes the mail.
    other.stop();
    ReceiveAsPoll();
    EXPECT_TRUE(Stored(QStringLiteral("<a@test>")));
}
