#pragma once

#include <QString>

// What setting up the shared store did: rows added by the import (0 on a second run).
struct TSharedStoreImport
{
    int Recipes = 0;
    int Pages = 0;
    int Senders = 0;
    bool Settings = false; // the settings rows came from recipe.db
};

// Creates the tables of the shared store on the PostgreSQL database of AConnection where they
// are missing, and copies into it what ASqliteFile (a recipe.db; skipped when there is none)
// holds and the store does not: prescriptions with their pages, known senders, received
// Message-IDs, and the settings rows when the store has none yet. The settings' secrets go
// into the row of ACounter (the importing counter; the host name when empty), sealed with the
// mailbox recipe.db names where this user's key file opens them; the shared rows keep none.
// All in one transaction: the store is set up whole or not at all. Running it again adds
// nothing. A prescription whose number is taken on its day by another one gets the next free
// number, with its pages. Never creates a role or a database. Throws EAppError.
TSharedStoreImport SetUpSharedStore(const QString &AConnection, const QString &ASqliteFile,
                                    const QString &ACounter = {});
