/*
 * Runs an IMAP session: signs in, opens a folder, lists, fetches and deletes messages by UID, and
 * waits for new ones with IDLE. Most requests go through Command, which tags a line, sends it and
 * reads up to the reply with that tag, handing untagged responses to the caller's function on the
 * way. Each response passes TakeResponse, where Note updates the capabilities and message counts
 * that later calls rely on. Connect or ConnectWithToken comes first, then Select, since Messages
 * and WaitForArrival use the count it sets. StartIdle, WaitForArrival and StopIdle belong
 * together, with no other command between them.
 */
#include "ImapClient.h"

#include "ProtocolTrace.h"

#include <QIODevice>
#include <QMap>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// What the reception reads of a header.
const QByteArrayList HeaderFieldNames = {"SUBJECT", "MESSAGE-ID", "DATE", "FROM"};
// Built from the same list that KeptHeaderFields filters by, so asking and keeping stay in step.
// It must stay below HeaderFieldNames, because constants in one source are initialised in order of
// definition.
const QByteArray HeaderFields = "HEADER.FIELDS (" + HeaderFieldNames.join(' ') + ')';

// What Headers() keeps of a header as the server sent it: the first of each field the
// reception reads, in their order, each cut to kMaxHeaderFieldBytes, and the empty line after
// them. A server may send any fields, of any length.
QByteArray KeptHeaderFields(const QByteArray &AHeader)
{
    QByteArray kept;
    QByteArrayList seen;
    for (qsizetype at = 0; at < AHeader.size();) {
        // A field ends with the first line that the next one does not continue.
        qsizetype end = at;
        // Takes in folded lines: "Subject: a\r\n b\r\n" is one field. A last line without a
        // newline runs to the end of the data.
        do {
            const qsizetype newline = AHeader.indexOf('\n', end);
            end = newline < 0 ? AHeader.size() : newline + 1;
        } while (end < AHeader.size() && (AHeader[end] == ' ' || AHeader[end] == '\t'));
        const QByteArrayView field = QByteArrayView(AHeader).sliced(at, end - at);
        at = end;
        if (field == "\r\n" || field == "\n") {
            kept += field;
            break;
        }
        // A line without a colon gives -1, which qMax turns into an empty name; the test below
        // then skips the line.
        const qsizetype colon = field.indexOf(':');
        const QByteArray name =
            field.first(qMax<qsizetype>(colon, 0)).toByteArray().trimmed().toUpper();
        if (colon < 0 || !HeaderFieldNames.contains(name) || seen.contains(name))
            continue;
        seen << name;
        if (field.size() <= TImapClient::kMaxHeaderFieldBytes) {
            kept += field;
            continue;
        }
        // Two bytes are left free for the CRLF, so the cut field stays within the limit. Line ends
        // at the cut are removed first, since a second one would make an empty line and end the
        // header early.
        QByteArray cut = field.first(TImapClient::kMaxHeaderFieldBytes - 2).toByteArray();
        while (cut.endsWith('\r') || cut.endsWith('\n'))
            cut.chop(1);
        kept += cut + "\r\n";
    }
    return kept;
}

// Server text goes into messages, so it is held to 200 bytes. A character split at that limit
// shows as a replacement character.
QString Utf8(const QByteArray &AText)
{
    return QString::fromUtf8(AText.left(200));
}

// Status NO with code ALERT and text "Try later" gives "NO [ALERT] Try later"; empty parts leave
// no gap at the ends.
QString ReplyText(const TImapResponse &AReply)
{
    // Indexed by the Status value, so the order must follow that enumeration, as in Traced.
    static const char *const words[] = {"", "OK", "NO", "BAD", "BYE", "PREAUTH"};
    QString text = QString::fromLatin1(words[AReply.Status]);
    if (!AReply.Code.isEmpty()) {
        text += QStringLiteral(" [") + Utf8(AReply.Code)
            + (AReply.CodeText.isEmpty() ? QString() : QLatin1Char(' ') + Utf8(AReply.CodeText))
            + QLatin1Char(']');
    }
    return (text + QLatin1Char(' ') + Utf8(AReply.Text)).trimmed();
}

// Backslashes are doubled before quotes are escaped; the other way round, the backslashes added
// for the quotes would be doubled too. A quoted string cannot hold a line break, so callers must
// rule those out beforehand.
QByteArray Quoted(const QByteArray &AText)
{
    QByteArray quoted = AText;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + '"';
}

