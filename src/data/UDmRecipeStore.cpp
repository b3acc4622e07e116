#include "AppError.h"
#include "PostgresStore.h"
#include "RecipeRows.h"
#include "StoreDialect.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QVariant>

#include <sqlite3.h>

#include <memory>

namespace {

[[noreturn]] void throwSqlError(const QSqlError &error)
{
    throw EAppError(error.text().trimmed());
}

void prepare(QSqlQuery &query, const QString &statement)
{
    query.finish();
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throwSqlError(query.lastError());
}

void exec(QSqlQuery &query)
{
    if (!query.exec())
        throwSqlError(query.lastError());
}

// The number of TRecipe rows whose column equals the value; the name is one of ours.
// Runs a COUNT(*) statement with one text bound to the parameter named after AColumn.
int countRows(QSqlQuery &query, const QString &statement, const QString &column,
              const QString &value)
{
    prepare(query, statement);
    query.bindValue(QLatin1Char(':') + column, value);
    exec(query);
    if (!query.next())
        throwSqlError(query.lastError());
    const int count = query.value(0).toInt();
    query.finish(); // a pending read would keep other writers out of the file
    return count;
}

int countRecipes(QSqlQuery &query, const QString &column, const QString &value)
{
    return countRows(query,
                     QStringLiteral("SELECT COUNT(*) FROM TRecipe WHERE %1 = :%1").arg(column),
                     column, value);
}

// Qt binds a null QString as NULL; a text column holds an empty text instead.
QString asText(const QString &AValue)
{
    return AValue.isNull() ? QStringLiteral("") : AValue;
}

// next() answers false both at the end and on a read error; this tells them apart.
void throwIfReadFailed(const QSqlQuery &query)
{
    if (query.lastError().isValid())
        throwSqlError(query.lastError());
}

// The only texts that reach the ORDER BY line: the order arrives from the caller.
QString sortOrderKeyword(const QString &AOrder)
{
    for (const char *keyword : {"ASC", "DESC"}) {
        if (AOrder.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0)
            return QLatin1String(keyword);
    }
    if (AOrder.isEmpty())
        return {};
    throw EAppError(QStringLiteral("unknown sort order: ") + AOrder);
}

QString orderingLine(const QString &ASort, const QString &AOrder)
{
    static const std::pair<QString, QString> columns[] = {
        {QStringLiteral("病院名"), QStringLiteral("HospitalName")},
        {QStringLiteral("来局時間"), QStringLiteral("ArrivalTimeFlag")},
        {QStringLiteral("枚数"), QStringLiteral("RecipeCount")},
        {QStringLiteral("ジェネリック"), QStringLiteral("GenericFlag")},
        {QStringLiteral("印刷"), QStringLiteral("PrintFlag")},
        {QStringLiteral("状態"), QStringLiteral("StatusFlag")},
    };
    if (ASort == QStringLiteral("受信日時")) {
        const QString order = sortOrderKeyword(AOrder);
        return QStringLiteral("ORDER BY ReceiveDate ") + order + QStringLiteral(", No ") + order;
    }
    for (const auto &[word, column] : columns) {
        if (ASort == word)
            return QStringLiteral("ORDER BY ") + column + QLatin1Char(' ')
                + sortOrderKeyword(AOrder);
    }
    return QStringLiteral("ORDER BY ReceiveDate DESC, No DESC");
}

// A page is written into its row in pieces of this size: neither the page nor one statement
// holding all of it is in memory at once. No events run between the pieces: the transaction is
// open, and the reception stores on a thread of its own anyway.
constexpr qint64 PagePieceBytes = 1024 * 1024;

using TBlob = std::unique_ptr<sqlite3_blob, decltype(&sqlite3_blob_close)>;

// The file holding a page that is not in memory; throws EAppError.
std::unique_ptr<QFile> openPageFile(const QString &APath)
{
    auto file = std::make_unique<QFile>(APath);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EAppError(APath + QStringLiteral(": ") + file->errorString());
    return file;
}

// Runs the prepared page insert, which makes room for :Size bytes, and copies the page into
// that room.
void storePage(QSqlQuery &query, sqlite3 *db, const TIncomingPage &APage)
{
    const std::unique_ptr<QFile> file = APage.Bytes ? nullptr : openPageFile(APage.Path);
    const qint64 size = APage.Bytes ? APage.Bytes->size() : file->size();
    query.bindValue(QStringLiteral(":Size"), size);
    exec(query);
    sqlite3_blob *opened = nullptr;
    if (sqlite3_blob_open(db, "main", "TRecipeImage", "RecipeImage", sqlite3_last_insert_rowid(db),
                          1, &opened)
        != SQLITE_OK)
        throw EAppError(QString::fromUtf8(sqlite3_errmsg(db)));
    const TBlob blob(opened, &sqlite3_blob_close);
    if (APage.Bytes) {
        if (size > 0
            && sqlite3_blob_write(blob.get(), APage.Bytes->constData(), int(size), 0) != SQLITE_OK)
            throw EAppError(QString::fromUtf8(sqlite3_errmsg(db)));
        return;
    }
    QByteArray piece(qMin(size, PagePieceBytes), Qt::Uninitialized);
    for (qint64 at = 0; at < size;) {
        const qint64 read = file->read(piece.data(), qMin(size - at, PagePieceBytes));
        if (read <= 0)
            throw EAppError(
                APage.Path + QStringLiteral(": ")
                + (read < 0 ? file->errorString() : QStringLiteral("the file became shorter")));
        if (sqlite3_blob_write(blob.get(), piece.constData(), int(read), int(at)) != SQLITE_OK)
            throw EAppError(QString::fromUtf8(sqlite3_errmsg(db)));
        at += read;
    }
}

// The whole page, for a server that takes it as one parameter; throws EAppError.
QByteArray pageContent(const TIncomingPage &APage)
{
    if (APage.Bytes)
        return *APage.Bytes;
    const std::unique_ptr<QFile> file = openPageFile(APage.Path);
    QByteArray bytes = file->readAll();
    if (bytes.size() != file->size())
        throw EAppError(APage.Path + QStringLiteral(": ") + file->errorString());
    return bytes;
}

} // namespace

