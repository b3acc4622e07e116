#include "UuencodedFiles.h"

#include "UGMimeSupport.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

QByteArrayView WithoutLineEnd(QByteArrayView ALine)
{
    while (ALine.endsWith('\n') || ALine.endsWith('\r'))
        ALine.chop(1);
    return ALine;
}

// The first line of encoded data: a length character for 1 to 63 bytes, then the four
// characters of every three bytes, all between " " and "`".
bool IsUuencodedLine(QByteArrayView ALine)
{
    if (ALine.isEmpty() || ALine[0] <= ' ' || ALine[0] > '`')
        return false;
    const int bytes = (ALine[0] - ' ') & 0x3f;
    const qsizetype needed = 1 + (bytes + 2) / 3 * 4;
    return bytes > 0 && ALine.size() >= needed
        && std::all_of(ALine.cbegin(), ALine.cbegin() + needed,
                       [](char AChar) { return AChar >= ' ' && AChar <= '`'; });
}

} // namespace

QList<TUuencodedFile> FindUuencodedFiles(GMimeStream *AText)
{
    static const QRegularExpression begin(QStringLiteral("^begin [0-7]{3,4}(?:[ \\t]+(.*))?$"));
    QList<TUuencodedFile> files;
    if (g_mime_stream_reset(AText) != 0)
        return files;
    const auto lines =
        AdoptGObject(g_mime_stream_buffer_new(AText, GMIME_STREAM_BUFFER_BLOCK_READ));
    // Longer lines are read in pieces: no "begin" line or first data line is that long.
    char piece[1024];
    qint64 offset = 0;
    bool lineStart = true;
    std::optional<TUuencodedFile> candidate; // a "begin" line, until the line after it is seen
    bool inFile = false; // after a file's "begin" line, until its "end" line
    for (;;) {
        const ssize_t read = g_mime_stream_buffer_gets(lines.get(), piece, sizeof piece);
        if (read <= 0)
            break;
        const bool lineEnds = piece[read - 1] == '\n';
        if (lineStart) {
            const QByteArrayView line = WithoutLineEnd(QByteArrayView(piece, read));
            if (candidate && IsUuencodedLine(line)) {
                // A file without an "end" line ends where the next one begins.
                if (inFile)
                    files.last().End = candidate->Offset;
                files.append(*candidate);
                inFile = true;
            }
            candidate.reset();
            if (inFile && line.trimmed() == "end") {
                files.last().End = offset;
                inFile = false;
            } else if (lineEnds && line.startsWith("begin ")) {
                const QRegularExpressionMatch match = begin.match(QString::fromLatin1(line));
                if (match.hasMatch())
                    candidate = TUuencodedFile{offset, -1, match.captured(1).trimmed().toLatin1()};
            }
        }
        offset += read;
        lineStart = lineEnds;
    }
    g_mime_stream_reset(AText);
    return files;
}
