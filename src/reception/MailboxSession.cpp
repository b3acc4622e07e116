#include "MailboxSession.h"

#include "ImapClient.h"
#include "MailboxLogin.h"
#include "UMailBuffer.h"
#include "UMailMessage.h"
#include "UPop3MailFetch.h"

#include <QHash>

namespace {

class TPop3Session final : public TMailboxSession
{
public:
    explicit TPop3Session(const TMailTimeouts &ATimeouts)
        : FClient(ATimeouts)
    {
    }

    void LogIn(const TMailboxLogin &ALogin) override { ::LogIn(FClient, ALogin); }
    bool Connected() const override { return FClient.Connected(); }
    qint64 BytesRead() const override { return FClient.BytesRead(); }
    int Count() override { return FCount = FClient.Stat(); }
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
    QByteArray Header(int AMessage) override { return FClient.Top(AMessage, 0); }
    TPop3Reply Fetch(int AMessage, TMailMessage &AMail) override
    {
        return FetchMessage(FClient, AMessage, AMail);
    }
    QString FetchCommand(int AMessage) const override
    {
        return QStringLiteral("RETR %1").arg(AMessage);
    }
    void MarkDeleted(int AMessage) override { FClient.Dele(AMessage); }
    void Finish() override { FClient.Quit(); }
    bool DeletesUntagged() const override { return true; }
    QString Protocol() const override { return QStringLiteral("POP3"); }

private:
    TPop3Client FClient;
    int FCount = 0;
};

class TImapSession final : public TMailboxSession
{
public:
    TImapSession(const QString &AFolder, const TMailTimeouts &ATimeouts)
        : FClient(ATimeouts)
        , FFolder(AFolder)
    {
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
        QList<quint32> uids;
        for (const int k : AMessages)
            uids << Message(k).Uid;
        if (!uids.isEmpty())
            FHeaders.insert(FClient.Headers(uids));
    }
    QByteArray Header(int AMessage) override
    {
        const quint32 uid = Message(AMessage).Uid;
        if (!FHeaders.contains(uid))
            FHeaders.insert(FClient.Headers({uid}));
        const auto header = FHeaders.constFind(uid);
        if (header == FHeaders.constEnd())
            throw EMailServerError(
                QStringLiteral("No header of UID %1 from the IMAP server").arg(uid));
        return *header;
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
    QHash<quint32, QByteArray> FHeaders;
    QList<quint32> FDeleted;

    const TImapMessage &Message(int AMessage) const { return FMessages.at(AMessage - 1); }
};

} // namespace

std::unique_ptr<TMailboxSession> MakeMailboxSession(const TMailboxLogin &ALogin,
                                                    const TMailTimeouts &ATimeouts)
{
    if (ALogin.Imap)
        return std::make_unique<TImapSession>(ALogin.Folder, ATimeouts);
    return std::make_unique<TPop3Session>(ATimeouts);
}
