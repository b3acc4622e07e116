// Receptions from an IMAP folder of the real Dovecot, through the window: which mails are taken,
// that the others keep their flags, the retention rule with UID EXPUNGE, and the UID cache that
// spares a second poll every header until the folder's UIDVALIDITY changes.
#include "DovecotServer.h"
#include "IdleWatcher.h"
#include "ReceptionTestSupport.h"
#include "RecipeReception.h"
#include "WallClock.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

const QString LogEnd = QStringLiteral("【処方箋受信終了】");

// The maildir flags of each mail still on the server ("" for none), by Message-ID.
QMap<QString, QString> FlagsOnServer(const TDovecotServer &AServer)
{
    const QStringList ids = IdsOnServer(AServer);
    QStringList files = AServer.messageFiles();
    std::sort(files.begin(), files.end());
    QMap<QString, QString> flags;
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        const qsizetype mark = name.indexOf(QStringLiteral(":2,"));
        QFile mail(file);
        if (!mail.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(mail.readAll());
        for (const QString &id : ids) {
            if (text.contains(QStringLiteral("Message-ID: ") + id))
                flags[id] = mark < 0 ? QString() : name.mid(mark + 3);
        }
    }
    return flags;
}

class ImapReception : public TDovecotReceptionTest,
                      public ::testing::WithParamInterface<TPop3Protocol>
{
};

using ImapCache = TDovecotReceptionTest;
using ImapRetention = TDovecotReceptionTest;

} // namespace

// MailLeaveFlag off: the tagged mails go once stored, by UID EXPUNGE; a mail without the tag is
// neither read whole nor deleted nor marked seen.
TEST_P(ImapReception, TakesTaggedMailsAndLeavesTheOthersUnreadAndUntouched)
{
    FServer->deposit(
        Prescription(QStringLiteral("<rx1@imap>"), QStringLiteral("[鶴亀丸01]処方箋"), 2)
            .toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<note@imap>"), QStringLiteral("お知らせ"), 1).toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<rx2@imap>"), QStringLiteral("[鶴亀丸2]"), 1).toBytes());
    StartOnDovecot(GetParam(), [](TAppConfig &AConfig) { AConfig.MailLeaveFlag = false; });

    EXPECT_EQ(ReceiveManually().last(), LogEnd);
    EXPECT_EQ(StoredPages(QStringLiteral("<rx1@imap>")),
              (QStringList{QStringLiteral("page1.png"), QStringLiteral("page2.png")}));
    EXPECT_TRUE(Stored(QStringLiteral("<rx2@imap>")));
    EXPECT_EQ(StoredCount(), 2);
    EXPECT_EQ(TheReception().LastStats().MessagesFetched, 2);
    EXPECT_EQ(FlagsOnServer(*FServer), (QMap<QString, QString>{{"<note@imap>", ""}}));
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ImapReception,
                         ::testing::Values(TPop3Protocol::ImapS, TPop3Protocol::ImapStartTls),
                         [](const auto &AInfo) {
                             return AInfo.param == TPop3Protocol::ImapS ? "Tls" : "StartTls";
                         });

