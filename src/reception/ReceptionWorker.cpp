#include "ReceptionWorker.h"

#include "AppError.h"
#include "UCmnLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {

// How long a stopping work may wait for a call it handed over.
constexpr int ServeCallsEveryMs = 10;

} // namespace

void PostToThreadOf(QObject *AContext, std::function<void()> AWork)
{
    QMetaObject::invokeMethod(AContext, [work = std::move(AWork)] {
        try {
            work();
        } catch (const std::exception &e) {
            WriteLog(QStringLiteral("PostToThreadOf:") + QString::fromUtf8(e.what()));
        }
    });
}

TReceptionWorker::~TReceptionWorker()
{
    Stop();
}

void TReceptionWorker::Start(QObject *ACallee, std::function<void()> AWork)
{
    if (FThread)
        throw EAppError(QStringLiteral("A reception is running already"));
    FCallee = ACallee;
    FFailure = nullptr;
    FThread.reset(QThread::create([this, work = std::move(AWork)] {
        try {
            work();
        } catch (...) {
            FFailure = std::current_exception();
        }
    }));
    // Queued to this thread, where it comes after every call the work handed over before.
    connect(
        FThread.get(), &QThread::finished, this,
        [this] {
            if (!FThread)
                return;
            // finished comes just before the thread's very end.
            FThread->wait();
            FThread.reset();
            emit Finished(std::exchange(FFailure, nullptr));
        },
        Qt::QueuedConnection);
    FThread->start();
}

void TReceptionWorker::Interrupt()
{
    if (FThread)
        FThread->requestInterruption();
}

std::exception_ptr TReceptionWorker::Stop()
{
    if (!FThread)
        return nullptr;
    FThread->requestInterruption();
    // Never all of this thread's events: a null receiver would mean every one.
    const auto serveCalls = [this] {
        if (FCallee)
            QCoreApplication::sendPostedEvents(FCallee);
    };
    while (!FThread->wait(QDeadlineTimer(ServeCallsEveryMs)))
        serveCalls();
    serveCalls();
    // The end is told by the return value, not by the queued finished.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    FThread.reset();
    return std::exchange(FFailure, nullptr);
}
