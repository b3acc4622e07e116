#pragma once

#include "UGridDataList.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

struct sqlite3;

// The columns of TRecipe that make a list row, and their names.
enum TRecipeColumn {
    rcReceiveDate,
    rcNo,
    rcReceiveTime,
    rcHospitalName,
    rcArrivalTimeFlag,
    rcRecipeCount,
    rcGenericFlag,
    rcPrintFlag,
    rcStatusFlag,
    rcImageSpinStatus,
    rcMessageId,
    rcFromAddress,
    rcSenderAuth,
    rcSenderFlag,
    rcColumnCount
};
inline constexpr const char *RecipeColumnNames[rcColumnCount] = {
    "ReceiveDate", "No",          "ReceiveTime", "HospitalName", "ArrivalTimeFlag",
    "RecipeCount", "GenericFlag", "PrintFlag",   "StatusFlag",   "ImageSpinStatus",
    "MessageId",   "FromAddress", "SenderAuth",  "SenderFlag"};

// Fills a list row from one result row: AText(column) gives a column's text, ANumber(column)
// its integer.
template<typename TText, typename TNumber>
void FillRecipeRow(TGridData &ARow, TText AText, TNumber ANumber)
{
    ARow.ReceiveDate = AText(rcReceiveDate);
    ARow.No = ANumber(rcNo);
    ARow.ReceiveTime = AText(rcReceiveTime);
    ARow.HospitalName = AText(rcHospitalName);
    ARow.ArrivalTimeFlag = FlagOfText<TArrivalTimeFlag>(AText(rcArrivalTimeFlag));
    ARow.RecipeCount = ANumber(rcRecipeCount);
    ARow.GenericFlag = FlagOfText<TGenericFlag>(AText(rcGenericFlag));
    ARow.PrintFlag = FlagOfText<TPrintFlag>(AText(rcPrintFlag));
    ARow.StatusFlag = FlagOfText<TStatusFlag>(AText(rcStatusFlag));
    ARow.ImageSpinStatus = AText(rcImageSpinStatus);
    ARow.MessageId = AText(rcMessageId);
    ARow.FromAddress = AText(rcFromAddress);
    ARow.SenderAuth = AText(rcSenderAuth);
    ARow.SenderFlag = SenderFlagOfText(AText(rcSenderFlag));
}

// SQLite's own handle of an open Qt connection; throws EAppError when it is not open.
sqlite3 *SqliteHandle(const QSqlDatabase &ADatabase);

// Runs a SELECT over TRecipe on the connection's own SQLite handle and returns every row in
// the order it gives, each column taken by name. Parameters are bound by name as texts.
// Throws EAppError with SQLite's message when the statement cannot run or be read.
//
// The list loads up to a year of rows at once; reading them through QSqlQuery costs several
// times what SQLite itself needs, so this one query reads the rows directly.
std::vector<std::unique_ptr<TGridData>>
ReadRecipeRows(const QSqlDatabase &ADatabase, const QString &AStatement,
               const std::vector<std::pair<QString, QString>> &AParams);
