/*
 * Plays fixed POP3 dialogues to the client from a scripted server, for replies and failures that a
 * real server seldom gives. A script is a list of steps that say something, expect a command,
 * pause or drop the connection; afterLogin puts the usual opening before it. A scripted test
 * connects, calls the client, then waits for the server before it reads failure() or received().
 * errorOf turns a thrown EPop3Error into its text, and peer supplies the address in it. Towards
 * the end come connection errors, the choice of port and the trace.
 */
#include "ScriptedPop3Server.h"
#include "TestWorkFolder.h"
#include "TraceCapture.h"
#include "UPop3MailFetch.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

using TStep = TScriptedPop3Server::TStep;
using S = TScriptedPop3Server;

// Greeting, CAPA and login as a client runs them, then ARest.
QList<TStep> afterLogin(const QList<TStep> &ARest)
{
    // say ends its text with CRLF and sayRaw sends the bytes as given, which is why the listing
    // here stops at the bare dot. PIPELINING is not among the capabilities, so scripts built on
    // this opening can expect one command at a time, each answered before the next.
    return QList<TStep>{
               S::say("+OK ready"),    S::expect("CAPA"), S::say("+OK\r\nUSER\r\nUIDL\r\nTOP\r\n."),
               S::expect("USER u"),    S::say("+OK"),     S::expect("PASS p"),
               S::say("+OK logged in")}
    + ARest;
}

void connectTo(TPop3Client &AClient, const TScriptedPop3Server &AServer)
{
    AClient.Connect(QStringLiteral("127.0.0.1"), AServer.port(), TPop3Security::Plain,
                    QStringLiteral("u"), QStringLiteral("p"));
}

// The host and port as the client writes them in its messages. The port is only known once the
// server exists, hence the %1 in the expected texts.
QString peer(const TScriptedPop3Server &AServer)
{
    return QStringLiteral("127.0.0.1:%1").arg(AServer.port());
}

// The message of the EPop3Error AAction throws; a test failure when it throws none.
QString errorOf(const std::function<void()> &AAction)
{
    try {
        AAction();
    } catch (const EPop3Error &error) {
        return error.message();
    }
    ADD_FAILURE() << "no EPop3Error";
    return {};
}

} // namespace

TEST(Pop3Scripted, RunsEveryCommandOfAReception)
{
    const QList<TStep> script = afterLogin({
        S::expect("STAT"),
        S::say("+OK 2 320"),
        S::expect("UIDL"),
        S::say("+OK\r\n1 aaa\r\n2 bbb\r\n."),
        S::expect("TOP 1 0"),
        S::say("+OK\r\nSubject: one\r\n..dotted: header\r\n\r\n."),
        S::expect("RETR 2"),
        S::say("-ERR no such message"),
        S::expect("DELE 1"),
        S::say("+OK marked"),
        S::expect("QUIT"),
        S::say("+OK bye"),
    });
    qint64 sent = 0;
    // The comparison gives 1 or 0, so only the data the server says is added up, line ends
    // included.
    for (const TStep &step : script)
        sent += step.Data.size() * (step.Kind == TStep::Say);
    TScriptedPop3Server server(script);
    TPop3Client client;
    connectTo(client, server);
    // Asked in lower case although the server wrote UIDL: capability names are compared without
    // regard to case.
    EXPECT_TRUE(client.HasCapability(QStringLiteral("uidl")));
    EXPECT_FALSE(client.HasCapability(QStringLiteral("PIPELINING")));

    EXPECT_EQ(client.Stat(), 2);
    const auto ids = client.Uidl();
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (QMap<int, QString>{{1, QStringLiteral("aaa")}, {2, QStringLiteral("bbb")}}));
    EXPECT_EQ(client.Top(1), QByteArray("Subject: one\r\n.dotted: header\r\n\r\n"));

    // The buffer already holds bytes and is opened for appending, so a refused RETR that wrote or
    // cleared anything would show.
    QByteArray message("kept");
    QBuffer target(&message);
    target.open(QIODevice::WriteOnly | QIODevice::Append);
    const TPop3Reply refused = client.Retr(2, target);
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Text, QStringLiteral("no such message"));
    EXPECT_EQ(message, QByteArray("kept"));

    EXPECT_TRUE(client.Dele(1).Ok);
    client.Quit();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.BytesRead(), sent);
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
}

