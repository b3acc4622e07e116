#pragma once

#include "StoreSettings.h"

// The statements that differ between the two stores, side by side; every other statement of the
// data module reads the same on both.
struct TStoreDialect
{
    // Keeps a stored mail's Message-ID. recipe.db has one counter, which never stores a mail
    // twice; on the shared store the key is the guard against two counters storing the same
    // mail at once, so a second insert must fail there.
    const char *InsertReceivedMessage;
    // Serialises the numbering of one day's prescriptions within a transaction; null where the
    // transaction alone does (one writer at a time).
    const char *LockReceiveDate;
    // Makes counters that start at once purge old prescriptions one after the other; null where
    // the transaction alone does.
    const char *LockPurge;
    // Inserts one page: SQLite makes room (:Size) and the bytes are written into it piece by
    // piece; PostgreSQL takes the bytes as a parameter (:RecipeImage).
    const char *InsertPage;
    // The start of the list query, to which the filter lines are added.
    const char *ListAll;
};

const TStoreDialect &DialectOf(TStoreDriver ADriver);
