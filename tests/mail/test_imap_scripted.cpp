// The IMAP client against scripted peers, for what a real server cannot be made to do: drop the
// connection at a step, stall, announce a literal of 2 GB, withhold TLS, refuse a token, never
// answer IDLE.
#include "ImapClient.h"
#include "ScriptedPop3Server.h"
#include "TraceCapture.h"

#include <QBuffer>
#include <QElapsedTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

using TStep = TScriptedPop3Server::TStep;
using S = TScriptedPop3Server;

const QByteArray Greeting = "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN IDLE] ready";

// Greeting and "AUTHENTICATE PLAIN" of user "u" with password "p", then ARest.
QList<TStep> afterLogin(const QList<TStep> &ARest,
                        const QByteArray &ACapabilities = "IMAP4rev1 UIDPLUS IDLE")
{
    return QList<TStep>{S::say(Greeting), S::expect("a1 AUTHENTICATE PLAIN AHUAcA=="),
                        S::say("a1 OK [CAPABILITY " + ACapabilities + "] Logged in")}
    + ARest;
}

// The same, with INBOX selected holding two messages of UIDVALIDITY 42.
QList<TStep> afterSelect(const QList<TStep> &ARest)
{
    return afterLogin({S::expect("a2 SELECT \"INBOX\""), S::say("* 2 EXISTS"),
                       S::say("* OK [UIDVALIDITY 42] UIDs valid"),
                       S::say("a2 OK [READ-WRITE] Select completed")})
        + ARest;
}

void connectTo(TImapClient &AClient, const TScriptedPop3Server &AServer,
               TMailSecurity ASecurity = TMailSecurity::Plain)
{
    AClient.Connect(QStringLiteral("127.0.0.1"), AServer.port(), ASecurity, QStringLiteral("u"),
                    QStringLiteral("p"));
}

QString peer(const TScriptedPop3Server &AServer)
{
    return QStringLiteral("127.0.0.1:%1").arg(AServer.port());
}

// The error AAction throws; a test failure when it throws none.
EMailServerError errorOf(const std::function<void()> &AAction)
{
    try {
        AAction();
    } catch (const EMailServerError &error) {
        return error;
    }
    ADD_FAILURE() << "no EMailServerError";
    return EMailServerError(QString());
}

QByteArray literal(const QByteArray &AData)
{
    return '{' + QByteArray::number(AData.size()) + "}\r\n" + AData;
}

} // namespace

