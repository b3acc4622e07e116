#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// A real PostgreSQL 15 server for the tests of this program: a cluster made by initdb in a
// temporary folder, listening on a free loopback port and on a unix socket in that folder, with
// trust authentication for one superuser. As root (initdb refuses root) the cluster belongs to
// the `postgres` account. The server runs as a child of this process and stops with it.
class TPostgresServer
{
public:
    // The server of this program, started on first use and stopped at exit; null, with the
    // reason in AWhyNot, when PostgreSQL cannot run here.
    static TPostgresServer *shared(QString *AWhyNot = nullptr);
    // Set before the first shared(): the server syncs its commits as one in a pharmacy does
    // (benchmarks). Tests leave it off, which spares the disk.
    static inline bool Durable = false;

    ~TPostgresServer();
    TPostgresServer(const TPostgresServer &) = delete;
    TPostgresServer &operator=(const TPostgresServer &) = delete;

    quint16 port() const { return FPort; }
    QString socketFolder() const { return FDir.path(); }
    QString user() const { return QStringLiteral("pelloranti"); }
    // A libpq connection string for ADatabase over the unix socket, or over loopback TCP.
    QString connectionString(const QString &ADatabase, bool ATcp = false) const;

    // A new empty database with a name no other one of this run has; empty on failure.
    QString createDatabase();
    // Runs statements in ADatabase as the superuser; the error text, or empty.
    QString exec(const QString &ADatabase, const QString &AStatements) const;

    // Stops the server (fast shutdown: open sessions end); restart starts it again on the same
    // port and cluster, false when it could not.
    void stop();
    [[nodiscard]] bool restart();
    bool isRunning() const { return FPid > 0; }
    // Stops every process of the server without closing anything (SIGSTOP), as a server that
    // hangs: connections stay open and their bytes are taken, but nothing answers. resume goes
    // on (SIGCONT).
    void pause() const;
    void resume() const;

private:
    TPostgresServer() = default;
    QString start();
    QString launch();

    QTemporaryDir FDir{QStringLiteral("/tmp/ppg-XXXXXX")};
    quint16 FPort = 0;
    pid_t FPid = 0; // the postmaster, a child of this process
    int FDatabases = 0;
};

// In a test or its fixture's SetUp: sets AServer to the shared PostgreSQL, or skips the test
// with the reason; with PELLORANTI_REQUIRE_PEERS=1 the test fails instead.
#define ASSIGN_POSTGRES_OR_SKIP(AServer)                                                           \
    do {                                                                                           \
        QString postgresWhyNot;                                                                    \
        AServer = TPostgresServer::shared(&postgresWhyNot);                                        \
        if (!AServer) {                                                                            \
            if (qgetenv("PELLORANTI_REQUIRE_PEERS") == "1")                                        \
                FAIL() << "PostgreSQL is required here: " << postgresWhyNot.toStdString();         \
            GTEST_SKIP() << "PostgreSQL is unavailable: " << postgresWhyNot.toStdString();         \
        }                                                                                          \
    } while (false)
