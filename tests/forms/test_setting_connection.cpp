// The settings dialog's connection test against the real Dovecot test peer (and a scripted
// peer for a server that never answers): what the clerk reads, and what it leaves behind.
#include "ConnectionTest.h"
#include "DovecotServer.h"
#include "MailboxLogin.h"
#include "ScriptedPop3Server.h"
#include "TestWorkFolder.h"
#include "UDmRecipe.h"
#include "UFrmSetting.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A loopback port where nothing listens.
quint16 closedPort()
{
    // listen() without a port number lets the system pick a free one. The probe closes when it
    // goes out of scope on return, after its number was read, so the port has just been freed when
    // the caller uses it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Each test gets a work folder, a data module and a shown dialog of its own, while the mail server
// carries its state from one test to the next. A test that changes the server's trust or token
// lifetime therefore relies on TearDown() to put them back.
class ConnectionTestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This may skip the test and leave FServer null. GoogleTest still runs TearDown() then,
        // which is why the pointer is checked there.
        ASSIGN_DOVECOT_OR_SKIP(FServer);
        ASSERT_TRUE(FServer->clearMailbox()) << "a POP3 session of an earlier test is still open";
        FDm = std::make_unique<TDmRecipe>();
        FDialog = std::make_unique<TfrmSetting>();
        FDialog->show();
    }
    void TearDown() override
    {
        if (FServer) {
            FServer->trustTestAuthority(true);
            // The sign-in test shortens the lifetime to 30 s; an hour is what the other tests
            // find.
            FServer->oauth().setLifetimeSeconds(3600);
        }
    }

    // T and the name must match a widget's class and object name in the form. findChild() gives
    // null otherwise, and the callers use the result unchecked.
    template<typename T>
    T *control(const char *name)
    {
        return FDialog->findChild<T *>(QString::fromLatin1(name));
    }

    // Types the values into the dialog, presses the button and returns the result line.
    QString test(const TMailboxLogin &input)
    {
        // The host, protocol, folder, port, user and password are carried over from the input. The
        // authentication choice stays as the dialog has it.
        control<QLineEdit>("edtPop3Server")->setText(input.Host);
        // For IMAP there are two radios, so any security but StartTls selects rdoImapS. For POP3,
        // ImplicitTls is what remains after Plain and StartTls: an input with Imap false and
        // ImplicitTls gives rdoPop3S.
        const char *radio = input.Imap
            ? (input.Security == TPop3Security::StartTls ? "rdoImapStartTls" : "rdoImapS")
            : input.Security == TPop3Security::Plain    ? "rdoPop3"
            : input.Security == TPop3Security::StartTls ? "rdoPop3StartTls"
                                                        : "rdoPop3S";
        control<QRadioButton>(radio)->setChecked(true);
        // Checked right after the radio, because the protocol decides whether a folder can be
        // typed.
        EXPECT_EQ(control<QLineEdit>("edtImapFolder")->isEnabled(), input.Imap);
        // setText() also works on a disabled field, so the folder is written for POP3 too. The
        // folder 処方箋 of one case is thus replaced before the next case runs.
        control<QLineEdit>("edtImapFolder")->setText(input.Folder);
        control<QLineEdit>("edtPort")->setText(QString::number(input.Port));
        control<QLineEdit>("edtUserName")->setText(input.User);
        control<QLineEdit>("edtPassword")->setText(input.Password);
        QPushButton *button = control<QPushButton>("btnConnectionTest");
        EXPECT_EQ(button->text(), QStringLiteral("接続テスト"));
        // Nothing waits after the click: the dialog must have finished the test, written the label
        // and enabled the button again by the time mouseClick() returns.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(button->isEnabled());
        return control<QLabel>("lblConnectionTest")->text();
    }

    // Members are destroyed in reverse order: the dialog goes first, then the data module, and the
    // work folder last, so neither of them outlives the folder.
    TTestWorkFolder FWork;
    TDovecotServer *FServer = nullptr;
    std::unique_ptr<TDmRecipe> FDm;
    std::unique_ptr<TfrmSetting> FDialog;
};

