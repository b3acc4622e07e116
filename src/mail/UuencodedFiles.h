#pragma once

#include <QByteArray>
#include <QList>

struct _GMimeStream;

// A file uuencoded into a text: "begin <mode> <name>", lines of encoded data, "end".
struct TUuencodedFile
{
    qint64 Offset = 0; // of the "begin" line, from the start of the text
    QByteArray Name; // as written, in no declared charset
};

// The uuencoded files in AText, read from its start: each a "begin" line with an octal mode,
// followed by a line of encoded data, so that a sentence beginning with "begin" is none.
// Reads line by line, without holding the text.
QList<TUuencodedFile> FindUuencodedFiles(_GMimeStream *AText);
