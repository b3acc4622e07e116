// The reception through the real window against the loopback Dovecot of the tests:
//  1. 200 new prescription mails (two 250 KB JPEG pages each): one reception that takes them
//     all, beside curl retrieving the same 200 mails into files over one connection, taking
//     turns in each round; plain POP3, POP3S and IMAPS, medians compared.
//  2. The same 200 mails left on the server and already recorded: a reception of a new run
//     (headers fetched with TOP) and a second poll of the same run (headers kept under UIDL):
//     bytes read from the server beside the mailbox's bytes, time, commands.
//  3. One 50 MB prescription mail: the longest gap between two paints of the waiting window
//     and of the main window while each is asked to repaint every 10 ms, over the whole
//     reception.
//  4. With IMAP IDLE and the program's own timing: the time from a mail written into Dovecot's
//     maildir until its row is in the list, over 50 mails that come one by one after a quiet
//     time, with no interval poll.
//  5. The same 200 mails over plain POP3 with fetchmail (each mail to the MDA "cat") and getmail6
//     (into a Maildir), beside curl, as the user PELLORANTI_BENCH_USER names: both refuse to
//     deliver as root. Skipped without that user or either program.
//  6. The 200 new mails of 1. over plain POP3 into recipe.db and into the shared store on the
//     PostgreSQL peer of the tests, taking turns in each round (only when the peer is there).
// Arguments "new", "recorded", "paint", "arrival", "peers", "shared" pick parts; none runs all.
// A small harness rather than Google Benchmark: every figure needs a fresh window and
// database, and the figures are ratios of runs made side by side.
#include "BuildPageHelper.h"
#include "DovecotServer.h"
#include "IdleWatcher.h"
#include "MainWindowFixture.h"
#include "PostgresServer.h"
#include "ReceiveSound.h"
#include "RecipeReception.h"
#include "SharedStoreTest.h"
#include "UCmnMessage.h"
#include "UFrmWaiting.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kMails = 200;
constexpr int kRounds = 3;
constexpr qsizetype kPageBytes = 250 * 1024;
constexpr qsizetype kLargeBytes = 37 * 1024 * 1024; // about 50 MB in base64

// A scanned page as JPEG of about ABytes: grey noise over a white sheet, made larger until
// the file reaches the size.
QByteArray pageJpeg(int ASeed, qsizetype ABytes)
{
    for (int side = 400;; side += 50) {
        QImage image(side, side * 7 / 5, QImage::Format_RGB32);
        QRandomGenerator random{quint32(ASeed)};
        for (int y = 0; y < image.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grey = 255 - int(random.bounded(96));
                row[x] = qRgb(grey, grey, grey);
            }
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        if (bytes.size() >= ABytes)
            return bytes;
    }
}

QByteArray base64Lines(const QByteArray &AData)
{
    const QByteArray text = AData.toBase64();
    QByteArray lines;
    lines.reserve(text.size() + text.size() / 38);
    for (qsizetype at = 0; at < text.size(); at += 76)
        lines += text.mid(at, 76) + "\r\n";
    return lines;
}

QByteArray prescriptionMail(int ANumber, const QList<QByteArray> &APages)
{
    QByteArray mail = "From: =?UTF-8?B?" + QStringLiteral("ベンチ医院").toUtf8().toBase64()
        + "?= <bench@example.jp>\r\nSubject: =?UTF-8?B?"
        + QStringLiteral("[鶴亀丸10]処方箋").toUtf8().toBase64() + "?=\r\nMessage-ID: <bench."
        + QByteArray::number(ANumber)
        + "@example.jp>\r\nDate: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8()
        + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
          "--b\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nPages attached.\r\n";
    for (int page = 1; page <= APages.size(); ++page) {
        mail += "--b\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"page"
            + QByteArray::number(page) + ".jpg\"\r\n\r\n" + base64Lines(APages[page - 1]);
    }
    return mail + "--b--\r\n";
}

