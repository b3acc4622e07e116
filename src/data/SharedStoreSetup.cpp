#include "SharedStoreSetup.h"

#include "AppError.h"
#include "PasswordProtection.h"
#include "PostgresStore.h"
#include "UDmRecipe.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace {

[[noreturn]] void throwSqlError(const QSqlError &AError)
{
    throw EAppError(AError.text().trimmed());
}

void exec(QSqlQuery &AQuery)
{
    if (!AQuery.exec())
        throwSqlError(AQuery.lastError());
}

void prepare(QSqlQuery &AQuery, const QString &AStatement)
{
    if (!AQuery.prepare(AStatement))
        throwSqlError(AQuery.lastError());
}

// The statements of the schema file, without its comment lines.
QStringList schemaStatements()
{
    QFile schema(QStringLiteral(":/sql/recipe.postgresql.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        throw EAppError(QStringLiteral("the schema of the shared store is missing"));
    QString text;
    for (const QString &line : QString::fromUtf8(schema.readAll()).split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QLatin1String("--")))
            text += line + QLatin1Char('\n');
    }
    // A ";" inside a $$-quoted function body belongs to the body.
    QStringList statements;
    QString statement;
    bool inBody = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.mid(i, 2) == QLatin1String("$$")) {
            inBody = !inBody;
            statement += QLatin1String("$$");
            ++i;
        } else if (text[i] == QLatin1Char(';') && !inBody) {
            if (!statement.trimmed().isEmpty())
                statements << statement.trimmed();
            statement.clear();
        } else {
            statement += text[i];
        }
    }
    if (!statement.trimmed().isEmpty())
        statements << statement.trimmed();
    return statements;
}

// Runs ARow for each row of ATable in recipe.db, in AOrder; nothing when the file has no such
// table (a database from before it was added).
void forEachRow(QSqlDatabase &ASource, const QString &ATable, const QString &AOrder,
                const std::function<void(const QSqlRecord &)> &ARow)
{
    if (!ASource.tables().contains(ATable))
        return;
    QSqlQuery query(ASource);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT * FROM ") + ATable + AOrder))
        throwSqlError(query.lastError());
    while (query.next())
        ARow(query.record());
    if (query.lastError().isValid())
        throwSqlError(query.lastError());
}

// Qt binds an empty text or byte array that is null as NULL; an empty page or text of
// recipe.db must stay empty.
QVariant notNullUnlessNull(const QSqlRecord &ARow, int AColumn)
{
    const QVariant value = ARow.value(AColumn);
    if (ARow.isNull(AColumn))
        return value;
    if (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull())
        return QByteArray("");
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QStringLiteral("");
    return value;
}

// The columns of recipe.db's tables that the import copies: the program's own. Only these names
// go into a statement on the shared store. A column added to recipe.sql belongs here too, or
// the import refuses every recipe.db that has it.
const std::pair<const char *, const char *> OwnColumns[] = {
    {"TRecipe",
     "ReceiveDate No ReceiveTime HospitalName ArrivalTimeFlag RecipeCount GenericFlag "
     "PrintFlag StatusFlag ImageSpinStatus MessageId FromAddress SenderAuth SenderFlag"},
    {"TRecipeImage", "ReceiveDate No PageNo FileName RecipeImage"},
    {"TKnownSender", "HospitalName FromAddress RegisterDate"},
    {"TReceivedMessage", "MessageId ReceiveDate"},
    {"XConfig",
     "EMail Pop3Server Pop3Protocol Pop3PortNo UserId Password MailLeaveFlag "
     "MailExpireDays MailReceiveInterval AutoPrintFlag OutputPrinterName "
     "AutoDisplayFlag AutoProcessFlag ImageSpinFlag DataExpireDays"},
    {"XOAuth",
     "AuthMethod Provider Tenant AuthorizeUrl TokenUrl Scope ClientId ClientSecret "
     "RefreshToken"},
    {"XSenderCheck", "Provider AuthservId HoldUnconfirmedPrint"},
    {"XImap", "Folder"},
};

QStringList ownColumns(const QString &ATable)
{
    for (const auto &[table, columns] : OwnColumns) {
        if (ATable == QLatin1String(table))
            return QString::fromLatin1(columns).split(QLatin1Char(' '));
    }
    throw EAppError(QStringLiteral("no columns to import for ") + ATable);
}

