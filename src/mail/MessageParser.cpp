#include "MessageParser.h"

#include "UGMimeSupport.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

GMimeMessage *Construct(GMimeStream *AStream)
{
    const auto parser = AdoptGObject(g_mime_parser_new_with_stream(AStream));
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return g_mime_parser_construct_message(parser.get(), MailParserOptions());
}

// Offsets of the header lines GMime dropped that hold a parameter ("name=value").
QList<gint64> ContinuedLines(const TParserWarnings &AWarnings)
{
    static const QRegularExpression parameter(
        QStringLiteral(R"(^[!#$%&'*+.^_`|~0-9A-Za-z-]+\s*=)"));
    QList<gint64> lines;
    for (const TParserWarnings::TWarning &warning : AWarnings.List()) {
        if (warning.Code == GMIME_CRIT_INVALID_HEADER_NAME
            && parameter.match(QString::fromLatin1(warning.Item)).hasMatch())
            lines << warning.Offset;
    }
    return lines;
}

// AStream from AStart to AEnd with a blank before each of ALines.
std::shared_ptr<GMimeStream> WithBlanks(GMimeStream *AStream, gint64 AStart, gint64 AEnd,
                                        const QList<gint64> &ALines)
{
    const auto joined = AdoptGObject(g_mime_stream_cat_new());
    const auto add = [&](GMimeStream *APiece) {
        g_mime_stream_cat_add_source(GMIME_STREAM_CAT(joined.get()), APiece);
        g_object_unref(APiece);
    };
    gint64 from = AStart;
    for (const gint64 line : ALines) {
        add(g_mime_stream_substream(AStream, from, line));
        add(g_mime_stream_mem_new_with_buffer(" ", 1));
        from = line;
    }
    add(g_mime_stream_substream(AStream, from, AEnd));
    return joined;
}

} // namespace

std::shared_ptr<GMimeMessage> ParseMessage(GMimeStream *AStream)
{
    const gint64 start = g_mime_stream_tell(AStream);
    const gint64 end = start + g_mime_stream_length(AStream);
    QList<gint64> continued; // in AStream
    std::shared_ptr<GMimeStream> source = ShareGObject(AStream);
    // A repaired header can reveal the parts behind it and their headers: read again until no
    // line is left to repair, a few times at most.
    for (int round = 0;; ++round) {
        const TParserWarnings warnings;
        auto message = AdoptGObject(Construct(source.get()));
        const QList<gint64> found = ContinuedLines(warnings);
        if (!message || found.isEmpty() || round == 8)
            return message;
        // Offsets in the stream read: AStream itself at first, then the joined stream, which
        // starts at 0 and has a blank before each line repaired so far.
        const QList<gint64> repaired = continued;
        for (const gint64 offset : found) {
            const gint64 read = round == 0 ? offset - start : offset;
            gint64 blanks = 0;
            while (blanks < repaired.size() && repaired[blanks] - start + blanks < read)
                ++blanks;
            continued << start + read - blanks;
        }
        std::sort(continued.begin(), continued.end());
        continued.erase(std::unique(continued.begin(), continued.end()), continued.end());
        if (continued == repaired)
            return message;
        source = WithBlanks(AStream, start, end, continued);
    }
}
