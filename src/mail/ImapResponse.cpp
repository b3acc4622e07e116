/*
 * Turns the bytes an IMAP server sends into checked responses, in two stages.
 * TImapResponseReader::Read cuts one response out of the receive buffer: it appends lines to a raw
 * text and sets the literals aside in a list, in memory, streamed to a sink or dropped, depending
 * on their size. Once Read returns true, Take hands the raw response over and clears the state for
 * the next. ParseImapResponse then runs TParser over the text, which matches each "{n}" it meets
 * with the next literal in the list. Input that breaks the grammar or a size limit throws
 * EImapSyntaxError.
 */
#include "ImapResponse.h"

#include <QIODevice>

#include <limits>

namespace {

// Lists nested deeper are no answer to anything this client asks.
constexpr int kMaxDepth = 32;

// Bytes above 0x7e are refused along with controls and the listed specials. '[' counts as an atom
// character but ']' does not, so an atom inside a response code stops at its closing bracket,
// while Tag() and MessageAttributes() need their own handling of brackets. NUL is refused too,
// which ends every scan at the end of the text, where Peek() gives '\0'.
bool IsAtomChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x1f || u >= 0x7f)
        return false;
    switch (c) {
    case '(':
    case ')':
    case '{':
    case ' ':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
        return false;
    default:
        return true;
    }
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An excerpt for error messages: at most 80 bytes, with control characters turned into spaces so
// that it stays on one line.
QByteArray Shown(QByteArrayView AText)
{
    QByteArray shown = AText.first(qMin<qsizetype>(AText.size(), 80)).toByteArray();
    for (char &c : shown) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    return shown.trimmed();
}

// Reads the grammar of one response over its text, taking its literals in order.
class TParser
{
public:
    explicit TParser(const TImapRawResponse &ARaw)
        : FText(ARaw.Text)
        , FLiterals(ARaw.Literals)
    {
    }

    // The first character decides the form: '+' a continuation, '*' untagged data, anything else a
    // tag. The whole raw response must be used up by the end, text and literals alike.
    TImapResponse Response()
    {
        TImapResponse response;
        if (Peek() == '+') {
            ++FAt;
            response.Kind = TImapResponse::Continuation;
            // The space is optional, so a bare "+" is accepted and gives an empty text.
            if (Peek() == ' ')
                ++FAt;
            response.Text = Text();
        } else if (Peek() == '*') {
            ++FAt;
            Expect(' ');
            Untagged(response);
        } else {
            response.Kind = TImapResponse::Tagged;
            response.Tag = Tag();
            Expect(' ');
            // BYE and PREAUTH exist only as untagged responses, hence false: after a tag they give
            // NoStatus and fail.
            response.Status = State(Atom().toUpper(), false);
            if (response.Status == TImapResponse::NoStatus)
                Fail("a tagged response that is neither OK, NO nor BAD");
            RespText(response);
        }
        ExpectLineEnd();
        if (FAt != FText.size())
            Fail("more than one response");
        // Each literal the reader cut out must have been claimed by a "{n}" in the grammar. One
        // left over means reader and parser disagree about where the data lies.
        if (FLiteral != FLiterals.size())
            Fail("a literal that belongs to nothing");
        return response;
    }

private:
    // References into the raw response, which must outlive the parser.
    const QByteArray &FText;
    const QList<TImapString> &FLiterals;
    qsizetype FAt = 0;
    // Index of the next literal to hand out; literals are taken strictly in the order they
    // arrived.
    qsizetype FLiteral = 0;

    [[noreturn]] void Fail(const char *AWhat) const
    {
        throw EImapSyntaxError(QStringLiteral("Unreadable IMAP response (%1 at byte %2): %3")
                                   .arg(QLatin1String(AWhat))
                                   .arg(FAt)
                                   .arg(QString::fromUtf8(Shown(FText))));
    }

    // '\0' stands for the end of the text. The reader refuses NUL in a line, so it cannot be
    // mistaken for data.
    char Peek() const { return FAt < FText.size() ? FText[FAt] : '\0'; }
    bool AtLineEnd() const { return Peek() == '\r'; }

    void Expect(char c)
    {
        if (Peek() != c)
            Fail(c == ' ' ? "a space missing" : "an unexpected character");
        ++FAt;
    }

