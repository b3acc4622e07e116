/*
 * Parses an Authentication-Results value and judges from it whether the From domain was
 * authenticated. AuthenticateSender walks the fields, has ParseAuthenticationResults read them,
 * and settles on the first one whose server name matches. The parser drives TReader, a
 * forward-only cursor whose methods consume what they accept and throw EMalformed otherwise, and
 * ReadResult reads one clause with it. The parser catches that exception and reports it through
 * its result. Because the text is read by grammar, a "dkim=pass" inside a comment or a quoted
 * string makes no clause.
 */
#include "AuthenticationResults.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace {

// The field does not follow the grammar.
struct EMalformed
{
};

// CR and LF count as blanks, so a folded field can be read without unfolding it first.
bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isLetDig(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 2045: any printable ASCII character but the specials.
bool isTokenChar(char c)
{
    return c > ' ' && c < 0x7f && !QByteArrayView("()<>@,;:\\\"/[]?=").contains(c);
}

// A property value written bare: a token, an address or a domain, and what servers write in
// such places (base64 fragments of a signature). It ends at white space, ";" or a comment.
bool isBareValueChar(char c)
{
    // The cast is needed because char may be signed, and bytes from 0x80 up would then be negative
    // and fail the range test.
    return uchar(c) >= 0x80 || (c > ' ' && c < 0x7f && !QByteArrayView(";()\"\\").contains(c));
}

// Holds a view, not a copy: the bytes must outlive the reader and every view it returns.
class TReader
{
public:
    explicit TReader(QByteArrayView AText)
        : FText(AText)
    {
    }

    bool AtEnd() const { return FAt >= FText.size(); }
    char Peek() const { return AtEnd() ? '\0' : FText[FAt]; }

    bool Take(char c)
    {
        // Peek also gives '\0' at the end, so the AtEnd test keeps Take('\0') from stepping past
        // the text.
        if (Peek() != c || AtEnd())
            return false;
        ++FAt;
        return true;
    }

    void Expect(char c)
    {
        if (!Take(c))
            throw EMalformed();
    }

    // White space and comments, which may nest and hold quoted pairs.
    void SkipCfws()
    {
        // Counts open parentheses: "(a (b) c)" goes 1, 2, 1, 0. Text other than blanks and
        // comments ends the loop only at 0.
        int depth = 0;
        while (!AtEnd()) {
            const char c = FText[FAt];
            if (depth == 0 && isWhiteSpace(c)) {
                ++FAt;
            } else if (c == '(') {
                ++depth;
                ++FAt;
            } else if (depth > 0) {
                // The backslash goes together with the character after it, so "\)" closes nothing.
                // As the last byte it leaves FAt one past the end, which the check after the loop
                // refuses.
                if (c == '\\')
                    ++FAt;
                else if (c == ')')
                    --depth;
                ++FAt;
            } else {
                break;
            }
        }
        if (depth > 0 || FAt > FText.size())
            throw EMalformed();
    }

    // Letters, digits and hyphens, not ending in a hyphen; lower case.
    QString Keyword()
    {
        const qsizetype start = FAt;
        while (!AtEnd() && (isLetDig(FText[FAt]) || FText[FAt] == '-'))
            ++FAt;
        if (FAt == start || FText[FAt - 1] == '-')
            throw EMalformed();
        return QString::fromLatin1(FText.sliced(start, FAt - start)).toLower();
    }

    // The digits stay text, so a long run cannot overflow a number.
    QByteArrayView Digits()
    {
        const qsizetype start = FAt;
        while (!AtEnd() && FText[FAt] >= '0' && FText[FAt] <= '9')
            ++FAt;
        if (FAt == start)
            throw EMalformed();
        return FText.sliced(start, FAt - start);
    }

    // A token or a quoted string.
    QString Value()
    {
        if (Peek() == '"')
            return QuotedString();
        return Run(isTokenChar);
    }

    // A value, or an address whose local part may be a quoted string.
    QString PropertyValue()
    {
        if (Peek() != '"')
            return Run(isBareValueChar);
        const QString quoted = QuotedString();
        // For "j doe"@clinic.jp the quoted part gives j doe, Run then takes @clinic.jp, and the
        // joined value has no quotes.
        return Peek() == '@' ? quoted + Run(isBareValueChar) : quoted;
    }

private:
    QString Run(bool (*AAccepts)(char))
    {
        const qsizetype start = FAt;
        while (!AtEnd() && AAccepts(FText[FAt]))
            ++FAt;
        if (FAt == start)
            throw EMalformed();
        return QString::fromUtf8(FText.sliced(start, FAt - start));
    }

    QString QuotedString()
    {
        Expect('"');
        QByteArray text;
        while (!AtEnd() && FText[FAt] != '"') {
            // A backslash as the last byte escapes nothing and is taken as text; the missing
            // closing quote then makes Expect throw.
            if (FText[FAt] == '\\' && FAt + 1 < FText.size())
                ++FAt;
            text += FText[FAt++];
        }
        Expect('"');
        return QString::fromUtf8(text);
    }

    QByteArrayView FText;
    qsizetype FAt = 0;
};

// One "; method[/version]=result [reason=value] [ptype.property=value ...]" after its ";".
TAuthResult ReadResult(TReader &AReader, QString AMethod)
{
    TAuthResult result;
    result.Method = std::move(AMethod);
    // The method's version is checked for form and dropped: "dkim/1=pass" reads like "dkim=pass".
    if (AReader.Take('/')) {
        AReader.SkipCfws();
        AReader.Digits();
        AReader.SkipCfws();
    }
    AReader.Expect('=');
    AReader.SkipCfws();
    result.Result = AReader.Keyword();
    AReader.SkipCfws();
    bool reasonAllowed = true;
    // The ";" is left unread, because the caller's loop expects it before the next clause.
    while (!AReader.AtEnd() && AReader.Peek() != ';') {
        const QString word = AReader.Keyword();
        AReader.SkipCfws();
        // Only the character after the word tells what it is: "=" makes it the reason, "." a
        // property type.
        if (AReader.Take('=')) {
            // The reason comes once, before the properties.
            if (word != QLatin1String("reason") || !reasonAllowed)
                throw EMalformed();
            AReader.SkipCfws();
            AReader.Value();
        } else {
            AReader.Expect('.');
            AReader.SkipCfws();
            TAuthResultProperty property{word, AReader.Keyword(), {}};
            AReader.SkipCfws();
            AReader.Expect('=');
            AReader.SkipCfws();
            property.Value = AReader.PropertyValue();
            result.Properties << property;
        }
        reasonAllowed = false;
        AReader.SkipCfws();
    }
    return result;
}

// The domain a property names: what follows the last "@" of an address, in ASCII, lower case,
// without a trailing dot.
QString DomainOf(const QString &AValue)
{
    QString domain = AValue.mid(AValue.lastIndexOf(QLatin1Char('@')) + 1).trimmed();
    if (domain.endsWith(QLatin1Char('.')))
        domain.chop(1);
    // toAce gives an empty result for a name it cannot convert, and AuthenticateSender lets an
    // empty From domain match nothing.
    return QString::fromLatin1(QUrl::toAce(domain)).toLower();
}

} // namespace

