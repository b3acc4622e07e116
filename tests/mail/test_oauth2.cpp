// OAuth2 sign-in, refresh and login end to end, without the internet: the test's provider
// plays the authorization and token endpoints and the token check Dovecot asks.
#include "DovecotServer.h"
#include "LoopbackRedirect.h"
#include "UOAuth2.h"
#include "UPop3Client.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

QString queryItem(const QUrl &AUrl, const char *AName)
{
    return QUrlQuery(AUrl).queryItemValue(QLatin1String(AName), QUrl::FullyDecoded);
}

// The program's loopback address of an authorization URL, with AQuery as a browser would bring.
QUrl redirectWith(const QUrl &AAuthorize, const QString &AQuery)
{
    QUrl redirect(queryItem(AAuthorize, "redirect_uri"));
    redirect.setQuery(AQuery);
    return redirect;
}

class OAuth2 : public ::testing::Test
{
protected:
    TDovecotServer *FServer = nullptr;
    TOAuth2Client FClient;
    QNetworkAccessManager FBrowser;
    std::unique_ptr<QNetworkReply> FPage;

    void SetUp() override
    {
        ASSIGN_DOVECOT_OR_SKIP(FServer);
        const QString base = QString::fromLatin1(FServer->oauth().baseUrl());
        FClient = {base + QStringLiteral("/authorize"), base + QStringLiteral("/token"),
                   QStringLiteral("https://mail.example/pop offline_access"),
                   QString::fromLatin1(TOAuthTestProvider::ClientId)};
    }

    // Stands in for the system browser: follows the authorization URL and its redirect to
    // the program's loopback address, without waiting.
    TOAuth2Tokens signIn()
    {
        return OAuth2SignIn(
            FClient, [this](const QUrl &AUrl) { FPage.reset(FBrowser.get(QNetworkRequest(AUrl))); },
            10000);
    }

    // Logs in to Dovecot with the access token and counts the mails.
    int loginAndStat(const QString &AAccessToken)
    {
        TPop3Client pop3;
        pop3.ConnectWithToken(FServer->host(), FServer->tlsPort(), TPop3Security::ImplicitTls,
                              FServer->user(), AAccessToken);
        const int count = pop3.Stat();
        pop3.Quit();
        return count;
    }
};

} // namespace

TEST_F(OAuth2, SignInThenLoginThenRefreshWithTheSameGrant)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const TOAuth2Tokens tokens = signIn();
    ASSERT_FALSE(tokens.AccessToken.isEmpty());
    ASSERT_FALSE(tokens.RefreshToken.isEmpty());
    EXPECT_GE(tokens.ExpiresAt, before.addSecs(3600));
    EXPECT_FALSE(tokens.NeedsRefresh(before));
    EXPECT_TRUE(tokens.NeedsRefresh(before.addSecs(3600 - 30))); // a minute before its end
    EXPECT_EQ(FPage->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(loginAndStat(tokens.AccessToken), 0);

    // The access token runs out: a refresh gives a new one and keeps the refresh token.
    FServer->oauth().revoke(tokens.AccessToken.toLatin1());
    EXPECT_THROW(loginAndStat(tokens.AccessToken), EPop3Error);
    const TOAuth2Tokens renewed = OAuth2Refresh(FClient, tokens.RefreshToken);
    EXPECT_NE(renewed.AccessToken, tokens.AccessToken);
    EXPECT_EQ(renewed.RefreshToken, tokens.RefreshToken);
    EXPECT_EQ(loginAndStat(renewed.AccessToken), 0);
    EXPECT_EQ(FServer->oauth().grants(),
              (QList<QByteArray>{"authorization_code", "refresh_token"}));
}

TEST_F(OAuth2, ARevokedGrantAsksForANewSignInAndAnUnknownClientNeverComesBack)
{
    const TOAuth2Tokens tokens = signIn();
    FServer->oauth().revoke(tokens.RefreshToken.toLatin1());
    try {
        OAuth2Refresh(FClient, tokens.RefreshToken);
        ADD_FAILURE() << "refreshed with a revoked grant";
    } catch (const EOAuth2Error &error) {
        EXPECT_TRUE(error.SignInAgain());
        EXPECT_FALSE(error.message().contains(tokens.RefreshToken));
    }

    // Another client ID is refused at the authorization endpoint: the browser never comes
    // back, and the wait ends.
    FClient.ClientId = QStringLiteral("someone-else");
    try {
        OAuth2SignIn(
            FClient, [this](const QUrl &AUrl) { FPage.reset(FBrowser.get(QNetworkRequest(AUrl))); },
            1500);
        ADD_FAILURE() << "signed in with an unknown client";
    } catch (const EOAuth2Error &error) {
        EXPECT_FALSE(error.SignInAgain());
        EXPECT_EQ(error.message(),
                  QStringLiteral("The sign-in did not come back from the browser"));
    }
}

