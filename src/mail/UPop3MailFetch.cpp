#include "UPop3MailFetch.h"

#include <QTemporaryFile>

void FetchHeader(TPop3Client &AClient, int AMessage, TMailMessage &AMail)
{
    AMail.LoadFromBytes(AClient.Top(AMessage, 0));
}

TPop3Reply FetchMessage(TPop3Client &AClient, int AMessage, TMailMessage &AMail)
{
    QTemporaryFile file;
    if (!file.open()) {
        throw EMailMessageError(QStringLiteral("Cannot create a temporary file for a mail: %1")
                                    .arg(file.errorString()));
    }
    qint64 size = 0;
    if (const TPop3Reply listed = AClient.List(AMessage, size); !listed.Ok)
        return listed;
    if (size > TPop3Client::kMaxMessageBytes) {
        throw EMailMessageError(QStringLiteral("Message %1 has %2 bytes, more than the %3 accepted")
                                    .arg(AMessage)
                                    .arg(size)
                                    .arg(TPop3Client::kMaxMessageBytes));
    }
    const TPop3Reply reply = AClient.Retr(AMessage, file, size);
    if (!reply.Ok)
        return reply;
    if (!file.flush())
        throw EMailMessageError(QStringLiteral("Cannot write a mail to %1: %2")
                                    .arg(file.fileName(), file.errorString()));
    // The message keeps its own descriptor, so the file may go once it is loaded.
    AMail.LoadFromFile(file.fileName());
    return reply;
}
