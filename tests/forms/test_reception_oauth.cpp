// Receptions from a mailbox that takes only OAuth2, against the real Dovecot whose oauth2
// passdb asks the test's provider about each token: sign-in from the dialog, refresh before
// the login, and a grant the provider no longer accepts.
#include "DovecotServer.h"
#include "MailboxLogin.h"
#include "PasswordProtection.h"
#include "ReceptionTestSupport.h"
#include "UCmnMessage.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The whole text FMessages must hold, kind and line breaks included, after a clerk's reception
// whose grant was refused; a change of wording in the program has to be made here too.
const QString SignInAgainBox =
    QStringLiteral("エラー|E0005:\nメールサーバへのサインインが無効になりました。\n"
                   "設定画面の「サインイン」ボタンでサインインし直してください。");

// Each test starts the window with StartWithoutPassword first, because the sign-in helper then
// writes to AppConfig and DmRecipe. Tokens come either from the dialog or from
// SignedInWithExpiredAccessToken.
class OAuthReception : public TDovecotReceptionTest
{
protected:
    void TearDown() override
    {
        // TearDown also runs when SetUp skipped or failed, so FServer may be null. Rotation and
        // lifetime are put back so that no setting of one test reaches the next through the
        // provider.
        if (FServer) {
            FServer->oauth().setRotateRefreshTokens(false);
            FServer->oauth().setLifetimeSeconds(3600);
        }
        TDovecotReceptionTest::TearDown();
    }

    // POP3S on Dovecot with a password Dovecot refuses: only a token logs in.
    TfrmMain &StartWithoutPassword()
    {
        // Mails left over would falsify the counts, such as the 0 mails the connection test
        // reports. EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(FServer->clearMailbox()) << "a POP3 session of an earlier test is still open";
        return StartOnDovecot(TPop3Protocol::Pop3S,
                              [](TAppConfig &AConfig) { AConfig.Password = "not-the-password"; });
    }

    // The provider's settings as a clerk would enter them, still without tokens; the URLs are
    // built from the running provider's base URL.
    TOAuthSettings Provider() const
    {
        const QString base = QString::fromLatin1(FServer->oauth().baseUrl());
        TOAuthSettings o;
        o.AuthMethod = TAuthMethod::OAuth2;
        o.Provider = TOAuthProvider::Other;
        o.AuthorizeUrl = base + QStringLiteral("/authorize");
        o.TokenUrl = base + QStringLiteral("/token");
        o.Scope = QStringLiteral("pop offline_access");
        o.ClientId = QString::fromLatin1(TOAuthTestProvider::ClientId);
        return o;
    }

    // Stands in for the system browser: follows the authorization URL and its redirect.
    void Browse(const QUrl &AUrl) { FPage.reset(FBrowser.get(QNetworkRequest(AUrl))); }

    // Signs in as the dialog would and stores the settings, with an access token that has
    // run out.
    void SignedInWithExpiredAccessToken()
    {
        TOAuthSettings o = Provider();
        // OAuth2SignIn hands the authorization URL to Browse and has 10 seconds to finish;
        // KeepTokens then puts the result into o.
        KeepTokens(o,
                   OAuth2SignIn(
                       OAuth2ClientOf(o), [this](const QUrl &AUrl) { Browse(AUrl); }, 10000));
        // Only the locally kept expiry is moved, 10 seconds into the past, so the program must
        // refresh without the test waiting for a lifetime to pass.
        o.AccessTokenExpiresAt = QDateTime::currentDateTimeUtc().addSecs(-10);
        // SetOAuthConfig takes no argument and stores what AppConfig holds, so the assignment has
        // to come first.
        AppConfig.OAuth = o;
        DmRecipe->SetOAuthConfig();
    }

    // Reads the refresh token back from the database: the column must carry the ENC2: prefix, is
    // decrypted with the password key, and the secret is taken out of its envelope. An envelope
    // that cannot be read gives an empty string, which fails a comparison with a real token.
    static QString StoredRefreshToken()
    {
        QSqlQuery q(DmRecipe->ConSQLite());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT RefreshToken FROM XOAuth")) && q.next());
        const QString stored = q.value(0).toString();
        EXPECT_TRUE(stored.startsWith(QStringLiteral("ENC2:")));
        const auto bound = SecretOfEnvelope(
            UnprotectPassword(stored, LoadOrCreatePasswordKey()).value_or(QString()));
        return bound ? bound->Secret : QString();
    }

    QNetworkAccessManager FBrowser;
    // Holds the reply until the next Browse or the end of the test. Declared after FBrowser so
    // that it is destroyed first: the manager is the reply's parent and would otherwise delete it
    // a first time.
    std::unique_ptr<QNetworkReply> FPage;
};

} // namespace