// Status lines that end with LF alone are read and counted; inside a message such a line end is
// data and reaches the target as it came, and so does a lone CR.
TEST(Pop3Scripted, StatusLinesEndedByLfAloneAreReadAndAMessageStaysByteExact)
{
    const QByteArray message = "Subject: x\n\nbare LF\nCR LF\r\n.dot\nlone CR\r\n";
    TScriptedPop3Server server({
        S::sayRaw("+OK ready\n"),
        S::expect("CAPA"),
        S::sayRaw("+OK\nUSER\nUIDL\n.\n"),
        S::expect("USER u"),
        S::sayRaw("+OK\n"),
        S::expect("PASS p"),
        S::say("+OK logged in"),
        S::expect("RETR 1"),
        S::sayRaw("+OK\nSubject: x\n\nbare LF\nCR LF\r\n..dot\nlone CR\r\n.\n"),
        S::expect("QUIT"),
        S::sayRaw("+OK bye\n"),
    });
    TPop3Client client;
    connectTo(client, server);
    EXPECT_TRUE(client.HasCapability(QStringLiteral("UIDL")));
    QByteArray fetched;
    QBuffer target(&fetched);
    target.open(QIODevice::WriteOnly);
    EXPECT_TRUE(client.Retr(1, target).Ok);
    EXPECT_EQ(fetched, message);
    client.Quit();
    // The five are the status lines of the greeting, CAPA, USER, RETR and QUIT. The reply to PASS
    // ends in CRLF, and the bare LFs inside the listing and the message, or after the closing
    // dots, are not counted.
    EXPECT_EQ(client.BareLineEnds(), 5);
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
}

TEST(Pop3Scripted, RefusedCapaAndUidlAreNoErrors)
{
    TScriptedPop3Server server({S::say("+OK ready"), S::expect("CAPA"), S::say("-ERR unknown"),
                                S::expect("USER u"), S::say("+OK"), S::expect("PASS p"),
                                S::say("+OK"), S::expect("UIDL"), S::say("-ERR not here"),
                                S::expect("QUIT"), S::say("+OK")});
    TPop3Client client;
    connectTo(client, server);
    // An -ERR to CAPA leaves an empty set and the login goes on; an -ERR to UIDL gives no value,
    // which differs from an empty listing.
    EXPECT_TRUE(client.Capabilities().isEmpty());
    EXPECT_FALSE(client.Uidl().has_value());
    client.Quit();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
}

// A listing with a line that cannot be read counts as no listing; the session stays in step.
TEST(Pop3Scripted, AnUnreadableUidlListingIsNoListing)
{
    // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; "x b" has no number, "2" has no
    // id, and "1 c" lists message 1 again.
    for (const QByteArray line : {"4294967297 b", "x b", "2", "1 c"}) {
        SCOPED_TRACE(line.toStdString());
        TScriptedPop3Server server(
            afterLogin({S::expect("UIDL"), S::say("+OK"), S::say("1 a"), S::say(line), S::say("."),
                        S::expect("STAT"), S::say("+OK 0 0")}));
        TPop3Client client;
        connectTo(client, server);
        EXPECT_FALSE(client.Uidl().has_value());
        // A count of 0 shows that the listing was read up to its dot. Had the client stopped at
        // the bad line, STAT would have taken a leftover line for its reply.
        EXPECT_EQ(client.Stat(), 0);
        // The script has no step for QUIT, so Abort ends the session; Quit would wait for a reply
        // that is not there.
        client.Abort();
        ASSERT_TRUE(server.wait());
        EXPECT_EQ(server.failure(), QString());
    }
}