// Upper case matches HasCapability, which raises the name it looks for. Double spaces make empty
// pieces, which are dropped.
QList<QByteArray> Words(const QByteArray &AText)
{
    QList<QByteArray> words;
    for (const QByteArray &word : AText.split(' ')) {
        if (!word.isEmpty())
            words << word.toUpper();
    }
    return words;
}

// A response as the trace shows it: its status line, without the data of a FETCH.
QByteArray Traced(const TImapResponse &AResponse)
{
    static const char *const statuses[] = {"", "OK", "NO", "BAD", "BYE", "PREAUTH"};
    if (AResponse.Kind == TImapResponse::Continuation)
        return "+ " + AResponse.Text;
    QByteArrayList parts{AResponse.Kind == TImapResponse::Tagged ? AResponse.Tag : "*"};
    if (AResponse.Number)
        parts << QByteArray::number(*AResponse.Number);
    // A response without a status shows its name instead: number 5 and name EXISTS give "* 5
    // EXISTS".
    parts << (AResponse.Status != TImapResponse::NoStatus ? QByteArray(statuses[AResponse.Status])
                                                          : AResponse.Name);
    if (!AResponse.Code.isEmpty())
        parts << '[' + (AResponse.Code + ' ' + AResponse.CodeText).trimmed() + ']';
    if (!AResponse.Text.isEmpty())
        parts << AResponse.Text;
    return parts.join(' ');
}

} // namespace

QByteArray ImapQuotedFolder(const QString &AFolder)
{
    // Modified UTF-7: printable ASCII as it is ("&" as "&-"), every other run as base64 of its
    // UTF-16 with "," for "/" and no padding, between "&" and "-".
    QByteArray name;
    // Collects neighbouring characters outside printable ASCII, so that they share one base64
    // group. The character U+65E5 alone gives the bytes 65 E5 and the group "&ZeU-".
    QString run;
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        QByteArray utf16;
        // High byte first, as modified UTF-7 requires. A character beyond 16 bits is two QChars
        // here and goes out as its surrogate pair.
        for (const QChar c : std::as_const(run)) {
            utf16 += char(c.unicode() >> 8);
            utf16 += char(c.unicode() & 0xff);
        }
        name += '&'
            + utf16.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals)
                  .replace('/', ',')
            + '-';
        run.clear();
    };
    for (const QChar c : AFolder) {
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7e) {
            flush();
            name += c == QLatin1Char('&') ? QByteArray("&-") : QByteArray(1, char(c.unicode()));
        } else {
            run += c;
        }
    }
    // A name that ends in such characters still has its last group waiting.
    flush();
    return Quoted(name);
}

// Sorts and removes duplicates first, so that neighbours can be joined into ranges: 7, 3, 4, 5, 4
// becomes "3:5,7". An empty list gives an empty set, which no command accepts, so callers loop
// over batches that hold at least one UID.
QByteArray ImapUidSet(QList<quint32> AUids)
{
    std::sort(AUids.begin(), AUids.end());
    AUids.erase(std::unique(AUids.begin(), AUids.end()), AUids.end());
    QByteArray set;
    for (qsizetype i = 0; i < AUids.size();) {
        qsizetype last = i;
        while (last + 1 < AUids.size() && AUids[last + 1] == AUids[last] + 1)
            ++last;
        if (!set.isEmpty())
            set += ',';
        set += QByteArray::number(AUids[i]);
        if (last > i)
            set += ':' + QByteArray::number(AUids[last]);
        i = last + 1;
    }
    return set;
}

TImapClient::TImapClient(const TMailTimeouts &ATimeouts)
    : FConnection(QStringLiteral("an IMAP server"), ATimeouts)
{
}

TImapClient::~TImapClient() = default;

// Answers from the list the server sent last, which changes after STARTTLS and after signing in.
bool TImapClient::HasCapability(const QByteArray &AName) const
{
    return FCapabilities.contains(AName.toUpper());
}

// Hands over the sign-in step as a member pointer, so password and token share the greeting,
// STARTTLS and clean-up in Open.
void TImapClient::Connect(const QString &AHost, quint16 APort, TMailSecurity ASecurity,
                          const QString &AUser, const QString &APassword)
{
    Open(AHost, APort, ASecurity, AUser, APassword, &TImapClient::LogIn);
}

void TImapClient::ConnectWithToken(const QString &AHost, quint16 APort, TMailSecurity ASecurity,
                                   const QString &AUser, const QString &AAccessToken)
{
    // Comes before Open, so a refusal happens before any connection is made for the token.
    RefuseTokenWithoutTls(AHost, ASecurity);
    Open(AHost, APort, ASecurity, AUser, AAccessToken, &TImapClient::LogInWithToken);
}

