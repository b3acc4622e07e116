/*
 * Runs page requests in separate drawing processes. A lease takes a helper from a shared pool;
 * Describe and DrawInBands build an exchange, and Exchange starts a process if none runs, sends
 * the request with the open file, then reads the hello of a new process, the answer and the raw
 * pixel rows, under one deadline. A failed or abandoned exchange stops the process, so a helper
 * returning to the pool either has a live process in step with the channel or has none and is
 * dropped. Settings, deadline and pool are shared between threads behind locks or an atomic; a
 * helper itself has no lock.
 */
#include "PageHelper.h"

#include "PageFile.h"
#include "PageLimits.h"
#include "PageProtocol.h"
#include "PageSandbox.h"
#include "PlaceholderPage.h"
#include "Trace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace PageProtocol;

namespace {

// Idle drawing processes kept for the next request.
constexpr size_t MaxWaiting = 2;
// How long a process that closed its channel may take to end by itself.
constexpr int EndGraceMs = 500;

// What Start reads for each new process. Lock guards both values, and a process already running
// keeps what it was started with.
struct TSettings
{
    QMutex Lock;
    QString Program;
    QStringList Arguments;
};

TSettings &settings()
{
    static TSettings value;
    return value;
}

// Atomic, because a test may set it while another thread is in a request; Exchange reads it once,
// so its timer and its log text agree on the same limit.
std::atomic<int> &deadlineMs()
{
    static std::atomic<int> value{PageLimits::HelperDeadlineMs};
    return value;
}

// APage counts from 0 and the log from 1: page 2 of a three-page file gives "page 3: ". The page
// is left out for -1, which means the whole file, and for a file of one page.
QString pageFailureLine(const TPageFileInfo &AFile, int APage, const QString &AReason)
{
    return QStringLiteral("TPageFile:") + AFile.FileName() + QStringLiteral(": ")
        + (APage >= 0 && AFile.PageCount() > 1 ? QStringLiteral("page %1: ").arg(APage + 1)
                                               : QString())
        + AReason;
}

// Why a process that ended, with its wait status, ended.
QString endOf(int AStatus, bool AStopped)
{
    // Asked first: the status of a process killed by Stop would otherwise read as signal 9, as if
    // it had crashed by itself.
    if (AStopped)
        return QStringLiteral("its drawing process was stopped");
    // The drawing process leaves with this status from its own malloc when the address space limit
    // refuses an allocation, so memory shortage can be told from other exits.
    if (WIFEXITED(AStatus) && WEXITSTATUS(AStatus) == ExitOutOfMemory)
        return QStringLiteral("it needs more than the %1 MB a drawing process may take")
            .arg(PageLimits::HelperAddressSpaceMb);
    if (WIFSIGNALED(AStatus))
        return QStringLiteral("its drawing process ended with signal %1 (%2)")
            .arg(WTERMSIG(AStatus))
            .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(AStatus))));
    return QStringLiteral("its drawing process ended with status %1").arg(WEXITSTATUS(AStatus));
}

// Every drawing process is started from this one thread, which lives as long as the program:
// a process's parent-death signal comes when the thread that started it ends, and the threads
// that ask for pages (a reception, a print) come and go.
class TSpawner
{
public:
    static TSpawner &Instance()
    {
        // Never destroyed: its thread waits until the program ends.
        static TSpawner *value = new TSpawner;
        return *value;
    }

    // Runs ASpawn on the spawner's thread and blocks until its result is there, so the job may
    // capture the caller's locals by reference.
    int Spawn(const std::function<int()> &ASpawn)
    {
        // There is one slot for job and result: a second caller let in before the first has read
        // FResult would overwrite both.
        const std::lock_guard<std::mutex> oneAtATime(FCall);
        std::unique_lock<std::mutex> locker(FLock);
        FJob = ASpawn;
        FDone = false;
        FWake.notify_all();
        // The wait releases FLock, which Run needs to pick up the job. FDone was cleared under the
        // same lock, so an earlier job's result cannot end this wait.
        FWake.wait(locker, [this] { return FDone; });
        return FResult;
    }

private:
    TSpawner()
    {
        // The members are initialised before the constructor's body runs, so the thread finds them
        // ready. It is detached because Run does not return.
        std::thread([this] { Run(); }).detach();
    }