double median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

double seconds(const std::function<void()> &AWork)
{
    QElapsedTimer clock;
    clock.start();
    AWork();
    return clock.nsecsElapsed() / 1e9;
}

// The main window on a fresh working folder, its settings pointed at the server; with
// AShared, on a new database of the shared store there instead of recipe.db.
std::unique_ptr<TMainWindowFixture> newWindow(const TDovecotServer &AServer,
                                              TPop3Protocol AProtocol,
                                              TPostgresServer *AShared = nullptr)
{
    auto window = std::make_unique<TMainWindowFixture>();
    TAppConfig config;
    config.EMail = QStringLiteral("rx@localhost");
    config.Pop3Server = AServer.host();
    config.Pop3Protocol = AProtocol;
    config.Pop3PortNo = AProtocol == TPop3Protocol::ImapS ? AServer.imapsPort()
        : AProtocol == TPop3Protocol::Pop3S               ? AServer.tlsPort()
                                                          : AServer.plainPort();
    config.UserId = AServer.user();
    config.Password = AServer.password();
    config.MailLeaveFlag = true; // the mails stay for the next round
    config.ImageSpinFlag = QStringLiteral("0");
    window->storeSettings(config);
    if (AShared)
        UseNewSharedStore(*AShared, window->work(), window->work().databasePath());
    window->start();
    return window;
}

// Clicks the button and runs an event loop until the reception has ended.
void receive(TMainWindowFixture &AWindow)
{
    QSignalSpy ended(&AWindow.window(), &TfrmMain::ReceptionEnded);
    QTest::mouseClick(AWindow.find<QPushButton>(QStringLiteral("処方箋データを受信する")),
                      Qt::LeftButton);
    if (!ended.wait(600000))
        qFatal("the reception did not end");
}

const TReceptionStats &statsOf(TMainWindowFixture &AWindow)
{
    return AWindow.window().findChild<TRecipeReception *>()->LastStats();
}

void curlAll(const TDovecotServer &AServer, TPop3Protocol AProtocol, const QString &AFolder)
{
    const bool imap = AProtocol == TPop3Protocol::ImapS;
    const bool tls = imap || AProtocol == TPop3Protocol::Pop3S;
    const QString url = imap
        ? QStringLiteral("imaps://%1:%2/INBOX;MAILINDEX=[1-%3]")
              .arg(AServer.host())
              .arg(AServer.imapsPort())
              .arg(kMails)
        : QStringLiteral("%1://%2:%3/[1-%4]")
              .arg(tls ? QStringLiteral("pop3s") : QStringLiteral("pop3"), AServer.host())
              .arg(tls ? AServer.tlsPort() : AServer.plainPort())
              .arg(kMails);
    QStringList arguments = {QStringLiteral("-s"),
                             QStringLiteral("-S"),
                             QStringLiteral("-u"),
                             AServer.user() + QLatin1Char(':') + AServer.password(),
                             url,
                             QStringLiteral("-o"),
                             AFolder + QStringLiteral("/#1.eml")};
    if (tls)
        arguments << QStringLiteral("--cacert") << AServer.caCertificatePath();
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(300000) || curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
}

