#pragma once

#include "UPop3Client.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

struct TAppConfig;
class TGridData;
class TMailMessage;

// What one reception exchanged with the server.
struct TReceptionStats
{
    int Messages = 0; // on the server at STAT
    int HeadersFetched = 0; // TOP commands
    int MessagesFetched = 0; // RETR commands
    int Deleted = 0; // DELE commands
    int Taken = 0; // prescriptions handed to OnRecipeTaken
    qint64 BytesRead = 0; // from the server, login included
    qint64 RecordingNs = 0; // spent in OnRecipeTaken: storing, listing and showing the rows
};

// The mail work of one reception: log in, look at every message on the server, take the new
// prescription mails, delete by the retention rule, QUIT. The window that shows the list is
// reached only through the two callbacks, so a reception runs without a window as well.
//
// A message is marked for deletion only once it was handled: a mail that becomes a
// prescription only after the window stored it, so a mail whose storing failed stays on the
// server for the next reception. Headers come from "TOP k 0" and are kept for the life of
// this object under each message's UIDL; only a new tagged mail is fetched whole.
class TRecipeReception : public QObject
{
    Q_OBJECT

public:
    explicit TRecipeReception(QObject *AParent = nullptr);

    // The connection or the login failed; its log line is written.
    std::function<void()> OnConnectFailed;
    // Record and show a taken prescription, given as the row to add (No and ImageSpinStatus
    // are left to the list); returns the stored row's No, or -1 when storing failed.
    std::function<int(const TGridData &ARecipe)> OnRecipeTaken;

    // One reception with the mailbox and rules of AConfig, from login to QUIT. A failure that
    // ends the run (lost connection, time-out, refused reply, an attachment that cannot be
    // saved) is thrown after the connection was dropped without QUIT, so that the server
    // keeps every message. Returns the number of prescriptions taken.
    int Run(const TAppConfig &AConfig);

    const TReceptionStats &LastStats() const { return FStats; }

    // Limits of every connection made from now on; tests shorten them.
    static void SetTimeouts(const TPop3Timeouts &ATimeouts);

    // The retention rule: whether a message dated ADate is deleted from the server on AToday.
    static bool DeletedByRule(const TAppConfig &AConfig, const QDateTime &ADate,
                              const QDate &AToday);

private:
    // What the reception needs of a message's header.
    struct THeader
    {
        QString Subject;
        QString MessageId; // never empty: made from the header when the mail has none
        QDateTime Date;
    };

    THeader Header(TPop3Client &AClient, int AMessage, const QString &AUid);
    // Steps of one new tagged mail, from RETR to the window; returns true when the mail was
    // handled, i.e. may be deleted by the rule.
    bool TakeMessage(TPop3Client &AClient, int AMessage, const THeader &AHeader,
                     const TAppConfig &AConfig);
    int SaveAttachments(const TMailMessage &AMail, const QString &AFolder,
                        const TAppConfig &AConfig, QString &APrintFlag, QString &AStatusFlag);
    void Delete(TPop3Client &AClient, int AMessage);

    QString FAccount; // the mailbox the kept headers belong to
    QHash<QString, THeader> FHeaders; // by UIDL
    TReceptionStats FStats;
};