void TImapClient::Open(const QString &AHost, quint16 APort, TMailSecurity ASecurity,
                       const QString &AUser, const QString &ASecret,
                       void (TImapClient::*ALogIn)(const QString &, quint16, const QString &,
                                                   const QString &))
{
    // Everything known from an earlier session goes: its capabilities, half-read responses or
    // counts would otherwise be taken for the new server's.
    Abort();
    FReader.Reset();
    FCapabilities.clear();
    FIdleTag.clear();
    FTags = 0;
    FExists = FExistsSeen = 0;
    // The user name is placed between separators in the sign-in text, such as NUL in PLAIN and
    // 0x01 in XOAUTH2, so a control character in it would shift the fields.
    if (HasControlCharacter(AUser))
        throw EMailServerError(QStringLiteral("The IMAP user name contains a control character"));
    if (UnsafeSecret(ASecret))
        throw EMailServerError(QStringLiteral("The IMAP password contains a line break"));
    try {
        FConnection.Open(AHost, APort, ASecurity == TMailSecurity::ImplicitTls);
        // The server speaks first, so no SendLine has started a deadline for this read.
        FConnection.StartDeadline(0);
        const TImapResponse greeting = ReadResponse(QStringLiteral("greeting"));
        // OK asks for a sign-in, while PREAUTH means the session is already signed in. Any other
        // greeting, such as BYE, is a refusal.
        const bool logInNeeded = greeting.Status == TImapResponse::Ok;
        if (greeting.Kind != TImapResponse::Untagged
            || (!logInNeeded && greeting.Status != TImapResponse::PreAuth)) {
            throw EMailServerError(QStringLiteral("%1 refused the session: %2")
                                       .arg(FConnection.Peer(), ReplyText(greeting)));
        }
        // Logged in before STARTTLS could be asked: a man in the middle's way around TLS.
        if (!logInNeeded && ASecurity == TMailSecurity::StartTls) {
            Fail(QStringLiteral("%1 greets as logged in, before STARTTLS; nothing is sent "
                                "without TLS")
                     .arg(FConnection.Peer()),
                 TMailFailureKind::StartTlsRefused);
        }
        // A greeting may carry the list in its CAPABILITY code, which Note has stored by now; the
        // command is sent only when it did not.
        if (FCapabilities.isEmpty())
            AskCapabilities();
        // Must come before the sign-in, which would otherwise send the secret in plain text.
        if (ASecurity == TMailSecurity::StartTls)
            StartTls(AHost);
        if (logInNeeded)
            (this->*ALogIn)(AHost, APort, AUser, ASecret);
    } catch (...) {
        // Covers each step from connecting to signing in, so a failed attempt does not leave a
        // half-opened session behind.
        Abort();
        throw;
    }
}

// "STARTTLS" (RFC 3501 6.2.1). A man in the middle can strip STARTTLS from the capabilities or
// refuse it; either ends the attempt, because going on in plain text would hand the password
// to that man.
void TImapClient::StartTls(const QString &AHost)
{
    if (!HasCapability("STARTTLS")) {
        Fail(QStringLiteral("%1 does not offer STARTTLS; the password is not sent without TLS")
                 .arg(FConnection.Peer()),
             TMailFailureKind::StartTlsRefused);
    }
    const QString step = QStringLiteral("STARTTLS");
    const TImapResponse reply = Command("STARTTLS", step);
    if (reply.Status != TImapResponse::Ok) {
        Fail(QStringLiteral("STARTTLS refused by %1: %2; the password is not sent without TLS")
                 .arg(FConnection.Peer(), ReplyText(reply)),
             TMailFailureKind::StartTlsRefused);
    }
    FConnection.StartTls(AHost, step);
    // What the server said in plain text may have been forged; it is asked again inside TLS.
    FCapabilities.clear();
    AskCapabilities();
}

// The unnamed host and port are there to fit the pointer type in Open; only LogInWithToken needs
// them, for OAUTHBEARER.
void TImapClient::LogIn(const QString &, quint16, const QString &AUser, const QString &APassword)
{
    if (HasCapability("AUTH=PLAIN")) {
        // PLAIN takes authorization identity, user and password separated by NUL. The leading NUL
        // leaves the first empty, so the server derives it from the user.
        const QByteArray initial = '\0' + AUser.toUtf8() + '\0' + APassword.toUtf8();
        AfterLogIn(Authenticate("PLAIN", initial, "*"), QStringLiteral("AUTHENTICATE PLAIN"));
        return;
    }
    const QString step = QStringLiteral("LOGIN");
    // Asked only after AUTH=PLAIN, because LOGINDISABLED forbids the LOGIN command and not
    // AUTHENTICATE.
    if (HasCapability("LOGINDISABLED")) {
        throw EMailServerError(
            QStringLiteral("%1 takes no password on this connection").arg(FConnection.Peer()),
            TMailFailureKind::LoginRefused);
    }
    AfterLogIn(Command("LOGIN " + Quoted(AUser.toUtf8()) + ' ' + Quoted(APassword.toUtf8()), step),
               step);
}

