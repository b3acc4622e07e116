// When a commit of recipe.db reaches the disk.
//
// A synced commit costs an fsync of a few milliseconds to tens of milliseconds; with one per
// prescription the reception spent more time waiting for the disk than reading mail. Yet a
// stored prescription needs to be on the disk only where losing it would do harm:
//
//  - before its mail can disappear from the server. POP3 removes deleted mails only at QUIT,
//    so the reception syncs once before QUIT and never sends QUIT when the sync failed;
//  - before one of its pages is printed, so that a power cut after the print cannot make the
//    mail count as new again and print it a second time (PrintImage syncs first);
//  - otherwise within MaxUnsyncedMs, so that a power cut loses at most a few seconds of rows.
//    Their mails are still on the server (no QUIT since) and are simply taken again.
//
// A crash of the program alone loses nothing: a commit in the write-ahead log is in the
// operating system's hands once it returns. The log with synchronous=NORMAL gives exactly
// this: each transaction is still atomic (InsertRecipe stores a row with all its pages or
// nothing), commits are not synced, and a checkpoint syncs the log and then the file.
#include "AppError.h"
#include "RecipeRows.h"
#include "Trace.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include <sqlite3.h>

#include <mutex>

namespace {

// As SQLite's own automatic checkpoint: the log is copied into the file once it holds about
// 4 MB, so that no single checkpoint takes long. It runs on a thread of its own (or, without
// one, from the event loop rather than inside the commit), so that the committing thread goes
// on with its work and the windows paint between writing a large page and copying it.
constexpr int AutoCheckpointFrames = 1000;
// The log is cut back to this size when it starts over after a checkpoint: a large mail's
// pages no longer keep their room in it for good. Twice what it holds before a checkpoint, so
// that the usual log is never cut and grown again.
constexpr int WalSizeLimitBytes = 8 * 1024 * 1024;
// How long a statement waits for another connection's lock, as Qt's driver sets it.
constexpr int BusyTimeoutMs = 5000;

QString pragma(QSqlDatabase &ADatabase, const QString &AStatement)
{
    QSqlQuery query(ADatabase);
    if (!query.exec(AStatement))
        throw EAppError(query.lastError().text().trimmed());
    return query.next() ? query.value(0).toString() : QString();
}

} // namespace

void TDmRecipe::SetDurability()
{
    FSyncTimer = new QTimer(this);
    FSyncTimer->setSingleShot(true);
    FSyncTimer->setInterval(MaxUnsyncedMs);
    connect(FSyncTimer, &QTimer::timeout, this, [this] {
        // Inside a transaction, with a reader in the way or while the reception's connection
        // writes, it is tried again later rather than holding this thread's windows.
        std::unique_lock turn(TWalCheckpointer::Turn(), std::try_to_lock);
        if (!turn.owns_lock()) {
            FSyncTimer->start();
            return;
        }
        sqlite3 *db = SqliteHandle(FConnection);
        sqlite3_busy_timeout(db, 0);
        const int result =
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        if (result != SQLITE_OK)
            FSyncTimer->start();
    });

    // The journal mode is kept in the file; a file that cannot have the log (another program
    // holds it open) keeps synced commits, which are durable one by one.
    const QString journal = pragma(FConnection, QStringLiteral("PRAGMA journal_mode=WAL"));
    qCDebug(lcData).noquote() << FConnection.databaseName() << "opened, journal mode" << journal;
    if (journal != QLatin1String("wal")) {
        pragma(FConnection, QStringLiteral("PRAGMA synchronous=FULL"));
        return;
    }
    pragma(FConnection, QStringLiteral("PRAGMA synchronous=NORMAL"));
    pragma(FConnection, QStringLiteral("PRAGMA journal_size_limit=%1").arg(WalSizeLimitBytes));
    sqlite3_wal_hook(SqliteHandle(FConnection), &TDmRecipe::CommitWritten, this);
    FCheckpointer = std::make_unique<TWalCheckpointer>(SqliteHandle(FConnection));
}

int TDmRecipe::CommitWritten(void *ASelf, sqlite3 *, const char *, int AFrames)
{
    auto *self = static_cast<TDmRecipe *>(ASelf);
    if (AFrames >= AutoCheckpointFrames) {
        if (self->FCheckpointer->IsRunning()) {
            self->FCheckpointer->Request();
        } else {
            QTimer::singleShot(0, self, [self] {
                // Busy while the checkpointer of another connection runs: that one copies.
                if (self->SQLCmd)
                    sqlite3_wal_checkpoint(SqliteHandle(self->FConnection), nullptr);
            });
        }
    }
    if (!self->FSyncTimer->isActive())
        self->FSyncTimer->start();
    return SQLITE_OK;
}

bool TDmRecipe::SyncToDisk()
{
    try {
        // The server has made each commit durable before it returned: nothing to ask it, also
        // while it is out of reach.
        if (IsShared() && SQLCmd)
            return true;
        RequireOpenDatabase();
        sqlite3 *db = SqliteHandle(FConnection);
        // A full checkpoint syncs the log, copies it into the file and syncs the file; it
        // waits for readers of older states. Without the log every commit was synced already.
        QElapsedTimer took;
        took.start();
        const std::lock_guard turn(TWalCheckpointer::Turn());
        if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr)
            != SQLITE_OK)
            throw EAppError(QString::fromUtf8(sqlite3_errmsg(db)));
        FSyncTimer->stop();
        qCDebug(lcData) << "synced to disk in" << took.elapsed() << "ms";
        return true;
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TDmRecipe.SyncToDisk:") + QString::fromUtf8(e.what()));
        return false;
    }
}
