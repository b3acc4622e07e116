#pragma once

#include "MailConnection.h"
#include "MailboxLogin.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class QThread;

// How long an IDLE lasts before it is renewed, and the pauses before a new connection.
struct TIdleTiming
{
    int RenewMs = 25 * 60 * 1000;
    int RetryFirstMs = 2000;
    int RetryMaxMs = 5 * 60 * 1000;
};

// Keeps one IMAP connection in IDLE on the reception's folder, on a thread of its own, and tells
// the thread of this object when a mail arrived. IDLE is renewed before the server may end it
// (29 minutes by RFC 2177). A dropped connection is opened again after a pause that doubles from
// RetryFirstMs up to RetryMaxMs; a mail that arrived meanwhile is announced once connected
// again. A server without IDLE ends the watch: the interval poll then does the work alone.
class TIdleWatcher : public QObject
{
    Q_OBJECT

public:
    explicit TIdleWatcher(QObject *AParent = nullptr);
    ~TIdleWatcher() override;

    // Called on this object's thread before every connection: the login as it stands now (an
    // OAuth2 token refreshed when due). Throwing ends that attempt as a failed connection.
    std::function<TMailboxLogin()> OnLogin;
    // On this object's thread: a mail arrived, or the connection came back after a drop. Arrivals
    // announced before the call runs are told by it, not by further calls.
    std::function<void()> OnArrival;
    // On this object's thread: "待機中" while the server is watched, else why not.
    std::function<void(const QString &AState)> OnState;

    // Starts watching (again) with these limits; stops a watch under way first.
    void Start(const TMailTimeouts &ATimeouts = {}, const TIdleTiming &ATiming = {});
    // Ends the watch: the connection closes at once, the thread ends before this returns.
    void Stop();

    static const QString WaitingText;

private:
    QThread *FThread = nullptr;
    std::atomic<bool> FArrivalTold = false; // an arrival waits for this object's thread

    void Watch(const TMailTimeouts &ATimeouts, const TIdleTiming &ATiming);
    void Tell(const QString &AState);
};
