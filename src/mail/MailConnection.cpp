#include "MailConnection.h"

#include "LocalHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// Longest pause between two looks at the socket, the clock and the event queue.
constexpr int kTickMs = 20;
// Received bytes the socket holds before the client takes them. Replies to commands sent ahead
// then wait at the server, whatever it sends, instead of piling up in memory.
constexpr qint64 kReadBufferBytes = 4 * 1024 * 1024;

QString Seconds(qint64 AMs)
{
    return QString::number(AMs / 1000.0) + QStringLiteral(" s");
}

// The most telling kind among a handshake's certificate errors: a wrong host name or an
// expired certificate says more than an unknown authority, which a self-made one also has.
TMailFailureKind TlsFailureKind(const QList<QSslError> &AErrors)
{
    TMailFailureKind kind = TMailFailureKind::TlsOther;
    for (const QSslError &error : AErrors) {
        switch (error.error()) {
        case QSslError::HostNameMismatch:
            return TMailFailureKind::TlsWrongHost;
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            kind = TMailFailureKind::TlsExpired;
            break;
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
            if (kind == TMailFailureKind::TlsOther)
                kind = TMailFailureKind::TlsUntrusted;
            break;
        default:
            break;
        }
    }
    return kind;
}

} // namespace

bool HasControlCharacter(const QString &AUser)
{
    return std::any_of(AUser.begin(), AUser.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

void RefuseTokenWithoutTls(const QString &AHost, TMailSecurity ASecurity)
{
    if (ASecurity == TMailSecurity::Plain && !IsLocalHost(AHost)) {
        throw EMailServerError(
            QStringLiteral("The OAuth2 token is not sent to %1 without TLS").arg(AHost),
            TMailFailureKind::TokenNeedsTls);
    }
}

bool UnsafeSecret(const QString &ASecret)
{
    return ASecret.contains(QLatin1Char('\r')) || ASecret.contains(QLatin1Char('\n'))
        || ASecret.contains(QChar(0));
}

TMailConnection::TMailConnection(const QString &AServer, const TMailTimeouts &ATimeouts)
    : FServer(AServer)
    , FTimeouts(ATimeouts)
    , FTick(std::make_unique<QTimer>())
{
}

TMailConnection::~TMailConnection()
{
    Abort();
}

bool TMailConnection::Connected() const
{
    return FSocket && FSocket->state() == QAbstractSocket::ConnectedState;
}

void TMailConnection::Open(const QString &AHost, quint16 APort, bool AImplicitTls)
{
    Abort();
    FPeer = AHost + QLatin1Char(':') + QString::number(APort);
    if (AImplicitTls && !QSslSocket::supportsSsl()) {
        throw EMailServerError(QStringLiteral("Cannot connect to %1: TLS is not available (%2)")
                                   .arg(FPeer, QSslSocket::sslLibraryVersionString()));
    }
    FSocket = std::make_unique<QSslSocket>();
    FSocketFailed = false;
    QObject::connect(FSocket.get(), &QAbstractSocket::errorOccurred, FSocket.get(),
                     [this] { FSocketFailed = true; });
    FSocket->setPeerVerifyMode(QSslSocket::VerifyPeer);
    FSocket->setReadBufferSize(kReadBufferBytes);
    if (AImplicitTls)
        FSocket->connectToHostEncrypted(AHost, APort);
    else
        FSocket->connectToHost(AHost, APort);
    WaitUntilOpen(AImplicitTls);
}

void TMailConnection::StartTls(const QString &AHost, const QString &ACommand)
{
    if (!QSslSocket::supportsSsl()) {
        Fail(QStringLiteral("Cannot secure the connection to %1: TLS is not available (%2)")
                 .arg(FPeer, QSslSocket::sslLibraryVersionString()));
    }
    if (!FBuffer.isEmpty() || FSocket->bytesAvailable() > 0) {
        Fail(QStringLiteral("%1 sent data after its %2 reply, before TLS").arg(FPeer, ACommand),
             TMailFailureKind::TlsOther);
    }
    FSocket->setPeerVerifyName(AHost);
    FSocket->startClientEncryption();
    WaitUntilOpen(true);
}

// Waits for the TCP connection, or with ATls for the end of the TLS handshake; the connect
// time-out bounds both together.
void TMailConnection::WaitUntilOpen(bool ATls)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (ATls ? FSocket->isEncrypted() : FSocket->state() == QAbstractSocket::ConnectedState)
            return;
        if (FSocketFailed || FSocket->state() == QAbstractSocket::UnconnectedState) {
            QStringList tlsErrors;
            for (const QSslError &error : FSocket->sslHandshakeErrors())
                tlsErrors << error.errorString();
            if (tlsErrors.isEmpty() && FSocket->error() == QAbstractSocket::SslHandshakeFailedError)
                tlsErrors << FSocket->errorString();
            if (!tlsErrors.isEmpty()) {
                Fail(QStringLiteral("TLS handshake with %1 failed: %2")
                         .arg(FPeer, tlsErrors.join(QStringLiteral("; "))),
                     TlsFailureKind(FSocket->sslHandshakeErrors()));
            }
            Fail(QStringLiteral("Cannot connect to %1: %2").arg(FPeer, FSocket->errorString()),
                 FSocket->error() == QAbstractSocket::HostNotFoundError
                     ? TMailFailureKind::HostNotFound
                     : TMailFailureKind::Unreachable);
        }
        const qint64 left = FTimeouts.ConnectMs - clock.elapsed();
        if (left <= 0) {
            Fail(QStringLiteral("Cannot connect to %1: no connection within %2")
                     .arg(FPeer, Seconds(FTimeouts.ConnectMs)),
                 TMailFailureKind::TimedOut);
        }
        RunEvents(int(left));
    }
}