TEST(ImapScripted, RunsEveryCommandOfAReceptionByUid)
{
    const QByteArray header10 = "Subject: one\r\n\r\n";
    const QByteArray header11 = "Subject: two\r\nMessage-ID: <b@x>\r\n\r\n";
    const QByteArray message = "Subject: two\r\n\r\nbody)\r\n";
    const QList<TStep> script = afterSelect({
        S::expect("a3 UID FETCH 1:* (RFC822.SIZE)"),
        S::say("* 1 FETCH (UID 10 RFC822.SIZE 100)"),
        S::say("* 2 FETCH (RFC822.SIZE 23 UID 11)"),
        S::say("* 1 FETCH (FLAGS (\\Seen))"),
        S::say("a3 OK Fetch completed"),
        S::expect("a4 UID FETCH 10:11 (BODY.PEEK[HEADER.FIELDS (SUBJECT MESSAGE-ID DATE FROM)])"),
        S::say("* 1 FETCH (UID 10 BODY[HEADER.FIELDS (SUBJECT MESSAGE-ID DATE FROM)] "
               + literal(header10) + ")"),
        S::say("* 2 FETCH (UID 11 BODY[HEADER.FIELDS (\"SUBJECT\" \"MESSAGE-ID\")] "
               + literal(header11) + ")"),
        S::say("a4 OK Fetch completed"),
        S::expect("a5 UID FETCH 11 (BODY.PEEK[])"),
        S::say("* 2 FETCH (UID 11 BODY[] " + literal(message) + ")"),
        S::say("a5 OK Fetch completed"),
        S::expect("a6 UID STORE 10:11 +FLAGS.SILENT (\\Deleted)"),
        S::say("a6 OK Store completed"),
        S::expect("a7 UID EXPUNGE 10:11"),
        S::say("* 1 EXPUNGE"),
        S::say("* 1 EXPUNGE"),
        S::say("a7 OK Expunge completed"),
        S::expect("a8 LOGOUT"),
        S::say("* BYE Logging out"),
        S::say("a8 OK Logout completed"),
    });
    qint64 sent = 0;
    for (const TStep &step : script)
        sent += step.Data.size() * (step.Kind == TStep::Say);
    TScriptedPop3Server server(script);
    TImapClient client;
    connectTo(client, server);
    EXPECT_TRUE(client.HasCapability("uidplus"));
    EXPECT_FALSE(client.HasCapability("AUTH=PLAIN")); // told anew after the login

    const TImapFolder folder = client.Select(QStringLiteral("INBOX"));
    EXPECT_EQ(folder.Exists, 2u);
    EXPECT_EQ(folder.UidValidity, 42u);
    const QList<TImapMessage> messages = client.Messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].Uid, 10u);
    EXPECT_EQ(messages[0].Size, 100);
    EXPECT_EQ(messages[1].Number, 2u);
    EXPECT_EQ(messages[1].Uid, 11u);
    EXPECT_EQ(client.Headers({11, 10}),
              (QHash<quint32, QByteArray>{{10, header10}, {11, header11}}));

    QByteArray fetched;
    QBuffer target(&fetched);
    target.open(QIODevice::WriteOnly);
    EXPECT_TRUE(client.FetchMessage(11, target, messages[1].Size).Ok);
    EXPECT_EQ(fetched, message);
    EXPECT_TRUE(client.Delete({11, 10}));
    client.Logout();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.BytesRead(), sent);
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
}

// Only the four fields the reception reads of the messages asked about are kept: a server that
// answers for other messages too, or sends more and longer fields, adds nothing to memory.
TEST(ImapScripted, HeadersKeepTheFourFieldsOfTheMessagesAskedForAndNothingElse)
{
    const QByteArray fields = "BODY[HEADER.FIELDS (SUBJECT MESSAGE-ID DATE FROM)] ";
    QByteArray others;
    for (int uid = 100; uid < 300; ++uid) {
        others += "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid) + ' '
            + fields + literal("Subject: " + QByteArray(60 * 1024, 'o') + "\r\n\r\n") + ")\r\n";
    }
    const QByteArray cutSubject = "Subject: " + QByteArray(5000, 's') + "\r\n";
    const QByteArray asked = "X-Padding: " + QByteArray(600 * 1024, 'p') + "\r\n"
        + "From: =?UTF-8?B?6Yq0?= <a@x>\r\n" + cutSubject
        + "Received: from x\r\n\tby y\r\nmessage-id:\r\n <m@x>\r\nSubject: again\r\n"
        + "Date: Mon, 1 Jan 2024 10:00:00 +0900\r\n\r\n";
    TScriptedPop3Server server(afterSelect({
        S::expect("a3 UID FETCH 10 (BODY.PEEK[HEADER.FIELDS (SUBJECT MESSAGE-ID DATE FROM)])"),
        S::sayRaw(others),
        S::say("* 1 FETCH (UID 10 " + fields + literal(asked) + ")"),
        S::say("a3 OK Fetch completed"),
    }));
    TImapClient client;
    connectTo(client, server);
    client.Select(QStringLiteral("INBOX"));
    const QHash<quint32, QByteArray> headers = client.Headers({10});
    EXPECT_EQ(headers.keys(), QList<quint32>{10});
    EXPECT_EQ(headers.value(10),
              "From: =?UTF-8?B?6Yq0?= <a@x>\r\n"
                  + cutSubject.left(TImapClient::kMaxHeaderFieldBytes - 2)
                  + "\r\nmessage-id:\r\n <m@x>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0900\r\n\r\n");
    EXPECT_EQ(client.UnaskedAnswers(), 200);
    client.Abort();
    ASSERT_TRUE(server.wait());
}

