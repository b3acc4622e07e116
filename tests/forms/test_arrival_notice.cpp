// The desktop notification of arrivals and the tray count, through a private session bus
// on which the test itself owns org.freedesktop.Notifications, and a real Dovecot.
#include "ArrivalNotice.h"
#include "DovecotServer.h"
#include "ReceptionTestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString BarrierPath = QStringLiteral("/test/barrier");
const QString BarrierInterface = QStringLiteral("org.pelloranti.test.Barrier");

// Served on the program's own session-bus connection, from the window's thread.
class TBarrier : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pelloranti.test.Barrier")

public slots:
    void Pass() { }
};

// A notification server as a desktop has one: records each Notify and can click one.
class TNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct TNote
    {
        QString Summary;
        QString Body;
        QStringList Actions;
        QVariantMap Hints;
    };

    explicit TNotificationServer(const QString &AAddress)
        : FBus(QDBusConnection::connectToBus(AAddress, QStringLiteral("notification-server")))
    {
        FOwned = FBus.registerService(Service)
            && FBus.registerObject(Path, this, QDBusConnection::ExportAllSlots);
    }
    ~TNotificationServer() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }
    bool owned() const { return FOwned; }

    // Clicks notification AId, as the desktop reports it.
    void click(uint AId)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(Path, Service, QStringLiteral("ActionInvoked"));
        signal << AId << QStringLiteral("default");
        FBus.send(signal);
    }

    // Waits until the program has handled everything this server sent it so far: a bus keeps
    // the order of one sender's messages, and the program's thread answers the barrier only
    // after the messages before it.
    bool waitUntilHandled()
    {
        const QDBusPendingCall call = FBus.asyncCall(
            QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), BarrierPath,
                                           BarrierInterface, QStringLiteral("Pass")));
        return QTest::qWaitFor([&call] { return call.isFinished(); }, 5000) && !call.isError();
    }

    QList<TNote> Notes;
    QStringList Capabilities{QStringLiteral("actions"), QStringLiteral("body")};

public slots:
    QStringList GetCapabilities() { return Capabilities; }

    uint Notify(const QString &, uint, const QString &, const QString &ASummary,
                const QString &ABody, const QStringList &AActions, const QVariantMap &AHints, int)
    {
        Notes << TNote{ASummary, ABody, AActions, AHints};
        return uint(Notes.size()) + 40; // the server's own numbering
    }

private:
    QDBusConnection FBus;
    bool FOwned = false;
};

// One private session bus for the program, set before anything asks for the session bus.
class TPrivateBus
{
public:
    TPrivateBus()
    {
        FDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (FDaemon.waitForStarted(5000) && FDaemon.waitForReadyRead(5000))
            Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
        if (!Address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toUtf8());
    }
    ~TPrivateBus()
    {
        FDaemon.kill();
        FDaemon.waitForFinished(5000);
    }
    QString Address;

private:
    QProcess FDaemon;
};

TPrivateBus *Bus = nullptr;

TTestMail Arrival(const QString &AId, const QString &AHospital)
{
    TTestMail mail;
    mail.MessageId = AId;
    mail.FromName = AHospital;
    mail.Attachments = {{QStringLiteral("p1.png"), PagePng(1)}};
    return mail;
}

class ArrivalNotice : public TDovecotReceptionTest
{
protected:
    static void SetUpTestSuite() { Bus = new TPrivateBus; }
    static void TearDownTestSuite()
    {
        delete Bus;
        Bus = nullptr;
    }

    void SetUp() override
    {
        TDovecotReceptionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (Bus->Address.isEmpty()) {
            if (TDovecotServer::peersRequired())
                FAIL() << "dbus-daemon did not start";
            GTEST_SKIP() << "dbus-daemon did not start (package dbus-daemon)";
        }
        ASSERT_TRUE(FServer->clearMailbox()) << "a POP3 session of an earlier test is still open";
        FNotifications = std::make_unique<TNotificationServer>(Bus->Address);
        ASSERT_TRUE(FNotifications->owned());
        ASSERT_TRUE(QDBusConnection::sessionBus().registerObject(BarrierPath, &FBarrier,
                                                                 QDBusConnection::ExportAllSlots));
    }
    void TearDown() override
    {
        QDBusConnection::sessionBus().unregisterObject(BarrierPath);
        TDovecotReceptionTest::TearDown();
    }

    void putBehindAnotherWindow()
    {
        FOther.show();
        FOther.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FOther));
    }

    int unprocessed(TfrmMain &AWindow)
    {
        return AWindow.findChild<TArrivalNotice *>(QStringLiteral("ArrivalNotice"))
            ->UnprocessedCount();
    }

    TBarrier FBarrier;
    std::unique_ptr<TNotificationServer> FNotifications;
    QWidget FOther;
};