    void ExpectLineEnd()
    {
        if (FText.mid(FAt, 2) != "\r\n")
            Fail("no line end where the response ends");
        FAt += 2;
    }

    QByteArray Atom()
    {
        const qsizetype start = FAt;
        while (IsAtomChar(Peek()))
            ++FAt;
        if (FAt == start)
            Fail("no atom");
        return FText.mid(start, FAt - start);
    }

    // Like Atom(), but with ']' allowed, which a tag may contain.
    QByteArray Tag()
    {
        const qsizetype start = FAt;
        while (IsAtomChar(Peek()) || Peek() == ']')
            ++FAt;
        if (FAt == start)
            Fail("no tag");
        return FText.mid(start, FAt - start);
    }

    // Reads digits and fails when there are none, since ImapNumber gives nothing for an empty
    // text. AMin = 1 is for UIDs and search results, where 0 is not a valid value.
    qint64 Number(qint64 AMax, qint64 AMin = 0)
    {
        const qsizetype start = FAt;
        while (IsDigit(Peek()))
            ++FAt;
        const auto value = ImapNumber(QByteArrayView(FText).sliced(start, FAt - start), AMax);
        if (!value || *value < AMin)
            Fail("a number out of range");
        return *value;
    }

    // The rest of the line.
    QByteArray Text()
    {
        // Relies on the text ending in CR LF, which ReadLine() guarantees, so a '\r' is found. A
        // stray '\r' in the middle ends the text early, and ExpectLineEnd() then fails.
        const qsizetype end = FText.indexOf('\r', FAt);
        const QByteArray text = FText.mid(FAt, end - FAt);
        if (text.contains('\n') || text.contains('\0'))
            Fail("a line break or NUL in a text");
        FAt = end;
        return text;
    }

    static TImapResponse::TStatus State(const QByteArray &AWord, bool AUntagged)
    {
        if (AWord == "OK")
            return TImapResponse::Ok;
        if (AWord == "NO")
            return TImapResponse::No;
        if (AWord == "BAD")
            return TImapResponse::Bad;
        if (AUntagged && AWord == "BYE")
            return TImapResponse::Bye;
        if (AUntagged && AWord == "PREAUTH")
            return TImapResponse::PreAuth;
        return TImapResponse::NoStatus;
    }

    // ["[" code [SP text] "]"] [SP text]; servers leave out the text now and then.
    void RespText(TImapResponse &AResponse)
    {
        // For "* OK [UIDVALIDITY 7] ready" this leaves Code "UIDVALIDITY", CodeText "7" and Text
        // "ready". Without a code, everything after the space is Text.
        if (AtLineEnd())
            return;
        Expect(' ');
        if (Peek() == '[') {
            ++FAt;
            AResponse.Code = Atom().toUpper();
            if (Peek() == ' ') {
                ++FAt;
                const qsizetype end = FText.indexOf(']', FAt);
                const qsizetype lineEnd = FText.indexOf('\r', FAt);
                // The bracket must close on the same line.
                if (end < 0 || end > lineEnd)
                    Fail("an unclosed response code");
                AResponse.CodeText = FText.mid(FAt, end - FAt);
                FAt = end;
            }
            Expect(']');
            if (AtLineEnd())
                return;
            Expect(' ');
        }
        AResponse.Text = Text();
    }

