#pragma once

#include "AppError.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>

// Where and as whom the program asks a provider for tokens.
struct TOAuth2Client
{
    QString AuthorizeUrl;
    QString TokenUrl;
    QString Scope;
    QString ClientId;
    // Empty for a public client; some providers give installed programs one nevertheless and
    // want it at the token endpoint.
    QString ClientSecret{};
};

struct TOAuth2Tokens
{
    QString AccessToken;
    QString RefreshToken;
    QDateTime ExpiresAt; // UTC

    // True when the access token is missing or runs out within a minute.
    bool NeedsRefresh(const QDateTime &ANowUtc) const;
};

// A failed sign-in or refresh. The message never holds a token or a code.
class EOAuth2Error : public EAppError
{
public:
    EOAuth2Error(const QString &AMessage, bool ASignInAgain)
        : EAppError(AMessage)
        , FSignInAgain(ASignInAgain)
    {
    }
    // The provider no longer accepts the grant (revoked, expired, password changed): only a
    // new sign-in helps. False for a failure that may pass (network, time-out).
    bool SignInAgain() const { return FSignInAgain; }

private:
    bool FSignInAgain;
};

// Authorization code flow with PKCE (S256) and a loopback redirect: listens on 127.0.0.1,
// hands the authorization URL to AOpenBrowser, waits up to ATimeoutMs for the browser to
// come back with the code, and exchanges it for tokens. Pending events run while it waits;
// AStopped, when given, ends the wait early (the user gave up).
TOAuth2Tokens OAuth2SignIn(const TOAuth2Client &AClient,
                           const std::function<void(const QUrl &)> &AOpenBrowser,
                           int ATimeoutMs = 300000, const std::function<bool()> &AStopped = {});

// A new access token for ARefreshToken, which stays unless the provider sends another.
TOAuth2Tokens OAuth2Refresh(const TOAuth2Client &AClient, const QString &ARefreshToken,
                            int ATimeoutMs = 30000);