TEST_F(ArrivalNotice, ArrivalsBehindOtherWindowsAreNotifiedAndAClickRaisesTheNewestRow)
{
    TSampleRecipe done;
    done.StatusFlag = QStringLiteral("1"); // processed: not counted
    FWindow.addRecipe(done);
    FServer->deposit(
        Arrival(QStringLiteral("<a@test>"), QStringLiteral("鶴亀クリニック")).toBytes());
    FServer->deposit(Arrival(QStringLiteral("<b@test>"), QStringLiteral("さくら医院")).toBytes());
    FServer->deposit(
        Arrival(QStringLiteral("<c@test>"), QStringLiteral("鶴亀クリニック")).toBytes());
    TfrmMain &window = StartOnDovecot();
    EXPECT_EQ(unprocessed(window), 0);

    putBehindAnotherWindow();
    ReceiveAsPoll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FNotifications->Notes.isEmpty(); }, 5000));
    const TNotificationServer::TNote note = FNotifications->Notes.first();
    EXPECT_EQ(note.Summary, QStringLiteral("処方箋が3件届きました"));
    EXPECT_EQ(note.Body, QStringLiteral("鶴亀クリニック、さくら医院"));
    EXPECT_EQ(note.Hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("org.pelloranti.Pelloranti"));
    EXPECT_TRUE(note.Actions.contains(QStringLiteral("default")));
    EXPECT_EQ(unprocessed(window), 3);

    // The clerk looks at another row meanwhile; the click brings the newest one.
    TMyGrid &grid = TfrmMainInspector::grdData(window);
    grid.SetSelected(
        TfrmMainInspector::FGridDataList(window).IndexOfMessageId(QStringLiteral("<a@test>")));
    window.grdDataSelChanged(&grid);
    putBehindAnotherWindow();
    FNotifications->click(41);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(
        grid.Selected(),
        TfrmMainInspector::FGridDataList(window).IndexOfMessageId(QStringLiteral("<c@test>")));
    EXPECT_TRUE(FMessages.isEmpty()) << "no tray and no error box";
}

TEST_F(ArrivalNotice, NothingIsNotifiedWhileTheWindowIsInFrontOrWhenNothingArrives)
{
    TfrmMain &window = StartOnDovecot();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    FServer->deposit(
        Arrival(QStringLiteral("<a@test>"), QStringLiteral("鶴亀クリニック")).toBytes());
    ReceiveManually();
    EXPECT_EQ(unprocessed(window), 1);

    putBehindAnotherWindow();
    ReceiveAsPoll(); // the mail is known: nothing new

    // Then a real arrival behind another window: the bus keeps the order of the program's
    // calls, so a notification of the runs before would have come first.
    FServer->deposit(Arrival(QStringLiteral("<b@test>"), QStringLiteral("さくら医院")).toBytes());
    ReceiveAsPoll();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !FNotifications->Notes.isEmpty()
                && FNotifications->Notes.last().Body == QStringLiteral("さくら医院");
        },
        5000));
    EXPECT_EQ(FNotifications->Notes.size(), 1);
    EXPECT_EQ(unprocessed(window), 2);

    // A click on a notification of another program raises nothing; one on ours does.
    auto *notice = window.findChild<TArrivalNotice *>(QStringLiteral("ArrivalNotice"));
    int activations = 0;
    notice->OnActivated = [&activations, raise = notice->OnActivated] {
        ++activations;
        raise();
    };
    FNotifications->click(7);
    ASSERT_TRUE(FNotifications->waitUntilHandled());
    EXPECT_EQ(activations, 0);
    EXPECT_FALSE(window.isActiveWindow());
    FNotifications->click(41);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(activations, 1);
}

// The sender writes the hospital's name. A server that reads the body as markup gets it
// escaped, one that does not gets it as it stands; an over-long one is cut before escaping.
TEST_F(ArrivalNotice, AHospitalNameIsShownAsTextWhateverTheSenderWrote)
{
    const QString link =
        QStringLiteral("<a href=\"https://x.invalid/\">【至急】処方変更はこちら</a>");
    const QString picture = QStringLiteral("<img src=\"file:///tmp/p.png\">医院");
    const QString both = QStringLiteral("A&B医院");
    const QString hostile = link + QStringLiteral("、") + picture + QStringLiteral("、") + both;
    const QString escaped =
        QStringLiteral("&lt;a href=\"https://x.invalid/\"&gt;【至急】処方変更はこちら&lt;/a&gt;、"
                       "&lt;img src=\"file:///tmp/p.png\"&gt;医院、A&amp;B医院");
    const QString markup = QStringLiteral("body-markup");
    struct Case
    {
        QStringList capabilities;
        QStringList hospitals;
        QString body;
    };
    const Case cases[] = {
        {{QStringLiteral("body"), markup}, {link, picture, both}, escaped},
        {{QStringLiteral("body")}, {link, picture, both}, hostile},
        {{markup},
         {QString(198, u'医') + QStringLiteral("<<<<")},
         QString(198, u'医') + QStringLiteral("&lt;…")},
    };
    StartOnDovecot();
    int mails = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capabilities.join(' ').toStdString());
        FNotifications->Capabilities = c.capabilities;
        FNotifications->Notes.clear();
        for (const QString &hospital : c.hospitals)
            FServer->deposit(
                Arrival(QStringLiteral("<h%1@test>").arg(++mails), hospital).toBytes());
        putBehindAnotherWindow();
        ReceiveAsPoll();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !FNotifications->Notes.isEmpty(); }, 5000));
        EXPECT_EQ(FNotifications->Notes.first().Body, c.body);
    }
}

} // namespace

#include "test_arrival_notice.moc"
