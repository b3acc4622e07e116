#include "UDmRecipe.h"

#include "UCmnFunc.h"
#include "UCmnLog.h"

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

TDmRecipe::~TDmRecipe()
{
    DataModuleDestroy();
    SQLCmd.reset();
    FConnection = QSqlDatabase();
    QSqlDatabase::removeDatabase(FConnectionName);
    if (DmRecipe == this)
        DmRecipe = nullptr;
}

void TDmRecipe::DataModuleCreate()
{
    AppName = QStringLiteral("Pelloranti");
    AppPath = QDir::currentPath() + QLatin1Char('/');
    AppIniFile =
        new QSettings(AppPath + AppName + QStringLiteral(".ini"), QSettings::IniFormat, this);
    ImageFiles.clear();
    ImageRootPath.clear();

    try {
        FConnectionName = QStringLiteral("recipe-%1").arg(quintptr(this));
        FConnection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnectionName);
        // The shipped file is opened as it is and never created: a missing one must fail.
        FConnection.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        FConnection.setDatabaseName(QStringLiteral("file:recipe.db?mode=rw"));
        if (!FConnection.open())
            throw EAppError(sqlMessage(FConnection.lastError()));
        SQLCmd = std::make_unique<QSqlQuery>(FConnection);

        GetConfig();
        DeleteExiredRecipe();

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

void TDmRecipe::DataModuleDestroy()
{
    // A destructor cannot pass the error on; the log is where it can still be seen.
    try {
        ResetDirectory(ImageRootPath);
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TDmRecipe.DataModuleDestroy:") + QString::fromUtf8(e.what()));
    }
    ImageFiles.clear();
    delete AppIniFile;
    AppIniFile = nullptr;
}

void TDmRecipe::DeleteExiredRecipe()
{
    if (AppConfig.DataExpireDays <= 0)
        return;
    const QString cutoff = QDate::currentDate()
                               .addDays(-AppConfig.DataExpireDays)
                               .toString(QStringLiteral("yyyy/MM/dd"));
    // Both tables in one transaction, so no page outlives its prescription or the reverse.
    try {
        if (!FConnection.transaction())
            throw EAppError(sqlMessage(FConnection.lastError()));
        for (const char *statement :
             {"DELETE FROM TRecipe WHERE ReceiveDate < :ReceiveDate ",
              "DELETE FROM TRecipeImage WHERE ReceiveDate < :ReceiveDate "}) {
            SQLCmd->finish();
            if (!SQLCmd->prepare(QString::fromLatin1(statement)))
                throw EAppError(sqlMessage(SQLCmd->lastError()));
            SQLCmd->bindValue(QStringLiteral(":ReceiveDate"), cutoff);
            if (!SQLCmd->exec())
                throw EAppError(sqlMessage(SQLCmd->lastError()));
        }
        SQLCmd->finish();
        if (!FConnection.commit())
            throw EAppError(sqlMessage(FConnection.lastError()));
    } catch (const EAppError &e) {
        SQLCmd->finish();
        FConnection.rollback();
        WriteLog(QStringLiteral("TDmRecipe.DeleteExiredRecipe:") + e.message());
    }
}

QString TDmRecipe::GetImagePath(const QString &AMsgId) const
{
    QString name = AMsgId;
    name.remove(QLatin1Char('<'));
    name.remove(QLatin1Char('>'));
    // Never a path: "." and ".." would name the work folder itself or its parent.
    name = ReplaceUnsafeFileNameChars(name, true);
    if (name.isEmpty())
        return ImageRootPath;
    return ImageRootPath + name + QLatin1Char('/');
}