void TImapClient::LogInWithToken(const QString &AHost, quint16 APort, const QString &AUser,
                                 const QString &AToken)
{
    if (HasCapability("AUTH=XOAUTH2")) {
        // The fields end with 0x01, and a further 0x01 closes the list. "\x01" stands in a literal
        // of its own because in "\x01auth" the escape would take the "a" as another hex digit. The
        // empty last argument is the blank line that answers an error challenge.
        AfterLogIn(Authenticate("XOAUTH2",
                                "user=" + AUser.toUtf8() + "\x01" + "auth=Bearer " + AToken.toUtf8()
                                    + "\x01\x01",
                                ""),
                   QStringLiteral("AUTHENTICATE XOAUTH2"));
        return;
    }
    if (HasCapability("AUTH=OAUTHBEARER")) {
        // RFC 7628; "," and "=" in the user name are escaped in the GS2 header.
        QByteArray user = AUser.toUtf8();
        // "=" is replaced first, or the "=" of a new "=2C" would be escaped again: "a=b,c" becomes
        // "a=3Db=2Cc".
        user.replace("=", "=3D").replace(",", "=2C");
        // The last argument answers an error challenge as RFC 7628 asks, with a single 0x01, in
        // base64 "AQ==".
        AfterLogIn(Authenticate("OAUTHBEARER",
                                "n,a=" + user + ",\x01host=" + AHost.toUtf8()
                                    + "\x01port=" + QByteArray::number(APort) + "\x01"
                                    + "auth=Bearer " + AToken.toUtf8() + "\x01\x01",
                                QByteArray("\x01").toBase64()),
                   QStringLiteral("AUTHENTICATE OAUTHBEARER"));
        return;
    }
    throw EMailServerError(QStringLiteral("%1 offers no OAuth2 sign-in (neither XOAUTH2 nor "
                                          "OAUTHBEARER among its capabilities)")
                               .arg(FConnection.Peer()),
                           TMailFailureKind::OAuthUnsupported);
}

// Does not use Command, because ReadTagged treats a continuation as an error and here it is part
// of the exchange. Returns the tagged reply whatever its status; AfterLogIn judges it.
TImapResponse TImapClient::Authenticate(const QByteArray &AMechanism, const QByteArray &AInitial,
                                        const QByteArray &ACancel)
{
    const QString step = QStringLiteral("AUTHENTICATE ") + QString::fromLatin1(AMechanism);
    const QByteArray response = AInitial.isEmpty() ? QByteArray("=") : AInitial.toBase64();
    const QByteArray tag = NextTag();
    const bool initialOnLine = HasCapability("SASL-IR");
    SendLine(tag + " AUTHENTICATE " + AMechanism + (initialOnLine ? ' ' + response : QByteArray()),
             step);
    // With SASL-IR the response is already out, so a first challenge gets ACancel and a second one
    // fails. Without it the first challenge gets the response, the second ACancel, and a third
    // fails.
    bool sent = initialOnLine;
    bool cancelled = false;
    for (;;) {
        const TImapResponse reply = ReadResponse(step);
        if (reply.Kind == TImapResponse::Tagged) {
            if (reply.Tag != tag)
                Fail(
                    QStringLiteral("Unexpected reply from %1 to %2").arg(FConnection.Peer(), step));
            return reply;
        }
        // Untagged responses need nothing here; Note has already taken what they say.
        if (reply.Kind != TImapResponse::Continuation)
            continue;
        // A challenge after the response reports an error; the answer ends the exchange.
        if (cancelled)
            Fail(
                QStringLiteral("Unexpected challenge from %1 to %2").arg(FConnection.Peer(), step));
        SendLine(sent ? ACancel : response, step);
        // Takes the old value of sent, so it must stand before sent is set.
        cancelled = sent;
        sent = true;
    }
}

