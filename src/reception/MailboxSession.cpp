#include "MailboxSession.h"

#include "ImapClient.h"
#include "MailboxLogin.h"
#include "UCmnLog.h"
#include "UMailBuffer.h"
#include "UMailMessage.h"
#include "UPop3MailFetch.h"

#include <QHash>

namespace {

// Once a run, for an IT person who looks into a server's ways: lines that ended with LF alone
// were read as if with CR LF.
void LogBareLineEnds(const QString &AProtocol, qint64 ALines)
{
    if (ALines > 0)
        WriteLog(
            AProtocol
            + QStringLiteral(":行末がCR LFでなくLFだけの応答行を%1行受け付けました").arg(ALines));
}

// With pipelining, commands go ahead of their replies in bounded windows: the headers wanted,
// then each whole mail with the next few wanted after it. The connection's bounded read buffer
// keeps what the server sends for them waiting at the server until it is read.
class TPop3Session final : public TMailboxSession
{
public:
    static constexpr int kHeadersAhead = 64;
    // Headers read ahead and not asked for yet stop at this; the rest of a window is read when
    // asked for.
    static constexpr qint64 kHeaderBytesAhead = 4 * 1024 * 1024;
    // Whole mails sent ahead: at most this many, and beyond the first at most this many bytes
    // as listed.
    static constexpr int kMailsAhead = 8;
    static constexpr qint64 kMailBytesAhead = 32 * 1024 * 1024;

    TPop3Session(const TMailTimeouts &ATimeouts, bool APipelining)
        : FClient(ATimeouts)
        , FPipeliningAllowed(APipelining)
    {
    }
    ~TPop3Session() override { LogBareLineEnds(Protocol(), FClient.BareLineEnds()); }

    void LogIn(const TMailboxLogin &ALogin) override { ::LogIn(FClient, ALogin); }
    bool Connected() const override { return FClient.Connected(); }
    qint64 BytesRead() const override { return FClient.BytesRead(); }
    int Count() override
    {
        if (FClient.Connected() && Pipelining()) {
            for (const char *command : {"STAT", "LIST", "UIDL"})
                FClient.SendAhead(command);
        }
        FCount = FClient.Stat();
        if (FCount > 0)
            FSizes = FClient.List();
        return FCount;
    }
    QStringList Keys() override
    {
        QStringList keys(FCount);
        if (FCount == 0)
            return keys;
        if (const auto uids = FClient.Uidl()) {
            for (int k = 1; k <= FCount; ++k)
                keys[k - 1] = uids->value(k);
        }
        return keys;
    }
    void WantHeaders(const QList<int> &AMessages) override
    {
        FHeadersWanted = AMessages;
        FHeadersSent = 0;
    }
    QByteArray Header(int AMessage) override
    {
        ReadHeadersAhead(AMessage);
        if (const auto read = FHeadersRead.constFind(AMessage); read != FHeadersRead.constEnd()) {
            const THeaderRead header = *read;
            FHeadersRead.erase(read);
            if (!header.Refusal.isEmpty())
                throw EMailServerError(header.Refusal);
            return header.Bytes;
        }
        return FClient.Top(AMessage, 0);
    }
    qsizetype KeptHeaderBytes() const override
    {
        qsizetype bytes = 0;
        for (const THeaderRead &header : FHeadersRead)
            bytes += header.Bytes.size();
        return bytes;
    }
    bool FetchesAhead() const override { return Pipelining(); }
    void WantMessages(const QList<int> &AMessages) override
    {
        FMailsWanted = AMessages;
        FMailsSent = 0;
    }
    TPop3Reply Fetch(int AMessage, TMailMessage &AMail) override
    {
        SendMailsAhead(AMessage);
        return FetchMessage(FClient, AMessage, AMail, ListedSize(AMessage));
    }
    QString FetchCommand(int AMessage) const override
    {
        return QStringLiteral("RETR %1").arg(AMessage);
    }
    void MarkDeleted(int AMessage) override
    {
        // The reply is not examined: with pipelining it is read when a later reply is.
        if (Pipelining())
            FClient.SendAhead("DELE " + QByteArray::number(AMessage));
        else
            FClient.Dele(AMessage);
    }
    void Finish() override { FClient.Quit(); }
    bool DeletesUntagged() const override { return true; }
    QString Protocol() const override { return QStringLiteral("POP3"); }

private:
    struct THeaderRead
    {
        QByteArray Bytes;
        QString Refusal; // the server's "-ERR" to TOP, as the error says it
    };

