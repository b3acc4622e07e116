// The settings' secrets in a real Secret Service (gnome-keyring on a private session bus).
#include "KeyringPeer.h"
#include "PasswordProtection.h"
#include "TestWorkFolder.h"
#include "UDmRecipe.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

#include <qt6keychain/keychain.h>

namespace {

const auto *const Environment = ::testing::AddGlobalTestEnvironment(new TKeyringEnvironment);

const TSecret AllSecrets[] = {TSecret::Password, TSecret::ClientSecret, TSecret::RefreshToken};

TAppConfig SampleConfig(const QString &AUser, const QString &APassword)
{
    TAppConfig c;
    c.EMail = AUser + QStringLiteral("@example.jp");
    c.Pop3Server = QStringLiteral("pop.example.jp");
    c.Pop3PortNo = 995;
    c.UserId = AUser;
    c.Password = APassword;
    c.OAuth.ClientId = QStringLiteral("client-1");
    c.OAuth.ClientSecret = QStringLiteral("client-secret-") + APassword;
    c.OAuth.RefreshToken = QStringLiteral("refresh-token-") + APassword;
    return c;
}

class Keyring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSIGN_KEYRING_OR_SKIP(FPeer);
        FBefore = FPeer->entries().keys(); // those of other tests
    }

    // Saves AppConfig as the dialog does: the keyring first, then the row.
    static void Save(TDmRecipe &ADm)
    {
        bool stored = false;
        ADm.StoreSecrets(AppConfig, &ADm, [&stored] { stored = true; });
        ASSERT_TRUE(QTest::qWaitFor([&stored] { return stored; }, 10000));
        ADm.SetConfig();
    }

    // Opens the database as a start does and waits for the keyring's answer.
    static std::unique_ptr<TDmRecipe> Open()
    {
        AppConfig = TAppConfig();
        auto dm = std::make_unique<TDmRecipe>();
        bool read = false;
        dm->ReadSecrets(dm.get(), [&read] { read = true; });
        EXPECT_TRUE(QTest::qWaitFor([&read] { return read; }, 10000));
        return dm;
    }

    static QStringList Columns()
    {
        QSqlQuery q(DmRecipe->ConSQLite());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT c.Password, o.ClientSecret, o.RefreshToken "
                                          "FROM XConfig c, XOAuth o")));
        EXPECT_TRUE(q.next());
        return {q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    }

    // The secret of an entry, kept with its mailbox; empty for a bare one.
    static QString EntrySecret(const QString &AValue)
    {
        const auto bound = SecretOfEnvelope(AValue);
        return bound ? bound->Secret : QString();
    }

    // The entries this test made: key, secret.
    QMap<QString, QString> NewEntries() const
    {
        QMap<QString, QString> entries = FPeer->entries();
        for (const QString &key : FBefore)
            entries.remove(key);
        return entries;
    }

    static void ExpectNoSecretOnDisk(const TTestWorkFolder &AWork, const TAppConfig &AConfig)
    {
        QByteArray files = AWork.logBytes();
        for (const QString &name : QDir(AWork.path()).entryList({QStringLiteral("recipe.db*")})) {
            QFile file(AWork.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            files += file.readAll();
        }
        for (const TSecret secret : AllSecrets)
            EXPECT_FALSE(files.contains(SecretOf(AConfig, secret).toUtf8()));
    }

    TKeyringPeer *FPeer = nullptr;
    QStringList FBefore;
};

} // namespace

