/*
 * Checks TGridDataList together with the TRecipe table behind it. GetRecipe fills the list with
 * filtered and sorted rows, SetFlag then writes a changed flag back by row index, and SortBy and
 * the find methods work on the rows in memory. The fixture supplies the database and FList; the
 * sort and find tests need just a list of their own. Message IDs of one character let a whole row
 * order be compared as a short string such as "DAECB".
 */
#include "RecipeTestSupport.h"

namespace {

// Five rows whose columns each give a different order (ascending):
//   受信日時 ABCDE, 病院名 DAECB, 来局時間 CEABD, 枚数 BEDAC (as numbers: 9 < 10),
//   ジェネリック CAEDB, 印刷 BDAEC, 状態 DCEAB; status filter keeps B and D.
void InsertFiveRows(const TTestWorkFolder &work)
{
    // Values stand in the order of the column list in the INSERT below. Some codes have no word,
    // such as status 5 of B, and the generic flag of C is empty, so it sorts first.
    const char *rows[] = {
        "'2015/05/31', 12, '08:00:00', 'b', '2',  9, '1', '2', '3', '0', 'A'",
        "'2015/06/01',  1, '09:05:33', 'e', '3',  1, '4', '0', '5', '1', 'B'",
        "'2015/06/01',  2, '10:00:00', 'd', '0', 10, '',  '4', '1', '2', 'C'",
        "'2015/06/01', 10, '11:00:00', 'a', '4',  3, '3', '1', '0', '3', 'D'",
        "'2015/06/02',  1, '12:00:00', 'c', '1',  2, '2', '3', '2', '0', 'E'",
    };
    for (const char *row : rows)
        work.execSql(QStringLiteral("INSERT INTO TRecipe(ReceiveDate, No, ReceiveTime, "
                                    "HospitalName, ArrivalTimeFlag, RecipeCount, GenericFlag, "
                                    "PrintFlag, StatusFlag, ImageSpinStatus, MessageId) "
                                    "VALUES(%1)")
                         .arg(QLatin1String(row)));
}

// Joins the IDs in list order, turning the order of the rows into one comparable string.
QString MessageIds(const TGridDataList &list)
{
    QString ids;
    for (int i = 0; i < list.Count(); ++i)
        ids += list[i]->MessageId;
    return ids;
}

} // namespace

using GridDataList = TRecipeTest;

TEST_F(GridDataList, LoadAppliesEveryFilterAndSortLine)
{
    InsertFiveRows(FWork);
    struct TCase
    {
        const char *from, *to, *status, *sort, *order, *expected;
    };
    // An empty order means ascending, and "desc" works like "DESC". An empty or unknown sort item
    // gives the latest first, whatever the order says. Without a start date the end date is
    // ignored, so "" to 2015/05/31 still loads all five. The status argument "1" is a switch and
    // not a code: it keeps D (0) and B (5) and drops C, whose code is 1, along with A (3) and E
    // (2).
    const TCase cases[] = {
        {"", "", "", "受信日時", "ASC", "ABCDE"},
        {"", "", "", "受信日時", "", "ABCDE"},
        {"", "", "", "受信日時", "DESC", "EDCBA"},
        {"", "", "", "受信日時", "desc", "EDCBA"},
        {"", "", "", "病院名", "ASC", "DAECB"},
        {"", "", "", "来局時間", "ASC", "CEABD"},
        {"", "", "", "枚数", "DESC", "CADEB"},
        {"", "", "", "枚数", "", "BEDAC"},
        {"", "", "", "ジェネリック", "ASC", "CAEDB"},
        {"", "", "", "印刷", "ASC", "BDAEC"},
        {"", "", "", "状態", "DESC", "BAECD"},
        {"", "", "", "病院", "ASC", "EDCBA"},
        {"", "", "", "", "", "EDCBA"},
        {"2015/06/01", "2015/06/01", "", "受信日時", "ASC", "BCD"},
        {"2015/06/01", "2015/06/02", "", "受信日時", "ASC", "BCDE"},
        {"", "2015/05/31", "", "受信日時", "ASC", "ABCDE"},
        {"2015/06/03", "2015/06/09", "", "受信日時", "ASC", ""},
        {"", "", "1", "受信日時", "ASC", "BD"},
        {"2015/06/01", "2015/06/01", "1", "", "", "DB"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.from) + "~" + c.to + " status=" + c.status + " " + c.sort + " "
                     + c.order);
        // All cases load into the same FList, so each load must replace the rows of the one
        // before.
        const int n = FList.GetRecipe(c.from, c.to, c.status, c.sort, c.order);
        EXPECT_EQ(MessageIds(FList), QString::fromUtf8(c.expected));
        EXPECT_EQ(n, FList.Count());
    }
    EXPECT_TRUE(FailureLines().isEmpty());
}

