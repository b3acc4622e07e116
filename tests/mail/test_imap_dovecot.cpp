// The IMAP client against a real Dovecot on loopback: login every way, folders, headers and
// whole messages read without a change of flags, deletion of exactly what was asked, IDLE.
#include "DovecotServer.h"
#include "ImapClient.h"
#include "MailTestData.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class ImapDovecot : public ::testing::Test
{
protected:
    TDovecotServer *FServer = nullptr;

    void SetUp() override
    {
        ASSIGN_DOVECOT_OR_SKIP(FServer);
        ASSERT_TRUE(FServer->clearMailbox()) << "a session of an earlier test is still open";
    }
    // Tests of other suites begin with an empty mailbox.
    void TearDown() override
    {
        if (FServer) {
            EXPECT_TRUE(FServer->clearMailbox());
        }
    }

    quint16 portFor(TMailSecurity ASecurity) const
    {
        return ASecurity == TMailSecurity::ImplicitTls ? FServer->imapsPort() : FServer->imapPort();
    }

    void connect(TImapClient &AClient, TMailSecurity ASecurity = TMailSecurity::ImplicitTls) const
    {
        AClient.Connect(FServer->host(), portFor(ASecurity), ASecurity, FServer->user(),
                        FServer->password());
    }

    // The error Connect throws; a test failure when it throws none.
    EMailServerError connectError(TMailSecurity ASecurity, const QString &AHost,
                                  const QString &APassword)
    {
        TImapClient client({5000, 5000});
        try {
            client.Connect(AHost, portFor(ASecurity), ASecurity, FServer->user(), APassword);
        } catch (const EMailServerError &error) {
            EXPECT_FALSE(client.Connected());
            return error;
        }
        ADD_FAILURE() << "connected";
        return EMailServerError(QString());
    }

    // The maildir flags of every mail ("" for none): reading must never add \Seen ("S").
    QStringList Flags() const
    {
        QStringList flags;
        for (const QString &file : FServer->messageFiles())
            flags << QFileInfo(file).fileName().section(QStringLiteral(":2,"), 1);
        return flags;
    }
};

class ImapDovecotEveryWay : public ImapDovecot, public ::testing::WithParamInterface<TMailSecurity>
{
};

} // namespace

TEST_P(ImapDovecotEveryWay, ReadsHeadersAndMessagesAsDepositedWithoutMarkingThemSeen)
{
    const QByteArray prescription = fixture(QStringLiteral("prescription_iso2022jp.eml"));
    const QByteArray dots = fixture(QStringLiteral("shift_jis_dots.eml"));
    FServer->deposit(prescription);
    FServer->deposit(dots);

    TImapClient client;
    connect(client, GetParam());
    EXPECT_TRUE(client.HasCapability("uidplus"));
    EXPECT_TRUE(client.HasCapability("IDLE"));
    // After STARTTLS the capabilities are those told inside TLS.
    EXPECT_FALSE(client.HasCapability("STARTTLS") && GetParam() != TMailSecurity::Plain);
    const TImapFolder folder = client.Select(QStringLiteral("INBOX"));
    EXPECT_EQ(folder.Exists, 2u);
    EXPECT_GT(folder.UidValidity, 0u);
    const QList<TImapMessage> messages = client.Messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].Number, 1u);
    EXPECT_EQ(messages[1].Number, 2u);
    EXPECT_LT(messages[0].Uid, messages[1].Uid);
    EXPECT_EQ(messages[0].Size, prescription.size());
    EXPECT_EQ(messages[1].Size, dots.size());

    const QHash<quint32, QByteArray> headers = client.Headers({messages[0].Uid, messages[1].Uid});
    ASSERT_EQ(headers.size(), 2);
    EXPECT_TRUE(
        headers[messages[0].Uid].contains("Message-ID: <20260303091530.4711@clinic.example.jp>"));
    EXPECT_FALSE(headers[messages[0].Uid].contains("Content-Type"));

    for (const TImapMessage &message : messages) {
        QByteArray fetched;
        QBuffer target(&fetched);
        target.open(QIODevice::WriteOnly);
        ASSERT_TRUE(client.FetchMessage(message.Uid, target, message.Size).Ok);
        EXPECT_EQ(fetched, message.Number == 1 ? prescription : dots);
    }
    EXPECT_GT(client.BytesRead(), prescription.size() + dots.size());
    client.Logout();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(Flags(), (QStringList{QString(), QString()}));
}

INSTANTIATE_TEST_SUITE_P(EverySecurity, ImapDovecotEveryWay,
                         ::testing::Values(TMailSecurity::ImplicitTls, TMailSecurity::StartTls),
                         [](const auto &AInfo) {
                             return AInfo.param == TMailSecurity::ImplicitTls ? "ImplicitTls"
                                                                              : "StartTls";
                         });

