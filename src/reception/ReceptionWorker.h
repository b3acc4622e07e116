#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Runs AWork on the thread of AContext and returns its result: at once when called there,
// otherwise through that thread's event loop while the calling thread waits. What AWork throws
// is thrown here.
template<typename F>
std::invoke_result_t<F> CallOnThreadOf(QObject *AContext, F AWork)
{
    using TResult = std::invoke_result_t<F>;
    if (QThread::currentThread() == AContext->thread())
        return AWork();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<TResult>) {
        QMetaObject::invokeMethod(
            AContext,
            [&] {
                try {
                    AWork();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        TResult result{};
        QMetaObject::invokeMethod(
            AContext,
            [&] {
                try {
                    result = AWork();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        return result;
    }
}

// Hands AWork to the thread of AContext without waiting for it; it runs there in order with
// the calls of CallOnThreadOf. A failure is logged, as no caller is left to take it.
void PostToThreadOf(QObject *AContext, std::function<void()> AWork);

// Runs the mail work of a reception on a thread of its own while the window's thread keeps
// serving its events: its windows paint and take the calls the work hands over. One run at a
// time; Finished tells its end.
class TReceptionWorker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // A work still running is stopped first (Stop), without Finished: its owner stops it
    // while the objects the work calls are still there.
    ~TReceptionWorker() override;

    // Starts AWork and returns at once. ACallee is the object of this thread that the work
    // hands its calls to. Throws when a work runs already.
    void Start(QObject *ACallee, std::function<void()> AWork);
    bool Running() const { return FThread != nullptr; }
    // Asks the running work to stop as soon as it can: it sees
    // QThread::isInterruptionRequested(), and a mail server wait ends with a failure.
    void Interrupt();
    // For a program that ends during a run: interrupts the work and waits here for its end,
    // running meanwhile only the calls it hands to ACallee, some of which it waits for.
    // Returns what the work threw; Finished does not follow.
    std::exception_ptr Stop();

signals:
    // The work has ended, after every call it handed over; AFailure holds what it threw.
    void Finished(std::exception_ptr AFailure);

private:
    std::unique_ptr<QThread> FThread;
    QPointer<QObject> FCallee;
    std::exception_ptr FFailure; // written by the work's thread before it ends
};
