// Faults a real server cannot be made to produce, through the real window against scripted
// POP3 peers: a connection lost in the middle of a message, a refused login, a stalled reply,
// a refused RETR or TOP on a server without UIDL; and what the clerk can do while a reply is
// held.
#include "ReceptionTestSupport.h"
#include "RecipeReception.h"
#include "ScriptedPop3Server.h"
#include "TraceCapture.h"
#include "UCmnMessage.h"
#include "UFrmWaiting.h"
#include "UGridDataList.h"
#include "UPop3MailFetch.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

using TStep = TScriptedPop3Server::TStep;
using S = TScriptedPop3Server;

const QString LogStart = QStringLiteral("【処方箋受信開始】");
const QString LogEnd = QStringLiteral("【処方箋受信終了】");

QList<TStep> LoggedIn()
{
    return {S::say("+OK ready"),    S::expect("CAPA"), S::say("-ERR no capabilities"),
            S::expect("USER rx"),   S::say("+OK"),     S::expect("PASS secret"),
            S::say("+OK logged in")};
}

// "STAT" and "LIST" answered for messages of these sizes.
QList<TStep> Counted(const QList<qint64> &ASizes)
{
    qint64 total = 0;
    QByteArray listing = "+OK";
    for (qsizetype i = 0; i < ASizes.size(); ++i) {
        total += ASizes[i];
        listing += "\r\n" + QByteArray::number(i + 1) + ' ' + QByteArray::number(ASizes[i]);
    }
    return {S::expect("STAT"),
            S::say("+OK " + QByteArray::number(ASizes.size()) + ' ' + QByteArray::number(total)),
            S::expect("LIST"), S::say(listing + "\r\n.")};
}

// "TOP k 0" or "RETR k" answered with the header or the whole of AMail.
QList<TStep> Sends(const QByteArray &ACommand, const QByteArray &AMail, bool AHeaderOnly)
{
    const QByteArray data = AHeaderOnly ? AMail.left(AMail.indexOf("\r\n\r\n") + 4) : AMail;
    return {S::expect(ACommand), S::say("+OK"), S::sayRaw(data), S::say(".")};
}

QByteArray Mail(const QString &AId)
{
    TTestMail mail;
    mail.MessageId = AId;
    mail.Attachments.append({QStringLiteral("page1.png"), PagePng(1)});
    return mail.toBytes();
}

// Two mails "<one@test>" and "<two@test>": the first is taken and deleted, the second's RETR
// stops halfway; the caller adds what follows.
QList<TStep> FirstTakenSecondCut()
{
    const QByteArray first = Mail(QStringLiteral("<one@test>"));
    const QByteArray second = Mail(QStringLiteral("<two@test>"));
    QList<TStep> script = LoggedIn();
    script << Counted(QList<qint64>(2, 3000)) << S::expect("UIDL") << S::say("+OK")
           << S::say("1 u1") << S::say("2 u2") << S::say(".");
    script << Sends("TOP 1 0", first, true) << Sends("RETR 1", first, false);
    script << S::expect("DELE 1") << S::say("+OK");
    script << Sends("TOP 2 0", second, true) << S::expect("RETR 2") << S::say("+OK")
           << S::sayRaw(second.left(second.size() / 2));
    return script;
}

// Greeting, CAPA with PIPELINING and login; then STAT, LIST and UIDL, all three asked before
// the first is answered, for messages u1, u2, ... of 3000 bytes.
QList<TStep> PipelinedUpToUidl(int AMessages)
{
    QList<TStep> script = {
        S::say("+OK ready"),     S::expect("CAPA"), S::say("+OK\r\nPIPELINING\r\nUIDL\r\nTOP\r\n."),
        S::expect("USER rx"),    S::say("+OK"),     S::expect("PASS secret"),
        S::say("+OK logged in"), S::expect("STAT"), S::expect("LIST"),
        S::expect("UIDL")};
    const QList<TStep> counted = Counted(QList<qint64>(AMessages, 3000));
    script << counted[1] << counted[3];
    QByteArray uids = "+OK";
    for (int k = 1; k <= AMessages; ++k)
        uids += "\r\n" + QByteArray::number(k) + " u" + QByteArray::number(k);
    return script << S::say(uids + "\r\n.");
}

// AMail as the reply to TOP (AHeaderOnly) or RETR, status line and end included.
QByteArray Reply(const QByteArray &AMail, bool AHeaderOnly)
{
    return "+OK\r\n" + (AHeaderOnly ? AMail.left(AMail.indexOf("\r\n\r\n") + 4) : AMail) + ".\r\n";
}

