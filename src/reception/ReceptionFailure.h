#pragma once

#include "AppError.h"

#include <QList>
#include <QString>

// A message the reception could not take, or a page it could not print: what the clerk is
// shown and the log names.
struct TReceptionFailure
{
    int Number = 0; // the message's number on the server in that reception
    QString MessageId;
    QString Subject;
    QString Sender; // display name of the first From address
    QString Reason;
};

using TReceptionFailures = QList<TReceptionFailure>;

// The reason given for a page that the printing system did not accept.
inline QString PageNotPrintedReason(const QString &AFileName)
{
    return QStringLiteral("%1を印刷できませんでした").arg(AFileName);
}

// The log line of a prescription whose print had no page to print: it is not marked printed.
inline QString NothingToPrintLine(const QString &AMessageId)
{
    return QStringLiteral("【処方箋印刷】:印刷するページがないため、印刷済みにしません(")
        + AMessageId + QLatin1Char(')');
}

// Thrown anywhere in the handling of one message to give that message up: it stays on the
// server untouched, is reported with the reason, and the reception goes on with the next one.
// Any other error while the connection still stands is treated the same way; only a lost
// connection ends the whole reception.
class EMessageFailure : public EAppError
{
public:
    using EAppError::EAppError;
};

// Another counter sharing the store is receiving from the same mailbox: this reception did not
// start, and left the server alone.
class EMailboxBusy : public EAppError
{
public:
    EMailboxBusy()
        : EAppError(QStringLiteral("他の端末が受信中のため、受信しませんでした"))
    {
    }
};

// The shared store's server cannot be reached, or went away during the reception: the run ends
// there and drops the mail connection without QUIT, so that the server keeps every mail, those
// stored already included (the next reception finds them stored and deletes them then).
class EStoreLost : public EAppError
{
public:
    using EAppError::EAppError;
};