    void Untagged(TImapResponse &AResponse)
    {
        if (IsDigit(Peek())) {
            // A leading number is either a message count (EXISTS, RECENT), where 0 is valid, or a
            // message's sequence number (FETCH, EXPUNGE), which starts at 1.
            const qint64 number = Number(std::numeric_limits<quint32>::max());
            Expect(' ');
            AResponse.Number = quint32(number);
            AResponse.Name = Atom().toUpper();
            if (AResponse.Name == "FETCH" || AResponse.Name == "EXPUNGE") {
                if (number == 0)
                    Fail("message number 0");
                if (AResponse.Name == "FETCH") {
                    Expect(' ');
                    MessageAttributes(AResponse.Fetch);
                }
            } else if (AResponse.Name != "EXISTS" && AResponse.Name != "RECENT") {
                PassOver();
            }
            return;
        }
        AResponse.Name = Atom().toUpper();
        AResponse.Status = State(AResponse.Name, true);
        if (AResponse.Status != TImapResponse::NoStatus) {
            RespText(AResponse);
        } else if (AResponse.Name == "CAPABILITY") {
            while (!AtLineEnd()) {
                Expect(' ');
                AResponse.Words << Atom().toUpper();
            }
            if (AResponse.Words.isEmpty())
                Fail("no capability");
        } else if (AResponse.Name == "SEARCH") {
            // No numbers at all is a valid answer: the search found nothing. Each one is converted
            // to a number and back, so that "007" is stored as "7".
            while (!AtLineEnd()) {
                Expect(' ');
                AResponse.Words << QByteArray::number(
                    Number(std::numeric_limits<quint32>::max(), 1));
            }
        } else if (AResponse.Name == "FLAGS") {
            Expect(' ');
            // Parsed for its syntax only; the flags are not kept.
            FlagList();
        } else {
            PassOver();
        }
    }

    // Untagged data this client does not ask for: the reader has cut it out already.
    void PassOver()
    {
        // Jumps to the final CR LF and counts all literals as used, so that the closing checks in
        // Response() still hold.
        FAt = FText.size() - 2;
        FLiteral = FLiterals.size();
    }

    QList<QByteArray> FlagList()
    {
        Expect('(');
        QList<QByteArray> flags;
        while (Peek() != ')') {
            if (!flags.isEmpty())
                Expect(' ');
            if (Peek() == '\\') {
                ++FAt;
                // "\*" needs its own case because '*' is no atom character.
                if (Peek() == '*') {
                    ++FAt;
                    flags << "\\*";
                    continue;
                }
                flags << '\\' + Atom();
            } else {
                flags << Atom();
            }
        }
        ++FAt;
        return flags;
    }

    // Reads the "(name value name value ...)" of a FETCH response. UID, RFC822.SIZE, FLAGS and the
    // BODY[...] and BINARY[...] parts are kept; any other value is still parsed, because its end
    // can be found in no other way.
    void MessageAttributes(TImapFetch &AFetch)
    {
        Expect('(');
        bool first = true;
        while (Peek() != ')') {
            if (!first)
                Expect(' ');
            first = false;
            const qsizetype start = FAt;
            // Stops at '[', which IsAtomChar() accepts, so that "BODY[HEADER]" splits into the
            // name "BODY" and a section.
            while (IsAtomChar(Peek()) && Peek() != '[')
                ++FAt;
            const QByteArray name = FText.mid(start, FAt - start).toUpper();
            if (name.isEmpty())
                Fail("a FETCH attribute without a name");
            if (Peek() == '[') {
                QByteArray section = Section();
                if (Peek() == '<') {
                    ++FAt;
                    Number(std::numeric_limits<quint32>::max());
                    Expect('>');
                    // Marks a partial answer: "BODY[]<0>" is stored under the section "<>", so a
                    // lookup of the whole message with an empty section does not take a fragment
                    // for it.
                    section += "<>";
                }
                Expect(' ');
                if (name != "BODY" && name != "BINARY") {
                    Value(0);
                    continue;
                }
                AFetch.Bodies.append({section, NString()});
                continue;
            }
            Expect(' ');
            if (name == "UID") {
                // A second UID, size or flag list in one response is refused rather than letting
                // the later one win, as the answer would be ambiguous.
                if (AFetch.Uid)
                    Fail("UID twice");
                AFetch.Uid = quint32(Number(std::numeric_limits<quint32>::max(), 1));
            } else if (name == "RFC822.SIZE") {
                if (AFetch.Size)
                    Fail("RFC822.SIZE twice");
                AFetch.Size = Number(std::numeric_limits<qint64>::max());
            } else if (name == "FLAGS") {
                if (AFetch.Flags)
                    Fail("FLAGS twice");
                AFetch.Flags = FlagList();
            } else {
                Value(0);
            }
        }
        ++FAt;
    }