TEST_F(GridDataList, LoadedRowsCarryEveryColumnWithTheTimeCutToMinutes)
{
    InsertFiveRows(FWork);
    ASSERT_EQ(FList.GetRecipe("2015/06/01", "2015/06/01", "", "受信日時", "ASC"), 3);
    // B is the earliest of the three rows of that day. Its time has seconds to lose, 09:05:33
    // becoming 09:05, and its status 5 shows that a code without a word is loaded as it is.
    const TGridData &b = *FList[0];
    EXPECT_EQ(b.ReceiveDate, "2015/06/01");
    EXPECT_EQ(b.No, 1);
    EXPECT_EQ(b.ReceiveTime, "09:05");
    EXPECT_EQ(b.HospitalName, "e");
    EXPECT_EQ(FlagText(b.ArrivalTimeFlag), "3");
    EXPECT_EQ(b.RecipeCount, 1);
    EXPECT_EQ(FlagText(b.GenericFlag), "4");
    EXPECT_EQ(FlagText(b.PrintFlag), "0");
    EXPECT_EQ(FlagText(b.StatusFlag), "5");
    EXPECT_EQ(b.ImageSpinStatus, "1");
    EXPECT_EQ(b.MessageId, "B");
}

TEST_F(GridDataList, LoadFailuresLeaveTheListEmpty)
{
    InsertFiveRows(FWork);
    // An order that is not a sort keyword never reaches the statement.
    EXPECT_EQ(FList.GetRecipe("", "", "", "病院名", "ASC; DROP TABLE TRecipe"), -1);
    EXPECT_EQ(FList.Count(), 0);
    // Still five rows: the text after the semicolon was not run.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM TRecipe"), "5");
    // A query that cannot run.
    FWork.execSql("DROP TABLE TRecipe");
    EXPECT_EQ(FList.GetRecipe("", "", "", "", ""), 0);
    EXPECT_EQ(FList.Count(), 0);
    // A refused order returns -1, while a query that cannot run returns 0 like an empty result, so
    // for the latter the log line is what tells them apart.
    const QStringList failures = FailureLines();
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0], "TDmRecipe.GetRecipe:unknown sort order: ASC; DROP TABLE TRecipe");
    EXPECT_TRUE(failures[1].startsWith("TDmRecipe.GetRecipe:")) << failures[1].toStdString();
    EXPECT_TRUE(failures[1].contains("TRecipe")) << failures[1].toStdString();
}

TEST_F(GridDataList, InsertAppendsTheStoredRowWithItsNumber)
{
    ASSERT_EQ(FList.GetRecipe("", "", "", "", ""), 0);
    // Receive stores the prescription, adds it to FList and returns its number, which counts up
    // from 1 for this date.
    EXPECT_EQ(Receive("2015/06/01", "<a@x>", {{"1.jpg", "1"}}), 1);
    EXPECT_EQ(Receive("2015/06/01", "<b@x>", {{"1.jpg", "1"}}), 2);
    ASSERT_EQ(FList.Count(), 2);
    const TGridData &second = *FList[1];
    EXPECT_EQ(second.No, 2);
    EXPECT_EQ(second.MessageId, "<b@x>");
    // The appended row keeps the seconds; only loading cuts them off, as the reload below shows.
    EXPECT_EQ(second.ReceiveTime, "09:05:33");
    EXPECT_EQ(second.ImageSpinStatus, "2");

    // Reloaded, the same row shows the time without seconds.
    ASSERT_EQ(FList.GetRecipe("", "", "", "受信日時", "ASC"), 2);
    EXPECT_EQ(FList[1]->ReceiveTime, "09:05");
    EXPECT_EQ(FList[1]->ImageSpinStatus, "2");
}

