#include "StoreSettings.h"

#include "AppError.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>

TStoreSettings StoreSettings;

TStoreSettings ReadStoreSettings(const QSettings &AIni)
{
    TStoreSettings settings;
    const QString driver =
        AIni.value(QStringLiteral("Database/Driver")).toString().trimmed().toLower();
    if (driver == QLatin1String("postgresql")) {
        settings.Driver = TStoreDriver::PostgreSql;
    } else if (!driver.isEmpty() && driver != QLatin1String("sqlite")) {
        throw EAppError(QStringLiteral("unknown database driver: ") + driver);
    }
    settings.Connection = AIni.value(QStringLiteral("Database/Connection")).toString().trimmed();
    // A password written into the ini file would lie in plain text on every counter.
    static const QRegularExpression password(QStringLiteral("(^|\\s)password\\s*="),
                                             QRegularExpression::CaseInsensitiveOption);
    if (settings.Connection.contains(password))
        throw EAppError(QStringLiteral(
            "the connection string holds a password; use ~/.pgpass or a service file"));
    if (settings.Driver == TStoreDriver::PostgreSql && settings.Connection.isEmpty())
        throw EAppError(QStringLiteral("no connection string for the PostgreSQL database"));
    settings.Counter = AIni.value(QStringLiteral("Database/Counter")).toString().trimmed();
    if (settings.Counter.isEmpty())
        settings.Counter = QSysInfo::machineHostName();
    return settings;
}
