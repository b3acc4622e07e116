// The window with its password in a real Secret Service (gnome-keyring on a private session
// bus) and a real Dovecot: a locked keyring or a missing entry never lets a reception log in
// with an empty password, and the dialog asks for the password again.
#include "DovecotServer.h"
#include "KeyringPeer.h"
#include "ReceptionTestSupport.h"
#include "ScriptedPop3Server.h"
#include "SharedReceptionTest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

namespace {

const auto *const Environment = ::testing::AddGlobalTestEnvironment(new TKeyringEnvironment);

class KeyringReception : public TDovecotReceptionTest
{
protected:
    void SetUp() override
    {
        TDovecotReceptionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSIGN_KEYRING_OR_SKIP(FPeer);
        FKey = QStringLiteral("rx@localhost/password/") + QString::number(quintptr(this), 16);
        FServer->deposit(
            Prescription(QStringLiteral("<kr-1@test>"), QStringLiteral("[鶴亀丸01]"), 1).toBytes());
    }

    // The window on Dovecot with its password in the keyring under FKey.
    TfrmMain &StartWithKeyringPassword()
    {
        return StartOnDovecot(false, [this](TAppConfig &AConfig) {
            AConfig.Password = QStringLiteral("KEYRING:") + FKey;
        });
    }

    void WaitForKeyring()
    {
        bool read = false;
        DmRecipe->ReadSecrets(DmRecipe, [&read] { read = true; });
        ASSERT_TRUE(QTest::qWaitFor([&read] { return read; }, 10000));
    }

    int Logins() const { return FServer->logCount(QStringLiteral("Login:")); }

    TKeyringPeer *FPeer = nullptr;
    QString FKey;
};

} // namespace

// Locked at the start, with its prompt dismissed: the clerk's reception is not run (no login,
// the mail stays), and the log, the status line and E0008 say why. Unlocked, the next
// reception reads the password first and takes the mail.
TEST_F(KeyringReception, ALockedKeyringStopsTheReceptionUntilItIsUnlocked)
{
    ASSERT_TRUE(FPeer->store(FKey, FServer->password()));
    ASSERT_TRUE(FPeer->lock());
    StartWithKeyringPassword();
    WaitForKeyring();
    EXPECT_EQ(AppConfig.Password, QString());
    const int logins = Logins();

    const QStringList log = ReceiveManually();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !FMessages.isEmpty(); }, 10000));
    const QString reason =
        QStringLiteral("キーリングのロックが解除されないため、パスワードを読めません");
    EXPECT_TRUE(FWindow.work().logLines().contains(
        QStringLiteral("【処方箋受信】:受信しませんでした(") + reason + QLatin1Char(')')));
    EXPECT_FALSE(FWindow.work().logLines().contains(QStringLiteral("【処方箋受信開始】")));
    EXPECT_EQ(StatusText("lblReceptionNote"), QStringLiteral("受信していません：") + reason);
    EXPECT_EQ(FMessages,
              QStringList{QStringLiteral(
                  "エラー|E0008:\nキーリングのロックが解除されなかったため、受信しませんでした。\n"
                  "次の受信でロックの解除を求められたら、解除してください。")});
    EXPECT_EQ(Logins(), logins);
    EXPECT_EQ(FServer->messageCount(), 1);

    ASSERT_TRUE(FPeer->unlock());
    ReceiveManually();
    ASSERT_TRUE(QTest::qWaitFor([this] { return StoredCount() == 1; }, 20000));
    EXPECT_EQ(StatusText("lblReceptionNote"), QString());
    EXPECT_FALSE(FWindow.work().logBytes().contains(FServer->password().toUtf8()));
}

