#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// One "ptype.property=value" of a result, e.g. "header.d=clinic.jp".
struct TAuthResultProperty
{
    QString Type; // lower case, e.g. "header"
    QString Name; // lower case, e.g. "d"
    QString Value; // as written, a quoted string without its quotes and escapes
};

// One "method=result" clause with its properties.
struct TAuthResult
{
    QString Method; // lower case, e.g. "dkim"
    QString Result; // lower case, e.g. "pass"
    QList<TAuthResultProperty> Properties;

    // The value of the first property AType.AName; null when there is none.
    QString Property(const QString &AType, const QString &AName) const;
};

// One Authentication-Results field (RFC 8601), read strictly: the authserv-id, an optional
// version 1, then "; method=result" clauses with an optional reason and properties, or
// "; none". Comments in parentheses and quoted strings are read as such, not searched.
struct TAuthenticationResults
{
    // The first value of the field; empty when even that cannot be read.
    QString AuthservId;
    QList<TAuthResult> Results;
    // False when anything after the authserv-id breaks the grammar: then Results is empty.
    bool Valid = false;
};

TAuthenticationResults ParseAuthenticationResults(QByteArrayView AValue);

// What the receiving server's results say of the From domain.
enum class TSenderAuthResult {
    NotChecked, // no authserv-id is trusted
    Passed, // dkim=pass, spf=pass (smtp.mailfrom) or dmarc=pass for the From domain
    Failed, // dmarc=fail, no such pass, or no readable field of the trusted server
};

struct TSenderAuthentication
{
    TSenderAuthResult Result = TSenderAuthResult::NotChecked;
    // For the clerk: the trusted server and its method=result pairs, or why there are none.
    QString Summary;
};

// Judges the From domain by the first field in AFields (the message's Authentication-Results
// values, top first) whose authserv-id is AAuthservId. The receiving server adds its field on
// top of those the sender wrote, so a field further down naming the same server is the
// sender's and does not count. AFromAddress gives the domain; domains are compared whole,
// without case and trailing dot.
TSenderAuthentication AuthenticateSender(const QList<QByteArray> &AFields,
                                         const QString &AAuthservId, const QString &AFromAddress);
