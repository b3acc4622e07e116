#include "UMailMessage.h"

#include "UAttachmentName.h"
#include "UBase64Step.h"
#include "UGMimeSupport.h"
#include "UMailBuffer.h"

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

QString FirstFromName(GMimeObject *AObject)
{
    const QByteArray raw = RawHeaderText(AObject, "From");
    if (raw.isEmpty())
        return {};
    const auto list =
        AdoptGObject(internet_address_list_parse(MailParserOptions(), raw.constData()));
    if (!list || internet_address_list_length(list.get()) == 0)
        return {};
    const char *name = internet_address_get_name(internet_address_list_get_address(list.get(), 0));
    return WithoutSurroundingQuotes(QString::fromUtf8(name).trimmed());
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

// Decodes the transfer encoding of APart's content into AFile, in large steps: file
// access is what costs here, and a step's memory does not grow with the attachment.
// Returns what went wrong, or an empty text.
QString WriteDecodedContent(GMimePart *APart, QFileDevice &AFile)
{
    GMimeDataWrapper *content = g_mime_part_get_content(APart);
    if (!content)
        return {};
    GMimeStream *source = g_mime_data_wrapper_get_stream(content);
    if (g_mime_stream_reset(source) != 0)
        return ErrnoText();
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    GMimeEncoding decoder;
    g_mime_encoding_init_decode(&decoder, encoding);
    // No bigger than the content: a mail of many small parts needs no megabyte for each.
    const qsizetype kStep =
        qsizetype(std::clamp<gint64>(g_mime_stream_length(source), 4096, 1024 * 1024));
    QByteArray encoded(kStep, Qt::Uninitialized);
    QByteArray decoded;
    for (;;) {
        // A bounded GMime stream reports its end by eos, and reading there fails.
        const ssize_t read =
            g_mime_stream_eos(source) ? 0 : g_mime_stream_read(source, encoded.data(), kStep);
        if (read < 0)
            return ErrnoText();
        decoded.resize(qsizetype(g_mime_encoding_outlen(&decoder, size_t(read))));
        size_t length = 0;
        if (read == 0)
            length = g_mime_encoding_flush(&decoder, nullptr, 0, decoded.data());
        else if (encoding == GMIME_CONTENT_ENCODING_BASE64) // nearly every page
            length = DecodeBase64Step(decoder, encoded.constData(), size_t(read), decoded.data());
        else
            length =
                g_mime_encoding_step(&decoder, encoded.constData(), size_t(read), decoded.data());
        if (length > 0 && AFile.write(decoded.constData(), qint64(length)) != qint64(length))
            return AFile.errorString();
        if (read == 0)
            return {};
    }
}

// Writes the content of a part that is no leaf (an attached message) as it stands.
QString WriteWholeContent(GMimeObject *AObject, QFileDevice &AFile)
{
    const int descriptor = ::dup(AFile.handle());
    if (descriptor < 0)
        return ErrnoText();
    const auto stream = AdoptGObject(g_mime_stream_fs_new(descriptor));
    if (g_mime_object_write_content_to_stream(AObject, nullptr, stream.get()) < 0
        || g_mime_stream_flush(stream.get()) != 0)
        return ErrnoText();
    return {};
}

} // namespace

void TMailPart::SaveToFile(const QString &APath) const
{
    // Written under a temporary name and renamed into place when complete: a failed write
    // never leaves a partial page that could pass for the whole prescription. Not synced: the
    // file is a working copy, the database holds the page for good.
    QTemporaryFile file(QFileInfo(APath).path() + QStringLiteral("/.XXXXXX.part"));
    const auto fail = [&](const QString &AReason) {
        throw EMailMessageError(
            QStringLiteral("Cannot save attachment %1 as %2: %3").arg(FFileName, APath, AReason));
    };
    if (!file.open())
        fail(file.errorString());
    if (const QString problem = GMIME_IS_PART(FObject.get())
            ? WriteDecodedContent(GMIME_PART(FObject.get()), file)
            : WriteWholeContent(FObject.get(), file);
        !problem.isEmpty())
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

QDateTime TMailMessage::NoDate()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

void TMailMessage::Clear()
{
    FParts.clear();
    FMessage.reset();
    FSubject.clear();
    FMessageId.clear();
    FDate = NoDate();
    FFromName.clear();
}

void TMailMessage::LoadFromBytes(const QByteArray &AData)
{
    MailParserOptions(); // sets GMime up before its first stream
    const auto stream =
        AdoptGObject(g_mime_stream_mem_new_with_buffer(AData.constData(), AData.size()));
    Load(stream.get());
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
        throw EMailMessageError(
            QStringLiteral("Cannot read the mail file %1: %2").arg(APath, reason));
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
}

void TMailMessage::Load(GMimeStream *AStream)
{
    Clear();
    const auto parser = AdoptGObject(g_mime_parser_new_with_stream(AStream));
    // Parts refer to their place in the stream instead of copying the content.
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GMimeMessage *message = g_mime_parser_construct_message(parser.get(), MailParserOptions());
    if (!message)
        throw EMailMessageError(
            QStringLiteral("The mail message cannot be read: it has no header"));
    FMessage = AdoptGObject(message);
    GMimeObject *object = GMIME_OBJECT(message);
    FSubject = DecodedText(object, "Subject");
    FMessageId = BracketedMessageId(object);
    if (GDateTime *date = g_mime_message_get_date(message))
        FDate = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date));
    FFromName = FirstFromName(object);
    g_mime_message_foreach(
        message,
        [](GMimeObject *, GMimeObject *APart, gpointer AParts) {
            if (!APart)
                return;
            auto &parts = *static_cast<QList<TMailPart> *>(AParts);
            TMailPart part;
            part.FObject = ShareGObject(APart);
            part.FNumber = int(parts.size()) + 1;
            GMimeContentType *type = g_mime_object_get_content_type(APart);
            part.FMediaType = TakeGText(g_mime_content_type_get_mime_type(type)).toLower();
            const QString major = QString::fromUtf8(g_mime_content_type_get_media_type(type));
            const bool textual = major.compare(QLatin1String("text"), Qt::CaseInsensitive) == 0
                || major.compare(QLatin1String("multipart"), Qt::CaseInsensitive) == 0;
            const bool markedAttachment =
                QString::fromUtf8(g_mime_object_get_disposition(APart))
                    .compare(QLatin1String("attachment"), Qt::CaseInsensitive)
                == 0;
            part.FAttachment = !textual || markedAttachment;
            const char *name = g_mime_object_get_content_disposition_parameter(APart, "filename");
            if (!name)
                name = g_mime_object_get_content_type_parameter(APart, "name");
            part.FFileName =
                AttachmentFileName(QString::fromUtf8(name), part.FNumber, part.FMediaType);
            parts.append(part);
        },
        &FParts);
}
