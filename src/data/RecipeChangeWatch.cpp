#include "RecipeChangeWatch.h"

#include "AppError.h"
#include "PostgresStore.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace {

// The channel the store's trigger notifies on; its text is "<I|U> <No> <counter> <ReceiveDate>".
const QString Channel = QStringLiteral("trecipe_changed");

} // namespace

TRecipeChangeWatch::TRecipeChangeWatch(QObject *AParent)
    : QObject(AParent)
    , FName(QStringLiteral("recipe-watch-%1").arg(quintptr(this)))
    , FTimer(new QTimer(this))
{
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, [this] { HandOn(); });
}

TRecipeChangeWatch::~TRecipeChangeWatch()
{
    if (QSqlDatabase::contains(FName)) {
        QSqlDatabase::database(FName, false).close();
        QSqlDatabase::removeDatabase(FName);
    }
}

bool TRecipeChangeWatch::Listen(const QString &AConnection)
{
    QSqlDatabase database = QSqlDatabase::database(FName, false);
    try {
        if (!database.isValid())
            database = OpenPostgreSql(FName, AConnection);
    } catch (const EAppError &) {
        QSqlDatabase::removeDatabase(FName);
        return false;
    }
    if (!database.isOpen()) {
        database.close(); // a lost session's subscriptions go with it
        if (!database.open())
            return false;
    }
    QSqlDriver *const driver = database.driver();
    if (driver != FDriver) {
        FDriver = driver;
        connect(driver, &QSqlDriver::notification, this,
                [this](const QString &AName, QSqlDriver::NotificationSource,
                       const QVariant &APayload) { Noticed(AName, APayload.toString()); });
    }
    return driver->subscribedToNotifications().contains(Channel)
        || driver->subscribeToNotification(Channel);
}

std::optional<TRecipeChange> TRecipeChangeWatch::ChangeOf(const QString &APayload)
{
    const QStringList parts = APayload.split(QLatin1Char(' '));
    if (parts.size() < 4 || (parts[0] != QLatin1String("I") && parts[0] != QLatin1String("U"))
        || parts[2] == CounterTag())
        return std::nullopt;
    bool isNumber = false;
    const int no = parts[1].toInt(&isNumber);
    if (!isNumber)
        return std::nullopt;
    return TRecipeChange{parts.mid(3).join(QLatin1Char(' ')), no, parts[0] == QLatin1String("I")};
}

void TRecipeChangeWatch::Noticed(const QString &AName, const QString &APayload)
{
    if (AName != Channel)
        return;
    const std::optional<TRecipeChange> change = ChangeOf(APayload);
    if (!change)
        return;
    const auto same = std::find_if(FPending.begin(), FPending.end(), [&](const TRecipeChange &c) {
        return c.No == change->No && c.ReceiveDate == change->ReceiveDate;
    });
    if (same != FPending.end())
        same->Inserted = same->Inserted || change->Inserted;
    else
        FPending.push_back(*change);
    if (FTimer->isActive())
        return;
    // A 0 ms wait still gathers the notices that arrived together.
    const qint64 since = FSinceHandOn.isValid() ? FSinceHandOn.elapsed() : BatchGapMs;
    FTimer->start(int(std::max<qint64>(0, BatchGapMs - since)));
}

void TRecipeChangeWatch::HandOn()
{
    // The window may let events run while it shows a batch: what is noticed meanwhile waits for
    // the next one.
    if (FHanding || FPending.empty()) {
        if (!FPending.empty())
            FTimer->start(BatchGapMs);
        return;
    }
    std::vector<TRecipeChange> batch = std::exchange(FPending, {});
    FHanding = true;
    const bool taken = !OnChanges || OnChanges(batch);
    FHanding = false;
    if (!taken) {
        batch.insert(batch.end(), FPending.begin(), FPending.end());
        FPending = std::move(batch);
        FTimer->start(BatchGapMs);
        return;
    }
    FSinceHandOn.restart();
    if (!FPending.empty())
        FTimer->start(BatchGapMs);
}
