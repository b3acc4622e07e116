#include "LoopbackRedirect.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

TLoopbackRedirect::TLoopbackRedirect(const QByteArray &AState)
    : FState(AState)
{
    QObject::connect(&FListener, &QTcpServer::newConnection, &FListener, [this] { Accept(); });
}

bool TLoopbackRedirect::Listen()
{
    return FListener.listen(QHostAddress::LocalHost, 0);
}

void TLoopbackRedirect::Accept()
{
    while (QTcpSocket *socket = FListener.nextPendingConnection()) {
        socket->setParent(&FListener);
        while (FReading.size() >= MaxConnections)
            FReading.takeFirst()->abort();
        FReading.append(socket);
        // Qt stops reading from the connection once this much waits; more is refused below.
        socket->setReadBufferSize(MaxHead + 1);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            FReading.removeOne(socket);
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
        // Also ends an answer that the client does not take.
        QTimer::singleShot(HeadTimeoutMs, socket, [this, socket] {
            FReading.removeOne(socket);
            socket->abort();
        });
    }
}

void TLoopbackRedirect::Read(QTcpSocket *ASocket)
{
    if (!FReading.contains(ASocket))
        return; // answered already
    const QByteArray seen = ASocket->peek(ASocket->bytesAvailable());
    const qsizetype lineEnd = seen.indexOf('\n');
    const qsizetype headEnd = seen.indexOf("\r\n\r\n");
    const bool lineTooLong = lineEnd < 0 ? seen.size() > MaxRequestLine : lineEnd > MaxRequestLine;
    if (lineTooLong || (headEnd < 0 && seen.size() > MaxHead)) {
        FReading.removeOne(ASocket);
        ASocket->abort();
        return;
    }
    if (headEnd < 0)
        return;
    FReading.removeOne(ASocket);
    ASocket->skip(headEnd + 4);
    Answer(ASocket, seen.left(lineEnd));
}

void TLoopbackRedirect::Answer(QTcpSocket *ASocket, const QByteArray &ARequestLine)
{
    // "GET /?code=...&state=... HTTP/1.1"
    const QUrl target(QString::fromLatin1(ARequestLine.split(' ').value(1)));
    const QUrlQuery query(target);
    const bool ours = query.queryItemValue(QStringLiteral("state")) == QString::fromLatin1(FState);
    // A browser also asks for an icon; only the redirect with the state counts.
    const QByteArray page = ours ? QByteArray("サインインの結果をPellorantiが受け取りました。"
                                              "このページは閉じてかまいません。")
                                 : QByteArray();
    ASocket->write("HTTP/1.1 " + QByteArray(ours ? "200 OK" : "404 Not Found")
                   + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
                   + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    ASocket->disconnectFromHost();
    if (ours && !FRedirect)
        FRedirect = query;
}