TEST_F(GridDataList, SetFlagChangesTheFieldAndOnlyItsOwnColumn)
{
    InsertFiveRows(FWork);
    ASSERT_EQ(FList.GetRecipe("", "", "", "受信日時", "ASC"), 5);
    // A reference to the row inside the list. It stays usable because nothing reloads or clears
    // the list in this test.
    TGridData &b = *FList[1];
    // Reads row B straight from the database, so field and column are checked separately. The
    // argument goes into the SELECT as it is, which also allows an expression like the one joining
    // three columns below.
    const auto stored = [](const char *column) {
        return Column(QStringLiteral("SELECT %1 FROM TRecipe WHERE MessageId = 'B'")
                          .arg(QLatin1String(column)));
    };

    // The type of the flag picks the column, and the result is the number of records changed.
    EXPECT_EQ(FList.SetFlag(1, TPrintFlag::Printed), 1);
    EXPECT_EQ(b.PrintFlag, TPrintFlag::Printed);
    EXPECT_EQ(stored("PrintFlag"), "1");
    EXPECT_EQ(FList.SetFlag(1, TGenericFlag::NotWanted), 1);
    EXPECT_EQ(b.GenericFlag, TGenericFlag::NotWanted);
    EXPECT_EQ(stored("GenericFlag"), "0");
    EXPECT_EQ(FList.SetFlag(1, TStatusFlag::Cancelled), 1);
    EXPECT_EQ(b.StatusFlag, TStatusFlag::Cancelled);
    EXPECT_EQ(stored("StatusFlag"), "2");
    // Status 2, print 1 and generic 0 read together after the last write show that no write
    // disturbed an earlier one.
    EXPECT_EQ(stored("StatusFlag || PrintFlag || GenericFlag"), "210");

    EXPECT_EQ(b.SetImageSpinStatus("3"), 1);
    EXPECT_EQ(b.ImageSpinStatus, "3");
    EXPECT_EQ(stored("ImageSpinStatus"), "3");
    // D had "3" from the start. An update that missed its key would have changed all five rows.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM TRecipe WHERE ImageSpinStatus = '3'"), "2"); // B and D
    EXPECT_TRUE(FailureLines().isEmpty());
}

TEST_F(GridDataList, SetFlagKeepsTheFieldWhenTheDatabaseDoesNot)
{
    // This row exists in the list only; no record has its date and number.
    TGridData *row = FList.AddObject();
    row->ReceiveDate = "2015/06/01";
    row->No = 99;
    EXPECT_EQ(FList.SetFlag(0, TStatusFlag::Processed), 0); // no such record
    // The field takes the new value even though no record was changed, and the same holds after
    // the error below.
    EXPECT_EQ(row->StatusFlag, TStatusFlag::Processed);
    FWork.execSql("DROP TABLE TRecipe");
    EXPECT_EQ(FList.SetFlag(0, TPrintFlag::Printed), -1);
    EXPECT_EQ(row->PrintFlag, TPrintFlag::Printed);
    // Only the statement that failed is logged; finding no record is not.
    ASSERT_EQ(FailureLines().size(), 1);
    EXPECT_TRUE(FailureLines()[0].startsWith("TDmRecipe.SetFlag:"));
}

