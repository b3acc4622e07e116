#pragma once

#include "MailConnection.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QIODevice;

// POP3's names for the shared connection types.
using TPop3FailureKind = TMailFailureKind;
using EPop3Error = EMailServerError;
using TPop3Security = TMailSecurity;
using TPop3Timeouts = TMailTimeouts;

// The port actually used: with implicit TLS, the plain POP3 port 110 stands for 995.
quint16 Pop3EffectivePort(TPop3Security ASecurity, quint16 APort);

// Status line of a reply: "+OK" or "-ERR", and the server's text after it.
struct TPop3Reply
{
    bool Ok = false;
    QString Text;
};

// A blocking POP3 client (RFC 1939) for the thread that created it.
//
// Every call returns when its reply is complete. While it waits, pending events of the
// calling thread run; the thread needs a Qt event dispatcher (a QCoreApplication for the
// main thread, any QThread). Avoid re-entering the client from those events. On a QThread
// asked to stop (requestInterruption) a wait fails and drops the connection.
//
// Failures throw EPop3Error. A time-out or a lost connection also drops the connection;
// a "-ERR" reply leaves it usable. TLS verifies the server certificate against the trusted
// authorities of Qt's default TLS configuration (the system's) and the host name given to
// Connect; a failure refuses the connection before the greeting, so no password is sent.
class TPop3Client
{
public:
    // Larger messages are not fetched: far above any scanned prescription, far below what
    // would exhaust the disk or the memory of the counter's machine.
    static constexpr qint64 kMaxMessageBytes = 200LL * 1024 * 1024;
    // A status line, and a multi-line reply that is not a message (CAPA, UIDL, a TOP header).
    static constexpr qsizetype kMaxLineBytes = 8 * 1024;
    static constexpr qsizetype kMaxListingBytes = 8 * 1024 * 1024;
    // A mailbox with more messages is not read: each would cost a command, so a server that
    // announces two billion would keep the counter busy for days.
    static constexpr int kMaxMessages = 100000;

    explicit TPop3Client(const TPop3Timeouts &ATimeouts = {});
    // Closes a connection still open without "QUIT": the server keeps messages marked
    // for deletion.
    ~TPop3Client();
    TPop3Client(const TPop3Client &) = delete;
    TPop3Client &operator=(const TPop3Client &) = delete;

    const TPop3Timeouts &Timeouts() const { return FConnection.Timeouts(); }
    void SetTimeouts(const TPop3Timeouts &ATimeouts) { FConnection.SetTimeouts(ATimeouts); }

    // Connects (port through Pop3EffectivePort), reads the "+OK" greeting, asks "CAPA"
    // and logs in with "USER" and "PASS". With StartTls, CAPA must list "STLS"; the client
    // sends it, completes the TLS handshake as for POP3S and asks "CAPA" again inside TLS
    // before the login. On failure nothing stays connected.
    void Connect(const QString &AHost, quint16 APort, TPop3Security ASecurity, const QString &AUser,
                 const QString &APassword);
    // The same, logging in with an OAuth2 access token instead of a password: "AUTH XOAUTH2"
    // when CAPA's SASL list names it, else "AUTH OAUTHBEARER", else a failure of kind
    // OAuthUnsupported before the token is sent. A refused token is LoginRefused. Plain POP3
    // to another machine is refused before connecting (TokenNeedsTls).
    void ConnectWithToken(const QString &AHost, quint16 APort, TPop3Security ASecurity,
                          const QString &AUser, const QString &AAccessToken);
    bool Connected() const;

    // The "CAPA" answer of the last Connect (the one inside TLS after STLS), one capability a line
    // (empty when the server refused CAPA); HasCapability compares the first word, ignoring case.
    const QStringList &Capabilities() const { return FCapabilities; }
    bool HasCapability(const QString &AName) const;
    // AName is among the mechanisms of CAPA's "SASL" line (ignoring case).
    bool HasSaslMechanism(const QString &AName) const;

