// OAuth2 sign-in, refresh and login end to end, without the internet: the test's provider
// plays the authorization and token endpoints and the token check Dovecot asks.
#include "DovecotServer.h"
#include "UOAuth2.h"
#include "UPop3Client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

namespace {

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