// Each secret goes into the keyring and only its key into the database; a new start reads it
// back; a changed one replaces its entry; a changed mailbox moves the entries to new keys.
TEST_F(Keyring, EachSecretIsStoredReadBackAndReplaced)
{
    TTestWorkFolder work;
    {
        const auto dm = Open();
        AppConfig = SampleConfig(QStringLiteral("rx"), QStringLiteral("first-pw"));
        Save(*dm);
        const QStringList columns = Columns();
        const QMap<QString, QString> entries = NewEntries();
        ASSERT_EQ(entries.size(), 3);
        for (const TSecret secret : AllSecrets) {
            const QString column = columns[int(secret)];
            ASSERT_TRUE(column.startsWith(QStringLiteral("KEYRING:rx@pop.example.jp/")))
                << column.toStdString();
            const auto bound = SecretOfEnvelope(entries.value(column.mid(8)));
            ASSERT_TRUE(bound);
            EXPECT_EQ(*bound,
                      TBoundSecret({BindingOf(AppConfig, secret), SecretOf(AppConfig, secret)}));
        }
        EXPECT_FALSE(QFile::exists(PasswordKeyFilePath())); // nothing sealed, no key made
    }
    const TAppConfig first = AppConfig;
    ExpectNoSecretOnDisk(work, first);
    {
        const auto dm = Open();
        for (const TSecret secret : AllSecrets) {
            EXPECT_EQ(SecretOf(AppConfig, secret), SecretOf(first, secret));
            EXPECT_EQ(dm->SecretLoss(secret), TSecretLoss::None);
        }
        AppConfig = SampleConfig(QStringLiteral("rx"), QStringLiteral("second-pw"));
        Save(*dm);
        EXPECT_EQ(NewEntries().size(), 3);
        AppConfig = SampleConfig(QStringLiteral("nx"), QStringLiteral("third-pw"));
        Save(*dm);
        // The entries of the old mailbox go once the row names the new ones.
        EXPECT_TRUE(QTest::qWaitFor([this] { return NewEntries().size() == 3; }, 10000));
        for (const QString &key : NewEntries().keys())
            EXPECT_TRUE(key.startsWith(QStringLiteral("nx@pop.example.jp/"))) << key.toStdString();
    }
    const TAppConfig third = AppConfig;
    const auto dm = Open();
    for (const TSecret secret : AllSecrets)
        EXPECT_EQ(SecretOf(AppConfig, secret), SecretOf(third, secret));
    ExpectNoSecretOnDisk(work, third);
}

// A database of the version before the keyring, or of a desktop without one: its sealed
// secrets are read at once, and the first save moves them into the keyring.
TEST_F(Keyring, SealedSecretsMoveIntoTheKeyringAtTheFirstSave)
{
    TTestWorkFolder work;
    {
        const auto dm = Open();
        AppConfig = SampleConfig(QStringLiteral("rx"), QStringLiteral("sealed-pw"));
        dm->SetConfig(); // without the keyring's step: sealed under the key file
        for (const QString &column : Columns())
            EXPECT_TRUE(IsSealedPassword(column)) << column.toStdString();
    }
    const TAppConfig sealed = AppConfig;
    AppConfig = TAppConfig();
    TDmRecipe dm; // no waiting: nothing to ask the keyring
    for (const TSecret secret : AllSecrets)
        EXPECT_EQ(SecretOf(AppConfig, secret), SecretOf(sealed, secret));
    EXPECT_TRUE(dm.MissingReceptionSecrets().isEmpty());
    Save(dm);
    for (const QString &column : Columns())
        EXPECT_TRUE(column.startsWith(QStringLiteral("KEYRING:"))) << column.toStdString();
    EXPECT_EQ(NewEntries().size(), 3);
    ExpectNoSecretOnDisk(work, sealed);
}

// Two databases of one user with the same mailbox: each keeps its own entries.
TEST_F(Keyring, TwoDatabasesOfOneUserKeepTheirOwnSecrets)
{
    TTestWorkFolder one;
    const auto first = Open();
    AppConfig = SampleConfig(QStringLiteral("rx"), QStringLiteral("pw-of-one"));
    Save(*first);
    {
        TTestWorkFolder two;
        const auto second = Open();
        AppConfig = SampleConfig(QStringLiteral("rx"), QStringLiteral("pw-of-two"));
        Save(*second);
        EXPECT_EQ(NewEntries().size(), 6);
        const auto reopened = Open();
        EXPECT_EQ(AppConfig.Password, QStringLiteral("pw-of-two"));
    }
    const auto reopened = Open();
    EXPECT_EQ(AppConfig.Password, QStringLiteral("pw-of-one"));
}

