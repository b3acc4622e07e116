#include "DovecotServer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr uid_t kMailUid = 11110;

bool writeFile(const QString &APath, const QByteArray &AData)
{
    QFile file(APath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(AData) == AData.size() && file.flush();
}

QByteArray readFile(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a program to its end; an empty text when it succeeded, else what went wrong.
QString run(const QString &AProgram, const QStringList &AArguments, const QString &AFolder)
{
    QProcess process;
    process.setWorkingDirectory(AFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AProgram, AArguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return AProgram + QLatin1Char(' ') + AArguments.join(QLatin1Char(' '))
            + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()).trimmed()
            + process.errorString();
    }
    return {};
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Whether a child process still runs.
bool processRuns(pid_t APid)
{
    return ::waitpid(APid, nullptr, WNOHANG) == 0;
}

// Starts Dovecot in the foreground as a child of this process, its output in ALog. The
// child is told to stop when this process ends, however it ends, so that a crashed test
// program leaves no server behind.
pid_t spawnDovecot(const QString &AProgram, const QString &AConfig, const QString &ALog)
{
    const QByteArray program = QFile::encodeName(AProgram);
    const QByteArray config = QFile::encodeName(AConfig);
    const QByteArray log = QFile::encodeName(ALog);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(1);
    const int output = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output >= 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
    }
    ::execl(program.constData(), "dovecot", "-F", "-c", config.constData(),
            static_cast<char *>(nullptr));
    ::_exit(127);
}

std::unique_ptr<TDovecotServer> &sharedServer()
{
    static std::unique_ptr<TDovecotServer> server;
    return server;
}

} // namespace

TDovecotServer *TDovecotServer::shared(QString *AWhyNot)
{
    static QString whyNot;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::unique_ptr<TDovecotServer> server(new TDovecotServer);
        whyNot = server->start();
        if (whyNot.isEmpty())
            sharedServer() = std::move(server);
    }
    if (AWhyNot)
        *AWhyNot = whyNot;
    return sharedServer().get();
}

bool TDovecotServer::peersRequired()
{
    return qgetenv("PELLORANTI_REQUIRE_PEERS") == "1";
}

TDovecotServer::~TDovecotServer()
{
    stop();
}

QString TDovecotServer::start()
{
    if (::geteuid() != 0)
        return QStringLiteral("Dovecot needs root here (its mail processes run as uid 11110)");
    if (!FDir.isValid())
        return QStringLiteral("no temporary folder: ") + FDir.errorString();
    // Dovecot's unprivileged processes must reach the sockets and the maildir.
    ::chmod(QFile::encodeName(FDir.path()).constData(), 0755);
    QString problem = makeCertificates();
    if (problem.isEmpty())
        problem = launch();
    if (!problem.isEmpty())
        return problem;
    FOriginalTls = QSslConfiguration::defaultConfiguration();
    trustTestAuthority(true);
    FDepositBase = QDateTime::currentSecsSinceEpoch();
    return {};
}

QString TDovecotServer::makeCertificates() const
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return QStringLiteral("openssl is not installed");
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                            QStringLiteral("-nodes")};
    if (!writeFile(filePath(QStringLiteral("server.ext")),
                   "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n"))
        return QStringLiteral("cannot write server.ext");
    QString problem = run(openssl,
                          QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                              + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                            QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                            QStringLiteral("-days"), QStringLiteral("30"),
                                            QStringLiteral("-subj"),
                                            QStringLiteral("/CN=Pelloranti Test Authority"),
                                            QStringLiteral("-addext"),
                                            QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                            QStringLiteral("-addext"),
                                            QStringLiteral("keyUsage=critical,keyCertSign")},
                          FDir.path());
    if (problem.isEmpty()) {
        problem = run(openssl,
                      QStringList{QStringLiteral("req")} + ec
                          + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                        QStringLiteral("-out"), QStringLiteral("server.csr"),
                                        QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                      FDir.path());
    }
    if (problem.isEmpty()) {
        problem = run(openssl,
                      {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       QStringLiteral("server.csr"), QStringLiteral("-CA"),
                       QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                       QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                       QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("30"),
                       QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                      FDir.path());
    }
    return problem;
}

