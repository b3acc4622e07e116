#include "RecipeTestSupport.h"

#include "UCmnFunc.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <future>
#include <thread>

namespace {

const QString Day1 = QStringLiteral("2015/06/01");
const QString Day2 = QStringLiteral("2015/06/02");

} // namespace

using RecipeStore = TRecipeTest;

TEST_F(RecipeStore, NumbersRunPerDayAndPagesFollowFileNameOrder)
{
    // Listed in code-unit order of the names, whatever the file system returns; the
    // subfolder is neither a page nor entered.
    const TFiles pages = {{"p2.jpg", "two"}, {"p10.jpg", "ten"}, {"p1.jpg", "one"}};
    WriteFiles(DmRecipe->GetImagePath("<m1@x>") + "sub/", {{"inner.jpg", "no"}});
    EXPECT_EQ(Receive(Day1, "<m1@x>", pages), 1);
    EXPECT_EQ(Receive(Day1, "<m2@x>", {{"a.jpg", "a"}}), 2);
    EXPECT_EQ(Receive(Day1, "<m3@x>", {{"a.jpg", "a"}}), 3);
    EXPECT_EQ(Receive(Day2, "<m4@x>", {{"a.jpg", "a"}}), 1);

    EXPECT_EQ(Column("SELECT ReceiveDate || '#' || No || '#' || MessageId || '#' || ReceiveTime "
                     "|| '#' || RecipeCount || '#' || ImageSpinStatus FROM TRecipe "
                     "ORDER BY ReceiveDate, No"),
              "2015/06/01#1#<m1@x>#09:05:33#3#2|2015/06/01#2#<m2@x>#09:05:33#1#2|"
              "2015/06/01#3#<m3@x>#09:05:33#1#2|2015/06/02#1#<m4@x>#09:05:33#1#2");
    EXPECT_EQ(Column("SELECT PageNo || '#' || FileName || '#' || CAST(RecipeImage AS TEXT) "
                     "FROM TRecipeImage WHERE ReceiveDate = '2015/06/01' AND No = 1 "
                     "ORDER BY PageNo"),
              "1#p1.jpg#one|2#p10.jpg#ten|3#p2.jpg#two");
    EXPECT_TRUE(FailureLines().isEmpty());
}

TEST_F(RecipeStore, PageBytesAreStoredUnchangedFromAFileAndFromMemory)
{
    // Empty, one piece, and several pieces with a short last one.
    const qsizetype sizes[] = {0, 256 * 1024, 2 * 1024 * 1024 + 777};
    for (const bool inMemory : {false, true}) {
        for (const qsizetype size : sizes) {
            SCOPED_TRACE(testing::Message() << size << (inMemory ? " in memory" : " in a file"));
            QByteArray bytes(size, Qt::Uninitialized);
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char(i * 7 % 251); // every byte value, zeros included, no period of 2^n
            const QString msgId = QStringLiteral("<bin%1%2@x>").arg(size).arg(inMemory);
            if (inMemory) {
                TGridData row;
                row.ReceiveDate = Day1;
                row.MessageId = msgId;
                row.RecipeCount = 1;
                const TIncomingPages pages{
                    {DmRecipe->GetImagePath(msgId) + QStringLiteral("scan.tif"), bytes}};
                ASSERT_GT(row.InsertRecipe(*DmRecipe, &pages), 0);
                EXPECT_FALSE(QFileInfo::exists(pages[0].Path)); // the row alone holds it
            } else {
                ASSERT_GT(Receive(Day1, msgId, {{"scan.tif", bytes}}), 0);
            }
            QSqlQuery q(DmRecipe->ConSQLite());
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT FileName, RecipeImage FROM TRecipeImage "
                                              "JOIN TRecipe USING(ReceiveDate, No) WHERE "
                                              "MessageId = '%1'")
                                   .arg(msgId)));
            ASSERT_TRUE(q.next());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("scan.tif"));
            EXPECT_EQ(q.value(1).toByteArray(), bytes);
        }
    }
}