    // "STAT": the number of messages, at most kMaxMessages.
    int Stat();
    // "LIST k": on "+OK" ASize := the size of message k in octets, as the server announces
    // it; on "-ERR" the reply says why (no exception).
    TPop3Reply List(int AMessage, qint64 &ASize);
    // "LIST": message number -> size in octets for the whole mailbox; std::nullopt when the
    // server refuses it or a line of its listing cannot be read (then "LIST k" still serves).
    std::optional<QMap<int, qint64>> List();
    // "UIDL": message number -> unique id; std::nullopt when the server refuses it or a line
    // of its listing cannot be read (no number, no id, a number twice).
    std::optional<QMap<int, QString>> Uidl();
    // "TOP k n": the header and the first ALines body lines, dot-unstuffed.
    QByteArray Top(int AMessage, int ALines = 0);
    // "RETR k": on "+OK" the whole message, dot-unstuffed, is written to ATarget as it
    // arrives; on "-ERR" nothing is written and the reply says so (no exception). The
    // command's deadline grows with AListedSize (from List); more than kMaxMessageBytes
    // fails.
    TPop3Reply Retr(int AMessage, QIODevice &ATarget, qint64 AListedSize = 0);
    // "DELE k": marks the message; the server removes it at "QUIT". The reply is returned
    // unexamined.
    TPop3Reply Dele(int AMessage);
    // "QUIT", then close. Throws when the server reports that it could not remove the
    // marked messages.
    void Quit();
    // Closes without "QUIT".
    void Abort();

    // Pipelining (RFC 2449): CAPA lists "PIPELINING", so commands may be sent ahead of the
    // replies to those before them.
    bool Pipelining() const;
    // Sends ACommand now and reads its reply later: the call that would send the same command
    // reads that reply instead, in the server's order, after reading and dropping the replies
    // still ahead of it; any other call reads and drops every reply ahead first. The deadline
    // of each reply (AExpectedBytes as for Retr) starts when its reading starts. Only with
    // Pipelining().
    void SendAhead(const QByteArray &ACommand, qint64 AExpectedBytes = 0);
    // Commands sent ahead whose replies are not read yet.
    qsizetype Ahead() const { return FAhead.size(); }

    // Bytes received from the server since construction (after TLS decryption).
    qint64 BytesRead() const { return FConnection.BytesRead(); }
    // Status lines since construction that ended with LF alone instead of CR LF; they are read
    // as well. In a message or listing such a line end is data, kept as it came.
    qint64 BareLineEnds() const { return FConnection.BareLineEnds(); }

private:
    struct TAheadCommand
    {
        QByteArray Command;
        qint64 ExpectedBytes = 0;
    };

    TMailConnection FConnection;
    QStringList FCapabilities;
    QList<TAheadCommand> FAhead; // in the order sent

    void ReadCapabilities();
    void StartTls(const QString &AHost);
    void Open(const QString &AHost, quint16 APort, TPop3Security ASecurity, const QString &AUser,
              const QString &ASecret,
              void (TPop3Client::*ALogIn)(const QString &, quint16, const QString &,
                                          const QString &));
    void LogIn(const QString &AHost, quint16 APort, const QString &AUser, const QString &APassword);
    void LogInWithToken(const QString &AHost, quint16 APort, const QString &AUser,
                        const QString &AToken);
    void Send(const QByteArray &ACommand, const QString &AStep, qint64 AExpectedBytes = 0);
    TPop3Reply Command(const QByteArray &ACommand, const QString &AStep, qint64 AExpectedBytes = 0);
    // Reads and drops the replies ahead of ACommand's, or all of them when it was not sent
    // ahead; true when it was (its status line is then next, under its own deadline).
    bool ReachAhead(const QByteArray &ACommand);
    void DropReply(const TAheadCommand &ACommand);
    void ExpectOk(const TPop3Reply &AReply, const QString &AStep) const;
    QByteArray ReadLine(const QString &AStep);
    TPop3Reply ReadStatus(const QString &AStep);
    void ReadBody(QIODevice &ATarget, const QString &AStep, qint64 AMaxBytes);
    QStringList ReadBodyLines(const QString &AStep);
    // "LIST" or "UIDL": number -> what AValue reads from the rest of its line; std::nullopt when
    // refused or a line cannot be read.
    template<typename TValue, typename TRead>
    std::optional<QMap<int, TValue>> Listing(const QByteArray &ACommand, TRead AValue);
    int MessageCount(const QString &AText, const QString &AStep, const QString &AReply) const;
};
