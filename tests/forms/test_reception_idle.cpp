// Arrivals by IMAP IDLE against the real Dovecot, through the window, with no interval poll and
// the program's own timing: a mail delivered while the program waits is listed at once, a flood
// of arrivals is taken by few receptions, and a dropped connection comes back by itself and
// takes what arrived meanwhile, without a box for the clerk.
#include "DovecotServer.h"
#include "IdleWatcher.h"
#include "ReceptionTestSupport.h"
#include "UFrmWaiting.h"
#include "UGridDataList.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace {

const QString LogStart = QStringLiteral("【処方箋受信開始】");

class IdleReception : public TDovecotReceptionTest
{
protected:
    void SetUp() override
    {
        TDovecotReceptionTest::SetUp();
        TfrmWaiting::SetStartInterval(-1); // no delay of the clerk's path shortened either
    }

    // Serves the window's events until APredicate holds; false after ATimeoutMs.
    static bool Eventually(const std::function<bool()> &APredicate, int ATimeoutMs = 10000)
    {
        for (const QDeadlineTimer until(ATimeoutMs); !APredicate();) {
            if (until.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }

    // Listed, by a reception that has ended.
    bool Listed(TfrmMain &AWindow, const QString &AMessageId)
    {
        return TfrmMainInspector::FGridDataList(AWindow).IndexOfMessageId(AMessageId) >= 0
            && !TfrmMainInspector::Receiving(AWindow);
    }

    bool Waiting() { return StatusText("lblIdleState") == TIdleWatcher::WaitingText; }
};

} // namespace

TEST_F(IdleReception, AMailDeliveredWhileWaitingIsListedWithoutAPoll)
{
    TfrmMain &window = StartOnDovecot(TPop3Protocol::ImapS);
    ASSERT_TRUE(Eventually([this] { return Waiting(); }))
        << StatusText("lblIdleState").toStdString();

    FServer->deposit(
        Prescription(QStringLiteral("<idle-1@imap>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    EXPECT_TRUE(Eventually([&] { return Listed(window, QStringLiteral("<idle-1@imap>")); }));
    EXPECT_TRUE(Stored(QStringLiteral("<idle-1@imap>")));
    EXPECT_EQ(FSounds, QStringList{QStringLiteral("recv_mail.wav")});
    EXPECT_TRUE(Waiting());
}

// The mail is on the server already: its reception starts as the arrival is told, without the
// second that the button's waiting window waits, and the waiting window shows while it runs.
TEST_F(IdleReception, AnArrivalStartsItsReceptionAtOnce)
{
    TfrmMain &window = StartOnDovecot(TPop3Protocol::ImapS);
    ASSERT_TRUE(Eventually([this] { return Waiting(); }))
        << StatusText("lblIdleState").toStdString();
    FServer->deposit(
        Prescription(QStringLiteral("<now@imap>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    const int before = int(FWindow.work().logLines().size());

    TfrmMainInspector::IdleArrival(window);
    EXPECT_EQ(FWindow.work().logLines().mid(before), QStringList{LogStart});
    const auto *waiting = window.findChild<TfrmWaiting *>();
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(waiting->isVisible());
    EXPECT_FALSE(waiting->Timer1->isActive());
    EXPECT_TRUE(Eventually([&] { return Listed(window, QStringLiteral("<now@imap>")); }));
}

// Mails delivered one after the other for a few seconds: one reception at the first, then at most
// one each pause after the end of the last, and every mail is taken.
TEST_F(IdleReception, AFloodOfArrivalsIsTakenByAReceptionEachPause)
{
    constexpr int kMails = 40;
    TfrmMain &window = StartOnDovecot(TPop3Protocol::ImapS);
    ASSERT_TRUE(Eventually([this] { return Waiting(); }))
        << StatusText("lblIdleState").toStdString();
    const int before = int(FWindow.work().logLines().size());

    QElapsedTimer flood;
    flood.start();
    for (int k = 0; k < kMails; ++k) {
        FServer->deposit(
            Prescription(QStringLiteral("<flood-%1@imap>").arg(k), QStringLiteral("[鶴亀丸01]"), 1)
                .toBytes());
        Eventually([] { return false; }, 150); // serves the window meanwhile
    }
    const qint64 floodMs = flood.elapsed();
    EXPECT_TRUE(Eventually(
        [&] {
            return TfrmMainInspector::FGridDataList(window).Count() == kMails
                && !TfrmMainInspector::Receiving(window);
        },
        60000));
    // An arrival told during the last reception has one more follow its pause.
    Eventually([] { return false; }, TfrmMain::IdlePauseMs + 500);
    EXPECT_TRUE(Eventually([&] { return !TfrmMainInspector::Receiving(window); }));
    EXPECT_EQ(StoredCount(), kMails);
    // The first at once, and each further one a pause after the end of the one before, as long
    // as arrivals are told: the server tells them a little after the mails came, so the last
    // one or two may find nothing new.
    const qsizetype receptions = FWindow.work().logLines().mid(before).count(LogStart);
    EXPECT_GE(receptions, 2);
    EXPECT_LE(receptions, 3 + floodMs / TfrmMain::IdlePauseMs) << floodMs << " ms of arrivals";
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join('\n').toStdString();
}

TEST_F(IdleReception, ADroppedConnectionComesBackAndTakesWhatArrivedMeanwhile)
{
    TfrmMain &window = StartOnDovecot(TPop3Protocol::ImapStartTls);
    ASSERT_TRUE(Eventually([this] { return Waiting(); }))
        << StatusText("lblIdleState").toStdString();

    ASSERT_TRUE(FServer->kickSessions());
    ASSERT_TRUE(Eventually([this] { return !Waiting(); }));
    FServer->deposit(
        Prescription(QStringLiteral("<gap@imap>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());

    EXPECT_TRUE(Eventually([&] { return Listed(window, QStringLiteral("<gap@imap>")); }, 15000));
    EXPECT_TRUE(Eventually([this] { return Waiting(); }));
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join('\n').toStdString();
}
