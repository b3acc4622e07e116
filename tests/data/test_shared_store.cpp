// The store's operations on recipe.db and on a shared PostgreSQL database, case by case the same.
#include "AppError.h"
#include "ConfigComparison.h"
#include "ConfigSample.h"
#include "PasswordProtection.h"
#include "PostgresStore.h"
#include "RecipeTestSupport.h"
#include "WallClock.h"

#include <QDate>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>

namespace {

QByteArray randomBytes(int ASize)
{
    QByteArray bytes(ASize, Qt::Uninitialized);
    QRandomGenerator generator(ASize);
    for (char &byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

QByteArray fileBytes(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString dateAgo(int ADays)
{
    return WallClockToday().addDays(-ADays).toString(QStringLiteral("yyyy/MM/dd"));
}

std::string driverName(const ::testing::TestParamInfo<TStoreDriver> &AInfo)
{
    return AInfo.param == TStoreDriver::PostgreSql ? "PostgreSql" : "Sqlite";
}

} // namespace

class StoreOnEachDriver : public TRecipeTest, public ::testing::WithParamInterface<TStoreDriver>
{
protected:
    void PrepareStore() override
    {
        if (GetParam() != TStoreDriver::PostgreSql)
            return;
        TPostgresServer *server = nullptr;
        ASSIGN_POSTGRES_OR_SKIP(server);
        UseNewSharedStore(*server, FWork);
    }
    void Reopen()
    {
        FDm.reset();
        FDm = std::make_unique<TDmRecipe>();
        ASSERT_TRUE(FDm->IsOpen());
        ASSERT_EQ(FDm->IsShared(), GetParam() == TStoreDriver::PostgreSql);
    }
};

INSTANTIATE_TEST_SUITE_P(Drivers, StoreOnEachDriver,
                         ::testing::Values(TStoreDriver::Sqlite, TStoreDriver::PostgreSql),
                         driverName);

TEST_P(StoreOnEachDriver, RowsAreNumberedPerDayAndTheirPagesComeBackByteForByte)
{
    ASSERT_TRUE(FDm->IsOpen());
    EXPECT_EQ(FDm->IsShared(), GetParam() == TStoreDriver::PostgreSql);
    const TFiles pages{
        {"1.png", randomBytes(300000)}, {"2.pdf", QByteArray("\0\xff%PDF", 6)}, {"3.tif", ""}};
    EXPECT_EQ(Receive("2026/01/05", "<a@x>", pages), 1);
    EXPECT_EQ(Receive("2026/01/05", "<b@x>", {{"1.png", "b"}}), 2);
    EXPECT_EQ(Receive("2026/01/06", "<c@x>", {{"1.png", "c"}}), 1);
    EXPECT_EQ(FDm->GetReceivedMessageCount("<a@x>"), 2); // its row and its received ID
    EXPECT_EQ(FDm->GetRecipeByMessageId("<a@x>"), 1);
    EXPECT_EQ(FDm->GetRecipeByMessageId("<A@x>"), 0);
    EXPECT_EQ(Column("SELECT COUNT(*) FROM TRecipeImage WHERE RecipeImage IS NOT NULL"), "5");

    // Pages are written from the store when their folder is gone.
    ASSERT_TRUE(QDir(FDm->GetImagePath("<a@x>")).removeRecursively());
    const QStringList files = FDm->GetRecipeImage("2026/01/05", 1, "<a@x>");
    ASSERT_EQ(files.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fileBytes(files[i]), pages[i].second) << i;

    ASSERT_EQ(FList.GetRecipe("2026/01/05", "2026/01/05", "", "受信日時", "ASC"), 2);
    const TGridData &first = *FList.GetItem(0);
    EXPECT_EQ(first.MessageId, "<a@x>");
    EXPECT_EQ(first.No, 1);
    EXPECT_EQ(first.ReceiveTime, "09:05");
    EXPECT_EQ(first.RecipeCount, 3);
    EXPECT_EQ(first.HospitalName, "病院<a@x>");
    EXPECT_EQ(first.ImageSpinStatus, "2");
}

TEST_P(StoreOnEachDriver, FlagsChangeOneRowAndTheListSortsInCodeUnitOrder)
{
    for (const char *id : {"<b@x>", "<C@x>", "<a@x>", "<病@x>"})
        ASSERT_GT(Receive("2026/02/01", id, {{"1.png", "p"}}), 0);
    ASSERT_EQ(FList.GetRecipe("2026/02/01", "2026/02/01", "", "受信日時", "ASC"), 4);
    EXPECT_EQ(FList.SetFlag(0, TStatusFlag::Processed), 1);
    EXPECT_EQ(FList.SetFlag(1, TPrintFlag::Printed), 1);
    EXPECT_EQ(FList.GetItem(2)->SetImageSpinStatus("3"), 1);
    EXPECT_EQ(FDm->GetUnprocessedCount("2026/02/01"), 3);
    EXPECT_EQ(Column("SELECT StatusFlag || PrintFlag || ImageSpinStatus FROM TRecipe ORDER BY No"),
              "102|012|003|002");

    // Unprocessed only, by hospital name: capitals before small letters before kanji.
    ASSERT_EQ(FList.GetRecipe("2026/02/01", "2026/02/01", "1", "病院名", "ASC"), 3);
    QStringList order;
    for (int i = 0; i < FList.Count(); ++i)
        order << FList.GetItem(i)->MessageId;
    EXPECT_EQ(order, QStringList({"<C@x>", "<a@x>", "<病@x>"}));
}

TEST_P(StoreOnEachDriver, ThePurgeRemovesOldRowsWithTheirPagesAndKeepsTheirMessageIds)
{
    ASSERT_GT(Receive(dateAgo(91), "<old@x>", {{"1.png", "o"}, {"2.png", "o"}}), 0);
    ASSERT_GT(Receive(dateAgo(90), "<kept@x>", {{"1.png", "k"}}), 0);
    AppConfig.DataExpireDays = 90;
    FDm->SetConfig();
    Reopen();
    EXPECT_EQ(Column("SELECT MessageId FROM TRecipe"), "<kept@x>");
    EXPECT_EQ(Column("SELECT COUNT(*) FROM TRecipeImage"), "1");
    EXPECT_EQ(FDm->GetReceivedMessageCount("<old@x>"), 1);
}

// A store made before mails without a date were kept gets their table when opened, on either
// driver. The first sight of such a mail stays what it was; the purge at the start removes only
// sights older than the longer of the two retention periods.
TEST_P(StoreOnEachDriver, AnOlderStoreGetsTheTableOfUndatedMailsWhenOpened)
{
    Column("DROP TABLE TUndatedMail");
    Reopen();
    const QDateTime first(WallClockToday().addDays(-3), QTime(10, 0));
    EXPECT_EQ(FDm->GetFirstSeen("<u@x>", first), first);
    EXPECT_EQ(FDm->GetFirstSeen("<u@x>", first.addDays(3)), first);
    const QDateTime old(WallClockToday().addDays(-31), QTime(10, 0));
    EXPECT_EQ(FDm->GetFirstSeen("<old@x>", old), old);
    AppConfig.DataExpireDays = 7;
    AppConfig.MailExpireDays = 30;
    FDm->SetConfig();
    Reopen();
    EXPECT_EQ(Column("SELECT MessageId FROM TUndatedMail"), "<u@x>");
    EXPECT_TRUE(FailureLines().isEmpty()) << FailureLines().join('\n').toStdString();
}

TEST_P(StoreOnEachDriver, SettingsWithTheirOAuthImapAndSenderRowsComeBackWhole)
{
    TAppConfig c = SampleConfig();
    c.Pop3Server = "imap.example.jp";
    c.Pop3Protocol = TPop3Protocol::ImapS;
    c.Pop3PortNo = 993;
    c.ImapFolder = "処方箋/受信";
    c.OAuth.AuthMethod = TAuthMethod::OAuth2;
    c.OAuth.Provider = TOAuthProvider::Google;
    c.OAuth.ClientId = "client-1";
    c.OAuth.ClientSecret = "secret-of-the-client";
    c.OAuth.RefreshToken = "refresh/1";
    c.SenderCheck.AuthservId = "mx.example.jp";
    AppConfig = c;
    FDm->SetConfig();
    AppConfig.OAuth.RefreshToken = "refresh/2";
    FDm->SetOAuthConfig();
    FDm->SetConfig(); // a second save updates the rows
    EXPECT_EQ(Column("SELECT COUNT(*) FROM XConfig"), "1");
    EXPECT_EQ(Column("SELECT COUNT(*) FROM XOAuth"), "1");

    AppConfig = TAppConfig();
    Reopen();
    c.OAuth.RefreshToken = "refresh/2";
    ExpectSameConfig(AppConfig, c);
}

// What only the shared store does: several counters write into it.
class SharedStore : public StoreOnEachDriver
{
};

INSTANTIATE_TEST_SUITE_P(Drivers, SharedStore, ::testing::Values(TStoreDriver::PostgreSql),
                         driverName);

// The received Message-ID is the last guard against two counters taking one mail at once: the
// one that comes second stores nothing and leaves the mail alone.
TEST_P(SharedStore, AMailAnotherCounterStoredFirstIsNotStoredAgain)
{
    QSqlQuery other(FDm->ConSQLite());
    ASSERT_TRUE(other.exec("INSERT INTO TReceivedMessage VALUES('<race@x>', '2026/03/01')"))
        << other.lastError().text().toStdString();
    EXPECT_EQ(Receive("2026/03/01", "<race@x>", {{"1.png", "r"}}), -1);
    EXPECT_EQ(Column("SELECT COUNT(*) FROM TRecipe"), "0");
    EXPECT_EQ(Column("SELECT COUNT(*) FROM TRecipeImage"), "0");
    ASSERT_EQ(FailureLines().size(), 1);
    EXPECT_TRUE(FailureLines()[0].startsWith("TDmRecipe.InsertRecipe:"));
    // A refused row is no lost server.
    EXPECT_FALSE(FDm->IsStoreLost());
    // The next prescription of the day takes the number the failed one did not use.
    EXPECT_EQ(Receive("2026/03/01", "<next@x>", {{"1.png", "n"}}), 1);
}

namespace {

// Names this PC's counter in Pelloranti.ini's [Database] section, the file's last.
void NameCounter(const TTestWorkFolder &AWork, const QString &AName)
{
    QFile ini(AWork.filePath("Pelloranti.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(ini.readAll());
    ini.close();
    text.remove(QRegularExpression("Counter=.*\n"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write((text + "Counter=" + AName + "\n").toUtf8());
}

} // namespace

// The mailbox and the rules of a reception are shared; the printer, what a counter does with the
// prescriptions it takes and the secrets, which only its own keyring or key file opens, are each
// counter's own. A counter that keeps no password is told to type it again.
TEST_P(SharedStore, EachCounterKeepsItsPrinterTurnAndSecretsAndSharesTheMailbox)
{
    const auto startAs = [this](const char *ACounter) {
        NameCounter(FWork, ACounter);
        AppConfig = TAppConfig();
        Reopen();
    };
    startAs("A");
    AppConfig.EMail = "rx@example.jp";
    AppConfig.UserId = "rx";
    AppConfig.Password = "pw-A";
    AppConfig.MailReceiveInterval = 10;
    AppConfig.OutputPrinterName = "PrinterA";
    AppConfig.AutoPrintFlag = true;
    AppConfig.AutoDisplayFlag = true;
    AppConfig.ImageSpinFlag = "1";
    AppConfig.OAuth.ClientSecret = "client-secret-A";
    FDm->SetConfig();
    EXPECT_EQ(Column("SELECT Password || '|' || ClientSecret FROM XConfig, XOAuth"),
              "COUNTER:|COUNTER:");

    // B's first start: A's choices stand in for its own, but A's secrets are not B's.
    startAs("B");
    EXPECT_EQ(AppConfig.EMail, "rx@example.jp");
    EXPECT_EQ(AppConfig.OutputPrinterName, "PrinterA");
    EXPECT_TRUE(AppConfig.Password.isEmpty());
    EXPECT_TRUE(FDm->SecretLost(TSecret::Password));
    EXPECT_EQ(FDm->SecretLossText(TSecret::Password), "この端末にはパスワードが保存されていません");
    AppConfig.Password = "pw-B";
    AppConfig.MailReceiveInterval = 5;
    AppConfig.OutputPrinterName = "PrinterB";
    AppConfig.AutoPrintFlag = false;
    AppConfig.ImageSpinFlag = "3";
    FDm->SetConfig();

    startAs("A");
    EXPECT_EQ(AppConfig.MailReceiveInterval, 5);
    EXPECT_EQ(AppConfig.OutputPrinterName, "PrinterA");
    EXPECT_TRUE(AppConfig.AutoPrintFlag);
    EXPECT_TRUE(AppConfig.AutoDisplayFlag);
    EXPECT_EQ(AppConfig.ImageSpinFlag, "1");
    EXPECT_EQ(AppConfig.Password, "pw-A");
    EXPECT_EQ(AppConfig.OAuth.ClientSecret, "client-secret-A");
    startAs("B");
    EXPECT_EQ(AppConfig.OutputPrinterName, "PrinterB");
    EXPECT_EQ(AppConfig.ImageSpinFlag, "3");
    EXPECT_EQ(AppConfig.Password, "pw-B");
    EXPECT_TRUE(FDm->SecretLost(TSecret::ClientSecret));
    EXPECT_EQ(Column("SELECT Counter FROM XCounterConfig ORDER BY Counter"), "A|B");
}

// Whoever can write the settings can point them at a host of theirs. The secrets stay with the
// mailbox they were saved for: after each change they are not handed out (the user types them
// again, or signs in again), the log names both mailboxes, and with the settings put back
// they are at hand again.
TEST_P(StoreOnEachDriver, SecretsAreHandedOutOnlyForTheMailboxTheyWereSavedFor)
{
    TAppConfig c = SampleConfig();
    c.OAuth.TokenUrl = "https://login.example.jp/token";
    c.OAuth.ClientSecret = "client-secret";
    c.OAuth.RefreshToken = "refresh-token";
    AppConfig = c;
    FDm->SetConfig();
    const QList<TSecret> all{TSecret::Password, TSecret::ClientSecret, TSecret::RefreshToken};
    const QList<TSecret> oauth{TSecret::ClientSecret, TSecret::RefreshToken};
    const struct
    {
        const char *Change;
        const char *Back;
        QList<TSecret> Lost;
        const char *Logged; // the password's line, or the token's
    } cases[] = {
        {"UPDATE XConfig SET Pop3Server = '127.0.0.1'",
         "UPDATE XConfig SET Pop3Server = 'POP.example.jp'", all,
         "保存されたパスワードは別のメールサーバ用です(保存先:rx@pop.example.jp:110(0) "
         "設定:rx@127.0.0.1:110(0))"},
        {"UPDATE XConfig SET Pop3PortNo = 2110", "UPDATE XConfig SET Pop3PortNo = 110", all,
         "(保存先:rx@pop.example.jp:110(0) 設定:rx@pop.example.jp:2110(0))"},
        {"UPDATE XConfig SET Pop3Protocol = '1'", "UPDATE XConfig SET Pop3Protocol = '0'", all,
         "(保存先:rx@pop.example.jp:110(0) 設定:rx@pop.example.jp:110(1))"},
        {"UPDATE XConfig SET UserId = 'nx'", "UPDATE XConfig SET UserId = 'rx'", all,
         "(保存先:rx@pop.example.jp:110(0) 設定:nx@pop.example.jp:110(0))"},
        {"UPDATE XOAuth SET TokenUrl = 'https://token.example.com/'",
         "UPDATE XOAuth SET TokenUrl = 'https://login.example.jp/token'", oauth,
         "保存されたOAuth2のトークンは別のメールサーバ用です(保存先:rx@pop.example.jp:110(0) "
         "https://login.example.jp/token 設定:rx@pop.example.jp:110(0) "
         "https://token.example.com/)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Change);
        Column(c.Change);
        AppConfig = TAppConfig();
        Reopen();
        for (const TSecret secret : all) {
            const bool lost = c.Lost.contains(secret);
            EXPECT_EQ(SecretOf(AppConfig, secret).isEmpty(), lost) << int(secret);
            EXPECT_EQ(FDm->SecretLoss(secret),
                      lost ? TSecretLoss::OtherMailbox : TSecretLoss::None);
            EXPECT_EQ(FDm->SecretLost(secret), lost);
        }
        const QStringList logged = FWork.logLines().filter(QString::fromUtf8(c.Logged));
        EXPECT_EQ(logged.size(), 1) << FWork.logLines().join('\n').toStdString();
        Column(c.Back); // the host in capitals is the same host
        AppConfig = TAppConfig();
        Reopen();
        EXPECT_EQ(AppConfig.Password, "p@ss日本語");
        EXPECT_EQ(AppConfig.OAuth.RefreshToken, "refresh-token");
        EXPECT_TRUE(FDm->MissingReceptionSecrets().isEmpty());
    }
}

// A password stored as an older version did, plain or sealed without its mailbox, is taken at
// the first start and stored again with the mailbox the settings name then, so that a change
// afterwards is caught. Once this user's secrets are bound, a bare sealed one put back is an
// old copy and is not taken; a plain one is, as whoever wrote it knew it.
TEST_P(StoreOnEachDriver, AnOlderVersionsPasswordIsBoundAtTheFirstStart)
{
    AppConfig = SampleConfig();
    FDm->SetConfig();
    const QString column = GetParam() == TStoreDriver::PostgreSql ? "XCounterConfig SET Password = "
                                                                  : "XConfig SET Password = ";
    // An older version's seal has the framing of today's, around the bare password.
    const QString bare = "ENC1:" + ProtectPassword("old-pw", LoadOrCreatePasswordKey()).mid(5);
    for (const QString &older : {QString("plain-pw"), bare}) {
        SCOPED_TRACE(older.toStdString());
        QFile::remove(QFileInfo(PasswordKeyFilePath()).absolutePath() + "/secrets-bound");
        Column("UPDATE " + column + "'" + older + "'");
        Reopen();
        const QString expected = older == bare ? "old-pw" : "plain-pw";
        EXPECT_EQ(AppConfig.Password, expected);
        const QString stored = Column("SELECT Password FROM " + column.section(' ', 0, 0));
        ASSERT_TRUE(stored.startsWith("ENC2:")) << stored.toStdString();
        const auto bound = SecretOfEnvelope(*UnprotectPassword(stored, LoadOrCreatePasswordKey()));
        ASSERT_TRUE(bound);
        EXPECT_EQ(bound->Secret, expected);
        EXPECT_EQ(bound->Binding, BindingOf(SampleConfig(), TSecret::Password));

        Column("UPDATE XConfig SET Pop3Server = 'evil.example.com'");
        Reopen();
        EXPECT_EQ(FDm->SecretLoss(TSecret::Password), TSecretLoss::OtherMailbox);
        Column("UPDATE XConfig SET Pop3Server = 'pop.example.jp'");
    }
    // The copy put back, with the server changed beside it.
    Column("UPDATE " + column + "'" + bare + "'");
    Column("UPDATE XConfig SET Pop3Server = 'evil.example.com'");
    Reopen();
    EXPECT_EQ(AppConfig.Password, QString());
    EXPECT_EQ(FDm->SecretLoss(TSecret::Password), TSecretLoss::Unbound);
    EXPECT_TRUE(FWork.logLines().contains(
        "TDmRecipe.GetConfig:保存されたパスワードはどのメールサーバ用か分からないため使いません"));
    Column("UPDATE " + column + "'typed-by-whoever'");
    Reopen();
    EXPECT_EQ(AppConfig.Password, "typed-by-whoever");
}

// The shared settings hold no secret: the set-up moves those of recipe.db into the importing
// counter's own row, sealed with their mailbox, and a second counter neither sees nor uses
// them; it is asked for its own, and finds nothing in the shared rows to drop.
TEST(SharedStoreCounters, ImportedSecretsGoToTheImportingCounterOnly)
{
    TTestWorkFolder work;
    {
        AppConfig = TAppConfig();
        TDmRecipe dm;
        AppConfig = SampleConfig();
        AppConfig.OAuth.ClientSecret = "client-secret";
        dm.SetConfig();
    }
    TPostgresServer *server = nullptr;
    ASSIGN_POSTGRES_OR_SKIP(server);
    UseNewSharedStore(*server, work, work.databasePath(), "A");
    const auto startAs = [&work](const char *ACounter) {
        NameCounter(work, ACounter);
        AppConfig = TAppConfig();
        return std::make_unique<TDmRecipe>();
    };
    const auto column = [](const QString &ASql) {
        QSqlQuery q(DmRecipe->ConSQLite());
        EXPECT_TRUE(q.exec(ASql) && q.next()) << ASql.toStdString();
        return q.value(0).toString();
    };
    {
        const auto b = startAs("B");
        EXPECT_EQ(AppConfig.EMail, "rx@example.jp");
        EXPECT_EQ(AppConfig.Password, QString());
        EXPECT_EQ(AppConfig.OAuth.ClientSecret, QString());
        EXPECT_EQ(b->SecretLoss(TSecret::Password), TSecretLoss::OtherCounter);
        EXPECT_EQ(work.logLines().filter("共有設定の").size(), 0)
            << work.logLines().join('\n').toStdString();
        EXPECT_EQ(column("SELECT Password || '|' || ClientSecret FROM XConfig, "
                         "XOAuth"),
                  "COUNTER:|COUNTER:");
        EXPECT_EQ(column("SELECT Counter || Password FROM XCounterConfig WHERE "
                         "Counter = 'B'"),
                  "BCOUNTER:");
        const QString a = column(
            "SELECT Password || ' ' || OutputPrinterName FROM XCounterConfig WHERE Counter = 'A'");
        EXPECT_TRUE(a.startsWith("ENC2:")) << a.toStdString();
        EXPECT_TRUE(a.endsWith(" TestPDF")) << a.toStdString();
    }
    startAs("A");
    EXPECT_EQ(AppConfig.Password, "p@ss日本語");
    EXPECT_EQ(AppConfig.OAuth.ClientSecret, "client-secret");
}

// A shared row that still holds a secret (an older set-up, or written there by hand) is no
// secret to any counter: it is neither used nor copied, the log says so, and the start puts
// the mark in its place. Its owner, which cannot be told safely, types it again.
TEST_P(SharedStore, ASecretFoundInTheSharedRowIsDroppedAndLogged)
{
    AppConfig = SampleConfig();
    FDm->SetConfig(); // this counter's own row holds its password
    const QString sealed = "ENC1:" + ProtectPassword("old-pw", LoadOrCreatePasswordKey()).mid(5);
    for (const QString &value : {QString("plain-pw"), sealed}) {
        SCOPED_TRACE(value.toStdString());
        const qsizetype before = FWork.logLines().size();
        Column("UPDATE XConfig SET Password = '" + value + "'");
        Column("DELETE FROM XCounterConfig");
        AppConfig = TAppConfig();
        Reopen();
        EXPECT_EQ(AppConfig.Password, QString());
        EXPECT_EQ(FDm->SecretLoss(TSecret::Password), TSecretLoss::OtherCounter);
        EXPECT_EQ(Column("SELECT Password FROM XConfig"), "COUNTER:");
        EXPECT_EQ(Column("SELECT Password FROM XCounterConfig"), "COUNTER:");
        const QStringList lines = FWork.logLines().mid(before);
        EXPECT_EQ(lines.filter("TDmRecipe.GetConfig:共有設定のパスワードは使いません").size(), 1);
        EXPECT_TRUE(lines.contains("【設定読込】:共有設定に残っていた秘密の値を取り除きました"));
    }
}

namespace {

// Every row of a table in key order, each value with its column name (pages in hex), so that two
// stores compare value for value.
QStringList tableDump(const QSqlDatabase &ADatabase, const QString &ATable, const QString &AOrder)
{
    QSqlQuery query(ADatabase);
    EXPECT_TRUE(query.exec("SELECT * FROM " + ATable + " ORDER BY " + AOrder))
        << query.lastError().text().toStdString();
    QStringList rows;
    while (query.next()) {
        const QSqlRecord record = query.record();
        QStringList values;
        for (int i = 0; i < record.count(); ++i) {
            const QVariant value = record.value(i);
            values << record.fieldName(i).toLower() + "="
                    + (value.isNull()                                ? QStringLiteral("NULL")
                           : value.typeId() == QMetaType::QByteArray ? value.toByteArray().toHex()
                                                                     : value.toString());
        }
        values.sort(); // the columns of a table made by ALTER come in another order
        rows << values.join(",");
    }
    return rows;
}

const std::pair<const char *, const char *> ImportedTables[] = {
    {"TRecipe", "ReceiveDate, No"},
    {"TRecipeImage", "ReceiveDate, No, PageNo"},
    {"TKnownSender", "HospitalName, FromAddress"},
    {"TReceivedMessage", "MessageId"},
    {"XConfig", "EMail"},
    {"XOAuth", "ClientId"},
    {"XSenderCheck", "AuthservId"},
    {"XImap", "Folder"},
};

} // namespace

// recipe.db as the program keeps it today moves into the shared store whole, and a second run
// of the set-up adds nothing.
TEST(SharedStoreImport, ARecipeDbMovesInByteForByteAndASecondRunAddsNothing)
{
    // Made by the program itself, on recipe.db.
    TTestWorkFolder local;
    {
        AppConfig = TAppConfig();
        AppConfig.ImageSpinFlag = "1";
        TDmRecipe dm;
        ASSERT_FALSE(dm.IsShared());
        AppConfig.EMail = "rx@example.jp";
        AppConfig.OAuth.ClientId = "client-1";
        AppConfig.ImapFolder = "受信";
        dm.SetConfig();
        TGridDataList list;
        int n = 0;
        for (const char *id : {"<1@x>", "<2@x>", "<3@x>"}) {
            const QString date = ++n < 3 ? "2026/04/01" : "2026/04/02";
            WriteFiles(dm.GetImagePath(id), {{"1.png", randomBytes(1000 * n)}, {"2.tif", ""}});
            ASSERT_GT(list.InsertRecipe(date, "10:00:0" + QString::number(n), "病院",
                                        TArrivalTimeFlag::Today, 2, TGenericFlag::Wanted,
                                        TPrintFlag::NotPrinted, TStatusFlag::Unprocessed, id),
                      0);
        }
        ASSERT_EQ(dm.RegisterSender("病院", "rx@hospital.jp", "2026/04/01", 1), 1);
        ASSERT_TRUE(dm.SyncToDisk());
    }

    TPostgresServer *server = nullptr;
    ASSIGN_POSTGRES_OR_SKIP(server);
    const QString database = server->createDatabase();
    const QString connection = server->connectionString(database);
    const TSharedStoreImport first = SetUpSharedStore(connection, local.databasePath());
    EXPECT_EQ(first.Recipes, 3);
    EXPECT_EQ(first.Pages, 6);
    EXPECT_EQ(first.Senders, 1);
    EXPECT_TRUE(first.Settings);
    const TSharedStoreImport second = SetUpSharedStore(connection, local.databasePath());
    EXPECT_EQ(second.Recipes + second.Pages + second.Senders, 0);
    EXPECT_FALSE(second.Settings);

    WithDatabaseConnection(local.databasePath(), [&](QSqlDatabase &sqlite) {
        QSqlDatabase shared = QSqlDatabase::addDatabase("QPSQL", "import-check");
        shared.setConnectOptions(connection);
        ASSERT_TRUE(shared.open());
        for (const auto &[table, order] : ImportedTables) {
            const QStringList rows = tableDump(sqlite, table, order);
            EXPECT_FALSE(rows.isEmpty()) << table;
            EXPECT_EQ(tableDump(shared, table, order), rows) << table;
        }
        shared.close();
    });
    QSqlDatabase::removeDatabase("import-check");
}

// A prescription whose day and number another counter's store already holds keeps its pages
// under the next free number.
TEST_P(SharedStore, AnImportedRowWhoseNumberIsTakenTakesTheNextOneWithItsPages)
{
    ASSERT_EQ(Receive("2026/05/01", "<shared@x>", {{"1.png", "s"}}), 1);
    const QString local = FWork.filePath("other-counter.db");
    CreateRecipeDatabase(local);
    WithDatabaseConnection(local, [](QSqlDatabase &sqlite) {
        QSqlQuery q(sqlite);
        ASSERT_TRUE(q.exec("INSERT INTO TRecipe(ReceiveDate, No, MessageId) VALUES('2026/05/01', "
                           "1, '<local@x>')"));
        ASSERT_TRUE(
            q.exec("INSERT INTO TRecipeImage VALUES('2026/05/01', 1, 1, '1.png', x'00ff')"));
    });
    const TSharedStoreImport imported = SetUpSharedStore(
        TPostgresServer::shared()->connectionString(Column("SELECT current_database()")), local);
    EXPECT_EQ(imported.Recipes, 1);
    EXPECT_EQ(Column("SELECT MessageId FROM TRecipe ORDER BY No"), "<shared@x>|<local@x>");
    EXPECT_EQ(Column("SELECT No || FileName || encode(RecipeImage, 'hex') FROM TRecipeImage "
                     "ORDER BY No"),
              "11.png73|21.png00ff");
}

// A recipe.db with a column that is none of the program's is refused before anything reaches
// the shared store: the column's name would go into a statement there. This one would close the
// insert, drop a table and commit.
TEST_P(SharedStore, AnImportWithAForeignColumnIsRefusedWithTheColumnNamedAndChangesNothing)
{
    ASSERT_EQ(Receive("2026/05/01", "<shared@x>", {{"1.png", "s"}}), 1);
    ASSERT_EQ(FDm->RegisterSender("病院", "rx@hospital.jp", "2026/05/01", 1), 1);
    const QString tables = "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables "
                           "WHERE schemaname = current_schema()";
    const QString before = Column(tables);
    const QString foreign = "MessageId) VALUES('2026/05/02', 1, '<crafted@x>'); DROP TABLE "
                            "TKnownSender; COMMIT; --";
    const QString local = FWork.filePath("crafted.db");
    WithDatabaseConnection(local, [&](QSqlDatabase &sqlite) {
        QSqlQuery q(sqlite);
        ASSERT_TRUE(
            q.exec("CREATE TABLE TRecipe(ReceiveDate TEXT, No INTEGER, \"" + foreign + "\" TEXT)"))
            << q.lastError().text().toStdString();
        ASSERT_TRUE(q.exec("INSERT INTO TRecipe VALUES('2026/05/02', 1, 'x')"));
    });
    try {
        SetUpSharedStore(
            TPostgresServer::shared()->connectionString(Column("SELECT current_database()")),
            local);
        ADD_FAILURE() << "imported";
    } catch (const EAppError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(" TRecipe has a column that is none of "
                                                         "the program's, so nothing was imported: "
                                                         + foreign))
            << e.what();
    }
    EXPECT_EQ(Column(tables), before);
    EXPECT_EQ(Column("SELECT MessageId FROM TRecipe"), "<shared@x>");
    EXPECT_EQ(Column("SELECT FromAddress FROM TKnownSender"), "rx@hospital.jp");
}

// A [Database] section that cannot be right opens no store at all, rather than a list of the
// counter's own or a password lying in the ini file.
TEST(StoreChoice, AMistypedOrUnsafeDatabaseSectionOpensNoStore)
{
    const struct
    {
        const char *Section;
        const char *Logged;
    } cases[] = {
        {"Driver=postgres\n", "unknown database driver: postgres"},
        {"Driver=postgresql\n", "no connection string"},
        // Every way libpq takes a password, and the driver's ';' between settings (the ini file
        // takes a ';' between quotes only).
        {"Driver=postgresql\nConnection=host=db user=rx password=secret\n", "holds a password"},
        {"Driver=postgresql\nConnection=password=secret\n", "holds a password"},
        {"Driver=postgresql\nConnection=host=h password='a secret'\n", "holds a password"},
        {"Driver=postgresql\nConnection=\"user=rx;password=secret\"\n", "holds a password"},
        {"Driver=postgresql\nConnection=user='rx'password='secret'\n", "holds a password"},
        {"Driver=postgresql\nConnection=postgresql://rx:secret@db/pelloranti\n",
         "holds a password"},
        {"Driver=postgresql\nConnection=postgresql://rx@db/pelloranti?password=secret\n",
         "holds a password"},
        {"Driver=postgresql\nConnection=postgres://rx@db/pelloranti?pass%77ord=secret\n",
         "holds a password"},
        // libpq knows no such keyword, so it says so.
        {"Driver=postgresql\nConnection=host=db PASSWORD = secret\n",
         "the connection string cannot be read: invalid connection option \"PASSWORD\""},
        {"Driver=postgresql\nConnection=host=db dbname\n",
         "the connection string cannot be read: missing \"=\" after \"dbname\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Section);
        TTestWorkFolder work;
        QFile ini(work.filePath("Pelloranti.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QByteArray("[Database]\n") + c.Section);
        ini.close();
        TDmRecipe dm;
        EXPECT_FALSE(dm.IsOpen());
        const QStringList lines = work.logLines().filter("TDmRecipe.DataModuleCreate:");
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(c.Logged)) << lines[0].toStdString();
        EXPECT_FALSE(lines[0].contains("secret"));
    }
    TTestWorkFolder work;
    QFile ini(work.filePath("Pelloranti.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Database]\nDriver=SQLite\n");
    ini.close();
    TDmRecipe dm;
    EXPECT_TRUE(dm.IsOpen());
    EXPECT_FALSE(dm.IsShared());
}

// A postgresql:// URI in Connection= opens the shared store, and the program's own settings go
// in beside the URI's, which win.
TEST(StoreChoice, AUriConnectsWithItsOwnSettingsOverTheProgramsDefaults)
{
    TPostgresServer *server = nullptr;
    ASSIGN_POSTGRES_OR_SKIP(server);
    const QString port = QString::number(server->port());
    const QString database = server->createDatabase();
    const QString base = "postgresql://" + server->user() + "@127.0.0.1:" + port + "/" + database;
    const struct
    {
        QString Connection;
        const char *Settings;
    } cases[] = {
        {base, "pelloranti|4MB"},
        // Two hosts, the first of which refuses: commas, which the ini file reads as a list.
        {"postgresql://" + server->user() + "@127.0.0.1:1,127.0.0.1:" + port + "/" + database,
         "pelloranti|4MB"},
        {base + "?application_name=counter%20a&options=-c%20work_mem%3D7MB", "counter a|7MB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Connection.toStdString());
        TTestWorkFolder work;
        SetUpSharedStore(c.Connection, {});
        QFile ini(work.filePath("Pelloranti.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[Database]\nDriver=postgresql\nConnection=" + c.Connection + "\n").toUtf8());
        ini.close();
        TDmRecipe dm;
        ASSERT_TRUE(dm.IsOpen()) << work.logLines().join('\n').toStdString();
        EXPECT_TRUE(dm.IsShared());
        QSqlQuery session(dm.ConSQLite());
        ASSERT_TRUE(
            session.exec("SELECT current_setting('application_name') || '|' || "
                         "current_setting('work_mem'), current_setting('pelloranti.counter')"));
        ASSERT_TRUE(session.next());
        EXPECT_EQ(session.value(0).toString(), c.Settings);
        EXPECT_EQ(session.value(1).toString(), CounterTag());
    }
}
