#include "UMailMessage.h"

#include "ContentDecoding.h"
#include "MessageParser.h"
#include "RawText.h"
#include "UAttachmentName.h"
#include "UGMimeSupport.h"
#include "UMailBuffer.h"
#include "UuencodedFiles.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString WithoutSurroundingQuotes(QString AText)
{
    if (AText.size() >= 2 && AText.startsWith(QLatin1Char('"')) && AText.endsWith(QLatin1Char('"')))
        AText = AText.mid(1, AText.size() - 2);
    return AText;
}

QString DecodedText(GMimeObject *AObject, const char *AName)
{
    const QByteArray raw = RawHeaderText(AObject, AName);
    if (raw.isEmpty())
        return {};
    return TakeGText(g_mime_utils_header_decode_text(MailParserOptions(), raw.constData()));
}

// The longest address a mail can be delivered to (RFC 5321's path limit).
constexpr qsizetype MaxAddressLength = 254;

struct TFirstFrom
{
    QString Name;
    QString Address;
};

TFirstFrom FirstFrom(GMimeObject *AObject)
{
    const QByteArray raw = RawHeaderText(AObject, "From");
    if (raw.isEmpty())
        return {};
    const auto list =
        AdoptGObject(internet_address_list_parse(MailParserOptions(), raw.constData()));
    if (!list || internet_address_list_length(list.get()) == 0)
        return {};
    InternetAddress *first = internet_address_list_get_address(list.get(), 0);
    TFirstFrom from;
    from.Name =
        WithoutSurroundingQuotes(QString::fromUtf8(internet_address_get_name(first)).trimmed());
    // A group names no one sender.
    if (INTERNET_ADDRESS_IS_MAILBOX(first)) {
        const QString address =
            QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)))
                .trimmed()
                .toLower();
        if (address.size() <= MaxAddressLength && address.contains(QLatin1Char('@')))
            from.Address = address;
    }
    return from;
}

QString BracketedMessageId(GMimeObject *AObject)
{
    QString id = QString::fromUtf8(RawHeaderText(AObject, "Message-Id")).trimmed();
    if (id.isEmpty())
        return id;
    if (!id.startsWith(QLatin1Char('<')))
        id.prepend(QLatin1Char('<'));
    if (!id.endsWith(QLatin1Char('>')))
        id.append(QLatin1Char('>'));
    return id;
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The values of every field AName, in order, ready for GMime's parameter parser.
QList<QByteArray> HeaderValues(GMimeObject *AObject, const char *AName)
{
    QList<QByteArray> values;
    GMimeHeaderList *headers = g_mime_object_get_header_list(AObject);
    for (int i = 0, count = g_mime_header_list_get_count(headers); i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), AName) == 0)
            values << RawBytesText(RawHeaderText(header)).toUtf8();
    }
    return values;
}

QString MediaTypeOf(GMimeObject *AObject)
{
    const QString type =
        TakeGText(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(AObject)))
            .toLower();
    // GMime reads a type it cannot parse as application/octet-stream. A text without a usable
    // subtype is plain text (RFC 2045); anything else stays an attachment, so no page is lost.
    if (type == QLatin1String("application/octet-stream")) {
        const QByteArray declared = HeaderValues(AObject, "Content-Type").value(0);
        if (declared.split(';').constFirst().split('/').constFirst().trimmed().toLower() == "text")
            return QStringLiteral("text/plain");
    }
    return type;
}

struct TDisposition
{
    bool Attachment = false;
    QString FileName; // null when none is given
};

// Of every Content-Disposition field: a part is attached when any of them says so, and
// named by the first that names a file.
TDisposition DispositionOf(GMimeObject *AObject)
{
    TDisposition disposition;
    for (const QByteArray &value : HeaderValues(AObject, "Content-Disposition")) {
        const auto field =
            AdoptGObject(g_mime_content_disposition_parse(MailParserOptions(), value.constData()));
        if (g_mime_content_disposition_is_attachment(field.get()))
            disposition.Attachment = true;
        const char *name = g_mime_content_disposition_get_parameter(field.get(), "filename");
        if (name && disposition.FileName.isNull())
            disposition.FileName = QString::fromUtf8(name);
    }
    return disposition;
}