// The most commands of the kind AVerb that were sent and not yet answered at once, from the
// client's protocol trace.
int MostAhead(const QStringList &ATrace, const QString &AVerb)
{
    QStringList ahead;
    int most = 0;
    for (const QString &line : ATrace) {
        if (line.startsWith(QLatin1String("C: ")))
            ahead << line.mid(3);
        else if (line.startsWith(QLatin1String("S:")) && !ahead.isEmpty())
            ahead.removeFirst();
        most =
            std::max(most, int(ahead.filter(QRegularExpression(QLatin1Char('^') + AVerb)).size()));
    }
    return most;
}

// Runs AAction once, among the window's events, as soon as AServer has received ALine.
std::unique_ptr<QTimer> OnceReceived(const TScriptedPop3Server &AServer, const QByteArray &ALine,
                                     const std::function<void()> &AAction)
{
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                     [&AServer, ALine, AAction, timer = timer.get()] {
                         if (!AServer.received().contains(ALine))
                             return;
                         timer->stop();
                         AAction();
                     });
    timer->start(5);
    return timer;
}

class ReceptionFaults : public TReceptionTest
{
protected:
    TfrmMain &StartOn(const TScriptedPop3Server &AServer, bool AMailLeaveFlag = true)
    {
        TAppConfig config = MailboxSettings(QStringLiteral("127.0.0.1"), AServer.port(), false);
        config.MailLeaveFlag = AMailLeaveFlag;
        config.MailReceiveInterval = 10;
        return Start(config);
    }
};

} // namespace

TEST_F(ReceptionFaults, ConnectionLostDuringRetrKeepsEveryMessageAndWhatWasRecorded)
{
    TScriptedPop3Server server(FirstTakenSecondCut() << S::drop());
    TfrmMain &window = StartOn(server, false);

    const QStringList lines = ReceiveManually();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
    EXPECT_FALSE(server.received().contains("QUIT")); // so DELE 1 never takes effect
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("Exception:")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[lines.size() - 2].contains(QStringLiteral("RETR 2")));
    EXPECT_EQ(lines.last(), LogEnd);
    EXPECT_TRUE(Stored(QStringLiteral("<one@test>")));
    EXPECT_FALSE(Stored(QStringLiteral("<two@test>")));
    EXPECT_EQ(TfrmMainInspector::FGridDataList(window).Count(), 1);
    EXPECT_TRUE(FSounds.isEmpty());
    EXPECT_TRUE(TfrmMainInspector::Timer1(window).isActive());
    EXPECT_TRUE(FWindow.find<QPushButton>(QStringLiteral("処方箋データを受信する"))->isEnabled());
    // The clerk is told: a box, and the red note whose details name the failed step.
    EXPECT_EQ(FMessages, QStringList{ProblemBox()});
    EXPECT_EQ(StatusText("lblLastReception"), QStringLiteral("最終受信：なし"));
    EXPECT_EQ(StatusText("lblReceptionNote"), QStringLiteral("受信に失敗しました"));
    EXPECT_TRUE(StatusDetails().contains(QStringLiteral("RETR 2")))
        << StatusDetails().toStdString();
}

// With pipelining the three new mails' RETRs leave together; the connection is lost in the
// middle of the second reply, after the first mail was stored and its DELE sent: no QUIT, so
// the server keeps every message.
TEST_F(ReceptionFaults, ConnectionLostInAPipelinedWindowKeepsEveryMessage)
{
    const QList<QByteArray> mails = {Mail(QStringLiteral("<one@test>")),
                                     Mail(QStringLiteral("<two@test>")),
                                     Mail(QStringLiteral("<three@test>"))};
    QList<TStep> script = PipelinedUpToUidl(3);
    script << S::expect("TOP 1 0") << S::expect("TOP 2 0") << S::expect("TOP 3 0");
    for (const QByteArray &mail : mails)
        script << S::sayRaw(Reply(mail, true));
    script << S::expect("RETR 1") << S::expect("RETR 2") << S::expect("RETR 3")
           << S::sayRaw(Reply(mails[0], false)) << S::expect("DELE 1")
           << S::sayRaw("+OK\r\n" + mails[1].left(mails[1].size() / 2)) << S::drop();
    TScriptedPop3Server server(script);
    StartOn(server, false);

    const QStringList lines = ReceiveManually();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
    EXPECT_FALSE(server.received().contains("QUIT"));
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("Exception:")));
    EXPECT_TRUE(lines[lines.size() - 2].contains(QStringLiteral("RETR 2")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Stored(QStringLiteral("<one@test>")));
    EXPECT_FALSE(Stored(QStringLiteral("<two@test>")));
    EXPECT_FALSE(Stored(QStringLiteral("<three@test>")));
}

