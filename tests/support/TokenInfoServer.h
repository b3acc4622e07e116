#pragma once

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <memory>

class QThread;

// The provider's token check that Dovecot's oauth2 passdb asks: "GET /tokeninfo?access_token=T"
// is answered {"active":true,"username":"rx"} (200) for an accepted token and
// {"active":false} (401) for any other. Runs in a thread of its own on a free loopback port,
// so it answers while the test's thread waits for the POP3 server.
class TTokenInfoServer
{
public:
    TTokenInfoServer();
    ~TTokenInfoServer();
    TTokenInfoServer(const TTokenInfoServer &) = delete;
    TTokenInfoServer &operator=(const TTokenInfoServer &) = delete;

    quint16 port() const { return FPort; }
    QByteArray url() const;

    void accept(const QByteArray &AToken);
    void revoke(const QByteArray &AToken);
    // Every token asked about, in order.
    QList<QByteArray> asked() const;

private:
    quint16 FPort = 0;
    std::unique_ptr<QThread> FThread;
    std::atomic<bool> FStop{false};
    mutable QMutex FMutex;
    QSet<QByteArray> FAccepted;
    QList<QByteArray> FAsked;

    QByteArray answer(const QByteArray &ARequestLine);
};
