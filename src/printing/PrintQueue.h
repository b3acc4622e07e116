#pragma once

#include "UDmRecipe.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <deque>
#include <functional>

class QThread;

// Prints page files one after the other on a thread of its own (PrintImage, with a
// connection to recipe.db of that thread for the sync before printing), so that the window
// never waits for a page to be drawn or handed to the printing system. The print command and
// the reception's printing both go through one queue: the pages of two prescriptions never
// mix on the printer.
class TPrintQueue : public QObject
{
    Q_OBJECT

public:
    explicit TPrintQueue(QObject *AParent = nullptr);
    // Prints what was handed over, then ends; see Finish.
    ~TPrintQueue() override;

    // Prints AFiles in order on APrinterName. ADone gets, on this object's thread, what
    // printing came to for each file.
    void Print(const QStringList &AFiles, const QString &APrinterName,
               std::function<void(const QList<TPrinted> &APrinted)> ADone);
    // From another thread: prints AFile in turn with the rest, and answers as Print does.
    TPrinted PrintAndWait(const QString &AFile, const QString &APrinterName);
    // True while a Print is not done (its ADone has not run).
    bool Busy() const { return FOutstanding > 0; }
    // Waits until everything handed over is printed and every ADone has run.
    void Finish();

private:
    using TJob = std::function<void(TDmRecipe &AStore)>;
    void Add(TJob AJob);
    void Work();

    int FOutstanding = 0; // this object's thread only

    QMutex FLock;
    QWaitCondition FWake;
    QWaitCondition FIdle;
    std::deque<TJob> FJobs;
    bool FWorking = false;
    bool FStopping = false;
    QThread *FThread = nullptr;
};
