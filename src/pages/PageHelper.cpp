#include "PageHelper.h"

#include "PageFile.h"
#include "PageLimits.h"
#include "PageProtocol.h"
#include "PlaceholderPage.h"
#include "Trace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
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
#include <cstring>
#include <vector>

extern char **environ;

using namespace PageProtocol;

namespace {

// Idle drawing processes kept for the next request.
constexpr size_t MaxWaiting = 2;
// How long a process that closed its channel may take to end by itself.
constexpr int EndGraceMs = 500;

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

std::atomic<int> &deadlineMs()
{
    static std::atomic<int> value{PageLimits::HelperDeadlineMs};
    return value;
}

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
    if (AStopped)
        return QStringLiteral("its drawing process was stopped");
    if (WIFEXITED(AStatus) && WEXITSTATUS(AStatus) == ExitOutOfMemory)
        return QStringLiteral("it needs more than the %1 MB a drawing process may take")
            .arg(PageLimits::HelperAddressSpaceMb);
    if (WIFSIGNALED(AStatus))
        return QStringLiteral("its drawing process ended with signal %1 (%2)")
            .arg(WTERMSIG(AStatus))
            .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(AStatus))));
    return QStringLiteral("its drawing process ended with status %1").arg(WEXITSTATUS(AStatus));
}

class TPool
{
public:
    ~TPool() { StopWaiting(); }

    std::unique_ptr<TPageHelper> Take()
    {
        const QMutexLocker locker(&FLock);
        if (FWaiting.empty())
            return std::make_unique<TPageHelper>();
        std::unique_ptr<TPageHelper> helper = std::move(FWaiting.back());
        FWaiting.pop_back();
        return helper;
    }

    void Give(std::unique_ptr<TPageHelper> AHelper)
    {
        if (AHelper->Pid() == 0)
            return;
        const QMutexLocker locker(&FLock);
        if (FWaiting.size() < MaxWaiting)
            FWaiting.push_back(std::move(AHelper));
    }

    void Warm()
    {
        const QMutexLocker locker(&FLock);
        if (!FWaiting.empty())
            return;
        auto helper = std::make_unique<TPageHelper>();
        if (helper->Start())
            FWaiting.push_back(std::move(helper));
    }

    void StopWaiting()
    {
        std::vector<std::unique_ptr<TPageHelper>> waiting;
        const QMutexLocker locker(&FLock);
        waiting.swap(FWaiting);
    }

private:
    QMutex FLock;
    std::vector<std::unique_ptr<TPageHelper>> FWaiting;
};

TPool &pool()
{
    static TPool value;
    return value;
}

} // namespace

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
    const QByteArray program = Program().toLocal8Bit();
    QList<QByteArray> arguments{program};
    {
        const QMutexLocker locker(&settings().Lock);
        for (const QString &argument : settings().Arguments)
            arguments << argument.toLocal8Bit();
    }
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        FStartError = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // Its end goes to ChannelFd; placed above it first, so that the move clears close-on-exec.
    const int theirs = fcntl(ends[1], F_DUPFD_CLOEXEC, ChannelFd + 1);
    close(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Whatever a library prints goes where the program's own messages go, never into the
    // channel.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs, ChannelFd);
    pid_t pid = 0;
    const int failed =
        theirs < 0 ? errno : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (theirs >= 0)
        close(theirs);
    if (failed != 0) {
        close(ends[0]);
        FStartError = QString::fromLocal8Bit(strerror(failed));
        return false;
    }
    FPid = pid;
    FChannel = ends[0];
    qCDebug(lcPages) << "drawing process" << pid << "started";
    return true;
}

QString TPageHelper::Stop(bool AWaitForEnd)
{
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
    if (!Start()) {
        AExchange.Failure = QStringLiteral("the page drawing program %1 cannot be started: %2")
                                .arg(Program(), FStartError);
        return false;
    }
    const int limit = deadlineMs();
    QDeadlineTimer deadline(limit);
    QElapsedTimer took;
    took.start();
    const auto traced = qScopeGuard([&] {
        qCDebug(lcPages).noquote()
            << (AExchange.Request.Kind == TRequestKind::Describe ? "describe" : "draw")
            << AExchange.Request.FileName << "page" << AExchange.Request.Page << "in"
            << took.elapsed() << "ms"
            << (AExchange.GivenUp ? QStringLiteral("(given up)") : AExchange.Failure);
    });
    TChannel channel(FChannel);
    QByteArray frame;
    TChannel::TResult result =
        channel.WriteFrame(Encode(AExchange.Request), deadline, AExchange.StillWanted);
    if (result == TChannel::TResult::Ok)
        result = channel.ReadFrame(frame, deadline, AExchange.StillWanted);
    TAnswer &answer = AExchange.Answer;
    bool sound = result == TChannel::TResult::Ok
        && Decode(frame, AExchange.Request.Kind, AExchange.Request.Wanted, answer);
    if (sound) {
        for (const QString &line : std::as_const(answer.Log))
            WritePageLog(line);
    }
    if (sound && answer.Drawn) {
        const QSize size = answer.PictureSize;
        const int bandRows = AExchange.BandRows > 0 ? AExchange.BandRows : size.height();
        for (int top = 0; sound && top < size.height(); top += bandRows) {
            QImage band(size.width(), std::min(bandRows, size.height() - top),
                        answer.PictureFormat);
            if (band.isNull()) {
                sound = false;
                break;
            }
            band.setColorTable(answer.ColorTable);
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
                deadline += receiving.elapsed();
            } catch (...) {
                // The rest of the picture is still in the channel: this process is done.
                Stop(false);
                throw;
            }
        }
    }
    if (sound) {
        if (answer.Retiring)
            Stop(true);
        return true;
    }
    if (result == TChannel::TResult::GivenUp) {
        AExchange.GivenUp = true;
        Stop(false);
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

TPageHelper::TOutcome TPageHelper::DrawInBands(TPageFileInfo &AFile, int APage,
                                               const QSize &AWanted, int ABandRows,
                                               const TBandReceiver &AReceive,
                                               const TStillWanted &AStillWanted)
{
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

void TPageHelperLease::Warm()
{
    pool().Warm();
}

void TPageHelperLease::StopWaiting()
{
    pool().StopWaiting();
}

int CountPages(const QStringList &AFiles)
{
    const TPageHelperLease helper;
    int pages = 0;
    for (const QString &file : AFiles)
        pages += helper->Describe(file).PageCount();
    return pages;
}
