/*
 * Translates flag codes into words and back, and changes a prescription's status only while the
 * stored one still reads as the caller last saw it. SetStatusFlag puts that check into the WHERE
 * clause of the UPDATE itself, so no other writer can slip in between check and change. The caller
 * learns the outcome from the number of rows changed.
 */
#include "AppError.h"
#include "RecipeFlags.h"
#include "UDmRecipe.h"

#include <QSqlError>

QString TDmRecipe::GetFlagNameByValue(const QString &AName, const QString &AValue) const
{
    return FlagWordOfCode(AName, AValue);
}

QString TDmRecipe::GetFlagValueByName(const QString &AName, const QString &AValue) const
{
    return FlagCodeOfWord(AName, AValue);
}

// Returns 0 when no row has this key or its status no longer reads as ASeen, and -1 when the
// statement failed.
int TDmRecipe::SetStatusFlag(const QString &AReceiveDate, int ANo, TStatusFlag ASeen,
                             TStatusFlag AValue)
{
    // The stored status is read as the list reads it, by its first character: a status the list
    // shows as none matches every text that stands for none.
    const bool shownAsWord = !FlagWord(ASeen).isEmpty();
    // COALESCE matters for a NULL status: NULL NOT IN (...) is not true, so without it such a row
    // would never match.
    const QString seen = shownAsWord
        ? QStringLiteral("substr(StatusFlag, 1, 1) = :Seen")
        : QStringLiteral("COALESCE(substr(StatusFlag, 1, 1), '') NOT IN ('%1', '%2', '%3')")
              .arg(FlagText(TStatusFlag::Processed), FlagText(TStatusFlag::Cancelled),
                   FlagText(TStatusFlag::NotComing));
    int changed = -1;
    Logged("SetFlag", [&] {
        QSqlQuery &q = *SQLCmd;
        q.finish();
        if (!q.prepare(QStringLiteral("UPDATE TRecipe SET StatusFlag = :Value WHERE ReceiveDate = "
                                      ":ReceiveDate AND No = :No AND ")
                       + seen))
            throw EAppError(q.lastError().text().trimmed());
        q.bindValue(QStringLiteral(":Value"), FlagText(AValue));
        q.bindValue(QStringLiteral(":ReceiveDate"), AReceiveDate);
        q.bindValue(QStringLiteral(":No"), ANo);
        if (shownAsWord)
            q.bindValue(QStringLiteral(":Seen"), FlagText(ASeen));
        if (!q.exec())
            throw EAppError(q.lastError().text().trimmed());
        changed = q.numRowsAffected();
        q.finish();
    });
    return changed;
}
