#pragma once

#include "IncomingPage.h"
#include "MailboxSession.h"
#include "ReceptionFailure.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

struct TAppConfig;
class TDmRecipe;
class TGridData;
class TMailMessage;
class TMessageFolder;
enum class TPrinted;

// What one reception exchanged with the server.
struct TReceptionStats
{
    int Messages = 0; // on the server at STAT (in the folder at SELECT)
    int HeadersFetched = 0; // headers read (TOP, or UID FETCH of the header fields)
    int MessagesFetched = 0; // whole mails read (RETR, UID FETCH BODY.PEEK[])
    int Deleted = 0; // messages marked for deletion
    int Taken = 0; // prescriptions stored through OnRecipeTaken
    qint64 BytesRead = 0; // from the server, login included
    qint64 RecordingNs = 0; // spent storing the rows (the window lists them meanwhile)
};

// The mail work of one reception: log in, look at every message on the server, take the new
// prescription mails, delete by the retention rule, QUIT. The window that shows the list is
// reached only through the callbacks, so a reception runs without a window as well.
//
// Every message has one outcome. A message is marked for deletion only once it was handled:
// a mail that becomes a prescription only after the window stored it. A failure that belongs
// to one message (unreadable header, a file that cannot be saved, storing refused, or any
// EMessageFailure) gives up that message only: it is logged, kept in NotTaken(), left on the
// server without DELE, and the run goes on. Only a lost connection ends the run.
// A message given up MaxAttempts times in a row is not fetched again until RetryGivenUp().
// Headers come from "TOP k 0" (IMAP: the header fields, by UID, with PEEK) and are kept for
// the life of this object under each message's UIDL (IMAP: UIDVALIDITY and UID); only a new
// tagged mail is fetched whole. IMAP leaves mails without the tag untouched.
class TRecipeReception : public QObject
{
    Q_OBJECT

public:
    explicit TRecipeReception(QObject *AParent = nullptr);

    // Every callback but OnPrintPage runs on the thread this object belongs to (the window's),
    // also while Run runs on another. Those that answer, or that touch the database, hold the run
    // until they return; the others are handed over and the run goes on.

    // The connection or the login failed; its log line is written. Holds the run.
    std::function<void()> OnConnectFailed;
    // A taken prescription was stored (ARecipe carries its No; ImageSpinStatus is left to the
    // list): the window adds it to the list.
    std::function<void(const TGridData &ARecipe)> OnRecipeTaken;
    // Show the rows taken and not shown yet: list order, selection, viewer. Called before
    // printing and after the last message of a run that took rows; the window shows taken
    // rows sooner by itself.
    std::function<void()> OnRecipesShown;
    // With automatic printing, prints one page file and says what came of it. Runs on the
    // run's thread (unlike the others), so that printing never holds the window.
    std::function<TPrinted(const QString &AFileName)> OnPrintPage;
    // After the printer accepted every page of a stored prescription (ARecipe carries its
    // No): the window marks it printed. Holds the run, so that the mark and the next row's
    // storing do not wait on each other.
    std::function<void(const TGridData &ARecipe)> OnRecipePrinted;
    // After the last message of a run that took prescriptions, before QUIT: the window plays
    // the reception's sound.
    std::function<void()> OnRecipesArrived;

    // One reception with the mailbox and rules of AConfig, from login to QUIT, on the calling
    // thread with a connection to recipe.db of its own. A failure that ends the run (lost
    // connection, time-out, a reply that is neither "+OK" nor "-ERR", a refused STAT, the
    // thread asked to stop) is thrown after the connection was dropped without QUIT, so that
    // the server keeps every message. Returns the number of prescriptions taken. Throws
    // EMailboxBusy, before it logs in, while another counter sharing the store receives from
    // the same mailbox. Throws EStoreLost when the shared store cannot be reached, before it
    // logs in, or when it is lost during the run.
    // With OAuth2 the login uses AAccessToken, which the caller got from the provider.
    int Run(const TAppConfig &AConfig, const QString &AAccessToken = {});

    const TReceptionStats &LastStats() const { return FStats; }
    // Messages of the last run that were not taken, and pages it could not print.
    const TReceptionFailures &NotTaken() const { return FNotTaken; }
    const TReceptionFailures &NotPrinted() const { return FNotPrinted; }