void TDmRecipe::RequireOpenDatabase() const
{
    if (!SQLCmd)
        throw EAppError(QStringLiteral("the database is not open"));
    // The session of a lost store may wait on a server that has fallen silent: nothing is
    // asked of it until the store is connected again.
    if (FStoreLost)
        throw EAppError(QStringLiteral("the shared store is out of reach"));
}

bool TDmRecipe::Logged(const char *AOperation, const std::function<void()> &AWork)
{
    try {
        RequireOpenDatabase();
        AWork();
        return true;
    } catch (const std::exception &e) {
        if (SQLCmd)
            SQLCmd->finish(); // a pending read would keep other writers out of the file
        WriteLog(QStringLiteral("TDmRecipe.") + QLatin1String(AOperation) + QLatin1Char(':')
                 + QString::fromUtf8(e.what()));
        NoteFailure();
        return false;
    }
}

int TDmRecipe::GetRecipeCount(const QString &AReceiveDate)
{
    int count = -1;
    Logged("GetRecipeCount",
           [&] { count = countRecipes(*SQLCmd, QStringLiteral("ReceiveDate"), AReceiveDate); });
    return count;
}

int TDmRecipe::GetUnprocessedCount(const QString &AReceiveDate)
{
    int count = -1;
    Logged("GetUnprocessedCount", [&] {
        count = countRows(*SQLCmd,
                          QStringLiteral("SELECT COUNT(*) FROM TRecipe WHERE ReceiveDate = "
                                         ":ReceiveDate AND ")
                              + UnprocessedCondition(),
                          QStringLiteral("ReceiveDate"), AReceiveDate);
    });
    return count;
}

