#pragma once

#include "ReceptionFailure.h"

#include <QDateTime>
#include <QString>

// What the main window's reception status line says: the time of the last reception that
// completed, and a note of what went wrong since (a failed reception, mails not taken, pages
// not printed) with the details behind it. A reception without any problem clears the note.
class TReceptionStatus
{
public:
    // A reception ended at AEnd; AError is empty when it completed (QUIT).
    void ReceptionEnded(const QDateTime &AEnd, const QString &AError,
                        const TReceptionFailures &ANotTaken, const TReceptionFailures &ANotPrinted);
    // The reception that just ended stopped before connecting because the provider no longer
    // accepts the OAuth2 sign-in: the note asks for a new one until the next reception.
    void SignInNeeded() { FSignInNeeded = true; }
    // A reception was not run for AReason (a secret it needs could not be read); the note says
    // it until the next reception runs.
    void NotRun(const QString &AReason) { FNotRun = AReason; }
    // The shared store cannot be reached (AUnreachable), or is reached again: the note says so
    // while it lasts.
    void StoreUnreachable(bool AUnreachable) { FStoreUnreachable = AUnreachable; }
    // The print command printed the prescription of AMessageId: its earlier print failures
    // are replaced by AFailures (none when every page was accepted).
    void Printed(const QString &AMessageId, const TReceptionFailures &AFailures);

    bool HasProblem() const;
    // "最終受信：yyyy/MM/dd hh:mm", or "最終受信：なし" before the first completed reception.
    QString LastReceptionText() const;
    // The red note, empty without problems.
    QString NoteText() const;
    // One line per problem: subject, sender and reason.
    QString Details() const;

private:
    QDateTime FLastCompleted;
    QString FError;
    bool FSignInNeeded = false;
    QString FNotRun;
    bool FStoreUnreachable = false;
    TReceptionFailures FNotTaken;
    TReceptionFailures FNotPrinted;
};
