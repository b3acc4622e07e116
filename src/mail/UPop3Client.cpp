#include "UPop3Client.h"

#include "ProtocolTrace.h"
#include "UPop3Lines.h"

#include <QBuffer>

#include <algorithm>
#include <limits>

namespace {

// A decimal number of digits only, at most AMax; std::nullopt for anything else, an
// overflow included.
std::optional<qint64> DecimalNumber(const QString &AText, qint64 AMax)
{
    if (AText.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : AText) {
        const int digit = c.unicode() - '0';
        if (digit < 0 || digit > 9 || value > (AMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Where the reply to a command sent ahead goes when nobody wants it any more.
class TDiscard final : public QIODevice
{
public:
    TDiscard() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 ALength) override { return ALength; }
};

// Whether a "+OK" reply to ACommand goes on with lines up to a ".".
bool HasBody(const QByteArray &ACommand)
{
    const qsizetype space = ACommand.indexOf(' ');
    const QByteArray verb = (space < 0 ? ACommand : ACommand.left(space)).toUpper();
    return verb == "RETR" || verb == "TOP" || verb == "CAPA"
        || (space < 0 && (verb == "LIST" || verb == "UIDL"));
}

} // namespace

quint16 Pop3EffectivePort(TPop3Security ASecurity, quint16 APort)
{
    return ASecurity == TPop3Security::ImplicitTls && APort == 110 ? 995 : APort;
}

TPop3Client::TPop3Client(const TPop3Timeouts &ATimeouts)
    : FConnection(QStringLiteral("a POP3 server"), ATimeouts)
{
}

TPop3Client::~TPop3Client()
{
    Abort();
}

bool TPop3Client::Connected() const
{
    return FConnection.Connected();
}

bool TPop3Client::HasCapability(const QString &AName) const
{
    for (const QString &line : FCapabilities) {
        if (line.section(QLatin1Char(' '), 0, 0).compare(AName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool TPop3Client::HasSaslMechanism(const QString &AName) const
{
    for (const QString &line : FCapabilities) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0).compare(QStringLiteral("SASL"), Qt::CaseInsensitive) != 0)
            continue;
        for (const QString &word : words.mid(1)) {
            if (word.compare(AName, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

void TPop3Client::Connect(const QString &AHost, quint16 APort, TPop3Security ASecurity,
                          const QString &AUser, const QString &APassword)
{
    Open(AHost, APort, ASecurity, AUser, APassword, &TPop3Client::LogIn);
}

void TPop3Client::ConnectWithToken(const QString &AHost, quint16 APort, TPop3Security ASecurity,
                                   const QString &AUser, const QString &AAccessToken)
{
    RefuseTokenWithoutTls(AHost, ASecurity);
    Open(AHost, APort, ASecurity, AUser, AAccessToken, &TPop3Client::LogInWithToken);
}

void TPop3Client::Open(const QString &AHost, quint16 APort, TPop3Security ASecurity,
                       const QString &AUser, const QString &ASecret,
                       void (TPop3Client::*ALogIn)(const QString &, quint16, const QString &,
                                                   const QString &))
{
    Abort();
    FCapabilities.clear();
    // A line break would let the setting smuggle further commands to the server, a ^A further
    // fields into the XOAUTH2 message.
    if (HasControlCharacter(AUser))
        throw EPop3Error(QStringLiteral("The POP3 user name contains a control character"));
    if (UnsafeSecret(ASecret))
        throw EPop3Error(QStringLiteral("The POP3 password contains a line break"));
    const quint16 port = Pop3EffectivePort(ASecurity, APort);
    try {
        FConnection.Open(AHost, port, ASecurity == TPop3Security::ImplicitTls);
        FConnection.StartDeadline(0);
        const TPop3Reply greeting = ReadStatus(QStringLiteral("greeting"));
        if (!greeting.Ok) {
            throw EPop3Error(QStringLiteral("%1 refused the session: %2")
                                 .arg(FConnection.Peer(), greeting.Text));
        }
        ReadCapabilities();
        if (ASecurity == TPop3Security::StartTls)
            StartTls(AHost);
        (this->*ALogIn)(AHost, port, AUser, ASecret);
    } catch (...) {
        Abort();
        throw;
    }
}

void TPop3Client::ReadCapabilities()
{
    FCapabilities.clear();
    if (Command("CAPA", QStringLiteral("CAPA")).Ok)
        FCapabilities = ReadBodyLines(QStringLiteral("CAPA"));
}

// "STLS" (RFC 2595). A man in the middle can strip STLS from CAPA or refuse it; either ends
// the attempt, because going on in plain text would hand the password to that man.
void TPop3Client::StartTls(const QString &AHost)
{
    if (!HasCapability(QStringLiteral("STLS"))) {
        FConnection.Fail(
            QStringLiteral("%1 does not offer STLS; the password is not sent without TLS")
                .arg(FConnection.Peer()),
            TPop3FailureKind::StartTlsRefused);
    }
    const TPop3Reply reply = Command("STLS", QStringLiteral("STLS"));
    if (!reply.Ok) {
        FConnection.Fail(
            QStringLiteral("STLS refused by %1: %2; the password is not sent without TLS")
                .arg(FConnection.Peer(), reply.Text),
            TPop3FailureKind::StartTlsRefused);
    }
    FConnection.StartTls(AHost, QStringLiteral("STLS"));
    // What CAPA said in plain text may have been forged; it is asked again inside TLS.
    ReadCapabilities();
}

void TPop3Client::LogIn(const QString &, quint16, const QString &AUser, const QString &APassword)
{
    for (const auto &[step, command] :
         {std::pair(QStringLiteral("USER"), "USER " + AUser.toUtf8()),
          std::pair(QStringLiteral("PASS"), "PASS " + APassword.toUtf8())}) {
        const TPop3Reply reply = Command(command, step);
        if (!reply.Ok) {
            throw EPop3Error(
                QStringLiteral("%1 refused by %2: %3").arg(step, FConnection.Peer(), reply.Text),
                TPop3FailureKind::LoginRefused);
        }
    }
}

// SASL (RFC 5034) with the response on a line of its own: a token is far longer than the
// 255 octets a POP3 command may have.
void TPop3Client::LogInWithToken(const QString &AHost, quint16 APort, const QString &AUser,
                                 const QString &AToken)
{
    QByteArray mechanism;
    QByteArray response;
    QByteArray cancel; // the answer to an error sent as a challenge
    if (HasSaslMechanism(QStringLiteral("XOAUTH2"))) {
        mechanism = "XOAUTH2";
        response = "user=" + AUser.toUtf8()
            + "\x01"
              "auth=Bearer "
            + AToken.toUtf8() + "\x01\x01";
    } else if (HasSaslMechanism(QStringLiteral("OAUTHBEARER"))) {
        // RFC 7628; "," and "=" in the user name are escaped in the GS2 header.
        QByteArray user = AUser.toUtf8();
        user.replace("=", "=3D").replace(",", "=2C");
        mechanism = "OAUTHBEARER";
        response = "n,a=" + user + ",\x01host=" + AHost.toUtf8()
            + "\x01port=" + QByteArray::number(APort)
            + "\x01"
              "auth=Bearer "
            + AToken.toUtf8() + "\x01\x01";
        cancel = QByteArray("\x01").toBase64();
    } else {
        throw EPop3Error(QStringLiteral("%1 offers no OAuth2 sign-in (neither XOAUTH2 nor "
                                        "OAUTHBEARER among its SASL mechanisms)")
                             .arg(FConnection.Peer()),
                         TPop3FailureKind::OAuthUnsupported);
    }
    const QString step = QStringLiteral("AUTH ") + QString::fromLatin1(mechanism);
    const auto isChallenge = [](const QByteArray &ALine) {
        return ALine == "+" || ALine.startsWith("+ ");
    };
    const auto readReply = [&] {
        const QByteArray line = ReadLine(step);
        qCDebug(lcPop3).noquote() << "S:" << line.left(200);
        return line;
    };
    Send("AUTH " + mechanism, step);
    QByteArray line = readReply();
    if (isChallenge(line)) {
        Send(response.toBase64(), step);
        line = readReply();
    }
    if (isChallenge(line)) {
        Send(cancel, step);
        line = readReply();
    }
    if (line.startsWith("+OK"))
        return;
    if (line.startsWith("-ERR")) {
        throw EPop3Error(
            QStringLiteral("%1 refused by %2: %3")
                .arg(step, FConnection.Peer(), QString::fromUtf8(line.mid(4)).trimmed()),
            TPop3FailureKind::LoginRefused);
    }
    FConnection.Fail(QStringLiteral("Unexpected reply from %1 to %2: %3")
                         .arg(FConnection.Peer(), step, QString::fromUtf8(line.left(200))));
}

int TPop3Client::Stat()
{
    const QString step = QStringLiteral("STAT");
    const TPop3Reply reply = Command("STAT", step);
    ExpectOk(reply, step);
    const int count = MessageCount(reply.Text.section(QLatin1Char(' '), 0, 0), step,
                                   QStringLiteral("+OK ") + reply.Text);
    if (count > kMaxMessages) {
        throw EPop3Error(QStringLiteral("%1 announces %2 messages, more than the %3 accepted")
                             .arg(FConnection.Peer())
                             .arg(count)
                             .arg(kMaxMessages));
    }
    return count;
}

TPop3Reply TPop3Client::List(int AMessage, qint64 &ASize)
{
    const QString step = QStringLiteral("LIST %1").arg(AMessage);
    const TPop3Reply reply = Command(step.toLatin1(), step);
    if (!reply.Ok)
        return reply;
    const QStringList fields = reply.Text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto size = DecimalNumber(fields.value(1), std::numeric_limits<qint64>::max());
    if (fields.value(0) != QString::number(AMessage) || !size) {
        throw EPop3Error(QStringLiteral("Unexpected reply from %1 to %2: +OK %3")
                             .arg(FConnection.Peer(), step, reply.Text));
    }
    ASize = *size;
    return reply;
}

std::optional<QMap<int, qint64>> TPop3Client::List()
{
    return Listing<qint64>("LIST", [](const QString &ARest) {
        // Servers may add more after the size.
        return DecimalNumber(ARest.section(QLatin1Char(' '), 0, 0),
                             std::numeric_limits<qint64>::max());
    });
}

int TPop3Client::MessageCount(const QString &AText, const QString &AStep,
                              const QString &AReply) const
{
    const auto count = DecimalNumber(AText, std::numeric_limits<int>::max());
    if (!count)
        throw EPop3Error(QStringLiteral("Unexpected reply from %1 to %2: %3")
                             .arg(FConnection.Peer(), AStep, AReply));
    return int(*count);
}

std::optional<QMap<int, QString>> TPop3Client::Uidl()
{
    return Listing<QString>("UIDL", [](const QString &ARest) -> std::optional<QString> {
        if (ARest.isEmpty())
            return std::nullopt;
        return ARest;
    });
}

template<typename TValue, typename TRead>
std::optional<QMap<int, TValue>> TPop3Client::Listing(const QByteArray &ACommand, TRead AValue)
{
    const QString step = QString::fromLatin1(ACommand);
    if (!Command(ACommand, step).Ok)
        return std::nullopt;
    // The whole listing is read first, so the session stays in step whatever it holds.
    const QStringList lines = ReadBodyLines(step);
    QMap<int, TValue> values;
    for (const QString &line : lines) {
        const auto number =
            DecimalNumber(line.section(QLatin1Char(' '), 0, 0), std::numeric_limits<int>::max());
        const std::optional<TValue> value = AValue(line.section(QLatin1Char(' '), 1).trimmed());
        // A listing that cannot be read is as good as none: the caller then does without
        // (reads every header, lists each message) instead of trusting a wrong line.
        if (!number || *number < 1 || !value || values.contains(int(*number)))
            return std::nullopt;
        values.insert(int(*number), *value);
    }
    return values;
}

QByteArray TPop3Client::Top(int AMessage, int ALines)
{
    const QString step = QStringLiteral("TOP %1 %2").arg(AMessage).arg(ALines);
    ExpectOk(Command(step.toLatin1(), step), step);
    QByteArray header;
    QBuffer target(&header);
    target.open(QIODevice::WriteOnly);
    ReadBody(target, step, kMaxListingBytes);
    return header;
}

TPop3Reply TPop3Client::Retr(int AMessage, QIODevice &ATarget, qint64 AListedSize)
{
    const QString step = QStringLiteral("RETR %1").arg(AMessage);
    const TPop3Reply reply = Command(step.toLatin1(), step, AListedSize);
    if (reply.Ok)
        ReadBody(ATarget, step, kMaxMessageBytes);
    return reply;
}

TPop3Reply TPop3Client::Dele(int AMessage)
{
    const QString step = QStringLiteral("DELE %1").arg(AMessage);
    return Command(step.toLatin1(), step);
}

void TPop3Client::Quit()
{
    const QString step = QStringLiteral("QUIT");
    const TPop3Reply reply = Command("QUIT", step);
    FConnection.Close();
    if (!reply.Ok)
        throw EPop3Error(
            QStringLiteral("QUIT refused by %1: %2").arg(FConnection.Peer(), reply.Text));
}

void TPop3Client::Abort()
{
    FAhead.clear();
    FConnection.Abort();
}

bool TPop3Client::Pipelining() const
{
    return HasCapability(QStringLiteral("PIPELINING"));
}

void TPop3Client::SendAhead(const QByteArray &ACommand, qint64 AExpectedBytes)
{
    qCDebug(lcPop3).noquote() << "C:" << TracedPop3Command(ACommand, false);
    FConnection.Send(ACommand + "\r\n", QString::fromLatin1(ACommand));
    FAhead.append({ACommand, AExpectedBytes});
}

bool TPop3Client::ReachAhead(const QByteArray &ACommand)
{
    const bool sent = std::any_of(FAhead.cbegin(), FAhead.cend(),
                                  [&](const TAheadCommand &A) { return A.Command == ACommand; });
    while (!FAhead.isEmpty()) {
        const TAheadCommand next = FAhead.takeFirst();
        FConnection.StartDeadline(qMin(next.ExpectedBytes, kMaxMessageBytes));
        if (sent && next.Command == ACommand)
            return true;
        DropReply(next);
    }
    return false;
}

void TPop3Client::DropReply(const TAheadCommand &ACommand)
{
    const QString step = QString::fromLatin1(ACommand.Command);
    if (ReadStatus(step).Ok && HasBody(ACommand.Command)) {
        TDiscard sink;
        ReadBody(sink, step,
                 ACommand.Command.startsWith("RETR") ? kMaxMessageBytes : kMaxListingBytes);
    }
}

void TPop3Client::Send(const QByteArray &ACommand, const QString &AStep, qint64 AExpectedBytes)
{
    FConnection.StartDeadline(qMin(AExpectedBytes, kMaxMessageBytes));
    qCDebug(lcPop3).noquote() << "C:"
                              << TracedPop3Command(ACommand,
                                                   AStep.startsWith(QLatin1String("AUTH ")));
    FConnection.Send(ACommand + "\r\n", AStep);
}

TPop3Reply TPop3Client::Command(const QByteArray &ACommand, const QString &AStep,
                                qint64 AExpectedBytes)
{
    if (!ReachAhead(ACommand))
        Send(ACommand, AStep, AExpectedBytes);
    return ReadStatus(AStep);
}

void TPop3Client::ExpectOk(const TPop3Reply &AReply, const QString &AStep) const
{
    if (!AReply.Ok)
        throw EPop3Error(
            QStringLiteral("%1 refused by %2: %3").arg(AStep, FConnection.Peer(), AReply.Text));
}

QByteArray TPop3Client::ReadLine(const QString &AStep)
{
    return FConnection.ReadLine(AStep, kMaxLineBytes);
}

TPop3Reply TPop3Client::ReadStatus(const QString &AStep)
{
    const QByteArray line = ReadLine(AStep);
    qCDebug(lcPop3).noquote() << "S:" << line.left(200);
    if (line.startsWith("+OK"))
        return {true, QString::fromUtf8(line.mid(3)).trimmed()};
    if (line.startsWith("-ERR"))
        return {false, QString::fromUtf8(line.mid(4)).trimmed()};
    FConnection.Fail(QStringLiteral("Unexpected reply from %1 to %2: %3")
                         .arg(FConnection.Peer(), AStep, QString::fromUtf8(line.left(200))));
}

void TPop3Client::ReadBody(QIODevice &ATarget, const QString &AStep, qint64 AMaxBytes)
{
    QByteArray &buffer = FConnection.Buffer();
    QByteArray lines;
    qint64 written = 0;
    for (;;) {
        bool finished = false;
        lines.clear();
        buffer.remove(0, UnstuffLines(buffer, lines, finished));
        written += lines.size();
        // What is left is the start of a line; it counts as well, so that neither many lines
        // nor one endless line can pass the limit. Once the reply is complete, what is left
        // belongs to the replies after it.
        if ((finished ? written : written + buffer.size()) > AMaxBytes)
            FConnection.FailTooLong(AStep, AMaxBytes);
        if (!lines.isEmpty() && ATarget.write(lines) != lines.size()) {
            FConnection.Fail(QStringLiteral("Cannot store the reply to %1 from %2: %3")
                                 .arg(AStep, FConnection.Peer(), ATarget.errorString()));
        }
        if (finished)
            return;
        // A line end can only be in what arrives next.
        const qsizetype scanned = buffer.size();
        do
            FConnection.WaitForData(AStep);
        while (buffer.indexOf('\n', scanned) < 0 && written + buffer.size() <= AMaxBytes);
    }
}

QStringList TPop3Client::ReadBodyLines(const QString &AStep)
{
    QByteArray body;
    QBuffer target(&body);
    target.open(QIODevice::WriteOnly);
    ReadBody(target, AStep, kMaxListingBytes);
    QStringList lines;
    for (const QByteArray &line : body.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty())
            lines << text;
    }
    return lines;
}
