// Mail layer against the loopback Dovecot of the tests:
//  1. 200 mails of about 500 KB (two image attachments each) retrieved (RETR), parsed and
//     their attachments saved, beside curl retrieving the same 200 mails into files over
//     one connection; both again with each header fetched first (TOP), as the reception
//     does. Plain POP3 and POP3S, taking turns in each round, medians compared.
//  2. Peak memory of a process that reads one 50 MB mail and saves its attachments,
//     beside the same process that only logs in.
#include "DovecotServer.h"
#include "UPop3MailFetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kMails = 200;
constexpr int kRounds = 3;
constexpr qsizetype kSmallImage = 180 * 1024; // two of them make a mail of about 500 KB
constexpr qsizetype kLargeImage = 18 * 1024 * 1024 + 300 * 1024; // about 50 MB in base64

QByteArray randomBytes(qsizetype ASize, quint32 ASeed)
{
    QByteArray bytes(ASize, Qt::Uninitialized);
    QRandomGenerator generator(ASeed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), ASize / 4);
    return bytes;
}

QByteArray mailWithImages(int ANumber, qsizetype AImageSize)
{
    QByteArray mail = "From: =?UTF-8?B?" + QString::fromUtf8("ベンチ医院").toUtf8().toBase64()
        + "?= <bench@example.jp>\r\nSubject: =?UTF-8?B?"
        + QString::fromUtf8("[鶴亀丸10]処方箋").toUtf8().toBase64() + "?=\r\nMessage-ID: <bench."
        + QByteArray::number(ANumber)
        + "@example.jp>\r\nDate: Tue, 03 Mar 2026 09:15:30 +0900\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
          "Content-Type: text/plain; charset=UTF-8\r\n\r\nPages attached.\r\n";
    for (int page = 1; page <= 2; ++page) {
        mail += "--b\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"page"
            + QByteArray::number(page) + ".jpg\"\r\n\r\n";
        const QByteArray encoded = randomBytes(AImageSize, quint32(ANumber * 2 + page)).toBase64();
        for (qsizetype at = 0; at < encoded.size(); at += 76)
            mail += encoded.mid(at, 76) + "\r\n";
    }
    return mail + "--b--\r\n";
}

// Peak resident memory of this program in KB. (getrusage would also count the parent
// that forked it: Linux keeps that peak across exec.)
long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

TPop3Security securityOf(const QString &AName)
{
    return AName == QLatin1String("tls") ? TPop3Security::ImplicitTls : TPop3Security::Plain;
}

// Each mail retrieved and read, its attachments saved; with AHeaderFirst its header is
// fetched before, as the reception does. Returns the bytes read from the server.
qint64 fetchAll(const TDovecotServer &AServer, TPop3Security ASecurity, bool AHeaderFirst,
                const QString &AFolder)
{
    TPop3Client client;
    client.Connect(AServer.host(),
                   ASecurity == TPop3Security::Plain ? AServer.plainPort() : AServer.tlsPort(),
                   ASecurity, AServer.user(), AServer.password());
    const int count = client.Stat();
    TMailMessage mail;
    for (int k = 1; k <= count; ++k) {
        if (AHeaderFirst)
            FetchHeader(client, k, mail);
        if (!FetchMessage(client, k, mail).Ok)
            qFatal("RETR %d refused", k);
        const QString folder = AFolder + QStringLiteral("/%1/").arg(k);
        QDir().mkpath(folder);
        for (const TMailPart &part : mail.Parts()) {
            if (part.IsAttachment())
                part.SaveToFile(folder + part.FileName());
        }
    }
    client.Quit();
    return client.BytesRead();
}

// curl retrieving every mail into a file over one connection; with AHeaderFirst it asks
// "TOP k 0" before each "RETR k", as the reception does.
void curlAll(const TDovecotServer &AServer, TPop3Security ASecurity, bool AHeaderFirst,
             const QString &AFolder)
{
    const bool tls = ASecurity == TPop3Security::ImplicitTls;
    const QString base =
        QStringLiteral("%1://%2:%3/")
            .arg(tls ? QStringLiteral("pop3s") : QStringLiteral("pop3"), AServer.host())
            .arg(tls ? AServer.tlsPort() : AServer.plainPort());
    QStringList common = {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-u"),
                          AServer.user() + QLatin1Char(':') + AServer.password()};
    if (tls)
        common << QStringLiteral("--cacert") << AServer.caCertificatePath();
    QStringList arguments;
    if (AHeaderFirst) {
        // One transfer a command; --next keeps the connection.
        for (int k = 1; k <= kMails; ++k) {
            arguments << common << base << QStringLiteral("-X") << QStringLiteral("TOP %1 0").arg(k)
                      << QStringLiteral("-o") << QStringLiteral("/dev/null")
                      << QStringLiteral("--next");
            arguments << common << base + QString::number(k) << QStringLiteral("-o")
                      << AFolder + QStringLiteral("/%1.eml").arg(k);
            if (k < kMails)
                arguments << QStringLiteral("--next");
        }
    } else {
        arguments << common << base + QStringLiteral("[1-%1]").arg(kMails) << QStringLiteral("-o")
                  << AFolder + QStringLiteral("/#1.eml");
    }
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(300000) || curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
}