// The first Content-Type "name"; null when there is none.
QString ContentTypeName(GMimeObject *AObject)
{
    for (const QByteArray &value : HeaderValues(AObject, "Content-Type")) {
        const auto field =
            AdoptGObject(g_mime_content_type_parse(MailParserOptions(), value.constData()));
        if (const char *name = g_mime_content_type_get_parameter(field.get(), "name"))
            return QString::fromUtf8(name);
    }
    return {};
}

bool CopiedAsItStands(GMimeContentEncoding AEncoding)
{
    return AEncoding == GMIME_CONTENT_ENCODING_DEFAULT || AEncoding == GMIME_CONTENT_ENCODING_7BIT
        || AEncoding == GMIME_CONTENT_ENCODING_8BIT || AEncoding == GMIME_CONTENT_ENCODING_BINARY;
}

// The encoded content of APart; null for a part without content.
GMimeStream *ContentStream(GMimePart *APart)
{
    GMimeDataWrapper *content = g_mime_part_get_content(APart);
    return content ? g_mime_data_wrapper_get_stream(content) : nullptr;
}

// A multipart whose delimiters GMime did not find (no boundary, or another one): everything
// it holds is in its prologue, delimiter lines included.
bool HoldsUnseparatedParts(GMimeObject *AObject)
{
    if (!GMIME_IS_MULTIPART(AObject) || g_mime_multipart_get_count(GMIME_MULTIPART(AObject)) > 0)
        return false;
    const QByteArray prologue(g_mime_multipart_get_prologue(GMIME_MULTIPART(AObject)));
    return prologue.startsWith("--") || prologue.contains("\n--");
}

// Decodes APart's content into ADevice; from AUuBegin up to AUuEnd (-1: its end) as a
// uuencoded file when AUuBegin is not -1.
TDecodedContent DecodePart(GMimePart *APart, qint64 AUuBegin, qint64 AUuEnd, QIODevice &ADevice)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(APart);
    if (!wrapper)
        return {};
    GMimeStream *content = g_mime_data_wrapper_get_stream(wrapper);
    if (g_mime_stream_reset(content) != 0)
        return {0, false, ErrnoText()};
    if (AUuBegin < 0)
        return DecodeContent(content, g_mime_data_wrapper_get_encoding(wrapper), ADevice);
    const gint64 start = g_mime_stream_tell(content);
    // The decoder itself stops only at a line of length 0, which senders and servers drop
    // with trailing blanks; the text after the file is never part of it.
    const gint64 end = start + (AUuEnd < 0 ? g_mime_stream_length(content) : AUuEnd);
    const auto file = AdoptGObject(g_mime_stream_substream(content, start + AUuBegin, end));
    return DecodeContent(file.get(), GMIME_CONTENT_ENCODING_UUENCODE, ADevice);
}

// Said to the clerk of a mail that stays on the server.
QString UndecodableText(const QString &AFileName, const QString &AReason)
{
    return QStringLiteral("添付ファイル「%1」を復号できませんでした（%2）").arg(AFileName, AReason);
}

// Writes the content of a part that is no leaf (an attached message) as it stands.
QString WriteWholeContent(GMimeObject *AObject, QIODevice &ADevice)
{
    if (auto *file = qobject_cast<QFileDevice *>(&ADevice)) {
        const int descriptor = ::dup(file->handle());
        if (descriptor < 0)
            return ErrnoText();
        const auto stream = AdoptGObject(g_mime_stream_fs_new(descriptor));
        if (g_mime_object_write_content_to_stream(AObject, nullptr, stream.get()) < 0
            || g_mime_stream_flush(stream.get()) != 0)
            return ErrnoText();
        return {};
    }
    const auto stream = AdoptGObject(g_mime_stream_mem_new());
    if (g_mime_object_write_content_to_stream(AObject, nullptr, stream.get()) < 0)
        return ErrnoText();
    const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    if (ADevice.write(reinterpret_cast<const char *>(bytes->data), qint64(bytes->len))
        != qint64(bytes->len))
        return ADevice.errorString();
    return {};
}

} // namespace