TEST_F(OAuthReception, SignInFromTheDialogThenAReceptionWithXoauth2TakesAPrescription)
{
    TfrmMain &window = StartWithoutPassword();
    FServer->deposit(
        Prescription(QStringLiteral("<oauth-1@x>"), QStringLiteral("[鶴亀丸01]処方箋"), 1)
            .toBytes());
    const TOAuthSettings provider = Provider();
    bool shown = false;
    // Show returns only once the dialog is closed, so the steps are queued beforehand and run in
    // the dialog's event loop. The captured locals outlive them for the same reason, and shown
    // proves that they ran.
    QTimer::singleShot(0, frmSetting, [&] {
        shown = true;
        TfrmSetting &dialog = *frmSetting;
        dialog.OnOpenBrowser = [this](const QUrl &AUrl) {
            Browse(AUrl);
        };
        const auto edit = [&dialog](const char *AName, const QString &AText) {
            dialog.findChild<QLineEdit *>(QLatin1String(AName))->setText(AText);
        };
        dialog.findChild<QRadioButton *>(QStringLiteral("rdoAuthOAuth2"))->setChecked(true);
        dialog.findChild<QComboBox *>(QStringLiteral("cmbOAuthProvider"))->setCurrentIndex(2);
        edit("edtOAuthAuthorizeUrl", provider.AuthorizeUrl);
        edit("edtOAuthTokenUrl", provider.TokenUrl);
        edit("edtOAuthScope", provider.Scope);
        edit("edtOAuthClientId", provider.ClientId);
        // No wait stands between the two clicks: the test relies on the sign-in being finished
        // when the first click returns, so that OK stores its tokens.
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnSignIn")),
                          Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
    });
    ASSERT_EQ(TfrmSetting::Show(&window), mrOk);
    ASSERT_TRUE(shown);
    ASSERT_FALSE(AppConfig.OAuth.RefreshToken.isEmpty());

    ReceiveManually();
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join('\n').toStdString();
    EXPECT_TRUE(Stored(QStringLiteral("<oauth-1@x>")).has_value());
    EXPECT_EQ(StatusText("lblReceptionNote"), QString());
    // Shows that the login went by token and not by password; the server's log may lag behind the
    // reception, hence the wait.
    EXPECT_TRUE(FServer->waitForLogCount(QStringLiteral("method=XOAUTH2"), 1));
    // Dovecot asked the provider about the access token of the sign-in.
    EXPECT_TRUE(FServer->oauth().asked().contains(AppConfig.OAuth.AccessToken.toLatin1()));
    // The access token of the sign-in is fresh, so no refresh may have been asked for.
    EXPECT_EQ(FServer->oauth().grants().count("refresh_token"), 0);
}

TEST_F(OAuthReception, AnExpiredAccessTokenIsRefreshedBeforeTheLoginAndANewGrantStored)
{
    StartWithoutPassword();
    SignedInWithExpiredAccessToken();
    // Copied now, because the reception replaces the token in AppConfig.
    const QString oldRefreshToken = AppConfig.OAuth.RefreshToken;
    // With rotation a refresh also hands out a new refresh token; a program that went on with the
    // old one would fail the comparisons below.
    FServer->oauth().setRotateRefreshTokens(true);
    FServer->deposit(
        Prescription(QStringLiteral("<oauth-2@x>"), QStringLiteral("[鶴亀丸01]処方箋"), 1)
            .toBytes());

    ReceiveManually();
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join('\n').toStdString();
    EXPECT_TRUE(Stored(QStringLiteral("<oauth-2@x>")).has_value());
    EXPECT_EQ(FServer->oauth().grants().count("refresh_token"), 1);
    EXPECT_NE(AppConfig.OAuth.RefreshToken, oldRefreshToken);
    // Memory and database must agree, or a restart would bring back the replaced token.
    EXPECT_EQ(StoredRefreshToken(), AppConfig.OAuth.RefreshToken);

    // The new access token is still good: the next reception asks the provider nothing.
    ReceiveAsPoll();
    EXPECT_EQ(FServer->oauth().grants().count("refresh_token"), 1);
    EXPECT_EQ(StatusText("lblReceptionNote"), QString());
    const QByteArray log = FWindow.work().logBytes();
    for (const QString &token :
         {oldRefreshToken, AppConfig.OAuth.RefreshToken, AppConfig.OAuth.AccessToken})
        EXPECT_FALSE(log.contains(token.toUtf8())) << token.toStdString();
}