void benchNewMails(TDovecotServer &AServer, qint64 AMailboxBytes)
{
    for (const TPop3Protocol protocol :
         {TPop3Protocol::Plain, TPop3Protocol::Pop3S, TPop3Protocol::ImapS}) {
        std::vector<double> ours;
        std::vector<double> mailWork; // the reception without storing the rows
        std::vector<double> curl;
        for (int round = 0; round < kRounds; ++round) {
            auto window = newWindow(AServer, protocol);
            ours.push_back(seconds([&] { receive(*window); }));
            if (statsOf(*window).Taken != kMails)
                qFatal("took %d of %d mails", statsOf(*window).Taken, kMails);
            mailWork.push_back(ours.back() - statsOf(*window).RecordingNs / 1e9);
            window.reset();
            QTemporaryDir folder;
            curl.push_back(seconds([&] { curlAll(AServer, protocol, folder.path()); }));
        }
        const double a = median(ours);
        const double m = median(mailWork);
        const double b = median(curl);
        std::printf("%-5s 200 new mails: reception %6.3f s (%3.0f MB/s), curl %6.3f s "
                    "(%3.0f MB/s): %.2fx curl (aim: at most 1.5x)\n"
                    "      of which mail work (login, TOP, RETR, parse, save) %6.3f s: %.2fx curl "
                    "(aim: at most 1.3x); "
                    "storing the rows %6.3f s (the window lists and shows them meanwhile)\n",
                    protocol == TPop3Protocol::ImapS       ? "imaps"
                        : protocol == TPop3Protocol::Pop3S ? "tls"
                                                           : "plain",
                    a, AMailboxBytes / 1e6 / a, b, AMailboxBytes / 1e6 / b, a / b, m, m / b, a - m);
    }
}

void benchRecordedMails(TDovecotServer &AServer, qint64 AMailboxBytes)
{
    auto window = newWindow(AServer, TPop3Protocol::Plain);
    receive(*window); // records all of them
    std::vector<double> firstTimes;
    std::vector<double> pollTimes;
    TReceptionStats first;
    TReceptionStats poll;
    for (int round = 0; round < kRounds; ++round) {
        // A new run of the program on the same database: its reception knows no header yet.
        window->stop();
        window->start();
        firstTimes.push_back(seconds([&] { receive(*window); }));
        first = statsOf(*window);
        pollTimes.push_back(seconds([&] { receive(*window); }));
        poll = statsOf(*window);
    }
    std::printf("200 recorded mails, %.1f MB on the server:\n", AMailboxBytes / 1e6);
    std::printf("  first reception of a run: %6.3f s, %lld bytes read (%.3f %% of the mailbox; "
                "aim under 5 %%), %d TOP, %d RETR\n",
                median(firstTimes), first.BytesRead, first.BytesRead * 100.0 / AMailboxBytes,
                first.HeadersFetched, first.MessagesFetched);
    std::printf("  second poll of the run:   %6.3f s, %lld bytes read (%.4f %%), %d TOP, %d RETR; "
                "round trips: greeting, CAPA, USER, PASS, STAT, UIDL, QUIT\n",
                median(pollTimes), poll.BytesRead, poll.BytesRead * 100.0 / AMailboxBytes,
                poll.HeadersFetched, poll.MessagesFetched);
}

void benchSharedStore(TDovecotServer &AServer, TPostgresServer &AShared)
{
    std::vector<double> file;
    std::vector<double> shared;
    for (int round = 0; round < kRounds; ++round) {
        for (TPostgresServer *store : {static_cast<TPostgresServer *>(nullptr), &AShared}) {
            auto window = newWindow(AServer, TPop3Protocol::Plain, store);
            (store ? shared : file).push_back(seconds([&] { receive(*window); }));
            if (statsOf(*window).Taken != kMails)
                qFatal("took %d of %d mails", statsOf(*window).Taken, kMails);
        }
    }
    std::printf("plain 200 new mails into recipe.db %6.3f s, into the shared store on PostgreSQL "
                "%6.3f s: %.2fx\n",
                median(file), median(shared), median(shared) / median(file));
}

// Records the paints of one window on a clock shared with the others.
class TPaintRecorder : public QObject
{
public:
    explicit TPaintRecorder(const QElapsedTimer &AClock)
        : Clock(AClock)
    {
    }
    std::vector<qint64> Paints;
    const QElapsedTimer &Clock;

    // Asks AWindow to repaint every 10 ms and records its paints.
    void Watch(QWidget *AWindow)
    {
        AWindow->installEventFilter(this);
        QObject::connect(&FRepaint, &QTimer::timeout, AWindow, [AWindow] { AWindow->update(); });
        FRepaint.start(10);
    }
    void Stop() { FRepaint.stop(); }