// A column that is none of the program's stops the import before the shared store is touched:
// recipe.db is another's file, or damaged.
void checkColumns(const QSqlDatabase &ASource)
{
    const QStringList tables = ASource.tables();
    for (const auto &table : OwnColumns) {
        const QString name = QLatin1String(table.first);
        if (!tables.contains(name))
            continue;
        const QStringList own = ownColumns(name);
        const QSqlRecord record = ASource.record(name);
        for (int i = 0; i < record.count(); ++i) {
            if (!own.contains(record.fieldName(i), Qt::CaseInsensitive))
                throw EAppError(QStringLiteral("recipe.db's table ") + name
                                + QStringLiteral(" has a column that is none of the program's, so "
                                                 "nothing was imported: ")
                                + record.fieldName(i));
        }
    }
}

// Inserts one row of recipe.db's table into the store's table of the same name: the program's
// columns that the row has (an older recipe.db lacks some); AOverride replaces the values of
// some columns.
int insertRow(QSqlDatabase &ATarget, const QString &ATable, const QSqlRecord &ARow,
              const QString &AConflict = {}, const QVariantMap &AOverride = {})
{
    QStringList columns;
    QStringList parameters;
    QVariantList values;
    for (const QString &column : ownColumns(ATable)) {
        const int at = ARow.indexOf(column);
        if (at < 0)
            continue;
        columns << column;
        parameters << QStringLiteral(":c%1").arg(parameters.size());
        values << (AOverride.contains(column) ? AOverride.value(column)
                                              : notNullUnlessNull(ARow, at));
    }
    QSqlQuery insert(ATarget);
    prepare(insert,
            QStringLiteral("INSERT INTO %1(%2) VALUES(%3) %4")
                .arg(ATable, columns.join(QLatin1Char(',')), parameters.join(QLatin1Char(',')),
                     AConflict));
    for (qsizetype i = 0; i < parameters.size(); ++i)
        insert.bindValue(parameters[i], values[i]);
    exec(insert);
    return insert.numRowsAffected();
}

int countOf(QSqlDatabase &ADatabase, const QString &AStatement, const QVariantMap &AParams)
{
    QSqlQuery query(ADatabase);
    prepare(query, AStatement);
    for (auto it = AParams.begin(); it != AParams.end(); ++it)
        query.bindValue(it.key(), it.value());
    exec(query);
    return query.next() ? query.value(0).toInt() : 0;
}

void importRecipes(QSqlDatabase &ASource, QSqlDatabase &ATarget, TSharedStoreImport &AResult)
{
    forEachRow(
        ASource, QStringLiteral("TRecipe"), QStringLiteral(" ORDER BY ReceiveDate, No"),
        [&](const QSqlRecord &ARow) {
            const QVariantMap key{
                {QStringLiteral(":d"), ARow.value(QStringLiteral("ReceiveDate"))},
                {QStringLiteral(":n"), ARow.value(QStringLiteral("No"))},
                {QStringLiteral(":m"), ARow.value(QStringLiteral("MessageId"))},
                {QStringLiteral(":t"), ARow.value(QStringLiteral("ReceiveTime"))}};
            // Taken by an earlier run of the import.
            if (countOf(ATarget,
                        QStringLiteral("SELECT COUNT(*) FROM TRecipe WHERE ReceiveDate = :d AND "
                                       "MessageId IS NOT DISTINCT FROM :m AND ReceiveTime IS "
                                       "NOT DISTINCT FROM :t"),
                        key)
                > 0)
                return;
            int no = ARow.value(QStringLiteral("No")).toInt();
            if (countOf(ATarget,
                        QStringLiteral("SELECT COUNT(*) FROM TRecipe WHERE ReceiveDate = :d AND "
                                       "No = :n"),
                        key)
                > 0)
                no = countOf(ATarget,
                             QStringLiteral("SELECT COALESCE(MAX(No), 0) + 1 FROM TRecipe WHERE "
                                            "ReceiveDate = :d"),
                             key);
            insertRow(ATarget, QStringLiteral("TRecipe"), ARow, {}, {{QStringLiteral("No"), no}});
            ++AResult.Recipes;

            QSqlQuery pages(ASource);
            pages.setForwardOnly(true);
            prepare(pages,
                    QStringLiteral("SELECT * FROM TRecipeImage WHERE ReceiveDate = :d AND "
                                   "No = :n ORDER BY PageNo"));
            pages.bindValue(QStringLiteral(":d"), key.value(QStringLiteral(":d")));
            pages.bindValue(QStringLiteral(":n"), key.value(QStringLiteral(":n")));
            exec(pages);
            while (pages.next()) {
                insertRow(ATarget, QStringLiteral("TRecipeImage"), pages.record(), {},
                          {{QStringLiteral("No"), no}});
                ++AResult.Pages;
            }
            if (pages.lastError().isValid())
                throwSqlError(pages.lastError());
        });
}