// The dialog's connection test refreshes the stored grant, and the provider rotates it: the new
// tokens are still the stored mailbox's. Naming another server drops them with the stored ones,
// so that neither a connection test nor OK takes a token there.
TEST_F(OAuthReception, TokensRefreshedInTheDialogStayWithTheirMailbox)
{
    TfrmMain &window = StartWithoutPassword();
    SignedInWithExpiredAccessToken();
    FServer->oauth().setRotateRefreshTokens(true);
    QTcpServer listener; // another server
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // Counted after the sign-in, so that the rise by one below is the connection test's own
    // refresh.
    const qsizetype refreshes = FServer->oauth().grants().count("refresh_token");
    bool shown = false;
    QTimer::singleShot(0, frmSetting, [&] {
        shown = true;
        TfrmSetting &dialog = *frmSetting;
        const auto click = [&dialog](const char *AButton, const char *ALabel) {
            QTest::mouseClick(dialog.findChild<QPushButton *>(QLatin1String(AButton)),
                              Qt::LeftButton);
            // The label is read as soon as the click returns, so the connection test must have
            // finished within it.
            return dialog.findChild<QLabel *>(QLatin1String(ALabel))->text();
        };
        EXPECT_EQ(click("btnConnectionTest", "lblConnectionTest"),
                  QStringLiteral("接続できました。サーバにメールが0通あります。"));
        EXPECT_EQ(FServer->oauth().grants().count("refresh_token"), refreshes + 1);
        // Protocol, host and port now name the listener; the sign-in label has to change at once,
        // before OK is pressed.
        dialog.findChild<QRadioButton *>(QStringLiteral("rdoPop3"))->setChecked(true);
        dialog.findChild<QLineEdit *>(QStringLiteral("edtPop3Server"))
            ->setText(QStringLiteral("127.0.0.1"));
        dialog.findChild<QLineEdit *>(QStringLiteral("edtPort"))
            ->setText(QString::number(listener.serverPort()));
        EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("lblSignIn"))->text(),
                  QStringLiteral("サインインしていません。「サインイン」を押してください。"));
        // The label's text does not matter here; what counts is that the listener sees no
        // connection.
        click("btnConnectionTest", "lblConnectionTest");
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
    });
    ASSERT_EQ(TfrmSetting::Show(&window), mrOk);
    ASSERT_TRUE(shown);
    // Zero wait is enough: a connection made while the dialog was open would already be pending on
    // the listening socket.
    EXPECT_FALSE(listener.waitForNewConnection(0));
    // Proves that OK saved the new server, so the empty tokens do not come from a dialog that
    // stored nothing.
    EXPECT_EQ(AppConfig.Pop3Server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(AppConfig.OAuth.RefreshToken, QString());
    QSqlQuery q(DmRecipe->ConSQLite());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT RefreshToken FROM XOAuth")) && q.next());
    // Read directly, since StoredRefreshToken expects the ENC2: prefix and would fail on an empty
    // column.
    EXPECT_EQ(q.value(0).toString(), QString());
}

// No access token, no connection: the mails stay on the server. A revoked grant asks for a new
// sign-in; a provider out of reach is a failed connection.
TEST_F(OAuthReception, WithoutAnAccessTokenTheReceptionStopsBeforeConnecting)
{
    StartWithoutPassword();
    SignedInWithExpiredAccessToken();
    FServer->deposit(
        Prescription(QStringLiteral("<oauth-3@x>"), QStringLiteral("[鶴亀丸01]処方箋"), 1)
            .toBytes());
    const QStringList onServer = IdsOnServer(*FServer);
    quint16 closedPort = 0;
    {
        // The system picks a free port, and the probe closes at the end of the block, so a
        // connection to that port is refused quickly instead of timing out.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    // The cases run in this order on one window and build on each other: the access token stays
    // expired throughout, so each reception has to ask for a new one.
    const struct
    {
        const char *what;
        std::function<void()> breakIt;
        QString note;
        QString box;
    } cases[] = {
        {"revoked grant", [&] { FServer->oauth().revoke(AppConfig.OAuth.RefreshToken.toLatin1()); },
         QStringLiteral("サインインし直してください"), SignInAgainBox},
        {"provider unreachable",
         [&] {
             // The grant is still revoked from the first case, but the provider cannot be reached
             // to say so; the outcome must therefore be a failed connection and not a request to
             // sign in again.
             AppConfig.OAuth.TokenUrl = QStringLiteral("http://127.0.0.1:%1/token").arg(closedPort);
         },
         QStringLiteral("受信に失敗しました"),
         QStringLiteral("エラー|E0002:\nデータの収録に失敗しました。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        // Taken anew for each case and compared after both the manual reception and the poll, so a
        // login by either would show.
        const int logins = FServer->logCount(QStringLiteral("Login:"));
        FMessages.clear();
        ReceiveManually();
        EXPECT_EQ(FMessages, QStringList{c.box});
        EXPECT_EQ(StatusText("lblReceptionNote"), c.note);
        // Emptied again so that a box from the poll cannot hide behind the one from the manual
        // reception.
        FMessages.clear();
        ReceiveAsPoll(); // a poll shows no box
        EXPECT_TRUE(FMessages.isEmpty());
        EXPECT_EQ(StatusText("lblReceptionNote"), c.note);
        EXPECT_EQ(FServer->logCount(QStringLiteral("Login:")), logins);
        EXPECT_EQ(IdsOnServer(*FServer), onServer);
        EXPECT_EQ(StoredCount(), 0);
    }
}