    // The longest gap, and every gap of 50 ms or more, from AStarted on.
    void Report(const char *AName, qint64 AStarted) const
    {
        qint64 longest = 0;
        qint64 longestAt = 0;
        std::vector<std::pair<qint64, qint64>> gaps; // at, length
        for (size_t i = 1; i < Paints.size(); ++i) {
            const qint64 gap = Paints[i] - Paints[i - 1];
            if (gap > longest) {
                longest = gap;
                longestAt = Paints[i - 1] - AStarted;
            }
            if (gap >= 50)
                gaps.emplace_back(Paints[i - 1] - AStarted, gap);
        }
        std::printf("  %s window: %zu paints, longest gap %lld ms at %lld ms (aim under 50 ms)\n",
                    AName, Paints.size(), longest, longestAt);
        for (const auto &[at, length] : gaps)
            std::printf("    gap of %lld ms from %lld ms\n", length, at);
    }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Paint)
            Paints.push_back(Clock.elapsed());
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    QTimer FRepaint;
};

// Resident memory of this process in KB, "VmRSS" now or "VmHWM", the peak since the last
// ResetPeakRss.
long residentKb(const char *AField)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(AField))
            return line.mid(qstrlen(AField) + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void benchPaintGap(TDovecotServer &AServer)
{
    if (!AServer.clearMailbox()) {
        std::printf("paint gap skipped: a POP3 session is still open\n");
        return;
    }
    const QByteArray large = prescriptionMail(
        1, {QByteArray(kLargeBytes, Qt::Uninitialized).fill('\x5a'), pageJpeg(1, kPageBytes)});
    AServer.deposit(large);
    auto window = newWindow(AServer, TPop3Protocol::Plain);

    // The mail itself is in this process already (large), so the growth is the reception's own.
    resetPeakRss();
    const long restingKb = residentKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    TPaintRecorder waitingPaints(clock);
    TPaintRecorder mainPaints(clock);
    qint64 started = 0;
    QTimer::singleShot(0, [&] {
        QWidget *waiting = window->window().findChild<TfrmWaiting *>();
        if (!waiting)
            qFatal("no waiting window");
        waitingPaints.Watch(waiting);
        mainPaints.Watch(&window->window());
        started = clock.elapsed();
    });
    receive(*window);
    waitingPaints.Stop();
    mainPaints.Stop();
    if (statsOf(*window).Taken != 1)
        qFatal("the large mail was not taken");

    const long grownKb = residentKb("VmHWM:") - restingKb;
    std::printf("one %.1f MB mail: reception %.3f s; peak memory %.1f MB above the window at "
                "rest, %.2fx the mail (aim: at most 2x)\n",
                large.size() / 1e6, (clock.elapsed() - started) / 1e3, grownKb / 1024.0,
                grownKb * 1024.0 / large.size());
    waitingPaints.Report("waiting", started);
    mainPaints.Report("main   ", started);
}

// Serves events until APredicate holds; false after ATimeoutMs.
bool serveUntil(const std::function<bool()> &APredicate, int ATimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!APredicate()) {
        if (clock.elapsed() > ATimeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1); // leaves the cores to the reception
    }
    return true;
}