// The mailbox's LIST: sizes by number; a line that cannot be read makes it no listing, and the
// session stays in step.
TEST(Pop3Scripted, TheWholeListingGivesEverySizeOrNone)
{
    // An empty map stands for no listing at all. A message number must be at least 1 and appear
    // once, and a size must fit 64 bits: 18446744073709551617 is 2^64 + 1 and would wrap round to
    // 1.
    const QList<std::pair<QList<QByteArray>, QMap<int, qint64>>> cases = {
        {{"1 120", "2 7"}, {{1, 120}, {2, 7}}},
        {{"1 120", "x 7"}, {}},
        {{"1"}, {}},
        {{"1 5", "1 6"}, {}},
        {{"0 5"}, {}},
        {{"1 18446744073709551617"}, {}},
    };
    for (const auto &[lines, sizes] : cases) {
        SCOPED_TRACE(lines.join(' ').toStdString());
        QList<TStep> script = afterLogin({S::expect("LIST"), S::say("+OK")});
        for (const QByteArray &line : lines)
            script << S::say(line);
        script << S::say(".") << S::expect("STAT") << S::say("+OK 0 0");
        TScriptedPop3Server server(script);
        TPop3Client client;
        connectTo(client, server);
        const auto listed = client.List();
        EXPECT_EQ(listed.has_value(), !sizes.isEmpty());
        EXPECT_EQ(listed.value_or(QMap<int, qint64>()), sizes);
        EXPECT_EQ(client.Stat(), 0);
        client.Abort();
        ASSERT_TRUE(server.wait());
        EXPECT_EQ(server.failure(), QString());
    }
}

// With PIPELINING, commands sent ahead get their replies in the server's order: a call reads
// its own after dropping those before it that nobody asked for, and QUIT reads the rest first.
TEST(Pop3Scripted, CommandsSentAheadReadTheirRepliesInTheServersOrder)
{
    // The script answers only after the fifth command, so SendAhead must return without waiting
    // for a reply; otherwise neither side would move on.
    TScriptedPop3Server server({S::say("+OK ready"), S::expect("CAPA"),
                                S::say("+OK\r\nPIPELINING\r\nTOP\r\n."), S::expect("USER u"),
                                S::say("+OK"), S::expect("PASS p"), S::say("+OK"),
                                // All five arrive before the first reply is sent.
                                S::expect("UIDL"), S::expect("LIST"), S::expect("RETR 1"),
                                S::expect("TOP 2 0"), S::expect("DELE 1"),
                                S::sayRaw("+OK\r\n1 a\r\n2 b\r\n.\r\n"
                                          "+OK\r\n1 15\r\n2 7\r\n.\r\n"
                                          "+OK\r\nnot wanted\r\n..\r\n.\r\n"
                                          "+OK\r\nSubject: two\r\n\r\n.\r\n"
                                          "+OK marked\r\n"),
                                S::expect("QUIT"), S::say("+OK bye")});
    TPop3Client client;
    connectTo(client, server);
    ASSERT_TRUE(client.Pipelining());
    client.SendAhead("UIDL");
    client.SendAhead("LIST");
    client.SendAhead("RETR 1", 15);
    client.SendAhead("TOP 2 0");
    client.SendAhead("DELE 1");
    EXPECT_EQ(client.Ahead(), 5);
    // List drops the UIDL reply and reads its own, which leaves three of the five.
    EXPECT_EQ(client.List(), (QMap<int, qint64>{{1, 15}, {2, 7}}));
    // Top passes over the whole RETR reply, where the line ".." must not be taken for the end, and
    // leaves only DELE.
    EXPECT_EQ(client.Top(2), QByteArray("Subject: two\r\n\r\n"));
    EXPECT_EQ(client.Ahead(), 1);
    // Quit reads the DELE reply before its own, so nothing is left outstanding.
    client.Quit();
    EXPECT_EQ(client.Ahead(), 0);
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString());
}

