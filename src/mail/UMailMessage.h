#pragma once

#include "MailMessageError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

struct _GMimeObject;
struct _GMimeMessage;
struct _GMimeStream;
class QIODevice;
class TMailBuffer;

// One MIME part of a message, containers included, in the message's order.
class TMailPart
{
public:
    // Media type in lower case, e.g. "image/jpeg".
    const QString &MediaType() const { return FMediaType; }
    // Everything but text and multipart parts, and those too when a Content-Disposition says
    // "attachment"; every uuencoded file, marked by the transfer encoding or found as a
    // "begin" block in a text, which comes as a part of its own after that text; a multipart
    // whose parts cannot be told apart.
    bool IsAttachment() const { return FAttachment; }
    // Position in TMailMessage::Parts(), from 1.
    int Number() const { return FNumber; }
    // Content-Disposition "filename" (of the first such field that has one), else
    // Content-Type "name", else a uuencoded file's name on its "begin" line; decoded (RFC 2231
    // and RFC 2047, 8-bit bytes by RawBytesText) and made safe by AttachmentFileName: never
    // empty, never a path.
    const QString &FileName() const { return FFileName; }
    // Writes the decoded content to APath, replacing a file there only once the whole
    // content is written. Throws EMailMessageError, also when the content cannot be decoded:
    // a transfer encoding no decoder knows, nothing decoded from a content that is not
    // empty, a multipart without parts; such a text names the file.
    void SaveToFile(const QString &APath) const;
    // The decoded content in memory. Throws EMailMessageError as SaveToFile does.
    QByteArray DecodedContent() const;

private:
    friend class TMailMessage;
    // Writes the decoded content into ADevice; the reason when writing or reading failed, empty
    // otherwise. Throws EMailMessageError for a content that cannot be decoded.
    QString Decode(QIODevice &ADevice) const;
    std::shared_ptr<_GMimeObject> FObject;
    QString FMediaType;
    QString FFileName;
    QString FProblem; // why the content cannot be decoded, found while reading the mail
    qint64 FUuBegin = -1; // a uuencoded file: its "begin" line in the part's content
    qint64 FUuEnd = -1; // and where its data ends; -1 for the end of the content
    int FNumber = 0;
    bool FAttachment = false;
};

// A mail read by GMime: a header alone (TOP) or a whole message (RETR). Loading replaces
// what the object held; a message read from a file keeps that file open while loaded, one
// read from a buffer keeps its bytes.
class TMailMessage
{
public:
    void Clear();
    void LoadFromBytes(const QByteArray &AData);
    // The content of attachments is read from the file when saved, not held in memory.
    void LoadFromFile(const QString &APath);
    // Takes over what ABuffer holds, without a copy.
    void LoadFromBuffer(TMailBuffer &ABuffer);
    bool IsEmpty() const { return !FMessage; }
    // The whole mail is in memory (not read from a file): its attachments fit there as well.
    bool InMemory() const { return FInMemory; }

    // Subject decoded (RFC 2047; ISO-2022-JP, UTF-8, Shift_JIS and other charsets).
    const QString &Subject() const { return FSubject; }
    // Message-ID with "<" and ">" added where missing; empty when there is none.
    const QString &MessageId() const { return FMessageId; }
    // Date in local time; invalid when missing or unreadable.
    const QDateTime &Date() const { return FDate; }
    // Display name of the first From address, decoded and unquoted; empty when there is
    // no From address or it has no display name.
    const QString &FromName() const { return FFromName; }
    // The address of the first From mailbox, in lower case; empty when the first From is no
    // mailbox (a group, none) or no deliverable address.
    const QString &FromAddress() const { return FFromAddress; }
    // The values of the message's Authentication-Results fields, unfolded, top first.
    const QList<QByteArray> &AuthenticationResults() const { return FAuthenticationResults; }
    const QList<TMailPart> &Parts() const { return FParts; }
    // The value of the message's first field AName as it was written: unfolded, runs of blanks
    // made one space, not decoded; empty when there is none.
    QByteArray RawField(const char *AName) const;

private:
    std::shared_ptr<_GMimeMessage> FMessage;
    QString FSubject;
    QString FMessageId;
    QDateTime FDate;
    QString FFromName;
    QString FFromAddress;
    QList<QByteArray> FAuthenticationResults;
    QList<TMailPart> FParts;
    bool FInMemory = false;

    void Load(_GMimeStream *AStream);
    // APart, and after it the files uuencoded into its text.
    static void AddParts(_GMimeObject *APart, QList<TMailPart> &AParts);
};