int TDmRecipe::GetRecipeByMessageId(const QString &AMessageId)
{
    int count = -1;
    Logged("GetRecipeByMessageId",
           [&] { count = countRecipes(*SQLCmd, QStringLiteral("MessageId"), AMessageId); });
    return count;
}

int TDmRecipe::GetReceivedMessageCount(const QString &AMessageId)
{
    int count = -1;
    Logged("GetReceivedMessageCount", [&] {
        count = countRecipes(*SQLCmd, QStringLiteral("MessageId"), AMessageId)
            + countRows(*SQLCmd,
                        QStringLiteral("SELECT COUNT(*) FROM TReceivedMessage "
                                       "WHERE MessageId = :MessageId"),
                        QStringLiteral("MessageId"), AMessageId);
    });
    return count;
}

QDateTime TDmRecipe::GetFirstSeen(const QString &AMessageId, const QDateTime &ANow)
{
    static const QString format = QStringLiteral("yyyy/MM/dd HH:mm:ss");
    QDateTime seen;
    Logged("GetFirstSeen", [&] {
        QSqlQuery &q = *SQLCmd;
        // Receptions of one mailbox take turns, also on the shared store: no other inserts the
        // same mail meanwhile.
        prepare(q,
                QStringLiteral("INSERT INTO TUndatedMail(MessageId, FirstSeen) SELECT "
                               ":MessageId, :FirstSeen WHERE NOT EXISTS (SELECT 1 FROM "
                               "TUndatedMail WHERE MessageId = :Known)"));
        q.bindValue(QStringLiteral(":MessageId"), AMessageId);
        q.bindValue(QStringLiteral(":FirstSeen"), ANow.toString(format));
        q.bindValue(QStringLiteral(":Known"), AMessageId);
        exec(q);
        prepare(q,
                QStringLiteral("SELECT FirstSeen FROM TUndatedMail WHERE MessageId = :MessageId"));
        q.bindValue(QStringLiteral(":MessageId"), AMessageId);
        exec(q);
        const QString kept = q.next() ? q.value(0).toString() : QString();
        throwIfReadFailed(q);
        q.finish();
        seen = QDateTime::fromString(kept, format);
        if (!seen.isValid())
            throw EAppError(QStringLiteral("no readable FirstSeen for ") + AMessageId);
    });
    return seen;
}