// When the reply itself carries a CAPABILITY code, Note has stored the new list already and no
// further command is needed.
void TImapClient::AfterLogIn(const TImapResponse &AReply, const QString &AStep)
{
    if (AReply.Status != TImapResponse::Ok) {
        throw EMailServerError(QStringLiteral("%1 refused by %2: %3")
                                   .arg(AStep, FConnection.Peer(), ReplyText(AReply)),
                               TMailFailureKind::LoginRefused);
    }
    // Servers name more capabilities once logged in (UIDPLUS, IDLE).
    if (AReply.Code != "CAPABILITY")
        AskCapabilities();
}

// Passes no function for untagged responses: the list arrives in one, and Note stores it.
void TImapClient::AskCapabilities()
{
    const QString step = QStringLiteral("CAPABILITY");
    ExpectOk(Command("CAPABILITY", step), step);
}

TImapFolder TImapClient::Select(const QString &AFolder, bool AReadOnly)
{
    // This text is also the command sent. EXAMINE opens the folder read-only.
    const QString step = AReadOnly ? QStringLiteral("EXAMINE") : QStringLiteral("SELECT");
    if (AFolder.isEmpty() || HasControlCharacter(AFolder))
        throw EMailServerError(QStringLiteral("The IMAP folder name is empty or has a control "
                                              "character"),
                               TMailFailureKind::FolderNotFound);
    TImapFolder folder;
    // Note fills this from the EXISTS of the reply; a count left from the folder before must not
    // pass for this one's.
    FExists = 0;
    const TImapResponse reply =
        Command(step.toLatin1() + ' ' + ImapQuotedFolder(AFolder), step,
                [&](const TImapResponse &AResponse) {
                    // The value comes as the code of an untagged response before the tagged reply.
                    // It must be a 32-bit number other than 0; when none is sent, folder keeps its
                    // initial value.
                    if (AResponse.Code != "UIDVALIDITY")
                        return;
                    const auto validity =
                        ImapNumber(AResponse.CodeText, std::numeric_limits<quint32>::max());
                    if (!validity || *validity == 0) {
                        Fail(QStringLiteral("Unexpected UIDVALIDITY from %1: %2")
                                 .arg(FConnection.Peer(), Utf8(AResponse.CodeText)));
                    }
                    folder.UidValidity = quint32(*validity);
                });
    if (reply.Status != TImapResponse::Ok) {
        throw EMailServerError(QStringLiteral("%1 cannot open the folder \"%2\": %3")
                                   .arg(FConnection.Peer(), AFolder, ReplyText(reply)),
                               TMailFailureKind::FolderNotFound);
    }
    if (FExists > kMaxMessages) {
        Fail(QStringLiteral("%1 announces %2 messages, more than the %3 accepted")
                 .arg(FConnection.Peer())
                 .arg(FExists)
                 .arg(kMaxMessages));
    }
    // Messages already present are not arrivals: WaitForArrival reports only a count above
    // FExistsSeen.
    folder.Exists = FExistsSeen = FExists;
    return folder;
}

QList<TImapMessage> TImapClient::Messages()
{
    // In an empty folder "*" has no message to stand for.
    if (FExists == 0)
        return {};
    const QString step = QStringLiteral("UID FETCH (RFC822.SIZE)");
    // Keyed by message number, so several FETCH responses for one message fill one entry and the
    // list comes out in number order.
    QMap<quint32, TImapMessage> messages;
    // The last argument allows 64 bytes of reply per message for the deadline: 1000 messages count
    // as 64000 bytes.
    const TImapResponse reply = Command(
        "UID FETCH 1:* (RFC822.SIZE)", step,
        [&](const TImapResponse &AResponse) {
            // A server may send a FETCH unasked, for instance for a flag change; without a UID it
            // says nothing useful here.
            if (AResponse.Name != "FETCH" || !AResponse.Fetch.Uid)
                return;
            TImapMessage &message = messages[*AResponse.Number];
            // Uid 0 marks an entry that the lookup above has just created.
            if (message.Uid != 0 && message.Uid != *AResponse.Fetch.Uid) {
                Fail(QStringLiteral("%1 gives message %2 two UIDs")
                         .arg(FConnection.Peer())
                         .arg(*AResponse.Number));
            }
            message.Number = *AResponse.Number;
            message.Uid = *AResponse.Fetch.Uid;
            if (AResponse.Fetch.Size)
                message.Size = *AResponse.Fetch.Size;
            // Checked at each response, because the server may list more messages than its EXISTS
            // announced.
            if (quint32(messages.size()) > kMaxMessages) {
                Fail(QStringLiteral("%1 lists more than the %2 messages accepted")
                         .arg(FConnection.Peer())
                         .arg(kMaxMessages));
            }
        },
        qint64(FExists) * 64);
    ExpectOk(reply, step);
    return messages.values();
}