TEST_F(ConnectionTestTest, TheTypedValuesLogInAndEachFailureIsNamedInPlainJapanese)
{
    // These two mails are the 2通 that the successful cases expect, over POP3 and IMAP alike.
    FServer->deposit("Subject: one\r\n\r\nbody\r\n");
    FServer->deposit("Subject: two\r\n\r\nbody\r\n");
    const QString host = FServer->host();
    const quint16 tls = FServer->tlsPort();
    const struct
    {
        const char *what;
        TMailboxLogin input;
        // Whether the test authority that signed the server's certificate counts as trusted during
        // this case.
        bool trusted;
        // The exact result line. A %1 in it stands for the port, which is filled in at the
        // comparison because closedPort() is only known at run time.
        QString text;
    } cases[] = {
        {"plain",
         {host, FServer->plainPort(), TPop3Security::Plain, FServer->user(), FServer->password()},
         true,
         QStringLiteral("接続できました。サーバにメールが2通あります。")},
        {"tls",
         {host, tls, TPop3Security::ImplicitTls, FServer->user(), FServer->password()},
         true,
         QStringLiteral("接続できました。サーバにメールが2通あります。")},
        {"starttls",
         {host, FServer->plainPort(), TPop3Security::StartTls, FServer->user(),
          FServer->password()},
         true,
         QStringLiteral("接続できました。サーバにメールが2通あります。")},
        {"imaps",
         {host,
          FServer->imapsPort(),
          TPop3Security::ImplicitTls,
          FServer->user(),
          FServer->password(),
          TAuthMethod::Password,
          {},
          true},
         true,
         QStringLiteral("接続できました。サーバにメールが2通あります。")},
        {"imap starttls",
         {host,
          FServer->imapPort(),
          TPop3Security::StartTls,
          FServer->user(),
          FServer->password(),
          TAuthMethod::Password,
          {},
          true},
         true,
         QStringLiteral("接続できました。サーバにメールが2通あります。")},
        {"imap folder missing",
         {host,
          FServer->imapsPort(),
          TPop3Security::ImplicitTls,
          FServer->user(),
          FServer->password(),
          TAuthMethod::Password,
          {},
          true,
          QStringLiteral("処方箋")},
         true,
         QStringLiteral("フォルダ「処方箋」を開けません。フォルダを確認してください。")},
        {"wrong password",
         {host, tls, TPop3Security::ImplicitTls, FServer->user(), QStringLiteral("Wr0ng-Pa55")},
         true,
         QStringLiteral("ログインできません。ユーザIDとパスワードを確認してください。")},
        {"untrusted authority",
         {host, tls, TPop3Security::ImplicitTls, FServer->user(), FServer->password()},
         false,
         QStringLiteral("サーバの証明書が信頼できる認証局のものではありません。")},
        {"wrong host name",
         {QStringLiteral("127.0.0.1"), tls, TPop3Security::ImplicitTls, FServer->user(),
          FServer->password()},
         true,
         QStringLiteral("サーバの証明書が別のホスト名のものです。POP3サーバを確認してください。")},
        {"imap wrong host name",
         {QStringLiteral("127.0.0.1"),
          FServer->imapsPort(),
          TPop3Security::ImplicitTls,
          FServer->user(),
          FServer->password(),
          TAuthMethod::Password,
          {},
          true},
         true,
         QStringLiteral("サーバの証明書が別のホスト名のものです。IMAPサーバを確認してください。")},
        {"nothing listens",
         {host, closedPort(), TPop3Security::Plain, FServer->user(), FServer->password()},
         true,
         QStringLiteral("サーバ「localhost」のポート%1に接続できません。"
                        "POP3サーバ、ポート番号、プロトコルを確認してください。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FServer->trustTestAuthority(c.trusted);
        // arg() warns when a text has no marker, so it is called just for the text with %1. With
        // port 40123, "ポート%1" becomes "ポート40123".
        const QString expected =
            c.text.contains(QStringLiteral("%1")) ? c.text.arg(c.input.Port) : c.text;
        EXPECT_EQ(test(c.input), expected);
        FServer->trustTestAuthority(true);
    }

    // Nothing was taken or deleted, and no log line holds a password.
    EXPECT_TRUE(FServer->waitUntilIdle());
    // Counted after the sessions have ended, because POP3 carries out deletions only at QUIT. A
    // count during an open session could still read 2 although mails were marked for deletion.
    EXPECT_EQ(FServer->messageCount(), 2);
    const QStringList lines = FWork.logLines();
    // One tagged log line per case, whether it succeeded or failed: 11 for the table above.
    EXPECT_EQ(lines.filter(QStringLiteral("【接続テスト】")).size(), int(std::size(cases)));
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(FServer->password())) << line.toStdString();
        // The wrong password is repeated from its case in the table. Change both together, or this
        // check looks for a text that was never typed.
        EXPECT_FALSE(line.contains(QStringLiteral("Wr0ng-Pa55"))) << line.toStdString();
    }
}