int TDmRecipe::InsertRecipe(const QString &AReceiveDate, const QString &AReceiveTime,
                            const QString &AHospitalName, TArrivalTimeFlag AArrivalTimeFlag,
                            int ARecipeCount, TGenericFlag AGenericFlag, TPrintFlag APrintFlag,
                            TStatusFlag AStatusFlag, const QString &AMessageId,
                            const QString &AFromAddress, const QString &ASenderAuth,
                            TSenderFlag ASenderFlag, const TIncomingPages *APages)
{
    int no = -1;
    // The row and its pages are stored together or not at all: a row with missing pages
    // would count its mail as received and the pages would be lost for good.
    const bool stored = Logged("InsertRecipe", [&] {
        WriteInOneTransaction([&] {
            const TStoreDialect &sql = DialectOf(FDriver);
            QSqlQuery &q = *SQLCmd;
            if (sql.LockReceiveDate) {
                prepare(q, QLatin1String(sql.LockReceiveDate));
                q.bindValue(QStringLiteral(":ReceiveDate"), asText(AReceiveDate));
                exec(q);
            }
            // A failed count (logged by GetRecipeCount) numbers the row 0.
            no = GetRecipeCount(AReceiveDate) + 1;
            prepare(q,
                    QStringLiteral(
                        "INSERT INTO TRecipe( ReceiveDate,  No,  ReceiveTime,  HospitalName,  "
                        "ArrivalTimeFlag,  RecipeCount,  GenericFlag,  PrintFlag,  StatusFlag,  "
                        "ImageSpinStatus,  MessageId,  FromAddress,  SenderAuth,  SenderFlag)"
                        "VALUES(:ReceiveDate, :No, :ReceiveTime, :HospitalName, "
                        ":ArrivalTimeFlag, :RecipeCount, :GenericFlag, :PrintFlag, :StatusFlag, "
                        ":ImageSpinStatus, :MessageId, :FromAddress, :SenderAuth, :SenderFlag)"));
            q.bindValue(QStringLiteral(":ReceiveDate"), asText(AReceiveDate));
            q.bindValue(QStringLiteral(":No"), no);
            q.bindValue(QStringLiteral(":ReceiveTime"), asText(AReceiveTime));
            q.bindValue(QStringLiteral(":HospitalName"), asText(AHospitalName));
            q.bindValue(QStringLiteral(":ArrivalTimeFlag"), FlagText(AArrivalTimeFlag));
            q.bindValue(QStringLiteral(":RecipeCount"), ARecipeCount);
            q.bindValue(QStringLiteral(":GenericFlag"), FlagText(AGenericFlag));
            q.bindValue(QStringLiteral(":PrintFlag"), FlagText(APrintFlag));
            q.bindValue(QStringLiteral(":StatusFlag"), FlagText(AStatusFlag));
            q.bindValue(QStringLiteral(":ImageSpinStatus"), asText(AppConfig.ImageSpinFlag));
            q.bindValue(QStringLiteral(":MessageId"), asText(AMessageId));
            q.bindValue(QStringLiteral(":FromAddress"), asText(AFromAddress));
            q.bindValue(QStringLiteral(":SenderAuth"), asText(ASenderAuth));
            q.bindValue(QStringLiteral(":SenderFlag"), SenderFlagText(ASenderFlag));
            exec(q);
            prepare(q, QLatin1String(sql.InsertReceivedMessage));
            q.bindValue(QStringLiteral(":MessageId"), asText(AMessageId));
            q.bindValue(QStringLiteral(":ReceiveDate"), asText(AReceiveDate));
            exec(q);

            TIncomingPages inFolder;
            if (!APages) {
                const TMessageFolder folder = PageFolder(AMessageId);
                if (!QFileInfo(folder.Path()).isDir())
                    throw EAppError(QStringLiteral("no page folder ") + folder.Path());
                for (const QString &file : folder.PageFiles())
                    inFolder.push_back({file, std::nullopt});
            }
            const TIncomingPages &pages = APages ? *APages : inFolder;
            prepare(q, QLatin1String(sql.InsertPage));
            sqlite3 *db = IsShared() ? nullptr : SqliteHandle(FConnection);
            for (size_t i = 0; i < pages.size(); ++i) {
                q.bindValue(QStringLiteral(":ReceiveDate"), asText(AReceiveDate));
                q.bindValue(QStringLiteral(":No"), no);
                q.bindValue(QStringLiteral(":PageNo"), int(i + 1));
                q.bindValue(QStringLiteral(":FileName"), QFileInfo(pages[i].Path).fileName());
                if (IsShared())
                    StorePageBytes(q, pageContent(pages[i]));
                else
                    storePage(q, db, pages[i]);
            }
            q.finish();
        });
    });
    return stored ? no : -1;
}

int TDmRecipe::SetFlag(const QString &AReceiveDate, int ANo, const QString &AName,
                       const QString &AValue)
{
    // The column name becomes part of the statement, so only these names are let through.
    static const QString columns[] = {QStringLiteral("GenericFlag"), QStringLiteral("PrintFlag"),
                                      QStringLiteral("StatusFlag"),
                                      QStringLiteral("ImageSpinStatus")};
    int changed = -1;
    Logged("SetFlag", [&] {
        if (std::find(std::begin(columns), std::end(columns), AName) == std::end(columns))
            throw EAppError(QStringLiteral("not a flag column: ") + AName);
        QSqlQuery &q = *SQLCmd;
        prepare(q,
                QStringLiteral("UPDATE TRecipe SET ") + AName
                    + QStringLiteral(" = :Value WHERE ReceiveDate = :ReceiveDate AND No = :No "));
        q.bindValue(QStringLiteral(":Value"), asText(AValue));
        q.bindValue(QStringLiteral(":ReceiveDate"), AReceiveDate);
        q.bindValue(QStringLiteral(":No"), ANo);
        exec(q);
        changed = q.numRowsAffected();
        q.finish();
    });
    return changed;
}

