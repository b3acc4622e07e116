#pragma once

#include "UGridDataList.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

struct sqlite3;

// SQLite's own handle of an open Qt connection; throws EAppError when it is not open.
sqlite3 *SqliteHandle(const QSqlDatabase &ADatabase);

// Runs a SELECT over TRecipe on the connection's own SQLite handle and returns every row in
// the order it gives, each column taken by name. Parameters are bound by name as texts.
// Throws EAppError with SQLite's message when the statement cannot run or be read.
//
// The list loads up to a year of rows at once; reading them through QSqlQuery costs several
// times what SQLite itself needs, so this one query reads the rows directly.
std::vector<std::unique_ptr<TGridData>>
ReadRecipeRows(const QSqlDatabase &ADatabase, const QString &AStatement,
               const std::vector<std::pair<QString, QString>> &AParams);