TEST_F(ConnectionTestTest, ServersThatNeverGreetOrWithholdStlsAreNamed)
{
    using S = TScriptedPop3Server;
    // These cases call RunConnectionTest() directly instead of using the dialog, so that they can
    // pass short time limits.
    const struct
    {
        const char *what;
        // What the peer does, step by step. The second script answers CAPA with USER but no STLS,
        // the lone dot ending the multi-line reply. It has no step for a login, so the client has
        // to give up by itself.
        QList<S::TStep> script;
        TPop3Security security;
        QString text;
    } cases[] = {
        {"never greets",
         {S::pause(1000)},
         TPop3Security::Plain,
         QStringLiteral("サーバから応答がありません（時間切れ）。")},
        {"no STLS",
         {S::say("+OK"), S::expect("CAPA"), S::say("+OK\r\nUSER\r\n.")},
         TPop3Security::StartTls,
         QStringLiteral("サーバがSTARTTLSに対応していないため、接続を中止しました。"
                        "プロトコルを確認してください。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        S server(c.script);
        // Of the two limits, only 300 is below the pause of 1000 in the first case, so that is the
        // one that ends the wait. Keep it well below the pause, or the peer may finish before the
        // time runs out.
        const TConnectionTestResult result =
            RunConnectionTest({QStringLiteral("127.0.0.1"), server.port(), c.security,
                               QStringLiteral("u"), QStringLiteral("p")},
                              {2000, 300});
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(result.Text, c.text);
    }
}

// The Dovecot peer takes plain-text logins, so a STARTTLS setting that fell back to plain text
// would still log in there: a scripted server offering STLS shows what the client sends first,
// both on the reception's way (MailboxLoginOf, LogIn) and on the dialog's.
TEST_F(ConnectionTestTest, EachProtocolSettingSecuresTheConnectionAsItSays)
{
    using S = TScriptedPop3Server;
    // The peer offers both STLS and USER, so a client that ignored its STARTTLS setting could go
    // on in plain text and would show up as "USER u" in second place.
    const QList<S::TStep> offersStls = {S::say("+OK"), S::expect("CAPA"),
                                        S::say("+OK\r\nSTLS\r\nUSER\r\n.")};
    const struct
    {
        TPop3Protocol protocol;
        TPop3Security security; // the dialog's radio for it
        // Played twice, by a new server each time: once for the reception's way and once for the
        // dialog's. The STARTTLS script refuses STLS, so no handshake is needed to see that the
        // command was sent.
        QList<S::TStep> script;
        QStringList firstCommands; // in plain text
    } cases[] = {
        {TPop3Protocol::Plain,
         TPop3Security::Plain,
         offersStls
             + QList<S::TStep>{S::expect("USER u"), S::say("+OK"), S::expect("PASS p"),
                               S::say("+OK"), S::expect("STAT"), S::say("+OK 0 0"),
                               S::expect("QUIT"), S::say("+OK")},
         {"CAPA", "USER u"}},
        {TPop3Protocol::StartTls,
         TPop3Security::StartTls,
         offersStls + QList<S::TStep>{S::expect("STLS"), S::say("-ERR not today")},
         {"CAPA", "STLS"}},
        // The TLS handshake comes first: no command at all in plain text.
        {TPop3Protocol::Pop3S, TPop3Security::ImplicitTls, {S::say("+OK")}, {}},
    };
    // Gives the first two POP3 commands the peer received in plain text. A command is a line of
    // four capitals followed by a space or the end, such as "STAT" or "USER u". The bytes of a TLS
    // handshake don't fit that pattern and drop out, so the POP3S case yields an empty list.
    // Latin-1 turns every byte into one character, so binary data passes through the conversion
    // too.
    const auto commandsOf = [](const S &AServer) {
        QStringList commands;
        for (const QByteArray &line : AServer.received())
            commands << QString::fromLatin1(line);
        return commands.filter(QRegularExpression(QStringLiteral("^[A-Z]{4}( |$)"))).mid(0, 2);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.protocol));
        {
            S server(c.script);
            TAppConfig config;
            config.Pop3Server = QStringLiteral("127.0.0.1");
            config.Pop3PortNo = server.port();
            config.Pop3Protocol = c.protocol;
            config.UserId = QStringLiteral("u");
            config.Password = QStringLiteral("p");
            TPop3Client client({5000, 5000});
            try {
                LogIn(client, MailboxLoginOf(config, {}));
                client.Stat();
                client.Quit();
            } catch (const EPop3Error &) {
                // The scripted peer never completes a TLS handshake, so both secured settings are
                // expected to end in an exception. The plain one has a full script up to QUIT and
                // must get through without.
                EXPECT_NE(c.protocol, TPop3Protocol::Plain);
            }
            // An exception skips Quit(), so the connection is dropped here before waiting for the
            // peer to end. What it received is read only after that.
            client.Abort();
            ASSERT_TRUE(server.wait());
            EXPECT_EQ(commandsOf(server), c.firstCommands) << "reception";
        }
        S server(c.script);
        // The result line is ignored here; what counts is what the dialog sent to the peer.
        test({QStringLiteral("127.0.0.1"), server.port(), c.security, QStringLiteral("u"),
              QStringLiteral("p")});
        ASSERT_TRUE(server.wait());
        EXPECT_EQ(commandsOf(server), c.firstCommands) << "dialog";
    }
}