// Any program on this machine can reach the loopback listener while a sign-in waits: a line
// without end, a client that says nothing, a crowd of connections. Each is closed (the line at
// once, the silent client when its head is due, the crowd down to a handful), and the
// browser's redirect that follows still signs in.
TEST_F(OAuth2, TheLoopbackListenerClosesWhatIsNoRedirectAndStillTakesTheBrowser)
{
    const struct
    {
        const char *what;
        int connections;
        QByteArray sent;
        int left; // connections the listener keeps
        qint64 closedFrom, closedBefore; // ms after the last connection
    } cases[] = {
        {"a request line without end", 1, "GET /?" + QByteArray(1 << 20, 'a'), 0, 0, 1000},
        // Coarse timers may fire up to 5 % early.
        {"a silent client",
         1,
         {},
         0,
         TLoopbackRedirect::HeadTimeoutMs * 9 / 10,
         TLoopbackRedirect::HeadTimeoutMs + 1500},
        {"200 silent clients", 200, {}, TLoopbackRedirect::MaxConnections, 0, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        QElapsedTimer clock;
        qint64 closedAfter = -1;
        QTimer step;
        const TOAuth2Tokens tokens = OAuth2SignIn(
            FClient,
            [&](const QUrl &AUrl) {
                const auto port =
                    quint16(QUrl(QUrlQuery(AUrl).queryItemValue(QStringLiteral("redirect_uri"),
                                                                QUrl::FullyDecoded))
                                .port());
                QObject::connect(&step, &QTimer::timeout, [&, AUrl, port] {
                    // A few at a time, as the listener takes them: a burst beyond the
                    // system's queue would wait in this side's system only.
                    for (int i = 0; i < 20 && int(clients.size()) < c.connections; ++i) {
                        clients.push_back(std::make_unique<QTcpSocket>());
                        clients.back()->connectToHost(QHostAddress::LocalHost, port);
                        clients.back()->write(c.sent);
                        clock.start();
                    }
                    const auto open = std::count_if(clients.begin(), clients.end(), [](auto &s) {
                        return s->state() != QAbstractSocket::UnconnectedState;
                    });
                    if (int(clients.size()) < c.connections || open > c.left
                        || clock.elapsed() < 200)
                        return;
                    // The browser comes once the listener has closed what it does not keep.
                    step.stop();
                    closedAfter = clock.elapsed();
                    FPage.reset(FBrowser.get(QNetworkRequest(AUrl)));
                });
                step.start(20);
            },
            15000);
        EXPECT_FALSE(tokens.AccessToken.isEmpty());
        EXPECT_GE(closedAfter, c.closedFrom);
        EXPECT_LT(closedAfter, c.closedBefore);
    }
}

// The sign-in sends the client secret, the code and the tokens: only over https, or to this
// machine. Nothing reaches an endpoint that is neither, nor does the browser open.
TEST_F(OAuth2, EndpointsWithoutTlsOnAnotherMachineAreRefusedBeforeAnythingIsSent)
{
    const QString base = QString::fromLatin1(FServer->oauth().baseUrl());
    const QString localToken =
        "http://localhost:" + QString::number(FServer->oauth().port()) + "/token";
    const struct
    {
        QString authorize, token;
        QString refused; // the URL the error names; empty when the sign-in goes through
    } cases[] = {
        {base + "/authorize", "http://192.0.2.7/token", "http://192.0.2.7/token"},
        {"http://pop.example.jp/authorize", base + "/token", "http://pop.example.jp/authorize"},
        {"ftp://127.0.0.1/authorize", base + "/token", "ftp://127.0.0.1/authorize"},
        {base + "/authorize", localToken, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.authorize + " " + c.token).toStdString());
        FClient.AuthorizeUrl = c.authorize;
        FClient.TokenUrl = c.token;
        bool browsed = false;
        const auto signIn = [&] {
            return OAuth2SignIn(
                FClient,
                [&](const QUrl &AUrl) {
                    browsed = true;
                    FPage.reset(FBrowser.get(QNetworkRequest(AUrl)));
                },
                10000);
        };
        std::vector<std::function<TOAuth2Tokens()>> attempts{signIn};
        if (c.refused == c.token)
            attempts.push_back([this] { return OAuth2Refresh(FClient, QStringLiteral("rt-1")); });
        for (const auto &attempt : attempts) {
            try {
                EXPECT_FALSE(attempt().AccessToken.isEmpty());
                EXPECT_TRUE(c.refused.isEmpty());
            } catch (const EOAuth2Error &error) {
                EXPECT_EQ(error.message(),
                          c.refused
                              + " is neither https nor on this machine; nothing is sent there");
            }
        }
        EXPECT_EQ(browsed, c.refused.isEmpty());
    }
}