// Fetches in batches, which keeps each command line bounded. A UID without an answer, such as a
// message deleted meanwhile, has no entry in the result, so callers must not count on finding each
// one.
QHash<quint32, QByteArray> TImapClient::Headers(const QList<quint32> &AUids)
{
    const QString step = QStringLiteral("UID FETCH (BODY.PEEK[HEADER.FIELDS])");
    QHash<quint32, QByteArray> headers;
    for (qsizetype from = 0; from < AUids.size(); from += kUidsPerCommand) {
        const QList<quint32> uids = AUids.mid(from, kUidsPerCommand);
        const QSet<quint32> asked(uids.cbegin(), uids.cend());
        const TImapResponse reply = Command(
            "UID FETCH " + ImapUidSet(uids) + " (BODY.PEEK[" + HeaderFields + "])", step,
            [&](const TImapResponse &AResponse) {
                if (AResponse.Name != "FETCH" || !AResponse.Fetch.Uid)
                    return;
                const quint32 uid = *AResponse.Fetch.Uid;
                // Only the start of the section is compared, since the server repeats the field
                // list after it and may write that its own way.
                for (const auto &[section, body] : AResponse.Fetch.Bodies) {
                    if (!section.startsWith("HEADER.FIELDS"))
                        continue;
                    // Kept, a server's answers for other messages could fill the memory.
                    if (!asked.contains(uid)) {
                        ++FUnaskedAnswers;
                        return;
                    }
                    // A header too large to keep is missing: that message alone is given up.
                    if (!body.Nil && !body.Dropped)
                        headers.insert(uid, KeptHeaderFields(body.Data));
                }
            },
            qint64(uids.size()) * 1024);
        ExpectOk(reply, step);
    }
    return headers;
}

// Writes one message to ATarget, and PEEK leaves its \Seen flag alone. A large body goes there
// straight from FReader; a small one arrives in memory and is written by the function below. After
// a failed or thrown result ATarget may hold part of a message.
TImapReply TImapClient::FetchMessage(quint32 AUid, QIODevice &ATarget, qint64 ASize)
{
    const QString step = QStringLiteral("UID FETCH %1 (BODY.PEEK[])").arg(AUid);
    // Looks at the size the caller was told, before any traffic; the limit given to FReader covers
    // what really arrives.
    if (ASize > kMaxMessageBytes) {
        throw EMailServerError(
            QStringLiteral("Message UID %1 has %2 bytes, more than the %3 accepted")
                .arg(AUid)
                .arg(ASize)
                .arg(kMaxMessageBytes));
    }
    FReader.StreamLargeLiteralsTo(&ATarget, kMaxMessageBytes);
    // Runs on each way out, exceptions included, so FReader does not keep a pointer to a device
    // the caller may destroy.
    const auto noSink = qScopeGuard([this] { FReader.StreamLargeLiteralsTo(nullptr, 0); });
    bool found = false;
    bool streamed = false;
    const TImapResponse reply = Command(
        "UID FETCH " + QByteArray::number(AUid) + " (BODY.PEEK[])", step,
        [&](const TImapResponse &AResponse) {
            // The empty section name is BODY[], the whole message.
            const TImapString *body =
                AResponse.Name == "FETCH" ? AResponse.Fetch.Body(QByteArray()) : nullptr;
            if (!body)
                return;
            // Fetch.Uid is optional, and an empty one differs from any number, so a body without a
            // UID fails here as well. A second body would be appended to the first.
            if (AResponse.Fetch.Uid != AUid || found || body->Nil || body->Dropped) {
                Fail(QStringLiteral("Unexpected message from %1 to %2")
                         .arg(FConnection.Peer(), step));
            }
            found = true;
            streamed = body->Streamed;
            if (!streamed && ATarget.write(body->Data) != body->Data.size()) {
                Fail(QStringLiteral("Cannot store the reply to %1 from %2: %3")
                         .arg(step, FConnection.Peer(), ATarget.errorString()));
            }
        },
        qMax<qint64>(ASize, 0));
    // Bytes of anything else in the target would corrupt the message.
    if (FReader.SinkUsed() != streamed)
        Fail(QStringLiteral("Unexpected data from %1 to %2").arg(FConnection.Peer(), step));
    // These two outcomes leave the connection in step with the server, so they are returned and
    // the caller can go on with the next message.
    if (reply.Status != TImapResponse::Ok)
        return {false, ReplyText(reply)};
    if (!found)
        return {false, QStringLiteral("no message with UID %1").arg(AUid)};
    return {true, ReplyText(reply)};
}