void TMailConnection::Close()
{
    if (FSocket)
        FSocket->disconnectFromHost();
    Abort();
}

void TMailConnection::Abort()
{
    if (FSocket) {
        FSocket->abort();
        FSocket.reset();
    }
    FBuffer.clear();
}

void TMailConnection::RequireConnection(const QString &AStep) const
{
    if (!Connected())
        throw EMailServerError(
            QStringLiteral("%1 failed: not connected to %2").arg(AStep, FServer));
}

void TMailConnection::StartDeadline(qint64 AExpectedBytes)
{
    const qint64 bytes = qBound<qint64>(0, AExpectedBytes, qint64(1) << 40);
    const qint64 rate = qMax<qint64>(1, FTimeouts.MinBytesPerSecond);
    FDeadlineMs = FTimeouts.CommandMs + bytes * 1000 / rate;
    FDeadline.setRemainingTime(FDeadlineMs);
}

void TMailConnection::Send(const QByteArray &AData, const QString &AStep)
{
    RequireConnection(AStep);
    if (FSocket->write(AData) < 0) {
        Fail(QStringLiteral("Connection to %1 lost during %2: %3")
                 .arg(FPeer, AStep, FSocket->errorString()));
    }
    FSocket->flush();
}

QByteArray TMailConnection::ReadLine(const QString &AStep, qsizetype AMaxBytes)
{
    // Each wait adds bytes at the end; the search goes on from there, not from the start.
    for (qsizetype from = 0;;) {
        const qsizetype newline = FBuffer.indexOf('\n', from);
        if (newline > AMaxBytes || (newline < 0 && FBuffer.size() > AMaxBytes))
            FailTooLong(AStep, AMaxBytes);
        if (newline >= 0) {
            QByteArray line = FBuffer.left(newline);
            FBuffer.remove(0, newline + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            else
                ++FBareLineEnds;
            return line;
        }
        from = FBuffer.size();
        WaitForData(AStep);
    }
}

bool TMailConnection::ReadAvailable()
{
    const QByteArray data = FSocket->readAll();
    FBytesRead += data.size();
    FBuffer += data;
    return !data.isEmpty();
}

void TMailConnection::WaitForData(const QString &AStep)
{
    RequireConnection(AStep);
    QElapsedTimer silence;
    silence.start();
    for (;;) {
        // A server that trickles a byte now and then keeps the silence short but not this.
        if (FDeadline.hasExpired()) {
            Fail(QStringLiteral("No complete reply from %1 to %2 within %3")
                     .arg(FPeer, AStep, Seconds(FDeadlineMs)),
                 TMailFailureKind::TimedOut);
        }
        if (ReadAvailable())
            return;
        if (FSocket->state() != QAbstractSocket::ConnectedState) {
            Fail(QStringLiteral("Connection to %1 lost during %2: %3")
                     .arg(FPeer, AStep, FSocket->errorString()));
        }
        const qint64 left = FTimeouts.ReplyMs - silence.elapsed();
        if (left <= 0) {
            Fail(QStringLiteral("No reply from %1 to %2 within %3")
                     .arg(FPeer, AStep, Seconds(FTimeouts.ReplyMs)),
                 TMailFailureKind::TimedOut);
        }
        RunEvents(int(qMin(left, FDeadline.remainingTime())));
    }
}

bool TMailConnection::WaitForNews(const QDeadlineTimer &AUntil, const QString &AStep)
{
    RequireConnection(AStep);
    for (;;) {
        if (ReadAvailable())
            return true;
        if (FSocket->state() != QAbstractSocket::ConnectedState) {
            Fail(QStringLiteral("Connection to %1 lost during %2: %3")
                     .arg(FPeer, AStep, FSocket->errorString()));
        }
        if (AUntil.hasExpired())
            return false;
        RunEvents(int(qMin<qint64>(AUntil.remainingTime(), kTickMs)));
    }
}

void TMailConnection::RunEvents(int AMaxWaitMs)
{
    // The tick bounds the wait when neither the socket nor anything else has news.
    FTick->start(qBound(1, AMaxWaitMs, kTickMs));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    FTick->stop();
    // A client on a worker thread is stopped this way, also in the middle of a long transfer.
    if (QThread::currentThread()->isInterruptionRequested())
        Fail(QStringLiteral("Stopped while waiting for %1").arg(FPeer));
}

void TMailConnection::Fail(const QString &AMessage, TMailFailureKind AKind)
{
    Abort();
    throw EMailServerError(AMessage, AKind);
}

void TMailConnection::FailTooLong(const QString &AStep, qint64 ALimit)
{
    Fail(QStringLiteral("Reply from %1 to %2 is longer than %3 bytes")
             .arg(FPeer, AStep)
             .arg(ALimit));
}
