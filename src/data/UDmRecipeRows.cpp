/*
 * Reads the TRecipe rows for a list of keys, with one SELECT for each batch of up to 100 keys. The
 * batches' rows are gathered in one list, read by a different function depending on the store. If
 * one batch fails, the caller gets no list at all rather than part of one.
 */
#include "PostgresStore.h"
#include "RecipeRows.h"
#include "UDmRecipe.h"

#include <iterator>

std::optional<std::vector<std::unique_ptr<TGridData>>>
TDmRecipe::GetRecipeRows(const std::vector<std::pair<QString, int>> &AKeys)
{
    // Far below the parameter limits of both stores, and few statements for a large batch.
    constexpr size_t RowsPerStatement = 100;
    std::vector<std::unique_ptr<TGridData>> rows;
    const bool read = Logged("GetRecipeRows", [&] {
        // 250 keys make batches of 100, 100 and 50. No keys run no statement and give an empty
        // list, not nullopt.
        for (size_t first = 0; first < AKeys.size(); first += RowsPerStatement) {
            QStringList named;
            std::vector<std::pair<QString, QString>> params;
            for (size_t i = first; i < std::min(AKeys.size(), first + RowsPerStatement); ++i) {
                const QString n = QString::number(i - first);
                named << QStringLiteral("(ReceiveDate = :D%1 AND No = :N%1)").arg(n);
                params.emplace_back(QStringLiteral(":D") + n, AKeys[i].first);
                params.emplace_back(QStringLiteral(":N") + n, QString::number(AKeys[i].second));
            }
            const QString statement =
                QStringLiteral("SELECT * FROM TRecipe WHERE ") + named.join(QStringLiteral(" OR "));
            std::vector<std::unique_ptr<TGridData>> part = IsShared()
                ? ReadRecipeRowsByQuery(FConnection, statement, params)
                : ReadRecipeRows(FConnection, statement, params);
            // A key without a row adds nothing and the SELECT sets no order, so rows cannot be
            // matched to AKeys by position.
            std::move(part.begin(), part.end(), std::back_inserter(rows));
        }
    });
    if (!read)
        return std::nullopt;
    return rows;
}
