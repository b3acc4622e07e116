// The OAuth2 settings live in XOAuth, one row beside XConfig's. Client secret and refresh token
// are kept like the password; the access token is never stored.
#include "AppError.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

// Does nothing when the table is there. A new one has no row until WriteOAuthRow runs.
void TDmRecipe::AddOAuthTable()
{
    if (FConnection.tables().contains(QStringLiteral("XOAuth")))
        return;
    RunInOneTransaction("AddOAuthTable",
                        {"CREATE TABLE XOAuth ( AuthMethod TEXT, Provider TEXT, Tenant TEXT, "
                         "AuthorizeUrl TEXT, TokenUrl TEXT, Scope TEXT, ClientId TEXT, "
                         "ClientSecret TEXT, RefreshToken TEXT )"},
                        {});
}

// Without a row in XOAuth the settings already in AppConfig.OAuth stay as they are.
void TDmRecipe::GetOAuthConfig()
{
    QSqlQuery &q = *SQLCmd;
    q.finish();
    if (!q.exec(QStringLiteral("SELECT * FROM XOAuth")))
        throw EAppError(q.lastError().text().trimmed());
    if (q.next()) {
        const QSqlRecord row = q.record();
        // The record is a copy, so SQLCmd is free again before the secrets are loaded.
        q.finish();
        const auto text = [&row](const char *AColumn) {
            return row.value(QLatin1String(AColumn)).toString();
        };
        TOAuthSettings &o = AppConfig.OAuth;
        o.AuthMethod = AuthMethodOfText(text("AuthMethod"));
        o.Provider = OAuthProviderOfText(text("Provider"));
        o.Tenant = text("Tenant");
        o.AuthorizeUrl = text("AuthorizeUrl");
        o.TokenUrl = text("TokenUrl");
        o.Scope = text("Scope");
        o.ClientId = text("ClientId");
        // On a shared store this row's text can be a mere marker, so it goes through
        // OwnSecretColumn before LoadSecret gets it.
        o.ClientSecret = LoadSecret(
            TSecret::ClientSecret,
            OwnSecretColumn(TSecret::ClientSecret, "ClientSecret", text("ClientSecret")));
        o.RefreshToken = LoadSecret(
            TSecret::RefreshToken,
            OwnSecretColumn(TSecret::RefreshToken, "RefreshToken", text("RefreshToken")));
        // A token obtained under earlier settings must not outlive reading them anew.
        o.AccessToken.clear();
        o.AccessTokenExpiresAt = {};
    }
    q.finish();
    WriteOAuthLog(AppConfig.OAuth);
}

// The two secrets come as finished column texts, not from AppConfig.OAuth, because SetOAuthConfig
// passes markers on a shared store. The DELETE and INSERT need the caller's transaction, or a
// failed INSERT would lose the row.
void TDmRecipe::WriteOAuthRow(const QString &AClientSecret, const QString &ARefreshToken)
{
    QSqlQuery &q = *SQLCmd;
    q.finish();
    if (!q.exec(QStringLiteral("DELETE FROM XOAuth")))
        throw EAppError(q.lastError().text().trimmed());
    if (!q.prepare(QStringLiteral(
            "INSERT INTO XOAuth(AuthMethod, Provider, Tenant, AuthorizeUrl, TokenUrl, Scope, "
            "ClientId, ClientSecret, RefreshToken) VALUES(:AuthMethod, :Provider, :Tenant, "
            ":AuthorizeUrl, :TokenUrl, :Scope, :ClientId, :ClientSecret, :RefreshToken)")))
        throw EAppError(q.lastError().text().trimmed());
    const TOAuthSettings &o = AppConfig.OAuth;
    q.bindValue(QStringLiteral(":AuthMethod"), AuthMethodText(o.AuthMethod));
    q.bindValue(QStringLiteral(":Provider"), OAuthProviderText(o.Provider));
    q.bindValue(QStringLiteral(":Tenant"), o.Tenant);
    q.bindValue(QStringLiteral(":AuthorizeUrl"), o.AuthorizeUrl);
    q.bindValue(QStringLiteral(":TokenUrl"), o.TokenUrl);
    q.bindValue(QStringLiteral(":Scope"), o.Scope);
    q.bindValue(QStringLiteral(":ClientId"), o.ClientId);
    q.bindValue(QStringLiteral(":ClientSecret"), AClientSecret);
    q.bindValue(QStringLiteral(":RefreshToken"), ARefreshToken);
    if (!q.exec())
        throw EAppError(q.lastError().text().trimmed());
    q.finish();
}

void TDmRecipe::SetOAuthConfig()
{
    RequireOpenDatabase();
    const TSecretValues columns = SecretColumns();
    // With a client secret but no refresh token, a shared store's XOAuth gets the marker and an
    // empty text; recipe.db gets the columns unchanged.
    const TSecretValues shared = SharedSecretColumns(columns);
    WriteInOneTransaction([&] {
        WriteOAuthRow(shared[int(TSecret::ClientSecret)], shared[int(TSecret::RefreshToken)]);
        // The new tokens are this counter's own.
        if (IsShared())
            WriteCounterRow(columns);
    });
    // Reached only after the commit, since a failed write throws before it.
    StoredSecretColumns(columns);
}

// Runs AWrite and commits, or rolls back and lets the exception go on to the caller. AWrite must
// not begin a transaction of its own, as SQLite does not nest them.
void TDmRecipe::WriteInOneTransaction(const std::function<void()> &AWrite)
{
    // SQLite: the write lock is taken first. A transaction that reads before it writes would
    // fail at once with "database is locked" when another connection wrote in between, where
    // this waits its turn. The server's own locks serve the shared store.
    if (IsShared()) {
        if (!FConnection.transaction())
            throw EAppError(FConnection.lastError().text().trimmed());
    } else if (QSqlQuery begin(FConnection); !begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        throw EAppError(begin.lastError().text().trimmed());
    }
    // Set up only once the transaction has begun, so a failed begin rolls nothing back. SQLCmd is
    // finished first, so that its statement is no longer active during the rollback.
    auto rollback = qScopeGuard([this] {
        SQLCmd->finish();
        FConnection.rollback();
    });
    AWrite();
    // A failed commit can leave SQLite's transaction open. The guard is still armed here and ends
    // it.
    if (!FConnection.commit())
        throw EAppError(FConnection.lastError().text().trimmed());
    rollback.dismiss();
}
