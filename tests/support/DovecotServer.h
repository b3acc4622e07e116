#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "OAuthTestProvider.h"

#include <memory>

#include <sys/types.h>

// A real Dovecot POP3 and IMAP server for the tests of this program, with a configuration of
// its own in a temporary folder: loopback only, for each protocol a plain and an implicit-TLS
// listener on free ports, one passwd-file user with a maildir, a certificate for "localhost"
// signed by a test authority made at start. Needs root (mail processes run as uid 11110). The
// server runs as a child of this process and stops with it.
class TDovecotServer
{
public:
    // The server of this program, started on first use and stopped at exit; null, with
    // the reason in AWhyNot, when Dovecot cannot run here. Starting also installs the test
    // authority in Qt's default TLS configuration of this process.
    static TDovecotServer *shared(QString *AWhyNot = nullptr);
    // True when CI demands the peers: then a missing server fails a test.
    static bool peersRequired();

    ~TDovecotServer();
    TDovecotServer(const TDovecotServer &) = delete;
    TDovecotServer &operator=(const TDovecotServer &) = delete;

    // The name the certificate is made for.
    QString host() const { return QStringLiteral("localhost"); }
    // POP3 (STLS offered on the plain port) and POP3S.
    quint16 plainPort() const { return FPlainPort; }
    quint16 tlsPort() const { return FTlsPort; }
    // IMAP (STARTTLS offered on the plain port) and IMAPS; the user's INBOX is the maildir.
    quint16 imapPort() const { return FImapPort; }
    quint16 imapsPort() const { return FImapsPort; }
    QString user() const { return QStringLiteral("rx"); }
    QString password() const { return QStringLiteral("secret"); }
    // Checks the bearer tokens of AUTH XOAUTH2 and OAUTHBEARER for the user.
    TOAuthTestProvider &oauth() const { return *FOAuth; }
    QString caCertificatePath() const { return filePath(QStringLiteral("ca.pem")); }
    QString filePath(const QString &AName) const { return FDir.filePath(AName); }

    // With false, Qt's default TLS configuration is put back as it was before the start,
    // so this server's certificate comes from an untrusted authority.
    void trustTestAuthority(bool ATrusted) const;

    // Puts a mail (CR LF lines) into the user's maildir "new/"; mails are numbered by
    // POP3 and IMAP in the order they were deposited.
    void deposit(const QByteArray &AMail);
    // The mails still in the maildir ("new/" and "cur/"), and their count.
    QStringList messageFiles() const;
    int messageCount() const { return int(messageFiles().size()); }
    // Waits until no session is open, then removes every mail; false, with the mailbox left
    // as it is, when a session is still open.
    [[nodiscard]] bool clearMailbox();

    // Lines of the server's log that contain AText; waitForLogCount waits until there are
    // at least ACount of them.
    int logCount(const QString &AText) const;
    bool waitForLogCount(const QString &AText, int ACount, int ATimeoutMs = 5000) const;
    // Waits until every session that logged in has ended.
    bool waitUntilIdle(int ATimeoutMs = 5000) const;
    // Ends every session of the user at once, as a server restart would.
    [[nodiscard]] bool kickSessions() const;

    void stop();

private:
    TDovecotServer() = default;
    QString start();
    QString makeCertificates() const;
    QString writeConfiguration() const;
    QString launch();
    QString maildir() const { return filePath(QStringLiteral("mail/rx")); }

    QTemporaryDir FDir{QStringLiteral("/tmp/pdv-XXXXXX")};
    std::unique_ptr<TOAuthTestProvider> FOAuth = std::make_unique<TOAuthTestProvider>();
    quint16 FPlainPort = 0;
    quint16 FTlsPort = 0;
    quint16 FImapPort = 0;
    quint16 FImapsPort = 0;
    QSslConfiguration FOriginalTls;
    qint64 FDepositBase = 0;
    int FDeposited = 0;
    pid_t FPid = 0; // the Dovecot master, a child of this process
};

// In a test or its fixture's SetUp: sets AServer to the shared Dovecot, or skips the test
// with the reason; with PELLORANTI_REQUIRE_PEERS=1 the test fails instead.
#define ASSIGN_DOVECOT_OR_SKIP(AServer)                                                            \
    do {                                                                                           \
        QString dovecotWhyNot;                                                                     \
        AServer = TDovecotServer::shared(&dovecotWhyNot);                                          \
        if (!AServer) {                                                                            \
            if (TDovecotServer::peersRequired())                                                   \
                FAIL() << "Dovecot is required here: " << dovecotWhyNot.toStdString();             \
            GTEST_SKIP() << "Dovecot is unavailable: " << dovecotWhyNot.toStdString();             \
        }                                                                                          \
    } while (false)