    // The part named in brackets after BODY, e.g. "[HEADER.FIELDS (SUBJECT)]": header names in
    // parentheses allowed, quoted or not; no line end, no literal.
    QByteArray Section()
    {
        Expect('[');
        const qsizetype start = FAt;
        int depth = 0;
        // A ']' ends the section only outside parentheses. Quoted names are passed over whole by
        // Quoted(), so brackets or parentheses inside them do not count.
        for (char c = Peek(); c != ']' || depth > 0; c = Peek()) {
            if (c == '"') {
                Quoted();
                continue;
            }
            if (c == '\r' || c == '\0' || c == '{')
                Fail("an unreadable section");
            if (c == '(' && ++depth > 1)
                Fail("nested lists in a section");
            if (c == ')' && --depth < 0)
                Fail("an unbalanced section");
            ++FAt;
        }
        // Upper case, so that TImapFetch::Body() can compare exactly. Quotes around header names
        // stay in the result.
        const QByteArray section = FText.mid(start, FAt - start).toUpper();
        ++FAt;
        return section;
    }

    // NIL gives a string with Nil set, which keeps "no such data" apart from an empty string.
    TImapString NString()
    {
        if (Peek() == '"' || Peek() == '{' || Peek() == '~')
            return String();
        if (Atom().toUpper() != "NIL")
            Fail("neither a string nor NIL");
        TImapString nil;
        nil.Nil = true;
        return nil;
    }

    TImapString String()
    {
        if (Peek() == '"')
            return Quoted();
        if (Peek() == '~')
            ++FAt; // literal8 of a BINARY fetch
        Expect('{');
        const qint64 size = Number(std::numeric_limits<qint64>::max());
        Expect('}');
        // The line end after "{n}" is part of the text, while the literal's bytes are not: for
        // "{5}" CR LF ")" the parser goes straight from the line end to ")".
        ExpectLineEnd();
        // Size is the announced count, kept even when the bytes were streamed or dropped and Data
        // is empty, so the comparison works for those too.
        if (FLiteral >= FLiterals.size() || FLiterals[FLiteral].Size != size)
            Fail("a literal that was not read");
        return FLiterals[FLiteral++];
    }

    // Data receives the unescaped bytes and Size their count: "a\"b" gives 3 bytes. '\0' in the
    // check below also catches the end of the text.
    TImapString Quoted()
    {
        Expect('"');
        TImapString quoted;
        for (;;) {
            const char c = Peek();
            if (c == '"')
                break;
            if (c == '\r' || c == '\n' || c == '\0')
                Fail("an unclosed quoted string");
            if (c == '\\') {
                ++FAt;
                if (Peek() != '"' && Peek() != '\\')
                    Fail("a backslash before neither a quote nor a backslash");
            }
            quoted.Data += Peek();
            ++FAt;
        }
        ++FAt;
        quoted.Size = quoted.Data.size();
        return quoted;
    }

    // Any value of an attribute this client passes over.
    void Value(int ADepth)
    {
        switch (Peek()) {
        case '(':
            // Value() calls itself for each nested list, so this bounds the stack a server's
            // answer can use: 32 levels are read, the 33rd fails.
            if (ADepth >= kMaxDepth)
                Fail("lists nested too deep");
            ++FAt;
            for (bool first = true; Peek() != ')'; first = false) {
                if (!first)
                    Expect(' ');
                Value(ADepth + 1);
            }
            ++FAt;
            return;
        case '"':
        case '{':
        case '~':
            String();
            return;
        case '\\':
            ++FAt;
            Atom();
            return;
        default:
            // Covers numbers and NIL as well, since both are made of atom characters.
            Atom();
        }
    }
};

// Whether the first line of a response may announce literals: a continuation and a status
// response carry only text, where a "{5}" at the end is text.
bool MayCarryLiterals(QByteArrayView ALine)
{
    if (ALine.startsWith("+"))
        return false;
    const qsizetype space = ALine.indexOf(' ');
    if (space < 0)
        return true;
    // Eight bytes hold the longest status word, PREAUTH with 7, and the character after it. That
    // character shows whether the word really ends there, so a name that merely begins with "OK"
    // is not taken for a status.
    const QByteArray word = ALine.sliced(space + 1)
                                .first(qMin<qsizetype>(8, ALine.size() - space - 1))
                                .toByteArray()
                                .toUpper();
    const bool untagged = ALine.startsWith("* ");
    for (const char *status : {"OK", "NO", "BAD", "BYE", "PREAUTH"}) {
        const QByteArray s(status);
        if (!untagged && s != "OK" && s != "NO" && s != "BAD")
            continue;
        if (word.startsWith(s)
            && (word.size() == s.size() || word[s.size()] == ' ' || word[s.size()] == '\r'))
            return false;
    }
    return true;
}

} // namespace