// One server ends its reply to AUTHENTICATE with LF alone: the login goes through, and a
// message's own line ends, bare LFs included, reach the target as they came.
TEST(ImapScripted, AReplyEndedByLfAloneIsReadAndTheMessageStaysByteExact)
{
    const QByteArray message = "Subject: x\n\nbare LF\nCR LF\r\nlone CR\r.\n";
    TScriptedPop3Server server({
        S::say("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready"),
        S::expect("a1 AUTHENTICATE PLAIN"),
        S::say("+ "),
        S::expect("AHUAcA=="),
        S::sayRaw("a1 OK AUTHENTICATE PLAIN completed\n"),
        S::expect("a2 CAPABILITY"),
        S::say("* CAPABILITY IMAP4rev1 UIDPLUS IDLE"),
        S::say("a2 OK"),
        S::expect("a3 SELECT \"INBOX\""),
        S::say("* 1 EXISTS"),
        S::say("a3 OK Select completed"),
        S::expect("a4 UID FETCH 7 (BODY.PEEK[])"),
        S::sayRaw("* 1 FETCH (UID 7 BODY[] " + literal(message) + ")\n"),
        S::say("a4 OK Fetch completed"),
        S::expect("a5 LOGOUT"),
        S::say("a5 OK"),
    });
    TImapClient client;
    connectTo(client, server);
    EXPECT_TRUE(client.HasCapability("IDLE"));
    client.Select(QStringLiteral("INBOX"));
    QByteArray fetched;
    QBuffer target(&fetched);
    target.open(QIODevice::WriteOnly);
    EXPECT_TRUE(client.FetchMessage(7, target, message.size()).Ok);
    EXPECT_EQ(fetched, message);
    client.Logout();
    EXPECT_EQ(client.BareLineEnds(), 2);
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
}

TEST(ImapScripted, EachFailureCarriesItsStepAndReasonAndEndsInTime)
{
    struct TCase
    {
        const char *Name;
        QList<TStep> Script;
        std::function<void(TImapClient &)> Action;
        QString Expected; // %1 stands for host:port
        bool StaysConnected;
        bool SelectFirst = true;
    };
    const auto list = [](TImapClient &c) {
        c.Messages();
    };
    const auto fetch = [](TImapClient &c) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        c.FetchMessage(11, sink, 2000);
        EXPECT_EQ(sink.size(), 0);
    };
    const QByteArray listing = "a3 UID FETCH 1:* (RFC822.SIZE)";
    const QByteArray body = "a3 UID FETCH 11 (BODY.PEEK[])";
    const QList<TCase> cases = {
        {"dropped in the listing",
         afterSelect({S::expect(listing), S::say("* 1 FETCH (UID 10 RFC822.SIZE 5)"), S::drop()}),
         list,
         QStringLiteral("Connection to %1 lost during UID FETCH (RFC822.SIZE): The remote host "
                        "closed the connection"),
         false},
        {"dropped in a message",
         afterSelect({S::expect(body), S::sayRaw("* 2 FETCH (UID 11 BODY[] {2000}\r\nSubject:"),
                      S::pause(100), S::drop()}),
         fetch,
         QStringLiteral("Connection to %1 lost during UID FETCH 11 (BODY.PEEK[]): The remote host "
                        "closed the connection"),
         false},
        {"stalled reply", afterSelect({S::expect(listing), S::pause(30000)}), list,
         QStringLiteral("No reply from %1 to UID FETCH (RFC822.SIZE) within 0.3 s"), false},
        {"a literal of 2 GB",
         afterSelect(
             {S::expect(body), S::sayRaw("* 2 FETCH (UID 11 BODY[] {2147483648}\r\n"), S::hold()}),
         fetch,
         QStringLiteral("Reply from %1 to UID FETCH 11 (BODY.PEEK[]): A literal of 2147483648 "
                        "bytes, more than the 209715200 accepted"),
         false},
        {"a literal for another UID",
         afterSelect(
             {S::expect(body), S::say("* 1 FETCH (UID 10 BODY[] {2}\r\nab)"), S::say("a3 OK")}),
         fetch, QStringLiteral("Unexpected message from %1 to UID FETCH 11 (BODY.PEEK[])"), false},
        {"a message the server no longer has",
         afterSelect({S::expect(body), S::say("a3 NO [EXPUNGEISSUED] gone"),
                      S::expect("a4 UID FETCH 1:* (RFC822.SIZE)"), S::say("a4 NO busy")}),
         [](TImapClient &c) {
             QBuffer sink;
             sink.open(QIODevice::WriteOnly);
             const TImapReply reply = c.FetchMessage(11, sink, 10);
             EXPECT_FALSE(reply.Ok);
             EXPECT_EQ(reply.Text, QStringLiteral("NO [EXPUNGEISSUED] gone"));
             c.Messages(); // the session goes on
         },
         QStringLiteral("UID FETCH (RFC822.SIZE) refused by %1: NO busy"), true},
        {"another tag", afterSelect({S::expect(listing), S::say("a9 OK Fetch completed")}), list,
         QStringLiteral("Unexpected reply from %1 to UID FETCH (RFC822.SIZE): tag a9"), false},
        {"the server ends the session",
         afterSelect({S::expect(listing), S::say("* BYE Server shutting down")}), list,
         QStringLiteral(
             "%1 ended the session during UID FETCH (RFC822.SIZE): Server shutting down"),
         false},
        {"garbage", afterSelect({S::expect(listing), S::say("what?")}), list,
         QStringLiteral("Reply from %1 to UID FETCH (RFC822.SIZE): Unreadable IMAP response (a "
                        "space missing at byte 5): what?"),
         false},
        {"more messages than accepted",
         afterLogin({S::expect("a2 SELECT \"INBOX\""), S::say("* 4294967295 EXISTS"),
                     S::say("a2 OK Select completed")}),
         [](TImapClient &c) { c.Select(QStringLiteral("INBOX")); },
         QStringLiteral("%1 announces 4294967295 messages, more than the 100000 accepted"), false,
         false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPop3Server server(c.Script);
        TImapClient client({5000, 300, 1000, 10});
        connectTo(client, server);
        if (c.SelectFirst)
            client.Select(QStringLiteral("INBOX"));
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(errorOf([&] { c.Action(client); }).message(), c.Expected.arg(peer(server)));
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(client.Connected(), c.StaysConnected);
        client.Abort();
        server.release();
        ASSERT_TRUE(server.wait());
        EXPECT_EQ(server.failure(), QString());
    }
}