namespace {

// Rows r1..r5 (MessageId "1".."5") whose keys give a different order under each sort item.
void FillSortRows(TGridDataList &list)
{
    struct TRow
    {
        const char *date;
        int no;
        const char *hospital, *arrival;
        int count;
        const char *generic, *print, *status;
    };
    // The counts include 10 beside 1, 2 and 3, which text order would misplace. The hospital names
    // mix capitals, a prefix and Japanese, and the last row has an empty arrival code.
    const TRow rows[] = {
        {"2015/06/01", 1, "b", "1", 3, "3", "2", "0"},
        {"2015/05/31", 12, "B", "0", 10, "1", "4", "3"},
        {"2015/06/01", 10, "ab", "2", 2, "0", "1", "4"},
        {"2015/06/01", 2, "a", "3", 1, "2", "0", "1"},
        {"2015/06/01", -1, "日本", "", 0, "4", "3", "2"},
    };
    // The list is refilled for every sort case, so rows of the case before must go first.
    list.Clear();
    int id = 0;
    for (const TRow &r : rows) {
        TGridData *row = list.AddObject();
        row->ReceiveDate = r.date;
        row->No = r.no;
        row->HospitalName = QString::fromUtf8(r.hospital);
        row->ArrivalTimeFlag = FlagOfText<TArrivalTimeFlag>(QString::fromLatin1(r.arrival));
        row->RecipeCount = r.count;
        row->GenericFlag = FlagOfText<TGenericFlag>(QString::fromLatin1(r.generic));
        row->PrintFlag = FlagOfText<TPrintFlag>(QString::fromLatin1(r.print));
        row->StatusFlag = FlagOfText<TStatusFlag>(QString::fromLatin1(r.status));
        // IDs follow the order of entry, so "12345" means an unsorted list.
        row->MessageId = QString::number(++id);
    }
}

} // namespace

TEST(GridDataListSort, SortsByEachItemInCodeUnitOrderAndOnlyDescReverses)
{
    // Unlike GetRecipe, SortBy reverses only for "DESC" in capitals: "desc" gives 54312, the same
    // as "ASC". An unknown or empty item leaves the rows as they were, even with "DESC", where
    // GetRecipe would fall back to the latest first.
    const std::tuple<const char *, const char *, const char *> cases[] = {
        // No -1 has "-" where the others have a digit, so it leads its day.
        {"受信日時", "ASC", "25143"},
        {"受信日時", "DESC", "34152"},
        // "B" < "a" < "ab" < "b" < "日本": code units, capitals first, prefix first.
        {"病院名", "ASC", "24315"},
        {"来局時間", "ASC", "52134"},
        {"枚数", "DESC", "21345"},
        {"枚数", "ASC", "54312"},
        {"枚数", "desc", "54312"},
        {"枚数", "", "54312"},
        {"ジェネリック", "ASC", "32415"},
        {"印刷", "DESC", "25134"},
        {"状態", "ASC", "14523"},
        {"病院", "DESC", "12345"},
        {"", "ASC", "12345"},
    };
    TGridDataList list;
    for (const auto &[item, order, expected] : cases) {
        SCOPED_TRACE(std::string(item) + " " + order);
        // Each case starts from the order of entry. Otherwise the items that sort nothing would
        // show the result of the case before.
        FillSortRows(list);
        list.SortBy(QString::fromUtf8(item), order);
        EXPECT_EQ(MessageIds(list), expected);
    }
}

TEST(GridDataListFind, FirstRowWithTheExactMessageId)
{
    TGridDataList list;
    EXPECT_EQ(list.IndexOfMessageId("<x@y>"), -1);
    EXPECT_EQ(list.FindByMessageId("<x@y>"), nullptr);
    // The first and third rows share an ID, so the answer 0 below shows that the first match wins.
    for (const char *id : {"<x@y>", "<z@y>", "<x@y>"})
        list.AddObject()->MessageId = id;
    EXPECT_EQ(list.IndexOfMessageId("<x@y>"), 0);
    EXPECT_EQ(list.IndexOfMessageId("<z@y>"), 1);
    // Upper and lower case differ, so an ID must match exactly.
    EXPECT_EQ(list.IndexOfMessageId("<X@y>"), -1);
    EXPECT_EQ(list.IndexOfMessageId(""), -1);
    // The pointer is to the list's own row, so a change made through it shows in the list.
    EXPECT_EQ(list.FindByMessageId("<z@y>"), list[1]);
    EXPECT_EQ(list.FindByMessageId("<q@y>"), nullptr);
}
