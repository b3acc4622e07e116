// The worker that runs a reception's mail work off the window's thread: what the work hands
// to the window's thread arrives there in order, failures reach their caller, and a program
// that quits while the work runs neither hangs nor leaves the work without the window's thread.
#include "AppError.h"
#include "ReceptionWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

QString messageOf(const std::function<void()> &AWork)
{
    try {
        AWork();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

TEST(ReceptionWorker, CallsArriveOnTheWindowsThreadInOrderAndFailuresReachTheirCaller)
{
    QObject window;
    TReceptionWorker worker;
    QList<int> arrived;
    bool onWindowThread = true;
    QString failureOnWindowThread;
    const auto note = [&](int ANumber) {
        onWindowThread = onWindowThread && QThread::currentThread() == window.thread();
        arrived << ANumber;
    };

    const QString failure = messageOf([&] {
        worker.Run([&] {
            // Rows handed over without waiting are in the list before a call that waits.
            PostToThreadOf(&window, [&] { note(1); });
            PostToThreadOf(&window, [&] { note(2); });
            const int answer = CallOnThreadOf(&window, [&] {
                note(3);
                return 42;
            });
            EXPECT_EQ(answer, 42);
            failureOnWindowThread = messageOf([&] {
                CallOnThreadOf(&window, [] { throw EAppError(QStringLiteral("window")); });
            });
            throw EAppError(QStringLiteral("work"));
        });
    });

    EXPECT_EQ(arrived, (QList<int>{1, 2, 3}));
    EXPECT_TRUE(onWindowThread);
    EXPECT_EQ(failureOnWindowThread, QStringLiteral("window"));
    EXPECT_EQ(failure, QStringLiteral("work"));
    // The next run may start once this one has ended.
    EXPECT_EQ(messageOf([&] { worker.Run([] {}); }), QString());
}

// Last in this program: a quit ends the event loops of the main thread for good.
TEST(ReceptionWorker, AQuitWhileTheWorkRunsStopsItAndStillServesItsCalls)
{
    QObject window;
    TReceptionWorker worker;
    std::atomic<bool> asked = false;
    bool served = false;
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });

    worker.Run([&] {
        QElapsedTimer waited;
        waited.start();
        while (!QThread::currentThread()->isInterruptionRequested() && waited.elapsed() < 10000)
            QThread::msleep(1);
        asked = QThread::currentThread()->isInterruptionRequested();
        served = CallOnThreadOf(&window, [] { return true; });
    });

    EXPECT_TRUE(asked);
    EXPECT_TRUE(served);
}
