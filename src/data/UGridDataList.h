#pragma once

#include "SenderSettings.h"

#include <QString>

#include <memory>
#include <vector>

class TDmRecipe;

// One prescription row of the list, as loaded from TRecipe or just received.
class TGridData
{
public:
    QString ReceiveDate;
    int No = 0;
    QString ReceiveTime;
    QString HospitalName;
    QString ArrivalTimeFlag;
    int RecipeCount = 0;
    QString GenericFlag;
    QString PrintFlag;
    QString StatusFlag;
    QString ImageSpinStatus;
    QString MessageId;
    // Who sent it: the From address, what the receiving server's results said, and the check.
    QString FromAddress;
    QString SenderAuth;
    TSenderFlag SenderFlag = TSenderFlag::Unchecked;

    // Stores the row with the pages of its message folder through AStore (the program's
    // DmRecipe unless given); sets and returns No (-1 on failure).
    int InsertRecipe();
    int InsertRecipe(TDmRecipe &AStore);
    // Sets GenericFlag, PrintFlag or StatusFlag in memory, then the database column AName;
    // returns the number of rows changed, or -1.
    int SetFlag(const QString &AName, const QString &AValue);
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
                     const QString &AHospitalName, const QString &AArrivalTimeFlag,
                     int ARecipeCount, const QString &AGenericFlag, const QString &APrintFlag,
                     const QString &AStatusFlag, const QString &AMessageId);
    int SetFlag(int Index, const QString &AName, const QString &AValue);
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