// A server that answers each window in one burst: twelve new mails go ahead eight at a time,
// the next RETR only once a reply has been read; every mail is taken, in order.
TEST_F(ReceptionFaults, PipelinedMailsGoAheadInABoundedWindowAndABurstOfRepliesIsReadInOrder)
{
    constexpr int kMails = 12;
    constexpr int kWindow = 8;
    QList<QByteArray> mails;
    for (int k = 1; k <= kMails; ++k)
        mails << Mail(QStringLiteral("<m%1@test>").arg(k));
    QList<TStep> script = PipelinedUpToUidl(kMails);
    QByteArray burst;
    for (int k = 1; k <= kMails; ++k) {
        script << S::expect("TOP " + QByteArray::number(k) + " 0");
        burst += Reply(mails[k - 1], true);
    }
    script << S::sayRaw(burst);
    for (const auto &[from, to] : {std::pair(1, kWindow), std::pair(kWindow + 1, kMails)}) {
        burst.clear();
        for (int k = from; k <= to; ++k) {
            script << S::expect("RETR " + QByteArray::number(k));
            burst += Reply(mails[k - 1], false);
        }
        script << S::sayRaw(burst);
    }
    script << S::expect("QUIT") << S::say("+OK bye");
    TScriptedPop3Server server(script);
    StartOn(server);
    TTraceCapture trace("pelloranti.pop3");

    const QStringList lines = ReceiveManually();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
    EXPECT_EQ(lines.last(), LogEnd);
    EXPECT_EQ(TheReception().LastStats().Taken, kMails);
    for (int k = 1; k <= kMails; ++k) {
        const auto row = Stored(QStringLiteral("<m%1@test>").arg(k));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->No, k);
    }
    const QStringList traced = trace.take();
    EXPECT_EQ(MostAhead(traced, QStringLiteral("RETR")), kWindow);
    EXPECT_EQ(MostAhead(traced, QStringLiteral("TOP")), kMails);
}

TEST_F(ReceptionFaults, TakenPrescriptionsAreInTheDatabaseFileItselfBeforeQuitDeletesTheirMails)
{
    // A power cut keeps recipe.db without the part of its log not yet synced. While the server
    // holds its reply to QUIT, the file alone must hold every prescription taken, long before
    // the sync timer would have written it.
    const QString ids[] = {QStringLiteral("<one@test>"), QStringLiteral("<two@test>")};
    QList<TStep> script = LoggedIn();
    script << Counted(QList<qint64>(2, 3000)) << S::expect("UIDL") << S::say("+OK")
           << S::say("1 u1") << S::say("2 u2") << S::say(".");
    for (const int k : {1, 2}) {
        const QByteArray mail = Mail(ids[k - 1]);
        const QByteArray number = QByteArray::number(k);
        script << Sends("TOP " + number + " 0", mail, true) << Sends("RETR " + number, mail, false)
               << S::expect("DELE " + number) << S::say("+OK");
    }
    script << S::expect("QUIT") << S::hold() << S::say("+OK bye");
    TScriptedPop3Server server(script);
    StartOn(server, false);

    QElapsedTimer run;
    qint64 quitAfterMs = -1;
    QStringList inFileAtQuit;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (!server.received().contains("QUIT"))
            return;
        watch.stop();
        quitAfterMs = run.elapsed();
        inFileAtQuit = FWindow.work().messageIdsInFileAlone();
        server.release();
    });
    watch.start(5);
    run.start();
    const QStringList lines = ReceiveManually();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
    ASSERT_GE(quitAfterMs, 0) << lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_LT(quitAfterMs, TDmRecipe::MaxUnsyncedMs)
        << "the run outlasted the sync timer, which could have written the rows instead";
    EXPECT_EQ(inFileAtQuit, QStringList(std::begin(ids), std::end(ids)));
}

TEST_F(ReceptionFaults, RefusedLoginShowsE0002OnlyWhenTheUserAsked)
{
    const auto refusingServer = [] {
        return std::make_unique<TScriptedPop3Server>(QList<TStep>{
            S::say("+OK ready"), S::expect("CAPA"), S::say("-ERR no"), S::expect("USER rx"),
            S::say("+OK"), S::expect("PASS secret"), S::say("-ERR [AUTH] Authentication failed")});
    };
    auto manual = refusingServer();
    TfrmMain &window = StartOn(*manual);

    const QStringList lines = ReceiveManually();
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], LogStart);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("POP3.Connect Exception: ")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Authentication failed")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Exception:STAT")));
    EXPECT_EQ(lines[3], LogEnd);
    EXPECT_EQ(FMessages,
              QStringList{QStringLiteral("エラー|E0002:\nデータの収録に失敗しました。")});

    FMessages.clear();
    auto polled = refusingServer();
    AppConfig.Pop3PortNo = polled->port();
    const QStringList pollLines = ReceiveAsPoll();
    EXPECT_EQ(pollLines.size(), 4);
    EXPECT_TRUE(FMessages.isEmpty());
    EXPECT_TRUE(TfrmMainInspector::Timer1(window).isActive());
}