QString TDovecotServer::writeConfiguration() const
{
    const QString dir = FDir.path();
    const QString config = QStringLiteral(R"(# Test server of Pelloranti: loopback only, one user.
base_dir = %1/run
state_dir = %1/state
log_path = %1/dovecot.log
protocols = pop3 imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <%1/server.pem
ssl_key = <%1/server.key
disable_plaintext_auth = no
auth_mechanisms = plain login xoauth2 oauthbearer
auth_failure_delay = 0
mail_location = maildir:%1/mail/%u
mail_fsync = never
mail_max_userip_connections = 50
passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = %1/oauth2.conf
}
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u %1/passwd
}
userdb {
  driver = static
  args = uid=%2 gid=%2 home=%1/mail/%u
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service pop3-login {
  inet_listener pop3 {
    port = %3
  }
  inet_listener pop3s {
    port = %4
    ssl = yes
  }
}
service imap-login {
  inet_listener imap {
    port = %5
  }
  inet_listener imaps {
    port = %6
    ssl = yes
  }
}
)")
                               .arg(dir)
                               .arg(kMailUid)
                               .arg(FPlainPort)
                               .arg(FTlsPort)
                               .arg(FImapPort)
                               .arg(FImapsPort);
    if (!writeFile(filePath(QStringLiteral("dovecot.conf")), config.toUtf8())
        || !writeFile(
            filePath(QStringLiteral("passwd")),
            (user() + QStringLiteral(":{PLAIN}") + password() + QStringLiteral("::::::\n"))
                .toUtf8()))
        return QStringLiteral("cannot write the Dovecot configuration in ") + dir;
    if (!writeFile(filePath(QStringLiteral("oauth2.conf")),
                   "tokeninfo_url = " + FOAuth->url()
                       + "\nusername_attribute = username\nactive_attribute = active\n"
                         "active_value = true\n"))
        return QStringLiteral("cannot write the Dovecot configuration in ") + dir;
    ::chmod(QFile::encodeName(filePath(QStringLiteral("passwd"))).constData(), 0644);
    ::chmod(QFile::encodeName(filePath(QStringLiteral("oauth2.conf"))).constData(), 0644);
    return {};
}

QString TDovecotServer::launch()
{
    const QString dovecot = QStandardPaths::findExecutable(
        QStringLiteral("dovecot"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    if (dovecot.isEmpty())
        return QStringLiteral(
            "dovecot is not installed (dovecot-core, dovecot-pop3d, dovecot-imapd)");
    for (const QString &folder : {QStringLiteral("state"), QStringLiteral("mail/rx/new"),
                                  QStringLiteral("mail/rx/cur"), QStringLiteral("mail/rx/tmp")})
        QDir(FDir.path()).mkpath(folder);
    for (const QString &folder :
         {maildir(), maildir() + QStringLiteral("/new"), maildir() + QStringLiteral("/cur"),
          maildir() + QStringLiteral("/tmp")}) {
        if (::chown(QFile::encodeName(folder).constData(), kMailUid, kMailUid) != 0)
            return QStringLiteral("cannot give the maildir to uid 11110");
    }
    QString problem;
    // A port taken between the probe and the start costs one more try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FPlainPort = freeLoopbackPort();
        FTlsPort = freeLoopbackPort();
        FImapPort = freeLoopbackPort();
        FImapsPort = freeLoopbackPort();
        problem = writeConfiguration();
        if (!problem.isEmpty())
            return problem;
        // A stale socket folder would cost seconds at start.
        QDir(filePath(QStringLiteral("run"))).removeRecursively();
        FPid = spawnDovecot(dovecot, filePath(QStringLiteral("dovecot.conf")),
                            filePath(QStringLiteral("start.log")));
        if (FPid <= 0)
            return QStringLiteral("cannot start ") + dovecot;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000 && processRuns(FPid)) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, FPlainPort);
            if (probe.waitForConnected(500) && probe.waitForReadyRead(1000)
                && probe.readAll().startsWith("+OK"))
                return {};
            QThread::msleep(50);
        }
        problem = QStringLiteral("dovecot did not start on port %1: ").arg(FPlainPort)
            + QString::fromLocal8Bit(readFile(filePath(QStringLiteral("start.log")))
                                     + readFile(filePath(QStringLiteral("dovecot.log"))))
                  .trimmed();
        stop();
    }
    return problem;
}