void benchArrival(TDovecotServer &AServer, const QByteArray &APage)
{
    constexpr int kArrivals = 50;
    if (!AServer.clearMailbox()) {
        std::printf("arrival skipped: a session is still open\n");
        return;
    }
    // Nothing on this path is shortened: the clerk's delay is restored too, as it would be.
    TfrmWaiting::SetStartInterval(-1);
    const auto restoreInterval = qScopeGuard([] { TfrmWaiting::SetStartInterval(0); });
    auto window = newWindow(AServer, TPop3Protocol::ImapS);
    const auto *state = window->find<QLabel>(QStringLiteral("lblIdleState"));
    const auto *button = window->find<QPushButton>(QStringLiteral("処方箋データを受信する"));
    if (!serveUntil([&] { return state->text() == TIdleWatcher::WaitingText; }, 10000))
        qFatal("IDLE is not waiting: %s", qPrintable(state->text()));
    const TGridDataList &list = TfrmMainInspector::FGridDataList(window->window());
    std::vector<double> latencies;
    for (int k = 1; k <= kArrivals; ++k) {
        const QByteArray mail = prescriptionMail(100000 + k, {APage});
        const QString id = QStringLiteral("<bench.%1@example.jp>").arg(100000 + k);
        QElapsedTimer clock;
        clock.start();
        AServer.deposit(mail);
        if (!serveUntil([&] { return list.IndexOfMessageId(id) >= 0; }, 30000))
            qFatal("mail %d was not listed", k);
        latencies.push_back(clock.nsecsElapsed() / 1e9);
        // The next mail after a quiet time, as mails come one by one at a counter: once the
        // reception has ended and the pause after it, which paces a flood of arrivals, is over.
        serveUntil([&] { return button->isEnabled(); }, 30000);
        QElapsedTimer quiet;
        quiet.start();
        serveUntil([&] { return quiet.elapsed() > TfrmMain::IdlePauseMs + 500; }, 30000);
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&latencies](double AShare) {
        return latencies[std::min(latencies.size() - 1, size_t(AShare * latencies.size()))];
    };
    std::printf("IMAP IDLE, %d mails of %.0f KB one by one: from the maildir to the list median "
                "%.3f s, 99th percentile %.3f s, longest %.3f s (aim under 1 s and 2 s); the "
                "interval poll alone waits up to 600 s (%.0fx the median)\n",
                kArrivals, prescriptionMail(0, {APage}).size() / 1024.0, at(0.5), at(0.99),
                latencies.back(), 600 / at(0.5));
}

// Runs ACommand as AUser, its output dropped; the seconds it took.
double secondsAs(const QString &AUser, const QStringList &ACommand)
{
    return seconds([&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), AUser, QStringLiteral("--")} + ACommand);
        if (!process.waitForFinished(600000) || process.exitCode() != 0)
            qFatal("%s failed: %s", qPrintable(ACommand.first()),
                   process.readAllStandardError().constData());
    });
}

void writeFile(const QString &APath, const QString &AText)
{
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AText.toUtf8()) < 0)
        qFatal("cannot write %s", qPrintable(APath));
}