double median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

// Child process: reads mail 1 and saves its attachments ("read"), or only logs in
// ("login"); prints its peak resident memory in KB.
int child(const QString &AMode, quint16 APort)
{
    TPop3Client client;
    client.Connect(QStringLiteral("localhost"), APort, TPop3Security::Plain, QStringLiteral("rx"),
                   QStringLiteral("secret"));
    if (AMode == QLatin1String("read")) {
        QTemporaryDir folder;
        TMailMessage mail;
        FetchHeader(client, 1, mail);
        if (!FetchMessage(client, 1, mail).Ok)
            return 1;
        for (const TMailPart &part : mail.Parts()) {
            if (part.IsAttachment())
                part.SaveToFile(folder.filePath(part.FileName()));
        }
    } else {
        client.Stat();
    }
    client.Quit();
    std::printf("%ld\n", peakRssKb());
    return 0;
}

long childPeakKb(const QString &AMode, quint16 APort)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), AMode, QString::number(APort)});
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        qFatal("child %s failed: %s", qPrintable(AMode),
               process.readAllStandardError().constData());
    return process.readAllStandardOutput().trimmed().toLong();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--child"))
        return child(arguments.at(2), quint16(arguments.at(3).toUInt()));

    QString whyNot;
    TDovecotServer *server = TDovecotServer::shared(&whyNot);
    if (!server) {
        std::printf("bench_mail skipped: %s\n", qPrintable(whyNot));
        return TDovecotServer::peersRequired() ? 1 : 0;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("bench_mail skipped: curl is not installed\n");
        return TDovecotServer::peersRequired() ? 1 : 0;
    }

    if (!server->clearMailbox())
        return 1;
    qint64 mailBytes = 0;
    for (int k = 1; k <= kMails; ++k) {
        const QByteArray mail = mailWithImages(k, kSmallImage);
        mailBytes += mail.size();
        server->deposit(mail);
    }
    std::printf("%d mails, %.1f MB in all; %d rounds, medians\n", kMails, mailBytes / 1e6, kRounds);
    for (const QString &mode : {QStringLiteral("plain"), QStringLiteral("tls")}) {
        // Our client and curl, each with and without the header fetched first.
        std::vector<double> times[2][2];
        qint64 bytesRead = 0;
        const auto timed = [](const std::function<void(const QString &)> &AWork) {
            QTemporaryDir folder;
            QElapsedTimer clock;
            clock.start();
            AWork(folder.path());
            return clock.nsecsElapsed() / 1e9;
        };
        for (int round = 0; round < kRounds; ++round) {
            for (const bool headerFirst : {false, true}) {
                times[0][headerFirst].push_back(timed([&](const QString &AFolder) {
                    bytesRead = fetchAll(*server, securityOf(mode), headerFirst, AFolder);
                }));
                times[1][headerFirst].push_back(timed([&](const QString &AFolder) {
                    curlAll(*server, securityOf(mode), headerFirst, AFolder);
                }));
            }
        }
        for (const bool headerFirst : {false, true}) {
            const double ours = median(times[0][headerFirst]);
            const double curl = median(times[1][headerFirst]);
            std::printf("%-5s %-8s ours (read, attachments saved) %6.3f s (%3.0f MB/s), curl "
                        "(mails saved) %6.3f s (%3.0f MB/s): %.2fx curl\n",
                        qPrintable(mode), headerFirst ? "TOP+RETR" : "RETR", ours,
                        bytesRead / 1e6 / ours, curl, mailBytes / 1e6 / curl, ours / curl);
        }
    }

    if (!server->clearMailbox())
        return 1;
    const QByteArray large = mailWithImages(1, kLargeImage);
    server->deposit(large);
    const long loginKb = childPeakKb(QStringLiteral("login"), server->plainPort());
    const long readKb = childPeakKb(QStringLiteral("read"), server->plainPort());
    std::printf("one %.1f MB mail: peak RSS %.1f MB (%.2fx the mail); a process that only logs "
                "in: %.1f MB; difference %.1f MB (%.2fx)\n",
                large.size() / 1e6, readKb / 1024.0, readKb * 1024.0 / large.size(),
                loginKb / 1024.0, (readKb - loginKb) / 1024.0,
                (readKb - loginKb) * 1024.0 / large.size());
    if (!server->clearMailbox())
        return 1;
    return 0;
}
