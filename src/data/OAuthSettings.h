#pragma once

#include <QDateTime>
#include <QString>

// How the program logs in to the mailbox. Column text "0" and "1"; anything else is a password.
enum class TAuthMethod {
    Password,
    OAuth2,
};

// Whose sign-in service issues the tokens. Column text "0", "1", "2"; anything else is Other,
// which keeps the endpoints as they were typed.
enum class TOAuthProvider {
    Microsoft365,
    Google,
    Other,
};

// The OAuth2 side of the settings, stored in XOAuth next to the settings row so that the row's
// statements stay as they are.
struct TOAuthSettings
{
    TAuthMethod AuthMethod = TAuthMethod::Password;
    TOAuthProvider Provider = TOAuthProvider::Microsoft365;
    QString Tenant;
    QString AuthorizeUrl;
    QString TokenUrl;
    QString Scope;
    QString ClientId;
    QString ClientSecret; // plain in memory; protected in the database
    QString RefreshToken; // plain in memory; protected in the database
    // Kept in memory only: it lives an hour or so, and a start refreshes it.
    QString AccessToken;
    QDateTime AccessTokenExpiresAt; // UTC

    bool operator==(const TOAuthSettings &) const = default;
};

QString AuthMethodText(TAuthMethod AMethod);
TAuthMethod AuthMethodOfText(const QString &AText);
QString OAuthProviderText(TOAuthProvider AProvider);
TOAuthProvider OAuthProviderOfText(const QString &AText);
// As the dialog and the log name it: "Microsoft 365", "Google", "その他".
QString OAuthProviderName(TOAuthProvider AProvider);

// The lines the settings blocks of the log add for an OAuth2 sign-in: the choice and the
// provider, never a token, secret or endpoint. Nothing for a password sign-in.
void WriteOAuthLog(const TOAuthSettings &AOAuth);
