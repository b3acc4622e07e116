/*
 * Keeps the grid's rows in memory in step with their database rows, which are reached through
 * DmRecipe. A load takes over the rows the query left in FRecipeRows; sorting and message lookups
 * then work on the list alone. Flag edits change memory first and then the stored row, found by
 * ReceiveDate and No, so a row needs its No from a load or an insert beforehand. Confirming a
 * sender goes the other way round, database first. A load destroys the old rows, while a sort
 * keeps the row objects but changes their indexes.
 */
#include "UGridDataList.h"

#include "UDmRecipe.h"

#include <algorithm>
#include <type_traits>

int TGridData::InsertRecipe()
{
    return InsertRecipe(*DmRecipe);
}

int TGridData::InsertRecipe(TDmRecipe &AStore, const TIncomingPages *APages)
{
    // The store numbers the row one above its count for that date: with 4 rows already stored, No
    // becomes 5. A failed insert overwrites No with -1.
    No = AStore.InsertRecipe(ReceiveDate, ReceiveTime, HospitalName, ArrivalTimeFlag, RecipeCount,
                             GenericFlag, PrintFlag, StatusFlag, MessageId, FromAddress, SenderAuth,
                             SenderFlag, APages);
    return No;
}

// The new value stays in memory even when the update returns -1 or 0.
int TGridData::SetFlag(TGenericFlag AValue)
{
    GenericFlag = AValue;
    return DmRecipe->SetFlag(ReceiveDate, No, QStringLiteral("GenericFlag"), FlagText(AValue));
}

int TGridData::SetFlag(TPrintFlag AValue)
{
    PrintFlag = AValue;
    return DmRecipe->SetFlag(ReceiveDate, No, QStringLiteral("PrintFlag"), FlagText(AValue));
}

int TGridData::SetFlag(TStatusFlag AValue)
{
    StatusFlag = AValue;
    return DmRecipe->SetFlag(ReceiveDate, No, QStringLiteral("StatusFlag"), FlagText(AValue));
}

int TGridData::SetImageSpinStatus(const QString &AValue)
{
    ImageSpinStatus = AValue;
    return DmRecipe->SetFlag(ReceiveDate, No, QStringLiteral("ImageSpinStatus"), AValue);
}

// Replaces an existing row and destroys the old one; an index outside the list throws
// std::out_of_range. Value must not be null, because sorting and searching dereference the rows.
void TGridDataList::SetItem(int Index, std::unique_ptr<TGridData> Value)
{
    FItems.at(size_t(Index)) = std::move(Value);
}

TGridData *TGridDataList::AddObject()
{
    // The row lives on the heap, so the pointer stays good when the vector grows, until the row is
    // replaced or cleared.
    return FItems.emplace_back(std::make_unique<TGridData>()).get();
}

int TGridDataList::GetRecipe(const QString &AFrom, const QString &ATo, const QString &AStatus,
                             const QString &ASort, const QString &AOrder)
{
    FItems.clear();
    const int n = DmRecipe->GetRecipe(AFrom, ATo, AStatus, ASort, AOrder);
    FItems = std::move(DmRecipe->FRecipeRows);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    DmRecipe->FRecipeRows.clear();
    for (const std::unique_ptr<TGridData> &row : FItems)
        row->ReceiveTime.truncate(5); // "hh:mm"
    // Zero can mean no match or a query that failed while running; -1 means it failed before that.
    return n;
}

int TGridDataList::InsertRecipe(const QString &AReceiveDate, const QString &AReceiveTime,
                                const QString &AHospitalName, TArrivalTimeFlag AArrivalTimeFlag,
                                int ARecipeCount, TGenericFlag AGenericFlag, TPrintFlag APrintFlag,
                                TStatusFlag AStatusFlag, const QString &AMessageId)
{
    TGridData *row = AddObject();
    row->ReceiveDate = AReceiveDate;
    row->ReceiveTime = AReceiveTime;
    row->HospitalName = AHospitalName;
    row->ArrivalTimeFlag = AArrivalTimeFlag;
    row->RecipeCount = ARecipeCount;
    row->GenericFlag = AGenericFlag;
    row->PrintFlag = APrintFlag;
    row->StatusFlag = AStatusFlag;
    row->MessageId = AMessageId;
    // The store writes this same setting into the new database row, so memory has to match it.
    row->ImageSpinStatus = AppConfig.ImageSpinFlag;
    // The row stays at the end, also with No -1 when storing failed.
    return row->InsertRecipe();
}

TStatusChange TGridData::ChangeStatus(TStatusFlag ASeen, TStatusFlag AValue)
{
    StatusFlag = AValue;
    const int changed = DmRecipe->SetStatusFlag(ReceiveDate, No, ASeen, AValue);
    // Zero means no stored row still had the status ASeen, so the row is read again to learn what
    // is there now.
    if (changed != 0)
        return changed > 0 ? TStatusChange::Stored : TStatusChange::NotStored;
    const auto stored = DmRecipe->GetRecipeRows({{ReceiveDate, No}});
    if (!stored || stored->empty())
        return TStatusChange::NotStored;
    StatusFlag = stored->front()->StatusFlag;
    PrintFlag = stored->front()->PrintFlag;
    return TStatusChange::ChangedElsewhere;
}

