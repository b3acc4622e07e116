/*
 * Checks that the settings in the global AppConfig survive a trip through the tables XConfig and
 * XOAuth, and what that trip writes to the log. Making a TDmRecipe reads the stored settings into
 * AppConfig, and SetConfig writes them back. Tests therefore save, reset AppConfig and make a
 * second module, so that the values they compare come from the database. Rows that must be read at
 * the start are inserted through the work folder before the module exists. The PasswordProtection
 * tests use the key file and the sealing functions directly, without a module.
 */
#include "AppError.h"
#include "ConfigComparison.h"
#include "ConfigSample.h"
#include "PasswordProtection.h"
#include "TestWorkFolder.h"
#include "UDmRecipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

namespace {

// Reads through the global DmRecipe, so a module must be alive. The record holds its own values
// and outlives the query. With an empty table the next() check fails.
QSqlRecord storedRow()
{
    QSqlQuery q(DmRecipe->ConSQLite());
    EXPECT_TRUE(q.exec("SELECT * FROM XConfig"));
    EXPECT_TRUE(q.next());
    return q.record();
}

} // namespace

TEST(Settings, EmptyTableKeepsInitialValuesAndLogsTheHeading)
{
    TTestWorkFolder work;
    // AppConfig is global and may hold another test's values, which an empty table would leave in
    // place.
    AppConfig = TAppConfig();
    TDmRecipe dm;
    EXPECT_EQ(dm.XConfigRecordCount(), 0);
    EXPECT_EQ(AppConfig.Pop3PortNo, 0);
    EXPECT_EQ(AppConfig.Pop3Protocol, TPop3Protocol::Pop3S);
    // Without a stored row only the heading is logged, with no lines for settings.
    EXPECT_EQ(work.logLines(), QStringList{"【設定読込】"});
}

TEST(Settings, SaveInsertsOnceThenUpdatesAndReadsBack)
{
    TTestWorkFolder work;
    AppConfig = TAppConfig();
    {
        // The inner scope ends this module before the second one below opens the same store.
        TDmRecipe dm;
        AppConfig = SampleConfig();
        dm.SetConfig();
        EXPECT_EQ(dm.XConfigRecordCount(), 1);
        AppConfig.UserId = "second";
        dm.SetConfig();
        // The second save must update the row, so the count stays at one.
        EXPECT_EQ(dm.XConfigRecordCount(), 1);

        const QSqlRecord row = storedRow();
        // Enumerations and flags are stored as text: Plain as "0", true as "1" and false as "0".
        EXPECT_EQ(row.value("Pop3Protocol").toString(), "0");
        EXPECT_EQ(row.value("MailLeaveFlag").toString(), "1");
        EXPECT_EQ(row.value("AutoDisplayFlag").toString(), "0");
        EXPECT_EQ(row.value("Pop3PortNo").toInt(), 110);
        EXPECT_EQ(row.value("UserId").toString(), "second");
        EXPECT_TRUE(row.value("Password").toString().startsWith("ENC2:"));
        EXPECT_FALSE(row.value("Password").toString().contains("p@ss"));
    }
    // A block of a password user is its heading and the fifteen settings, nothing more.
    const auto block = [](const QString &heading, const QString &user) {
        return QStringList{heading,
                           "　メールアドレス:rx@example.jp",
                           "　POP3サーバ:pop.example.jp",
                           "　プロトコル:0",
                           "　ポート:110",
                           "　ユーザID:" + user,
                           "　パスワード:*******",
                           "　受信間隔:10",
                           "　サーバに残す:1",
                           "　メール保存期限:7",
                           "　自動印刷:1",
                           "　出力プリンタ:TestPDF",
                           "　自動表示:0",
                           "　自動処理:1",
                           "　画像回転:2",
                           "　データ保存期限:90"};
    };

    // Resetting first means that a setting the reload missed would differ from the expected one.
    AppConfig = TAppConfig();
    TDmRecipe reopened;
    TAppConfig expected = SampleConfig();
    expected.UserId = "second";
    ExpectSameConfig(AppConfig, expected);
    // The first heading stands alone because the table was still empty. Then come a block for each
    // save and one for the reload, in that order.
    EXPECT_EQ(work.logLines(),
              QStringList{"【設定読込】"} + block("【設定保存】", "rx")
                  + block("【設定保存】", "second") + block("【設定読込】", "second"));
    EXPECT_FALSE(work.logBytes().contains("p@ss"));
}