TEST_F(RecipeStore, ALargePageGivesItsRoomInTheLogBackOnceCopied)
{
    const QString log = FWork.databasePath() + QStringLiteral("-wal");
    ASSERT_EQ(Receive(Day1, "<large@x>", {{"scan.jpg", QByteArray(30 * 1024 * 1024, 'p')}}), 1);
    EXPECT_GT(QFileInfo(log).size(), 30 * 1024 * 1024);
    ASSERT_TRUE(DmRecipe->SyncToDisk());
    // The next commit starts the log over, cut back to its bound.
    ASSERT_EQ(Receive(Day1, "<small@x>", {{"a.jpg", "a"}}), 2);
    EXPECT_LE(QFileInfo(log).size(), 8 * 1024 * 1024);
    EXPECT_TRUE(FailureLines().isEmpty()) << FailureLines().join('\n').toStdString();
}

TEST_F(RecipeStore, CommitsReachTheFileItselfAtASyncOrWithinTheInterval)
{
    const auto idsInFileAlone = [this] {
        return FWork.messageIdsInFileAlone().join(QLatin1Char('|'));
    };
    EXPECT_EQ(Column("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Column("PRAGMA synchronous"), "1"); // NORMAL: commits are not synced one by one

    ASSERT_EQ(Receive(Day1, "<a@x>", {{"a.jpg", "a"}}), 1);
    EXPECT_EQ(idsInFileAlone(), "");
    EXPECT_TRUE(DmRecipe->SyncToDisk());
    EXPECT_EQ(idsInFileAlone(), "<a@x>");

    ASSERT_EQ(Receive(Day1, "<b@x>", {{"b.jpg", "b"}}), 2);
    QDeadlineTimer deadline(TDmRecipe::MaxUnsyncedMs + 5000);
    while (idsInFileAlone() != "<a@x>|<b@x>" && !deadline.hasExpired())
        QTest::qWait(100);
    EXPECT_EQ(idsInFileAlone(), "<a@x>|<b@x>");
    EXPECT_TRUE(FailureLines().isEmpty());
}

TEST_F(RecipeStore, ASyncRightAfterALargeCommitWaitsForTheCopyUnderWay)
{
    // A commit of a few MB has the log copied on another connection; a sync at that moment
    // must wait for it, not fail because a copy is already running.
    const QByteArray page(5 * 1024 * 1024, 'p');
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Receive(Day1, QStringLiteral("<large%1@x>").arg(i), {{"scan.jpg", page}}), i);
        EXPECT_TRUE(DmRecipe->SyncToDisk());
    }
    EXPECT_TRUE(FailureLines().isEmpty()) << FailureLines().join('\n').toStdString();
}

TEST_F(RecipeStore, FailedCountNumbersTheRowZero)
{
    // A view whose every read fails at run time, while inserts reach the real table.
    for (const char *sql : {
             "ALTER TABLE TRecipe RENAME TO TRecipeStore",
             "CREATE VIEW TRecipe AS SELECT * FROM TRecipeStore "
             "WHERE abs(-9223372036854775808) >= 0",
             "CREATE TRIGGER TRecipeInsert INSTEAD OF INSERT ON TRecipe BEGIN "
             "INSERT INTO TRecipeStore VALUES(NEW.ReceiveDate, NEW.No, NEW.ReceiveTime, "
             "NEW.HospitalName, NEW.ArrivalTimeFlag, NEW.RecipeCount, NEW.GenericFlag, "
             "NEW.PrintFlag, NEW.StatusFlag, NEW.ImageSpinStatus, NEW.MessageId, "
             "NEW.FromAddress, NEW.SenderAuth, NEW.SenderFlag); END",
         })
        FWork.execSql(sql);

    EXPECT_EQ(Receive(Day1, "<m1@x>", {{"a.jpg", "a"}, {"b.jpg", "b"}}), 0);
    EXPECT_EQ(FList[0]->No, 0);
    EXPECT_EQ(Column("SELECT No FROM TRecipeStore"), "0");
    EXPECT_EQ(Column("SELECT No || '#' || PageNo FROM TRecipeImage ORDER BY PageNo"), "0#1|0#2");
    const QStringList failures = FailureLines();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("TDmRecipe.GetRecipeCount:integer overflow"))
        << failures[0].toStdString();
}

