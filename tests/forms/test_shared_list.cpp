// The list of counters that share one store: what another counter stores or changes shows
// here live, and two clerks changing one row's status never overwrite each other silently.
// The other counter is a session of its own on the same store; its changes reach this window
// through the store's trigger, as those of any program would.
#include "MainWindowFixture.h"
#include "ReceiveSound.h"
#include "RecipeChangeWatch.h"
#include "SharedStoreTest.h"
#include "UCmnMessage.h"
#include "UGridDataList.h"
#include "WallClock.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Inspector = TfrmMainInspector;

QString today()
{
    return WallClockToday().toString(QStringLiteral("yyyy/MM/dd"));
}

// Another counter's session on the store: recipe.db, or the shared PostgreSQL database.
class TOtherCounter
{
public:
    TOtherCounter(const QString &ADriver, const QString &ADatabase)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(ADriver, Name);
        if (ADriver == QLatin1String("QPSQL"))
            db.setConnectOptions(ADatabase);
        else
            db.setDatabaseName(ADatabase);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~TOtherCounter() { QSqlDatabase::removeDatabase(Name); }

    // Stores a prescription of today, numbered after the day's last one.
    void store(const QString &AMessageId, const QString &AHospital = QStringLiteral("他院"))
    {
        run(QStringLiteral("INSERT INTO TRecipe(ReceiveDate, No, ReceiveTime, HospitalName, "
                           "ArrivalTimeFlag, RecipeCount, GenericFlag, PrintFlag, StatusFlag, "
                           "ImageSpinStatus, MessageId, FromAddress, SenderAuth, SenderFlag) "
                           "SELECT :Day, COALESCE(MAX(No), 0) + 1, '10:00:00', :Hospital, '0', 1, "
                           "'', '0', '0', '0', :MessageId, '', '', '' FROM TRecipe "
                           "WHERE ReceiveDate = :Day"),
            {{QStringLiteral(":Day"), today()},
             {QStringLiteral(":Hospital"), AHospital},
             {QStringLiteral(":MessageId"), AMessageId}});
    }
    void setStatus(const QString &AMessageId, const QString &ACode)
    {
        run(QStringLiteral("UPDATE TRecipe SET StatusFlag = :Code WHERE MessageId = :MessageId"),
            {{QStringLiteral(":Code"), ACode}, {QStringLiteral(":MessageId"), AMessageId}});
    }

    QString storedStatus(const QString &AMessageId)
    {
        QSqlQuery q(QSqlDatabase::database(Name));
        q.prepare(QStringLiteral("SELECT StatusFlag FROM TRecipe WHERE MessageId = :MessageId"));
        q.bindValue(QStringLiteral(":MessageId"), AMessageId);
        return q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("(none)");
    }

private:
    void run(const QString &AStatement, const QList<std::pair<QString, QString>> &AValues)
    {
        QSqlQuery q(QSqlDatabase::database(Name));
        ASSERT_TRUE(q.prepare(AStatement)) << q.lastError().text().toStdString();
        for (const auto &[name, value] : AValues)
            q.bindValue(name, value);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }

    static inline const QString Name = QStringLiteral("other-counter");
};

// Runs the window's events until ADone, for at most AMs; the time it took, or -1.
qint64 waitUntil(const std::function<bool()> &ADone, int AMs = 1000)
{
    QElapsedTimer clock;
    clock.start();
    while (!ADone()) {
        if (clock.elapsed() > AMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return clock.elapsed();
}

class SharedStoreWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSIGN_POSTGRES_OR_SKIP(FServer);
        SetReceiveSoundHook([this](const QString &) { ++FSounds; });
        SetMessageBoxHook([this](QMessageBox &box) {
            FMessages << box.text();
            return int(mrOk);
        });
    }
    void TearDown() override
    {
        SetReceiveSoundHook({});
        SetMessageBoxHook({});
    }

    // The window on recipe.db, or on a shared store made from it, with AOther beside it.
    void start(bool AShared)
    {
        QString other = fixture.work().databasePath();
        if (AShared)
            other = UseNewSharedStore(*FServer, fixture.work(), other);
        window = &fixture.start();
        ASSERT_EQ(DmRecipe->IsShared(), AShared);
        grid = &Inspector::grdData(*window);
        FOther.emplace(AShared ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), other);
    }
    TGridDataList &list() { return Inspector::FGridDataList(*window); }
    int indexOf(const QString &AMessageId) { return list().IndexOfMessageId(AMessageId); }
    QString selectedId() { return list().GetItem(grid->Selected())->MessageId; }
    void select(int ARow)
    {
        grid->scrollTo(grid->model()->index(ARow, 1));
        const QRect rect = grid->visualRect(grid->model()->index(ARow, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
        fixture.settleViewer();
    }
    void clickStatus()
    {
        const QRect rect = grid->visualRect(grid->model()->index(grid->Selected(), 7));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }

    TPostgresServer *FServer = nullptr;
    TMainWindowFixture fixture;
    TfrmMain *window = nullptr;
    TMyGrid *grid = nullptr;
    std::optional<TOtherCounter> FOther;
    int FSounds = 0;
    QStringList FMessages;
};

} // namespace