void benchPeers(const TDovecotServer &AServer, qint64 AMailboxBytes)
{
    const QString user = qEnvironmentVariable("PELLORANTI_BENCH_USER");
    if (user.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("fetchmail")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("getmail")).isEmpty()) {
        std::printf("peers skipped: set PELLORANTI_BENCH_USER to a user other than root, and "
                    "install fetchmail and getmail6\n");
        return;
    }
    QTemporaryDir folder;
    const QString home = folder.path();
    for (const char *sub : {"Maildir/cur", "Maildir/new", "Maildir/tmp", "getmail"})
        QDir(home).mkpath(QLatin1String(sub));
    writeFile(home + QStringLiteral("/fetchmailrc"),
              QStringLiteral("set no syslog\nset idfile \"%1/fetchids\"\n"
                             "poll %2 protocol pop3 port %3\n"
                             "  user \"%4\" password \"%5\" is %6 here sslproto '' keep fetchall "
                             "mda \"cat\"\n")
                  .arg(home, AServer.host())
                  .arg(AServer.plainPort())
                  .arg(AServer.user(), AServer.password(), user));
    writeFile(home + QStringLiteral("/getmailrc"),
              QStringLiteral("[retriever]\ntype = SimplePOP3Retriever\nserver = %1\nport = %2\n"
                             "username = %3\npassword = %4\n[destination]\ntype = Maildir\n"
                             "path = %5/Maildir/\n[options]\nread_all = true\ndelete = false\n"
                             "verbose = 0\n")
                  .arg(AServer.host())
                  .arg(AServer.plainPort())
                  .arg(AServer.user(), AServer.password(), home));
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), user, home});
    QFile::setPermissions(home,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(home + QStringLiteral("/fetchmailrc"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::vector<double> curl;
    std::vector<double> fetchmail;
    std::vector<double> getmail;
    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir files;
        curl.push_back(seconds([&] { curlAll(AServer, TPop3Protocol::Plain, files.path()); }));
        QFile::remove(home + QStringLiteral("/fetchids"));
        fetchmail.push_back(
            secondsAs(user,
                      {QStringLiteral("fetchmail"), QStringLiteral("-f"),
                       home + QStringLiteral("/fetchmailrc"), QStringLiteral("--nodetach")}));
        getmail.push_back(
            secondsAs(user,
                      {QStringLiteral("getmail"),
                       QStringLiteral("--rcfile=") + home + QStringLiteral("/getmailrc"),
                       QStringLiteral("--getmaildir=") + home + QStringLiteral("/getmail")}));
        QProcess::execute(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("rm -f %1/Maildir/new/*").arg(home)});
    }
    const double c = median(curl);
    std::printf("plain 200 mails, peers: curl %6.3f s (%3.0f MB/s); fetchmail (MDA cat) %6.3f s: "
                "%.1fx curl; getmail6 (Maildir) %6.3f s: %.1fx curl\n",
                c, AMailboxBytes / 1e6 / c, median(fetchmail), median(fetchmail) / c,
                median(getmail), median(getmail) / c);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UseBuildPageHelper();
    QString whyNot;
    TDovecotServer *server = TDovecotServer::shared(&whyNot);
    if (!server) {
        std::printf("bench_reception skipped: %s\n", qPrintable(whyNot));
        return TDovecotServer::peersRequired() ? 1 : 0;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("bench_reception skipped: curl is not installed\n");
        return TDovecotServer::peersRequired() ? 1 : 0;
    }
    TfrmWaiting::SetStartInterval(0); // the one-second start delay is not the work measured
    SetReceiveSoundHook([](const QString &) {});
    // A box would wait for a person: its text goes to the output, and the figures stop.
    SetMessageBoxHook([](QMessageBox &ABox) -> int { qFatal("box: %s", qPrintable(ABox.text())); });

    if (!server->clearMailbox())
        return 1;
    const QList<QByteArray> pages = {pageJpeg(1, kPageBytes), pageJpeg(2, kPageBytes)};
    qint64 mailboxBytes = 0;
    for (int k = 1; k <= kMails; ++k) {
        const QByteArray mail = prescriptionMail(k, pages);
        mailboxBytes += mail.size();
        server->deposit(mail);
    }
    std::printf("%d mails of %.0f KB, %.1f MB in all; %d rounds, medians\n", kMails,
                mailboxBytes / 1024.0 / kMails, mailboxBytes / 1e6, kRounds);
    // Arguments name the parts to run.
    const QStringList parts = app.arguments().mid(1);
    const auto wanted = [&parts](const char *APart) {
        return parts.isEmpty() || parts.contains(QLatin1String(APart));
    };
    if (wanted("new"))
        benchNewMails(*server, mailboxBytes);
    if (wanted("recorded"))
        benchRecordedMails(*server, mailboxBytes);
    if (wanted("peers"))
        benchPeers(*server, mailboxBytes);
    if (wanted("paint"))
        benchPaintGap(*server);
    if (wanted("arrival"))
        benchArrival(*server, pages.first());
    if (wanted("shared")) {
        TPostgresServer::Durable = true; // as a real server keeps its commits
        if (TPostgresServer *shared = TPostgresServer::shared(&whyNot))
            benchSharedStore(*server, *shared);
        else
            std::printf("shared store part skipped: %s\n", qPrintable(whyNot));
    }
    if (!server->clearMailbox())
        return 1;
    return 0;
}