    void Run()
    {
        std::unique_lock<std::mutex> locker(FLock);
        for (;;) {
            FWake.wait(locker, [this] { return bool(FJob); });
            // Taking the job out empties FJob, so the next round waits instead of running it
            // again. The job then runs without FLock, which is taken again to publish the result.
            const std::function<int()> job = std::exchange(FJob, {});
            locker.unlock();
            const int result = job();
            locker.lock();
            FResult = result;
            FDone = true;
            FWake.notify_all();
        }
    }

    std::mutex FCall;
    std::mutex FLock;
    // Serves both directions, new job and finished job, hence notify_all and a condition checked
    // at each wait.
    std::condition_variable FWake;
    std::function<int()> FJob;
    bool FDone = false;
    int FResult = 0;
};

// The drawing process's environment: a UTF-8 locale for Qt, where Qt's plugins are when the
// program was told; nothing of the clerk's (no HOME, DISPLAY or XDG_ folders).
QList<QByteArray> helperEnvironment()
{
    QList<QByteArray> environment{QByteArrayLiteral("LANG=C.UTF-8")};
    if (const QByteArray plugins = qgetenv("QT_PLUGIN_PATH"); !plugins.isEmpty())
        environment << QByteArrayLiteral("QT_PLUGIN_PATH=") + plugins;
    return environment;
}

// The sandbox layers a drawing process reported missing, logged once per program run for each
// set of them (they are the system's, the same for every process).
void noteReach(const TSandboxReach &AReach)
{
    const QStringList missing = AReach.Missing();
    if (missing.isEmpty())
        return;
    static QMutex lock;
    static std::set<quint32> logged;
    {
        // Held only for the set, not while the line is written. An insert that finds the same bits
        // already there means this set of layers was logged before.
        const QMutexLocker locker(&lock);
        if (!logged.insert(AReach.Bits()).second)
            return;
    }
    WritePageLog(QStringLiteral("TPageHelper:the page drawing process runs without: %1; "
                                "pages are drawn all the same")
                     .arg(missing.join(QStringLiteral(", "))));
}

// The page file for the drawing process, opened here: it opens no file itself. -1 when it
// cannot be opened (the process then says it cannot be read).
int openForDrawing(const QString &AFileName)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, O_NOCTTY keeps a
    // terminal from becoming the program's own, and O_CLOEXEC keeps the descriptor out of
    // processes started meanwhile.
    return ::open(QFile::encodeName(AFileName).constData(),
                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// Keeps idle helpers that have a process. FLock guards all fields; a helper handed out by Take
// belongs to the caller alone until Give.
class TPool
{
public:
    ~TPool() { StopWaiting(); }

    std::unique_ptr<TPageHelper> Take()
    {
        const QMutexLocker locker(&FLock);
        // With none waiting the caller gets a helper without a process, which its first request
        // starts. Otherwise the one given back last goes out first.
        if (FWaiting.empty())
            return std::make_unique<TPageHelper>();
        std::unique_ptr<TPageHelper> helper = std::move(FWaiting.back());
        FWaiting.pop_back();
        return helper;
    }

    void Give(std::unique_ptr<TPageHelper> AHelper)
    {
        // A request that failed, was given up or met a retiring process has left the helper
        // without one, and there is nothing worth keeping.
        if (AHelper->Pid() == 0)
            return;
        const QMutexLocker locker(&FLock);
        // With MaxWaiting helpers already there, AHelper stays with the parameter, whose
        // destruction stops the process after the lock is released.
        if (FWaiting.size() < MaxWaiting)
            FWaiting.push_back(std::move(AHelper));
    }

    bool Warm()
    {
        // Held through Start, so two threads warming at once do not both start a process. True
        // means the process was spawned; its hello is read only in the first request.
        const QMutexLocker locker(&FLock);
        if (!FWaiting.empty())
            return true;
        auto helper = std::make_unique<TPageHelper>();
        if (helper->Start()) {
            FWaiting.push_back(std::move(helper));
            FProblem.clear();
            return true;
        }
        FProblem = helper->StartFailure();
        // Later failures still renew FProblem but write no further line. A success clears FProblem
        // and leaves this flag set.
        if (!FProblemLogged) {
            FProblemLogged = true;
            WritePageLog(QStringLiteral("TPageHelper:") + FProblem
                         + QStringLiteral("; pages show and print as placeholders, and mails "
                                          "whose PDF or TIFF pages cannot be counted stay on "
                                          "the server"));
        }
        return false;
    }

    QString Problem()
    {
        const QMutexLocker locker(&FLock);
        return FProblem;
    }

    void StopWaiting()
    {
        // Declared before the locker and so destroyed after it: the processes are stopped once the
        // pool is unlocked, and other threads need not wait for that.
        std::vector<std::unique_ptr<TPageHelper>> waiting;
        const QMutexLocker locker(&FLock);
        waiting.swap(FWaiting);
    }

private:
    QMutex FLock;
    std::vector<std::unique_ptr<TPageHelper>> FWaiting;
    QString FProblem;
    bool FProblemLogged = false;
};

TPool &pool()
{
    static TPool value;
    return value;
}

} // namespace