QString TMailPart::Decode(QIODevice &ADevice) const
{
    if (!FProblem.isEmpty())
        throw EMailMessageError(FProblem);
    if (!GMIME_IS_PART(FObject.get()))
        return WriteWholeContent(FObject.get(), ADevice);
    const TDecodedContent decoded =
        DecodePart(GMIME_PART(FObject.get()), FUuBegin, FUuEnd, ADevice);
    if (decoded.Error.isEmpty() && decoded.Bytes == 0 && decoded.Encoded)
        throw EMailMessageError(UndecodableText(FFileName, QStringLiteral("復号した内容が空です")));
    return decoded.Error;
}

void TMailPart::SaveToFile(const QString &APath) const
{
    // Written under a temporary name and renamed into place when complete: a failed write
    // never leaves a partial page that could pass for the whole prescription. Not synced: the
    // file is a working copy, the database holds the page for good.
    QTemporaryFile file(QFileInfo(APath).path() + QStringLiteral("/.XXXXXX.part"));
    const auto fail = [&](const QString &AReason) {
        throw EMailMessageError(QStringLiteral("添付ファイル「%1」を%2に保存できませんでした（%3）")
                                    .arg(FFileName, APath, AReason));
    };
    if (!file.open())
        fail(file.errorString());
    if (const QString problem = Decode(file); !problem.isEmpty())
        fail(problem);
    if (!file.flush())
        fail(file.errorString());
    // rename() replaces an existing page in one step; QFile's renames never replace.
    if (::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(APath).constData())
        != 0)
        fail(ErrnoText());
    file.setAutoRemove(false);
}

QByteArray TMailPart::DecodedContent() const
{
    QByteArray bytes("");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (const QString problem = Decode(buffer); !problem.isEmpty())
        throw EMailMessageError(UndecodableText(FFileName, problem));
    return bytes;
}

void TMailMessage::Clear()
{
    FParts.clear();
    FMessage.reset();
    FSubject.clear();
    FMessageId.clear();
    FDate = QDateTime();
    FFromName.clear();
    FFromAddress.clear();
    FAuthenticationResults.clear();
    FInMemory = false;
}

QByteArray TMailMessage::RawField(const char *AName) const
{
    if (!FMessage)
        return {};
    GMimeHeader *header = g_mime_header_list_get_header(
        g_mime_object_get_header_list(GMIME_OBJECT(FMessage.get())), AName);
    if (!header)
        return {};
    return QByteArray(g_mime_header_get_raw_value(header)).simplified();
}

void TMailMessage::LoadFromBytes(const QByteArray &AData)
{
    MailParserOptions(); // sets GMime up before its first stream
    const auto stream =
        AdoptGObject(g_mime_stream_mem_new_with_buffer(AData.constData(), AData.size()));
    Load(stream.get());
    FInMemory = true;
}

void TMailMessage::LoadFromFile(const QString &APath)
{
    MailParserOptions(); // sets GMime up before its first stream
    GError *error = nullptr;
    GMimeStream *stream =
        g_mime_stream_fs_open(QFile::encodeName(APath).constData(), O_RDONLY, 0, &error);
    if (!stream) {
        const QString reason = QString::fromUtf8(error ? error->message : "");
        g_clear_error(&error);
        Clear();
        throw EMailMessageError(QStringLiteral("受信したメールのファイル%1を読めませんでした（%2）")
                                    .arg(APath, reason));
    }
    const auto owned = AdoptGObject(stream);
    Load(stream);
}

void TMailMessage::LoadFromBuffer(TMailBuffer &ABuffer)
{
    Clear();
    if (ABuffer.InFile()) {
        LoadFromFile(ABuffer.FinishedFile());
        return;
    }
    MailParserOptions(); // sets GMime up before its first stream
    // The stream owns the bytes from here on.
    const auto stream = AdoptGObject(g_mime_stream_mem_new_with_byte_array(ABuffer.TakeBytes()));
    Load(stream.get());
    FInMemory = true;
}