// The comparison is exact and the parser stores both parts in lower case, so AType and AName must
// be lower case too.
QString TAuthResult::Property(const QString &AType, const QString &AName) const
{
    for (const TAuthResultProperty &property : Properties) {
        if (property.Type == AType && property.Name == AName)
            return property.Value;
    }
    return {};
}

TAuthenticationResults ParseAuthenticationResults(QByteArrayView AValue)
{
    TAuthenticationResults parsed;
    TReader reader(AValue);
    try {
        reader.SkipCfws();
        parsed.AuthservId = reader.Value();
    } catch (const EMalformed &) {
        return {};
    }
    // A failure from here on keeps the AuthservId, so AuthenticateSender can tell an unreadable
    // field of the right server from a field of another.
    try {
        reader.SkipCfws();
        if (reader.Peek() >= '0' && reader.Peek() <= '9') {
            // Only version 1 is known; a field of another version is not understood.
            if (reader.Digits() != QByteArrayView("1"))
                throw EMalformed();
            reader.SkipCfws();
        }
        if (reader.AtEnd())
            throw EMalformed();
        while (!reader.AtEnd()) {
            reader.Expect(';');
            reader.SkipCfws();
            // A server may end the last clause with ";".
            if (reader.AtEnd() && !parsed.Results.isEmpty())
                break;
            QString method = reader.Keyword();
            reader.SkipCfws();
            // "none" counts only as the sole clause with nothing after it. Otherwise ReadResult
            // takes it as a method name and needs a "=" next.
            if (method == QLatin1String("none") && parsed.Results.isEmpty() && reader.AtEnd())
                break;
            parsed.Results << ReadResult(reader, std::move(method));
        }
        parsed.Valid = true;
    } catch (const EMalformed &) {
        // Clauses read before the failure are dropped, so a pass in the readable half does not
        // count.
        parsed.Results.clear();
    }
    return parsed;
}

TSenderAuthentication AuthenticateSender(const QList<QByteArray> &AFields,
                                         const QString &AAuthservId, const QString &AFromAddress)
{
    const QString server = AAuthservId.trimmed();
    // This return also keeps an unreadable field, whose AuthservId is empty, from matching an
    // empty server name.
    if (server.isEmpty())
        return {};
    for (const QByteArray &field : AFields) {
        const TAuthenticationResults parsed = ParseAuthenticationResults(field);
        if (parsed.AuthservId.compare(server, Qt::CaseInsensitive) != 0)
            continue;
        // An unreadable field of this server ends the search; the fields below it are not tried.
        if (!parsed.Valid)
            return {TSenderAuthResult::Failed,
                    QStringLiteral("「%1」の認証結果を読めません").arg(server)};
        const QString from = DomainOf(AFromAddress);
        QStringList pairs;
        bool passed = false;
        bool dmarcFailed = false;
        // One matching pass in any clause is enough, but a dmarc=fail outweighs it wherever it
        // stands, so the verdict waits for the whole list.
        for (const TAuthResult &r : parsed.Results) {
            pairs << r.Method + QLatin1Char('=') + r.Result;
            const auto passFor = [&](const char *AMethod, const char *AType, const char *AName) {
                return r.Method == QLatin1String(AMethod) && r.Result == QLatin1String("pass")
                    && !from.isEmpty()
                    && DomainOf(r.Property(QLatin1String(AType), QLatin1String(AName))) == from;
            };
            passed = passed || passFor("dkim", "header", "d") || passFor("dkim", "header", "i")
                || passFor("spf", "smtp", "mailfrom") || passFor("dmarc", "header", "from");
            dmarcFailed = dmarcFailed
                || (r.Method == QLatin1String("dmarc") && r.Result == QLatin1String("fail"));
        }
        const QString summary = server + QStringLiteral(": ")
            + (pairs.isEmpty() ? QStringLiteral("none") : pairs.join(QLatin1Char(' ')));
        return {passed && !dmarcFailed ? TSenderAuthResult::Passed : TSenderAuthResult::Failed,
                summary};
    }
    return {TSenderAuthResult::Failed, QStringLiteral("「%1」の認証結果がありません").arg(server)};
}
