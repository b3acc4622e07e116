#include "UGMimeSupport.h"

#include <QRegularExpression>

#include <utility>

namespace {

thread_local TParserWarnings *tWarnings = nullptr;

} // namespace

TParserWarnings::TParserWarnings()
    : FOuter(std::exchange(tWarnings, this))
{
}

TParserWarnings::~TParserWarnings()
{
    tWarnings = FOuter;
}

GMimeParserOptions *MailParserOptions()
{
    static GMimeParserOptions *const options = [] {
        g_mime_init();
        GMimeParserOptions *created = g_mime_parser_options_new();
        const char *fallback[] = {"UTF-8", "CP932", nullptr};
        g_mime_parser_options_set_fallback_charsets(created, fallback);
        g_mime_parser_options_set_warning_callback(
            created,
            [](gint64 AOffset, GMimeParserWarning ACode, const gchar *AItem, gpointer) {
                if (tWarnings)
                    tWarnings->FList.append({AOffset, ACode, QByteArray(AItem)});
            },
            nullptr);
        return created;
    }();
    return options;
}

QString TakeGText(char *AText)
{
    const QString text = QString::fromUtf8(AText);
    g_free(AText);
    return text;
}

QByteArray RawHeaderText(GMimeObject *AObject, const char *AName)
{
    GMimeHeader *header =
        g_mime_header_list_get_header(g_mime_object_get_header_list(AObject), AName);
    return header ? RawHeaderText(header) : QByteArray();
}

QByteArray RawHeaderText(GMimeHeader *AHeader)
{
    char *unfolded = g_mime_utils_header_unfold(g_mime_header_get_raw_value(AHeader));
    QByteArray text = QByteArray(unfolded).trimmed();
    g_free(unfolded);
    if (text.contains('\x1b')) {
        iconv_t converter = g_mime_iconv_open("UTF-8", "ISO-2022-JP");
        if (converter != iconv_t(-1)) {
            if (char *converted = g_mime_iconv_strndup(converter, text.constData(), text.size())) {
                text = converted;
                g_free(converted);
            }
            g_mime_iconv_close(converter);
        }
    }
    return MergeEncodedWords(text);
}

QByteArray MergeEncodedWords(const QByteArray &AText)
{
    static const QRegularExpression word(
        QStringLiteral(R"(=\?([^?\s]+)\?[Bb]\?([A-Za-z0-9+/=]*)\?=)"));
    static const QRegularExpression blanks(QStringLiteral(R"(^[ \t]*$)"));
    const QString text = QString::fromLatin1(AText);
    QString merged;
    qsizetype done = 0; // text before this is in merged
    QString charset;
    QByteArray bytes; // decoded bytes of the current run
    qsizetype runEnd = -1;
    const auto closeRun = [&] {
        if (runEnd < 0)
            return;
        merged += QStringLiteral("=?%1?B?%2?=").arg(charset, QString::fromLatin1(bytes.toBase64()));
        done = runEnd;
        runEnd = -1;
    };
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool continues = runEnd >= 0
            && match.captured(1).compare(charset, Qt::CaseInsensitive) == 0
            && blanks.match(text.mid(runEnd, match.capturedStart() - runEnd)).hasMatch();
        if (!continues) {
            closeRun();
            merged += text.mid(done, match.capturedStart() - done);
            charset = match.captured(1);
            bytes.clear();
        }
        bytes += QByteArray::fromBase64(match.captured(2).toLatin1());
        runEnd = match.capturedEnd();
    }
    closeRun();
    merged += text.mid(done);
    return merged.toLatin1();
}