// A mail another client marked \Deleted and left for its own expunge stays: the retention rule
// expunges the program's own mails alone.
TEST_F(ImapRetention, AMailAnotherClientMarkedDeletedStaysAfterTheProgramsExpunge)
{
    FServer->deposit(
        Prescription(QStringLiteral("<rx@imap>"), QStringLiteral("[鶴亀丸01]処方箋"), 1).toBytes());
    FServer->deposit(
        Prescription(QStringLiteral("<theirs@imap>"), QStringLiteral("お知らせ"), 1).toBytes());
    // How the server keeps \Deleted: the maildir flag T, as its STORE from the other client
    // leaves it.
    for (const QString &file : FServer->messageFiles()) {
        QFile mail(file);
        ASSERT_TRUE(mail.open(QIODevice::ReadOnly));
        if (!mail.readAll().contains("Message-ID: <theirs@imap>"))
            continue;
        mail.close();
        const QFileInfo info(file);
        ASSERT_TRUE(QFile::rename(file,
                                  info.dir().filePath(QStringLiteral("../cur/")) + info.fileName()
                                      + QStringLiteral(":2,T")));
    }
    ASSERT_EQ(FlagsOnServer(*FServer),
              (QMap<QString, QString>{{"<rx@imap>", ""}, {"<theirs@imap>", "T"}}));
    StartOnDovecot(TPop3Protocol::ImapS,
                   [](TAppConfig &AConfig) { AConfig.MailLeaveFlag = false; });

    EXPECT_EQ(ReceiveManually().last(), LogEnd);
    EXPECT_TRUE(Stored(QStringLiteral("<rx@imap>")));
    EXPECT_EQ(TheReception().LastStats().Deleted, 1);
    EXPECT_EQ(FlagsOnServer(*FServer), (QMap<QString, QString>{{"<theirs@imap>", "T"}}));
}

// MailExpireDays 3: an old tagged mail goes, a new one stays, an old untagged one stays; the
// second poll reads no header; the run after a new UIDVALIDITY reads them all again and takes
// nothing twice.
TEST_F(ImapCache, ExpiredTaggedMailsGoAndASecondPollReadsNoHeader)
{
    const QDate today = WallClockToday();
    const std::tuple<QString, QString, QDateTime> mails[] = {
        {QStringLiteral("<old@imap>"), QStringLiteral("[鶴亀丸01]"),
         today.addDays(-5).startOfDay()},
        {QStringLiteral("<new@imap>"), QStringLiteral("[鶴亀丸01]"), WallClockNow()},
        {QStringLiteral("<old-note@imap>"), QStringLiteral("広告"), today.addDays(-5).startOfDay()},
    };
    for (const auto &[id, subject, date] : mails) {
        TTestMail mail = Prescription(id, subject, 1);
        mail.Date = date;
        FServer->deposit(mail.toBytes());
    }
    StartOnDovecot(TPop3Protocol::ImapS, [](TAppConfig &AConfig) { AConfig.MailExpireDays = 3; });

    ReceiveManually();
    EXPECT_EQ(TheReception().LastStats().HeadersFetched, 3);
    EXPECT_EQ(TheReception().LastStats().Deleted, 1);
    EXPECT_EQ(IdsOnServer(*FServer),
              (QStringList{QStringLiteral("<new@imap>"), QStringLiteral("<old-note@imap>")}));

    ReceiveAsPoll();
    EXPECT_EQ(TheReception().LastStats().HeadersFetched, 0);
    EXPECT_EQ(TheReception().LastStats().MessagesFetched, 0);
    EXPECT_EQ(StoredCount(), 2);
    EXPECT_EQ(FlagsOnServer(*FServer),
              (QMap<QString, QString>{{"<new@imap>", ""}, {"<old-note@imap>", ""}}));

    // Dovecot gives the folder a new UIDVALIDITY, from the clock's second, when its UID list is
    // lost: every UID is new, the headers are read again, and nothing is taken twice.
    // The list is lost only while no session holds the folder: the IDLE connection ends first.
    FWindow.window().findChild<TIdleWatcher *>()->Stop();
    ASSERT_TRUE(FServer->waitUntilIdle());
    QThread::sleep(1);
    const QDir maildir(FServer->filePath(QStringLiteral("mail/rx")));
    for (const QString &name : maildir.entryList({QStringLiteral("dovecot*")}, QDir::Files))
        ASSERT_TRUE(QFile::remove(maildir.filePath(name))) << name.toStdString();
    ReceiveAsPoll();
    EXPECT_EQ(TheReception().LastStats().HeadersFetched, 2);
    EXPECT_EQ(TheReception().LastStats().MessagesFetched, 0);
    EXPECT_EQ(StoredCount(), 2);
}
