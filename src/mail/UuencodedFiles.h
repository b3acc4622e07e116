#pragma once

#include <QByteArray>
#include <QList>

struct _GMimeStream;

// A file uuencoded into a text: "begin <mode> <name>" (the name may be missing), lines of
// encoded data, "end".
struct TUuencodedFile
{
    qint64 Offset = 0; // of the "begin" line, from the start of the text
    // Where its data ends: its "end" line, else the next file's "begin" line; -1 for the end of
    // the text. What follows is not its content, however it looks.
    qint64 End = -1;
    QByteArray Name; // as written, in no declared charset; empty when the line names none
};

// The uuencoded files in AText, read from its start: each a "begin" line with an octal mode,
// followed by a line of encoded data, so that a sentence beginning with "begin" is none.
// Reads line by line, without holding the text.
QList<TUuencodedFile> FindUuencodedFiles(_GMimeStream *AText);
