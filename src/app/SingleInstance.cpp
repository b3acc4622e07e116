#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString runtimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

QString serverName(const QString &name)
{
    return QStringLiteral("%1-%2").arg(name).arg(::getuid());
}

} // namespace

TSingleInstance::TSingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
    , FName(name)
{
}

TSingleInstance::~TSingleInstance()
{
    if (FLockFd >= 0)
        ::close(FLockFd);
}

TSingleInstance::TLockResult TSingleInstance::tryAcquire()
{
    const QByteArray path =
        QFile::encodeName(runtimeFolder() + QLatin1Char('/') + FName + QStringLiteral(".lock"));
    FLockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FLockFd < 0)
        return TLockResult::Failed;
    if (::flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(FLockFd);
        FLockFd = -1;
        return busy ? TLockResult::HeldByOther : TLockResult::Failed;
    }
    listen();
    return TLockResult::Acquired;
}

void TSingleInstance::listen()
{
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left by a killed copy is stale.
    QLocalServer::removeServer(serverName(FName));
    if (!FServer->listen(serverName(FName)))
        return;
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            activateTarget();
        }
    });
}

bool TSingleInstance::notifyRunningInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(serverName(FName));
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
    if (!FTarget)
        return;
    if (FTarget->isMinimized())
        FTarget->showNormal();
    FTarget->show();
    FTarget->raise();
    FTarget->activateWindow();
}
