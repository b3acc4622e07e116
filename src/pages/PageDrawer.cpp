#include "PageDrawer.h"

#include "PageFile.h"
#include "PageHelper.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// A request under way that a newer one made useless still gets this long: most pages are
// drawn by then, and stopping the process costs a new one.
constexpr qint64 GraceMs = 250;

std::atomic<bool> &inProcess()
{
    static std::atomic<bool> value{false};
    return value;
}

qint64 nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// The file drawn last in this process, for SetInProcess.
TPageFile &inProcessFile(const QString &AFileName)
{
    static std::unique_ptr<TPageFile> file;
    if (!file || file->FileName() != AFileName || !file->Unchanged())
        file = std::make_unique<TPageFile>(AFileName);
    return *file;
}

} // namespace

TPageDrawer::TPageDrawer(QObject *AParent)
    : QObject(AParent)
{
    // A process waits already for the first page.
    TPageHelperLease::Warm();
    FThread = QThread::create([this] { Work(); });
    FThread->setObjectName(QStringLiteral("TPageDrawer"));
    FThread->start();
}

TPageDrawer::~TPageDrawer()
{
    {
        const QMutexLocker locker(&FLock);
        FStopping = true;
        FStop = true;
        FWake.wakeAll();
    }
    FThread->wait();
    delete FThread;
}

void TPageDrawer::SetInProcess(bool AInProcess)
{
    inProcess() = AInProcess;
}

void TPageDrawer::Describe(const QStringList &AFiles, TDescribed ADone)
{
    if (inProcess()) {
        TFiles files;
        for (const QString &name : AFiles)
            files.push_back(std::make_shared<TPageFileInfo>(inProcessFile(name).Info()));
        ADone(files);
        return;
    }
    FDescribeTicket = ++FNextTicket;
    // The pages of another row: a drawing asked for before is of no use.
    FDrawTicket = 0;
    FDrawn = {};
    const QMutexLocker locker(&FLock);
    Supersede(true);
    FDescribeJob = TDescribeJob{FDescribeTicket, AFiles, std::move(ADone)};
    FDrawJob.reset();
    FWake.wakeAll();
}

void TPageDrawer::Draw(const std::shared_ptr<TPageFileInfo> &AFile, int APage, const QSize &AWanted,
                       TDrawn ADone)
{
    if (inProcess()) {
        TPageFile &file = inProcessFile(AFile->FileName());
        const QImage picture = file.Draw(APage, AWanted);
        AFile->SetPage(APage, file.Info().Pages().value(APage));
        ADone(picture);
        return;
    }
    FDrawTicket = ++FNextTicket;
    FDrawn = std::move(ADone);
    const QMutexLocker locker(&FLock);
    Supersede(false, AFile.get(), APage);
    FDrawJob = TDrawJob{FDrawTicket, AFile, *AFile, APage, AWanted};
    FWake.wakeAll();
}

void TPageDrawer::Supersede(bool ADescription, const TPageFileInfo *AFile, int APage)
{
    if (FRunningTicket == 0)
        return;
    // A drawing of the same page, only larger, is still worth its answer.
    const bool samePage = !ADescription && !FRunningDescription && FRunningFile == AFile->FileName()
        && FRunningPage == APage;
    if ((ADescription || !FRunningDescription) && !samePage)
        FGivenUpTicket = FRunningTicket;
}

bool TPageDrawer::StillWanted(quint64 ATicket, qint64 AStartMs) const
{
    return !FStop && (ATicket > FGivenUpTicket || nowMs() - AStartMs < GraceMs);
}

void TPageDrawer::Work()
{
    const TPageHelperLease helper;
    for (;;) {
        std::optional<TDescribeJob> describe;
        std::optional<TDrawJob> draw;
        {
            const QMutexLocker locker(&FLock);
            while (!FStopping && !FDescribeJob && !FDrawJob)
                FWake.wait(&FLock);
            if (FStopping)
                return;
            // A new row's pages first: the drawing asked before them is of the row left.
            if (FDescribeJob)
                std::swap(describe, FDescribeJob);
            else
                std::swap(draw, FDrawJob);
            FRunningTicket = describe ? describe->Ticket : draw->Ticket;
            FRunningDescription = bool(describe);
            FRunningFile = draw ? draw->File.FileName() : QString();
            FRunningPage = draw ? draw->Page : -1;
        }
        helper->Start();
        FHelperPid = helper->Pid();
        const qint64 start = nowMs();
        const quint64 ticket = FRunningTicket;
        const auto stillWanted = [this, ticket, start] {
            return StillWanted(ticket, start);
        };
        if (describe) {
            TFiles files;
            for (const QString &name : std::as_const(describe->Files)) {
                files.push_back(
                    std::make_shared<TPageFileInfo>(helper->Describe(name, stillWanted)));
                if (!stillWanted())
                    break;
            }
            if (stillWanted())
                QMetaObject::invokeMethod(this,
                                          [this, ticket, files, done = std::move(describe->Done)] {
                                              if (ticket == FDescribeTicket)
                                                  FDescribeTicket = 0;
                                              done(files);
                                          });
        } else {
            QImage picture;
            if (helper->Draw(draw->File, draw->Page, draw->Wanted, picture, stillWanted)
                != TPageHelper::TOutcome::GivenUp) {
                const TPageInfo page = draw->File.Pages().value(draw->Page);
                QMetaObject::invokeMethod(this,
                                          [this, ticket, page, picture, at = draw->Page,
                                           target = std::move(draw->Target)] {
                                              // What the drawing found out holds also when a newer
                                              // one was asked for.
                                              target->SetPage(at, page);
                                              if (ticket != FDrawTicket)
                                                  return;
                                              FDrawTicket = 0;
                                              std::exchange(FDrawn, {})(picture);
                                          });
            }
        }
        const QMutexLocker locker(&FLock);
        FRunningTicket = 0;
    }
}