TEST(Settings, ColumnTextsDecodeByTheirRules)
{
    // One pair of column texts, with what they must be read as. The flag text goes into all four
    // flag columns.
    struct Case
    {
        const char *protocol;
        const char *flag;
        TPop3Protocol read;
        const char *saved; // the protocol's column text after the next save
        bool flagOn;
    };
    // Only exact texts count. "00" is not taken as 0 nor "11" as 1: an unknown protocol becomes
    // Pop3S, and a flag other than "1" is off.
    const Case cases[] = {{"0", "1", TPop3Protocol::Plain, "0", true},
                          {"1", "0", TPop3Protocol::Pop3S, "1", false},
                          {"2", "0", TPop3Protocol::StartTls, "2", false},
                          {"3", "0", TPop3Protocol::ImapS, "3", false},
                          {"4", "0", TPop3Protocol::ImapStartTls, "4", false},
                          {"", "", TPop3Protocol::Pop3S, "1", false},
                          {"x", "true", TPop3Protocol::Pop3S, "1", false},
                          {"00", "11", TPop3Protocol::Pop3S, "1", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + "/" + c.flag);
        TTestWorkFolder work;
        // The row goes in before the module is made, because the settings are read during
        // construction.
        work.execSql(QStringLiteral("INSERT INTO XConfig(Pop3Protocol, MailLeaveFlag, "
                                    "AutoPrintFlag, AutoDisplayFlag, AutoProcessFlag, Password) "
                                    "VALUES('%1', '%2', '%2', '%2', '%2', 'plain-secret')")
                         .arg(c.protocol, c.flag));
        AppConfig = TAppConfig();
        TDmRecipe dm;
        EXPECT_EQ(AppConfig.Pop3Protocol, c.read);
        EXPECT_EQ(AppConfig.MailLeaveFlag, c.flagOn);
        EXPECT_EQ(AppConfig.AutoPrintFlag, c.flagOn);
        EXPECT_EQ(AppConfig.AutoDisplayFlag, c.flagOn);
        EXPECT_EQ(AppConfig.AutoProcessFlag, c.flagOn);
        // A plain stored password is read as it is, and protected with its mailbox at once.
        EXPECT_EQ(AppConfig.Password, "plain-secret");
        // No SetConfig has run yet, so the load alone has replaced the plain password in the row.
        EXPECT_TRUE(storedRow().value("Password").toString().startsWith("ENC2:"));
        // Saving normalises the text: "x" was read as Pop3S and is now written as "1".
        dm.SetConfig();
        EXPECT_EQ(storedRow().value("Pop3Protocol").toString(), c.saved);
        // Both blocks show the column text.
        EXPECT_EQ(work.logLines().filter("　プロトコル:"),
                  (QStringList{"　プロトコル:" + QString::fromUtf8(c.protocol),
                               "　プロトコル:" + QString::fromUtf8(c.saved)}));
    }
}

TEST(Settings, TheImapFolderIsInboxUntilOneIsStored)
{
    TTestWorkFolder work;
    AppConfig = TAppConfig();
    {
        TDmRecipe dm;
        AppConfig = SampleConfig();
        // The sample keeps Plain, so an IMAP protocol is set for the folder to matter. The folder
        // line is expected in the log below.
        AppConfig.Pop3Protocol = TPop3Protocol::ImapS;
        EXPECT_EQ(AppConfig.ImapFolder, "INBOX");
        AppConfig.ImapFolder = "処方箋/受付";
        dm.SetConfig();
    }
    AppConfig = TAppConfig();
    // Clearing the default of INBOX leaves the database as the only source of the folder checked
    // below.
    AppConfig.ImapFolder.clear();
    TDmRecipe dm;
    EXPECT_EQ(AppConfig.ImapFolder, "処方箋/受付");
    EXPECT_TRUE(work.logLines().contains("　フォルダ:処方箋/受付"));
}

