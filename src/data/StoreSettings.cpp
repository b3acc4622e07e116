/*
 * Turns the ini file's database section into checked settings, and splits a libpq connection
 * string into its keyword and value pairs. ReadStoreSettings runs the connection string through
 * ConnectionSettings purely as a check and keeps the text itself. Both report bad input by
 * throwing EAppError, so a caller gets complete settings or none.
 */
#include "StoreSettings.h"

#include "AppError.h"

#include <QSettings>
#include <QSysInfo>

#include <libpq-fe.h>

#include <memory>

TStoreSettings StoreSettings;

std::vector<TConnectionSetting> ConnectionSettings(const QString &AConnection)
{
    // Qt's driver turns every ';' into a space before libpq reads the string: what is checked
    // here must be what connects.
    QString text = AConnection;
    text.replace(QLatin1Char(';'), QLatin1Char(' '));
    char *error = nullptr;
    // libpq allocates the option array, and the deleter returns it to libpq on every way out,
    // including the password throw below.
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
        PQconninfoParse(text.toUtf8().constData(), &error), &PQconninfoFree);
    if (!parsed) {
        const QString why =
            error ? QString::fromUtf8(error).trimmed() : QStringLiteral("no memory");
        // The message is copied into why first, because this frees its buffer.
        PQfreemem(error);
        throw EAppError(QStringLiteral("the connection string cannot be read: ") + why);
    }
    std::vector<TConnectionSetting> settings;
    // The array ends with an entry whose keyword is null. "host=db1;dbname=rx" gives the pairs
    // host/db1 and dbname/rx.
    for (const PQconninfoOption *option = parsed.get(); option->keyword; ++option) {
        // PQconninfoParse fills in no defaults, so a null value marks a keyword the string does
        // not set.
        if (!option->val)
            continue;
        // A password written into the ini file would lie in plain text on every counter.
        if (qstrcmp(option->keyword, "password") == 0)
            throw EAppError(QStringLiteral(
                "the connection string holds a password; use ~/.pgpass or a service file"));
        settings.emplace_back(QString::fromUtf8(option->keyword), QString::fromUtf8(option->val));
    }
    return settings;
}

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
    // Qt's ini format reads a value with commas (host=db1,db2) as a list.
    settings.Connection = AIni.value(QStringLiteral("Database/Connection"))
                              .toStringList()
                              .join(QLatin1Char(','))
                              .trimmed();
    // Called for its exceptions only. A connection string is checked even when the driver is
    // SQLite, so a bad one stops the reading there too.
    if (!settings.Connection.isEmpty())
        ConnectionSettings(settings.Connection);
    if (settings.Driver == TStoreDriver::PostgreSql && settings.Connection.isEmpty())
        throw EAppError(QStringLiteral("no connection string for the PostgreSQL database"));
    settings.Counter = AIni.value(QStringLiteral("Database/Counter")).toString().trimmed();
    if (settings.Counter.isEmpty())
        settings.Counter = QSysInfo::machineHostName();
    return settings;
}