    TPop3Client FClient;
    bool FPipeliningAllowed;
    int FCount = 0;
    std::optional<QMap<int, qint64>> FSizes; // the mailbox's LIST; without it, "LIST k"
    QList<int> FHeadersWanted;
    qsizetype FHeadersSent = 0; // FHeadersWanted before this index went ahead
    QHash<int, THeaderRead> FHeadersRead;
    QList<int> FMailsWanted;
    qsizetype FMailsSent = 0; // FMailsWanted before this index went ahead

    bool Pipelining() const { return FPipeliningAllowed && FClient.Pipelining(); }

    std::optional<qint64> ListedSize(int AMessage) const
    {
        if (FSizes && FSizes->contains(AMessage))
            return FSizes->value(AMessage);
        return std::nullopt;
    }

    // Sends the next window of wanted headers from AMessage on and reads their replies, unless
    // AMessage's was read or sent already.
    void ReadHeadersAhead(int AMessage)
    {
        const qsizetype at = FHeadersWanted.indexOf(AMessage);
        if (!Pipelining() || at < FHeadersSent || FHeadersRead.contains(AMessage))
            return;
        const QList<int> window = FHeadersWanted.mid(at, kHeadersAhead);
        FHeadersSent = at + window.size();
        for (const int k : window)
            FClient.SendAhead("TOP " + QByteArray::number(k) + " 0");
        qint64 bytes = 0;
        for (const int k : window) {
            if (bytes > kHeaderBytesAhead)
                return;
            try {
                const QByteArray header = FClient.Top(k, 0);
                bytes += header.size();
                FHeadersRead.insert(k, {header, {}});
            } catch (const EMailServerError &e) {
                if (!FClient.Connected())
                    throw;
                FHeadersRead.insert(k, {{}, e.message()});
            }
        }
    }

    // Sends RETR ahead for AMessage, when wanted, and for the mails wanted after it, within the
    // window. A mail without a listed size or above the limit is not sent ahead.
    void SendMailsAhead(int AMessage)
    {
        const qsizetype at = FMailsWanted.indexOf(AMessage);
        if (!Pipelining() || at < 0)
            return;
        FMailsSent = qMax(FMailsSent, at);
        qint64 bytes = 0;
        for (qsizetype i = at; i < FMailsSent; ++i)
            bytes += ListedSize(FMailsWanted[i]).value_or(0);
        while (FMailsSent < FMailsWanted.size() && FMailsSent - at < kMailsAhead) {
            const int next = FMailsWanted[FMailsSent];
            const auto size = ListedSize(next);
            if (!size || *size > TPop3Client::kMaxMessageBytes
                || (FMailsSent > at && bytes + *size > kMailBytesAhead))
                return;
            FClient.SendAhead("RETR " + QByteArray::number(next), *size);
            bytes += *size;
            ++FMailsSent;
        }
    }
};

class TImapSession final : public TMailboxSession
{
public:
    TImapSession(const QString &AFolder, const TMailTimeouts &ATimeouts)
        : FClient(ATimeouts)
        , FFolder(AFolder)
    {
    }
    ~TImapSession() override
    {
        if (const qint64 unasked = FClient.UnaskedAnswers()) {
            WriteLog(QStringLiteral("IMAP:求めていないメールのヘッダー%1件を読み捨てました")
                         .arg(unasked));
        }
        LogBareLineEnds(Protocol(), FClient.BareLineEnds());
    }

