#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QWidget;

// One running copy per user: a lock file held with flock (the kernel frees it however the
// process ends) and a local socket on which a later start asks the first to come forward,
// both in the user's own runtime folder.
class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class TLockResult { Acquired, HeldByOther, Failed };

    explicit TSingleInstance(const QString &name, QObject *parent = nullptr);
    ~TSingleInstance() override;

    TLockResult tryAcquire();
    // What went wrong with the lock (Failed) or the socket; empty when nothing did.
    const QString &problem() const { return FProblem; }
    // From a second start: ask the running copy to show its main window.
    bool notifyRunningInstance() const;
    // In the running copy: the window to bring to the front when asked.
    void setActivationTarget(QWidget *window);

private:
    QString socketPath() const;
    void listen();
    void activateTarget();

    QString FName;
    QString FFolder;
    QString FProblem;
    int FLockFd = -1;
    QLocalServer *FServer = nullptr;
    QPointer<QWidget> FTarget;
};
