#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrlQuery>

#include <optional>

class QTcpSocket;

// The browser's way back from the provider: a listener on 127.0.0.1 that takes the one request
// carrying the sign-in's state. Any program on this machine may connect to it, so each gets
// little: a request line of at most MaxRequestLine bytes and a head of at most MaxHead, within
// HeadTimeoutMs of connecting, and at most MaxConnections at once, the oldest closed for a new
// one so that stale connections never keep the browser out. Anything else is closed.
class TLoopbackRedirect
{
public:
    static constexpr qsizetype MaxRequestLine = 8 * 1024;
    static constexpr qsizetype MaxHead = 32 * 1024;
    static constexpr int HeadTimeoutMs = 3000;
    static constexpr int MaxConnections = 8;

    explicit TLoopbackRedirect(const QByteArray &AState);
    TLoopbackRedirect(const TLoopbackRedirect &) = delete;
    TLoopbackRedirect &operator=(const TLoopbackRedirect &) = delete;

    // False with errorString() when no port could be had.
    bool Listen();
    QString ErrorString() const { return FListener.errorString(); }
    quint16 Port() const { return FListener.serverPort(); }
    // The query of the first request with the state, once it came.
    const std::optional<QUrlQuery> &Redirect() const { return FRedirect; }

private:
    void Accept();
    void Read(QTcpSocket *ASocket);
    void Answer(QTcpSocket *ASocket, const QByteArray &ARequestLine);

    QByteArray FState;
    QList<QTcpSocket *> FReading; // still reading their head, oldest first
    std::optional<QUrlQuery> FRedirect;
    // Last, so that it goes first: its connections, closing, still find FReading.
    QTcpServer FListener;
};
