#include "UDmRecipe.h"

#include "PlainIniFormat.h"
#include "PostgresStore.h"
#include "StoreDialect.h"
#include "UCmnFunc.h"
#include "UCmnLog.h"
#include "WallClock.h"

#include <QDate>
#include <QDir>
#include <QSettings>
#include <QSqlError>
#include <QStandardPaths>
#include <QVariant>

TDmRecipe *DmRecipe = nullptr;
TAppConfig AppConfig;
QSettings *AppIniFile = nullptr;
QString AppPath;
QString AppName;
QString ImageRootPath;

namespace {

QString sqlMessage(const QSqlError &error)
{
    return error.text().trimmed();
}

} // namespace

TDmRecipe::TDmRecipe(QObject *parent)
    : QObject(parent)
{
    DmRecipe = this;
    DataModuleCreate();
}

TDmRecipe::TDmRecipe(TThreadConnection, QObject *parent)
    : QObject(parent)
    , FOwnsUnitValues(false)
{
    try {
        OpenConnection();
    } catch (const std::exception &e) {
        SQLCmd.reset();
        WriteLog(QStringLiteral("TDmRecipe.DataModuleCreate:") + QString::fromUtf8(e.what()));
    }
}

TDmRecipe::~TDmRecipe()
{
    if (FOwnsUnitValues)
        DataModuleDestroy();
    SQLCmd.reset();
    FConnection = QSqlDatabase();
    QSqlDatabase::removeDatabase(FConnectionName);
    if (DmRecipe == this)
        DmRecipe = nullptr;
}

void TDmRecipe::DataModuleCreate()
{
    FSecrets.OnValue = [](TSecret ASecret, const QString &AValue) {
        SecretOf(AppConfig, ASecret) = AValue;
    };
    AppName = QStringLiteral("Pelloranti");
    AppPath = QDir::currentPath() + QLatin1Char('/');
    AppIniFile = new QSettings(AppPath + AppName + QStringLiteral(".ini"), PlainIniFormat(), this);
    ImageRootPath.clear();

    try {
        StoreSettings = ReadStoreSettings(*AppIniFile);
        try {
            OpenConnection();
        } catch (const EAppError &e) {
            // The shared store's server may be away for a while: the counter starts without it
            // and connects by itself when it is back.
            if (!IsShared())
                throw;
            WriteLog(QStringLiteral("TDmRecipe.DataModuleCreate:") + e.message());
            LoseStore();
        }
        if (IsOpen())
            LoadStore();

        FProfile = qEnvironmentVariable("ALLUSERSPROFILE");
        if (FProfile.isEmpty()) {
            // Never the root of the file system: the user's cache folder stands in.
            FProfile = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        }
        ImageRootPath = QDir::cleanPath(FProfile) + QStringLiteral("/Pelloranti/");
        ResetDirectory(ImageRootPath);
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TDmRecipe.DataModuleCreate:") + QString::fromUtf8(e.what()));
    }
}

void TDmRecipe::LoadStore()
{
    // The shared store is made whole by its set-up; only recipe.db grows tables when opened,
    // but for the one that a store set up by an older version lacks.
    if (!IsShared()) {
        AddReceivedMessageTable();
        AddOAuthTable();
        AddImapTable();
        AddSenderTables();
    }
    AddUndatedMailTable();
    GetConfig();
    DeleteExiredRecipe();
    FStoreLoaded = !FStoreLost;
}

void TDmRecipe::OpenConnection()
{
    FConnectionName = QStringLiteral("recipe-%1").arg(quintptr(this));
    FDriver = StoreSettings.Driver;
    if (IsShared()) {
        FConnection = AddPostgreSql(FConnectionName, StoreSettings.Connection);
        if (!FConnection.open())
            throw EAppError(sqlMessage(FConnection.lastError()));
        SQLCmd = std::make_unique<QSqlQuery>(FConnection);
        return;
    }
    FConnection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnectionName);
    // The shipped file is opened as it is and never created: a missing one must fail. A
    // reception or the print queue waits behind a checkpoint of a large log for as long as it
    // takes on a slow disk, where the window gives up after SQLite's usual 5 s.
    FConnection.setConnectOptions(
        FOwnsUnitValues ? QStringLiteral("QSQLITE_OPEN_URI")
                        : QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=60000"));
    FConnection.setDatabaseName(QStringLiteral("file:recipe.db?mode=rw"));
    if (!FConnection.open())
        throw EAppError(sqlMessage(FConnection.lastError()));
    SQLCmd = std::make_unique<QSqlQuery>(FConnection);
    SetDurability();
}

bool TDmRecipe::HoldMailbox(const QString &AMailbox)
{
    RequireOpenDatabase();
    return !IsShared() || TryLockMailbox(FConnection, AMailbox);
}