void TMailMessage::Load(GMimeStream *AStream)
{
    Clear();
    FMessage = ParseMessage(AStream);
    if (!FMessage)
        throw EMailMessageError(QStringLiteral("メールにヘッダがないため読めませんでした"));
    GMimeMessage *message = FMessage.get();
    GMimeObject *object = GMIME_OBJECT(message);
    FSubject = DecodedText(object, "Subject");
    FMessageId = BracketedMessageId(object);
    if (GDateTime *date = g_mime_message_get_date(message))
        FDate = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date));
    const TFirstFrom from = FirstFrom(object);
    FFromName = from.Name;
    FFromAddress = from.Address;
    FAuthenticationResults = HeaderValues(object, "Authentication-Results");
    g_mime_message_foreach(
        message,
        [](GMimeObject *, GMimeObject *APart, gpointer AParts) {
            if (APart)
                AddParts(APart, *static_cast<QList<TMailPart> *>(AParts));
        },
        &FParts);
}

void TMailMessage::AddParts(GMimeObject *APart, QList<TMailPart> &AParts)
{
    TMailPart part;
    part.FObject = ShareGObject(APart);
    part.FNumber = int(AParts.size()) + 1;
    part.FMediaType = MediaTypeOf(APart);
    const bool text = part.FMediaType.startsWith(QLatin1String("text/"));
    const TDisposition disposition = DispositionOf(APart);
    part.FAttachment = (!text && !part.FMediaType.startsWith(QLatin1String("multipart/")))
        || disposition.Attachment;
    QString name = disposition.FileName.isNull() ? ContentTypeName(APart) : disposition.FileName;
    QList<TUuencodedFile> uuencoded;
    QString undecodable; // why, when no decoder knows the transfer encoding
    if (GMIME_IS_PART(APart)) {
        const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(GMIME_PART(APart));
        GMimeStream *content = ContentStream(GMIME_PART(APart));
        if (encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
            // The part is its first file, whose name it may give; GMime's filter finds the
            // "begin" line where none was recognised here.
            part.FAttachment = true;
            part.FUuBegin = 0;
            if (content)
                uuencoded = FindUuencodedFiles(content);
            if (!uuencoded.isEmpty()) {
                const TUuencodedFile first = uuencoded.takeFirst();
                part.FUuBegin = first.Offset;
                part.FUuEnd = first.End;
                if (name.isEmpty())
                    name = RawBytesText(first.Name);
            }
        } else if (text && !part.FAttachment && CopiedAsItStands(encoding) && content) {
            uuencoded = FindUuencodedFiles(content);
        } else if (encoding == GMIME_CONTENT_ENCODING_DEFAULT
                   && g_mime_object_get_header(APart, "Content-Transfer-Encoding")) {
            undecodable =
                QStringLiteral("転送エンコーディング「%1」は読めません")
                    .arg(QString::fromUtf8(RawHeaderText(APart, "Content-Transfer-Encoding")));
        }
    } else if (HoldsUnseparatedParts(APart)) {
        part.FAttachment = true;
        part.FProblem = QStringLiteral(
            "添付ファイルを取り出せませんでした（マルチパートの区切りが見つかりません）");
    }
    part.FFileName = AttachmentFileName(name, part.FNumber, part.FMediaType);
    if (!undecodable.isEmpty())
        part.FProblem = UndecodableText(part.FFileName, undecodable);
    AParts.append(part);
    for (const TUuencodedFile &file : uuencoded) {
        TMailPart block;
        block.FObject = part.FObject;
        block.FNumber = int(AParts.size()) + 1;
        block.FMediaType = QStringLiteral("application/octet-stream");
        block.FAttachment = true;
        block.FUuBegin = file.Offset;
        block.FUuEnd = file.End;
        block.FFileName =
            AttachmentFileName(RawBytesText(file.Name), block.FNumber, block.FMediaType);
        AParts.append(block);
    }
}