TEST_F(SharedStoreWindow, WhatAnotherCounterStoresOrChangesShowsWithinASecondWhereTheClerkReads)
{
    for (int i = 1; i <= 40; ++i) {
        TSampleRecipe recipe;
        recipe.MessageId = QStringLiteral("<%1@here>").arg(i);
        if (i == 10) // the row the clerk reads, 31st from the top
            recipe.Pages = {TMainWindowFixture::pagePicture(1), TMainWindowFixture::pagePicture(2)};
        fixture.addRecipe(recipe);
    }
    start(true);
    ASSERT_EQ(grid->RowCount(), 40);
    // The clerk reads page 2 of a row far down the list.
    select(30);
    QTest::mouseClick(fixture.find<QPushButton>(QStringLiteral("次のページ")), Qt::LeftButton);
    fixture.settleViewer();
    const QString reading = selectedId();
    const int top = grid->rowAt(0);
    ASSERT_GT(grid->verticalScrollBar()->value(), 0);
    const QString topId = list().GetItem(top)->MessageId;
    ASSERT_EQ(Inspector::FPage(*window), 2);

    FOther->store(QStringLiteral("<new@there>"), QStringLiteral("新着病院"));
    EXPECT_GE(waitUntil([&] { return grid->RowCount() == 41; }), 0);
    EXPECT_EQ(indexOf(QStringLiteral("<new@there>")), 0); // newest first, as sorted
    EXPECT_EQ(selectedId(), reading);
    EXPECT_EQ(list().GetItem(grid->rowAt(0))->MessageId, topId);
    EXPECT_EQ(Inspector::FPage(*window), 2);
    EXPECT_EQ(FSounds, 1);

    // A status set at the other counter on the row being read: its mark, the same page.
    FOther->setStatus(reading, QStringLiteral("1"));
    EXPECT_GE(waitUntil([&] {
                  return list().GetItem(grid->Selected())->StatusFlag == TStatusFlag::Processed;
              }),
              0);
    EXPECT_EQ(selectedId(), reading);
    EXPECT_EQ(fixture.find<QLabel>(QStringLiteral("処理済テキスト"))->text(), "処理済");
    EXPECT_EQ(Inspector::FPage(*window), 2);
    EXPECT_EQ(FSounds, 1);
}

TEST_F(SharedStoreWindow, TwoHundredPrescriptionsStoredElsewhereAreListedWithOneSound)
{
    start(true);
    ASSERT_EQ(grid->RowCount(), 0);
    for (int i = 0; i < 200; ++i)
        FOther->store(QStringLiteral("<%1@there>").arg(i));
    EXPECT_GE(waitUntil([&] { return grid->RowCount() == 200; }), 0);
    EXPECT_EQ(FSounds, 1);
}

// A dialog open over the window when another counter stores a prescription: the list is left
// alone while it is open, and shows the row once it is closed.
TEST_F(SharedStoreWindow, WhatAnotherCounterStoresBehindADialogShowsOnceTheDialogCloses)
{
    start(true);
    ASSERT_EQ(grid->RowCount(), 0);
    QDialog dialog(window);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);

    // The window's own listening session hears of it, and its batches are offered meanwhile.
    QSqlDriver *listening = nullptr;
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QStringLiteral("recipe-watch-")))
            listening = QSqlDatabase::database(name, false).driver();
    }
    ASSERT_TRUE(listening);
    int notices = 0;
    QObject::connect(listening, &QSqlDriver::notification, &dialog, [&] { ++notices; });
    FOther->store(QStringLiteral("<behind@there>"));
    ASSERT_GE(waitUntil([&] { return notices > 0; }), 0);
    waitUntil([] { return false; }, 3 * TRecipeChangeWatch::BatchGapMs);
    EXPECT_EQ(grid->RowCount(), 0);

    dialog.close();
    EXPECT_GE(waitUntil([&] { return grid->RowCount() == 1; }), 0);
    EXPECT_EQ(indexOf(QStringLiteral("<behind@there>")), 0);
}

class TwoClerks : public SharedStoreWindow, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TwoClerks, TheSecondClickOnARowIsToldAndTheFirstClerksStatusStays)
{
    TSampleRecipe recipe;
    recipe.MessageId = QStringLiteral("<one@here>");
    fixture.addRecipe(recipe);
    start(GetParam());
    select(0);

    // The other clerk cancels it before this window has heard of it; this clerk's click (to
    // 処理済) would overwrite it.
    FOther->setStatus(recipe.MessageId, QStringLiteral("2"));
    clickStatus();
    ASSERT_EQ(FMessages.size(), 1);
    EXPECT_TRUE(FMessages[0].startsWith(QStringLiteral("W0002"))) << FMessages[0].toStdString();
    EXPECT_EQ(FOther->storedStatus(recipe.MessageId), "2");
    EXPECT_EQ(list().GetItem(0)->StatusFlag, TStatusFlag::Cancelled);
    EXPECT_EQ(fixture.find<QLabel>(QStringLiteral("処理済テキスト"))->text(), "取消");

    // From the status now shown, the click goes on as usual.
    clickStatus();
    EXPECT_EQ(FMessages.size(), 1);
    EXPECT_EQ(FOther->storedStatus(recipe.MessageId), "3");
}

TEST_P(TwoClerks, APrintMarksProcessedOnlyOverTheStatusThisCounterSaw)
{
    TSampleRecipe recipe;
    recipe.MessageId = QStringLiteral("<printed@here>");
    fixture.addRecipe(recipe);
    start(GetParam());
    AppConfig.AutoProcessFlag = true;

    // Cancelled at the other counter while this one printed it.
    FOther->setStatus(recipe.MessageId, QStringLiteral("2"));
    Inspector::Printed(*window, *list().GetItem(0), {QStringLiteral("page1.jpg")},
                       {TPrinted::Printed});
    EXPECT_EQ(FOther->storedStatus(recipe.MessageId), "2");
    EXPECT_EQ(list().GetItem(0)->StatusFlag, TStatusFlag::Cancelled);
    EXPECT_EQ(list().GetItem(0)->PrintFlag, TPrintFlag::Printed);
}

INSTANTIATE_TEST_SUITE_P(BothStores, TwoClerks, ::testing::Values(false, true),
                         [](const auto &AInfo) { return AInfo.param ? "PostgreSql" : "RecipeDb"; });