// A server, or a man in the middle, that withholds TLS gets neither the user nor the password.
TEST(ImapScripted, StartTlsNeverFallsBackToPlainText)
{
    struct TCase
    {
        const char *Name;
        QList<TStep> Script;
        QString Expected; // %1 stands for host:port
    };
    const QList<TCase> cases = {
        {"STARTTLS not offered",
         {S::say("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready")},
         QStringLiteral("%1 does not offer STARTTLS; the password is not sent without TLS")},
        {"STARTTLS refused",
         {S::say("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready"), S::expect("a1 STARTTLS"),
          S::say("a1 NO not now")},
         QStringLiteral("STARTTLS refused by %1: NO not now; the password is not sent without "
                        "TLS")},
        {"plain text slipped in after STARTTLS",
         {S::say("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready"), S::expect("a1 STARTTLS"),
          S::say("a1 OK Begin TLS\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] forged")},
         QStringLiteral("%1 sent data after its STARTTLS reply, before TLS")},
        {"logged in before STARTTLS",
         {S::say("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome")},
         QStringLiteral("%1 greets as logged in, before STARTTLS; nothing is sent without TLS")},
        {"no TLS after STARTTLS",
         {S::say("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready"), S::expect("a1 STARTTLS"),
          S::say("a1 OK Begin TLS"), S::pause(200), S::say("* OK welcome")},
         QStringLiteral("TLS handshake with %1 failed: ")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPop3Server server(c.Script);
        TImapClient client({3000, 3000});
        const EMailServerError error =
            errorOf([&] { connectTo(client, server, TMailSecurity::StartTls); });
        EXPECT_TRUE(error.message().startsWith(c.Expected.arg(peer(server))))
            << error.message().toStdString();
        EXPECT_NE(error.Kind(), TMailFailureKind::Other);
        EXPECT_FALSE(client.Connected());
        ASSERT_TRUE(server.wait());
        for (const QByteArray &line : server.received())
            EXPECT_FALSE(line.contains("LOGIN") || line.contains("AUTHENTICATE"))
                << line.toStdString();
    }
}

// Without UIDPLUS the messages are only marked; a bare EXPUNGE would remove whatever anyone marked.
TEST(ImapScripted, WithoutUidplusMessagesAreMarkedNeverExpungedAndLoginQuotesItsValues)
{
    TScriptedPop3Server server(
        {S::say("* OK [CAPABILITY IMAP4rev1] ready"), S::expect("a1 LOGIN \"u\\\"s\" \"p\\\\w\""),
         S::say("a1 OK Logged in"), S::expect("a2 CAPABILITY"),
         S::say("* CAPABILITY IMAP4rev1 IDLE"), S::say("a2 OK"),
         S::expect("a3 UID STORE 4,6 +FLAGS.SILENT (\\Deleted)"), S::say("a3 OK Store completed"),
         S::expect("a4 LOGOUT"), S::say("a4 OK")});
    TImapClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.port(), TMailSecurity::Plain,
                   QStringLiteral("u\"s"), QStringLiteral("p\\w"));
    EXPECT_TRUE(client.HasCapability("IDLE"));
    EXPECT_FALSE(client.Delete({6, 4}));
    client.Logout();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
}