    static constexpr int MaxAttempts = 3;
    // A mail with more pages, over all its attachments as 枚数 counts them, is not taken: far
    // more than any prescription has, and a flood of pages must not fill the disk or the
    // printer.
    static constexpr int MaxPagesPerMail = 100;
    // Messages given up after MaxAttempts are tried again (a reception started by hand).
    void RetryGivenUp() { FAttempts.clear(); }

    // Limits of every connection made from now on; tests shorten them.
    static void SetTimeouts(const TPop3Timeouts &ATimeouts);
    // Whether POP3 sessions from now on send commands ahead where the server offers it; tests
    // compare both ways.
    static void SetPipelining(bool AAllowed);

    // The retention rule: whether a message dated ADate is deleted from the server on AToday.
    // A message without a date (ADate invalid) is never older than the retention period.
    static bool DeletedByRule(const TAppConfig &AConfig, const QDateTime &ADate,
                              const QDate &AToday);

private:
    // What the reception needs of a message's header.
    struct THeader
    {
        QString Subject;
        QString MessageId; // never empty: made from the header when the mail has none
        QDateTime Date; // invalid when the mail has none
        QString Sender;
        // Without Message-ID: the identities earlier versions made from the header, under
        // which the mail may be stored.
        QStringList FormerIds;
    };
    struct TAttempts
    {
        int Failed = 0;
        QString LastReason;
    };

    // Read once per run: a message without a key (AUid empty) is kept for the run alone.
    THeader Header(TMailboxSession &ASession, int AMessage, const QString &AUid);
    // The new tagged mails the run will fetch, as the headers (all read here) and the database
    // say before the first is handled.
    QList<int> MailsToTake(TMailboxSession &ASession, const QStringList &AUids);
    // How many stored prescriptions the message has, under its identity or a former one; -1
    // when the store could not tell.
    int ReceivedCount(const THeader &AHeader);
    // Whether the retention rule deletes the message now. A mail without a date counts from
    // when a reception first saw it, as the store keeps it.
    bool Expired(const TAppConfig &AConfig, int AMessage, const THeader &AHeader);
    // Steps of one message after its header; throws to give the message up. True when the mail
    // is a prescription, taken now or before.
    bool HandleMessage(TMailboxSession &ASession, int AMessage, const THeader &AHeader,
                       const TAppConfig &AConfig);
    // Steps of one new tagged mail, from RETR to the window and the printer.
    void TakeMessage(TMailboxSession &ASession, int AMessage, const THeader &AHeader,
                     const TAppConfig &AConfig);
    // The attachments as pages in the mail's part order: in memory when the mail is, otherwise
    // saved in AFolder.
    TIncomingPages SaveAttachments(const TMailMessage &AMail, TMessageFolder &AFolder);
    // 枚数 of APages; writes their files into AFolder when the drawing process must count them.
    int CountPages(const TIncomingPages &APages, const TMessageFolder &AFolder);
    // Writes the files of the pages held in memory into AFolder, unless it holds them already.
    void WritePageFiles(const TIncomingPages &APages, const TMessageFolder &AFolder);
    // Prints the files of APages, which are in the message's folder, in their order.
    void PrintPages(int AMessage, const THeader &AHeader, const TIncomingPages &APages,
                    const TGridData &ARecipe);
    bool GivenUp(const QString &AKey) const;
    // True when the message under AKey was given up MaxAttempts times; it is then reported
    // again without being fetched.
    bool SkipGivenUp(int AMessage, const QString &AKey, const THeader &AHeader);
    void GiveUp(int AMessage, const QString &AKey, const THeader &AHeader, const QString &AReason);
    void Delete(TMailboxSession &ASession, int AMessage);
    // Ends the run (EStoreLost) when the failure of a store operation came from losing the
    // shared store's server.
    void ThrowIfStoreLost() const;
    // Has the window show the rows taken and not shown yet.
    void ShowTaken();
    // The run's thread was asked to stop: ends the run between two messages.
    static void StopWhenAsked();

    TDmRecipe *FStore = nullptr; // the run's own connection, while it runs

    QString FAccount; // the mailbox the kept headers belong to
    bool FImap = false; // the mailbox of the run is read over IMAP
    QHash<QString, THeader> FHeaders; // by UIDL, or UIDVALIDITY and UID
    QHash<int, THeader> FRunHeaders; // of this run's messages without a key, by number
    QHash<int, QString> FHeaderFailures; // of this run, by number
    QHash<QString, TAttempts> FAttempts; // failed messages, by UIDL (Message-ID without UIDL)
    TReceptionStats FStats;
    TReceptionFailures FNotTaken;
    TReceptionFailures FNotPrinted;
};