TEST_F(RecipeStore, FailedInsertStoresNeitherTheRowNorAnyPage)
{
    struct TCase
    {
        const char *name;
        const char *setup; // SQL run before the insert, or nothing
        bool withFolder; // whether the message folder exists
        const char *logged; // text the log line must contain
    };
    const TCase cases[] = {
        {"second page refused",
         "CREATE TRIGGER RefusePage2 BEFORE INSERT ON TRecipeImage WHEN NEW.PageNo = 2 "
         "BEGIN SELECT RAISE(ABORT, 'page 2 refused'); END",
         true, "page 2 refused"},
        {"folder missing", nullptr, false, "no page folder"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setup)
            FWork.execSql(c.setup);
        const QString msgId = QStringLiteral("<%1@x>").arg(c.name).replace(' ', '-');
        if (c.withFolder)
            WriteFiles(DmRecipe->GetImagePath(msgId), {{"1.jpg", "1"}, {"2.jpg", "2"}});
        const int result = FList.InsertRecipe(Day1, "10:00:00", "病院", TArrivalTimeFlag::Now, 2,
                                              TGenericFlag::Empty, TPrintFlag::NotPrinted,
                                              TStatusFlag::Unprocessed, msgId);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(FList[FList.Count() - 1]->No, -1);
        EXPECT_EQ(Column("SELECT COUNT(*) FROM TRecipe"), "0");
        EXPECT_EQ(Column("SELECT COUNT(*) FROM TRecipeImage"), "0");
        const QStringList failures = FailureLines();
        ASSERT_FALSE(failures.isEmpty());
        EXPECT_TRUE(failures.last().startsWith("TDmRecipe.InsertRecipe:"))
            << failures.last().toStdString();
        EXPECT_TRUE(failures.last().contains(QLatin1String(c.logged)))
            << failures.last().toStdString();
    }
    // Nothing was left half done: the connection takes the same prescription again.
    FWork.execSql("DROP TRIGGER RefusePage2");
    EXPECT_EQ(Receive(Day1, "<second-page-refused@x>", {}), 1);
    EXPECT_EQ(Column("SELECT COUNT(*) FROM TRecipeImage"), "2");
}

TEST_F(RecipeStore, MessageIdLookupIsExact)
{
    ASSERT_EQ(Receive(Day1, "<Abc@x>", {{"a.jpg", "a"}}), 1);
    ASSERT_EQ(Receive(Day2, "<Abc@x>", {}), 1); // the same mail stored twice counts twice
    const std::pair<QString, int> cases[] = {
        {"<Abc@x>", 2}, {"<abc@x>", 0}, {"<Abc@x> ", 0}, {"Abc@x", 0}, {"", 0}};
    for (const auto &[id, expected] : cases)
        EXPECT_EQ(FDm->GetRecipeByMessageId(id), expected) << id.toStdString();
}

TEST_F(RecipeStore, EmptyTextsAreStoredAsTextNotNull)
{
    WriteFiles(DmRecipe->GetImagePath("<empty@x>"), {{"a.jpg", "a"}});
    AppConfig.ImageSpinFlag = QString();
    ASSERT_EQ(FList.InsertRecipe(Day1, "09:00:00", QString(), TArrivalTimeFlag::Now, 1,
                                 TGenericFlag::Empty, TPrintFlag::NotPrinted,
                                 TStatusFlag::Unprocessed, "<empty@x>"),
              1);
    EXPECT_EQ(Column("SELECT typeof(HospitalName) || typeof(GenericFlag) || "
                     "typeof(ImageSpinStatus) FROM TRecipe"),
              "texttexttext");
    FList.SetFlag(0, TGenericFlag::Empty);
    EXPECT_EQ(Column("SELECT typeof(GenericFlag) FROM TRecipe"), "text");
}

TEST_F(RecipeStore, PageFilesAreWrittenFromTheDatabaseThenServedFromTheFolder)
{
    const QString msgId = QStringLiteral("<pages@x>");
    ASSERT_EQ(Receive(Day1, msgId, {{"b.png", "second"}, {"a.png", "first"}}), 1);
    const QString folder = DmRecipe->GetImagePath(msgId);
    ResetDirectory(folder); // a new run: the folder is gone
    ASSERT_FALSE(QFileInfo::exists(folder));

    EXPECT_EQ(FDm->GetRecipeImage(Day1, 1, msgId),
              QStringList({folder + "a.png", folder + "b.png"}));
    QFile first(folder + "a.png");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "first");

    // Asked again, the files are used and the database is not read.
    FWork.execSql("UPDATE TRecipeImage SET RecipeImage = x'00'");
    EXPECT_EQ(FDm->GetRecipeImage(Day1, 1, msgId),
              QStringList({folder + "a.png", folder + "b.png"}));
    QFile again(folder + "a.png");
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "first");

    // A prescription without page rows.
    EXPECT_TRUE(FDm->GetRecipeImage(Day2, 7, "<none@x>").isEmpty());
    EXPECT_TRUE(FailureLines().isEmpty());
}