TEST(Pop3Scripted, EachFailureCarriesItsStepAndReason)
{
    struct TCase
    {
        const char *Name;
        QList<TStep> Script;
        std::function<void(TPop3Client &)> Action;
        QString Expected; // %1 stands for host:port
        // True where the reply could be read to its end, so that the next command finds its own
        // reply. False after a lost connection, a timeout, an overlong or meaningless status line,
        // and after QUIT.
        bool StaysConnected;
        // In order: milliseconds to connect, milliseconds of silence, the least time for a whole
        // command in milliseconds, and the bytes per second by which a known size extends it.
        TPop3Timeouts Timeouts = {5000, 300, 1000, 10};
    };
    const auto retr = [](TPop3Client &AClient) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        AClient.Retr(1, sink);
    };
    // FetchMessage asks LIST 1 first and passes the size on, which is what sets the deadline for
    // RETR.
    const auto fetch = [](TPop3Client &AClient) {
        TMailMessage mail;
        FetchMessage(AClient, 1, mail);
    };
    // One byte every 100 ms, never done. Its own silence limit of 1 s, ten pauses long, so that
    // a stalled machine cannot end it early: the deadline from the listed size decides.
    QList<TStep> trickle =
        afterLogin({S::expect("LIST 1"), S::say("+OK 1 5"), S::expect("RETR 1"), S::say("+OK")});
    // Thirty pauses of 100 ms make 3 s, well past the deadline: 1000 ms plus 5 bytes at 10 bytes
    // per second is 1.5 s.
    for (int i = 0; i < 30; ++i)
        trickle << S::sayRaw("x") << S::pause(100);
    // 2147483647 is the largest int: it is still read as a number and then refused by the limit of
    // 100000. One more does not fit and counts as an unreadable reply. 18446744073709551617 is
    // 2^64 + 1, which would wrap to 1. The endless status line sends 1048576 bytes with no line
    // end against a limit of 8192.
    const QList<TCase> cases = {
        {"STAT refused", afterLogin({S::expect("STAT"), S::say("-ERR mailbox locked")}),
         [](TPop3Client &c) { c.Stat(); }, QStringLiteral("STAT refused by %1: mailbox locked"),
         true},
        {"TOP refused", afterLogin({S::expect("TOP 3 0"), S::say("-ERR no such message")}),
         [](TPop3Client &c) { c.Top(3); }, QStringLiteral("TOP 3 0 refused by %1: no such message"),
         true},
        {"STAT not a number", afterLogin({S::expect("STAT"), S::say("+OK lots")}),
         [](TPop3Client &c) { c.Stat(); },
         QStringLiteral("Unexpected reply from %1 to STAT: +OK lots"), true},
        {"dropped in RETR",
         afterLogin({S::expect("RETR 1"), S::say("+OK 900 octets"),
                     S::sayRaw("Subject: x\r\n\r\npartial li"), S::pause(100), S::drop()}),
         retr,
         QStringLiteral(
             "Connection to %1 lost during RETR 1: The remote host closed the connection"),
         false},
        {"stalled STAT", afterLogin({S::expect("STAT"), S::pause(30000), S::say("+OK 1 1")}),
         [](TPop3Client &c) { c.Stat(); }, QStringLiteral("No reply from %1 to STAT within 0.3 s"),
         false},
        {"endless status line",
         afterLogin({S::expect("STAT"), S::sayRaw(QByteArray(1 << 20, 'x')), S::pause(500)}),
         [](TPop3Client &c) { c.Stat(); },
         QStringLiteral("Reply from %1 to STAT is longer than 8192 bytes"), false},
        {"trickling RETR past its deadline",
         trickle,
         fetch,
         QStringLiteral("No complete reply from %1 to RETR 1 within 1.5 s"),
         false,
         {5000, 1000, 1000, 10}},
        {"STAT count beyond what is accepted",
         afterLogin({S::expect("STAT"), S::say("+OK 2147483647 320")}),
         [](TPop3Client &c) { c.Stat(); },
         QStringLiteral("%1 announces 2147483647 messages, more than the 100000 accepted"), true},
        {"STAT count beyond int", afterLogin({S::expect("STAT"), S::say("+OK 2147483648 1")}),
         [](TPop3Client &c) { c.Stat(); },
         QStringLiteral("Unexpected reply from %1 to STAT: +OK 2147483648 1"), true},
        {"LIST size beyond 64 bits",
         afterLogin({S::expect("LIST 1"), S::say("+OK 1 18446744073709551617")}), fetch,
         QStringLiteral("Unexpected reply from %1 to LIST 1: +OK 1 18446744073709551617"), true},
        {"garbage reply", afterLogin({S::expect("DELE 1"), S::say("* what?")}),
         [](TPop3Client &c) { c.Dele(1); },
         QStringLiteral("Unexpected reply from %1 to DELE 1: * what?"), false},
        {"QUIT refused",
         afterLogin({S::expect("QUIT"), S::say("-ERR some deleted messages not removed")}),
         [](TPop3Client &c) { c.Quit(); },
         QStringLiteral("QUIT refused by %1: some deleted messages not removed"), false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPop3Server server(c.Script);
        TPop3Client client(c.Timeouts);
        connectTo(client, server);
        EXPECT_EQ(errorOf([&] { c.Action(client); }), c.Expected.arg(peer(server)));
        EXPECT_EQ(client.Connected(), c.StaysConnected);
        client.Abort();
        ASSERT_TRUE(server.wait());
        EXPECT_EQ(server.failure(), QString());
    }
}