TEST(ImapScripted, ATokenGoesByXoauth2OrOauthbearerAndARefusalIsAnswered)
{
    // XOAUTH2 on the command line; the refusal comes as a challenge, answered with an empty line.
    TScriptedPop3Server xoauth2(
        {S::say("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2 AUTH=OAUTHBEARER] ready"),
         S::expect("a1 AUTHENTICATE XOAUTH2 "
                   + QByteArray("user=rx\x01"
                                "auth=Bearer tok\x01\x01")
                         .toBase64()),
         S::say("+ eyJzdGF0dXMiOiI0MDEifQ=="), S::expect(""),
         S::say("a1 NO [AUTHENTICATIONFAILED] no")});
    TImapClient client;
    const EMailServerError refused = errorOf([&] {
        client.ConnectWithToken(QStringLiteral("127.0.0.1"), xoauth2.port(), TMailSecurity::Plain,
                                QStringLiteral("rx"), QStringLiteral("tok"));
    });
    EXPECT_EQ(refused.Kind(), TMailFailureKind::LoginRefused);
    EXPECT_EQ(refused.message(),
              QStringLiteral("AUTHENTICATE XOAUTH2 refused by %1: NO [AUTHENTICATIONFAILED] no")
                  .arg(peer(xoauth2)));
    ASSERT_TRUE(xoauth2.wait());
    EXPECT_EQ(xoauth2.failure(), QString());

    // OAUTHBEARER without SASL-IR: the response follows the server's go-ahead.
    TScriptedPop3Server bearer({S::say("* OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER] ready"),
                                S::expect("a1 AUTHENTICATE OAUTHBEARER"), S::say("+ "),
                                S::receive(), S::say("a1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in"),
                                S::expect("a2 LOGOUT"), S::say("a2 OK")});
    client.ConnectWithToken(QStringLiteral("127.0.0.1"), bearer.port(), TMailSecurity::Plain,
                            QStringLiteral("rx,me"), QStringLiteral("tok"));
    EXPECT_TRUE(client.HasCapability("IDLE"));
    client.Logout();
    ASSERT_TRUE(bearer.wait());
    EXPECT_EQ(bearer.failure(), QString());
    EXPECT_EQ(QByteArray::fromBase64(bearer.received().value(1)),
              "n,a=rx=2Cme,\x01host=127.0.0.1\x01port=" + QByteArray::number(bearer.port())
                  + "\x01"
                    "auth=Bearer tok\x01\x01");

    // Neither mechanism: nothing is sent.
    TScriptedPop3Server none({S::say("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready")});
    EXPECT_EQ(errorOf([&] {
                  client.ConnectWithToken(QStringLiteral("127.0.0.1"), none.port(),
                                          TMailSecurity::Plain, QStringLiteral("rx"),
                                          QStringLiteral("tok"));
              }).Kind(),
              TMailFailureKind::OAuthUnsupported);
    ASSERT_TRUE(none.wait());
    EXPECT_TRUE(none.received().isEmpty());
}

