// On a shared store each counter keeps part of the settings for itself, in XCounterConfig under
// its name: the printer, automatic printing and display and the initial turn, which belong to
// the PC at the counter, and the mailbox's secrets, which only that PC's keyring or key file
// can open. The shared rows (XConfig, XOAuth) keep the rest, and in their secret columns only
// TSecretStore::CounterMarker. A counter without a row of its own takes these settings, but
// never a secret, from the shared row, and keeps them as its own from its first start.
// recipe.db has one counter and no such table.
#include "AppError.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include <QSqlError>
#include <QVariant>

namespace {

QString flagText(bool AValue)
{
    return AValue ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

void TDmRecipe::ReadCounterRow()
{
    FCounterRow.reset();
    if (!IsShared())
        return;
    QSqlQuery &q = *SQLCmd;
    q.finish();
    if (!q.prepare(QStringLiteral("SELECT * FROM XCounterConfig WHERE Counter = :Counter")))
        throw EAppError(q.lastError().text().trimmed());
    q.bindValue(QStringLiteral(":Counter"), StoreSettings.Counter);
    if (!q.exec())
        throw EAppError(q.lastError().text().trimmed());
    if (q.next())
        FCounterRow = q.record();
    q.finish();
}

QString TDmRecipe::CounterText(const char *AColumn, const QString &AShared) const
{
    return FCounterRow ? FCounterRow->value(QLatin1String(AColumn)).toString() : AShared;
}

void TDmRecipe::ClaimCounterRow()
{
    const TSecretValues columns = SecretColumns();
    WriteInOneTransaction([&] { WriteCounterRow(columns); });
    StoredSecretColumns(columns);
}

void TDmRecipe::WriteCounterRow(const TSecretValues &AColumns)
{
    QSqlQuery &q = *SQLCmd;
    q.finish();
    if (!q.prepare(QStringLiteral(
            "INSERT INTO XCounterConfig(Counter, OutputPrinterName, AutoPrintFlag, "
            "AutoDisplayFlag, ImageSpinFlag, Password, ClientSecret, RefreshToken) "
            "VALUES(:Counter, :OutputPrinterName, :AutoPrintFlag, :AutoDisplayFlag, "
            ":ImageSpinFlag, :Password, :ClientSecret, :RefreshToken) ON CONFLICT (Counter) DO "
            "UPDATE SET OutputPrinterName = EXCLUDED.OutputPrinterName, AutoPrintFlag = "
            "EXCLUDED.AutoPrintFlag, AutoDisplayFlag = EXCLUDED.AutoDisplayFlag, ImageSpinFlag = "
            "EXCLUDED.ImageSpinFlag, Password = EXCLUDED.Password, ClientSecret = "
            "EXCLUDED.ClientSecret, RefreshToken = EXCLUDED.RefreshToken")))
        throw EAppError(q.lastError().text().trimmed());
    q.bindValue(QStringLiteral(":Counter"), StoreSettings.Counter);
    q.bindValue(QStringLiteral(":OutputPrinterName"), AppConfig.OutputPrinterName);
    q.bindValue(QStringLiteral(":AutoPrintFlag"), flagText(AppConfig.AutoPrintFlag));
    q.bindValue(QStringLiteral(":AutoDisplayFlag"), flagText(AppConfig.AutoDisplayFlag));
    q.bindValue(QStringLiteral(":ImageSpinFlag"), AppConfig.ImageSpinFlag);
    q.bindValue(QStringLiteral(":Password"), AColumns[int(TSecret::Password)]);
    q.bindValue(QStringLiteral(":ClientSecret"), AColumns[int(TSecret::ClientSecret)]);
    q.bindValue(QStringLiteral(":RefreshToken"), AColumns[int(TSecret::RefreshToken)]);
    if (!q.exec())
        throw EAppError(q.lastError().text().trimmed());
    q.finish();
}

TSecretValues TDmRecipe::SharedSecretColumns(const TSecretValues &AColumns) const
{
    if (!IsShared())
        return AColumns;
    TSecretValues shared;
    for (int i = 0; i < SecretCount; ++i)
        shared[i] = AColumns[i].isEmpty() ? QString() : TSecretStore::CounterMarker;
    return shared;
}
