#include "LocalHost.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QUrl>

bool IsLocalHost(const QString &AHost)
{
    const QString host = AHost.trimmed();
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
        || host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0
        || QHostAddress(host).isLoopback();
}

bool IsSecureEndpoint(const QUrl &AUrl)
{
    if (!AUrl.isValid() || AUrl.host().isEmpty())
        return false;
    const QString scheme = AUrl.scheme().toLower();
    return scheme == QLatin1String("https")
        || (scheme == QLatin1String("http") && IsLocalHost(AUrl.host()));
}