TEST(ImapScripted, IdleTellsOfArrivalsOnlyAndAnIdleNeverAnsweredTimesOut)
{
    TScriptedPop3Server server(afterSelect({
        S::expect("a3 IDLE"),
        S::say("+ idling"),
        S::say("* 3 EXISTS"),
        S::pause(300),
        // One message gone and another come: the count is back, yet a mail arrived.
        S::say("* 1 EXPUNGE\r\n* 3 EXISTS"),
        S::pause(300),
        S::say("* 2 EXPUNGE\r\n* 2 FETCH (FLAGS (\\Seen))\r\n* OK Still here"),
        S::expect("DONE"),
        S::say("a3 OK Idle completed"),
        S::expect("a4 IDLE"),
        S::hold(),
    }));
    TImapClient client({5000, 500, 700, 10});
    connectTo(client, server);
    client.Select(QStringLiteral("INBOX"));
    client.StartIdle();
    EXPECT_TRUE(client.WaitForArrival(QDeadlineTimer(2000)));
    EXPECT_TRUE(client.WaitForArrival(QDeadlineTimer(2000)));
    EXPECT_FALSE(client.WaitForArrival(QDeadlineTimer(600)));
    client.StopIdle();

    QElapsedTimer clock;
    clock.start();
    const EMailServerError stalled = errorOf([&] { client.StartIdle(); });
    EXPECT_EQ(stalled.Kind(), TMailFailureKind::TimedOut);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_FALSE(client.Connected());
    server.release();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
}

TEST(ImapScripted, TheTraceShowsCommandsAndStatusLinesButNoSecret)
{
    struct TCase
    {
        const char *Name;
        QList<TStep> Script;
        bool Token;
        QStringList Trace;
    };
    const TCase cases[] = {
        {"plain with the response on the line",
         afterLogin({S::expect("a2 LOGOUT"), S::say("* BYE"), S::say("a2 OK bye")}),
         false,
         {"S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN IDLE] ready",
          "C: a1 AUTHENTICATE PLAIN ****", "S: a1 OK [CAPABILITY IMAP4rev1 UIDPLUS IDLE] Logged in",
          "C: a2 LOGOUT", "S: * BYE", "S: a2 OK bye"}},
        {"login",
         {S::say("* OK [CAPABILITY IMAP4rev1] ready"), S::expect("a1 LOGIN \"u\" \"p\""),
          S::say("a1 OK [CAPABILITY IMAP4rev1] in"), S::expect("a2 LOGOUT"), S::say("a2 OK bye")},
         false,
         {"S: * OK [CAPABILITY IMAP4rev1] ready", "C: a1 LOGIN ****",
          "S: a1 OK [CAPABILITY IMAP4rev1] in", "C: a2 LOGOUT", "S: a2 OK bye"}},
        {"token in a second line",
         {S::say("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready"),
          S::expect("a1 AUTHENTICATE XOAUTH2"), S::say("+ "), S::receive(),
          S::say("a1 OK [CAPABILITY IMAP4rev1] in"), S::expect("a2 LOGOUT"), S::say("a2 OK bye")},
         true,
         {"S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready", "C: a1 AUTHENTICATE XOAUTH2",
          "S: + ", "C: ****", "S: a1 OK [CAPABILITY IMAP4rev1] in", "C: a2 LOGOUT",
          "S: a2 OK bye"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TTraceCapture trace("pelloranti.imap");
        TScriptedPop3Server server(c.Script);
        TImapClient client;
        if (c.Token) {
            client.ConnectWithToken(QStringLiteral("127.0.0.1"), server.port(),
                                    TMailSecurity::Plain, QStringLiteral("u"),
                                    QStringLiteral("secret-token"));
        } else {
            connectTo(client, server);
        }
        client.Logout();
        ASSERT_TRUE(server.wait()) << server.failure().toStdString();
        EXPECT_EQ(trace.take(), c.Trace);
    }
}
