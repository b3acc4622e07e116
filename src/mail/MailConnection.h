#pragma once

#include "AppError.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <memory>

class QSslSocket;
class QTimer;

// What kind of failure a mail server connection met, for a person who has to fix the settings.
enum class TMailFailureKind {
    Other,
    HostNotFound, // the name does not resolve
    Unreachable, // refused or unreachable
    TlsUntrusted, // the certificate's authority is not trusted
    TlsWrongHost, // the certificate is for another host name
    TlsExpired, // the certificate has expired or is not valid yet
    TlsOther,
    LoginRefused, // the server refused the user name, password or token
    StartTlsRefused, // STARTTLS (STLS) not offered, or refused
    OAuthUnsupported, // the server names neither XOAUTH2 nor OAUTHBEARER
    TokenNeedsTls, // an OAuth2 token for a plain connection to another machine: not sent
    FolderNotFound, // the IMAP folder cannot be opened
    TimedOut,
};

// A failed step with a mail server. The message names the step and the reason (refused
// connection, unknown host, TLS failure, the server's refusal, lost connection, time-out) and
// is meant for the operation log as it stands.
class EMailServerError : public EAppError
{
public:
    explicit EMailServerError(const QString &AMessage,
                              TMailFailureKind AKind = TMailFailureKind::Other)
        : EAppError(AMessage)
        , FKind(AKind)
    {
    }
    TMailFailureKind Kind() const { return FKind; }

private:
    TMailFailureKind FKind;
};

enum class TMailSecurity {
    Plain, // plain TCP
    ImplicitTls, // TLS from the first byte, before the greeting
    StartTls, // plain TCP, then TLS asked for before the login; never falls back to plain
};

struct TMailTimeouts
{
    int ConnectMs = 30000; // TCP connection and TLS handshake together
    int ReplyMs = 60000; // silence while a reply is awaited; every arriving byte restarts it
    // Whole command, however steadily bytes trickle in: this floor, plus for a message the time
    // its announced size takes at MinBytesPerSecond.
    int CommandMs = 120000;
    qint64 MinBytesPerSecond = 32 * 1024;
};

// What would let a setting smuggle further commands to the server: a control character in a
// user name or folder (a ^A adds fields to an OAuth2 message), a line break or NUL in a secret.
bool HasControlCharacter(const QString &AUser);
// Whoever reads a plain connection could use an OAuth2 token as the mailbox's owner until it runs
// out: throws TokenNeedsTls unless AHost is this machine or the connection is encrypted.
void RefuseTokenWithoutTls(const QString &AHost, TMailSecurity ASecurity);
bool UnsafeSecret(const QString &ASecret);

// The connection of a blocking mail client, for the thread that created it: TCP or TLS,
// the bytes received and not yet consumed, and the deadlines of the command under way.
//
// While it waits, pending events of the calling thread run; the thread needs a Qt event
// dispatcher (a QCoreApplication for the main thread, any QThread). On a QThread asked to stop
// (requestInterruption) a wait fails. Every failure throws EMailServerError and drops the
// connection. TLS verifies the server certificate against the trusted authorities of Qt's
// default TLS configuration (the system's) and the host name given to Open; a failure refuses
// the connection before any byte of the session.
class TMailConnection
{
public:
    // AServer names the server in messages: "a POP3 server".
    TMailConnection(const QString &AServer, const TMailTimeouts &ATimeouts);
    ~TMailConnection();
    TMailConnection(const TMailConnection &) = delete;
    TMailConnection &operator=(const TMailConnection &) = delete;

    const TMailTimeouts &Timeouts() const { return FTimeouts; }
    void SetTimeouts(const TMailTimeouts &ATimeouts) { FTimeouts = ATimeouts; }

    // Connects to AHost:APort, with AImplicitTls through the TLS handshake; ConnectMs bounds
    // both together.
    void Open(const QString &AHost, quint16 APort, bool AImplicitTls);
    // Turns the open plain connection into TLS after the server agreed to ACommand (STARTTLS,
    // STLS). Bytes that came after the server's consent came before TLS and may be an
    // attacker's: none are accepted.
    void StartTls(const QString &AHost, const QString &ACommand);
    bool Connected() const;
    // Closes after the session's last reply.
    void Close();
    // Closes at once.
    void Abort();
    // "host:port" for messages.
    const QString &Peer() const { return FPeer; }

    // Starts the deadline of a command: CommandMs, plus AExpectedBytes at MinBytesPerSecond.
    void StartDeadline(qint64 AExpectedBytes);
    // Sends the bytes as they are.
    void Send(const QByteArray &AData, const QString &AStep);
    // One line without its line end (CR LF or LF); a longer line than AMaxBytes fails.
    QByteArray ReadLine(const QString &AStep, qsizetype AMaxBytes);
    // Received and not yet consumed; a reader takes what it consumed off the front.
    QByteArray &Buffer() { return FBuffer; }
    // Waits for more bytes at the end of Buffer(); fails at the command's deadline, after
    // ReplyMs of silence, or when the connection is lost.
    void WaitForData(const QString &AStep);
    // Waits for more bytes until AUntil, however long the silence (a server that announces
    // news, not a reply); false when none came by then.
    bool WaitForNews(const QDeadlineTimer &AUntil, const QString &AStep);

    [[noreturn]] void Fail(const QString &AMessage,
                           TMailFailureKind AKind = TMailFailureKind::Other);
    [[noreturn]] void FailTooLong(const QString &AStep, qint64 ALimit);

    // Bytes received from the server since construction (after TLS decryption).
    qint64 BytesRead() const { return FBytesRead; }
    // Lines of ReadLine since construction that ended with LF alone.
    qint64 BareLineEnds() const { return FBareLineEnds; }

private:
    QString FServer;
    TMailTimeouts FTimeouts;
    std::unique_ptr<QSslSocket> FSocket;
    std::unique_ptr<QTimer> FTick; // wakes the waits so that time-outs are seen
    QString FPeer;
    QByteArray FBuffer;
    QDeadlineTimer FDeadline; // of the command under way
    qint64 FDeadlineMs = 0;
    qint64 FBytesRead = 0;
    qint64 FBareLineEnds = 0;
    bool FSocketFailed = false;

    void WaitUntilOpen(bool ATls);
    bool ReadAvailable();
    void RequireConnection(const QString &AStep) const;
    void RunEvents(int AMaxWaitMs);
};