// A secret the keyring cannot give is never used as an empty one: the reception lacks it and
// the log says why, and a save with the box left empty keeps it stored. Locked (its prompt
// dismissed), it is asked again later and not lost; missing, it is typed again.
TEST_F(Keyring, ASecretTheKeyringCannotGiveIsMissingWithItsReason)
{
    struct Case
    {
        const char *name;
        std::function<bool(TKeyringPeer &, const QString &)> fault;
        TSecretLoss loss;
        const char *logged;
    };
    const Case cases[] = {
        {"entry removed",
         [](TKeyringPeer &APeer, const QString &AKey) { return APeer.remove(AKey); },
         TSecretLoss::NotInKeyring, "キーリングにパスワードがありません"},
        {"keyring locked", [](TKeyringPeer &APeer, const QString &) { return APeer.lock(); },
         TSecretLoss::Locked, "キーリングのロックが解除されないため、パスワードを読めません"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTestWorkFolder work;
        QString key;
        {
            const auto dm = Open();
            AppConfig = SampleConfig(QStringLiteral("rx"), QStringLiteral("kept-pw"));
            AppConfig.OAuth = TOAuthSettings();
            Save(*dm);
            key = Columns()[0].mid(8);
        }
        ASSERT_TRUE(c.fault(*FPeer, key));
        const auto dm = Open();
        EXPECT_EQ(AppConfig.Password, QString());
        EXPECT_EQ(dm->SecretLoss(TSecret::Password), c.loss);
        EXPECT_EQ(dm->SecretLost(TSecret::Password), c.loss == TSecretLoss::NotInKeyring);
        EXPECT_EQ(dm->MissingReceptionSecrets(), QList<TSecret>{TSecret::Password});
        EXPECT_TRUE(work.logLines().contains(QStringLiteral("TDmRecipe.GetConfig:")
                                             + QString::fromUtf8(c.logged)))
            << work.logLines().join('\n').toStdString();
        Save(*dm);
        EXPECT_EQ(Columns()[0], QStringLiteral("KEYRING:") + key);

        if (c.loss == TSecretLoss::Locked) {
            ASSERT_TRUE(FPeer->unlock());
            bool read = false;
            dm->ReadSecrets(dm.get(), [&read] { read = true; });
            ASSERT_TRUE(QTest::qWaitFor([&read] { return read; }, 10000));
        } else {
            AppConfig.Password = QStringLiteral("kept-pw");
            Save(*dm);
            EXPECT_EQ(EntrySecret(FPeer->entries().value(Columns()[0].mid(8))),
                      QStringLiteral("kept-pw"));
        }
        EXPECT_EQ(AppConfig.Password, QStringLiteral("kept-pw"));
        EXPECT_TRUE(dm->MissingReceptionSecrets().isEmpty());
    }
}

// An entry of an older version holds the bare secret: the first read takes it for the mailbox
// the settings name and writes it back into the same entry with that mailbox, so that a
// server changed afterwards does not get it; an old copy put back later is taken for none.
TEST_F(Keyring, AnOlderVersionsEntryIsBoundWhereItStands)
{
    TTestWorkFolder work;
    const QString key = QStringLiteral("rx@pop.example.jp/password/0ld");
    // Filed as the older version filed it, through the keychain library.
    const auto fileBare = [&key] {
        QKeychain::WritePasswordJob job(TSecretStore::ServiceName);
        job.setAutoDelete(false);
        job.setKey(key);
        job.setTextData(QStringLiteral("old-pw"));
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        return job.error();
    };
    ASSERT_EQ(fileBare(), QKeychain::NoError);
    work.execSql("INSERT INTO XConfig(EMail, UserId, Pop3Server, Pop3Protocol, Pop3PortNo, "
                 "Password) VALUES('rx@example.jp', 'rx', 'pop.example.jp', '1', 995, "
                 "'KEYRING:rx@pop.example.jp/password/0ld')");
    {
        const auto dm = Open();
        EXPECT_EQ(AppConfig.Password, QStringLiteral("old-pw"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&work] {
                return work.logLines().contains(QStringLiteral(
                    "【設定読込】:パスワードをrx@pop.example.jp:995(1)用として保存しました"));
            },
            10000));
        const auto bound = SecretOfEnvelope(FPeer->entries().value(key));
        EXPECT_EQ(bound->Binding.Text(), QStringLiteral("rx@pop.example.jp:995(1)"));
        EXPECT_EQ(bound->Secret, QStringLiteral("old-pw"));
    }
    work.execSql("UPDATE XConfig SET Pop3Protocol = '0', Pop3PortNo = 110");
    {
        const auto dm = Open();
        EXPECT_EQ(AppConfig.Password, QString());
        EXPECT_EQ(dm->SecretLoss(TSecret::Password), TSecretLoss::OtherMailbox);
        EXPECT_TRUE(work.logLines().contains(QStringLiteral(
            "TDmRecipe.GetConfig:保存されたパスワードは別のメールサーバ用です(保存先:"
            "rx@pop.example.jp:995(1) 設定:rx@pop.example.jp:110(0))")));
    }
    ASSERT_EQ(fileBare(), QKeychain::NoError);
    const auto dm = Open();
    EXPECT_EQ(AppConfig.Password, QString());
    EXPECT_EQ(dm->SecretLoss(TSecret::Password), TSecretLoss::Unbound);
}
