// The IMAP folder lives in XImap, one row beside XConfig's; a database without it reads "INBOX".
#include "AppError.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include <QSqlError>
#include <QVariant>

// The new table stays empty; GetImapConfig reads that as INBOX.
void TDmRecipe::AddImapTable()
{
    if (FConnection.tables().contains(QStringLiteral("XImap")))
        return;
    RunInOneTransaction("AddImapTable", {"CREATE TABLE XImap ( Folder TEXT )"}, {});
}

void TDmRecipe::GetImapConfig()
{
    QSqlQuery &q = *SQLCmd;
    q.finish();
    if (!q.exec(QStringLiteral("SELECT Folder FROM XImap")))
        throw EAppError(q.lastError().text().trimmed());
    // A missing row, a NULL and an empty folder all give an empty text here, and so INBOX below.
    const QString folder = q.next() ? q.value(0).toString() : QString();
    q.finish();
    AppConfig.ImapFolder = folder.isEmpty() ? QStringLiteral("INBOX") : folder;
    if (IsImapProtocol(AppConfig.Pop3Protocol))
        WriteLog(QStringLiteral("　フォルダ:") + AppConfig.ImapFolder);
}

// Replaces whatever rows there are with one. It opens no transaction: unless the caller has one
// open, a failed INSERT leaves the table empty and the chosen folder is lost.
void TDmRecipe::WriteImapRow()
{
    QSqlQuery &q = *SQLCmd;
    q.finish();
    if (!q.exec(QStringLiteral("DELETE FROM XImap")))
        throw EAppError(q.lastError().text().trimmed());
    if (!q.prepare(QStringLiteral("INSERT INTO XImap(Folder) VALUES(:Folder)")))
        throw EAppError(q.lastError().text().trimmed());
    q.bindValue(QStringLiteral(":Folder"), AppConfig.ImapFolder);
    if (!q.exec())
        throw EAppError(q.lastError().text().trimmed());
    q.finish();
}