TEST_F(ImapDovecot, DeletesExactlyTheGivenMessagesAndAMessageGoneIsNoError)
{
    for (const QByteArray id : {"one@x", "two@x", "three@x"})
        FServer->deposit(mailWithId(id));
    TImapClient client;
    connect(client);
    client.Select(QStringLiteral("INBOX"));
    const QList<TImapMessage> messages = client.Messages();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_TRUE(client.Delete({messages[0].Uid, messages[2].Uid}));
    EXPECT_EQ(FServer->messageCount(), 1);

    // A UID expunged meanwhile: the server sends nothing and the session goes on.
    QByteArray fetched;
    QBuffer target(&fetched);
    target.open(QIODevice::WriteOnly);
    const TImapReply gone = client.FetchMessage(messages[0].Uid, target, messages[0].Size);
    EXPECT_FALSE(gone.Ok);
    EXPECT_TRUE(fetched.isEmpty());
    ASSERT_TRUE(client.FetchMessage(messages[1].Uid, target, messages[1].Size).Ok);
    EXPECT_EQ(fetched, mailWithId("two@x"));
    client.Logout();
    EXPECT_EQ(FServer->messageCount(), 1);
}

TEST_F(ImapDovecot, RefusalsAreNamedAndNeitherPasswordNorTokenShows)
{
    const EMailServerError wrong =
        connectError(TMailSecurity::ImplicitTls, FServer->host(), QStringLiteral("not-it"));
    EXPECT_EQ(wrong.Kind(), TMailFailureKind::LoginRefused);
    EXPECT_TRUE(wrong.message().startsWith(
        QStringLiteral("AUTHENTICATE PLAIN refused by localhost:%1: NO").arg(FServer->imapsPort())))
        << wrong.message().toStdString();
    EXPECT_FALSE(wrong.message().contains(QStringLiteral("not-it")));

    // The certificate is made for "localhost", not for the address; after STARTTLS as well.
    const int logins = FServer->logCount(QStringLiteral("Login: user="));
    for (const TMailSecurity security : {TMailSecurity::ImplicitTls, TMailSecurity::StartTls}) {
        const EMailServerError error =
            connectError(security, QStringLiteral("127.0.0.1"), FServer->password());
        EXPECT_EQ(error.Kind(), TMailFailureKind::TlsWrongHost) << error.message().toStdString();
    }
    FServer->trustTestAuthority(false);
    const EMailServerError untrusted =
        connectError(TMailSecurity::ImplicitTls, FServer->host(), FServer->password());
    FServer->trustTestAuthority(true);
    EXPECT_EQ(untrusted.Kind(), TMailFailureKind::TlsUntrusted);
    EXPECT_EQ(FServer->logCount(QStringLiteral("Login: user=")), logins);

    TImapClient client;
    connect(client);
    try {
        client.Select(QStringLiteral("処方箋"));
        ADD_FAILURE() << "a folder that does not exist was opened";
    } catch (const EMailServerError &error) {
        EXPECT_EQ(error.Kind(), TMailFailureKind::FolderNotFound);
        EXPECT_TRUE(error.message().contains(QStringLiteral("\"処方箋\"")))
            << error.message().toStdString();
    }
    // The session goes on after a refused folder.
    EXPECT_EQ(client.Select(QStringLiteral("inbox")).Exists, 0u);
    client.Logout();

    const QByteArray accepted = "ya29.imap-accepted";
    const QByteArray revoked = "ya29.imap-revoked";
    FServer->oauth().accept(accepted);
    TImapClient withToken;
    withToken.ConnectWithToken(FServer->host(), FServer->imapPort(), TMailSecurity::StartTls,
                               FServer->user(), QString::fromLatin1(accepted));
    EXPECT_EQ(withToken.Select(QStringLiteral("INBOX")).Exists, 0u);
    withToken.Logout();
    try {
        withToken.ConnectWithToken(FServer->host(), FServer->imapsPort(),
                                   TMailSecurity::ImplicitTls, FServer->user(),
                                   QString::fromLatin1(revoked));
        ADD_FAILURE() << "logged in with a refused token";
    } catch (const EMailServerError &error) {
        EXPECT_EQ(error.Kind(), TMailFailureKind::LoginRefused);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("AUTHENTICATE XOAUTH2 refused")))
            << error.message().toStdString();
        EXPECT_FALSE(error.message().contains(QString::fromLatin1(revoked)));
    }
    EXPECT_FALSE(withToken.Connected());
    EXPECT_EQ(FServer->oauth().asked().count(revoked), 1);
}

TEST_F(ImapDovecot, IdleTellsOfAMailDepositedMeanwhileAndCanBeRenewed)
{
    FServer->deposit(mailWithId("before@x"));
    TImapClient client;
    connect(client);
    EXPECT_EQ(client.Select(QStringLiteral("INBOX"), true).Exists, 1u);
    client.StartIdle();
    EXPECT_FALSE(client.WaitForArrival(QDeadlineTimer(200)));

    QElapsedTimer clock;
    clock.start();
    FServer->deposit(mailWithId("during@x"));
    EXPECT_TRUE(client.WaitForArrival(QDeadlineTimer(5000)));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(client.WaitForArrival(QDeadlineTimer(100)));

    client.StopIdle();
    client.StartIdle();
    FServer->deposit(mailWithId("after@x"));
    EXPECT_TRUE(client.WaitForArrival(QDeadlineTimer(5000)));
    client.StopIdle();
    client.Logout();
    EXPECT_EQ(Flags(), (QStringList{QString(), QString(), QString()}));
}
