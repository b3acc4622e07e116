/*
 * Runs print jobs one at a time on a worker thread that the constructor starts. Callers queue
 * closures in FJobs under FLock; Work takes them in order of arrival and runs them with the lock
 * released, so that adding a job does not wait for a page. Results come back as an event posted to
 * this object's thread (Print) or through a future (PrintAndWait).
 */
#include "PrintQueue.h"

#include "PrintImage.h"

#include <QCoreApplication>
#include <QThread>

#include <future>
#include <memory>
#include <optional>

TPrintQueue::TPrintQueue(QObject *AParent)
    : QObject(AParent)
{
    FThread = QThread::create([this] { Work(); });
    FThread->setObjectName(QStringLiteral("TPrintQueue"));
    FThread->start();
}

TPrintQueue::~TPrintQueue()
{
    {
        // Set under the lock, so that Work cannot test the flag, miss this wake and then sleep for
        // good.
        const QMutexLocker locker(&FLock);
        FStopping = true;
        FWake.wakeAll();
    }
    FThread->wait();
    delete FThread;
}

void TPrintQueue::Add(TJob AJob)
{
    const QMutexLocker locker(&FLock);
    FJobs.push_back(std::move(AJob));
    FWake.wakeAll();
}

void TPrintQueue::Print(const QStringList &AFiles, const QString &APrinterName,
                        std::function<void(const QList<TPrinted> &APrinted)> ADone)
{
    ++FOutstanding;
    Add([this, AFiles, APrinterName, done = std::move(ADone)](TDmRecipe &AStore) {
        QList<TPrinted> printed;
        for (const QString &file : AFiles)
            printed << PrintImage(AStore, file, APrinterName);
        // Runs later on this object's thread, so FOutstanding needs no lock.
        QMetaObject::invokeMethod(this, [this, done, printed] {
            --FOutstanding;
            done(printed);
        });
    });
}

TPrinted TPrintQueue::PrintAndWait(const QString &AFile, const QString &APrinterName)
{
    // Shared because std::function needs a copyable closure and a promise can only be moved.
    auto printed = std::make_shared<std::promise<TPrinted>>();
    std::future<TPrinted> answer = printed->get_future();
    Add([printed, AFile, APrinterName](TDmRecipe &AStore) {
        printed->set_value(PrintImage(AStore, AFile, APrinterName));
    });
    return answer.get();
}

void TPrintQueue::Finish()
{
    {
        QMutexLocker locker(&FLock);
        // An empty FJobs is not enough: the job taken last may still be printing.
        while (FWorking || !FJobs.empty())
            FIdle.wait(&FLock);
    }
    // The answers the thread handed over.
    QCoreApplication::sendPostedEvents(this);
}

void TPrintQueue::Work()
{
    // Opened on the thread that prints (a connection serves only the thread that opened it),
    // at the first print.
    std::optional<TDmRecipe> store;
    for (;;) {
        TJob job;
        {
            QMutexLocker locker(&FLock);
            // Cleared only after the job has returned, so Finish finds its answer already posted.
            FWorking = false;
            FIdle.wakeAll();
            while (FJobs.empty() && !FStopping)
                FWake.wait(&FLock);
            // What was handed over is printed, also when the queue ends.
            if (FJobs.empty())
                return;
            job = std::move(FJobs.front());
            FJobs.pop_front();
            FWorking = true;
        }
        if (!store)
            store.emplace(TDmRecipe::TThreadConnection());
        job(*store);
    }
}
