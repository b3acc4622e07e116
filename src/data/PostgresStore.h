#pragma once

#include "UGridDataList.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QSqlQuery;

// The steps of the shared PostgreSQL store that differ from recipe.db's in code, not only in
// their statements (StoreDialect.h holds those).

// A connection named AName to the database of the libpq connection string AConnection, not
// opened yet. Its sessions carry CounterTag().
QSqlDatabase AddPostgreSql(const QString &AName, const QString &AConnection);
// The same, opened; throws EAppError when the server cannot be reached or refuses it.
QSqlDatabase OpenPostgreSql(const QString &AName, const QString &AConnection);
// The session of ADatabase has ended under it (the server stopped, the network went): only a
// new connection can go on.
bool PostgreSqlConnectionLost(const QSqlDatabase &ADatabase);

// This process's mark on its sessions, one for all of them. The store's notices of changed
// prescriptions carry it (the setting "pelloranti.counter"), so that a window tells its own
// process's changes from another counter's.
const QString &CounterTag();

// Runs the prepared page insert with ABytes as the page.
void StorePageBytes(QSqlQuery &AQuery, QByteArray ABytes);

// The rows of the list query, as ReadRecipeRows gives them from recipe.db.
std::vector<std::unique_ptr<TGridData>>
ReadRecipeRowsByQuery(const QSqlDatabase &ADatabase, const QString &AStatement,
                      const std::vector<std::pair<QString, QString>> &AParams);

// Takes the lock that lets one counter at a time receive from AMailbox, for the session of
// ADatabase: the server lets it go when the session ends, however it ends. False when another
// session holds it. Throws EAppError when the server cannot answer.
bool TryLockMailbox(const QSqlDatabase &ADatabase, const QString &AMailbox);