TEST_F(ReceptionFaults, StalledReplyEndsTheRunByTimeOut)
{
    TRecipeReception::SetTimeouts({2000, 300});
    QList<TStep> script = LoggedIn();
    // A stall a hundred times the limit; the run must end long before it does.
    script << S::expect("STAT") << S::pause(30000) << S::say("+OK 0 0");
    TScriptedPop3Server server(script);
    StartOn(server);

    QElapsedTimer clock;
    clock.start();
    const QStringList lines = ReceiveManually();
    EXPECT_LT(clock.elapsed(), 10000);
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Exception:")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("STAT")));
    EXPECT_EQ(lines[2], LogEnd);
}

TEST_F(ReceptionFaults, AMailThatCannotBeFetchedStaysOnTheServerAndTheNextIsTaken)
{
    const qint64 tooLarge = TPop3Client::kMaxMessageBytes + 1;
    struct TCase
    {
        const char *Name;
        qint64 Listed; // message 1's size in LIST; 0 for its size
        // Message 1 is too large to be held in memory and is sent whole: its page is saved as a
        // file, where a folder of its name stands in the way.
        bool Saved;
        QList<TStep> Fault; // after message 1's header
        QString Reason; // "%1": the page's path
    };
    const QList<TCase> cases = {
        {"refused RETR",
         3000,
         false,
         {S::expect("RETR 1"), S::say("-ERR locked")},
         QStringLiteral("サーバーがメールを渡しませんでした（RETR 1: locked）")},
        {"larger than accepted",
         tooLarge,
         false,
         {},
         QStringLiteral("メールを受け取れませんでした（Message 1 has %1 bytes, more than the %2 "
                        "accepted）")
             .arg(tooLarge)
             .arg(TPop3Client::kMaxMessageBytes)},
        {"attachment not saved",
         0,
         true,
         {},
         QStringLiteral("添付ファイル「page1.png」を%1に保存できませんでした（Is a directory）")},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const QString busy = QStringLiteral("<busy%1@test>").arg(i);
        const QString next = QStringLiteral("<next%1@test>").arg(i);
        TTestMail busyTest;
        busyTest.MessageId = busy;
        busyTest.Attachments.append(
            {QStringLiteral("page1.png"),
             cases[i].Saved ? QByteArray(kMailInMemoryBytes * 3 / 4, 'x') : PagePng(1)});
        const QByteArray busyMail = busyTest.toBytes();
        const QByteArray nextMail = Mail(next);
        QList<TStep> script = LoggedIn();
        script << Counted({cases[i].Listed > 0 ? cases[i].Listed : busyMail.size(), 3000})
               << S::expect("UIDL") << S::say("-ERR not supported");
        script << Sends("TOP 1 0", busyMail, true) << cases[i].Fault;
        if (cases[i].Saved)
            script << Sends("RETR 1", busyMail, false);
        script << Sends("TOP 2 0", nextMail, true) << Sends("RETR 2", nextMail, false)
               << S::expect("DELE 2") << S::say("+OK");
        script << S::expect("QUIT") << S::say("+OK bye");
        TScriptedPop3Server server(script);
        if (i == 0)
            StartOn(server, false);
        AppConfig.Pop3PortNo = server.port();
        const QString page = DmRecipe->GetImagePath(busy) + QStringLiteral("page1.png");
        if (cases[i].Saved) {
            ASSERT_TRUE(QDir().mkpath(page));
        }
        const QString reason = cases[i].Reason.contains(QStringLiteral("%1"))
            ? cases[i].Reason.arg(page)
            : cases[i].Reason;

        const QStringList lines = ReceiveManually();
        ASSERT_TRUE(server.wait());
        EXPECT_EQ(server.failure(), QString()); // no DELE 1, QUIT at the end
        EXPECT_TRUE(
            lines.contains(QStringLiteral("【処方箋受信】:[1]取込失敗(%1):").arg(busy) + reason))
            << lines.join(QLatin1Char('\n')).toStdString();
        // The clerk reads the same reason in the status line's tooltip.
        EXPECT_EQ(StatusDetails(),
                  QStringLiteral("受信できなかったメール\n[1]／[鶴亀丸01]処方箋／鶴亀クリニック：")
                      + reason);
        EXPECT_EQ(lines.last(), LogEnd);
        EXPECT_FALSE(Stored(busy));
        EXPECT_TRUE(Stored(next));
    }
}