// The state of one request, living on the stack of Describe or DrawInBands. StillWanted and
// Receive refer to the caller's objects, which must outlive the call to Exchange.
struct TPageHelper::TExchange
{
    TExchange(TRequest ARequest, const TStillWanted &AStillWanted, int ABandRows = 0,
              const TBandReceiver *AReceive = nullptr)
        : Request(std::move(ARequest))
        , StillWanted(AStillWanted)
        , BandRows(ABandRows)
        , Receive(AReceive)
    {
    }

    TRequest Request;
    const TStillWanted &StillWanted;
    int BandRows; // 0: the whole picture at once
    const TBandReceiver *Receive;
    TAnswer Answer;
    // Why no answer came, worded for the log. It stays empty when GivenUp is set, and the callers
    // then log nothing.
    QString Failure;
    bool GivenUp = false;
};

TPageHelper::~TPageHelper()
{
    Stop(false);
}

QString TPageHelper::Program()
{
    const QMutexLocker locker(&settings().Lock);
    if (!settings().Program.isEmpty())
        return settings().Program;
    // Needs the application object to exist, as applicationDirPath does. Setting an empty path
    // brings this default back.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/pelloranti-pages");
}

void TPageHelper::SetProgram(const QString &APath)
{
    const QMutexLocker locker(&settings().Lock);
    settings().Program = APath;
}

void TPageHelper::SetDeadlineMs(int AMs)
{
    deadlineMs() = AMs > 0 ? AMs : PageLimits::HelperDeadlineMs;
}

void TPageHelper::SetArguments(const QStringList &AArguments)
{
    const QMutexLocker locker(&settings().Lock);
    settings().Arguments = AArguments;
}

