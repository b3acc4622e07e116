// Arrivals by IMAP IDLE against the real Dovecot, through the window, with no interval poll: a
// mail delivered while the program waits is listed at once, and a dropped connection comes back
// by itself and takes what arrived meanwhile, without a box for the clerk.
#include "DovecotServer.h"
#include "IdleWatcher.h"
#include "ReceptionTestSupport.h"
#include "UGridDataList.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace {

class IdleReception : public TDovecotReceptionTest
{
protected:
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