    void LogIn(const TMailboxLogin &ALogin) override { ::LogIn(FClient, ALogin); }
    bool Connected() const override { return FClient.Connected(); }
    qint64 BytesRead() const override { return FClient.BytesRead(); }
    int Count() override
    {
        if (!FClient.Connected())
            throw EMailServerError(QStringLiteral("Not connected to an IMAP server"));
        FValidity = FClient.Select(FFolder).UidValidity;
        FMessages = FClient.Messages();
        return int(FMessages.size());
    }
    QStringList Keys() override
    {
        QStringList keys;
        for (const TImapMessage &message : std::as_const(FMessages)) {
            // Without UIDVALIDITY a UID may name another message in the next session.
            keys << (FValidity == 0 ? QString()
                                    : QStringLiteral("%1:%2").arg(FValidity).arg(message.Uid));
        }
        return keys;
    }
    void WantHeaders(const QList<int> &AMessages) override
    {
        FHeaders.clear();
        FHeadersWanted.clear();
        FWantedAt.clear();
        FHeadersAsked = 0;
        for (const int k : AMessages) {
            FWantedAt.insert(k, FHeadersWanted.size());
            FHeadersWanted << Message(k).Uid;
        }
    }
    QByteArray Header(int AMessage) override
    {
        const quint32 uid = Message(AMessage).Uid;
        if (!FHeaders.contains(uid))
            ReadHeaders(AMessage);
        if (!FHeaders.contains(uid))
            throw EMailServerError(
                QStringLiteral("No header of UID %1 from the IMAP server").arg(uid));
        // Handed on once: the reception keeps what it reads of it.
        return FHeaders.take(uid);
    }
    qsizetype KeptHeaderBytes() const override
    {
        qsizetype bytes = 0;
        for (const QByteArray &header : FHeaders)
            bytes += header.size();
        return bytes;
    }
    TPop3Reply Fetch(int AMessage, TMailMessage &AMail) override
    {
        const TImapMessage &message = Message(AMessage);
        if (message.Size > TImapClient::kMaxMessageBytes) {
            throw EMailMessageError(
                QStringLiteral("Message UID %1 has %2 bytes, more than the %3 accepted")
                    .arg(message.Uid)
                    .arg(message.Size)
                    .arg(TImapClient::kMaxMessageBytes));
        }
        const qint64 size = qMax<qint64>(message.Size, 0);
        TMailBuffer buffer(size, kMailInMemoryBytes);
        const TImapReply reply = FClient.FetchMessage(message.Uid, buffer, size);
        if (reply.Ok)
            AMail.LoadFromBuffer(buffer);
        return {reply.Ok, reply.Text};
    }
    QString FetchCommand(int AMessage) const override
    {
        return QStringLiteral("UID FETCH %1").arg(Message(AMessage).Uid);
    }
    void MarkDeleted(int AMessage) override { FDeleted << Message(AMessage).Uid; }
    void Finish() override
    {
        if (!FDeleted.isEmpty())
            FClient.Delete(FDeleted);
        FClient.Logout();
    }
    bool DeletesUntagged() const override { return false; }
    QString Protocol() const override { return QStringLiteral("IMAP"); }

private:
    TImapClient FClient;
    QString FFolder;
    quint32 FValidity = 0;
    QList<TImapMessage> FMessages;
    // Read and not handed on yet: at most one command's worth, each header at most the
    // client's four fields.
    QHash<quint32, QByteArray> FHeaders;
    QList<quint32> FHeadersWanted;
    QHash<int, qsizetype> FWantedAt; // message number -> index in FHeadersWanted
    qsizetype FHeadersAsked = 0; // FHeadersWanted before this index was asked for
    QList<quint32> FDeleted;

    const TImapMessage &Message(int AMessage) const { return FMessages.at(AMessage - 1); }

    // The headers of the wanted messages from AMessage on, one command's worth, in place of
    // those left of the last; AMessage's alone when it was not wanted or asked for already.
    void ReadHeaders(int AMessage)
    {
        const qsizetype at = FWantedAt.value(AMessage, -1);
        if (at < FHeadersAsked) {
            FHeaders.insert(FClient.Headers({Message(AMessage).Uid}));
            return;
        }
        const QList<quint32> uids = FHeadersWanted.mid(at, TImapClient::kUidsPerCommand);
        FHeadersAsked = at + uids.size();
        FHeaders = FClient.Headers(uids);
    }
};

} // namespace

std::unique_ptr<TMailboxSession>
MakeMailboxSession(const TMailboxLogin &ALogin, const TMailTimeouts &ATimeouts, bool APipelining)
{
    if (ALogin.Imap)
        return std::make_unique<TImapSession>(ALogin.Folder, ATimeouts);
    return std::make_unique<TPop3Session>(ATimeouts, APipelining);
}
