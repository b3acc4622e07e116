#pragma once

#include "AppError.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

class QIODevice;

// A response that breaks the grammar of IMAP (RFC 3501 section 9), or one beyond a bound.
class EImapSyntaxError : public EAppError
{
public:
    using EAppError::EAppError;
};

// A string of a response: quoted, literal or NIL. A literal that went to the reader's sink, or
// one too large to keep that was read and dropped, holds no bytes here, only its size.
struct TImapString
{
    QByteArray Data;
    bool Nil = false;
    bool Streamed = false;
    bool Dropped = false;
    qint64 Size = 0;
};

// One response as it came off the wire: its lines joined with their CR LF, each literal's
// announcement "{n}" CR LF left in place and its bytes in Literals, in order.
struct TImapRawResponse
{
    QByteArray Text;
    QList<TImapString> Literals;
};

// The attributes of a FETCH response that the client asks for; others are read and passed over.
struct TImapFetch
{
    std::optional<quint32> Uid;
    std::optional<qint64> Size; // RFC822.SIZE
    std::optional<QList<QByteArray>> Flags;
    // BODY[section] by section, upper case, without the brackets: "" for the whole message,
    // "HEADER.FIELDS (SUBJECT DATE)" for fields.
    QList<std::pair<QByteArray, TImapString>> Bodies;

    const TImapString *Body(const QByteArray &ASection) const;
};

// One response of the server, read strictly.
struct TImapResponse
{
    enum TKind { Untagged, Tagged, Continuation };
    enum TStatus { NoStatus, Ok, No, Bad, Bye, PreAuth };

    TKind Kind = Untagged;
    QByteArray Tag;
    // Tagged responses, and untagged OK, NO, BAD, BYE and PREAUTH.
    TStatus Status = NoStatus;
    QByteArray Code; // the response code's atom in brackets, upper case: "UIDVALIDITY"
    QByteArray CodeText; // what follows it inside the brackets
    QByteArray Text; // the human-readable text; a continuation's text or base64
    // Untagged data, upper case: "CAPABILITY", "EXISTS", "EXPUNGE", "FETCH", "SEARCH", "FLAGS";
    // others (LIST, ENABLED, ID, ...) are named and passed over.
    QByteArray Name;
    std::optional<quint32> Number; // of "n EXISTS", "n RECENT", "n EXPUNGE", "n FETCH"
    QList<QByteArray> Words; // CAPABILITY's capabilities, SEARCH's numbers
    TImapFetch Fetch;
};

// Parses one response read by TImapResponseReader. Throws EImapSyntaxError.
TImapResponse ParseImapResponse(const TImapRawResponse &ARaw);

// A number of an IMAP response: digits only, no more than AMax; std::nullopt for anything
// else, an overflow included.
std::optional<qint64> ImapNumber(QByteArrayView AText, qint64 AMax);

// Cuts the server's bytes into responses, literals included, within bounds: a line (between two
// literals) of at most kMaxLineBytes, a literal in memory of at most kMaxLiteralBytes, and a
// response in memory of at most kMaxResponseBytes. A larger literal goes to the sink where one
// is given, or else is read and dropped, so that one odd message does not put the session out
// of step; one announced larger than kMaxDroppedBytes (or than the sink takes) fails at once,
// before any of its bytes is read. A line that ends with LF alone is handed on as with CR LF.
class TImapResponseReader
{
public:
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    static constexpr qint64 kMaxLiteralBytes = 1024 * 1024;
    static constexpr qsizetype kMaxResponseBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaxDroppedBytes = 200LL * 1024 * 1024;

    // Until the next call: the first literal larger than kMaxLiteralBytes goes to ASink as it
    // arrives, at most AMaxBytes. The sink must stay open meanwhile; null ends it.
    void StreamLargeLiteralsTo(QIODevice *ASink, qint64 AMaxBytes);
    // Whether a literal went to the sink since it was given.
    bool SinkUsed() const { return FSinkUsed; }
    // Forgets a response begun and the sink.
    void Reset();
    // Lines read since construction that ended with LF alone.
    qint64 BareLineEnds() const { return FBareLineEnds; }

    // Takes bytes off the front of ABuffer; true when a response is complete, which Take()
    // then hands out. Throws EImapSyntaxError (the connection is out of step afterwards).
    bool Read(QByteArray &ABuffer);
    TImapRawResponse Take();

private:
    TImapRawResponse FResponse;
    qsizetype FLineStart = 0; // where the line being read begins in FResponse.Text
    qsizetype FScanned = 0; // of the buffer, searched for a line end
    bool FFirstLine = true;
    bool FLiterals = true; // the response may carry literals
    qint64 FLiteralLeft = -1; // bytes of the literal being read; -1 while a line is read
    QIODevice *FSink = nullptr;
    qint64 FSinkMax = 0;
    bool FSinkUsed = false;
    qsizetype FInMemory = 0;
    qint64 FBareLineEnds = 0;

    bool ReadLine(QByteArray &ABuffer);
    void ReadLiteral(QByteArray &ABuffer);
    void StartLiteral(qint64 ASize);
};
