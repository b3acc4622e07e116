#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// A real Secret Service for the tests: gnome-keyring-daemon on a private session bus (a
// dbus-daemon of its own that starts no service on demand), its keyrings in a temporary
// folder, the login keyring made and unlocked with a password fed on stdin. Nothing asks the
// user here: a keyring that needs its prompt sees it dismissed, as when a user dismisses it.
//
// Start it before anything in the process reaches for the session bus: it points this
// process's DBUS_SESSION_BUS_ADDRESS at its bus.
class TKeyringPeer
{
public:
    // The peer of this program, started on first use; null, with the reason in AWhyNot, when
    // it cannot run here (packages gnome-keyring, libsecret-tools and dbus-daemon).
    static TKeyringPeer *shared(QString *AWhyNot = nullptr);
    // Stops the shared peer; for the end of the program, before the application goes.
    static void stopShared();

    ~TKeyringPeer();
    TKeyringPeer(const TKeyringPeer &) = delete;
    TKeyringPeer &operator=(const TKeyringPeer &) = delete;

    // Every entry of the program's service as another program sees them: key, secret.
    QMap<QString, QString> entries() const;
    // Files an entry as another program (or another database) would.
    bool store(const QString &AKey, const QString &ASecret) const;
    // Removes an entry, as a user may in the keyring's manager.
    bool remove(const QString &AKey) const;
    // Locks the login keyring, as a desktop does after a while; reading it then needs the
    // prompt, which is dismissed here.
    bool lock() const;
    // Unlocks it again with its password, as a login does.
    bool unlock() const;

private:
    bool startService();
    TKeyringPeer() = default;
    QString start();
    QProcessEnvironment serviceEnvironment() const;
    // secret-tool's output, or nothing when it failed.
    std::optional<QString> runTool(const QStringList &AArguments,
                                   const QByteArray &AInput = {}) const;

    QTemporaryDir FDir{QStringLiteral("/tmp/pkr-XXXXXX")};
    QString FAddress;
    std::unique_ptr<QProcess> FBus;
    std::unique_ptr<QProcess> FService;
};

// Starts the shared peer before a test program's first test, as nothing else may reach for the
// session bus first, and stops it after the last; registered once per program.
class TKeyringEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { TKeyringPeer::shared(); }
    void TearDown() override { TKeyringPeer::stopShared(); }
};

// In a test or its fixture's SetUp: sets APeer to the shared keyring, or skips the test with
// the reason; with PELLORANTI_REQUIRE_PEERS=1 the test fails instead.
#define ASSIGN_KEYRING_OR_SKIP(APeer)                                                              \
    do {                                                                                           \
        QString keyringWhyNot;                                                                     \
        APeer = TKeyringPeer::shared(&keyringWhyNot);                                              \
        if (!APeer) {                                                                              \
            if (qgetenv("PELLORANTI_REQUIRE_PEERS") == "1")                                        \
                FAIL() << "the keyring is required here: " << keyringWhyNot.toStdString();         \
            GTEST_SKIP() << "no keyring: " << keyringWhyNot.toStdString();                         \
        }                                                                                          \
    } while (false)
