#include "ScriptedPop3Server.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>
#include <memory>

namespace {

constexpr int kPeerWaitMs = 10000;

// Reads one line (without CR LF); false when none comes in time or the peer went away.
bool readLine(QTcpSocket &ASocket, QByteArray &ALine, int AMs)
{
    while (!ASocket.canReadLine()) {
        if (!ASocket.waitForReadyRead(AMs))
            return false;
    }
    ALine = ASocket.readLine();
    while (ALine.endsWith('\n') || ALine.endsWith('\r'))
        ALine.chop(1);
    return true;
}

} // namespace

TScriptedPop3Server::TScriptedPop3Server(QList<TStep> AScript)
    : TScriptedPop3Server(QList<QList<TStep>>{std::move(AScript)})
{
}

TScriptedPop3Server::TScriptedPop3Server(QList<QList<TStep>> AScripts)
    : FScripts(std::move(AScripts))
{
    // Shared, so that the thread may still be inside set_value when this returns.
    const auto port = std::make_shared<std::promise<quint16>>();
    std::future<quint16> portKnown = port->get_future();
    FThread.reset(QThread::create([this, port] {
        QTcpServer listener;
        if (!listener.listen(QHostAddress::LocalHost, 0)) {
            fail(QStringLiteral("cannot listen: ") + listener.errorString());
            port->set_value(0);
            return;
        }
        port->set_value(listener.serverPort());
        run(listener);
    }));
    FThread->start();
    FPort = portKnown.get();
}

TScriptedPop3Server::~TScriptedPop3Server()
{
    FThread->wait();
}

bool TScriptedPop3Server::wait(int AMs)
{
    return FThread->wait(QDeadlineTimer(AMs));
}

QList<QByteArray> TScriptedPop3Server::received() const
{
    const QMutexLocker lock(&FMutex);
    return FReceived;
}

QString TScriptedPop3Server::failure() const
{
    const QMutexLocker lock(&FMutex);
    return FFailure;
}

void TScriptedPop3Server::fail(const QString &AText)
{
    const QMutexLocker lock(&FMutex);
    if (FFailure.isEmpty())
        FFailure = AText;
}

void TScriptedPop3Server::run(QTcpServer &AListener)
{
    int holds = 0;
    for (const QList<TStep> &script : std::as_const(FScripts)) {
        if (!AListener.waitForNewConnection(kPeerWaitMs)) {
            fail(QStringLiteral("no client connected"));
            return;
        }
        const std::unique_ptr<QTcpSocket> socket(AListener.nextPendingConnection());
        if (!play(*socket, script, holds)) {
            // A client that left the script ends the whole conversation.
            if (!failure().isEmpty())
                return;
            continue;
        }
        // Whatever the client sends after the script, until it closes.
        QByteArray line;
        while (readLine(*socket, line, kPeerWaitMs)) {
            const QMutexLocker lock(&FMutex);
            FReceived << line;
        }
    }
}

bool TScriptedPop3Server::play(QTcpSocket &ASocket, const QList<TStep> &AScript, int &AHolds)
{
    for (const TStep &step : AScript) {
        switch (step.Kind) {
        case TStep::Say:
            // The client has gone (it gave up on an overlong or endless reply): nothing to say.
            if (ASocket.state() != QAbstractSocket::ConnectedState)
                return false;
            ASocket.write(step.Data);
            ASocket.waitForBytesWritten(kPeerWaitMs);
            break;
        case TStep::Expect:
        case TStep::Receive: {
            QByteArray line;
            if (!readLine(ASocket, line, kPeerWaitMs)) {
                fail(QStringLiteral("expected \"%1\", got nothing")
                         .arg(QString::fromUtf8(step.Data)));
                return false;
            }
            {
                const QMutexLocker lock(&FMutex);
                FReceived << line;
            }
            if (step.Kind == TStep::Expect && line != step.Data) {
                fail(QStringLiteral("expected \"%1\", got \"%2\"")
                         .arg(QString::fromUtf8(step.Data), QString::fromUtf8(line)));
                return false;
            }
            break;
        }
        case TStep::Pause:
            // A client that gave up ends the pause: a long stall costs the test nothing.
            if (ASocket.state() != QAbstractSocket::ConnectedState
                || ASocket.waitForDisconnected(step.Ms))
                return false;
            break;
        case TStep::Hold: {
            ++AHolds;
            const QDeadlineTimer longest(60000);
            while (FReleased < AHolds && !longest.hasExpired()) {
                if (ASocket.state() != QAbstractSocket::ConnectedState
                    || ASocket.waitForDisconnected(5))
                    return false;
            }
            break;
        }
        case TStep::Drop:
            ASocket.abort();
            return false;
        }
    }
    return true;
}