bool TPageHelper::Start()
{
    if (FPid > 0)
        return true;
    // Stop leaves the flag as it was, so it is reset here: the next Exchange must expect a hello
    // before the first answer.
    FReady = false;
    // Program takes the settings lock itself, so it is called before the block below; called
    // inside it, the non-recursive mutex would deadlock.
    const QByteArray program = Program().toLocal8Bit();
    QList<QByteArray> arguments{program};
    {
        const QMutexLocker locker(&settings().Lock);
        for (const QString &argument : settings().Arguments)
            arguments << argument.toLocal8Bit();
    }
    // The pointers lead into the byte arrays of arguments, which must stay alive and unchanged
    // until the spawn has returned. The same holds for environment and envp.
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QList<QByteArray> environment = helperEnvironment();
    std::vector<char *> envp;
    for (QByteArray &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    const auto failedWith = [this](int AError) {
        FStartError = QString::fromLocal8Bit(strerror(AError));
        FStartFailure = QStringLiteral("the page drawing program %1 cannot be started: %2")
                            .arg(Program(), FStartError);
        return false;
    };
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return failedWith(errno);
    // Its end goes to ChannelFd; placed above it first, so that the move clears close-on-exec.
    const int theirs = fcntl(ends[1], F_DUPFD_CLOEXEC, ChannelFd + 1);
    // The duplicate replaces this descriptor. A copy left open here would keep the channel from
    // reporting its end when the process dies.
    close(ends[1]);
    // Nothing of the program's: its standard streams on /dev/null (a library's messages never
    // reach the program's terminal, nor the channel), no other descriptor, the root folder as
    // its working folder, a session of its own without a terminal, no blocked or ignored signal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs, ChannelFd);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
#if __GLIBC_PREREQ(2, 34)
    // Where glibc lacks this action, only descriptors marked close-on-exec are kept from the
    // process.
    posix_spawn_file_actions_addclosefrom_np(&actions, ChannelFd + 1);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigfillset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, which matters here because
    // errno belongs to the thread and the call runs on the spawner's.
    const int failed = theirs < 0 ? errno : TSpawner::Instance().Spawn([&] {
        return posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    });
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The process has its own copy by now. With this one closed, its death closes the far end,
    // which Exchange sees as Closed rather than waiting for the deadline.
    if (theirs >= 0)
        close(theirs);
    if (failed != 0) {
        close(ends[0]);
        return failedWith(failed);
    }
    FPid = pid;
    FChannel = ends[0];
    qCDebug(lcPages) << "drawing process" << pid << "started";
    return true;
}

QString TPageHelper::Stop(bool AWaitForEnd)
{
    // Closed before the wait, since an idle drawing process ends by itself when its channel does.
    if (FChannel >= 0)
        close(FChannel);
    FChannel = -1;
    if (FPid <= 0)
        return {};
    int status = 0;
    bool stopped = false;
    // A process that closed its end of the channel is ending by itself: a short wait tells how.
    QDeadlineTimer grace(AWaitForEnd ? EndGraceMs : 0);
    pid_t ended = 0;
    while ((ended = waitpid(FPid, &status, WNOHANG)) == 0 && !grace.hasExpired())
        QThread::msleep(2);
    if (ended == 0) {
        kill(FPid, SIGKILL);
        // Blocks until the killed process is reaped, so that no zombie remains and its id is not
        // reused while FPid still holds it.
        waitpid(FPid, &status, 0);
        stopped = true;
    }
    const QString end = endOf(status, stopped);
    qCDebug(lcPages).noquote() << "drawing process" << FPid << "ended:" << end;
    FPid = 0;
    return end;
}

bool TPageHelper::Exchange(TExchange &AExchange)
{
    FStartFailure.clear();
    if (!Start()) {
        AExchange.Failure = FStartFailure;
        return false;
    }
    const int limit = deadlineMs();
    // One deadline spans start-up, request, answer and all bands, so a new process has to warm up
    // within the same time.
    QDeadlineTimer deadline(limit);
    QElapsedTimer took;
    took.start();
    // Runs on every way out, also when the receiver throws, and so reports the final Failure or
    // GivenUp.
    const auto traced = qScopeGuard([&] {
        qCDebug(lcPages).noquote()
            << (AExchange.Request.Kind == TRequestKind::Describe ? "describe" : "draw")
            << AExchange.Request.FileName << "page" << AExchange.Request.Page << "in"
            << took.elapsed() << "ms"
            << (AExchange.GivenUp ? QStringLiteral("(given up)") : AExchange.Failure);
    });
    TChannel channel(FChannel);
    QByteArray frame;
    // The file goes with the request, open: the process opens none itself.
    const int file = openForDrawing(AExchange.Request.FileName);
    // Sent before the hello is read: the request waits in the socket while a new process gets
    // ready, and is the first thing it then reads.
    TChannel::TResult result =
        channel.WriteFrame(Encode(AExchange.Request), deadline, AExchange.StillWanted, file);
    if (file >= 0)
        close(file);
    // A new process says first which sandbox layers are in force, once it is ready.
    const bool starting = !FReady;
    // Kept apart from result: result tells how the channel fared, sound whether the content could
    // be used. Not sound with result Ok leads to the last branch below, an answer that cannot be
    // read.
    bool sound = true;
    if (result == TChannel::TResult::Ok && starting) {
        result = channel.ReadFrame(frame, deadline, AExchange.StillWanted);
        THello hello;
        sound = result != TChannel::TResult::Ok || Decode(frame, hello);
        if (result == TChannel::TResult::Ok && sound) {
            FReady = true;
            FReach = TSandboxReach::FromBits(hello.Layers, hello.LandlockAbi);
            noteReach(FReach);
        }
    }
    if (sound && result == TChannel::TResult::Ok)
        result = channel.ReadFrame(frame, deadline, AExchange.StillWanted);
    TAnswer &answer = AExchange.Answer;
    sound = sound && result == TChannel::TResult::Ok
        && Decode(frame, AExchange.Request.Kind, AExchange.Request.Wanted, answer);
    if (sound) {
        for (const QString &line : std::as_const(answer.Log))
            WritePageLog(line);
    }
    if (sound && answer.Drawn) {
        const QSize size = answer.PictureSize;
        // With 1000 rows and bands of 300, top runs 0, 300, 600, 900 and the last band has 100
        // rows. Without a band size one band holds the whole picture.
        const int bandRows = AExchange.BandRows > 0 ? AExchange.BandRows : size.height();
        for (int top = 0; sound && top < size.height(); top += bandRows) {
            QImage band(size.width(), std::min(bandRows, size.height() - top),
                        answer.PictureFormat);
            if (band.isNull()) {
                sound = false;
                break;
            }
            band.setColorTable(answer.ColorTable);
            // The pixels follow the answer as bare bytes without frames, so the band must have the
            // sender's width and format for its rows to fall into place.
            result = channel.Read(reinterpret_cast<char *>(band.bits()), band.sizeInBytes(),
                                  deadline, AExchange.StillWanted);
            sound = result == TChannel::TResult::Ok;
            if (!sound)
                break;
            // The deadline bounds the drawing process, not what the program does with a band
            // (a printer's engine may take its time): it moves on by that time.
            QElapsedTimer receiving;
            receiving.start();
            try {
                (*AExchange.Receive)(band, top, size);
                // Gives the receiver's time back: with a limit of 200 ms, a receiver that takes 50
                // ms moves the deadline to 250 ms after the start.
                deadline += receiving.elapsed();
            } catch (...) {
                // The rest of the picture is still in the channel: this process is done.
                Stop(false);
                throw;
            }
        }
    }
    if (sound) {
        // A retiring process exits after this answer, so it is given the moment to do so and be
        // reaped. The next request finds no process and starts one.
        if (answer.Retiring)
            Stop(true);
        return true;
    }
    if (result == TChannel::TResult::GivenUp) {
        AExchange.GivenUp = true;
        // Stopped even though it may be working properly: its late answer would otherwise be read
        // as the answer to the next request.
        Stop(false);
    } else if (!FReady && result != TChannel::TResult::Ok) {
        // No drawing process came up: nothing was drawn, and nothing of the file is known.
        QString end = Stop(result != TChannel::TResult::TimedOut);
        if (result == TChannel::TResult::TimedOut)
            end = QStringLiteral("it was not ready within %1 ms").arg(limit);
        FStartFailure = QStringLiteral("the page drawing program %1 ended before it was ready: %2")
                            .arg(Program(), end);
        AExchange.Failure = FStartFailure;
    } else if (result == TChannel::TResult::TimedOut) {
        Stop(false);
        AExchange.Failure =
            QStringLiteral("took longer than %1 ms; its drawing process was stopped").arg(limit);
    } else if (result == TChannel::TResult::Closed) {
        AExchange.Failure = Stop(true);
    } else {
        Stop(false);
        AExchange.Failure =
            QStringLiteral("its drawing process gave an answer that cannot be read");
    }
    return false;
}

// On failure the result still has one page, so callers that count or show pages have something to
// work with. When given up, the file stays as constructed.
TPageFileInfo TPageHelper::Describe(const QString &AFileName, const TStillWanted &AStillWanted)
{
    TPageFileInfo file(AFileName);
    TExchange exchange({TRequestKind::Describe, AFileName, 0, {}}, AStillWanted);
    if (Exchange(exchange)) {
        file.SetFormat(exchange.Answer.File.Format());
        file.SetPages(exchange.Answer.File.Pages());
    } else if (!exchange.GivenUp) {
        file.SetPages({{TPageState::Unreadable, PlaceholderPageSize()}});
        WritePageLog(pageFailureLine(file, -1, exchange.Failure));
    }
    return file;
}

// Bands may already have reached AReceive when the outcome is Placeholder or GivenUp, because the
// channel can fail between two bands; the receiver must not take a first band as a promise of the
// rest.
TPageHelper::TOutcome TPageHelper::DrawInBands(TPageFileInfo &AFile, int APage,
                                               const QSize &AWanted, int ABandRows,
                                               const TBandReceiver &AReceive,
                                               const TStillWanted &AStillWanted)
{
    // A page already known not to be drawable costs no request and no second log line.
    if (AFile.State(APage) != TPageState::Shown)
        return TOutcome::Placeholder;
    TExchange exchange(
        {TRequestKind::Draw, AFile.FileName(), APage, AFile.RenderSize(APage, AWanted)},
        AStillWanted, ABandRows, &AReceive);
    if (Exchange(exchange)) {
        AFile.SetPage(APage, exchange.Answer.Page);
        if (exchange.Answer.Drawn)
            return TOutcome::Drawn;
        // Not drawn, yet drawable: the file changed since it was described.
        if (AFile.FailPage(APage, TPageState::Unreadable))
            WritePageLog(pageFailureLine(AFile, APage, QStringLiteral("it cannot be drawn")));
        return TOutcome::Placeholder;
    }
    if (exchange.GivenUp)
        return TOutcome::GivenUp;
    if (AFile.FailPage(APage, TPageState::Unreadable))
        WritePageLog(pageFailureLine(AFile, APage, exchange.Failure));
    return TOutcome::Placeholder;
}

TPageHelper::TOutcome TPageHelper::Draw(TPageFileInfo &AFile, int APage, const QSize &AWanted,
                                        QImage &APicture, const TStillWanted &AStillWanted)
{
    // Zero band rows make Exchange deliver a single band, which is the whole picture. APicture is
    // left untouched unless that band arrives.
    return DrawInBands(
        AFile, APage, AWanted, 0,
        [&APicture](const QImage &ABand, int, const QSize &) { APicture = ABand; }, AStillWanted);
}

TPageHelperLease::TPageHelperLease()
    : FHelper(pool().Take())
{
}

TPageHelperLease::~TPageHelperLease()
{
    pool().Give(std::move(FHelper));
}

bool TPageHelperLease::Warm()
{
    return pool().Warm();
}

QString TPageHelperLease::StartProblem()
{
    return pool().Problem();
}

void TPageHelperLease::StopWaiting()
{
    pool().StopWaiting();
}

// An unreadable file counts as one page, so files of 3 pages and an unreadable one give 4. An
// empty list gives 0 without starting a process.
std::optional<int> CountPages(const QStringList &AFiles, QString &AReason)
{
    const TPageHelperLease helper;
    int pages = 0;
    for (const QString &file : AFiles) {
        const int count = helper->Describe(file).PageCount();
        // Asked after each file, since Describe returns one unreadable page in this case too and
        // its count alone would not show the difference. Each request clears the text first, so it
        // concerns this file.
        if (!helper->StartFailure().isEmpty()) {
            AReason = helper->StartFailure();
            return std::nullopt;
        }
        pages += count;
    }
    return pages;
}
