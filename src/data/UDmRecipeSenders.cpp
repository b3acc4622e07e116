// Who sent a prescription: the addresses each hospital name is known to send from
// (TKnownSender), the sender columns of TRecipe, and the sender check's settings
// (XSenderCheck). Every text that came in a mail is bound, never written into a statement.
#include "AppError.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"
#include "WallClock.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

#include <utility>

namespace {

using TBindings = std::initializer_list<std::pair<const char *, QVariant>>;

// Prepares AStatement on AQuery, binds every value by name and runs it.
void run(QSqlQuery &AQuery, const char *AStatement, TBindings ABindings = {})
{
    // Callers pass the one shared SQLCmd, so whatever result it still holds is released first.
    AQuery.finish();
    // Must be set before the statement runs. The rows are then not cached, so callers can only
    // step through them with next().
    AQuery.setForwardOnly(true);
    if (!AQuery.prepare(QLatin1String(AStatement)))
        throw EAppError(AQuery.lastError().text().trimmed());
    for (const auto &[name, value] : ABindings)
        AQuery.bindValue(QLatin1String(name), value);
    if (!AQuery.exec())
        throw EAppError(AQuery.lastError().text().trimmed());
}

} // namespace

// Each missing piece is added in a step of its own, so a database that has some of them gets just
// the rest.
void TDmRecipe::AddSenderTables()
{
    // Older databases get what the sender check keeps; their rows stay unchecked (no address).
    const QStringList tables = FConnection.tables();
    if (!tables.contains(QStringLiteral("TKnownSender")))
        RunInOneTransaction("AddSenderTables",
                            {"CREATE TABLE TKnownSender ( HospitalName TEXT NOT NULL, "
                             "FromAddress TEXT NOT NULL, RegisterDate TEXT, "
                             "PRIMARY KEY (HospitalName, FromAddress) )"},
                            {});
    if (!tables.contains(QStringLiteral("XSenderCheck")))
        RunInOneTransaction("AddSenderTables",
                            {"CREATE TABLE XSenderCheck ( Provider TEXT, AuthservId TEXT, "
                             "HoldUnconfirmedPrint TEXT )"},
                            {});
    // SenderFlag stands for all three columns, since they are added together in one transaction.
    if (!FConnection.record(QStringLiteral("TRecipe")).contains(QStringLiteral("SenderFlag")))
        RunInOneTransaction("AddSenderTables",
                            {"ALTER TABLE TRecipe ADD COLUMN FromAddress TEXT",
                             "ALTER TABLE TRecipe ADD COLUMN SenderAuth TEXT",
                             "ALTER TABLE TRecipe ADD COLUMN SenderFlag TEXT"},
                            {});
}

// Without a row the settings already in AppConfig.SenderCheck stay in force.
void TDmRecipe::GetSenderCheckConfig()
{
    QSqlQuery &q = *SQLCmd;
    run(q, "SELECT * FROM XSenderCheck");
    if (q.next()) {
        const QSqlRecord row = q.record();
        TSenderCheckSettings &s = AppConfig.SenderCheck;
        s.Provider = OAuthProviderOfText(row.value(QStringLiteral("Provider")).toString());
        s.AuthservId = row.value(QStringLiteral("AuthservId")).toString();
        // On unless turned off: an unreadable value must not let a forgery print.
        s.HoldUnconfirmedPrint =
            row.value(QStringLiteral("HoldUnconfirmedPrint")).toString() != QLatin1String("0");
    }
    q.finish();
    WriteSenderCheckLog(AppConfig.SenderCheck);
}

// Deletes and inserts in two statements without a transaction of its own. Unless the caller has
// one open, a failed INSERT leaves no stored settings. Spaces around AuthservId are dropped in the
// table only; AppConfig keeps them until the next read.
void TDmRecipe::WriteSenderCheckRow()
{
    const TSenderCheckSettings &s = AppConfig.SenderCheck;
    run(*SQLCmd, "DELETE FROM XSenderCheck");
    run(*SQLCmd,
        "INSERT INTO XSenderCheck(Provider, AuthservId, HoldUnconfirmedPrint) "
        "VALUES(:Provider, :AuthservId, :HoldUnconfirmedPrint)",
        {{":Provider", OAuthProviderText(s.Provider)},
         {":AuthservId", s.AuthservId.trimmed()},
         {":HoldUnconfirmedPrint",
          s.HoldUnconfirmedPrint ? QStringLiteral("1") : QStringLiteral("0")}});
    SQLCmd->finish();
}

