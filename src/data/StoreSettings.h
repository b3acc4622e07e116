#pragma once

#include <QString>

class QSettings;

// Where the prescriptions are kept: recipe.db beside the program, or a PostgreSQL database that
// several counters share.
enum class TStoreDriver {
    Sqlite, // "sqlite", and the default when the ini file names none
    PostgreSql, // "postgresql"
};

// The [Database] section of the ini file.
struct TStoreSettings
{
    TStoreDriver Driver = TStoreDriver::Sqlite;
    // A libpq connection string ("host=... dbname=... user=... sslmode=verify-full"). Never
    // a password: libpq takes it from ~/.pgpass, or the whole entry from a service file.
    QString Connection;
    // The name under which this counter keeps its own settings on the shared store: Counter=,
    // or else the host name.
    QString Counter;
};

// Reads [Database]; throws EAppError for a driver it does not know or a connection string that
// holds a password, so that a mistyped ini never quietly makes a counter keep a list of its own.
TStoreSettings ReadStoreSettings(const QSettings &AIni);

// The store in use, fixed when the data module is created; further connections follow it.
extern TStoreSettings StoreSettings;
