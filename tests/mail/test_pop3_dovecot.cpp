/*
 * Runs the POP3 client against a Dovecot server and compares what it reports with the mailbox, the
 * log and the token provider on the server side. Pop3Dovecot gets the server and an empty mailbox
 * for each test, and its helpers choose the port and log in; Pop3DovecotEveryWay adds the kind of
 * security as a parameter. A test deposits its mails first and connects afterwards, so message
 * numbers follow the order of the deposits. Checks on the log compare counts taken before and
 * after, so lines that are there already do no harm.
 */
#include "DovecotServer.h"
#include "MailTestData.h"
#include "TestWorkFolder.h"
#include "UPop3MailFetch.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class Pop3Dovecot : public ::testing::Test
{
protected:
    TDovecotServer *FServer = nullptr;

    void SetUp() override
    {
        // The next line uses FServer unchecked, so this macro has to set it or leave SetUp.
        ASSIGN_DOVECOT_OR_SKIP(FServer);
        // Tests count on message numbers from 1 and on exact totals, so leftovers would break
        // them. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(FServer->clearMailbox()) << "a POP3 session of an earlier test is still open";
    }

    quint16 portFor(TPop3Security ASecurity) const
    {
        // STLS starts on the ordinary port and changes to TLS there, so StartTls shares the plain
        // port.
        return ASecurity == TPop3Security::ImplicitTls ? FServer->tlsPort() : FServer->plainPort();
    }

    void connect(TPop3Client &AClient, TPop3Security ASecurity = TPop3Security::Plain,
                 const QString &AHost = QStringLiteral("localhost")) const
    {
        AClient.Connect(AHost, portFor(ASecurity), ASecurity, FServer->user(), FServer->password());
    }

    // Returns the message of the refusal. When the login works after all, it records a failure and
    // returns an empty string, so the caller's comparison fails too.
    QString connectError(TPop3Security ASecurity, const QString &AHost, const QString &APassword)
    {
        TPop3Client client({5000, 5000});
        try {
            client.Connect(AHost, portFor(ASecurity), ASecurity, FServer->user(), APassword);
        } catch (const EPop3Error &error) {
            EXPECT_FALSE(client.Connected());
            return error.message();
        }
        ADD_FAILURE() << "connected";
        return {};
    }
};

class Pop3DovecotEveryWay : public Pop3Dovecot, public ::testing::WithParamInterface<TPop3Security>
{
};

} // namespace

