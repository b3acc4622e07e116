#pragma once

#include "IncomingPage.h"
#include "RecipeFlags.h"
#include "SenderSettings.h"

#include <QString>

#include <memory>
#include <vector>

class TDmRecipe;

// What came of a status click.
enum class TStatusChange {
    Stored,
    ChangedElsewhere, // another counter had changed it first: the row holds the stored status
    NotStored, // the row keeps the click; the update failed (logged) or found no stored row
};

// One prescription row of the list, as loaded from TRecipe or just received.
class TGridData
{
public:
    QString ReceiveDate;
    int No = 0;
    QString ReceiveTime;
    QString HospitalName;
    TArrivalTimeFlag ArrivalTimeFlag = TArrivalTimeFlag::Empty;
    int RecipeCount = 0;
    TGenericFlag GenericFlag = TGenericFlag::Empty;
    TPrintFlag PrintFlag = TPrintFlag::Empty;
    TStatusFlag StatusFlag = TStatusFlag::Empty;
    QString ImageSpinStatus;
    QString MessageId;
    // Who sent it: the From address, what the receiving server's results said, and the check.
    QString FromAddress;
    QString SenderAuth;
    TSenderFlag SenderFlag = TSenderFlag::Unchecked;

    // Stores the row with the pages of its message folder through AStore (the program's
    // DmRecipe unless given), or with APages; sets and returns No (-1 on failure).
    int InsertRecipe();
    int InsertRecipe(TDmRecipe &AStore, const TIncomingPages *APages = nullptr);
    // Sets the flag in memory, then its database column; returns the number of rows changed,
    // or -1.
    int SetFlag(TGenericFlag AValue);
    int SetFlag(TPrintFlag AValue);
    int SetFlag(TStatusFlag AValue);
    // The same for the quarter turns of the pages ("0" to "3").
    int SetImageSpinStatus(const QString &AValue);
    // Moves the status from ASeen, the one the clerk saw, to AValue, in memory and in the
    // database, unless the stored status is no longer ASeen.
    TStatusChange ChangeStatus(TStatusFlag ASeen, TStatusFlag AValue);
};

// The rows behind the main window's grid; owns its rows.
class TGridDataList
{
public:
    int Count() const { return int(FItems.size()); }
    TGridData *GetItem(int Index) const { return FItems.at(size_t(Index)).get(); }
    void SetItem(int Index, std::unique_ptr<TGridData> Value);
    TGridData *operator[](int Index) const { return GetItem(Index); }
    TGridData *AddObject();
    void Clear() { FItems.clear(); }

    int GetRecipe(const QString &AFrom, const QString &ATo, const QString &AStatus,
                  const QString &ASort, const QString &AOrder);
    int InsertRecipe(const QString &AReceiveDate, const QString &AReceiveTime,
                     const QString &AHospitalName, TArrivalTimeFlag AArrivalTimeFlag,
                     int ARecipeCount, TGenericFlag AGenericFlag, TPrintFlag APrintFlag,
                     TStatusFlag AStatusFlag, const QString &AMessageId);
    template<RecipeFlag TFlag>
    int SetFlag(int Index, TFlag AValue)
    {
        return GetItem(Index)->SetFlag(AValue);
    }
    // Moves row Index's status from ASeen, the one the clerk saw, to AValue, in memory and in
    // the database, unless the stored status is no longer ASeen.
    TStatusChange ChangeStatus(int Index, TStatusFlag ASeen, TStatusFlag AValue);
    // Records row Index's From address as a known sender of its hospital and confirms, in
    // memory as in the database, that row and the sender's other rows that lacked only the
    // known address (TDmRecipe::RegisterSender). The rows confirmed in the database, or -1.
    int RegisterSender(int Index);
    void SortBy(const QString &ASortItem, const QString &ASortOrder);
    int IndexOfMessageId(const QString &AMsgId) const;
    TGridData *FindByMessageId(const QString &AMsgId) const;

private:
    std::vector<std::unique_ptr<TGridData>> FItems;
};