TEST_F(ReceptionFaults, KeptHeadersBelongToTheirMailboxAlone)
{
    // Two mailboxes number their messages alike: the same UIDL names another mail on each.
    const auto mailbox = [](const QByteArray &AMail) {
        QList<TStep> script = LoggedIn();
        script << Counted(QList<qint64>(1, 3000)) << S::expect("UIDL") << S::say("+OK")
               << S::say("1 same-uid") << S::say(".");
        script << Sends("TOP 1 0", AMail, true) << Sends("RETR 1", AMail, false);
        script << S::expect("DELE 1") << S::say("+OK") << S::expect("QUIT") << S::say("+OK");
        return script;
    };
    TScriptedPop3Server first(mailbox(Mail(QStringLiteral("<first@test>"))));
    StartOn(first, false);
    ReceiveManually();
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.failure(), QString());

    // The clerk switches to another mailbox: its message 1 must be read, not taken for the
    // first mailbox's prescription (which would call it recorded and delete it unseen).
    TScriptedPop3Server second(mailbox(Mail(QStringLiteral("<second@test>"))));
    AppConfig.Pop3PortNo = second.port();
    ReceiveManually();
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.failure(), QString());
    EXPECT_TRUE(Stored(QStringLiteral("<first@test>")));
    EXPECT_TRUE(Stored(QStringLiteral("<second@test>")));
}

// A mail without Message-ID on a server that writes "X-UIDL:" and "Status: OR" into the header
// once it handed the mail out (the UIDL stays): after a restart its header reads otherwise, yet
// its prescription is found stored and it is neither fetched nor stored again. A prescription
// stored by an earlier version under a hash of its whole header is found as well, under the
// header the server sends now or the one it sent at first.
TEST_F(ReceptionFaults, AMailWithoutMessageIdIsOneMailThoughTheServerRewritesItsHeader)
{
    TTestMail mail;
    mail.Attachments.append({QStringLiteral("page1.png"), PagePng(1)});
    const QByteArray sent = mail.toBytes();
    const qsizetype headerEnd = sent.indexOf("\r\n\r\n") + 2;
    const QByteArray marked =
        sent.left(headerEnd) + "X-UIDL: 1a2b3c\r\nStatus: OR\r\n" + sent.mid(headerEnd);
    const auto reception = [&](const QByteArray &AHeader, bool AFetched) {
        QList<TStep> script = LoggedIn();
        script << Counted({sent.size()}) << S::expect("UIDL") << S::say("+OK") << S::say("1 1a2b3c")
               << S::say(".") << Sends("TOP 1 0", AHeader, true);
        if (AFetched)
            script << Sends("RETR 1", marked, false);
        return script << S::expect("QUIT") << S::say("+OK bye");
    };
    // One reception that takes it, then three after restarts that find it stored.
    TScriptedPop3Server server({reception(sent, true), reception(marked, false),
                                reception(marked, false), reception(marked, false)});
    StartOn(server);
    ReceiveManually();
    const auto restart = [&] {
        FWindow.stop();
        FWindow.start();
        const QStringList lines = ReceiveManually();
        EXPECT_TRUE(lines.contains(QStringLiteral("【処方箋受信】:受信済み")))
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(StoredCount(), 1);
    };
    restart();

    const auto formerId = [](const QByteArray &AMail) {
        const QByteArray header = AMail.left(AMail.indexOf("\r\n\r\n") + 4);
        return QLatin1Char('<')
            + QString::fromLatin1(
                   QCryptographicHash::hash(header, QCryptographicHash::Sha256).toHex())
            + QLatin1Char('>');
    };
    for (const QByteArray &storedUnder : {sent, marked}) {
        SCOPED_TRACE(storedUnder == sent ? "stored under the header as sent first" : "as marked");
        FWindow.stop();
        for (const char *table : {"TRecipe", "TRecipeImage", "TReceivedMessage"})
            FWindow.work().execSql(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
        FWindow.addRecipe({.MessageId = formerId(storedUnder)});
        restart();
    }
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
}

// A header the server will not give ("TOP" refused) belongs to that message only.
TEST_F(ReceptionFaults, AHeaderThatCannotBeReadGivesUpThatMessageOnly)
{
    const QByteArray nextMail = Mail(QStringLiteral("<next@test>"));
    QList<TStep> script = LoggedIn();
    script << Counted(QList<qint64>(2, 3000)) << S::expect("UIDL") << S::say("-ERR not supported");
    script << S::expect("TOP 1 0") << S::say("-ERR header unavailable");
    script << Sends("TOP 2 0", nextMail, true) << Sends("RETR 2", nextMail, false)
           << S::expect("DELE 2") << S::say("+OK") << S::expect("QUIT") << S::say("+OK bye");
    TScriptedPop3Server server(script);
    StartOn(server, false);

    const QStringList lines = ReceiveManually();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString()); // no DELE 1, QUIT at the end
    const QStringList failed = lines.filter(QStringLiteral("【処方箋受信】:[1]取込失敗():"));
    ASSERT_EQ(failed.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(failed[0].contains(QStringLiteral("header unavailable")));
    EXPECT_TRUE(Stored(QStringLiteral("<next@test>")));
    EXPECT_EQ(StatusText("lblReceptionNote"), QStringLiteral("受信できなかったメール：1件"));
}

TEST_F(ReceptionFaults, AnUnreadableUidlListingMeansEveryHeaderIsRead)
{
    const QByteArray mail = Mail(QStringLiteral("<uidl@test>"));
    const QList<QList<QByteArray>> listings = {
        {"-ERR not supported"},       {"+OK", "one u1", "."}, {"+OK", "1", "."},
        {"+OK", "1 u1", "1 u2", "."}, {"+OK", "0 u0", "."},
    };
    bool started = false;
    for (const QList<QByteArray> &listing : listings) {
        SCOPED_TRACE(listing.join(' ').toStdString());
        QList<TStep> script = LoggedIn();
        script << Counted(QList<qint64>(1, 3000)) << S::expect("UIDL");
        for (const QByteArray &line : listing)
            script << S::say(line);
        script << Sends("TOP 1 0", mail, true) << Sends("RETR 1", mail, false);
        script << S::expect("DELE 1") << S::say("+OK") << S::expect("QUIT") << S::say("+OK");
        TScriptedPop3Server server(script);
        if (!started)
            StartOn(server, false);
        started = true;
        AppConfig.Pop3PortNo = server.port();
        const QStringList lines = ReceiveManually();
        ASSERT_TRUE(server.wait());
        EXPECT_EQ(server.failure(), QString()) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines.last(), LogEnd);
        ASSERT_TRUE(Stored(QStringLiteral("<uidl@test>")));
        FWindow.work().execSql(QStringLiteral("DELETE FROM TRecipe"));
        FWindow.work().execSql(QStringLiteral("DELETE FROM TRecipeImage"));
        FWindow.work().execSql(QStringLiteral("DELETE FROM TReceivedMessage"));
    }
}