TEST_P(Pop3DovecotEveryWay, RetrievesMailsAsTheyWereDeposited)
{
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    const QByteArray prescription = fixture(QStringLiteral("prescription_iso2022jp.eml"));
    const QByteArray dots = fixture(QStringLiteral("shift_jis_dots.eml"));
    // Deposited in this order, the prescription is message 1 and the dotted mail message 2.
    FServer->deposit(prescription);
    FServer->deposit(dots);

    TPop3Client client;
    connect(client, GetParam());
    EXPECT_TRUE(client.HasCapability(QStringLiteral("UIDL")));
    // After STLS the capabilities are those told inside TLS, where STLS is no longer offered.
    EXPECT_EQ(client.HasCapability(QStringLiteral("STLS")), GetParam() == TPop3Security::Plain);
    ASSERT_EQ(client.Stat(), 2);
    const auto ids = client.Uidl();
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->keys(), (QList<int>{1, 2}));

    TMailMessage mail;
    FetchHeader(client, 1, mail);
    EXPECT_EQ(mail.Subject(), QString::fromUtf8("[鶴亀丸10]処方箋の送付"));
    EXPECT_EQ(mail.FromName(), QString::fromUtf8("さくら内科クリニック"));
    EXPECT_EQ(mail.MessageId(), QStringLiteral("<20260303091530.4711@clinic.example.jp>"));

    // Lines that begin with "." travel stuffed and come back as they were.
    QByteArray retrieved;
    QBuffer target(&retrieved);
    target.open(QIODevice::WriteOnly);
    ASSERT_TRUE(client.Retr(2, target).Ok);
    EXPECT_EQ(retrieved, dots);

    ASSERT_TRUE(FetchMessage(client, 1, mail).Ok);
    int saved = 0;
    for (const TMailPart &part : mail.Parts()) {
        if (!part.IsAttachment())
            continue;
        // Counts from 1 and picks the expected image, so the attachments must come in the order
        // page1.png, page2.png, page3.png.
        ++saved;
        part.SaveToFile(work.filePath(part.FileName()));
        QFile file(work.filePath(part.FileName()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), fixture(QStringLiteral("page%1.png").arg(saved)));
    }
    // Without this count a mail with no attachments would pass the loop unchecked.
    EXPECT_EQ(saved, 3);
    // Status lines, the listing and the header fetched for message 1 count as well, so the total
    // exceeds the two mails.
    EXPECT_GT(client.BytesRead(), prescription.size() + dots.size());

    client.Quit();
    // Retrieving alone deletes nothing, even after QUIT.
    EXPECT_EQ(FServer->messageCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(EverySecurity, Pop3DovecotEveryWay,
                         ::testing::Values(TPop3Security::Plain, TPop3Security::ImplicitTls,
                                           TPop3Security::StartTls),
                         [](const auto &AInfo) {
                             switch (AInfo.param) {
                             case TPop3Security::Plain:
                                 return "Plain";
                             case TPop3Security::ImplicitTls:
                                 return "ImplicitTls";
                             case TPop3Security::StartTls:
                                 // StartTls leaves the switch so that the return after it gives
                                 // every path a value.
                                 break;
                             }
                             return "StartTls";
                         });

TEST_F(Pop3Dovecot, DeleThenQuitRemovesTheMessage)
{
    FServer->deposit(mailWithId("first@x"));
    FServer->deposit(mailWithId("second@x"));
    TPop3Client client;
    connect(client, TPop3Security::ImplicitTls);
    EXPECT_TRUE(client.Dele(1).Ok);
    client.Quit();

    // DELE only marks a message; the server removes it at QUIT, so the files are looked at after
    // that.
    const QStringList left = FServer->messageFiles();
    ASSERT_EQ(left.size(), 1);
    QFile file(left.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("<second@x>"));
}

TEST_F(Pop3Dovecot, DeleThenADroppedConnectionKeepsTheMessage)
{
    FServer->deposit(mailWithId("first@x"));
    FServer->deposit(mailWithId("second@x"));
    // Taken before the session, as the wait below needs one line more than were there.
    const int ended = FServer->logCount(QStringLiteral(": Disconnected"));
    {
        TPop3Client client;
        connect(client);
        EXPECT_TRUE(client.Dele(1).Ok);
        EXPECT_TRUE(client.Dele(2).Ok);
    } // the client goes without QUIT
    // The server notices the dropped connection in its own time. Counting messages before its log
    // shows the end could look at the mailbox too early.
    ASSERT_TRUE(FServer->waitForLogCount(QStringLiteral(": Disconnected"), ended + 1));
    ASSERT_TRUE(FServer->waitUntilIdle());
    EXPECT_EQ(FServer->messageCount(), 2);

    TPop3Client again;
    connect(again);
    EXPECT_EQ(again.Stat(), 2);
    again.Quit();
}

TEST_F(Pop3Dovecot, ARefusedRetrIsReportedAndTheSessionGoesOn)
{
    FServer->deposit(mailWithId("only@x"));
    TPop3Client client;
    connect(client);
    TMailMessage mail;
    FetchHeader(client, 1, mail);
    // There is no message 7. FetchMessage hands the refusal back as a reply, while Top further
    // down throws for the same number.
    const TPop3Reply reply = FetchMessage(client, 7, mail);
    EXPECT_FALSE(reply.Ok);
    EXPECT_FALSE(reply.Text.isEmpty());
    EXPECT_EQ(mail.MessageId(), QStringLiteral("<only@x>")); // kept from TOP
    EXPECT_EQ(client.Stat(), 1);
    EXPECT_THROW(client.Top(7), EPop3Error);
    client.Quit();
}

TEST_F(Pop3Dovecot, AWrongPasswordIsRefusedWithTheServersText)
{
    const int failures = FServer->logCount(QStringLiteral("auth failed"));
    const QString error = connectError(TPop3Security::Plain, QStringLiteral("localhost"),
                                       QStringLiteral("not-the-password"));
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("PASS refused by localhost:%1: ").arg(FServer->plainPort())))
        << error.toStdString();
    // [AUTH] comes from the server's reply and shows that its text is passed on.
    EXPECT_TRUE(error.contains(QStringLiteral("[AUTH]"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("not-the-password")));
    EXPECT_TRUE(FServer->waitForLogCount(QStringLiteral("auth failed"), failures + 1));
}

