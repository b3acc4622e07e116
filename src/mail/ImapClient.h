#pragma once

#include "ImapResponse.h"
#include "MailConnection.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

// The folder as selected: the count of its messages and its UIDs' validity.
struct TImapFolder
{
    quint32 Exists = 0;
    quint32 UidValidity = 0; // 0: the server named none, so its UIDs are good for this session only
};

// One message of the selected folder.
struct TImapMessage
{
    quint32 Number = 0; // sequence number in this session
    quint32 Uid = 0;
    qint64 Size = -1; // RFC822.SIZE; -1 when the server did not say
};

// The outcome of a command that the server may refuse without ending the session.
struct TImapReply
{
    bool Ok = false;
    QString Text;
};

// A blocking IMAP4rev1 client (RFC 3501) for the thread that created it, with UIDPLUS
// (RFC 4315), IDLE (RFC 2177), SASL-IR (RFC 4959), XOAUTH2 and OAUTHBEARER (RFC 7628).
//
// Every call returns when its tagged reply is complete; each command has a deadline (see
// TMailTimeouts), a line and a literal are bounded (TImapResponseReader), and a message is read
// into its target as it arrives. Waits, TLS checks and interruption are TMailConnection's.
// Failures throw EMailServerError; a time-out, a lost connection or a response that breaks the
// grammar also drops the connection, while a refusal ("NO") of a mailbox command leaves it
// usable. Messages are read with BODY.PEEK, so their flags never change.
class TImapClient
{
public:
    // Larger messages are not fetched, as for POP3.
    static constexpr qint64 kMaxMessageBytes = 200LL * 1024 * 1024;
    // A folder with more messages is not read.
    static constexpr quint32 kMaxMessages = 100000;
    // UIDs per header or delete command, so that a command line stays short.
    static constexpr int kUidsPerCommand = 500;
    // A header field that Headers() keeps, its folded lines included: far more than any
    // subject, sender, date or Message-ID takes.
    static constexpr qsizetype kMaxHeaderFieldBytes = 1024;

    explicit TImapClient(const TMailTimeouts &ATimeouts = {});
    // Closes a connection still open without "LOGOUT".
    ~TImapClient();
    TImapClient(const TImapClient &) = delete;
    TImapClient &operator=(const TImapClient &) = delete;

    void SetTimeouts(const TMailTimeouts &ATimeouts) { FConnection.SetTimeouts(ATimeouts); }

    // Connects, reads the greeting and logs in: "AUTHENTICATE PLAIN" where offered, else
    // "LOGIN". With StartTls the greeting must offer STARTTLS; the client sends it, completes the
    // TLS handshake as for implicit TLS and asks the capabilities again inside TLS before the
    // login, never going on in plain text. On failure nothing stays connected.
    void Connect(const QString &AHost, quint16 APort, TMailSecurity ASecurity, const QString &AUser,
                 const QString &APassword);
    // The same, logging in with an OAuth2 access token: "AUTHENTICATE XOAUTH2" where offered,
    // else "AUTHENTICATE OAUTHBEARER", else a failure of kind OAuthUnsupported before the token
    // is sent; the token goes on the command line where SASL-IR is offered. A plain connection
    // to another machine is refused before connecting (TokenNeedsTls).
    void ConnectWithToken(const QString &AHost, quint16 APort, TMailSecurity ASecurity,
                          const QString &AUser, const QString &AAccessToken);
    bool Connected() const { return FConnection.Connected(); }

    // The capabilities the server named last, upper case; AName is compared ignoring case.
    bool HasCapability(const QByteArray &AName) const;