TEST_F(RecipeStore, StoredFileNamesNeverWriteOutsideTheirFolder)
{
    const std::pair<const char *, QString> cases[] = {
        {"../../escape.png", "escape.png"}, {"..\\up.png", "up.png"},
        {"c:d*e?.png", "c_d_e_.png"},       {"..", "__"},
        {"<q|\">.png", "_q___.png"},        {"ok.png", "ok.png"},
    };
    const QString msgId = QStringLiteral("<names@x>");
    const QString folder = DmRecipe->GetImagePath(msgId);
    int page = 0;
    QStringList expected;
    for (const auto &[stored, written] : cases) {
        ++page;
        FWork.execSql(QStringLiteral("INSERT INTO TRecipeImage VALUES('%1', 1, %2, '%3', x'41')")
                          .arg(Day1)
                          .arg(page)
                          .arg(QString::fromUtf8(stored).replace('\'', "''")));
        expected << folder + written;
    }
    EXPECT_EQ(FDm->GetRecipeImage(Day1, 1, msgId), expected);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), page);
    EXPECT_FALSE(QFileInfo::exists(FWork.imageRootPath() + "escape.png"));
    EXPECT_FALSE(QFileInfo::exists(FWork.profilePath() + "/escape.png"));

    // A page without a usable name is a failure of its own, logged; the pages before it are
    // not given as if they were all.
    ResetDirectory(folder);
    FWork.execSql(
        QStringLiteral("INSERT INTO TRecipeImage VALUES('%1', 1, 99, '', x'41')").arg(Day1));
    EXPECT_TRUE(FDm->GetRecipeImage(Day1, 1, msgId).isEmpty());
    EXPECT_EQ(FailureLines(), QStringList{"TDmRecipe.GetRecipeImage:page 99 has no file name"});
}

TEST(RecipeStoreWithoutDatabase, EveryOperationLogsAndReturnsItsFailureValue)
{
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    TDmRecipe dm;
    TGridDataList list;
    WriteFiles(dm.GetImagePath("<m@x>"), {{"a.jpg", "a"}});
    EXPECT_EQ(dm.GetRecipeByMessageId("<m@x>"), -1);
    EXPECT_EQ(list.InsertRecipe("2015/06/01", "09:00:00", "病院", TArrivalTimeFlag::Now, 1,
                                TGenericFlag::Empty, TPrintFlag::NotPrinted,
                                TStatusFlag::Unprocessed, "<m@x>"),
              -1);
    EXPECT_EQ(list.SetFlag(0, TPrintFlag::Printed), -1);
    EXPECT_EQ(list.GetRecipe("", "", "", "", ""), -1);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(dm.GetRecipeImage("2015/06/01", 1, "<none@x>").isEmpty());

    QStringList prefixes;
    for (const QString &line : work.logLines())
        prefixes << line.section(':', 0, 0);
    EXPECT_EQ(prefixes,
              QStringList({"TDmRecipe.DataModuleCreate", "TDmRecipe.GetRecipeByMessageId",
                           "TDmRecipe.InsertRecipe", "TDmRecipe.SetFlag", "TDmRecipe.GetRecipe",
                           "TDmRecipe.GetRecipeImage"}));
}

// Another connection writing at the same moment (the print queue, the window's status click)
// makes a prescription wait its turn: it is neither refused at once as "database is locked"
// nor numbered from a count that the other write made stale.
TEST_F(RecipeStore, AnInsertWaitsForAnotherWriterInsteadOfFailing)
{
    std::promise<void> writing;
    std::thread other([&writing] {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other-writer");
            db.setDatabaseName("recipe.db");
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec("BEGIN IMMEDIATE"));
            EXPECT_TRUE(q.exec("INSERT INTO TKnownSender(HospitalName, FromAddress, RegisterDate) "
                               "VALUES('h', 'a@b', '2015/06/01')"));
            writing.set_value();
            QThread::msleep(300);
            EXPECT_TRUE(q.exec("COMMIT"));
        }
        QSqlDatabase::removeDatabase("other-writer");
    });
    writing.get_future().wait();
    EXPECT_EQ(Receive(Day1, "<while@x>", {{"a.jpg", "a"}}), 1);
    other.join();
    EXPECT_EQ(Column("SELECT COUNT(*) FROM TKnownSender"), "1");
    EXPECT_TRUE(FailureLines().isEmpty());
}