void TDmRecipe::DataModuleDestroy()
{
    // A destructor cannot pass the error on; the log is where it can still be seen.
    try {
        ResetDirectory(ImageRootPath);
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TDmRecipe.DataModuleDestroy:") + QString::fromUtf8(e.what()));
    }
    delete AppIniFile;
    AppIniFile = nullptr;
}

void TDmRecipe::DeleteExiredRecipe()
{
    if (AppConfig.DataExpireDays <= 0)
        return;
    const QString cutoff =
        WallClockToday().addDays(-AppConfig.DataExpireDays).toString(QStringLiteral("yyyy/MM/dd"));
    // Both tables in one transaction, so no page outlives its prescription or the reverse.
    // Counters that start at once purge one after the other.
    RunInOneTransaction("DeleteExiredRecipe",
                        {DialectOf(FDriver).LockPurge,
                         "DELETE FROM TRecipe WHERE ReceiveDate < :ReceiveDate ",
                         "DELETE FROM TRecipeImage WHERE ReceiveDate < :ReceiveDate "},
                        cutoff);
    // Kept as long as a mail may stay on the server; one still there after that is seen anew,
    // and so kept longer, never deleted sooner.
    RunInOneTransaction("DeleteExiredRecipe",
                        {"DELETE FROM TUndatedMail WHERE FirstSeen < :ReceiveDate"},
                        WallClockToday()
                            .addDays(-qMax(AppConfig.DataExpireDays, AppConfig.MailExpireDays))
                            .toString(QStringLiteral("yyyy/MM/dd")));
}

void TDmRecipe::AddReceivedMessageTable()
{
    // Before the purge, so that the IDs of the prescriptions it removes are kept. Nothing else
    // of the database is touched.
    if (FConnection.tables().contains(QStringLiteral("TReceivedMessage")))
        return;
    RunInOneTransaction(
        "AddReceivedMessageTable",
        {"CREATE TABLE TReceivedMessage ( MessageId TEXT PRIMARY KEY, ReceiveDate TEXT )",
         "INSERT OR IGNORE INTO TReceivedMessage(MessageId, ReceiveDate) SELECT MessageId, "
         "MIN(ReceiveDate) FROM TRecipe WHERE MessageId IS NOT NULL GROUP BY MessageId"},
        {});
}

void TDmRecipe::AddUndatedMailTable()
{
    // PostgreSQL gives the names of the tables in lower case.
    if (FConnection.tables().contains(QStringLiteral("TUndatedMail"), Qt::CaseInsensitive))
        return;
    // Run as it stands: PostgreSQL prepares no CREATE statement.
    SQLCmd->finish();
    if (!SQLCmd->exec(IsShared() ? QStringLiteral("CREATE TABLE IF NOT EXISTS TUndatedMail ( "
                                                  "MessageId TEXT COLLATE \"C\" PRIMARY KEY, "
                                                  "FirstSeen TEXT COLLATE \"C\" )")
                                 : QStringLiteral("CREATE TABLE TUndatedMail ( MessageId TEXT "
                                                  "PRIMARY KEY, FirstSeen TEXT )"))) {
        WriteLog(QStringLiteral("TDmRecipe.AddUndatedMailTable:")
                 + sqlMessage(SQLCmd->lastError()));
        NoteFailure();
    }
    SQLCmd->finish();
}

void TDmRecipe::RunInOneTransaction(const char *AOperation,
                                    std::initializer_list<const char *> AStatements,
                                    const QString &AReceiveDate)
{
    try {
        if (!FConnection.transaction())
            throw EAppError(sqlMessage(FConnection.lastError()));
        for (const char *statement : AStatements) {
            if (!statement)
                continue;
            SQLCmd->finish();
            if (!SQLCmd->prepare(QString::fromLatin1(statement)))
                throw EAppError(sqlMessage(SQLCmd->lastError()));
            if (!AReceiveDate.isNull())
                SQLCmd->bindValue(QStringLiteral(":ReceiveDate"), AReceiveDate);
            if (!SQLCmd->exec())
                throw EAppError(sqlMessage(SQLCmd->lastError()));
        }
        SQLCmd->finish();
        if (!FConnection.commit())
            throw EAppError(sqlMessage(FConnection.lastError()));
    } catch (const EAppError &e) {
        SQLCmd->finish();
        FConnection.rollback();
        WriteLog(QStringLiteral("TDmRecipe.") + QLatin1String(AOperation) + QLatin1Char(':')
                 + e.message());
        NoteFailure();
    }
}

TMessageFolder TDmRecipe::PageFolder(const QString &AMsgId) const
{
    return TMessageFolder(ImageRootPath, AMsgId);
}

QString TDmRecipe::MakeImageFolder(const QString &AMsgId) const
{
    const TMessageFolder folder = PageFolder(AMsgId);
    folder.Make();
    return folder.Path();
}

QString TDmRecipe::GetImagePath(const QString &AMsgId) const
{
    return PageFolder(AMsgId).Path();
}
