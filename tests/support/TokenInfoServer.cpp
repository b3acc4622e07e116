/*
 * Answers HTTP token checks from a worker thread that serves one connection at a time. The
 * constructor returns once the worker has reported its port. Callers then change the accepted set
 * while the worker reads it and appends to the asked list, all under one mutex. The destructor
 * ends the loop and joins the thread.
 */
#include "TokenInfoServer.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <future>

TTokenInfoServer::TTokenInfoServer()
{
    // Shared with the worker, because set_value may still be finishing there when the constructor
    // has returned.
    const auto port = std::make_shared<std::promise<quint16>>();
    std::future<quint16> portKnown = port->get_future();
    FThread.reset(QThread::create([this, port] {
        QTcpServer listener;
        // Port 0 lets the system pick a free one; a failed listen reports 0, so the constructor's
        // get() still returns.
        port->set_value(listener.listen(QHostAddress::LocalHost, 0) ? listener.serverPort() : 0);
        while (!FStop) {
            // The 50 ms limit lets an idle loop notice FStop.
            if (!listener.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(listener.nextPendingConnection());
            QByteArray request;
            // Headers may arrive in pieces, so read up to the blank line or until 5 seconds pass
            // without data.
            while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(5000))
                request += socket->readAll();
            socket->write(answer(request.left(request.indexOf("\r\n"))));
            socket->flush();
            socket->waitForBytesWritten(5000);
            socket->disconnectFromHost();
            // The disconnect may already be complete, and waitForDisconnected must not be called
            // on an unconnected socket.
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(1000);
        }
    }));
    FThread->start();
    FPort = portKnown.get();
}

TTokenInfoServer::~TTokenInfoServer()
{
    FStop = true;
    // The worker uses this object's members, so it must finish before they are destroyed.
    FThread->wait();
}

QByteArray TTokenInfoServer::url() const
{
    return "http://127.0.0.1:" + QByteArray::number(FPort) + "/tokeninfo?access_token=";
}

void TTokenInfoServer::accept(const QByteArray &AToken)
{
    const QMutexLocker lock(&FMutex);
    FAccepted.insert(AToken);
}

void TTokenInfoServer::revoke(const QByteArray &AToken)
{
    const QMutexLocker lock(&FMutex);
    FAccepted.remove(AToken);
}

QList<QByteArray> TTokenInfoServer::asked() const
{
    const QMutexLocker lock(&FMutex);
    return FAsked;
}

QByteArray TTokenInfoServer::answer(const QByteArray &ARequestLine)
{
    // "GET /tokeninfo?access_token=T HTTP/1.1"
    const QUrl target(QString::fromLatin1(ARequestLine.split(' ').value(1)));
    // Percent escapes are decoded, so "a%2Bb" matches an accepted "a+b".
    const QByteArray token = QUrlQuery(target)
                                 .queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded)
                                 .toLatin1();
    bool active = false;
    {
        const QMutexLocker lock(&FMutex);
        // Recorded before the path is checked, so refused requests are listed too.
        FAsked << token;
        active = target.path() == QLatin1String("/tokeninfo") && FAccepted.contains(token);
    }
    const QByteArray body = active ? QByteArray(R"({"active":true,"username":"rx"})")
                                   : QByteArray(R"({"active":false})");
    return (active ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 401 Unauthorized\r\n")
        + QByteArray("Content-Type: application/json\r\nConnection: close\r\nContent-Length: ")
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
