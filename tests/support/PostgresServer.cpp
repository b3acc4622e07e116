#include "PostgresServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// The account that owns the cluster: initdb and the server refuse to run as root.
struct TOwner
{
    uid_t Uid = 0;
    gid_t Gid = 0;
    bool Switch = false;
};

TOwner clusterOwner()
{
    if (::geteuid() != 0)
        return {::geteuid(), ::getegid(), false};
    const passwd *account = ::getpwnam("postgres");
    if (!account)
        return {};
    return {account->pw_uid, account->pw_gid, true};
}

QString binary(const QString &AName)
{
    const QString path = QStringLiteral("/usr/lib/postgresql/15/bin/") + AName;
    return QFile::exists(path) ? path : QString();
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QByteArray readFile(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::unique_ptr<TPostgresServer> &sharedServer()
{
    static std::unique_ptr<TPostgresServer> server;
    return server;
}

} // namespace

TPostgresServer *TPostgresServer::shared(QString *AWhyNot)
{
    static QString whyNot;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::unique_ptr<TPostgresServer> server(new TPostgresServer);
        whyNot = server->start();
        if (whyNot.isEmpty())
            sharedServer() = std::move(server);
    }
    if (AWhyNot)
        *AWhyNot = whyNot;
    return sharedServer().get();
}

TPostgresServer::~TPostgresServer()
{
    stop();
}

QString TPostgresServer::connectionString(const QString &ADatabase, bool ATcp) const
{
    const QString host = ATcp ? QStringLiteral("127.0.0.1") : FDir.path();
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
        .arg(host)
        .arg(FPort)
        .arg(ADatabase, user());
}

QString TPostgresServer::start()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return QStringLiteral("Qt's PostgreSQL driver is not installed (libqt6sql6-psql)");
    const QString initdb = binary(QStringLiteral("initdb"));
    if (initdb.isEmpty() || binary(QStringLiteral("postgres")).isEmpty())
        return QStringLiteral("PostgreSQL 15 is not installed (postgresql-15)");
    if (!FDir.isValid())
        return QStringLiteral("no temporary folder: ") + FDir.errorString();
    const TOwner owner = clusterOwner();
    if (owner.Uid == 0)
        return QStringLiteral("no postgres account to own the cluster");
    if (::chown(QFile::encodeName(FDir.path()).constData(), owner.Uid, owner.Gid) != 0)
        return QStringLiteral("cannot give ") + FDir.path() + QStringLiteral(" to postgres");

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (owner.Switch) {
        process.setChildProcessModifier([owner] {
            if (::setgid(owner.Gid) != 0 || ::setuid(owner.Uid) != 0)
                ::_exit(126);
        });
    }
    // No syncs: a test cluster need not survive a power cut, and syncs make initdb slow.
    process.start(initdb,
                  {QStringLiteral("-D"), FDir.filePath(QStringLiteral("data")),
                   QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"), user(),
                   QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                   QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QStringLiteral("initdb failed: ")
            + QString::fromLocal8Bit(process.readAll()).trimmed() + process.errorString();

    QString problem;
    // A port taken between the probe and the start costs one more try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FPort = freeLoopbackPort();
        problem = launch();
        if (problem.isEmpty())
            return {};
    }
    return problem;
}

QString TPostgresServer::launch()
{
    const QByteArray program = QFile::encodeName(binary(QStringLiteral("postgres")));
    const QByteArray data = QFile::encodeName(FDir.filePath(QStringLiteral("data")));
    const QByteArray socket = QFile::encodeName(FDir.path());
    const QByteArray log = QFile::encodeName(FDir.filePath(QStringLiteral("server.log")));
    const QByteArray port = QByteArray::number(FPort);
    const TOwner owner = clusterOwner();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return QStringLiteral("cannot start postgres");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The server stops at once when
        // this process ends, however it ends, so that a crashed test leaves none behind.
        ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
        if (::getppid() != parent)
            ::_exit(1);
        if (owner.Switch && (::setgid(owner.Gid) != 0 || ::setuid(owner.Uid) != 0))
            ::_exit(126);
        const int output = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        ::execl(program.constData(), "postgres", "-D", data.constData(), "-p", port.constData(),
                "-k", socket.constData(), "-c", "listen_addresses=127.0.0.1", "-c",
                Durable ? "fsync=on" : "fsync=off", "-c", "max_connections=200",
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    FPid = pid;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 && ::waitpid(FPid, nullptr, WNOHANG) == 0) {
        if (exec(QStringLiteral("postgres"), QStringLiteral("SELECT 1")).isEmpty())
            return {};
        QThread::msleep(50);
    }
    const QString problem = QStringLiteral("postgres did not start on port %1: ").arg(FPort)
        + QString::fromLocal8Bit(readFile(FDir.filePath(QStringLiteral("server.log")))).trimmed();
    stop();
    return problem;
}

QString TPostgresServer::createDatabase()
{
    const QString name = QStringLiteral("pelloranti_%1").arg(++FDatabases);
    return exec(QStringLiteral("postgres"),
                QStringLiteral("CREATE DATABASE %1 TEMPLATE template0").arg(name))
               .isEmpty()
        ? name
        : QString();
}

QString TPostgresServer::exec(const QString &ADatabase, const QString &AStatements) const
{
    const QString name = QStringLiteral("test-postgres-%1").arg(quintptr(QThread::currentThread()));
    QString problem;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(connectionString(ADatabase) + QStringLiteral(" connect_timeout=2"));
        if (!db.open()) {
            problem = db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(AStatements))
                problem = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return problem;
}

void TPostgresServer::stop()
{
    if (FPid <= 0)
        return;
    const pid_t pid = std::exchange(FPid, 0);
    ::kill(pid, SIGINT); // fast shutdown: sessions end, the cluster stays sound
    QElapsedTimer clock;
    clock.start();
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (clock.elapsed() > 10000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        QThread::msleep(20);
    }
}

namespace {

// The postmaster APid and its children, the sessions' processes among them.
QList<pid_t> processTree(pid_t APid)
{
    QList<pid_t> pids{APid};
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isNumber = false;
        const pid_t pid = entry.toInt(&isNumber);
        if (!isNumber)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so count from its end.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == APid)
            pids << pid;
    }
    return pids;
}

} // namespace

void TPostgresServer::pause() const
{
    for (const pid_t pid : processTree(FPid))
        ::kill(pid, SIGSTOP);
}

void TPostgresServer::resume() const
{
    for (const pid_t pid : processTree(FPid))
        ::kill(pid, SIGCONT);
}

bool TPostgresServer::restart()
{
    stop();
    return launch().isEmpty();
}