    // "SELECT" (or with AReadOnly "EXAMINE") of AFolder, named in UTF-8 ("INBOX", "処方箋").
    // A refused folder fails with kind FolderNotFound; more than kMaxMessages fails.
    TImapFolder Select(const QString &AFolder, bool AReadOnly = false);
    // "UID FETCH 1:* (RFC822.SIZE FLAGS)": the messages of the selected folder, in order.
    QList<TImapMessage> Messages();
    // "UID FETCH ... (BODY.PEEK[HEADER.FIELDS (SUBJECT MESSAGE-ID DATE FROM)])": the header
    // fields of each message by UID; a UID the server did not answer for is missing. Only these
    // four fields are kept, each at most kMaxHeaderFieldBytes, and answers for UIDs not asked
    // about are dropped (UnaskedAnswers).
    QHash<quint32, QByteArray> Headers(const QList<quint32> &AUids);
    // "UID FETCH uid (BODY.PEEK[])": the whole message is written to ATarget as it arrives; its
    // deadline grows with ASize. A refusal, or a message gone meanwhile, writes nothing and
    // says why (no exception). More than kMaxMessageBytes fails.
    TImapReply FetchMessage(quint32 AUid, QIODevice &ATarget, qint64 ASize);
    // "UID STORE ... +FLAGS.SILENT (\Deleted)" for exactly these UIDs, then "UID EXPUNGE" of
    // the same where the server offers UIDPLUS; never a bare EXPUNGE, which would remove every
    // message that anyone marked. True when they were expunged, false when only marked.
    bool Delete(const QList<quint32> &AUids);
    // "LOGOUT", then close.
    void Logout();
    // Closes without "LOGOUT".
    void Abort() { FConnection.Abort(); }

    // IDLE on the selected folder. StartIdle returns once the server agreed. WaitForArrival
    // reads what the server announces until a message was added since the last call, or until
    // AUntil: false then. StopIdle ends it ("DONE"). A refused IDLE or a server that ends the
    // session (BYE) fails.
    void StartIdle();
    bool WaitForArrival(const QDeadlineTimer &AUntil);
    void StopIdle();

    qint64 BytesRead() const { return FConnection.BytesRead(); }
    // Since construction: header answers for UIDs not asked about, and response lines that
    // ended with LF alone (read as if with CR LF).
    qint64 UnaskedAnswers() const { return FUnaskedAnswers; }
    qint64 BareLineEnds() const { return FReader.BareLineEnds(); }

private:
    using TUntagged = std::function<void(const TImapResponse &)>;

    TMailConnection FConnection;
    TImapResponseReader FReader;
    QList<QByteArray> FCapabilities;
    int FTags = 0;
    QByteArray FIdleTag;
    quint32 FExists = 0;
    quint32 FExistsSeen = 0; // EXISTS when WaitForArrival last looked
    qint64 FUnaskedAnswers = 0;

    void Open(const QString &AHost, quint16 APort, TMailSecurity ASecurity, const QString &AUser,
              const QString &ASecret,
              void (TImapClient::*ALogIn)(const QString &, quint16, const QString &,
                                          const QString &));
    void StartTls(const QString &AHost);
    void LogIn(const QString &AHost, quint16 APort, const QString &AUser, const QString &APassword);
    void LogInWithToken(const QString &AHost, quint16 APort, const QString &AUser,
                        const QString &AToken);
    // AUTHENTICATE with AInitial (SASL-IR where offered); a challenge after it is an error
    // report, answered with ACancel. The reply to the whole exchange.
    TImapResponse Authenticate(const QByteArray &AMechanism, const QByteArray &AInitial,
                               const QByteArray &ACancel);
    void AfterLogIn(const TImapResponse &AReply, const QString &AStep);
    void AskCapabilities();

    QByteArray NextTag();
    // Sends "tag command" and reads until its tagged reply; each untagged response on the way
    // goes to AUntagged. AExpectedBytes lengthens the deadline.
    TImapResponse Command(const QByteArray &ACommand, const QString &AStep,
                          const TUntagged &AUntagged = {}, qint64 AExpectedBytes = 0);
    // Sends a command line (without its end) on its own: the tag is the caller's.
    void SendLine(const QByteArray &ALine, const QString &AStep, qint64 AExpectedBytes = 0);
    TImapResponse ReadResponse(const QString &AStep);
    // The next response if the bytes received hold a complete one.
    std::optional<TImapResponse> TakeResponse(const QString &AStep);
    TImapResponse ReadTagged(const QByteArray &ATag, const QString &AStep,
                             const TUntagged &AUntagged);
    // What any response tells of the session: capabilities, message count, an end.
    void Note(const TImapResponse &AResponse, const QString &AStep);
    void ExpectOk(const TImapResponse &AReply, const QString &AStep);
    [[noreturn]] void Fail(const QString &AMessage,
                           TMailFailureKind AKind = TMailFailureKind::Other);
};

// A folder name as IMAP writes it (modified UTF-7 of RFC 3501 5.1.3), quoted.
QByteArray ImapQuotedFolder(const QString &AFolder);
// A UID set: "1:3,7,9:12" for the UIDs given, in any order.
QByteArray ImapUidSet(QList<quint32> AUids);