// ASection must be in upper case, as Section() stores it. The first match wins. Null means the
// server sent no such part; a part answered with NIL is still returned. The pointer goes into
// Bodies and is valid only while that list is unchanged.
const TImapString *TImapFetch::Body(const QByteArray &ASection) const
{
    for (const auto &[section, body] : Bodies) {
        if (section == ASection)
            return &body;
    }
    return nullptr;
}

// Only digits are accepted: no sign, no spaces, not an empty text.
std::optional<qint64> ImapNumber(QByteArrayView AText, qint64 AMax)
{
    if (AText.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : AText) {
        const int digit = c - '0';
        // Tests before multiplying, so that value cannot overflow. With AMax 4294967295 and value
        // 429496729, a digit 5 gives the limit (4294967295 - 5) / 10 = 429496729 and passes; a
        // digit 6 gives 429496728 and is refused.
        if (digit < 0 || digit > 9 || value > (AMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Expects a complete response as Take() returns it, with every line ending in CR LF. The parser's
// references to ARaw last only for this expression.
TImapResponse ParseImapResponse(const TImapRawResponse &ARaw)
{
    return TParser(ARaw).Response();
}

// Takes effect for the first literal above kMaxLiteralBytes from now on; smaller ones still arrive
// in Data, so the caller has to handle both cases. The sink is not owned and must live until it is
// replaced or Reset() is called. Take() leaves it in place.
void TImapResponseReader::StreamLargeLiteralsTo(QIODevice *ASink, qint64 AMaxBytes)
{
    FSink = ASink;
    FSinkMax = AMaxBytes;
    FSinkUsed = false;
}

// Discards a half-read response and detaches the sink. The count of bare line ends is kept.
void TImapResponseReader::Reset()
{
    Take();
    StreamLargeLiteralsTo(nullptr, 0);
}

TImapRawResponse TImapResponseReader::Take()
{
    TImapRawResponse response = std::move(FResponse);
    // A moved-from object has no promised content, so it is emptied explicitly.
    FResponse = {};
    FLineStart = 0;
    FScanned = 0;
    FFirstLine = true;
    FLiterals = true;
    FLiteralLeft = -1;
    FInMemory = 0;
    return response;
}

// Consumes what ABuffer holds and returns true once a response is complete, which Take() must then
// collect before the next call. False means more bytes are needed; all progress is kept in the
// fields, so the caller just appends to ABuffer and calls again.
bool TImapResponseReader::Read(QByteArray &ABuffer)
{
    for (;;) {
        // FLiteralLeft is -1 outside a literal and otherwise the bytes still to come. An empty
        // literal starts at 0, reads nothing and goes straight on to the line that follows it.
        if (FLiteralLeft >= 0) {
            ReadLiteral(ABuffer);
            if (FLiteralLeft > 0)
                return false;
            FLiteralLeft = -1;
            continue;
        }
        if (!ReadLine(ABuffer))
            return false;
        const QByteArrayView line = QByteArrayView(FResponse.Text).sliced(FLineStart).chopped(2);
        // Decided once per response. A line that follows a literal starts in the middle of the
        // data, so its beginning says nothing about the kind of response.
        if (FFirstLine) {
            FFirstLine = false;
            FLiterals = MayCarryLiterals(line);
        }
        const qsizetype open = line.lastIndexOf('{');
        // A response goes on after a line only if that line ends in "{digits}". "* 1 FETCH (BODY[]
        // {5}" announces five bytes and then another line; without such an ending the response is
        // complete.
        if (!FLiterals || !line.endsWith('}') || open < 0)
            return true;
        const QByteArrayView digits = line.sliced(open + 1).chopped(1);
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), IsDigit))
            return true;
        const auto size = ImapNumber(digits, std::numeric_limits<qint64>::max());
        // Without the size there is no telling where the literal ends and the next line begins, so
        // reading cannot go on.
        if (!size)
            throw EImapSyntaxError(QStringLiteral("A literal of more bytes than can be counted"));
        StartLiteral(*size);
    }
}

bool TImapResponseReader::ReadLine(QByteArray &ABuffer)
{
    const qsizetype newline = ABuffer.indexOf('\n', FScanned);
    if (newline < 0) {
        // Checked before the line end has arrived, so that a server which never sends one cannot
        // make the buffer grow without limit.
        if (ABuffer.size() > kMaxLineBytes)
            throw EImapSyntaxError(
                QStringLiteral("A response line longer than %1 bytes").arg(kMaxLineBytes));
        // The next call searches only the bytes added since, instead of the whole partial line
        // again.
        FScanned = ABuffer.size();
        return false;
    }
    if (newline + 1 > kMaxLineBytes)
        throw EImapSyntaxError(
            QStringLiteral("A response line longer than %1 bytes").arg(kMaxLineBytes));
    // Some servers end a line with LF alone; it is read as CR LF, so that the parser sees one
    // form. The bytes of a literal never pass here: they stay as they came.
    const bool bare = newline == 0 || ABuffer[newline - 1] != '\r';
    const qsizetype length = bare ? newline : newline - 1;
    if (ABuffer.first(length).contains('\0'))
        throw EImapSyntaxError(QStringLiteral("A NUL byte in a response line"));
    // Counts the line as stored, with two bytes for its end even if only LF came. The sum runs
    // over all lines and in-memory literals of a response and bounds its total size.
    FInMemory += length + 2;
    if (FInMemory > kMaxResponseBytes)
        throw EImapSyntaxError(
            QStringLiteral("A response longer than %1 bytes").arg(kMaxResponseBytes));
    FBareLineEnds += bare;
    FLineStart = FResponse.Text.size();
    FResponse.Text += ABuffer.first(length);
    FResponse.Text += "\r\n";
    ABuffer.remove(0, newline + 1);
    FScanned = 0;
    return true;
}

// Chooses by size where the literal's bytes go: up to kMaxLiteralBytes into memory, the first
// larger one into the sink if there is one, any further one nowhere. Each way has its own limit,
// checked on the announced size before a byte is read.
void TImapResponseReader::StartLiteral(qint64 ASize)
{
    TImapString literal;
    literal.Size = ASize;
    if (ASize <= kMaxLiteralBytes) {
        FInMemory += ASize;
        // Checked before the reserve below, so memory is not set aside for a response that is
        // going to be refused.
        if (FInMemory > kMaxResponseBytes)
            throw EImapSyntaxError(
                QStringLiteral("A response longer than %1 bytes").arg(kMaxResponseBytes));
        literal.Data.reserve(ASize);
    } else if (FSink && !FSinkUsed) {
        if (ASize > FSinkMax) {
            throw EImapSyntaxError(
                QStringLiteral("A literal of %1 bytes, more than the %2 accepted")
                    .arg(ASize)
                    .arg(FSinkMax));
        }
        FSinkUsed = true;
        literal.Streamed = true;
    } else {
        if (ASize > kMaxDroppedBytes) {
            throw EImapSyntaxError(
                QStringLiteral("A literal of %1 bytes, more than the %2 accepted")
                    .arg(ASize)
                    .arg(kMaxDroppedBytes));
        }
        // The bytes must still be read off the connection to reach the next line, hence a limit
        // even for data that is thrown away.
        literal.Dropped = true;
    }
    FResponse.Literals << literal;
    FLiteralLeft = ASize;
}

// Moves as many bytes as are there, so a large literal passes through in pieces and never has to
// fit in memory whole.
void TImapResponseReader::ReadLiteral(QByteArray &ABuffer)
{
    const qsizetype take = qsizetype(qMin<qint64>(FLiteralLeft, ABuffer.size()));
    if (take == 0)
        return;
    TImapString &literal = FResponse.Literals.last();
    if (literal.Streamed) {
        // A short write is a local fault, such as a full disk, and not the server's, so it throws
        // EAppError instead of a syntax error. The sink may already hold part of the message by
        // then.
        if (FSink->write(ABuffer.constData(), take) != take)
            throw EAppError(QStringLiteral("Cannot store a message: ") + FSink->errorString());
    } else if (!literal.Dropped) {
        literal.Data += ABuffer.first(take);
    }
    ABuffer.remove(0, take);
    FLiteralLeft -= take;
}
