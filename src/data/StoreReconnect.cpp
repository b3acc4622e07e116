/*
 * Runs a cycle of a single-shot timer and a short-lived thread: the timer fires Try, the thread
 * attempts one connection, and its end brings the result to Tried. That either calls the callback
 * and stops, or sets the timer again with a longer wait. The timer and the thread pointer together
 * tell whether a cycle is under way.
 */
#include "StoreReconnect.h"

#include "PostgresStore.h"

#include <QSqlDatabase>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <memory>

TStoreReconnect::TStoreReconnect(const QString &AConnection, std::function<void()> AOnReachable,
                                 QObject *AParent)
    : QObject(AParent)
    , FConnection(AConnection)
    , FOnReachable(std::move(AOnReachable))
    , FTimer(new QTimer(this))
{
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, [this] { Try(); });
}

TStoreReconnect::~TStoreReconnect()
{
    // A trial connection ends within the connection's time-out.
    if (FTrial) {
        FTrial->wait();
        delete FTrial;
    }
}

void TStoreReconnect::Start()
{
    if (IsActive())
        return;
    FDelayMs = FirstDelayMs;
    FTimer->start(FDelayMs);
}

bool TStoreReconnect::IsActive() const
{
    return FTimer->isActive() || FTrial;
}

void TStoreReconnect::Try()
{
    // Shared by the thread and the finished handler, so the thread never touches this object's
    // members.
    const auto reached = std::make_shared<std::atomic<bool>>(false);
    FTrial = QThread::create([connection = FConnection, reached] {
        const QString name = QStringLiteral("reconnect-") + QUuid::createUuid().toString();
        try {
            QSqlDatabase database = AddPostgreSql(name, connection);
            *reached = database.open();
            database.close();
        } catch (const std::exception &) {
            // No driver: never reached.
        }
        // The connection object must be gone before its name is removed, hence the inner block
        // above.
        QSqlDatabase::removeDatabase(name);
    });
    connect(FTrial, &QThread::finished, this, [this, reached] {
        // Cleared before Tried, so IsActive is already false when the callback runs and a Start
        // made from there takes effect.
        delete std::exchange(FTrial, nullptr);
        Tried(*reached);
    });
    FTrial->start();
}

void TStoreReconnect::Tried(bool AReached)
{
    if (AReached) {
        FOnReachable();
        return;
    }
    // The waits run 2, 4, 8, 16, 32 and 64 s, then stay at 120 s.
    FDelayMs = std::min(FDelayMs * 2, LongestDelayMs);
    FTimer->start(FDelayMs);
}
