#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <functional>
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

// Runs the mail work of a reception on a thread of its own while the calling thread keeps
// serving its events: its windows paint and take the calls the work hands over. One run at a
// time.
class TReceptionWorker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Returns when AWork has ended, throwing what it threw.
    void Run(const std::function<void()> &AWork);
    // Asks the running work to stop as soon as it can: it sees
    // QThread::isInterruptionRequested(), and a POP3 wait ends with a failure.
    void Interrupt();

private:
    QThread *FThread = nullptr;
};
