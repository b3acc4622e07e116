/*
 * Keeps one running copy per user and name, and lets a later copy bring the first one's window
 * forward. tryAcquire takes an exclusive lock on a file in a private folder and, once it holds the
 * lock, listens on a local socket beside that file. A copy that gets HeldByOther can call
 * notifyRunningInstance, whose connection makes the first copy run activateTarget. tryAcquire has
 * to come first in both copies, because it sets the FFolder from which socketPath is built.
 */
#include "SingleInstance.h"

#include "UCmnFunc.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The user's own runtime folder: $XDG_RUNTIME_DIR when it is this user's and closed to
// others, else a private folder in the user's cache. Never a name in a shared folder that
// another user could take first.
QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // A single group or other permission bit rules the folder out: mode 0700 passes, 0750 falls
    // through to the cache folder.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && ForeignFolderReason(runtime).isEmpty()
        && !(QFile::permissions(runtime) & others))
        return runtime;
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Pelloranti-runtime");
    MakeOwnFolder(own);
    return own;
}

} // namespace

TSingleInstance::TSingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
    , FName(name)
{
}

TSingleInstance::~TSingleInstance()
{
    // Closing the descriptor releases the lock. The file itself stays behind, which does no harm:
    // the lock on it counts, not its existence.
    if (FLockFd >= 0)
        ::close(FLockFd);
}

TSingleInstance::TLockResult TSingleInstance::tryAcquire()
{
    try {
        FFolder = runtimeFolder();
    } catch (const EAppError &e) {
        FProblem = e.message();
        return TLockResult::Failed;
    }
    const QString path = FFolder + QLatin1Char('/') + FName + QStringLiteral(".lock");
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and so holding
    // the lock after this process has ended. O_NOFOLLOW makes the open fail if the name is a
    // symbolic link.
    FLockFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600);
    if (FLockFd < 0 || ::flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        if (FLockFd >= 0)
            ::close(FLockFd);
        FLockFd = -1;
        // With LOCK_NB, flock fails with this error instead of waiting while another copy holds
        // the lock; other errors are reported through FProblem.
        if (error == EWOULDBLOCK)
            return TLockResult::HeldByOther;
        FProblem =
            QStringLiteral("Cannot lock %1: %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error)));
        return TLockResult::Failed;
    }
    listen();
    return TLockResult::Acquired;
}

QString TSingleInstance::socketPath() const
{
    return FFolder + QLatin1Char('/') + FName + QStringLiteral(".socket");
}

void TSingleInstance::listen()
{
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left by a killed copy is stale.
    QLocalServer::removeServer(socketPath());
    if (!FServer->listen(socketPath())) {
        // The lock is kept and tryAcquire still returns Acquired; only the activation by later
        // copies is lost.
        FProblem = QStringLiteral("Cannot listen on %1: %2")
                       .arg(QDir::toNativeSeparators(socketPath()), FServer->errorString());
        return;
    }
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        // The connection alone is the signal; the bytes sent are not read here.
        while (QLocalSocket *socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            activateTarget();
        }
    });
}

bool TSingleInstance::notifyRunningInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("show\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

void TSingleInstance::setActivationTarget(QWidget *window)
{
    FTarget = window;
}

void TSingleInstance::activateTarget()
{
    // A connection that arrives before a window has been set is accepted but has no visible
    // effect.
    if (!FTarget)
        return;
    if (FTarget->isMinimized())
        FTarget->showNormal();
    FTarget->show();
    FTarget->raise();
    FTarget->activateWindow();
}
