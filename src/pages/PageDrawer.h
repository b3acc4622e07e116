#pragma once

#include "PageFileInfo.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

class QThread;

// Describes and draws pages for the viewer without holding the window: requests go to a
// page drawing process (TPageHelper) from a thread of their own, and answers come back as
// calls on this object's thread. Only the newest request of each kind matters: a request
// replaces the one of its kind not yet begun, and gives up one under way that it makes
// useless (a description for another row, a drawing of another page) once that one has had
// a moment, so that paging never waits behind a page that takes long.
class TPageDrawer : public QObject
{
    Q_OBJECT

public:
    using TFiles = std::vector<std::shared_ptr<TPageFileInfo>>;
    using TDescribed = std::function<void(const TFiles &AFiles)>;
    using TDrawn = std::function<void(const QImage &APicture)>;

    explicit TPageDrawer(QObject *AParent = nullptr);
    ~TPageDrawer() override;

    // Describes AFiles; ADone gets them, in the same order, also when a newer description was
    // asked for meanwhile (what it found out holds still). A description given up, or replaced
    // before it began, never answers.
    void Describe(const QStringList &AFiles, TDescribed ADone);
    // Draws page APage (0-based) of AFile for AWanted; ADone gets the picture, null when the
    // page shows the placeholder (AFile says so by then).
    void Draw(const std::shared_ptr<TPageFileInfo> &AFile, int APage, const QSize &AWanted,
              TDrawn ADone);
    // True while a request is not answered yet.
    bool Busy() const { return FDescribeTicket != 0 || FDrawTicket != 0; }
    // The drawing process of the request under way or last; 0 for none.
    pid_t HelperPid() const { return FHelperPid; }

    // For comparisons in benchmarks: from now on, describe and draw at once on the calling
    // thread, in this process, as the program did before it had a page drawing process.
    static void SetInProcess(bool AInProcess);

private:
    struct TDescribeJob
    {
        quint64 Ticket = 0;
        QStringList Files;
        TDescribed Done; // called on this object's thread only
    };
    struct TDrawJob
    {
        quint64 Ticket = 0;
        std::shared_ptr<TPageFileInfo> Target; // the window's: the thread only hands it back
        TPageFileInfo File; // the thread's copy
        int Page = 0;
        QSize Wanted;
    };

    void Work();
    // Whether the job under ATicket, begun at AStartMs, is still wanted.
    bool StillWanted(quint64 ATicket, qint64 AStartMs) const;
    // Gives up the job under way when it is of AKind, or when AKind is a description.
    void Supersede(bool ADescription, const TPageFileInfo *AFile = nullptr, int APage = -1);

    // This object's thread only.
    quint64 FDescribeTicket = 0; // 0 when nothing is asked
    quint64 FDrawTicket = 0;
    TDrawn FDrawn;
    quint64 FNextTicket = 0;

    // Shared with the thread, under FLock.
    QMutex FLock;
    QWaitCondition FWake;
    std::optional<TDescribeJob> FDescribeJob;
    std::optional<TDrawJob> FDrawJob;
    bool FStopping = false;
    quint64 FRunningTicket = 0;
    bool FRunningDescription = false;
    QString FRunningFile;
    int FRunningPage = -1;
    std::atomic<quint64> FGivenUpTicket{0};
    std::atomic<bool> FStop{false};
    std::atomic<pid_t> FHelperPid{0};

    QThread *FThread = nullptr;
};
