// The list kept live on a shared store: the time from a prescription stored at counter A
// until counter B's list shows it, over 200 prescriptions, median and 99th percentile (aim:
// under 100 ms and under 1 s). Counter B is the real window; counter A is the program's own
// store on a thread of its own, its session marked as another counter's. Two ways:
//  - "one by one": a prescription every 200 ms, as they come to a pharmacy;
//  - "burst": all 200 back to back, as a reception at counter A stores them; with the number
//    of times B's list changed.
// The server syncs its commits, as a pharmacy's does.
#include "MainWindowFixture.h"
#include "PostgresServer.h"
#include "ReceiveSound.h"
#include "SharedStoreTest.h"
#include "UCmnMessage.h"
#include "UDmRecipe.h"
#include "UGridDataList.h"
#include "WallClock.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRows = 200;

QByteArray pagePng()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    TMainWindowFixture::pagePicture(1).save(&buffer, "PNG");
    return bytes;
}

// Counter A: stores kRows prescriptions of today, APauseMs apart, noting when each is
// committed on AClock.
QThread *startCounterA(const QString &ARun, int APauseMs, const QElapsedTimer &AClock,
                       std::vector<std::atomic<qint64>> &AStoredNs)
{
    const QByteArray page = pagePng();
    QThread *thread = QThread::create([=, &AClock, &AStoredNs] {
        TDmRecipe store{TDmRecipe::TThreadConnection()};
        if (!store.IsOpen())
            qFatal("counter A cannot open the store");
        QSqlQuery(store.ConSQLite())
            .exec(QStringLiteral("SELECT set_config('pelloranti.counter', 'counter-a', false)"));
        const QString today = WallClockToday().toString(QStringLiteral("yyyy/MM/dd"));
        for (int i = 0; i < kRows; ++i) {
            TGridData row;
            row.ReceiveDate = today;
            row.ReceiveTime = QStringLiteral("10:00:00");
            row.HospitalName = QStringLiteral("病院A");
            row.ArrivalTimeFlag = TArrivalTimeFlag::Now;
            row.RecipeCount = 1;
            row.PrintFlag = TPrintFlag::NotPrinted;
            row.StatusFlag = TStatusFlag::Unprocessed;
            row.MessageId = QStringLiteral("<%1.%2@a>").arg(ARun).arg(i);
            QFile file(store.MakeImageFolder(row.MessageId) + QStringLiteral("page1.png"));
            if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size())
                qFatal("cannot write a page");
            file.close();
            if (row.InsertRecipe(store) < 0)
                qFatal("counter A could not store a prescription");
            AStoredNs[size_t(i)] = AClock.nsecsElapsed();
            if (APauseMs > 0)
                QThread::msleep(APauseMs);
        }
    });
    thread->start();
    return thread;
}

void measure(const char *AName, int APauseMs)
{
    TMainWindowFixture counterB;
    // The settings of the fixture's recipe.db come along.
    UseNewSharedStore(*TPostgresServer::shared(), counterB.work(), counterB.work().databasePath());
    TfrmMain &window = counterB.start();
    const TGridDataList &list = TfrmMainInspector::FGridDataList(window);

    QElapsedTimer clock;
    clock.start();
    std::vector<std::atomic<qint64>> storedNs(kRows);
    std::vector<qint64> shownNs(kRows, -1);
    const QString run = QString::fromLatin1(AName).left(1);
    QThread *counterA = startCounterA(run, APauseMs, clock, storedNs);
    int shown = 0;
    int listChanges = 0;
    int lastCount = list.Count();
    while (shown < kRows) {
        if (clock.elapsed() > 120000)
            qFatal("%s: %d of %d prescriptions listed", AName, shown, kRows);
        QCoreApplication::processEvents();
        if (list.Count() == lastCount) {
            QThread::usleep(200);
            continue;
        }
        const qint64 now = clock.nsecsElapsed();
        lastCount = list.Count();
        ++listChanges;
        for (int i = 0; i < kRows; ++i) {
            if (shownNs[size_t(i)] < 0
                && list.IndexOfMessageId(QStringLiteral("<%1.%2@a>").arg(run).arg(i)) >= 0) {
                shownNs[size_t(i)] = now;
                ++shown;
            }
        }
    }
    counterA->wait();
    delete counterA;

    std::vector<double> latencies;
    for (int i = 0; i < kRows; ++i)
        latencies.push_back((shownNs[size_t(i)] - storedNs[size_t(i)]) / 1e6);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&latencies](double AShare) {
        return latencies[std::min(latencies.size() - 1, size_t(AShare * latencies.size()))];
    };
    std::printf("%s, %d prescriptions: stored at counter A until listed at counter B median "
                "%.1f ms, 99th percentile %.1f ms, longest %.1f ms (aim under 100 ms and 1000 "
                "ms); B's list changed %d times\n",
                AName, kRows, at(0.5), at(0.99), latencies.back(), listChanges);
    counterB.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TPostgresServer::Durable = true;
    QString whyNot;
    if (!TPostgresServer::shared(&whyNot)) {
        std::printf("bench_live_list skipped: %s\n", qPrintable(whyNot));
        return qEnvironmentVariable("PELLORANTI_REQUIRE_PEERS") == QLatin1String("1") ? 1 : 0;
    }
    SetReceiveSoundHook([](const QString &) {});
    SetMessageBoxHook([](QMessageBox &ABox) -> int { qFatal("box: %s", qPrintable(ABox.text())); });
    measure("one by one, 200 ms apart", 200);
    measure("burst", 0);
    return 0;
}