// An entry gone from the keyring (another desktop): a poll is not run and says so without a
// box; the dialog asks for the password again, and OK puts it into the keyring, with which
// the next reception logs in.
TEST_F(KeyringReception, AMissingEntryIsTypedAgainAndStoredInTheKeyring)
{
    TfrmMain &window = StartWithKeyringPassword();
    WaitForKeyring();
    ReceiveAsPoll();
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return !StatusText("lblReceptionNote").isEmpty(); }, 10000));
    EXPECT_EQ(StatusText("lblReceptionNote"),
              QStringLiteral("受信していません：キーリングにパスワードがありません"));
    EXPECT_TRUE(FMessages.isEmpty());

    bool typed = false;
    QTimer::singleShot(0, &window, [this, &typed] {
        ASSERT_TRUE(QTest::qWaitFor([] { return frmSetting->isVisible(); }, 5000));
        auto *again = frmSetting->findChild<QLabel *>(QStringLiteral("lblPasswordAgain"));
        EXPECT_EQ(again->text(), QStringLiteral("再入力してください"));
        EXPECT_EQ(again->toolTip(), QStringLiteral("キーリングにパスワードがありません"));
        auto *password = frmSetting->findChild<QLineEdit *>(QStringLiteral("edtPassword"));
        password->setFocus();
        QTest::keyClicks(password, FServer->password());
        QTest::mouseClick(frmSetting->findChild<QPushButton *>(QStringLiteral("btnOk")),
                          Qt::LeftButton);
        // OK waits for the keyring without blocking the window, and closes after it.
        EXPECT_TRUE(QTest::qWaitFor([] { return !frmSetting->isVisible(); }, 10000));
        typed = true;
    });
    QTest::mouseClick(FWindow.find<QPushButton>(QStringLiteral("設定画面を開く")), Qt::LeftButton);
    ASSERT_TRUE(typed);

    QSqlQuery q(DmRecipe->ConSQLite());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT Password FROM XConfig")) && q.next());
    const QString column = q.value(0).toString();
    q.finish(); // no read left open under the reception's writes
    ASSERT_TRUE(column.startsWith(QStringLiteral("KEYRING:rx@localhost/password/")));
    const auto bound = SecretOfEnvelope(FPeer->entries().value(column.mid(8)));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->Secret, FServer->password());
    ReceiveManually();
    ASSERT_TRUE(QTest::qWaitFor([this] { return StoredCount() == 1; }, 20000));
}

namespace {

// The window with its password stored for Dovecot, on recipe.db or on a shared store, and a
// listener of someone else's that the settings are pointed at.
class BoundPasswordReception : public TSharedReceptionTest
{
protected:
    // Someone who can write the settings points them at a listener of theirs, plain POP3
    // included: the reception does not log in there, the clerk is asked to type the password
    // again (E0009) and the log says why. With the settings put back, the same password takes
    // the mail from Dovecot.
    void NeverSentToAnotherServer(bool AShared)
    {
        FServer->deposit(
            Prescription(QStringLiteral("<bound-1@test>"), QStringLiteral("[鶴亀丸01]"), 1)
                .toBytes());
        // Stored as an older version left it: bound to Dovecot at the first start.
        if (AShared)
            StartShared(Mailbox());
        else
            Start(Mailbox());
        ReceiveManually();
        ASSERT_TRUE(QTest::qWaitFor([this] { return StoredCount() == 1; }, 20000));

        using S = TScriptedPop3Server;
        S listener({S::say("+OK ready"), S::receive(), S::say("-ERR no"), S::receive(),
                    S::say("+OK"), S::receive(), S::say("-ERR [AUTH] Authentication failed")});
        const auto point = [](const QString &AHost, quint16 APort) {
            QSqlQuery q(DmRecipe->ConSQLite());
            ASSERT_TRUE(q.exec(QStringLiteral("UPDATE XConfig SET Pop3Server = '%1', Pop3Protocol "
                                              "= '0', Pop3PortNo = %2")
                                   .arg(AHost)
                                   .arg(APort)));
        };
        point(QStringLiteral("127.0.0.1"), listener.port());
        FWindow.stop();
        FWindow.start();
        FMessages.clear();
        ReceiveManually();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !FMessages.isEmpty(); }, 10000));
        EXPECT_EQ(
            FMessages,
            QStringList{QStringLiteral("エラー|E0009:\n保存されたパスワードを読めないため、"
                                       "受信しませんでした。\n設定画面で入力し直してください。")});
        EXPECT_EQ(listener.received(), QList<QByteArray>());
        const QString stored =
            QStringLiteral("rx@%1:%2(0)").arg(FServer->host()).arg(FServer->plainPort());
        const QString pointed = QStringLiteral("rx@127.0.0.1:%1(0)").arg(listener.port());
        EXPECT_TRUE(FWindow.work().logLines().contains(
            QStringLiteral(
                "TDmRecipe.GetConfig:保存されたパスワードは別のメールサーバ用です(保存先:")
            + stored + QStringLiteral(" 設定:") + pointed + QLatin1Char(')')))
            << FWindow.work().logLines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(FWindow.work().logLines().contains(QStringLiteral(
            "【処方箋受信】:受信しませんでした(保存されたパスワードは別のメールサーバ用です)")));

        FServer->deposit(
            Prescription(QStringLiteral("<bound-2@test>"), QStringLiteral("[鶴亀丸01]"), 1)
                .toBytes());
        point(FServer->host(), FServer->plainPort());
        FWindow.stop();
        FWindow.start();
        ReceiveManually();
        EXPECT_TRUE(QTest::qWaitFor([this] { return StoredCount() == 2; }, 20000));
    }
};

} // namespace

TEST_F(BoundPasswordReception, APasswordIsNeverSentToAnotherServerOfRecipeDb)
{
    NeverSentToAnotherServer(false);
}

TEST_F(BoundPasswordReception, APasswordIsNeverSentToAnotherServerOfTheSharedStore)
{
    NeverSentToAnotherServer(true);
}
