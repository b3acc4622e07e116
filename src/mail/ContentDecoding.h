#pragma once

#include <QString>

class QIODevice;
struct _GMimeStream;

// What decoding one part's content gave.
struct TDecodedContent
{
    qint64 Bytes = 0; // written
    bool Encoded = false; // the encoded content held more than blanks and line breaks
    QString Error; // reading or writing failed: why; empty otherwise
};

// Decodes AEncoded, from where it stands to its end, into ADevice by the transfer encoding
// AEncoding (a GMimeContentEncoding): base64 by the quick path, including a last group without
// padding; uuencode by GMime's filter, from the first "begin" line to the end of that file;
// quoted-printable by GMime; anything else copied as it stands.
TDecodedContent DecodeContent(_GMimeStream *AEncoded, int AEncoding, QIODevice &ADevice);
