// The worker that runs a reception's mail work off the window's thread: what the work hands
// to the window's thread arrives there in order and before the end, failures reach the end,
// and a program that stops the work while it runs neither hangs nor leaves the work without
// the window's thread.
#include "AppError.h"
#include "ReceptionWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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

// Starts AWork and serves this thread's events until the worker tells its end; what the work
// threw, as a message.
QString runToEnd(TReceptionWorker &AWorker, QObject &ACallee, const std::function<void()> &AWork)
{
    QString failure = QStringLiteral("(no end)");
    QEventLoop loop;
    const auto connection = QObject::connect(&AWorker, &TReceptionWorker::Finished, &loop,
                                             [&](const std::exception_ptr &AFailure) {
                                                 failure = messageOf([&] {
                                                     if (AFailure)
                                                         std::rethrow_exception(AFailure);
                                                 });
                                                 loop.quit();
                                             });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    AWorker.Start(&ACallee, AWork);
    loop.exec();
    QObject::disconnect(connection);
    return failure;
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

    const QString failure = runToEnd(worker, window, [&] {
        // Rows handed over without waiting are in the list before a call that waits.
        PostToThreadOf(&window, [&] { note(1); });
        PostToThreadOf(&window, [&] { note(2); });
        const int answer = CallOnThreadOf(&window, [&] {
            note(3);
            return 42;
        });
        EXPECT_EQ(answer, 42);
        failureOnWindowThread = messageOf(
            [&] { CallOnThreadOf(&window, [] { throw EAppError(QStringLiteral("window")); }); });
        // Handed over last, and still before the end.
        PostToThreadOf(&window, [&] { note(4); });
        throw EAppError(QStringLiteral("work"));
    });

    EXPECT_EQ(arrived, (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(onWindowThread);
    EXPECT_EQ(failureOnWindowThread, QStringLiteral("window"));
    EXPECT_EQ(failure, QStringLiteral("work"));
    EXPECT_FALSE(worker.Running());
    // The next run may start once this one has ended.
    EXPECT_EQ(runToEnd(worker, window, [] {}), QString());
}

TEST(ReceptionWorker, StopWhileTheWorkRunsInterruptsItStillServesItsCallsAndTellsNoEnd)
{
    QObject window;
    TReceptionWorker worker;
    int ends = 0;
    QObject::connect(&worker, &TReceptionWorker::Finished, &window, [&ends] { ++ends; });
    std::atomic<bool> asked = false;
    bool served = false;

    worker.Start(&window, [&] {
        QElapsedTimer waited;
        waited.start();
        while (!QThread::currentThread()->isInterruptionRequested() && waited.elapsed() < 10000)
            QThread::msleep(1);
        asked = QThread::currentThread()->isInterruptionRequested();
        served = CallOnThreadOf(&window, [] { return true; });
        throw EAppError(QStringLiteral("stopped"));
    });
    const QString failure = messageOf([&] {
        if (const std::exception_ptr thrown = worker.Stop())
            std::rethrow_exception(thrown);
    });

    EXPECT_TRUE(asked);
    EXPECT_TRUE(served);
    EXPECT_EQ(failure, QStringLiteral("stopped"));
    EXPECT_FALSE(worker.Running());
    // The end was returned; the thread's own end is not told again later.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ends, 0);
}
