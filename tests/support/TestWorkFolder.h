#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <map>

class QSqlDatabase;

// A temporary working folder for one test: the current directory, recipe.db made from
// resources/recipe.sql, ALLUSERSPROFILE, the user's config folder (password key) and the
// log folder all point inside it. Everything is restored and removed on destruction.
class TTestWorkFolder
{
public:
    enum TDatabase { WithDatabase, WithoutDatabase };

    explicit TTestWorkFolder(TDatabase database = WithDatabase);
    ~TTestWorkFolder();
    TTestWorkFolder(const TTestWorkFolder &) = delete;
    TTestWorkFolder &operator=(const TTestWorkFolder &) = delete;

    QString path() const { return FDir.path(); }
    QString filePath(const QString &name) const { return FDir.filePath(name); }
    QString databasePath() const { return filePath(QStringLiteral("recipe.db")); }
    QString profilePath() const { return filePath(QStringLiteral("profile")); }
    QString imageRootPath() const { return profilePath() + QStringLiteral("/Pelloranti/"); }
    QString logFolder() const { return filePath(QStringLiteral("log")); }

    // Today's log file and its lines (CR LF separated, without the time stamps when asked).
    QString todayLogFile() const;
    QByteArray logBytes() const;
    QStringList logLines(bool withoutTimeStamp = true) const;

    // Runs SQL on recipe.db through a connection of its own.
    void execSql(const QString &statement) const;
    // The Message-IDs of TRecipe, in row order, in a copy of recipe.db made without its -wal
    // file: what a power cut leaves when the log was not yet synced.
    QStringList messageIdsInFileAlone() const;

private:
    QTemporaryDir FDir;
    QString FOldCwd;
    std::map<QByteArray, std::pair<bool, QByteArray>> FOldEnv;
    void setEnv(const char *name, const QString &value);
};

// Runs fn with a database connection of its own on the file at path.
void WithDatabaseConnection(const QString &path, const std::function<void(QSqlDatabase &)> &fn);

// Creates an empty database from resources/recipe.sql at path.
void CreateRecipeDatabase(const QString &path);

#include <ostream>

// Readable Qt values in test failure messages.
inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[' << value.join(QStringLiteral("|")).toStdString() << ']';
}
