// When the shared store's server goes away and comes back.
//
// A PostgreSQL session ends for good when its server stops or the network between them goes:
// only a new connection can go on. The window's connection notices it at its next failure (or
// when a reception lost its own), and the data module then tries to connect again by itself. Each
// reception opens a connection of its own and ends itself when that one is lost.
#include "AppError.h"
#include "PostgresStore.h"
#include "StoreReconnect.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include <QSqlError>

bool TDmRecipe::ConnectionLost() const
{
    return IsShared() && (!SQLCmd || PostgreSqlConnectionLost(FConnection));
}

void TDmRecipe::StoreLostElsewhere()
{
    // A session that is still sound is opened again once the server answers a trial: a short
    // wait, where asking it could hold the window for as long as the server stays silent.
    if (FOwnsUnitValues && IsShared() && !FStoreLost)
        LoseStore();
}

void TDmRecipe::NoteFailure()
{
    if (FOwnsUnitValues && !FStoreLost && ConnectionLost())
        LoseStore();
}

void TDmRecipe::LoseStore()
{
    FStoreLost = true;
    WriteLog(
        QStringLiteral("【データベース接続】:共有データベースに接続できません。再接続を待ちます"));
    if (!FReconnect)
        FReconnect = new TStoreReconnect(
            StoreSettings.Connection, [this] { Reconnect(); }, this);
    FReconnect->Start();
    emit StoreLost();
}

void TDmRecipe::Reconnect()
{
    SQLCmd.reset();
    FConnection.close();
    if (!FConnection.open()) {
        FReconnect->Start();
        return;
    }
    SQLCmd = std::make_unique<QSqlQuery>(FConnection);
    FStoreLost = false;
    WriteLog(QStringLiteral("【データベース接続】:共有データベースに再接続しました"));
    if (!FStoreLoaded)
        LoadStore();
    if (!FStoreLost)
        emit StoreBack();
}
