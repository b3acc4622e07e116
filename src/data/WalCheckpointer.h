#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

// Copies the write-ahead log of recipe.db into the file on a thread and a connection of its
// own, so that the thread that commits goes on meanwhile (reading mail, decoding pages).
// Checkpoints of the whole process take turns through Turn(): SQLite refuses a checkpoint
// while another one runs instead of waiting for it.
class TWalCheckpointer
{
public:
    // Opens a second connection to the database of ADatabase; without one (IsRunning false)
    // nothing runs here and the caller checkpoints itself.
    explicit TWalCheckpointer(sqlite3 *ADatabase);
    // Finishes a checkpoint under way and closes the connection.
    ~TWalCheckpointer();
    TWalCheckpointer(const TWalCheckpointer &) = delete;
    TWalCheckpointer &operator=(const TWalCheckpointer &) = delete;

    bool IsRunning() const { return FThread.joinable(); }
    // Asks for a passive checkpoint: it copies what is committed and waits for nobody.
    void Request();

    static std::mutex &Turn();

private:
    void Run();

    sqlite3 *FDatabase = nullptr;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FRequested = false;
    bool FStopping = false;
    std::thread FThread;
};