TEST(Settings, EmptyPasswordLogsTheBareLabel)
{
    TTestWorkFolder work;
    TDmRecipe dm;
    AppConfig = SampleConfig();
    AppConfig.Password.clear();
    dm.SetConfig();
    // An unset password can be told from a set one in the log, because no asterisks follow the
    // label.
    EXPECT_TRUE(work.logLines().contains("　パスワード:"));
}

TEST(PasswordProtection, AnotherKeyCannotReadAndTamperingIsDetected)
{
    TTestWorkFolder work;
    // The first call creates the key file, and the second must read the same key back instead of
    // making another.
    const QByteArray key = LoadOrCreatePasswordKey();
    EXPECT_EQ(key, LoadOrCreatePasswordKey());
    // Qt reports the current user's rights beside the owner's, so a file that only its owner may
    // read and write has all four flags.
    EXPECT_EQ(QFile::permissions(PasswordKeyFilePath()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                  | QFileDevice::WriteUser);

    const QString sealed = ProtectPassword("secret", key);
    EXPECT_NE(sealed, ProtectPassword("secret", key)); // a fresh nonce every time
    EXPECT_EQ(UnprotectPassword(sealed, key), QString("secret"));
    // A key of the right length but other content yields no value at all, not a wrong password.
    EXPECT_EQ(UnprotectPassword(sealed, QByteArray(32, 'k')), std::nullopt);
    QString tampered = sealed;
    // Index 10 lies behind the five characters of "ENC2:", so the sealed part changes and not the
    // marker. Choosing between A and B ensures that the character really differs.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(UnprotectPassword(tampered, key), std::nullopt);
    // Text without the marker is returned unchanged, which is how a password stored in plain form
    // can still be read.
    EXPECT_EQ(UnprotectPassword("as-is", key), QString("as-is"));
}

// Empty, short or long: a damaged key is refused when reading and replaced when saving, through
// a new file that holds the whole key.
TEST(PasswordProtection, ADamagedKeyIsReplacedByTheNextSave)
{
    // A valid key has 32 bytes, so 31 and 33 test both sides of that length.
    for (const QByteArray &damaged : {QByteArray(), QByteArray(31, 'k'), QByteArray(33, 'k')}) {
        SCOPED_TRACE(damaged.size());
        TTestWorkFolder work;
        {
            // The file closes at the end of this scope, so the damaged bytes are on disk before
            // the key is loaded.
            QFile key(PasswordKeyFilePath());
            QDir().mkpath(QFileInfo(key).absolutePath());
            ASSERT_TRUE(key.open(QIODevice::WriteOnly));
            key.write(damaged);
        }
        // By default a damaged key raises an error instead of being replaced, since a new key
        // could not open what was sealed with the old one.
        EXPECT_THROW(LoadOrCreatePasswordKey(), EAppError);
        const QByteArray key = LoadOrCreatePasswordKey(TDamagedKey::Replace);
        EXPECT_EQ(key.size(), 32);
        // The replacement is a normal key from now on: a default call accepts it and returns the
        // same bytes.
        EXPECT_EQ(LoadOrCreatePasswordKey(), key);
        EXPECT_EQ(QFile::permissions(PasswordKeyFilePath()),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                      | QFileDevice::WriteUser);
        // The key is the only file left in its folder, so no temporary file remains from the
        // replacement.
        EXPECT_EQ(QDir(QFileInfo(PasswordKeyFilePath()).absolutePath()).entryList(QDir::Files),
                  QStringList{QFileInfo(PasswordKeyFilePath()).fileName()});
    }
}

TEST(Settings, SavingIntoAReadOnlyDatabaseThrowsAfterLoggingTheBlock)
{
    TTestWorkFolder work;
    TDmRecipe dm;
    // The trigger aborts each insert, which makes the save fail while the database can still be
    // read.
    work.execSql(
        "CREATE TRIGGER deny BEFORE INSERT ON XConfig BEGIN SELECT RAISE(ABORT, 'read only'); END");
    AppConfig = SampleConfig();
    EXPECT_THROW(dm.SetConfig(), EAppError);
    // The heading is logged even though nothing was stored, so a block in the log does not prove
    // that the save succeeded.
    EXPECT_TRUE(work.logLines().contains("【設定保存】"));
    EXPECT_EQ(dm.XConfigRecordCount(), 0);
}

TEST(Settings, OAuthSettingsRoundTripWithTheTokenSealedAndNeverLogged)
{
    TTestWorkFolder work;
    {
        TDmRecipe dm;
        AppConfig = SampleConfig();
        // A reference into the global AppConfig, so later changes through it are what the module
        // saves.
        TOAuthSettings &o = AppConfig.OAuth;
        o.AuthMethod = TAuthMethod::OAuth2;
        o.Provider = TOAuthProvider::Google;
        o.AuthorizeUrl = "https://auth.example/authorize";
        o.TokenUrl = "https://auth.example/token";
        o.Scope = "https://mail.example/";
        o.ClientId = "client-1";
        o.ClientSecret = "secret-of-the-client";
        o.RefreshToken = "refresh+token/1";
        o.AccessToken = "access-token-1";
        // The access token is still valid for an hour, so its absence after reopening is not due
        // to expiry.
        o.AccessTokenExpiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        dm.SetConfig();
        // A rotated refresh token is stored on its own.
        o.RefreshToken = "refresh+token/2";
        // Writes the OAuth settings without a whole save. The count of one below shows that it
        // updates the row SetConfig made.
        dm.SetOAuthConfig();

        QSqlQuery q(DmRecipe->ConSQLite());
        // SQLite allows plain columns beside COUNT(*). The result is one row, and with a count of
        // 1 its values come from that single stored row.
        ASSERT_TRUE(q.exec("SELECT COUNT(*), RefreshToken, ClientSecret, AuthMethod, Provider "
                           "FROM XOAuth"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        // Columns 1 and 2 are the refresh token and the client secret. Both must be sealed and
        // show no piece of their plain text.
        for (int column : {1, 2}) {
            EXPECT_TRUE(q.value(column).toString().startsWith("ENC2:"));
            EXPECT_FALSE(q.value(column).toString().contains("token"));
            EXPECT_FALSE(q.value(column).toString().contains("secret"));
        }
        EXPECT_EQ(q.value(3).toString(), "1");
        EXPECT_EQ(q.value(4).toString(), "1");
    }
    AppConfig = TAppConfig();
    TDmRecipe reopened;
    TAppConfig expected = SampleConfig();
    // The values are matched by position, so this list has to follow the order of the members. The
    // refresh token is the second one, saved by SetOAuthConfig.
    expected.OAuth = {TAuthMethod::OAuth2,
                      TOAuthProvider::Google,
                      {},
                      "https://auth.example/authorize",
                      "https://auth.example/token",
                      "https://mail.example/",
                      "client-1",
                      "secret-of-the-client",
                      "refresh+token/2",
                      {}, // the access token is not stored
                      {}};
    ExpectSameConfig(AppConfig, expected);

    const QStringList lines = work.logLines();
    // The two lines come from SetConfig and from the reload. SetOAuthConfig logs no such line, or
    // there would be three.
    EXPECT_EQ(lines.filter("　認証:").size(), 2);
    EXPECT_EQ(lines.filter("　OAuth2プロバイダ:Google").size(), 2);
    const QByteArray log = work.logBytes();
    // Each text is a fragment of a value set above, so even a partly logged one would be found.
    for (const char *secret : {"refresh", "access-token", "secret-of", "client-1"})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

// A database of the version before OAuth2 gets its table at the next start; the mailbox keeps
// logging in with the password, and unknown column texts fall back the same way.
TEST(Settings, AnOlderDatabaseGetsTheOAuthTableAndKeepsThePassword)
{
    TTestWorkFolder work;
    // Taking the table away before the module starts imitates the older layout, and the module has
    // to create it again.
    work.execSql("DROP TABLE XOAuth");
    work.execSql("INSERT INTO XConfig(EMail, Password) VALUES('rx@example.jp', 'pw')");
    AppConfig = TAppConfig();
    {
        TDmRecipe dm;
        EXPECT_EQ(AppConfig.EMail, "rx@example.jp");
        EXPECT_EQ(AppConfig.OAuth, TOAuthSettings());
        // The sixteen lines of the block, without a line for the password sign-in, and the
        // plain password of an older version now kept with its mailbox.
        EXPECT_EQ(work.logLines().size(), 17);
        EXPECT_EQ(work.logLines().last(),
                  "【設定読込】:保存された秘密の値を@:0(1)用として保存しました");
        EXPECT_TRUE(work.logLines().filter("　認証:").isEmpty());
        EXPECT_TRUE(work.logLines().filter("TDmRecipe.").isEmpty());
        // This save puts the row into XOAuth that the UPDATE below changes.
        dm.SetConfig();
    }
    work.execSql("UPDATE XOAuth SET AuthMethod = 'x', Provider = '9'");
    AppConfig = TAppConfig();
    TDmRecipe reopened;
    // An unknown method falls back to the password sign-in and an unknown provider to Other,
    // without an error.
    EXPECT_EQ(AppConfig.OAuth.AuthMethod, TAuthMethod::Password);
    EXPECT_EQ(AppConfig.OAuth.Provider, TOAuthProvider::Other);
}

TEST(Settings, ARefusedOAuthRowLeavesTheSettingsRowUnsavedToo)
{
    TTestWorkFolder work;
    TDmRecipe dm;
    // Only the OAuth insert is refused, while one into XConfig would succeed by itself. An empty
    // XConfig afterwards shows that the two rows are saved together or not at all.
    work.execSql(
        "CREATE TRIGGER deny BEFORE INSERT ON XOAuth BEGIN SELECT RAISE(ABORT, 'refused'); END");
    AppConfig = SampleConfig();
    EXPECT_THROW(dm.SetConfig(), EAppError);
    EXPECT_EQ(dm.XConfigRecordCount(), 0);
    QSqlQuery q(DmRecipe->ConSQLite());
    // Asks the table itself, beside the module's own count.
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM XConfig"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
}

// A secret the database names in a keyring, read where no desktop session answers (another
// desktop, a login without one): it is never an empty password for the reception, the dialog
// asks for it again, and the save seals what is typed under the key file. A box left empty
// keeps the stored entry's name, so a later start with the keyring still finds it.
TEST(Settings, AKeyringSecretWithoutAKeyringIsTypedAgainAndSealed)
{
    TTestWorkFolder work;
    // The column holds the name of a keyring entry behind "KEYRING:" and not the password itself.
    work.execSql("INSERT INTO XConfig(EMail, UserId, Pop3Server, Password) VALUES('rx@example.jp', "
                 "'rx', 'pop.example.jp', 'KEYRING:rx@pop.example.jp/password/0123abcd')");
    AppConfig = TAppConfig();
    {
        TDmRecipe dm;
        EXPECT_EQ(AppConfig.Password, QString());
        // The loss is recorded with its cause, which tells an unreadable password from one that
        // was never set, although both leave AppConfig.Password empty.
        EXPECT_EQ(dm.SecretLoss(TSecret::Password), TSecretLoss::NoKeyring);
        EXPECT_TRUE(dm.SecretLost(TSecret::Password));
        EXPECT_EQ(dm.MissingReceptionSecrets(), QList<TSecret>{TSecret::Password});
        EXPECT_TRUE(work.logLines().contains(
            "TDmRecipe.GetConfig:キーリングに接続できないため、パスワードを読めません"));
        // Nothing has been typed yet, so this save must not overwrite the entry's name with an
        // empty password.
        dm.SetConfig();
        EXPECT_EQ(storedRow().value("Password").toString(),
                  "KEYRING:rx@pop.example.jp/password/0123abcd");
        AppConfig.Password = "typed-again";
        dm.SetConfig();
        // The typed password takes the place of the entry's name, and the secret no longer counts
        // as missing.
        EXPECT_TRUE(IsSealedPassword(storedRow().value("Password").toString()));
        EXPECT_TRUE(dm.MissingReceptionSecrets().isEmpty());
        // The old entry cannot be deleted without a keyring. That is only logged, and the save
        // still succeeds.
        EXPECT_TRUE(work.logLines().contains(
            "TDmRecipe.SetConfig:パスワードの古い項目をキーリングから削除できません"));
    }
    AppConfig = TAppConfig();
    TDmRecipe reopened;
    // The sealed value needs just the key file, so it is read back with no keyring present.
    EXPECT_EQ(AppConfig.Password, "typed-again");
    EXPECT_FALSE(work.logBytes().contains("typed-again"));
}