// The sign-in runs from the dialog with a stand-in browser; the connection test then logs in
// with XOAUTH2, refreshing the access token when due; only OK stores the tokens, sealed.
TEST_F(ConnectionTestTest, SignInFromTheDialogThenTheConnectionTestLogsInWithTheToken)
{
    FServer->deposit("Subject: one\r\n\r\nbody\r\n");
    TOAuthTestProvider &provider = FServer->oauth();
    const QString base = QString::fromLatin1(provider.baseUrl());
    QNetworkAccessManager browser;
    std::unique_ptr<QNetworkReply> page;
    // get() returns at once, so the dialog can go on to wait for the sign-in's answer while the
    // page loads. The reply is kept in page because the caller owns it. The hook refers to locals
    // of this test, so no sign-in may start once the test body has ended.
    FDialog->OnOpenBrowser = [&](const QUrl &AUrl) {
        page.reset(browser.get(QNetworkRequest(AUrl)));
    };
    // Used for both sign-ins, the cancelled one and the one that is saved. The host must be the
    // server's own name, since its certificate is checked over POP3S.
    const auto fillIn = [&] {
        control<QLineEdit>("edtPop3Server")->setText(FServer->host());
        control<QRadioButton>("rdoPop3S")->setChecked(true);
        control<QLineEdit>("edtPort")->setText(QString::number(FServer->tlsPort()));
        control<QLineEdit>("edtUserName")->setText(FServer->user());
        control<QRadioButton>("rdoAuthOAuth2")->setChecked(true);
        control<QComboBox>("cmbOAuthProvider")->setCurrentText(QStringLiteral("その他"));
        control<QLineEdit>("edtOAuthAuthorizeUrl")->setText(base + "/authorize");
        control<QLineEdit>("edtOAuthTokenUrl")->setText(base + "/token");
        control<QLineEdit>("edtOAuthScope")->setText(QStringLiteral("pop offline_access"));
        control<QLineEdit>("edtOAuthClientId")->setText(TOAuthTestProvider::ClientId);
        control<QLineEdit>("edtOAuthClientSecret")->setText(QStringLiteral("not-so-secret"));
    };
    const auto click = [&](const char *AButton, const char *ALabel) {
        QTest::mouseClick(control<QPushButton>(AButton), Qt::LeftButton);
        return control<QLabel>(ALabel)->text();
    };
    // Reads the column as it lies in the table, past the code that loads the settings, so the seal
    // itself can be checked.
    const auto storedTokens = [] {
        QSqlQuery q(DmRecipe->ConSQLite());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT RefreshToken FROM XOAuth")));
        QStringList values;
        while (q.next())
            values << q.value(0).toString();
        return values;
    };

    // The access tokens live 30 s, less than the minute of margin: each use refreshes.
    provider.setLifetimeSeconds(30);
    fillIn();
    EXPECT_EQ(click("btnSignIn", "lblSignIn"),
              QStringLiteral("サインインしました。OKで保存されます。"));
    EXPECT_EQ(click("btnConnectionTest", "lblConnectionTest"),
              QStringLiteral("接続できました。サーバにメールが1通あります。"));
    // The first grant comes from the sign-in, the second from the connection test, which found 30
    // s left where it wants a minute. The client secret goes along with both.
    EXPECT_EQ(provider.grants(), (QList<QByteArray>{"authorization_code", "refresh_token"}));
    EXPECT_EQ(provider.clientSecrets(), (QList<QByteArray>{"not-so-secret", "not-so-secret"}));
    const QList<QByteArray> asked = provider.asked();
    ASSERT_FALSE(asked.isEmpty());
    const QByteArray accessToken = asked.last(); // Dovecot checked the refreshed token

    // Plain POP3 to another machine: the token is not sent, and the test says why.
    control<QLineEdit>("edtPop3Server")->setText(QStringLiteral("pop.example.jp"));
    // The other fields stay as fillIn() left them, OAuth2 included, so the host and the protocol
    // are all that changed.
    control<QRadioButton>("rdoPop3")->setChecked(true);
    EXPECT_EQ(click("btnConnectionTest", "lblConnectionTest"),
              QStringLiteral("OAuth2では暗号化されないPOP3で接続できません。"
                             "プロトコルを確認してください。"));

    // Cancel stores nothing; OK stores the token sealed, and no log line holds it.
    FDialog->reject();
    EXPECT_TRUE(storedTokens().isEmpty());
    FDialog->show();
    fillIn();
    click("btnSignIn", "lblSignIn");
    // Typed only now, because this is the one pass that presses OK.
    control<QLineEdit>("edtMailAddress")->setText(QStringLiteral("rx@localhost"));
    QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
    const QString refreshToken = AppConfig.OAuth.RefreshToken;
    ASSERT_FALSE(refreshToken.isEmpty());
    EXPECT_EQ(storedTokens().size(), 1);
    // value(0) gives an empty string when there is no row, so a missing token fails the check
    // instead of crashing the test.
    EXPECT_TRUE(storedTokens().value(0).startsWith(QStringLiteral("ENC2:")));
    const QByteArray log = FWork.logBytes();
    EXPECT_FALSE(log.contains(refreshToken.toUtf8()));
    // This is the token of the second sign-in, while accessToken below belongs to the first.
    // contains() is true for an empty search text, so an empty token would fail here rather than
    // go unnoticed.
    EXPECT_FALSE(log.contains(AppConfig.OAuth.AccessToken.toUtf8()));
    EXPECT_FALSE(log.contains(accessToken));
    EXPECT_FALSE(log.contains("not-so-secret"));

    // The provider no longer accepts the grant: the test asks for a new sign-in.
    provider.revoke(refreshToken.toLatin1());
    FDialog->show();
    EXPECT_EQ(click("btnConnectionTest", "lblConnectionTest"),
              QStringLiteral("サインインし直してください。"));
    EXPECT_TRUE(FServer->waitUntilIdle());
    // The mail deposited at the start is still there after all the logins.
    EXPECT_EQ(FServer->messageCount(), 1);
}

} // namespace