// In the table AddSenderTables creates, the pair is the primary key, so the count is 0 or 1. A
// failure gives -1, which callers must tell apart from 0, an unknown sender.
int TDmRecipe::GetKnownSenderCount(const QString &AHospitalName, const QString &AFromAddress)
{
    int count = -1;
    Logged("GetKnownSenderCount", [&] {
        run(*SQLCmd,
            "SELECT COUNT(*) FROM TKnownSender WHERE HospitalName = :HospitalName AND "
            "FromAddress = :FromAddress",
            {{":HospitalName", AHospitalName}, {":FromAddress", AFromAddress}});
        if (!SQLCmd->next())
            throw EAppError(SQLCmd->lastError().text().trimmed());
        count = SQLCmd->value(0).toInt();
        SQLCmd->finish();
    });
    return count;
}

// Adds the address to the hospital's known ones and confirms the prescriptions that this settles,
// both or neither. Returns the number of TRecipe rows updated, or -1 when anything failed.
int TDmRecipe::RegisterSender(const QString &AHospitalName, const QString &AFromAddress,
                              const QString &AReceiveDate, int ANo)
{
    int changed = -1;
    const bool registered = Logged("RegisterSender", [&] {
        // NOT NULL in the table would still accept an empty text, so it is refused here, before a
        // transaction is begun.
        if (AFromAddress.isEmpty())
            throw EAppError(QStringLiteral("no From address"));
        WriteInOneTransaction([&] {
            // A pair that is already known keeps its first RegisterDate and is no error; the
            // UPDATE below runs all the same.
            run(*SQLCmd,
                "INSERT INTO TKnownSender(HospitalName, FromAddress, RegisterDate) "
                "VALUES(:HospitalName, :FromAddress, :RegisterDate) ON CONFLICT DO NOTHING",
                {{":HospitalName", AHospitalName},
                 {":FromAddress", AFromAddress},
                 {":RegisterDate", WallClockToday().toString(QStringLiteral("yyyy/MM/dd"))}});
            // The clerk's row, whatever made it unconfirmed; the sender's other rows only where
            // the address was all that was missing.
            run(*SQLCmd,
                "UPDATE TRecipe SET SenderFlag = :Confirmed WHERE (ReceiveDate = :ReceiveDate "
                "AND No = :No) OR (HospitalName = :HospitalName AND FromAddress = :FromAddress "
                "AND SenderFlag = :NewSender)",
                {{":Confirmed", SenderFlagText(TSenderFlag::Confirmed)},
                 {":ReceiveDate", AReceiveDate},
                 {":No", ANo},
                 {":HospitalName", AHospitalName},
                 {":FromAddress", AFromAddress},
                 {":NewSender", SenderFlagText(TSenderFlag::NewSender)}});
            // The clerk's row counts even if it was confirmed before. With two more rows of the
            // same hospital and address flagged NewSender the result is 3; a row of theirs with
            // another flag is neither changed nor counted. The number is read before finish()
            // gives up the result.
            changed = SQLCmd->numRowsAffected();
            SQLCmd->finish();
        });
        WriteLog(QStringLiteral("【送信者登録】:") + AHospitalName + QLatin1Char(' ')
                 + AFromAddress);
    });
    // The count is set before the commit, so after a failed commit it holds a number for changes
    // that were rolled back. Only the result of Logged tells whether they were kept.
    return registered ? changed : -1;
}

// Sorted by hospital, then address. An empty list can mean that there are none or that reading
// failed.
QList<TKnownSender> TDmRecipe::GetKnownSenders()
{
    QList<TKnownSender> senders;
    const bool read = Logged("GetKnownSenders", [&] {
        run(*SQLCmd,
            "SELECT HospitalName, FromAddress, RegisterDate FROM TKnownSender "
            "ORDER BY HospitalName, FromAddress");
        while (SQLCmd->next())
            senders << TKnownSender{SQLCmd->value(0).toString(), SQLCmd->value(1).toString(),
                                    SQLCmd->value(2).toString()};
        // next() returns false at the end of the rows and on an error alike, so the error is asked
        // for here. Otherwise a list cut short would pass as complete.
        if (SQLCmd->lastError().isValid())
            throw EAppError(SQLCmd->lastError().text().trimmed());
        SQLCmd->finish();
    });
    // Rows gathered before a failure are dropped.
    return read ? senders : QList<TKnownSender>();
}

// Returns 0 when the pair was not there and -1 on a failure. TRecipe is not touched: prescriptions
// that RegisterSender confirmed stay confirmed, and only later lookups miss the address.
int TDmRecipe::DeleteKnownSender(const QString &AHospitalName, const QString &AFromAddress)
{
    int deleted = -1;
    Logged("DeleteKnownSender", [&] {
        run(*SQLCmd,
            "DELETE FROM TKnownSender WHERE HospitalName = :HospitalName AND "
            "FromAddress = :FromAddress",
            {{":HospitalName", AHospitalName}, {":FromAddress", AFromAddress}});
        // Read before finish(), while the result of the DELETE is still held.
        deleted = SQLCmd->numRowsAffected();
        SQLCmd->finish();
        WriteLog(QStringLiteral("【送信者削除】:") + AHospitalName + QLatin1Char(' ')
                 + AFromAddress);
    });
    return deleted;
}