int TDmRecipe::GetRecipe(const QString &AFrom, const QString &ATo, const QString &AStatus,
                         const QString &ASort, const QString &AOrder)
{
    FRecipeRows.clear();
    bool built = false; // a failure while the query runs or is read gives 0, before it -1
    const bool read = Logged("GetRecipe", [&] {
        QStringList lines{QLatin1String(DialectOf(FDriver).ListAll)};
        if (!AFrom.isEmpty())
            lines << QStringLiteral("AND ReceiveDate BETWEEN :FromDt AND :ToDt");
        if (!AStatus.isEmpty())
            lines << QStringLiteral("AND ") + UnprocessedCondition() + QLatin1Char(' ');
        lines << orderingLine(ASort, AOrder);
        built = true;
        std::vector<std::pair<QString, QString>> params;
        if (!AFrom.isEmpty())
            params = {{QStringLiteral(":FromDt"), AFrom}, {QStringLiteral(":ToDt"), ATo}};
        // One pass: the rows are kept for the list model instead of counting and re-running.
        const QString statement = lines.join(QLatin1Char('\n'));
        FRecipeRows = IsShared() ? ReadRecipeRowsByQuery(FConnection, statement, params)
                                 : ReadRecipeRows(FConnection, statement, params);
    });
    if (read)
        return int(FRecipeRows.size());
    FRecipeRows.clear();
    return built ? 0 : -1;
}

QStringList TDmRecipe::GetRecipeImage(const QString &AReceiveDate, int ANo, const QString &AMsgId)
{
    QStringList files;
    const bool read = Logged("GetRecipeImage", [&] {
        const TMessageFolder pages = PageFolder(AMsgId);
        pages.Make();
        QSqlQuery &q = *SQLCmd;
        const auto selectPages = [&](const char *AColumns) {
            prepare(q,
                    QStringLiteral("SELECT %1 FROM TRecipeImage WHERE ReceiveDate = "
                                   ":ReceiveDate AND No = :No ORDER BY PageNo")
                        .arg(QLatin1String(AColumns)));
            q.bindValue(QStringLiteral(":ReceiveDate"), AReceiveDate);
            q.bindValue(QStringLiteral(":No"), ANo);
            exec(q);
        };
        // The folder lists its files by name; the pages come in the order they are stored in.
        const auto storedOrder = [&] {
            selectPages("FileName");
            QStringList names;
            while (q.next())
                names << q.value(0).toString();
            throwIfReadFailed(q);
            q.finish();
            return pages.PageFiles(names);
        };
        if (!pages.PageNames().isEmpty()) {
            files = storedOrder();
            return;
        }
        selectPages("PageNo, FileName, RecipeImage");
        QStringList written;
        const bool filled = pages.Fill([&](const QString &AFolder) {
            while (q.next()) {
                // The stored name is outside text: it must not lead out of the folder.
                const QString name = TMessageFolder::SafePageName(q.value(1).toString());
                if (name.isEmpty())
                    throw EAppError(
                        QStringLiteral("page %1 has no file name").arg(q.value(0).toInt()));
                TMessageFolder::WritePageFile(AFolder + name, q.value(2).toByteArray());
                written << pages.Path() + name;
            }
            throwIfReadFailed(q);
        });
        q.finish();
        // Pages written meanwhile by another are put in their stored order too.
        files = filled ? written : storedOrder();
    });
    // Part of the pages is never shown or printed as if it were all of them.
    return read ? files : QStringList();
}
