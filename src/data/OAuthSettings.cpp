#include "OAuthSettings.h"

#include "UCmnLog.h"

#include <QStringList>

namespace {

const QStringList ProviderTexts = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};

} // namespace

QString AuthMethodText(TAuthMethod AMethod)
{
    return AMethod == TAuthMethod::OAuth2 ? QStringLiteral("1") : QStringLiteral("0");
}

TAuthMethod AuthMethodOfText(const QString &AText)
{
    return AText == QLatin1String("1") ? TAuthMethod::OAuth2 : TAuthMethod::Password;
}

QString OAuthProviderText(TOAuthProvider AProvider)
{
    return ProviderTexts[int(AProvider)];
}

TOAuthProvider OAuthProviderOfText(const QString &AText)
{
    const qsizetype index = ProviderTexts.indexOf(AText);
    return index < 0 ? TOAuthProvider::Other : TOAuthProvider(index);
}

QString OAuthProviderName(TOAuthProvider AProvider)
{
    switch (AProvider) {
    case TOAuthProvider::Microsoft365:
        return QStringLiteral("Microsoft 365");
    case TOAuthProvider::Google:
        return QStringLiteral("Google");
    case TOAuthProvider::Other:
        break;
    }
    return QStringLiteral("その他");
}

void WriteOAuthLog(const TOAuthSettings &AOAuth)
{
    // A password user's blocks stay the sixteen lines they always were.
    if (AOAuth.AuthMethod != TAuthMethod::OAuth2)
        return;
    WriteLog(QStringLiteral("　認証:OAuth2"));
    WriteLog(QStringLiteral("　OAuth2プロバイダ:") + OAuthProviderName(AOAuth.Provider));
}
