#include "WalCheckpointer.h"

#include <sqlite3.h>

TWalCheckpointer::TWalCheckpointer(sqlite3 *ADatabase)
{
    const char *file = sqlite3_db_filename(ADatabase, "main");
    if (!file || !*file
        || sqlite3_open_v2(file, &FDatabase, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK
        // A connection checkpoints only once it has opened the log, which a first read does.
        || sqlite3_exec(FDatabase, "SELECT COUNT(*) FROM sqlite_schema", nullptr, nullptr, nullptr)
            != SQLITE_OK) {
        sqlite3_close(FDatabase);
        FDatabase = nullptr;
        return;
    }
    FThread = std::thread(&TWalCheckpointer::Run, this);
}

TWalCheckpointer::~TWalCheckpointer()
{
    if (FThread.joinable()) {
        {
            const std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FWake.notify_one();
        FThread.join();
    }
    sqlite3_close(FDatabase);
}

void TWalCheckpointer::Request()
{
    {
        const std::lock_guard lock(FMutex);
        FRequested = true;
    }
    FWake.notify_one();
}

std::mutex &TWalCheckpointer::Turn()
{
    static std::mutex turn;
    return turn;
}

void TWalCheckpointer::Run()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FRequested || FStopping; });
        if (FStopping)
            return;
        FRequested = false;
        lock.unlock();
        {
            // A failure (another process's checkpoint, a full disk) leaves the log as it is:
            // the next request or the next sync tries again.
            const std::lock_guard turn(Turn());
            sqlite3_wal_checkpoint_v2(FDatabase, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                      nullptr);
        }
        lock.lock();
    }
}
