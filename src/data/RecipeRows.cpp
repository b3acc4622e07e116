#include "RecipeRows.h"

#include "AppError.h"

#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

#include <array>
#include <memory>

sqlite3 *SqliteHandle(const QSqlDatabase &database)
{
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw EAppError(QStringLiteral("the database is not open"));
    sqlite3 *db = *static_cast<sqlite3 *const *>(handle.constData());
    if (!db)
        throw EAppError(QStringLiteral("the database is not open"));
    return db;
}

namespace {

[[noreturn]] void ThrowSqlite(sqlite3 *db)
{
    throw EAppError(QString::fromUtf8(sqlite3_errmsg(db)));
}

using TStatement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// Texts of one column. Flags are one character and dates repeat row after row, so such
// values share one string instead of each row allocating its own.
class TColumnText
{
public:
    QString Read(sqlite3_stmt *statement, int column)
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        if (!text || size == 0)
            return {};
        if (size == 1 && uchar(text[0]) < 0x80) {
            QString &single = FSingles[uchar(text[0])];
            if (single.isNull())
                single = QString(QLatin1Char(text[0]));
            return single;
        }
        const QByteArrayView bytes(text, size);
        if (bytes != FLastBytes) {
            FLastBytes = bytes.toByteArray();
            FLastText = QString::fromUtf8(bytes);
        }
        return FLastText;
    }

private:
    std::array<QString, 0x80> FSingles;
    QByteArray FLastBytes;
    QString FLastText;
};

} // namespace

std::vector<std::unique_ptr<TGridData>>
ReadRecipeRows(const QSqlDatabase &ADatabase, const QString &AStatement,
               const std::vector<std::pair<QString, QString>> &AParams)
{
    sqlite3 *db = SqliteHandle(ADatabase);
    sqlite3_stmt *raw = nullptr;
    const QByteArray sql = AStatement.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        ThrowSqlite(db);
    const TStatement statement(raw, &sqlite3_finalize);

    for (const auto &[name, value] : AParams) {
        const QByteArray utf8 = value.toUtf8();
        const int index = sqlite3_bind_parameter_index(raw, name.toUtf8().constData());
        if (index == 0)
            throw EAppError(QStringLiteral("no parameter ") + name);
        if (sqlite3_bind_text(raw, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT)
            != SQLITE_OK)
            ThrowSqlite(db);
    }

    // Column positions by name, looked up once.
    std::array<int, rcColumnCount> at;
    at.fill(-1);
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        for (int c = 0; c < rcColumnCount; ++c) {
            if (qstrcmp(sqlite3_column_name(raw, i), RecipeColumnNames[c]) == 0 && at[c] < 0)
                at[c] = i;
        }
    }
    for (int c = 0; c < rcColumnCount; ++c) {
        if (at[c] < 0)
            throw EAppError(QStringLiteral("no column ") + QLatin1String(RecipeColumnNames[c]));
    }

    std::array<TColumnText, rcColumnCount> text;
    std::vector<std::unique_ptr<TGridData>> rows;
    int step;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        FillRecipeRow(
            *rows.emplace_back(std::make_unique<TGridData>()),
            [&](int c) { return text[c].Read(raw, at[c]); },
            [&](int c) { return sqlite3_column_int(raw, at[c]); });
    }
    if (step != SQLITE_DONE)
        ThrowSqlite(db);
    return rows;
}