// The secret columns of the settings rows, as SecretOf names them.
const std::pair<const char *, TSecret> SettingsSecrets[] = {
    {"Password", TSecret::Password},
    {"ClientSecret", TSecret::ClientSecret},
    {"RefreshToken", TSecret::RefreshToken},
};

// A shared row keeps no secret, only the mark that each counter keeps its own.
QVariantMap withoutSecrets(const QSqlRecord &ARow)
{
    QVariantMap marks;
    for (const auto &[column, secret] : SettingsSecrets) {
        if (ARow.contains(QLatin1String(column))
            && !ARow.value(QLatin1String(column)).toString().isEmpty())
            marks.insert(QLatin1String(column), TSecretStore::CounterMarker);
    }
    return marks;
}

// A secret of recipe.db as the importing counter's row keeps it: a plain one, or one that this
// user's key file opens, sealed with the mailbox that recipe.db names for it; a keyring entry
// as it is, bound when the counter first reads it; one that cannot be opened as it is, for the
// counter to ask for again.
QString counterSecret(const QString &AColumn, const TSecretBinding &ABinding)
{
    if (AColumn == TSecretStore::CounterMarker)
        return {};
    if (AColumn.isEmpty() || AColumn.startsWith(TSecretStore::KeyringMarker))
        return AColumn;
    std::optional<QString> opened = AColumn;
    if (IsSealedPassword(AColumn)) {
        try {
            opened = UnprotectPassword(AColumn, LoadOrCreatePasswordKey());
        } catch (const EAppError &) {
            opened.reset();
        }
    }
    if (!opened || SecretOfEnvelope(*opened))
        return AColumn;
    return ProtectPassword(SecretEnvelope({ABinding, *opened}),
                           LoadOrCreatePasswordKey(TDamagedKey::Replace));
}

// The importing counter's own row: its printer and the rest as recipe.db had them, and the
// secrets. A counter that has a row keeps it.
void moveSecretsToCounter(QSqlDatabase &ATarget, const QString &ACounter, const QSqlRecord &AConfig,
                          const QSqlRecord &AOAuth)
{
    TAppConfig mailbox;
    mailbox.Pop3Server = AConfig.value(QStringLiteral("Pop3Server")).toString();
    mailbox.Pop3Protocol =
        Pop3ProtocolOfText(AConfig.value(QStringLiteral("Pop3Protocol")).toString());
    mailbox.Pop3PortNo = AConfig.value(QStringLiteral("Pop3PortNo")).toInt();
    mailbox.UserId = AConfig.value(QStringLiteral("UserId")).toString();
    mailbox.OAuth.TokenUrl = AOAuth.value(QStringLiteral("TokenUrl")).toString();
    QSqlQuery insert(ATarget);
    prepare(insert,
            QStringLiteral("INSERT INTO XCounterConfig(Counter, OutputPrinterName, AutoPrintFlag, "
                           "AutoDisplayFlag, ImageSpinFlag, Password, ClientSecret, RefreshToken) "
                           "VALUES(:Counter, :OutputPrinterName, :AutoPrintFlag, "
                           ":AutoDisplayFlag, :ImageSpinFlag, :Password, :ClientSecret, "
                           ":RefreshToken) ON CONFLICT (Counter) DO NOTHING"));
    insert.bindValue(QStringLiteral(":Counter"), ACounter);
    for (const char *column :
         {"OutputPrinterName", "AutoPrintFlag", "AutoDisplayFlag", "ImageSpinFlag"})
        insert.bindValue(QLatin1Char(':') + QLatin1String(column),
                         AConfig.value(QLatin1String(column)));
    for (const auto &[column, secret] : SettingsSecrets) {
        const QSqlRecord &row = secret == TSecret::Password ? AConfig : AOAuth;
        insert.bindValue(
            QLatin1Char(':') + QLatin1String(column),
            counterSecret(row.value(QLatin1String(column)).toString(), BindingOf(mailbox, secret)));
    }
    exec(insert);
}

} // namespace