TEST_F(Pop3Dovecot, UntrustedCertificatesAreRefusedBeforeAnyPassword)
{
    const QString noAuth = QStringLiteral("(no auth attempts");
    const int refusedBefore = FServer->logCount(noAuth);
    const int loginsBefore = FServer->logCount(QStringLiteral("Login: user="));
    const int failuresBefore = FServer->logCount(QStringLiteral("auth failed"));

    // The certificate is made for "localhost", not for the address; after STLS as well.
    for (const TPop3Security security : {TPop3Security::ImplicitTls, TPop3Security::StartTls}) {
        // The port follows portFor, so the first round expects the TLS port and the second the
        // plain one.
        EXPECT_EQ(connectError(security, QStringLiteral("127.0.0.1"), FServer->password()),
                  QStringLiteral("TLS handshake with 127.0.0.1:%1 failed: The host name did "
                                 "not match any of the valid hosts for this certificate")
                      .arg(portFor(security)));
    }

    // Without the test authority the same certificate has an unknown issuer.
    FServer->trustTestAuthority(false);
    const QString error =
        connectError(TPop3Security::ImplicitTls, QStringLiteral("localhost"), FServer->password());
    // Trust is restored before the checks, because a failing ASSERT ends the test and the last
    // login needs the authority.
    FServer->trustTestAuthority(true);
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("TLS handshake with localhost:%1 failed: ").arg(FServer->tlsPort())))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("issuer certificate"))) << error.toStdString();

    // Three refusals are expected: two for the address and one for the unknown issuer. Once they
    // are logged, the login counts can be compared.
    ASSERT_TRUE(FServer->waitForLogCount(noAuth, refusedBefore + 3));
    EXPECT_EQ(FServer->logCount(QStringLiteral("Login: user=")), loginsBefore);
    EXPECT_EQ(FServer->logCount(QStringLiteral("auth failed")), failuresBefore);

    // And with it, the same server is fine.
    TPop3Client client;
    connect(client, TPop3Security::ImplicitTls);
    EXPECT_EQ(client.Stat(), 0);
    client.Quit();
}

TEST_F(Pop3Dovecot, AnAccessTokenLogsInWithXoauth2AndARefusedOneIsNamed)
{
    const QByteArray accepted = "ya29.accepted-token";
    const QByteArray revoked = "ya29.revoked-token";
    FServer->oauth().accept(accepted);
    for (const TPop3Security security : {TPop3Security::StartTls, TPop3Security::ImplicitTls}) {
        TPop3Client client;
        client.ConnectWithToken(FServer->host(), portFor(security), security, FServer->user(),
                                QString::fromLatin1(accepted));
        EXPECT_TRUE(client.HasSaslMechanism(QStringLiteral("xoauth2")));
        EXPECT_EQ(client.Stat(), 0);
        client.Quit();
    }

    TPop3Client client({5000, 5000});
    try {
        client.ConnectWithToken(FServer->host(), FServer->tlsPort(), TPop3Security::ImplicitTls,
                                FServer->user(), QString::fromLatin1(revoked));
        ADD_FAILURE() << "logged in with a refused token";
    } catch (const EPop3Error &error) {
        EXPECT_EQ(error.Kind(), TPop3FailureKind::LoginRefused);
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("AUTH XOAUTH2 refused by localhost:%1: ").arg(FServer->tlsPort())))
            << error.message().toStdString();
        EXPECT_FALSE(error.message().contains(QString::fromLatin1(revoked)));
    }
    EXPECT_FALSE(client.Connected());
    // Each token was checked with the provider.
    const QList<QByteArray> asked = FServer->oauth().asked();
    // One login per kind of security makes two; the refused token is tried once and not repeated.
    EXPECT_EQ(asked.count(accepted), 2);
    EXPECT_EQ(asked.count(revoked), 1);
}
