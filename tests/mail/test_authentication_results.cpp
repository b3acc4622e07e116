/*
 * Checks the parser of Authentication-Results fields against a table of fields, from well-formed
 * to broken. Each field is parsed once, and its authserv-id, its validity and its results are
 * compared separately, the results flattened to one line of text so that a failure can be read at
 * a glance. A broken field must yield no results at all, though its id may still be known.
 */
#include "AuthenticationResults.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The results as "method=result ptype.property=value ..." clauses joined by "; ".
QString Clauses(const TAuthenticationResults &AParsed)
{
    QStringList clauses;
    for (const TAuthResult &result : AParsed.Results) {
        QString clause = result.Method + QLatin1Char('=') + result.Result;
        for (const TAuthResultProperty &property : result.Properties)
            clause += QLatin1Char(' ') + property.Type + QLatin1Char('.') + property.Name
                + QLatin1Char('=') + property.Value;
        clauses << clause;
    }
    return clauses.join(QStringLiteral("; "));
}

// An empty Clauses stands both for a valid "none" and for a broken field; Valid tells the two
// apart.
struct TParseCase
{
    const char *Field;
    const char *AuthservId;
    bool Valid;
    const char *Clauses; // as Clauses() writes them
};

} // namespace

TEST(AuthenticationResults, ReadsTheGrammarAndNothingElse)
{
    // Methods, results and property names are expected in lower case, and a method's version and
    // its reason are dropped: dkim/1=fail reason="bad; sig" gives dkim=fail, the quoted semicolon
    // not ending the clause. A reason is accepted only before the properties, and the version
    // after the id must be 1.
    const TParseCase cases[] = {
        // As a large mailbox provider writes it, folded and with comments.
        {"mx.google.com;\r\n       dkim=pass header.i=@tsurukame.jp header.s=20230601 "
         "header.b=Ab/cD+e=;\r\n       spf=pass (google.com: domain of rx@tsurukame.jp "
         "designates 192.0.2.1 as permitted sender) smtp.mailfrom=rx@tsurukame.jp;\r\n       "
         "dmarc=pass (p=NONE sp=NONE dis=NONE) header.from=tsurukame.jp",
         "mx.google.com", true,
         "dkim=pass header.i=@tsurukame.jp header.s=20230601 header.b=Ab/cD+e=; "
         "spf=pass smtp.mailfrom=rx@tsurukame.jp; dmarc=pass header.from=tsurukame.jp"},
        {"example.org 1; none", "example.org", true, ""},
        {"\"example.org\" ; SPF = Pass smtp.MailFrom = a.jp", "example.org", true,
         "spf=pass smtp.mailfrom=a.jp"},
        {"(c) example.org (c); (c) dkim (c) = (c) pass (c) header (c) . (c) d (c) = (c) a.jp (c)",
         "example.org", true, "dkim=pass header.d=a.jp"},
        // Comments nest, and a quoted pair does not end one.
        {"x; spf=fail (a (dkim=pass) \\) header.d=a.jp) smtp.mailfrom=b.jp", "x", true,
         "spf=fail smtp.mailfrom=b.jp"},
        {"x; dkim/1=fail reason=\"bad; sig\" header.d=a.jp;", "x", true, "dkim=fail header.d=a.jp"},
        {"x; spf=pass smtp.mailfrom=\"a b\"@a.jp", "x", true, "spf=pass smtp.mailfrom=a b@a.jp"},
        {"x; auth=pass smtp.auth=\"\\\"q\\\"\"", "x", true, "auth=pass smtp.auth=\"q\""},
        // Broken after the authserv-id: the id is known, the results are not.
        {"x 2; spf=pass smtp.mailfrom=a.jp", "x", false, ""},
        {"x", "x", false, ""},
        {"x;", "x", false, ""},
        {"x; dkim=", "x", false, ""},
        {"x; dkim=pass header.d=", "x", false, ""},
        {"x; dkim=pass header=a.jp", "x", false, ""},
        {"x; spf=pass (open smtp.mailfrom=a.jp", "x", false, ""},
        {"x; spf=pass smtp.mailfrom=a.jp reason=late", "x", false, ""},
        {"x; dkim=pass- header.d=a.jp", "x", false, ""},
        {"x; none; spf=pass smtp.mailfrom=a.jp", "x", false, ""},
        {"x; spf=pass smtp.mailfrom=\"a.jp", "x", false, ""},
        {"x spf=pass", "x", false, ""},
        // No id at all, as one provider writes its fields: the first word is a method.
        {"spf=pass (sender IP is 192.0.2.1) smtp.mailfrom=a.jp; dkim=pass header.d=a.jp", "spf",
         false, ""},
        {"", "", false, ""},
        {"\"x; spf=pass", "", false, ""},
        {"(x; spf=pass", "", false, ""},
    };
    for (const TParseCase &c : cases) {
        // Names the field in a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.Field);
        const TAuthenticationResults parsed = ParseAuthenticationResults(QByteArray(c.Field));
        // Compared for broken fields too: "x 2; ..." still gives x, while an unclosed quote or
        // comment at the start gives an empty id.
        EXPECT_EQ(parsed.AuthservId, QString::fromUtf8(c.AuthservId));
        EXPECT_EQ(parsed.Valid, c.Valid);
        EXPECT_EQ(Clauses(parsed), QString::fromUtf8(c.Clauses));
    }
}
