// The polling schedule, with a clock the test drives: when Timer1Timer starts a reception and
// how a manual one moves the next. The mailbox is a closed port, so every reception ends at
// once after its connection failed.
#include "MonotonicClock.h"
#include "ReceptionTestSupport.h"
#include "UFrmWaiting.h"

#include <QTcpServer>
#include <QTimer>

namespace {

constexpr qint64 Second = 1000;
constexpr qint64 TickMs = 10 * Second;

quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort(); // closed again when server goes
}

class ReceptionSchedule : public TReceptionTest
{
protected:
    void SetUp() override
    {
        TReceptionTest::SetUp();
        SetMonotonicClock([this] {
            // A reception takes half a minute on this clock, to tell its end from its start.
            const bool receiving = frmMain && frmMain->findChild<TfrmWaiting *>();
            return FNow + (receiving ? 30 * Second : 0);
        });
    }
    void TearDown() override
    {
        TReceptionTest::TearDown();
        SetMonotonicClock({});
    }

    TfrmMain &StartWithInterval(int AMinutes)
    {
        TAppConfig config = MailboxSettings(QStringLiteral("127.0.0.1"), ClosedPort(), false);
        config.MailReceiveInterval = AMinutes;
        return Start(config); // shown at FNow
    }

    // One tick of the polling timer at AAt ms after the window was shown; true when it
    // started a reception.
    bool TickAt(qint64 AAt)
    {
        FNow = FShownAt + AAt;
        const int before = Receptions();
        QSignalSpy ended(&FWindow.window(), &TfrmMain::ReceptionEnded);
        FWindow.window().Timer1Timer(&TfrmMainInspector::Timer1(FWindow.window()));
        if (TfrmMainInspector::Receiving(FWindow.window()))
            WaitForEnd(ended);
        return Receptions() > before;
    }

    // The first tick, on the timer's 10 s period from AFirstTick, that starts a reception.
    qint64 FirstPollFrom(qint64 AFirstTick, qint64 ALimit)
    {
        for (qint64 at = AFirstTick; at <= ALimit; at += TickMs) {
            if (TickAt(at))
                return at;
        }
        return -1;
    }

    int Receptions()
    {
        return int(FWindow.work().logLines().count(QStringLiteral("【処方箋受信開始】")));
    }

    const qint64 FShownAt = 5'000'000;
    qint64 FNow = FShownAt;
};

} // namespace

TEST_F(ReceptionSchedule, IntervalTenStartsTheFirstPollBetween600And610SecondsAfterShowing)
{
    TfrmMain &window = StartWithInterval(10);
    EXPECT_TRUE(TfrmMainInspector::Timer1(window).isActive());
    EXPECT_EQ(TfrmMainInspector::Timer1(window).interval(), 10000);

    // Whatever the phase of the timer's ticks against the showing.
    for (const qint64 phase : {qint64(1), 5 * Second, TickMs}) {
        SCOPED_TRACE(phase);
        TfrmMainInspector::FStartTime(window) = FShownAt;
        const qint64 first = FirstPollFrom(phase, 700 * Second);
        EXPECT_GT(first, 600 * Second);
        EXPECT_LE(first, 610 * Second);
        // The next interval is measured from that tick, not from the reception's end.
        EXPECT_EQ(TfrmMainInspector::FStartTime(window), FShownAt + first);
        EXPECT_TRUE(FMessages.isEmpty()); // no E0002 for a poll
        EXPECT_TRUE(TfrmMainInspector::Timer1(window).isActive());
    }
}

TEST_F(ReceptionSchedule, ManualReceptionMovesTheNextPoll)
{
    TfrmMain &window = StartWithInterval(10);
    EXPECT_EQ(FirstPollFrom(TickMs, 540 * Second), -1);

    FNow = FShownAt + 540 * Second; // a manual reception nine minutes after showing
    ReceiveManually();
    EXPECT_EQ(FMessages.size(), 1); // E0002: the user asked
    const qint64 ended = 540 * Second + 30 * Second;
    EXPECT_EQ(TfrmMainInspector::FStartTime(window), FShownAt + ended);

    const qint64 next = FirstPollFrom(550 * Second, 1300 * Second);
    EXPECT_GT(next, ended + 600 * Second);
    EXPECT_LE(next, ended + 610 * Second);
}

TEST_F(ReceptionSchedule, IntervalZeroNeverPolls)
{
    TfrmMain &window = StartWithInterval(0);
    EXPECT_FALSE(TfrmMainInspector::Timer1(window).isActive());

    TfrmMainInspector::Timer1(window).start(); // as after a refused close
    EXPECT_EQ(FirstPollFrom(TickMs, 2 * 3600 * Second), -1);
    EXPECT_EQ(Receptions(), 0);

    // The button still receives; afterwards the timer follows the setting again.
    ReceiveManually();
    EXPECT_EQ(Receptions(), 1);
    EXPECT_FALSE(TfrmMainInspector::Timer1(window).isActive());
}
