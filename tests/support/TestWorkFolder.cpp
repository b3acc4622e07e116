#include "TestWorkFolder.h"

#include "UCmnLog.h"
#include "WallClock.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <stdexcept>

void WithDatabaseConnection(const QString &path, const std::function<void(QSqlDatabase &)> &fn)
{
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        fn(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void CreateRecipeDatabase(const QString &path)
{
    QFile schema(QStringLiteral(PELLORANTI_SOURCE_DIR "/resources/recipe.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        throw std::runtime_error("resources/recipe.sql not found");
    QString sql;
    for (const QString &line : QString::fromUtf8(schema.readAll()).split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QStringLiteral("--")))
            sql += line + QLatin1Char('\n');
    }
    WithDatabaseConnection(path, [&sql](QSqlDatabase &db) {
        for (const QString &statement : sql.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (statement.trimmed().isEmpty())
                continue;
            QSqlQuery q(db);
            if (!q.exec(statement))
                throw std::runtime_error(q.lastError().text().toStdString());
        }
    });
}

TTestWorkFolder::TTestWorkFolder(TDatabase database)
{
    if (!FDir.isValid())
        throw std::runtime_error("no temporary folder");
    FOldCwd = QDir::currentPath();
    QDir::setCurrent(FDir.path());
    setEnv("ALLUSERSPROFILE", profilePath());
    setEnv("XDG_CONFIG_HOME", filePath(QStringLiteral("config")));
    setEnv("XDG_CACHE_HOME", filePath(QStringLiteral("cache")));
    SetLogFolderPath(logFolder());
    // The date stays the one the test began on, so a run across midnight cannot make the test
    // and the program disagree about "today"; the time of day still moves.
    SetWallClock([today = QDate::currentDate()] { return QDateTime(today, QTime::currentTime()); });
    if (database == WithDatabase)
        CreateRecipeDatabase(databasePath());
}

TTestWorkFolder::~TTestWorkFolder()
{
    SetLogFolderPath(QString());
    SetWallClock({});
    for (const auto &[name, old] : FOldEnv) {
        if (old.first)
            qputenv(name.constData(), old.second);
        else
            qunsetenv(name.constData());
    }
    QDir::setCurrent(FOldCwd);
}

void TTestWorkFolder::setEnv(const char *name, const QString &value)
{
    if (FOldEnv.find(name) == FOldEnv.end())
        FOldEnv[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
    qputenv(name, value.toUtf8());
}

QString TTestWorkFolder::todayLogFile() const
{
    return logFolder() + QStringLiteral("/Pelloranti_")
        + WallClockToday().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

QByteArray TTestWorkFolder::logBytes() const
{
    QFile file(todayLogFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList TTestWorkFolder::logLines(bool withoutTimeStamp) const
{
    QStringList lines = QString::fromUtf8(logBytes()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (withoutTimeStamp) {
        for (QString &line : lines)
            line = line.mid(20); // "yyyy/MM/dd hh:mm:ss "
    }
    return lines;
}

void TTestWorkFolder::execSql(const QString &statement) const
{
    WithDatabaseConnection(databasePath(), [&statement](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(statement))
            throw std::runtime_error(q.lastError().text().toStdString());
    });
}

QStringList TTestWorkFolder::messageIdsInFileAlone() const
{
    const QString copy = filePath(QStringLiteral("alone.db"));
    QFile::remove(copy);
    QStringList ids;
    if (!QFile::copy(databasePath(), copy)) {
        ADD_FAILURE() << "cannot copy " << databasePath().toStdString();
        return ids;
    }
    WithDatabaseConnection(copy, [&ids](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT MessageId FROM TRecipe ORDER BY rowid")))
            ADD_FAILURE() << q.lastError().text().toStdString();
        while (q.next())
            ids << q.value(0).toString();
    });
    QFile::remove(copy);
    return ids;
}
