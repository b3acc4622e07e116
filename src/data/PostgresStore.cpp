#include "PostgresStore.h"

#include "AppError.h"
#include "RecipeRows.h"
#include "StoreSettings.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

#include <libpq-fe.h>

#include <algorithm>
#include <array>

namespace {

[[noreturn]] void throwSqlError(const QSqlError &AError)
{
    throw EAppError(AError.text().trimmed());
}

// A value as libpq reads it between quotes in a keyword=value string.
QString quoted(QString AValue)
{
    AValue.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    AValue.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + AValue + QLatin1Char('\'');
}

// The keyword=value string Qt's driver hands to libpq: the settings of AConnection (a URI
// too) over the program's defaults, every value quoted. A server that does not answer must not
// hold the window for long, neither at the connection nor when its host vanishes halfway
// through a statement (unanswered data, or silence while a reply is awaited).
QString connectOptions(const QString &AConnection)
{
    std::vector<TConnectionSetting> settings = {
        {QStringLiteral("connect_timeout"), QStringLiteral("5")},
        {QStringLiteral("tcp_user_timeout"), QStringLiteral("10000")},
        {QStringLiteral("keepalives_idle"), QStringLiteral("10")},
        {QStringLiteral("keepalives_interval"), QStringLiteral("3")},
        {QStringLiteral("keepalives_count"), QStringLiteral("3")},
        {QStringLiteral("application_name"), QStringLiteral("pelloranti")},
    };
    // The session's options keep the string's own, with this process's mark added.
    QString options = QStringLiteral("-c pelloranti.counter=") + CounterTag();
    for (const auto &[keyword, value] : ConnectionSettings(AConnection)) {
        if (keyword == QLatin1String("options")) {
            options = value + QLatin1Char(' ') + options;
            continue;
        }
        const auto set = std::find_if(settings.begin(), settings.end(), [&](const auto &ADefault) {
            return ADefault.first == keyword;
        });
        if (set != settings.end())
            set->second = value;
        else
            settings.emplace_back(keyword, value);
    }
    settings.emplace_back(QStringLiteral("options"), options);
    QStringList pairs;
    for (const auto &[keyword, value] : settings)
        pairs << keyword + QLatin1Char('=') + quoted(value);
    return pairs.join(QLatin1Char(' '));
}

} // namespace

QSqlDatabase AddPostgreSql(const QString &AName, const QString &AConnection)
{
    // Read first: a string that cannot be used leaves no connection behind.
    const QString options = connectOptions(AConnection);
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), AName);
    if (!database.isValid())
        throw EAppError(QStringLiteral("Qt's PostgreSQL driver is not installed"));
    database.setConnectOptions(options);
    return database;
}

QSqlDatabase OpenPostgreSql(const QString &AName, const QString &AConnection)
{
    QSqlDatabase database = AddPostgreSql(AName, AConnection);
    if (!database.open())
        throwSqlError(database.lastError());
    return database;
}

const QString &CounterTag()
{
    static const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return tag;
}

bool PostgreSqlConnectionLost(const QSqlDatabase &ADatabase)
{
    const QVariant handle = ADatabase.driver() ? ADatabase.driver()->handle() : QVariant();
    // Qt's driver hands it out under the name of libpq's struct behind PGconn.
    const QByteArray type(handle.typeName());
    if (type != "pg_conn*" && type != "PGconn*")
        return true;
    const auto *connection = *static_cast<PGconn *const *>(handle.constData());
    return !connection || PQstatus(connection) == CONNECTION_BAD;
}

void StorePageBytes(QSqlQuery &AQuery, QByteArray ABytes)
{
    // Qt binds a null byte array as NULL; an empty page is stored empty, as recipe.db does.
    if (ABytes.isNull())
        ABytes = QByteArray("");
    AQuery.bindValue(QStringLiteral(":RecipeImage"), ABytes);
    if (!AQuery.exec())
        throwSqlError(AQuery.lastError());
}

std::vector<std::unique_ptr<TGridData>>
ReadRecipeRowsByQuery(const QSqlDatabase &ADatabase, const QString &AStatement,
                      const std::vector<std::pair<QString, QString>> &AParams)
{
    QSqlQuery query(ADatabase);
    query.setForwardOnly(true);
    if (!query.prepare(AStatement))
        throwSqlError(query.lastError());
    for (const auto &[name, value] : AParams)
        query.bindValue(name, value);
    if (!query.exec())
        throwSqlError(query.lastError());

    // Column positions by name (the server folds them to lower case), looked up once.
    const QSqlRecord record = query.record();
    std::array<int, rcColumnCount> at;
    for (int c = 0; c < rcColumnCount; ++c) {
        at[c] = record.indexOf(QLatin1String(RecipeColumnNames[c]));
        if (at[c] < 0)
            throw EAppError(QStringLiteral("no column ") + QLatin1String(RecipeColumnNames[c]));
    }
    std::vector<std::unique_ptr<TGridData>> rows;
    while (query.next()) {
        FillRecipeRow(
            *rows.emplace_back(std::make_unique<TGridData>()),
            [&](int c) { return query.value(at[c]).toString(); },
            [&](int c) { return query.value(at[c]).toInt(); });
    }
    if (query.lastError().isValid())
        throwSqlError(query.lastError());
    return rows;
}

bool TryLockMailbox(const QSqlDatabase &ADatabase, const QString &AMailbox)
{
    // The two-key form keeps these locks apart from the one-key ones the store takes elsewhere.
    QSqlQuery query(ADatabase);
    if (!query.prepare(QStringLiteral("SELECT pg_try_advisory_lock(1, hashtext(:Mailbox))")))
        throwSqlError(query.lastError());
    query.bindValue(QStringLiteral(":Mailbox"), AMailbox);
    if (!query.exec() || !query.next())
        throwSqlError(query.lastError());
    return query.value(0).toBool();
}
