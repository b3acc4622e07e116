/*
 * Loads a message's header or its whole content from the POP3 client into a mail object, settling
 * the size before a whole message is requested.
 */
#include "UPop3MailFetch.h"

#include "UMailBuffer.h"

void FetchHeader(TPop3Client &AClient, int AMessage, TMailMessage &AMail)
{
    AMail.LoadFromBytes(AClient.Top(AMessage, 0));
}

TPop3Reply FetchMessage(TPop3Client &AClient, int AMessage, TMailMessage &AMail,
                        std::optional<qint64> AListedSize)
{
    qint64 size = AListedSize.value_or(0);
    if (!AListedSize) {
        if (const TPop3Reply listed = AClient.List(AMessage, size); !listed.Ok)
            return listed;
    }
    // Tested before "RETR" goes out, so no unread body is left on the connection.
    if (size > TPop3Client::kMaxMessageBytes) {
        throw EMailMessageError(QStringLiteral("Message %1 has %2 bytes, more than the %3 accepted")
                                    .arg(AMessage)
                                    .arg(size)
                                    .arg(TPop3Client::kMaxMessageBytes));
    }
    TMailBuffer buffer(size, kMailInMemoryBytes);
    const TPop3Reply reply = AClient.Retr(AMessage, buffer, size);
    // After "-ERR" the buffer holds no message, and loading it would replace what AMail has.
    if (reply.Ok)
        AMail.LoadFromBuffer(buffer);
    return reply;
}
