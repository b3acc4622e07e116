#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QThread;
class QTimer;

// Finds out when the shared store's server can be reached again after it went away: a trial
// connection after FirstDelayMs, then after twice the wait each time, up to LongestDelayMs. The
// trial runs on a thread of its own, so that a server whose host does not answer never holds
// the window; OnReachable then runs on this object's thread.
class TStoreReconnect : public QObject
{
public:
    TStoreReconnect(const QString &AConnection, std::function<void()> AOnReachable,
                    QObject *AParent = nullptr);
    ~TStoreReconnect() override;

    static constexpr int FirstDelayMs = 2000;
    static constexpr int LongestDelayMs = 120000;

    // Starts over with the first delay, unless trials are under way already.
    void Start();
    bool IsActive() const;

private:
    void Try();
    void Tried(bool AReached);

    QString FConnection;
    std::function<void()> FOnReachable;
    QTimer *FTimer = nullptr;
    QThread *FTrial = nullptr; // while a trial connection runs
    int FDelayMs = FirstDelayMs;
};
