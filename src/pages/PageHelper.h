#pragma once

#include "PageFileInfo.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <sys/types.h>

// One page drawing process, the program's own pelloranti-pages, and the program's side of its
// channel. Every page file is parsed and drawn there, never in the program: the process has
// a bounded address space and processor time, no network, and the program stops it at
// PageLimits::HelperDeadlineMs. A page it cannot draw in time, or that ends it, shows and
// prints as the placeholder, with one log line; the next request starts a new process.
//
// One thread at a time uses an object; each request blocks that thread until the answer is
// there, the deadline passed or the caller no longer wants it.
class TPageHelper
{
public:
    TPageHelper() = default;
    ~TPageHelper();
    TPageHelper(const TPageHelper &) = delete;
    TPageHelper &operator=(const TPageHelper &) = delete;

    // Starts the process when none runs, so that the first answer comes sooner. False, logged
    // once, when the program cannot be started.
    bool Start();
    // The process's id; 0 while none runs.
    pid_t Pid() const { return FPid; }

    // Asked every few tens of milliseconds during a request; false stops the process and
    // gives the request up without a log line or a change to any page.
    using TStillWanted = std::function<bool()>;

    // The pages of AFileName. A file that could not be described (the process stopped at its
    // deadline or ended) is one unreadable page.
    TPageFileInfo Describe(const QString &AFileName, const TStillWanted &AStillWanted = {});

    enum class TOutcome {
        Drawn, // the picture came
        Placeholder, // the page shows the placeholder (AFile says so from now on)
        GivenUp, // the caller no longer wanted it; nothing changed
    };
    // Receives the rows of a drawn picture of APicture pixels from the top, ABand holding rows
    // ATop onwards.
    using TBandReceiver = std::function<void(const QImage &ABand, int ATop, const QSize &APicture)>;

    // Draws page APage (0-based) of AFile in AFile.RenderSize(APage, AWanted) pixels. What
    // the drawing finds out about the page (it cannot be drawn) goes into AFile.
    TOutcome Draw(TPageFileInfo &AFile, int APage, const QSize &AWanted, QImage &APicture,
                  const TStillWanted &AStillWanted = {});
    // The same, the picture handed over in bands of at most ABandRows rows as they arrive,
    // so that the program never holds a whole page drawn for a printer.
    TOutcome DrawInBands(TPageFileInfo &AFile, int APage, const QSize &AWanted, int ABandRows,
                         const TBandReceiver &AReceive, const TStillWanted &AStillWanted = {});

    // Where the process's program lies: beside the running program unless set (tests and
    // benchmarks run from folders of their own).
    static QString Program();
    static void SetProgram(const QString &APath);
    // Tests: a shorter deadline (0 restores PageLimits::HelperDeadlineMs), and arguments for
    // every process started from now on (a drawing process that crashes on purpose).
    static void SetDeadlineMs(int AMs);
    static void SetArguments(const QStringList &AArguments);

private:
    struct TExchange;
    // One request and its answer; false when the answer did not come (logged unless given
    // up), AFailure then says why.
    bool Exchange(TExchange &AExchange);
    // Ends the process and says how it ended: with SIGKILL, unless AWaitForEnd and it ends by
    // itself within a moment (it closed the channel).
    QString Stop(bool AWaitForEnd);

    pid_t FPid = 0;
    int FChannel = -1;
    QString FStartError;
};

// Started drawing processes waiting for work, shared by the program's threads (viewer,
// printing, reception): each takes one for a while and gives it back.
class TPageHelperLease
{
public:
    TPageHelperLease();
    ~TPageHelperLease();
    TPageHelperLease(const TPageHelperLease &) = delete;
    TPageHelperLease &operator=(const TPageHelperLease &) = delete;

    TPageHelper &operator*() const { return *FHelper; }
    TPageHelper *operator->() const { return FHelper.get(); }

    // Starts one waiting process now, when none waits.
    static void Warm();
    // Stops the waiting processes.
    static void StopWaiting();

private:
    std::unique_ptr<TPageHelper> FHelper;
};

// The number of pages a person sees in these files, as the drawing process counts them.
int CountPages(const QStringList &AFiles);
