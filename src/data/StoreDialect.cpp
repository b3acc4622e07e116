/*
 * Keeps one constant set of SQL texts per store and returns a reference to the set matching the
 * driver, valid for the whole run.
 */
#include "StoreDialect.h"

namespace {

constexpr TStoreDialect SqliteDialect{
    "INSERT OR IGNORE INTO TReceivedMessage(MessageId, ReceiveDate) "
    "VALUES(:MessageId, :ReceiveDate)",
    nullptr,
    nullptr,
    "INSERT INTO TRecipeImage( ReceiveDate,  No,  PageNo,  FileName,  RecipeImage)VALUES("
    ":ReceiveDate, :No, :PageNo, :FileName, zeroblob(:Size))",
    "SELECT * FROM TRecipe WHERE 1 ",
};

// PostgreSQL releases both locks when the transaction ends, so they must be taken inside one. The
// date is part of the hashed key, so different days rarely wait for each other.
constexpr TStoreDialect PostgreSqlDialect{
    "INSERT INTO TReceivedMessage(MessageId, ReceiveDate) VALUES(:MessageId, :ReceiveDate)",
    "SELECT pg_advisory_xact_lock(hashtext('TRecipe.No ' || :ReceiveDate))",
    "SELECT pg_advisory_xact_lock(2, 0)",
    "INSERT INTO TRecipeImage( ReceiveDate,  No,  PageNo,  FileName,  RecipeImage)VALUES("
    ":ReceiveDate, :No, :PageNo, :FileName, :RecipeImage)",
    "SELECT * FROM TRecipe WHERE TRUE ",
};

} // namespace

const TStoreDialect &DialectOf(TStoreDriver ADriver)
{
    return ADriver == TStoreDriver::PostgreSql ? PostgreSqlDialect : SqliteDialect;
}
