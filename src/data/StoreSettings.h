#pragma once

#include <QString>

#include <utility>
#include <vector>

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
    // A libpq connection string ("host=... dbname=... user=... sslmode=verify-full", or a
    // postgresql:// URI). Never a password: libpq takes it from ~/.pgpass, or the whole entry from
    // a service file.
    QString Connection;
    // The name under which this counter keeps its own settings on the shared store: Counter=,
    // or else the host name.
    QString Counter;
};

// One setting of a libpq connection string: its keyword and value.
using TConnectionSetting = std::pair<QString, QString>;

// The settings the libpq connection string AConnection makes, keyword=value or URI form alike;
// ';' separates them as a space does. Throws EAppError with libpq's message for a string libpq
// cannot read, and for one that holds a password in any form.
std::vector<TConnectionSetting> ConnectionSettings(const QString &AConnection);

// Reads [Database]; throws EAppError for a driver it does not know or a connection string that
// ConnectionSettings refuses, so that a mistyped ini never quietly makes a counter keep a list
// of its own, nor keeps a password in plain text.
TStoreSettings ReadStoreSettings(const QSettings &AIni);

// The store in use, fixed when the data module is created; further connections follow it.
extern TStoreSettings StoreSettings;