TEST_F(ReceptionFaults, ClosingTheWindowStopsAStalledReceptionWithoutQuitAndEndsTheProgram)
{
    // The rest of the second mail is held far longer than the test may take.
    TScriptedPop3Server server(FirstTakenSecondCut() << S::pause(60000));
    TfrmMain &window = StartOn(server, false);
    SetMessageBoxHook([this](QMessageBox &box) {
        FMessages << box.text();
        return int(mrYes);
    });

    // While the reception waits for the rest of RETR 2, the window's thread is free: a poll
    // falling due starts nothing, and the clerk closes the window.
    bool secondStartReturned = false;
    const auto closer = OnceReceived(server, "RETR 2", [&] {
        TfrmMainInspector::RequestReception(window, TReceptionTrigger::Poll);
        secondStartReturned = true;
        window.close();
    });
    QElapsedTimer clock;
    clock.start();
    const QStringList lines = ReceiveManually();

    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(secondStartReturned);
    EXPECT_EQ(lines.count(LogStart), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Exception:")).size(), 1);
    EXPECT_EQ(lines.last(), LogEnd);
    // The first prescription is stored whole, the second not at all, and without QUIT the
    // server keeps both mails.
    EXPECT_TRUE(Stored(QStringLiteral("<one@test>")));
    EXPECT_EQ(StoredPages(QStringLiteral("<one@test>")), QStringList{QStringLiteral("page1.png")});
    EXPECT_FALSE(Stored(QStringLiteral("<two@test>")));
    ASSERT_TRUE(server.wait());
    EXPECT_FALSE(server.received().contains("QUIT"));
    // Only the close question was asked, and the window closed once the reception had ended.
    EXPECT_EQ(FMessages, QStringList{QStringLiteral("Q0001:\n終了してもよろしいですか？")});
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ReceptionFaults, QuittingDuringAStalledReceptionEndsItBeforeTheProgramLoopReturns)
{
    TScriptedPop3Server server(FirstTakenSecondCut() << S::pause(60000));
    TfrmMain &window = StartOn(server, false);
    const int before = int(FWindow.work().logLines().size());

    // The program's loop ends while the reception waits for the rest of RETR 2, without the
    // window being closed first.
    const auto quitter = OnceReceived(server, "RETR 2", [] { QCoreApplication::exit(0); });
    QTimer::singleShot(0, &window, [this] {
        QTest::mouseClick(FWindow.find<QPushButton>(QStringLiteral("処方箋データを受信する")),
                          Qt::LeftButton);
    });
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::exec();

    // The run has ended by then, with its log and what it stored, and the window is closed.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(TfrmMainInspector::Receiving(window));
    const QStringList lines = FWindow.work().logLines().mid(before);
    EXPECT_EQ(lines.count(LogStart), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.last(), LogEnd);
    EXPECT_TRUE(Stored(QStringLiteral("<one@test>")));
    EXPECT_FALSE(Stored(QStringLiteral("<two@test>")));
    ASSERT_TRUE(server.wait());
    EXPECT_FALSE(server.received().contains("QUIT"));
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ReceptionFaults, TriggersDuringARunStartNoOtherAndAnArrivalIsTakenAfterIt)
{
    const QByteArray one = Mail(QStringLiteral("<one@test>"));
    const QByteArray two = Mail(QStringLiteral("<two@test>"));
    QList<TStep> first = LoggedIn();
    first << Counted(QList<qint64>(1, 3000)) << S::expect("UIDL") << S::say("+OK") << S::say("1 u1")
          << S::say(".") << Sends("TOP 1 0", one, true) << S::expect("RETR 1") << S::say("+OK")
          << S::sayRaw(one.left(one.size() / 2)) << S::hold() << S::sayRaw(one.mid(one.size() / 2))
          << S::say(".") << S::expect("QUIT") << S::say("+OK");
    // The arrival's reception: the first mail is known by now, the second is new.
    QList<TStep> second = LoggedIn();
    second << Counted(QList<qint64>(2, 3000)) << S::expect("UIDL") << S::say("+OK")
           << S::say("1 u1") << S::say("2 u2") << S::say(".") << Sends("TOP 2 0", two, true)
           << Sends("RETR 2", two, false) << S::expect("QUIT") << S::say("+OK");
    TScriptedPop3Server server(QList<QList<TStep>>{first, second});
    TfrmMain &window = StartOn(server);
    const int before = int(FWindow.work().logLines().size());

    // While the run waits for the rest of RETR 1: a poll falls due, the clerk's handler runs
    // and the IDLE watch reports a mail.
    const auto others = OnceReceived(server, "RETR 1", [&] {
        TfrmMainInspector::RequestReception(window, TReceptionTrigger::Poll);
        window.処方箋データを受信するClick(nullptr);
        TfrmMainInspector::IdleArrival(window);
        server.release();
    });
    QSignalSpy ended(&window, &TfrmMain::ReceptionEnded);
    ReceiveManually();
    // Only the arrival starts another reception, once the first has ended.
    EXPECT_TRUE(ended.size() >= 2 || ended.wait(20000));
    EXPECT_FALSE(ended.wait(300)); // and no third

    QStringList startsAndEnds = FWindow.work().logLines().mid(before);
    startsAndEnds.removeIf(
        [](const QString &ALine) { return ALine != LogStart && ALine != LogEnd; });
    EXPECT_EQ(startsAndEnds, (QStringList{LogStart, LogEnd, LogStart, LogEnd}));
    EXPECT_TRUE(Stored(QStringLiteral("<one@test>")));
    EXPECT_TRUE(Stored(QStringLiteral("<two@test>")));
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ReceptionFaults, WhileAMailArrivesTheClerkReadsAndChoosesARowButChangesNothing)
{
    // Forty stored rows, more than the list shows; the oldest, at the bottom, has two pages.
    for (int n = 0; n < 40; ++n) {
        TSampleRecipe row;
        row.ReceiveTime = QStringLiteral("00:00:%1").arg(n, 2, 10, QLatin1Char('0'));
        row.MessageId = n == 0 ? QStringLiteral("<read@test>") : QString();
        row.Pages = n == 0 ? QList<QImage>{QImage(), QImage()} : QList<QImage>{QImage()};
        FWindow.addRecipe(row);
    }
    const QString read = QStringLiteral("<read@test>");
    const QStringList writing = {QStringLiteral("処方箋データを受信する"),
                                 QStringLiteral("設定画面を開く"),
                                 QStringLiteral("受診日選択"),
                                 QStringLiteral("処理済表示"),
                                 QStringLiteral("左90度回転"),
                                 QStringLiteral("右90度回転"),
                                 QStringLiteral("処方箋を印刷する")};
    const auto enabledWriting = [&] {
        QStringList enabled;
        for (const QString &name : writing) {
            if (const QWidget *control = FWindow.find<QWidget>(name); control->isEnabled())
                enabled << name;
        }
        return enabled;
    };

    bool started = false;
    // By hand without AutoDisplayFlag, then as a poll with it.
    for (const bool autoDisplay : {false, true}) {
        SCOPED_TRACE(autoDisplay ? "poll, AutoDisplayFlag on" : "by hand, AutoDisplayFlag off");
        const auto id = [autoDisplay](const char *AName) {
            return QStringLiteral("<%1%2@test>").arg(QLatin1String(AName)).arg(int(autoDisplay));
        };
        // The first mail is taken at once; the second and the third stop halfway through RETR
        // until the test lets them go on.
        const QByteArray first = Mail(id("one"));
        QList<TStep> script = LoggedIn();
        script << Counted(QList<qint64>(3, 3000)) << S::expect("UIDL") << S::say("+OK")
               << S::say("1 u1") << S::say("2 u2") << S::say("3 u3") << S::say(".");
        script << Sends("TOP 1 0", first, true) << Sends("RETR 1", first, false);
        for (const int k : {2, 3}) {
            const QByteArray mail = Mail(id(k == 2 ? "two" : "three"));
            const QByteArray command = "RETR " + QByteArray::number(k);
            script << Sends("TOP " + QByteArray::number(k) + " 0", mail, true) << S::expect(command)
                   << S::say("+OK") << S::sayRaw(mail.left(mail.size() / 2)) << S::hold()
                   << S::sayRaw(mail.mid(mail.size() / 2)) << S::say(".");
        }
        script << S::expect("QUIT") << S::say("+OK");
        TScriptedPop3Server server(script);
        TfrmMain &window = started ? FWindow.window() : StartOn(server);
        started = true;
        AppConfig.Pop3PortNo = server.port();
        AppConfig.AutoDisplayFlag = autoDisplay;
        TMyGrid &grid = TfrmMainInspector::grdData(window);
        const TGridDataList &list = TfrmMainInspector::FGridDataList(window);
        QScrollBar *const scrollBar = grid.verticalScrollBar();
        const auto selectedId = [&] {
            const int row = grid.Selected();
            return row >= 0 && row < list.Count() ? list.GetItem(row)->MessageId : QString();
        };
        const auto shown = [&](const QString &AId) {
            return list.IndexOfMessageId(AId) >= 0 && grid.RowCount() == list.Count();
        };
        const auto clickStatusOf = [&](const QString &AId) {
            const QModelIndex cell = grid.model()->index(list.IndexOfMessageId(AId), 7);
            grid.scrollTo(cell);
            QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(cell).center());
        };

        int step = 0;
        int scrolled = -1;
        QTimer clerk;
        QObject::connect(&clerk, &QTimer::timeout, &window, [&] {
            if (step == 0 && server.received().contains("RETR 2") && shown(id("one"))) {
                step = 1;
                const auto *waiting = window.findChild<TfrmWaiting *>();
                EXPECT_TRUE(waiting && waiting->isVisible() && !waiting->isModal());
                EXPECT_EQ(enabledWriting(), QStringList());
                EXPECT_TRUE(FWindow.find<QWidget>(QStringLiteral("アプリケーションを終了する"))
                                ->isEnabled());
                // The wheel scrolls the list down to the oldest row, and a click on its status
                // cell selects it without changing its status.
                for (int wheel = 0; wheel < 50 && scrollBar->value() < scrollBar->maximum();
                     ++wheel) {
                    const QPointF at = grid.viewport()->rect().center();
                    QWheelEvent event(at, grid.viewport()->mapToGlobal(at), {}, {0, -120},
                                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                    QApplication::sendEvent(grid.viewport(), &event);
                }
                EXPECT_GT(scrollBar->value(), 0);
                EXPECT_EQ(scrollBar->value(), scrollBar->maximum());
                const QString status = FWindow.storedText(read, QStringLiteral("StatusFlag"));
                clickStatusOf(read);
                EXPECT_EQ(selectedId(), read);
                EXPECT_EQ(FlagText(list.GetItem(list.IndexOfMessageId(read))->StatusFlag), status);
                EXPECT_EQ(FWindow.storedText(read, QStringLiteral("StatusFlag")), status);
                // Its two pages are in the viewer; the clerk turns to the second.
                FWindow.settleViewer();
                EXPECT_EQ(TfrmMainInspector::FMaxPage(window), 2);
                QTest::mouseClick(FWindow.find<QPushButton>(QStringLiteral("次のページ")),
                                  Qt::LeftButton);
                EXPECT_EQ(TfrmMainInspector::FPage(window), 2);
                EXPECT_EQ(enabledWriting(), QStringList());
                scrolled = scrollBar->value();
                server.release();
            } else if (step == 1 && server.received().contains("RETR 3") && shown(id("two"))) {
                step = 2;
                if (autoDisplay) {
                    EXPECT_EQ(selectedId(), id("two"));
                } else {
                    // The new row moved nothing the clerk was looking at.
                    EXPECT_EQ(selectedId(), read);
                    EXPECT_EQ(TfrmMainInspector::FPage(window), 2);
                    EXPECT_EQ(scrollBar->value(), scrolled);
                }
                server.release();
                clerk.stop();
            }
        });
        clerk.start(5);
        const QStringList lines = autoDisplay ? ReceiveAsPoll() : ReceiveManually();

        ASSERT_EQ(step, 2) << lines.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(server.wait());
        EXPECT_EQ(server.failure(), QString());
        for (const char *name : {"one", "two", "three"})
            EXPECT_TRUE(Stored(id(name))) << name;
        // The kept row is selected and shown; everything works again.
        EXPECT_EQ(selectedId(), autoDisplay ? id("three") : read);
        EXPECT_EQ(TfrmMainInspector::FMaxPage(window), autoDisplay ? 1 : 2);
        EXPECT_EQ(enabledWriting(), writing);
        clickStatusOf(selectedId());
        EXPECT_EQ(FWindow.storedText(selectedId(), QStringLiteral("StatusFlag")),
                  QStringLiteral("1"));
    }
}
