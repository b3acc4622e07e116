#include "KeyringPeer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/prctl.h>

namespace {

const QString Service = QStringLiteral("Pelloranti");
const QByteArray KeyringPassword = "keyring-of-the-tests";

// Started so that it ends with this process, however this process ends.
std::unique_ptr<QProcess> Spawn(const QString &AProgram, const QStringList &AArguments,
                                const QProcessEnvironment &AEnvironment, const QString &ALog)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(AEnvironment);
    process->setStandardOutputFile(ALog);
    process->setStandardErrorFile(ALog, QIODevice::Append);
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(AProgram, AArguments);
    return process;
}

void Stop(std::unique_ptr<QProcess> &AProcess)
{
    if (!AProcess)
        return;
    AProcess->terminate();
    if (!AProcess->waitForFinished(5000))
        AProcess->kill();
    AProcess->waitForFinished(5000);
    AProcess.reset();
}

bool WaitFor(const std::function<bool()> &ACondition)
{
    QElapsedTimer clock;
    clock.start();
    while (!ACondition()) {
        if (clock.elapsed() > 10000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

std::unique_ptr<TKeyringPeer> &SharedPeer()
{
    static std::unique_ptr<TKeyringPeer> peer;
    return peer;
}

} // namespace

TKeyringPeer *TKeyringPeer::shared(QString *AWhyNot)
{
    static QString whyNot;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::unique_ptr<TKeyringPeer> peer(new TKeyringPeer);
        whyNot = peer->start();
        if (whyNot.isEmpty())
            SharedPeer() = std::move(peer);
    }
    if (AWhyNot)
        *AWhyNot = whyNot;
    return SharedPeer().get();
}

void TKeyringPeer::stopShared()
{
    SharedPeer().reset();
}

TKeyringPeer::~TKeyringPeer()
{
    Stop(FService);
    Stop(FBus);
}

QString TKeyringPeer::start()
{
    for (const char *program : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            return QLatin1String(program) + QStringLiteral(" is not installed");
    }
    if (!FDir.isValid())
        return QStringLiteral("no temporary folder: ") + FDir.errorString();
    const QString socket = FDir.filePath(QStringLiteral("bus"));
    QFile config(FDir.filePath(QStringLiteral("bus.conf")));
    // No service directories: nothing is started on demand, so a stopped keyring stays away
    // and its prompt cannot be shown.
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                            .arg(socket)
                            .toUtf8())
            < 0)
        return QStringLiteral("cannot write the bus configuration");
    config.close();
    FBus =
        Spawn(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork")},
              QProcessEnvironment::systemEnvironment(), FDir.filePath(QStringLiteral("bus.log")));
    if (!FBus->waitForStarted(5000) || !WaitFor([&socket] { return QFile::exists(socket); }))
        return QStringLiteral("dbus-daemon did not start");
    FAddress = QStringLiteral("unix:path=") + socket;
    qputenv("DBUS_SESSION_BUS_ADDRESS", FAddress.toUtf8());
    if (!startService())
        return QStringLiteral("gnome-keyring-daemon did not start; see ")
            + FDir.filePath(QStringLiteral("keyring.log"));
    return {};
}

QProcessEnvironment TKeyringPeer::serviceEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its keyrings and sockets in the temporary folder, never the user's own.
    const QString runtime = FDir.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QDir().mkpath(FDir.filePath(QStringLiteral("data")));
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("HOME"), FDir.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), FDir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FAddress);
    return environment;
}

bool TKeyringPeer::startService()
{
    FService = Spawn(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                      QStringLiteral("--components=secrets")},
                     serviceEnvironment(), FDir.filePath(QStringLiteral("keyring.log")));
    if (!FService->waitForStarted(5000))
        return false;
    FService->write(KeyringPassword);
    FService->waitForBytesWritten(5000);
    FService->closeWriteChannel();
    // Ready when it answers for secrets on the bus.
    QDBusConnection bus = QDBusConnection::connectToBus(FAddress, QStringLiteral("keyring-peer"));
    const bool ready = WaitFor([&bus] {
        return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
    });
    QDBusConnection::disconnectFromBus(QStringLiteral("keyring-peer"));
    return ready;
}

std::optional<QString> TKeyringPeer::runTool(const QStringList &AArguments,
                                             const QByteArray &AInput) const
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), AArguments);
    tool.write(AInput);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QMap<QString, QString> TKeyringPeer::entries() const
{
    // For each entry in turn, "secret = …" on its output and "attribute.user = …" on its
    // error channel.
    QProcess tool;
    tool.start(
        QStringLiteral("secret-tool"),
        {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), Service});
    if (!tool.waitForFinished(10000))
        return {};
    const auto values = [](const QByteArray &AText, const QString &AName) {
        QStringList found;
        for (const QString &line : QString::fromUtf8(AText).split(QLatin1Char('\n'))) {
            if (line.startsWith(AName + QStringLiteral(" = ")))
                found << line.mid(AName.size() + 3);
        }
        return found;
    };
    const QStringList secrets = values(tool.readAllStandardOutput(), QStringLiteral("secret"));
    const QStringList keys = values(tool.readAllStandardError(), QStringLiteral("attribute.user"));
    QMap<QString, QString> found;
    for (qsizetype i = 0; i < std::min(keys.size(), secrets.size()); ++i)
        found.insert(keys[i], secrets[i]);
    return found;
}

bool TKeyringPeer::store(const QString &AKey, const QString &ASecret) const
{
    // As the keychain library files a text.
    return runTool({QStringLiteral("store"), QStringLiteral("--label=") + Service,
                    QStringLiteral("server"), Service, QStringLiteral("user"), AKey,
                    QStringLiteral("type"), QStringLiteral("plaintext")},
                   ASecret.toUtf8())
        .has_value();
}

bool TKeyringPeer::remove(const QString &AKey) const
{
    return runTool({QStringLiteral("clear"), QStringLiteral("server"), Service,
                    QStringLiteral("user"), AKey})
        .has_value();
}

// The Secret Service's secret: session, parameters, value, content type.
struct TServiceSecret
{
    QDBusObjectPath Session;
    QByteArray Parameters;
    QByteArray Value;
    QString ContentType;
};
Q_DECLARE_METATYPE(TServiceSecret)

QDBusArgument &operator<<(QDBusArgument &AArgument, const TServiceSecret &ASecret)
{
    AArgument.beginStructure();
    AArgument << ASecret.Session << ASecret.Parameters << ASecret.Value << ASecret.ContentType;
    AArgument.endStructure();
    return AArgument;
}

const QDBusArgument &operator>>(const QDBusArgument &AArgument, TServiceSecret &ASecret)
{
    AArgument.beginStructure();
    AArgument >> ASecret.Session >> ASecret.Parameters >> ASecret.Value >> ASecret.ContentType;
    AArgument.endStructure();
    return AArgument;
}

bool TKeyringPeer::unlock() const
{
    // What a login does: the keyring's own password, through the daemon's interface for it,
    // so that no prompt is needed.
    qDBusRegisterMetaType<TServiceSecret>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString secrets = QStringLiteral("/org/freedesktop/secrets");
    QDBusMessage open = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), secrets,
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage session = bus.call(open);
    if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() != 2)
        return false;
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), secrets,
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(
        QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")))
           << QVariant::fromValue(TServiceSecret{session.arguments()[1].value<QDBusObjectPath>(),
                                                 {},
                                                 KeyringPassword,
                                                 QStringLiteral("text/plain")});
    return bus.call(unlock).type() == QDBusMessage::ReplyMessage;
}

bool TKeyringPeer::lock() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{
        QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}
