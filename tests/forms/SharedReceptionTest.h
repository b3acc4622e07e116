#pragma once

#include "DovecotServer.h"
#include "ReceptionTestSupport.h"
#include "SharedStoreTest.h"

// The window on a shared store on the PostgreSQL test peer, receiving from the Dovecot mailbox;
// skipped (failed in CI) without either.
class TSharedReceptionTest : public TDovecotReceptionTest
{
protected:
    void SetUp() override
    {
        TDovecotReceptionTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        TPostgresServer *server = nullptr;
        ASSIGN_POSTGRES_OR_SKIP(server);
        FServerPg = server;
    }
    // Points the window at a new shared store (FDatabase) that holds AConfig's settings and
    // returns its connection string; the window is started unless AStart is false.
    QString StartShared(const TAppConfig &AConfig, bool AStart = true)
    {
        FWindow.storeSettings(AConfig);
        const QString connection =
            UseNewSharedStore(*FServerPg, FWindow.work(), FWindow.work().databasePath());
        FDatabase =
            connection.section(QStringLiteral("dbname="), 1).section(QLatin1Char(' '), 0, 0);
        if (AStart) {
            FWindow.start();
            EXPECT_TRUE(DmRecipe->IsShared());
        }
        return connection;
    }
    TAppConfig Mailbox() const
    {
        return MailboxSettings(FServer->host(), FServer->plainPort(), false);
    }

    TPostgresServer *FServerPg = nullptr;
    QString FDatabase; // the shared store's database on FServerPg
};