void TDovecotServer::trustTestAuthority(bool ATrusted) const
{
    QSslConfiguration configuration = FOriginalTls;
    if (ATrusted)
        configuration.addCaCertificates(QSslCertificate::fromPath(caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void TDovecotServer::deposit(const QByteArray &AMail)
{
    ++FDeposited;
    // Dovecot numbers new mails by the time in their names.
    const QString name = QStringLiteral("%1.M%2P%3.pelloranti")
                             .arg(FDepositBase + FDeposited)
                             .arg(FDeposited)
                             .arg(::getpid());
    const QString temporary = maildir() + QStringLiteral("/tmp/") + name;
    const QString target = maildir() + QStringLiteral("/new/") + name;
    if (!writeFile(temporary, AMail)
        || ::chown(QFile::encodeName(temporary).constData(), kMailUid, kMailUid) != 0
        || !QFile::rename(temporary, target))
        qFatal("cannot deposit a mail in %s", qPrintable(target));
}

QStringList TDovecotServer::messageFiles() const
{
    QStringList files;
    for (const char *folder : {"/new", "/cur"}) {
        const QDir dir(maildir() + QLatin1String(folder));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            files << dir.filePath(name);
    }
    return files;
}

bool TDovecotServer::clearMailbox()
{
    if (!waitUntilIdle())
        return false;
    for (const char *folder : {"/new", "/cur", "/tmp", ""}) {
        QDir dir(maildir() + QLatin1String(folder));
        for (const QString &name : dir.entryList(QDir::Files))
            dir.remove(name);
    }
    // Its index and UID list went with the files above: a mail the server had seen but never
    // moved (IMAP's EXAMINE reads without moving) would otherwise still be listed.
    return true;
}

int TDovecotServer::logCount(const QString &AText) const
{
    const QString log = QString::fromUtf8(readFile(filePath(QStringLiteral("dovecot.log"))));
    return int(log.count(AText));
}

bool TDovecotServer::waitForLogCount(const QString &AText, int ACount, int ATimeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (logCount(AText) < ACount) {
        if (clock.elapsed() > ATimeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool TDovecotServer::waitUntilIdle(int ATimeoutMs) const
{
    // Every session logs "Login:" when it starts and "Disconnected" when it ends.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QStringList lines =
            QString::fromUtf8(readFile(filePath(QStringLiteral("dovecot.log"))))
                .split(QLatin1Char('\n'));
        int open = 0;
        for (const QString &line : lines) {
            if (line.contains(QLatin1String("pop3-login: Info: Login:"))
                || line.contains(QLatin1String("imap-login: Info: Login:")))
                ++open;
            else if ((line.contains(QLatin1String(" pop3("))
                      || line.contains(QLatin1String(" imap(")))
                     && line.contains(QLatin1String(": Disconnected")))
                --open;
        }
        if (open <= 0)
            return true;
        if (clock.elapsed() > ATimeoutMs)
            return false;
        QThread::msleep(20);
    }
}

bool TDovecotServer::kickSessions() const
{
    const QString doveadm = QStandardPaths::findExecutable(
        QStringLiteral("doveadm"), {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")});
    return !doveadm.isEmpty()
        && run(doveadm,
               {QStringLiteral("-c"), filePath(QStringLiteral("dovecot.conf")),
                QStringLiteral("kick"), user()},
               FDir.path())
               .isEmpty();
}

void TDovecotServer::stop()
{
    if (FPid <= 0)
        return;
    const pid_t pid = std::exchange(FPid, 0);
    ::kill(pid, SIGTERM);
    QElapsedTimer clock;
    clock.start();
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (clock.elapsed() > 5000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        QThread::msleep(20);
    }
}
