#pragma once

#include "ImapClient.h"
#include "UDmRecipe.h"
#include "UOAuth2.h"
#include "UPop3Client.h"

#include <QString>

#include <functional>

// What a login to the mailbox needs.
struct TMailboxLogin
{
    QString Host;
    quint16 Port = 0;
    TPop3Security Security = TPop3Security::ImplicitTls;
    QString User;
    QString Password; // not used with OAuth2
    TAuthMethod Method = TAuthMethod::Password;
    QString AccessToken{}; // with OAuth2
    bool Imap = false;
    QString Folder = QStringLiteral("INBOX"); // with IMAP
};

TMailboxLogin MailboxLoginOf(const TAppConfig &AConfig, const QString &AAccessToken);

// Connects and logs in with the password or, with OAuth2, the access token; a missing access
// token is refused before the server is contacted, the password is never tried instead.
// Throws EPop3Error.
void LogIn(TPop3Client &AClient, const TMailboxLogin &ALogin);
void LogIn(TImapClient &AClient, const TMailboxLogin &ALogin);
// The port connected to, for messages: POP3S takes 995 for 110.
quint16 EffectivePort(const TMailboxLogin &ALogin);

TOAuth2Client OAuth2ClientOf(const TOAuthSettings &AOAuth);
// Takes the tokens of a sign-in or a refresh into AOAuth.
void KeepTokens(TOAuthSettings &AOAuth, const TOAuth2Tokens &ATokens);
// Asks the provider for a new access token when AOAuth's is missing or about to run out.
// True when the refresh token changed, so that the caller stores it. Throws EOAuth2Error.
bool RefreshWhenDue(TOAuthSettings &AOAuth);

// Takes the tokens of a refresh into AppConfig and, when the refresh token is new, stores it:
// into the keyring first when there is one, without waiting for it. On the data module's
// thread.
void KeepRefreshedTokens(const TOAuthSettings &ARefreshed, bool ANewRefreshToken);
using TKeepRefreshedTokens = std::function<void(const TOAuthSettings &, bool ANewRefreshToken)>;

// The access token for a reception with AConfig: empty with the password. Refreshes it when
// due, on the calling thread, and hands the new tokens to AKeep (KeepRefreshedTokens, or a
// call of it on the data module's thread). A failure is thrown as EOAuth2Error:
// SignInAgain() when the provider no longer accepts the sign-in; otherwise the provider could
// not be reached, which counts as a failed connection and is told through AOnConnectFailed.
QString ReceptionAccessToken(TAppConfig &AConfig, const std::function<void()> &AOnConnectFailed,
                             const TKeepRefreshedTokens &AKeep);