// The answer of the token endpoint is read no further than 64 KB, whether it says its length
// or not, and a token longer than any real one is refused.
TEST_F(OAuth2, AnOversizedTokenAnswerOrTokenIsRefused)
{
    const TOAuth2Tokens tokens = signIn();
    const struct
    {
        int padding;
        bool withLength;
        int tokenChars;
        QString error;
    } cases[] = {
        {1 << 20, true, 0, FClient.TokenUrl + " answered more than 65536 bytes"},
        {1 << 20, false, 0, FClient.TokenUrl + " answered more than 65536 bytes"},
        {0, true, 20000, FClient.TokenUrl + " sent a token longer than 16384 characters"},
        {0, true, 16000, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        FServer->oauth().setOversized(c.padding, c.withLength, c.tokenChars);
        try {
            const TOAuth2Tokens renewed = OAuth2Refresh(FClient, tokens.RefreshToken);
            EXPECT_TRUE(c.error.isEmpty());
            EXPECT_EQ(renewed.AccessToken.size(), c.tokenChars);
        } catch (const EOAuth2Error &error) {
            EXPECT_EQ(error.message(), c.error);
            EXPECT_FALSE(error.SignInAgain());
        }
    }
    FServer->oauth().setOversized(0, true, 0);
}

// The access token goes to the mailbox as the user's key: never in plain text to another
// machine, and a control character in the user ID cannot add fields to the XOAUTH2 message.
TEST_F(OAuth2, TheTokenIsNotSentInPlainTextToAnotherMachineNorWithAForgedUser)
{
    const TOAuth2Tokens tokens = signIn();
    const struct
    {
        QString host;
        TPop3Security security;
        QString user;
        QString error; // empty: logs in
    } cases[] = {
        {FServer->host(), TPop3Security::Plain, FServer->user(), {}},
        {"127.0.0.1", TPop3Security::Plain, FServer->user(), {}},
        {"pop.example.jp", TPop3Security::Plain, FServer->user(),
         "The OAuth2 token is not sent to pop.example.jp without TLS"},
        {"192.0.2.7", TPop3Security::Plain, FServer->user(),
         "The OAuth2 token is not sent to 192.0.2.7 without TLS"},
        {FServer->host(), TPop3Security::ImplicitTls,
         FServer->user()
             + QStringLiteral("\x01"
                              "auth=Bearer x"),
         "The POP3 user name contains a control character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        const quint16 port =
            c.security == TPop3Security::Plain ? FServer->plainPort() : FServer->tlsPort();
        TPop3Client pop3;
        try {
            pop3.ConnectWithToken(c.host, port, c.security, c.user, tokens.AccessToken);
            EXPECT_TRUE(c.error.isEmpty());
            EXPECT_EQ(pop3.Stat(), 0);
            pop3.Quit();
        } catch (const EPop3Error &error) {
            EXPECT_EQ(error.message(), c.error);
            EXPECT_EQ(error.Kind(),
                      c.error.contains("TLS") ? TPop3FailureKind::TokenNeedsTls
                                              : TPop3FailureKind::Other);
        }
    }
}

TEST_F(OAuth2, ARedirectWithoutOurStateIsNotTakenAndTheHonestOneStillSignsIn)
{
    // Another page of the browser calls the loopback port first, with a code of its own.
    const qsizetype grantsBefore = FServer->oauth().grants().size();
    std::unique_ptr<QNetworkReply> forged;
    const TOAuth2Tokens tokens = OAuth2SignIn(
        FClient,
        [this, &forged](const QUrl &AUrl) {
            forged.reset(FBrowser.get(
                QNetworkRequest(redirectWith(AUrl, QStringLiteral("code=forged&state=wrong")))));
            QObject::connect(forged.get(), &QNetworkReply::finished, &FBrowser,
                             [this, AUrl] { FPage.reset(FBrowser.get(QNetworkRequest(AUrl))); });
        },
        10000);
    ASSERT_TRUE(forged->isFinished());
    EXPECT_NE(forged->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_FALSE(forged->readAll().contains("Pelloranti"));
    EXPECT_EQ(FPage->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(FServer->oauth().grants().mid(grantsBefore), QList<QByteArray>{"authorization_code"});
    EXPECT_EQ(loginAndStat(tokens.AccessToken), 0);
}

TEST_F(OAuth2, ARefusalAtTheProviderEndsTheSignInWithItsReason)
{
    const qsizetype grantsBefore = FServer->oauth().grants().size();
    try {
        OAuth2SignIn(
            FClient,
            [this](const QUrl &AUrl) {
                FPage.reset(FBrowser.get(QNetworkRequest(redirectWith(
                    AUrl,
                    QStringLiteral("error=access_denied&state=") + queryItem(AUrl, "state")))));
            },
            10000);
        ADD_FAILURE() << "signed in without a code";
    } catch (const EOAuth2Error &error) {
        EXPECT_EQ(error.message(), QStringLiteral("The sign-in was refused: access_denied"));
        EXPECT_FALSE(error.SignInAgain());
    }
    EXPECT_EQ(FServer->oauth().grants().size(), grantsBefore); // no code went to /token
}
