#include "IdleWatcher.h"

#include "ImapClient.h"
#include "ReceptionWorker.h"
#include "UCmnLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

const QString TIdleWatcher::WaitingText = QStringLiteral("待機中");

TIdleWatcher::TIdleWatcher(QObject *AParent)
    : QObject(AParent)
{
}

TIdleWatcher::~TIdleWatcher()
{
    Stop();
}

void TIdleWatcher::Start(const TMailTimeouts &ATimeouts, const TIdleTiming &ATiming)
{
    Stop();
    FThread = QThread::create([this, ATimeouts, ATiming] { Watch(ATimeouts, ATiming); });
    FThread->setObjectName(QStringLiteral("IMAP IDLE"));
    FThread->start();
}

void TIdleWatcher::Stop()
{
    if (!FThread)
        return;
    FThread->requestInterruption();
    // The watch may be waiting for this thread (OnLogin): it is served meanwhile.
    while (!FThread->wait(QDeadlineTimer(10)))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    delete FThread;
    FThread = nullptr;
    // What the ended watch still had to say is no longer true.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    FArrivalTold = false;
}

void TIdleWatcher::Tell(const QString &AState)
{
    if (OnState)
        PostToThreadOf(this, [this, AState] { OnState(AState); });
}

void TIdleWatcher::Watch(const TMailTimeouts &ATimeouts, const TIdleTiming &ATiming)
{
    QThread *const thread = QThread::currentThread();
    // One arrival waits for this object's thread at a time: a server that announces mails
    // faster than they are taken must not fill its queue.
    const auto arrived = [this] {
        if (OnArrival && !FArrivalTold.exchange(true)) {
            PostToThreadOf(this, [this] {
                FArrivalTold = false;
                OnArrival();
            });
        }
    };
    int pauseMs = ATiming.RetryFirstMs;
    bool dropped = false;
    bool bareLineEndsLogged = false;
    while (!thread->isInterruptionRequested()) {
        try {
            const TMailboxLogin login = CallOnThreadOf(this, OnLogin);
            TImapClient client(ATimeouts);
            LogIn(client, login);
            // EXAMINE: watching changes nothing in the folder.
            client.Select(login.Folder, true);
            if (!client.HasCapability("IDLE")) {
                WriteLog(QStringLiteral("IMAP.IDLE:サーバがIDLEに対応していません"));
                Tell(QStringLiteral("サーバが即時受信に対応していないため、定期受信のみです"));
                client.Logout();
                return;
            }
            client.StartIdle();
            Tell(WaitingText);
            if (client.BareLineEnds() > 0 && !std::exchange(bareLineEndsLogged, true)) {
                WriteLog(
                    QStringLiteral("IMAP.IDLE:行末がCR LFでなくLFだけの応答行を%1行受け付けました")
                        .arg(client.BareLineEnds()));
            }
            pauseMs = ATiming.RetryFirstMs;
            // Mails that came while the connection was down.
            if (std::exchange(dropped, false))
                arrived();
            for (QDeadlineTimer renew(ATiming.RenewMs);;) {
                if (client.WaitForArrival(renew)) {
                    arrived();
                    continue;
                }
                // Servers may end an IDLE after 30 minutes of silence.
                client.StopIdle();
                client.StartIdle();
                renew.setRemainingTime(ATiming.RenewMs);
            }
        } catch (const std::exception &e) {
            if (thread->isInterruptionRequested())
                return;
            WriteLog(QStringLiteral("IMAP.IDLE Exception: ") + QString::fromUtf8(e.what()));
            Tell(QStringLiteral("即時受信の接続が切れました。%1秒後に接続し直します")
                     .arg((pauseMs + 999) / 1000));
            dropped = true;
        }
        for (const QDeadlineTimer pause(pauseMs);
             !pause.hasExpired() && !thread->isInterruptionRequested();)
            QThread::msleep(20);
        pauseMs = qMin(pauseMs * 2, ATiming.RetryMaxMs);
    }
}
