#pragma once

#include "PostgresServer.h"
#include "SharedStoreSetup.h"
#include "TestWorkFolder.h"

#include <QFile>
#include <QString>

#include <stdexcept>

// Points the data module made next in AWork at a new PostgreSQL database of AServer, set up by
// the program's own set-up with AImport (a recipe.db, or none) imported by ACounter (the host
// name, as a counter that names none); returns the connection string it wrote into
// Pelloranti.ini. For test programs that link the data module.
inline QString UseNewSharedStore(TPostgresServer &AServer, const TTestWorkFolder &AWork,
                                 const QString &AImport = {}, const QString &ACounter = {})
{
    const QString database = AServer.createDatabase();
    if (database.isEmpty())
        throw std::runtime_error("cannot create a PostgreSQL database");
    const QString connection = AServer.connectionString(database);
    SetUpSharedStore(connection, AImport, ACounter);
    QFile ini(AWork.filePath(QStringLiteral("Pelloranti.ini")));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Append)
        || ini.write(("[Database]\nDriver=postgresql\nConnection=" + connection + "\n").toUtf8())
            <= 0)
        throw std::runtime_error("cannot write Pelloranti.ini");
    return connection;
}
