#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QSqlDriver;
class QTimer;

// A prescription that another counter stored or changed, as the store's notice names it.
struct TRecipeChange
{
    QString ReceiveDate;
    int No = 0;
    bool Inserted = false; // stored just now, not only changed
};

// Listens, on the window's session with the shared store, for the prescriptions that other
// counters store or change, and hands them on in batches: the first change after a quiet spell
// at once, the ones that follow at most every BatchGapMs, so that a reception of hundreds of
// mails at another counter gives a few batches rather than hundreds.
class TRecipeChangeWatch : public QObject
{
public:
    explicit TRecipeChangeWatch(QObject *AParent);
    ~TRecipeChangeWatch() override;

    // Listens on a session of its own with the store of the libpq connection string
    // AConnection, opened again when it was lost. False while it cannot.
    //
    // Not on a session that also runs statements: Qt's driver reads a statement's results only
    // as far as the program asks, and the notices queue behind what is left unread.
    bool Listen(const QString &AConnection);

    // Takes a batch, each row once; false keeps it for a later try.
    std::function<bool(const std::vector<TRecipeChange> &)> OnChanges;

    static constexpr int BatchGapMs = 150;
    // The change a notice's text names; none for a change of this process's own sessions, or
    // a text that names no row.
    static std::optional<TRecipeChange> ChangeOf(const QString &APayload);

private:
    void Noticed(const QString &AName, const QString &APayload);
    void HandOn();

    QString FName; // of the session
    QPointer<QSqlDriver> FDriver;
    std::vector<TRecipeChange> FPending;
    QTimer *FTimer = nullptr;
    QElapsedTimer FSinceHandOn;
    bool FHanding = false;
};
