// The OAuth2 settings live in XOAuth, one row beside XConfig's. Client secret and refresh token
// are sealed like the password; the access token is never stored.
#include "PasswordProtection.h"
#include "UCmnFunc.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

namespace {

QString sealed(const QString &APlain, const QByteArray &AKey)
{
    // Nothing to hide in an empty value, and an empty column shows that no one signed in.
    return APlain.isEmpty() ? QString() : ProtectPassword(APlain, AKey);
}

} // namespace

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

void TDmRecipe::GetOAuthConfig()
{
    QSqlQuery &q = *SQLCmd;
    q.finish();
    if (!q.exec(QStringLiteral("SELECT * FROM XOAuth")))
        throw EAppError(q.lastError().text().trimmed());
    if (q.next()) {
        const QSqlRecord row = q.record();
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
        bool lost = false;
        const auto unsealed = [&lost](const QString &AStored) {
            std::optional<QString> plain;
            try {
                plain = UnprotectPassword(AStored, LoadOrCreatePasswordKey());
            } catch (const EAppError &e) {
                WriteLog(QStringLiteral("TDmRecipe.GetConfig:") + e.message());
            }
            lost = lost || !plain;
            return plain.value_or(QString());
        };
        o.ClientSecret = unsealed(text("ClientSecret"));
        o.RefreshToken = unsealed(text("RefreshToken"));
        o.AccessToken.clear();
        o.AccessTokenExpiresAt = {};
        // The other settings still load; a new sign-in (and the secret typed again) mends it.
        if (lost)
            WriteLog(QStringLiteral("TDmRecipe.GetConfig:保存されたOAuth2のトークンを読めません"));
    }
    q.finish();
    WriteOAuthLog(AppConfig.OAuth);
}

void TDmRecipe::WriteOAuthRow()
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
    const QByteArray key = LoadOrCreatePasswordKey(TDamagedKey::Replace);
    q.bindValue(QStringLiteral(":AuthMethod"), AuthMethodText(o.AuthMethod));
    q.bindValue(QStringLiteral(":Provider"), OAuthProviderText(o.Provider));
    q.bindValue(QStringLiteral(":Tenant"), o.Tenant);
    q.bindValue(QStringLiteral(":AuthorizeUrl"), o.AuthorizeUrl);
    q.bindValue(QStringLiteral(":TokenUrl"), o.TokenUrl);
    q.bindValue(QStringLiteral(":Scope"), o.Scope);
    q.bindValue(QStringLiteral(":ClientId"), o.ClientId);
    q.bindValue(QStringLiteral(":ClientSecret"), sealed(o.ClientSecret, key));
    q.bindValue(QStringLiteral(":RefreshToken"), sealed(o.RefreshToken, key));
    if (!q.exec())
        throw EAppError(q.lastError().text().trimmed());
    q.finish();
}

void TDmRecipe::SetOAuthConfig()
{
    RequireOpenDatabase();
    WriteInOneTransaction([this] { WriteOAuthRow(); });
}

void TDmRecipe::WriteInOneTransaction(const std::function<void()> &AWrite)
{
    if (!FConnection.transaction())
        throw EAppError(FConnection.lastError().text().trimmed());
    auto rollback = qScopeGuard([this] {
        SQLCmd->finish();
        FConnection.rollback();
    });
    AWrite();
    if (!FConnection.commit())
        throw EAppError(FConnection.lastError().text().trimmed());
    rollback.dismiss();
}
