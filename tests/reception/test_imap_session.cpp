// The reception's side of IMAP against scripted peers, for what a real server cannot be made to
// do: answer a header fetch for messages not asked about, end a line with LF alone, announce
// arrivals faster than anyone takes them.
#include "IdleWatcher.h"
#include "MailboxLogin.h"
#include "MailboxSession.h"
#include "ScriptedPop3Server.h"
#include "TestWorkFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <numeric>

namespace {

using TStep = TScriptedPop3Server::TStep;
using S = TScriptedPop3Server;

const QByteArray Fields = "HEADER.FIELDS (SUBJECT MESSAGE-ID DATE FROM)";

TMailboxLogin LoginTo(const TScriptedPop3Server &AServer)
{
    TMailboxLogin login;
    login.Host = QStringLiteral("127.0.0.1");
    login.Port = AServer.port();
    login.Security = TMailSecurity::Plain;
    login.User = QStringLiteral("u");
    login.Password = QStringLiteral("p");
    login.Imap = true;
    return login;
}

// Greeting and "AUTHENTICATE PLAIN", answered with LF alone as one server does, then ARest.
QList<TStep> AfterLogin(const QList<TStep> &ARest)
{
    return QList<TStep>{S::say("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready"),
                        S::expect("a1 AUTHENTICATE PLAIN AHUAcA=="),
                        S::sayRaw("a1 OK [CAPABILITY IMAP4rev1 UIDPLUS IDLE] Logged in\n")}
    + ARest;
}

QByteArray Header(int AUid)
{
    const QByteArray number = QByteArray::number(AUid).rightJustified(4, '0');
    return "Subject: [x] " + number + "\r\nMessage-ID: <" + number + "@x>\r\n\r\n";
}

// "n FETCH" answers with the headers of these UIDs.
QByteArray HeaderAnswers(int AFirst, int ALast)
{
    QByteArray answers;
    for (int uid = AFirst; uid <= ALast; ++uid) {
        answers += "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid)
            + " BODY[" + Fields + "] {" + QByteArray::number(Header(uid).size()) + "}\r\n"
            + Header(uid) + ")\r\n";
    }
    return answers;
}

// Serves this thread's events, one pass at a time, until APredicate holds; false after
// ATimeoutMs.
bool Eventually(const std::function<bool()> &APredicate, int ATimeoutMs = 10000)
{
    for (const QDeadlineTimer until(ATimeoutMs); !APredicate();) {
        if (until.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

} // namespace

// 600 messages, headers read 500 to a command, and the server answering each command for 50
// messages more: the session holds at most the rest of one command's headers, each until the
// reception takes it, and the run's log tells once what was dropped and how lines ended.
TEST(ImapSession, KeepsTheHeadersOfOneCommandAtMostEachUntilTaken)
{
    constexpr int kMessages = 600;
    QByteArray sizes;
    for (int uid = 1; uid <= kMessages; ++uid)
        sizes += "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid)
            + " RFC822.SIZE 100)\r\n";
    const QByteArray fetch = " (BODY.PEEK[" + Fields + "])";
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    TScriptedPop3Server server(AfterLogin({
        S::expect("a2 SELECT \"INBOX\""),
        S::say("* 600 EXISTS"),
        S::say("* OK [UIDVALIDITY 7] UIDs valid"),
        S::say("a2 OK [READ-WRITE] Select completed"),
        S::expect("a3 UID FETCH 1:* (RFC822.SIZE)"),
        S::sayRaw(sizes),
        S::say("a3 OK Fetch completed"),
        S::expect("a4 UID FETCH 1:500" + fetch),
        S::sayRaw(HeaderAnswers(1, 500) + HeaderAnswers(900, 949)),
        S::say("a4 OK Fetch completed"),
        S::expect("a5 UID FETCH 501:600" + fetch),
        S::sayRaw(HeaderAnswers(950, 999) + HeaderAnswers(501, 600)),
        S::say("a5 OK Fetch completed"),
        S::expect("a6 LOGOUT"),
        S::say("* BYE"),
        S::say("a6 OK Logout completed"),
    }));
    {
        const TMailboxLogin login = LoginTo(server);
        const auto session = MakeMailboxSession(login, {});
        session->LogIn(login);
        ASSERT_EQ(session->Count(), kMessages);
        QList<int> all(kMessages);
        std::iota(all.begin(), all.end(), 1);
        session->WantHeaders(all);
        EXPECT_EQ(session->KeptHeaderBytes(), 0);
        const qsizetype size = Header(1).size();
        for (int k = 1; k <= kMessages; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(session->Header(k), Header(k));
            ASSERT_EQ(session->KeptHeaderBytes(), ((k <= 500 ? 500 : kMessages) - k) * size);
        }
        session->Finish();
    }
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
    const QStringList log = work.logLines();
    EXPECT_EQ(log.count(QStringLiteral("IMAP:求めていないメールのヘッダー100件を読み捨てました")),
              1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("IMAP:行末がCR LFでなくLFだけの応答行を1行受け付けました")),
              1)
        << log.join('\n').toStdString();
}

// A server announcing 100,000 arrivals while the window is busy: the watch reads them all, yet
// only one arrival waits for the window at a time, and the window hears of them once.
TEST(ImapSession, AFloodOfArrivalsWaitsForTheWindowAsOne)
{
    QByteArray flood;
    for (int count = 1; count <= 100000; ++count)
        flood += "* " + QByteArray::number(count) + " EXISTS\r\n";
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    TScriptedPop3Server server(AfterLogin({
        S::expect("a2 EXAMINE \"INBOX\""),
        S::say("* 0 EXISTS"),
        S::say("a2 OK [READ-ONLY] Examine completed"),
        S::expect("a3 IDLE"),
        S::say("+ idling"),
        S::sayRaw(flood),
        S::hold(),
    }));
    TIdleWatcher watcher;
    const TMailboxLogin login = LoginTo(server);
    int arrivals = 0;
    QString state;
    watcher.OnLogin = [&] {
        return login;
    };
    watcher.OnArrival = [&] {
        ++arrivals;
    };
    watcher.OnState = [&](const QString &AState) {
        state = AState;
    };
    watcher.Start();
    ASSERT_TRUE(Eventually([&] { return state == TIdleWatcher::WaitingText; }))
        << state.toStdString();

    // Busy: nothing of this thread runs while the watch reads the flood.
    QThread::msleep(2000);
    QCoreApplication::processEvents();
    EXPECT_GE(arrivals, 1);
    EXPECT_LE(arrivals, 2);
    watcher.Stop();
    server.release();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(work.logLines().count(
                  QStringLiteral("IMAP.IDLE:行末がCR LFでなくLFだけの応答行を1行受け付けました")),
              1);
}