TEST(Pop3Scripted, AFailedLogInLeavesNothingConnected)
{
    struct TCase
    {
        const char *Name;
        QList<TStep> Script;
        QString Expected;
        QList<QByteArray> Received;
    };
    // The padding line has 32 bytes, and 50 << 20 >> 5 is 50 MiB divided by 32, or 1638400 lines.
    // The client gives up once the reply passes 8388608 bytes, which is 8 MiB, instead of reading
    // it all.
    const QList<TCase> cases = {
        {"broken greeting",
         {S::say("HELLO there")},
         QStringLiteral("Unexpected reply from %1 to greeting: HELLO there"),
         {}},
        {"refused greeting",
         {S::say("-ERR too busy")},
         QStringLiteral("%1 refused the session: too busy"),
         {}},
        {"dropped before the greeting",
         {S::drop()},
         QStringLiteral(
             "Connection to %1 lost during greeting: The remote host closed the connection"),
         {}},
        {"CAPA of 50 MB",
         {S::say("+OK"), S::expect("CAPA"), S::say("+OK"),
          S::sayRaw(QByteArray("X-PADDING 0123456789abcdefghij\r\n").repeated(50 << 20 >> 5))},
         QStringLiteral("Reply from %1 to CAPA is longer than 8388608 bytes"),
         {"CAPA"}},
        {"wrong password",
         {S::say("+OK"), S::expect("CAPA"), S::say("-ERR"), S::expect("USER u"), S::say("+OK"),
          S::expect("PASS p"), S::say("-ERR [AUTH] Authentication failed.")},
         QStringLiteral("PASS refused by %1: [AUTH] Authentication failed."),
         {"CAPA", "USER u", "PASS p"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPop3Server server(c.Script);
        TPop3Client client;
        EXPECT_EQ(errorOf([&] { connectTo(client, server); }), c.Expected.arg(peer(server)));
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(errorOf([&] { client.Stat(); }),
                  QStringLiteral("STAT failed: not connected to a POP3 server"));
        ASSERT_TRUE(server.wait());
        EXPECT_EQ(server.received(), c.Received);
    }
}

// A server, or a man in the middle, that withholds TLS gets neither the user nor the password.
TEST(Pop3Scripted, StartTlsNeverFallsBackToPlainText)
{
    struct TCase
    {
        const char *Name;
        QList<TStep> Script;
        QString Expected; // %1 stands for host:port
        QList<QByteArray> Received; // the first lines the server gets
    };
    // A refused CAPA leaves no capabilities, so it gives the same error as a list without STLS.
    const QString notOffered =
        QStringLiteral("%1 does not offer STLS; the password is not sent without TLS");
    // In the case of slipped-in text one say carries two lines, so "+OK logged in" arrives behind
    // the STLS reply while the connection is still plain. Accepting it would let text sent before
    // TLS count as an answer given inside TLS.
    const QList<TCase> cases = {
        {"STLS missing from CAPA",
         {S::say("+OK"), S::expect("CAPA"), S::say("+OK\r\nUSER\r\nUIDL\r\n.")},
         notOffered,
         {"CAPA"}},
        {"CAPA refused", {S::say("+OK"), S::expect("CAPA"), S::say("-ERR")}, notOffered, {"CAPA"}},
        {"STLS refused",
         {S::say("+OK"), S::expect("CAPA"), S::say("+OK\r\nSTLS\r\n."), S::expect("STLS"),
          S::say("-ERR not now")},
         QStringLiteral("STLS refused by %1: not now; the password is not sent without TLS"),
         {"CAPA", "STLS"}},
        {"plain text slipped in after STLS",
         {S::say("+OK"), S::expect("CAPA"), S::say("+OK\r\nSTLS\r\n."), S::expect("STLS"),
          S::say("+OK begin TLS\r\n+OK logged in")},
         QStringLiteral("%1 sent data after its STLS reply, before TLS"),
         {"CAPA", "STLS"}},
        {"no TLS after STLS",
         {S::say("+OK"), S::expect("CAPA"), S::say("+OK\r\nSTLS\r\n."), S::expect("STLS"),
          S::say("+OK begin TLS"), S::pause(200), S::say("+OK welcome")},
         QStringLiteral("TLS handshake with %1 failed: "),
         {"CAPA", "STLS"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPop3Server server(c.Script);
        TPop3Client client({3000, 3000});
        const QString error = errorOf([&] {
            client.Connect(QStringLiteral("127.0.0.1"), server.port(), TPop3Security::StartTls,
                           QStringLiteral("u"), QStringLiteral("p"));
        });
        EXPECT_TRUE(error.startsWith(c.Expected.arg(peer(server)))) << error.toStdString();
        EXPECT_FALSE(client.Connected());
        ASSERT_TRUE(server.wait());
        const QList<QByteArray> received = server.received();
        // After an accepted STLS the client starts its handshake, and those bytes may follow as
        // further lines, so only the first lines are compared.
        EXPECT_EQ(received.mid(0, c.Received.size()), c.Received);
        for (const QByteArray &line : received) {
            EXPECT_FALSE(line.contains("USER") || line.contains("PASS") || line.contains("AUTH"))
                << line.toStdString();
        }
    }
}

TEST(Pop3Scripted, ATokenGoesByOauthbearerWithoutXoauth2AndNowhereWithoutEither)
{
    // SASL without XOAUTH2 makes the client turn to OAUTHBEARER. The token goes in a line of its
    // own after the first "+ ". The second "+" is an error challenge, which the client has to
    // answer before it reads the final -ERR.
    TScriptedPop3Server bearer({S::say("+OK"), S::expect("CAPA"),
                                S::say("+OK\r\nSASL PLAIN OAUTHBEARER\r\n."),
                                S::expect("AUTH OAUTHBEARER"), S::say("+ "), S::pause(200),
                                S::say("+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0="), S::pause(200),
                                S::say("-ERR [AUTH] Authentication failed.")});
    TPop3Client client;
    // The comma in the user name is a separator in the OAUTHBEARER header and has to be sent as
    // =2C, so "rx,me" becomes "rx=2Cme".
    const QString refused = errorOf([&] {
        client.ConnectWithToken(QStringLiteral("127.0.0.1"), bearer.port(), TPop3Security::Plain,
                                QStringLiteral("rx,me"), QStringLiteral("tok"));
    });
    EXPECT_EQ(refused,
              QStringLiteral("AUTH OAUTHBEARER refused by %1: [AUTH] Authentication "
                             "failed.")
                  .arg(peer(bearer)));
    ASSERT_TRUE(bearer.wait());
    // Fields separated by ^A (written "|" here).
    const QByteArray sent = QByteArray("n,a=rx=2Cme,|host=127.0.0.1|port="
                                       + QByteArray::number(bearer.port()) + "|auth=Bearer tok||")
                                .replace('|', '\x01');
    // The error challenge is answered with the RFC 7628 dummy response.
    EXPECT_EQ(bearer.received(),
              (QList<QByteArray>{"CAPA", "AUTH OAUTHBEARER", sent.toBase64(), "AQ=="}));

    // The same client object is used again, so a refused login must not keep it from a new
    // connection.
    TScriptedPop3Server none(
        {S::say("+OK"), S::expect("CAPA"), S::say("+OK\r\nUSER\r\nSASL PLAIN LOGIN\r\n.")});
    EXPECT_EQ(errorOf([&] {
                  client.ConnectWithToken(QStringLiteral("127.0.0.1"), none.port(),
                                          TPop3Security::Plain, QStringLiteral("rx"),
                                          QStringLiteral("tok"));
              }),
              QStringLiteral("%1 offers no OAuth2 sign-in (neither XOAUTH2 nor OAUTHBEARER among "
                             "its SASL mechanisms)")
                  .arg(peer(none)));
    ASSERT_TRUE(none.wait());
    EXPECT_EQ(none.received(), QList<QByteArray>{"CAPA"}); // the token was never sent
}

TEST(Pop3Scripted, AMessageLargerThanAcceptedOrNotListedIsNotFetched)
{
    // 209715200 is 200 MiB and the listed size is one byte more, the smallest that must be
    // refused. FetchMessage asks for the size first and throws before any RETR.
    TScriptedPop3Server server(
        afterLogin({S::expect("LIST 1"), S::say("+OK 1 209715201"), S::expect("LIST 2"),
                    S::say("-ERR no such message"), S::expect("QUIT"), S::say("+OK")}));
    TPop3Client client;
    connectTo(client, server);
    TMailMessage mail;
    try {
        FetchMessage(client, 1, mail);
        ADD_FAILURE() << "no EMailMessageError";
    } catch (const EMailMessageError &e) {
        EXPECT_EQ(
            e.message(),
            QStringLiteral("Message 1 has 209715201 bytes, more than the 209715200 accepted"));
    }
    // The server refused LIST 2, and FetchMessage returns that reply instead of throwing. It also
    // shows that the session went on after the exception.
    const TPop3Reply missing = FetchMessage(client, 2, mail);
    EXPECT_FALSE(missing.Ok);
    EXPECT_EQ(missing.Text, QStringLiteral("no such message"));
    EXPECT_TRUE(mail.IsEmpty());
    client.Quit();
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), QString()); // no RETR was sent
}

TEST(Pop3Scripted, AReplyThatKeepsArrivingIsNotTimedOut)
{
    // The whole reply takes twice the silence limit and the command's floor; each pause a
    // tenth of the limit, and the listed size gives the command ten more seconds.
    QList<TStep> script = {S::expect("RETR 1"), S::sayRaw("+OK\r\n")};
    QByteArray expected;
    for (int line = 1; line <= 20; ++line) {
        const QByteArray text = "line " + QByteArray::number(line) + "\r\n";
        script << S::sayRaw(text) << S::pause(100);
        expected += text;
    }
    script << S::sayRaw(".\r\n");
    TScriptedPop3Server server(afterLogin(script));
    // The deadline is 1000 ms plus 1000 bytes at 100 bytes per second, so 11 s; the reply takes 20
    // pauses of 100 ms, about 2 s.
    TPop3Client client({5000, 1000, 1000, 100});
    connectTo(client, server);
    QByteArray message;
    QBuffer target(&message);
    target.open(QIODevice::WriteOnly);
    // The size only sets the deadline: the body has 171 bytes, not 1000, and is accepted all the
    // same.
    EXPECT_TRUE(client.Retr(1, target, 1000).Ok);
    EXPECT_EQ(message, expected);
    client.Abort();
    ASSERT_TRUE(server.wait());
}

TEST(Pop3Scripted, PendingEventsRunWhileAReplyIsAwaited)
{
    TScriptedPop3Server server(afterLogin({S::expect("STAT"), S::pause(400), S::say("+OK 0 0")}));
    TPop3Client client;
    connectTo(client, server);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(50);
    EXPECT_EQ(client.Stat(), 0);
    // In 400 ms a 50 ms timer could fire about 8 times; asking for 3 leaves room on a slow
    // machine.
    EXPECT_GE(ticks, 3);
    client.Abort();
    ASSERT_TRUE(server.wait());
}

TEST(Pop3Scripted, ATlsHandshakeThatNeverAnswersTimesOut)
{
    // The server takes the connection and says nothing, so the TCP part succeeds and the TLS
    // handshake hangs. The connect limit of 300 ms covers both; the reply limit of 5000 ms plays
    // no part.
    TScriptedPop3Server server({S::pause(30000)});
    TPop3Client client({300, 5000});
    EXPECT_EQ(errorOf([&] {
                  client.Connect(QStringLiteral("127.0.0.1"), server.port(),
                                 TPop3Security::ImplicitTls, QStringLiteral("u"),
                                 QStringLiteral("p"));
              }),
              QStringLiteral("Cannot connect to %1: no connection within 0.3 s").arg(peer(server)));
    EXPECT_FALSE(client.Connected());
    ASSERT_TRUE(server.wait());
}

TEST(Pop3Client, ConnectionFailuresSayWhy)
{
    // Port 0 lets the system pick a free port. The probe closes at the end of the block, so
    // nothing listens there and a connection is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    TPop3Client client({5000, 5000});
    const auto connect = [&client](const QString &AHost, quint16 APort, const QString &AUser) {
        return errorOf([&] {
            client.Connect(AHost, APort, TPop3Security::Plain, AUser, QStringLiteral("p"));
        });
    };
    EXPECT_EQ(connect(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("u")),
              QStringLiteral("Cannot connect to 127.0.0.1:%1: Connection refused").arg(closedPort));
    // The top-level domain .invalid is reserved for names that do not exist, so the lookup is
    // bound to fail.
    EXPECT_EQ(connect(QStringLiteral("no-such-host.invalid"), 110, QStringLiteral("u")),
              QStringLiteral("Cannot connect to no-such-host.invalid:110: Host not found"));
    // A line break would smuggle a command; it never reaches a server.
    EXPECT_EQ(connect(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("u\r\nDELE 1")),
              QStringLiteral("The POP3 user name contains a control character"));
    // The bad user name was reported although the port is closed, so it is checked before a
    // connection is tried.
    EXPECT_FALSE(client.Connected());
}

TEST(Pop3Client, ImplicitTlsTurnsPort110Into995)
{
    // Only implicit TLS on port 110 is moved. A port chosen on purpose, such as 1110, stays, and
    // so does 110 with STLS, which starts in plain text.
    EXPECT_EQ(Pop3EffectivePort(TPop3Security::ImplicitTls, 110), 995);
    EXPECT_EQ(Pop3EffectivePort(TPop3Security::StartTls, 110), 110);
    EXPECT_EQ(Pop3EffectivePort(TPop3Security::ImplicitTls, 1110), 1110);
    EXPECT_EQ(Pop3EffectivePort(TPop3Security::Plain, 110), 110);
    EXPECT_EQ(Pop3EffectivePort(TPop3Security::Plain, 995), 995);
}

TEST(Pop3Scripted, TheTraceShowsCommandsAndRepliesButNoSecret)
{
    TTraceCapture trace("pelloranti.pop3");
    TScriptedPop3Server byPassword(afterLogin({S::expect("QUIT"), S::say("+OK bye")}));
    TPop3Client client;
    connectTo(client, byPassword);
    client.Quit();
    ASSERT_TRUE(byPassword.wait());
    // A listing shows up only by its status line: the names after the +OK to CAPA are left out.
    // The password is replaced by four asterisks.
    EXPECT_EQ(trace.take(),
              (QStringList{"S: +OK ready", "C: CAPA", "S: +OK", "C: USER u", "S: +OK",
                           "C: PASS ****", "S: +OK logged in", "C: QUIT", "S: +OK bye"}));

    // receive takes the client's next line whatever it holds, here the response with the token,
    // which the trace must show as **** only.
    TScriptedPop3Server byToken({S::say("+OK"), S::expect("CAPA"),
                                 S::say("+OK\r\nSASL XOAUTH2\r\n."), S::expect("AUTH XOAUTH2"),
                                 S::say("+ "), S::receive(), S::say("+OK welcome"),
                                 S::expect("QUIT"), S::say("+OK bye")});
    TPop3Client tokenClient;
    tokenClient.ConnectWithToken(QStringLiteral("127.0.0.1"), byToken.port(), TPop3Security::Plain,
                                 QStringLiteral("me"), QStringLiteral("secret-token"));
    tokenClient.Quit();
    ASSERT_TRUE(byToken.wait());
    const QString lines = trace.take().join(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("C: AUTH XOAUTH2\nS: + \nC: ****\nS: +OK welcome")))
        << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("secret-token")));
}
