#pragma once

#include "PageFileInfo.h"
#include "PageSandbox.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

// One page drawing process, the program's own pelloranti-pages, and the program's side of its
// channel. Every page file is parsed and drawn there, never in the program: the process holds
// nothing but the page it was given (PageSandbox: the file comes as an open descriptor; no file
// system, network, other process or terminal; a bounded address space and processor time), and
// the program stops it at PageLimits::HelperDeadlineMs. A page it cannot draw in time, or that
// ends it, shows and prints as the placeholder, with one log line; the next request starts a
// new process. A sandbox layer the system does not offer is logged once per program run.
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

    // Starts the process when none runs, so that the first answer comes sooner. False when the
    // program cannot be started (StartFailure says why).
    bool Start();
    // The process's id; 0 while none runs.
    pid_t Pid() const { return FPid; }
    // Why the last request had no drawing process: the program could not be started, or its
    // process ended before it was ready. Empty when the last request reached one.
    const QString &StartFailure() const { return FStartFailure; }
    // The sandbox layers the process said were in force when it was ready (its hello).
    const TSandboxReach &Reach() const { return FReach; }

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
    bool FReady = false; // its hello came
    TSandboxReach FReach;
    QString FStartError;
    QString FStartFailure;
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

    // Starts one waiting process now, when none waits. False when the drawing program cannot
    // be started: logged once per program run, and said by StartProblem from then on.
    static bool Warm();
    // Why the drawing program could not be started when it was last tried; empty when it was.
    static QString StartProblem();
    // Stops the waiting processes.
    static void StopWaiting();

private:
    std::unique_ptr<TPageHelper> FHelper;
};

// The number of pages a person sees in these files, as the drawing process counts them. None,
// with AReason, when they cannot be counted because no drawing process can be started: the
// files are never taken as one page each then.
std::optional<int> CountPages(const QStringList &AFiles, QString &AReason);