TStatusChange TGridDataList::ChangeStatus(int Index, TStatusFlag ASeen, TStatusFlag AValue)
{
    return GetItem(Index)->ChangeStatus(ASeen, AValue);
}

int TGridDataList::RegisterSender(int Index)
{
    TGridData &row = *GetItem(Index);
    const int confirmed =
        DmRecipe->RegisterSender(row.HospitalName, row.FromAddress, row.ReceiveDate, row.No);
    // On failure the flags in memory stay as they were.
    if (confirmed < 0)
        return confirmed;
    for (const std::unique_ptr<TGridData> &other : FItems) {
        if (other->SenderFlag == TSenderFlag::NewSender && other->HospitalName == row.HospitalName
            && other->FromAddress == row.FromAddress)
            other->SenderFlag = TSenderFlag::Confirmed;
    }
    // The chosen row is confirmed whatever its flag was; the loop changes only rows marked
    // NewSender.
    row.SenderFlag = TSenderFlag::Confirmed;
    return confirmed;
}

namespace {

int compareKeys(const QString &a, const QString &b)
{
    // UTF-16 code units one by one, no locale rules.
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    // Reduced to -1, 0 or 1, so that sortRows can negate it without overflow.
    return (c > 0) - (c < 0);
}

int compareKeys(int a, int b)
{
    // Subtracting could overflow for distant values; this cannot. For 3 and 7 it gives 0 - 1 = -1.
    return (a > b) - (a < b);
}

// Sorts by a key computed once per row; "DESC" exactly reverses the comparison.
template<typename KeyOf>
void sortRows(std::vector<std::unique_ptr<TGridData>> &rows, bool descending, KeyOf keyOf)
{
    using Key = std::decay_t<std::invoke_result_t<KeyOf, const TGridData &>>;
    std::vector<std::pair<Key, std::unique_ptr<TGridData>>> keyed;
    keyed.reserve(rows.size());
    for (auto &row : rows) {
        // The key must be taken before the row is moved away, which leaves a null pointer in rows
        // until the final loop.
        Key key = keyOf(*row);
        keyed.emplace_back(std::move(key), std::move(row));
    }
    // std::sort is not stable: rows with equal keys may end up in any order among themselves.
    std::sort(keyed.begin(), keyed.end(), [descending](const auto &a, const auto &b) {
        const int c = compareKeys(a.first, b.first);
        return (descending ? -c : c) < 0;
    });
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = std::move(keyed[i].second);
}

} // namespace

void TGridDataList::SortBy(const QString &ASortItem, const QString &ASortOrder)
{
    // Only the exact text "DESC" sorts downwards; "desc" or an empty text sorts upwards.
    const bool descending = ASortOrder == QLatin1String("DESC");
    // A flag sorts by its code, as its one-character text would.
    using TKeyOf = int (*)(const TGridData &);
    static const std::pair<QString, TKeyOf> flagKeys[] = {
        {QStringLiteral("来局時間"),
         [](const TGridData &r) {
             return int(r.ArrivalTimeFlag);
         }},
        {QStringLiteral("ジェネリック"),
         [](const TGridData &r) {
             return int(r.GenericFlag);
         }},
        {QStringLiteral("印刷"),
         [](const TGridData &r) {
             return int(r.PrintFlag);
         }},
        {QStringLiteral("状態"),
         [](const TGridData &r) {
             return int(r.StatusFlag);
         }},
    };
    if (ASortItem == QStringLiteral("受信日時")) {
        // Date and number as one text; a negative No has "-" where others have a digit.
        sortRows(FItems, descending, [](const TGridData &r) {
            // Zero padding makes text order follow number order: 9 ends in "09" and 10 in "10", so
            // 9 comes first.
            return r.ReceiveDate + QString::asprintf("%12.12d", r.No);
        });
        return;
    }
    if (ASortItem == QStringLiteral("病院名")) {
        sortRows(FItems, descending, [](const TGridData &r) { return r.HospitalName; });
        return;
    }
    if (ASortItem == QStringLiteral("枚数")) {
        sortRows(FItems, descending, [](const TGridData &r) { return r.RecipeCount; });
        return;
    }
    // These words match the ones the database query sorts by. An unknown word leaves the order
    // unchanged.
    for (const auto &[word, keyOf] : flagKeys) {
        if (ASortItem == word) {
            sortRows(FItems, descending, keyOf);
            return;
        }
    }
}

int TGridDataList::IndexOfMessageId(const QString &AMsgId) const
{
    // With duplicates, the row nearest the front wins.
    for (int i = 0; i < Count(); ++i) {
        if (FItems[size_t(i)]->MessageId == AMsgId)
            return i;
    }
    return -1;
}

TGridData *TGridDataList::FindByMessageId(const QString &AMsgId) const
{
    const int index = IndexOfMessageId(AMsgId);
    return index < 0 ? nullptr : GetItem(index);
}