TSharedStoreImport SetUpSharedStore(const QString &AConnection, const QString &ASqliteFile,
                                    const QString &ACounter)
{
    TSharedStoreImport result;
    const QString targetName = QStringLiteral("setup-") + QUuid::createUuid().toString();
    const QString sourceName = QStringLiteral("import-") + QUuid::createUuid().toString();
    {
        QSqlDatabase target = OpenPostgreSql(targetName, AConnection);
        QSqlDatabase source;
        if (QFileInfo::exists(ASqliteFile)) {
            source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), sourceName);
            // Read as it is: the import never changes recipe.db.
            source.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"));
            source.setDatabaseName(QStringLiteral("file:") + ASqliteFile
                                   + QStringLiteral("?mode=ro"));
            if (!source.open())
                throwSqlError(source.lastError());
            checkColumns(source);
        }
        if (!target.transaction())
            throwSqlError(target.lastError());
        try {
            QSqlQuery query(target);
            // Two set-ups at once take turns; a second run's notices of tables that exist say
            // nothing worth showing.
            for (const char *statement : {"SELECT pg_advisory_xact_lock(hashtext('setup'))",
                                          "SET LOCAL client_min_messages = warning"}) {
                if (!query.exec(QLatin1String(statement)))
                    throwSqlError(query.lastError());
            }
            for (const QString &statement : schemaStatements()) {
                if (!query.exec(statement))
                    throwSqlError(query.lastError());
            }
            if (source.isOpen()) {
                importRecipes(source, target, result);
                forEachRow(source, QStringLiteral("TKnownSender"), {}, [&](const QSqlRecord &ARow) {
                    result.Senders += insertRow(target, QStringLiteral("TKnownSender"), ARow,
                                                QStringLiteral("ON CONFLICT DO NOTHING"));
                });
                forEachRow(source, QStringLiteral("TReceivedMessage"), {},
                           [&](const QSqlRecord &ARow) {
                               insertRow(target, QStringLiteral("TReceivedMessage"), ARow,
                                         QStringLiteral("ON CONFLICT DO NOTHING"));
                           });
                // A recipe.db from before the table of received Message-IDs.
                if (!query.exec(QStringLiteral(
                        "INSERT INTO TReceivedMessage(MessageId, ReceiveDate) SELECT MessageId, "
                        "MIN(ReceiveDate) FROM TRecipe WHERE MessageId IS NOT NULL GROUP BY "
                        "MessageId ON CONFLICT DO NOTHING")))
                    throwSqlError(query.lastError());
                // The settings are one row each: taken only into a table that has none.
                std::map<QString, QSqlRecord> settings;
                for (const char *table : {"XConfig", "XOAuth", "XSenderCheck", "XImap"}) {
                    const QString name = QLatin1String(table);
                    if (countOf(target, QStringLiteral("SELECT COUNT(*) FROM ") + name, {}) > 0)
                        continue;
                    forEachRow(source, name, {}, [&](const QSqlRecord &ARow) {
                        insertRow(target, name, ARow, {}, withoutSecrets(ARow));
                        settings[name] = ARow;
                        result.Settings = true;
                    });
                }
                if (settings.count(QStringLiteral("XConfig")) > 0)
                    moveSecretsToCounter(
                        target, ACounter.isEmpty() ? QSysInfo::machineHostName() : ACounter,
                        settings[QStringLiteral("XConfig")], settings[QStringLiteral("XOAuth")]);
            }
            if (!target.commit())
                throwSqlError(target.lastError());
        } catch (...) {
            target.rollback();
            throw;
        }
    }
    QSqlDatabase::removeDatabase(sourceName);
    QSqlDatabase::removeDatabase(targetName);
    return result;
}
