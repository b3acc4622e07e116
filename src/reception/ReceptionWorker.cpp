#include "ReceptionWorker.h"

#include "AppError.h"
#include "UCmnLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>

#include <memory>

namespace {

// How long the calling thread may go without serving its events once its event loops were
// told to end.
constexpr int ServeEventsEveryMs = 10;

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

void TReceptionWorker::Run(const std::function<void()> &AWork)
{
    if (FThread)
        throw EAppError(QStringLiteral("A reception is running already"));
    std::exception_ptr failure;
    const std::unique_ptr<QThread> thread(QThread::create([&AWork, &failure] {
        try {
            AWork();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    FThread = thread.get();
    const auto forget = qScopeGuard([this] { FThread = nullptr; });

    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // A quitting application ends every event loop of this thread at once, this one too; the
    // work is stopped then, and still needs this thread for the calls it hands over.
    while (!thread->wait(QDeadlineTimer(ServeEventsEveryMs))) {
        thread->requestInterruption();
        QCoreApplication::processEvents();
    }
    // Everything the work handed over runs before the caller goes on.
    QCoreApplication::sendPostedEvents();
    if (failure)
        std::rethrow_exception(failure);
}

void TReceptionWorker::Interrupt()
{
    if (FThread)
        FThread->requestInterruption();
}