// Returns whether the messages were really removed. Without UIDPLUS they are only marked, because
// a plain EXPUNGE would also remove messages that other clients marked. Batches are finished one
// by one, so an exception leaves the earlier ones done.
bool TImapClient::Delete(const QList<quint32> &AUids)
{
    const bool expunge = HasCapability("UIDPLUS");
    for (qsizetype from = 0; from < AUids.size(); from += kUidsPerCommand) {
        const QByteArray set = ImapUidSet(AUids.mid(from, kUidsPerCommand));
        // SILENT asks the server not to send the changed flags back.
        const QString store = QStringLiteral("UID STORE +FLAGS.SILENT (\\Deleted)");
        ExpectOk(Command("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)", store), store);
        if (expunge) {
            const QString step = QStringLiteral("UID EXPUNGE");
            ExpectOk(Command("UID EXPUNGE " + set, step), step);
        }
    }
    return expunge;
}

void TImapClient::Logout()
{
    const QString step = QStringLiteral("LOGOUT");
    const TImapResponse reply = Command("LOGOUT", step);
    // Closes before the reply is judged, so a refused LOGOUT ends the connection too.
    FConnection.Close();
    ExpectOk(reply, step);
}

void TImapClient::StartIdle()
{
    const QString step = QStringLiteral("IDLE");
    if (!HasCapability("IDLE"))
        throw EMailServerError(QStringLiteral("%1 does not offer IDLE").arg(FConnection.Peer()));
    // Kept in a member because the tagged reply to IDLE comes only after DONE, when StopIdle reads
    // it.
    FIdleTag = NextTag();
    SendLine(FIdleTag + " IDLE", step);
    // Runs until the continuation that confirms IDLE. Untagged responses on the way are not lost:
    // Note has counted any EXISTS among them.
    for (;;) {
        const TImapResponse reply = ReadResponse(step);
        if (reply.Kind == TImapResponse::Continuation)
            return;
        if (reply.Kind == TImapResponse::Tagged) {
            // The server has finished the command with this reply, so no IDLE is left to stop.
            FIdleTag.clear();
            throw EMailServerError(
                QStringLiteral("IDLE refused by %1: %2").arg(FConnection.Peer(), ReplyText(reply)));
        }
    }
}

bool TImapClient::WaitForArrival(const QDeadlineTimer &AUntil)
{
    const QString step = QStringLiteral("IDLE");
    for (;;) {
        // Tested before waiting, so an arrival noted during an earlier command is reported at
        // once. With 5 seen and 7 present it returns true once and sets 7 as seen.
        if (FExists > FExistsSeen) {
            FExistsSeen = FExists;
            return true;
        }
        // Uses up what is already buffered before waiting on the connection; news lying in the
        // buffer would otherwise go unnoticed.
        if (const auto news = TakeResponse(step)) {
            if (news->Kind != TImapResponse::Untagged)
                Fail(QStringLiteral("%1 ended IDLE by itself").arg(FConnection.Peer()));
        } else if (!FConnection.WaitForNews(AUntil, step)) {
            // IDLE is still running after this, so StopIdle must come before the next command.
            return false;
        }
    }
}

void TImapClient::StopIdle()
{
    const QString step = QStringLiteral("IDLE");
    SendLine("DONE", step);
    // DONE has no tag of its own; the reply carries the one from StartIdle. The exchange empties
    // the member even if reading the reply throws.
    const QByteArray tag = std::exchange(FIdleTag, QByteArray());
    ExpectOk(ReadTagged(tag, step, {}), step);
}

QByteArray TImapClient::NextTag()
{
    // Gives a1, a2 and so on, different for each command of a session, so that ReadTagged can
    // notice a reply to another command.
    return 'a' + QByteArray::number(++FTags);
}

// AUntagged runs for each untagged response before the tagged one, while this call is still
// reading, so it must not send commands itself.
TImapResponse TImapClient::Command(const QByteArray &ACommand, const QString &AStep,
                                   const TUntagged &AUntagged, qint64 AExpectedBytes)
{
    const QByteArray tag = NextTag();
    SendLine(tag + ' ' + ACommand, AStep, AExpectedBytes);
    return ReadTagged(tag, AStep, AUntagged);
}

void TImapClient::SendLine(const QByteArray &ALine, const QString &AStep, qint64 AExpectedBytes)
{
    // The expected size may come from figures the server gave, so it is capped before it sets the
    // deadline.
    FConnection.StartDeadline(qMin(AExpectedBytes, kMaxMessageBytes));
    // The later lines of an AUTHENTICATE exchange carry the secret without a command word, so the
    // step name tells the trace what they are.
    qCDebug(lcImap).noquote() << "C:"
                              << TracedImapCommand(
                                     ALine, AStep.startsWith(QLatin1String("AUTHENTICATE ")));
    FConnection.Send(ALine + "\r\n", AStep);
}

