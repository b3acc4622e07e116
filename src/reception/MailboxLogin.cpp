/*
 * Builds a login from the settings, connects a POP3 or IMAP client with it and keeps the OAuth2
 * tokens current. ReceptionAccessToken refreshes the tokens when due and passes new ones to its
 * callback; the token it returns can go into MailboxLoginOf, whose result LogIn uses.
 */
#include "MailboxLogin.h"

#include "MailboxSecurity.h"
#include "UCmnLog.h"

TMailboxLogin MailboxLoginOf(const TAppConfig &AConfig, const QString &AAccessToken)
{
    // The values follow the field order of TMailboxLogin. Several neighbours are strings, so a
    // swapped pair would still compile.
    return {AConfig.Pop3Server,
            quint16(AConfig.Pop3PortNo),
            Pop3SecurityOf(AConfig.Pop3Protocol),
            AConfig.UserId,
            AConfig.Password,
            AConfig.OAuth.AuthMethod,
            AAccessToken,
            IsImapProtocol(AConfig.Pop3Protocol),
            AConfig.ImapFolder};
}

namespace {

// One body serves both clients, which need only share the names and parameters of Connect and
// ConnectWithToken.
template<typename TClient>
void LogInWith(TClient &AClient, const TMailboxLogin &ALogin)
{
    if (ALogin.Method == TAuthMethod::Password) {
        AClient.Connect(ALogin.Host, ALogin.Port, ALogin.Security, ALogin.User, ALogin.Password);
        return;
    }
    if (ALogin.AccessToken.isEmpty())
        throw EPop3Error(QStringLiteral("No OAuth2 access token"), TPop3FailureKind::LoginRefused);
    AClient.ConnectWithToken(ALogin.Host, ALogin.Port, ALogin.Security, ALogin.User,
                             ALogin.AccessToken);
}

} // namespace

void LogIn(TPop3Client &AClient, const TMailboxLogin &ALogin)
{
    LogInWith(AClient, ALogin);
}

void LogIn(TImapClient &AClient, const TMailboxLogin &ALogin)
{
    LogInWith(AClient, ALogin);
}

quint16 EffectivePort(const TMailboxLogin &ALogin)
{
    return ALogin.Imap ? ALogin.Port : Pop3EffectivePort(ALogin.Security, ALogin.Port);
}

TOAuth2Client OAuth2ClientOf(const TOAuthSettings &AOAuth)
{
    return {AOAuth.AuthorizeUrl, AOAuth.TokenUrl, AOAuth.Scope, AOAuth.ClientId,
            AOAuth.ClientSecret};
}

void KeepTokens(TOAuthSettings &AOAuth, const TOAuth2Tokens &ATokens)
{
    // All three change together, so that the expiry belongs to the access token held. The old
    // refresh token is overwritten even by an empty one.
    AOAuth.AccessToken = ATokens.AccessToken;
    AOAuth.AccessTokenExpiresAt = ATokens.ExpiresAt;
    AOAuth.RefreshToken = ATokens.RefreshToken;
}

bool RefreshWhenDue(TOAuthSettings &AOAuth)
{
    // Copied before the refresh overwrites AOAuth, for the comparison at the end: if the provider
    // returns the same refresh token, the result is false although the access token is new.
    const TOAuth2Tokens held{AOAuth.AccessToken, AOAuth.RefreshToken, AOAuth.AccessTokenExpiresAt};
    if (!held.NeedsRefresh(QDateTime::currentDateTimeUtc()))
        return false;
    KeepTokens(AOAuth, OAuth2Refresh(OAuth2ClientOf(AOAuth), AOAuth.RefreshToken));
    return AOAuth.RefreshToken != held.RefreshToken;
}

void KeepRefreshedTokens(const TOAuthSettings &ARefreshed, bool ANewRefreshToken)
{
    KeepTokens(AppConfig.OAuth,
               {ARefreshed.AccessToken, ARefreshed.RefreshToken, ARefreshed.AccessTokenExpiresAt});
    if (!ANewRefreshToken || !DmRecipe)
        return;
    // The provider may already have dropped the old one: the next start needs this.
    // The keyring takes it first; the reception does not wait for it.
    DmRecipe->StoreSecrets(AppConfig, DmRecipe, [] {
        // Caught here because this may run after KeepRefreshedTokens has returned; the new tokens
        // stay in AppConfig even if storing them fails.
        try {
            DmRecipe->SetOAuthConfig();
        } catch (const EAppError &e) {
            WriteLog(QStringLiteral("TDmRecipe.SetOAuthConfig:") + e.message());
        }
    });
}

QString ReceptionAccessToken(TAppConfig &AConfig, const std::function<void()> &AOnConnectFailed,
                             const TKeepRefreshedTokens &AKeep)
{
    if (AConfig.OAuth.AuthMethod != TAuthMethod::OAuth2)
        return {};
    try {
        // RefreshWhenDue also returns false after a refresh that kept the refresh token, so a
        // changed expiry is what shows that there are new tokens to keep.
        const QDateTime heldUntil = AConfig.OAuth.AccessTokenExpiresAt;
        const bool newRefreshToken = RefreshWhenDue(AConfig.OAuth);
        if (AConfig.OAuth.AccessTokenExpiresAt != heldUntil)
            AKeep(AConfig.OAuth, newRefreshToken);
    } catch (const EOAuth2Error &e) {
        if (!e.SignInAgain() && AOnConnectFailed)
            AOnConnectFailed();
        // Thrown on in both cases, so no reception goes ahead with an outdated token.
        throw;
    }
    return AConfig.OAuth.AccessToken;
}
