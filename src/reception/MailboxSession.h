#pragma once

#include "MailConnection.h"
#include "UPop3Client.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

struct TMailboxLogin;
class TMailMessage;

// The mailbox as one reception sees it, over POP3 or IMAP: messages numbered 1..Count() in the
// server's order, each with a key that names it across receptions, its header, its whole mail,
// and a mark for deletion that takes effect only at Finish(). Failures throw EMailServerError;
// a failure that drops the connection leaves Connected() false.
class TMailboxSession
{
public:
    virtual ~TMailboxSession() = default;

    // Connects and logs in with the password or the access token (never the password instead
    // of a missing token).
    virtual void LogIn(const TMailboxLogin &ALogin) = 0;
    virtual bool Connected() const = 0;
    virtual qint64 BytesRead() const = 0;
    // Reads the list of messages: their number, at most the client's limit.
    virtual int Count() = 0;
    // Message k's key at index k-1: its UIDL, or UIDVALIDITY and UID; empty where the server
    // names none that outlasts the session.
    virtual QStringList Keys() = 0;
    // These messages' headers will be asked for, in this order: IMAP reads them with one
    // command, POP3 with pipelining sends their commands ahead in windows.
    virtual void WantHeaders(const QList<int> &AMessages) { Q_UNUSED(AMessages); }
    // True when naming the whole mails to fetch before the first pays: the server then sends
    // them back to back (POP3 with pipelining).
    virtual bool FetchesAhead() const { return false; }
    // These whole mails will be asked for, in this order; one asked for without being named
    // here, or named and never asked for, still goes right.
    virtual void WantMessages(const QList<int> &AMessages) { Q_UNUSED(AMessages); }
    // Message k's header, handed on once: the session keeps it no longer.
    virtual QByteArray Header(int AMessage) = 0;
    // Header bytes read ahead and not handed on yet.
    virtual qsizetype KeptHeaderBytes() const = 0;
    // The whole mail into AMail; a refusal or a message gone meanwhile is a reply, not an
    // exception. A message above the client's limit is not fetched (EMailMessageError).
    virtual TPop3Reply Fetch(int AMessage, TMailMessage &AMail) = 0;
    // The command that fetches message k, for the log: "RETR 3", "UID FETCH 17".
    virtual QString FetchCommand(int AMessage) const = 0;
    virtual void MarkDeleted(int AMessage) = 0;
    // Removes what was marked and ends the session.
    virtual void Finish() = 0;
    // IMAP leaves mails without the prescription tag as they are, whatever the retention rule.
    virtual bool DeletesUntagged() const = 0;
    // For log lines: "POP3", "IMAP".
    virtual QString Protocol() const = 0;
};

// APipelining false keeps a POP3 session to one command at a time, whatever the server offers.
std::unique_ptr<TMailboxSession> MakeMailboxSession(const TMailboxLogin &ALogin,
                                                    const TMailTimeouts &ATimeouts,
                                                    bool APipelining = true);