TImapResponse TImapClient::ReadTagged(const QByteArray &ATag, const QString &AStep,
                                      const TUntagged &AUntagged)
{
    for (;;) {
        const TImapResponse reply = ReadResponse(AStep);
        switch (reply.Kind) {
        case TImapResponse::Tagged:
            // One command runs at a time, so another tag means that the replies are out of step.
            if (reply.Tag != ATag) {
                Fail(QStringLiteral("Unexpected reply from %1 to %2: tag %3")
                         .arg(FConnection.Peer(), AStep, Utf8(reply.Tag)));
            }
            return reply;
        case TImapResponse::Untagged:
            if (AUntagged)
                AUntagged(reply);
            break;
        case TImapResponse::Continuation:
            Fail(QStringLiteral("Unexpected continuation from %1 to %2")
                     .arg(FConnection.Peer(), AStep));
        }
    }
}

// Tries the buffer first and waits only when it holds no complete response, since one read may
// bring several.
TImapResponse TImapClient::ReadResponse(const QString &AStep)
{
    for (;;) {
        if (auto response = TakeResponse(AStep))
            return *std::move(response);
        FConnection.WaitForData(AStep);
    }
}

// Gives nothing while the buffered response is incomplete; FReader continues it at the next call.
std::optional<TImapResponse> TImapClient::TakeResponse(const QString &AStep)
{
    try {
        if (!FReader.Read(FConnection.Buffer()))
            return std::nullopt;
        TImapResponse response = ParseImapResponse(FReader.Take());
        qCDebug(lcImap).noquote() << "S:" << Traced(response);
        // Comes before the response is returned, so callers and their functions see counts and
        // capabilities already up to date.
        Note(response, AStep);
        return response;
    } catch (const EMailServerError &) {
        // Caught ahead of EAppError so that a failure from Note or the connection keeps its text
        // and kind. Parsing errors know neither server nor step, and the handler below adds them.
        throw;
    } catch (const EAppError &e) {
        Fail(QStringLiteral("Reply from %1 to %2: %3").arg(FConnection.Peer(), AStep, e.message()));
    }
}

void TImapClient::Note(const TImapResponse &AResponse, const QString &AStep)
{
    // Stands before the test for untagged responses, because the code may also come in the tagged
    // reply to a sign-in.
    if (AResponse.Code == "CAPABILITY")
        FCapabilities = Words(AResponse.CodeText);
    if (AResponse.Kind != TImapResponse::Untagged)
        return;
    if (AResponse.Name == "CAPABILITY") {
        FCapabilities = AResponse.Words;
    } else if (AResponse.Name == "EXISTS") {
        FExists = *AResponse.Number;
    } else if (AResponse.Name == "EXPUNGE") {
        // The message is gone: it is no arrival when the count grows back.
        FExists -= FExists > 0;
        // The comparison subtracts 1, or 0 at zero, so the count cannot drop below zero. Both
        // counts fall together: with 5 seen an EXPUNGE leaves 4 and 4, and a later EXISTS of 5 is
        // an arrival that a seen count still at 5 would hide.
        FExistsSeen -= FExistsSeen > 0;
    } else if (AResponse.Status == TImapResponse::Bye && AStep != QLatin1String("LOGOUT")
               && AStep != QLatin1String("greeting")) {
        // BYE is the normal answer to LOGOUT, and Open reports one in the greeting itself; at any
        // other step it ends the session.
        Fail(QStringLiteral("%1 ended the session during %2: %3")
                 .arg(FConnection.Peer(), AStep, Utf8(AResponse.Text)));
    }
}

// Throws without resetting anything, unlike Fail: a NO or BAD is a complete reply, after which the
// session can go on.
void TImapClient::ExpectOk(const TImapResponse &AReply, const QString &AStep)
{
    if (AReply.Status != TImapResponse::Ok) {
        throw EMailServerError(QStringLiteral("%1 refused by %2: %3")
                                   .arg(AStep, FConnection.Peer(), ReplyText(AReply)));
    }
}

// For replies that can no longer be followed. The reader is emptied first, so half a response does
// not run into the next session. Callers such as TakeResponse have no code for the case that it
// returns.
void TImapClient::Fail(const QString &AMessage, TMailFailureKind AKind)
{
    FReader.Reset();
    FConnection.Fail(AMessage, AKind);
}
