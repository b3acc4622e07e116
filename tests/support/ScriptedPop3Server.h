#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

// A POP3 (or IMAP) peer that follows a script, for what a real server cannot be made to do
// (drop the connection in the middle of a reply, refuse TOP, stall, send a broken greeting).
// It runs in a thread of its own, accepts one connection on a free loopback port and
// plays its steps in order. After the last step it keeps the connection until the
// client closes it, recording whatever else arrives. Given several scripts, it plays them on
// as many connections, one after the other.
class TScriptedPop3Server
{
public:
    struct TStep
    {
        enum TKind { Say, Expect, Receive, Pause, Hold, Drop } Kind;
        QByteArray Data;
        int Ms = 0;
    };
    // Sends ALine followed by CR LF.
    static TStep say(const QByteArray &ALine) { return {TStep::Say, ALine + "\r\n", 0}; }
    // Sends the bytes as they are.
    static TStep sayRaw(const QByteArray &ABytes) { return {TStep::Say, ABytes, 0}; }
    // Reads one line from the client; the script stops with a failure when it differs.
    static TStep expect(const QByteArray &ALine) { return {TStep::Expect, ALine, 0}; }
    // Reads one line from the client, whatever it is (see received()).
    static TStep receive() { return {TStep::Receive, {}, 0}; }
    // Sends nothing for a while, or until the client closes the connection.
    static TStep pause(int AMs) { return {TStep::Pause, {}, AMs}; }
    // Sends nothing until release() was called once for this and for every earlier hold, the
    // client closes the connection, or a minute passed.
    static TStep hold() { return {TStep::Hold, {}, 0}; }
    // Closes the connection at once.
    static TStep drop() { return {TStep::Drop, {}, 0}; }

    explicit TScriptedPop3Server(QList<TStep> AScript);
    explicit TScriptedPop3Server(QList<QList<TStep>> AScripts);
    ~TScriptedPop3Server();
    TScriptedPop3Server(const TScriptedPop3Server &) = delete;
    TScriptedPop3Server &operator=(const TScriptedPop3Server &) = delete;

    quint16 port() const { return FPort; }
    // Waits until the conversation is over; false when it is not within AMs.
    bool wait(int AMs = 10000);
    // Lines received from the client (without CR LF), and the first way the client left
    // the script (empty when it followed it).
    QList<QByteArray> received() const;
    QString failure() const;
    // Ends the next hold, or the one the script is in.
    void release() { ++FReleased; }

private:
    QList<QList<TStep>> FScripts;
    quint16 FPort = 0;
    std::unique_ptr<QThread> FThread;
    mutable QMutex FMutex;
    QList<QByteArray> FReceived;
    QString FFailure;
    std::atomic<int> FReleased = 0;

    void run(class QTcpServer &AListener);
    // Plays AScript on one connection; false when the conversation cannot go on.
    bool play(class QTcpSocket &ASocket, const QList<TStep> &AScript, int &AHolds);
    void fail(const QString &AText);
};
