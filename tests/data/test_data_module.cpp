/*
 * Checks what a TDmRecipe does to the database, the image work folder and the log while it is
 * constructed and destroyed. Each test sets up a TTestWorkFolder first and puts rows, files or
 * links into it, because the constructor already resets the work folder, adds a lacking table and
 * purges old prescriptions. Whatever the start is meant to act on must therefore exist before the
 * TDmRecipe object does. Results are read back through the global DmRecipe, ImageRootPath and the
 * log lines.
 */
#include "AppError.h"
#include "TestWorkFolder.h"
#include "UDmRecipe.h"
#include "WallClock.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// Reads through the global DmRecipe, so a TDmRecipe must be alive. A query that fails or has no
// row gives -1, a value no COUNT(*) can return, so the caller's comparison fails too.
int countRows(const QString &sql)
{
    QSqlQuery q(DmRecipe->ConSQLite());
    EXPECT_TRUE(q.exec(sql));
    return q.next() ? q.value(0).toInt() : -1;
}

} // namespace

TEST(DataModule, MissingDatabaseIsNeverCreatedAndLoggedOnce)
{
    // The inner block ends the life of dm before the checks below, so the missing file and the
    // single log line cover destruction as well as construction.
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    {
        TDmRecipe dm;
        EXPECT_EQ(DmRecipe, &dm);
        EXPECT_EQ(AppPath, QDir::currentPath() + QLatin1Char('/'));
        EXPECT_TRUE(ImageRootPath.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(work.databasePath()));
    const QStringList lines = work.logLines();
    // An ASSERT, since the next lines index lines[0]. The size check after them demands that some
    // reason follows the prefix.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("TDmRecipe.DataModuleCreate:")));
    EXPECT_GT(lines[0].size(), QStringLiteral("TDmRecipe.DataModuleCreate:").size());
}

TEST(DataModule, WorkFolderIsResetAtCreationAndAtDestruction)
{
    TTestWorkFolder work;
    const QString leftOver = work.imageRootPath() + QStringLiteral("old/page.jpg");
    QDir().mkpath(work.imageRootPath() + QStringLiteral("old"));
    // The temporary QFile creates an empty file and closes it at the end of the statement, so no
    // open handle stands in the way of its removal.
    QFile(leftOver).open(QIODevice::WriteOnly);
    {
        TDmRecipe dm;
        EXPECT_EQ(ImageRootPath, work.imageRootPath());
        EXPECT_FALSE(QFile::exists(leftOver));
        // Puts a folder under the root again after the reset at creation, so that the check after
        // the block shows what the destructor removes.
        QDir().mkpath(dm.GetImagePath(QStringLiteral("<run@x>")));
    }
    EXPECT_FALSE(QFileInfo::exists(work.imageRootPath()));
}

TEST(DataModule, WithoutAllUsersProfileTheCacheFolderHoldsTheWorkFolder)
{
    TTestWorkFolder work;
    // The variable belongs to the whole process. It is put back only after the block, so dm is
    // both created and destroyed without it, and later tests find it again.
    const QByteArray old = qgetenv("ALLUSERSPROFILE");
    qunsetenv("ALLUSERSPROFILE");
    {
        TDmRecipe dm;
        EXPECT_EQ(ImageRootPath, work.filePath(QStringLiteral("cache/Pelloranti/")));
    }
    qputenv("ALLUSERSPROFILE", old);
}

TEST(DataModule, GetImagePathGivesEveryMessageItsOwnFolderInsideTheWorkFolder)
{
    TTestWorkFolder work;
    TDmRecipe dm;
    const QString root = work.imageRootPath();
    // An ordinary ID names its folder as it is.
    for (const char *id : {"<abc>", "<a.b@c-d>", "<寿司@例え.jp>"})
        EXPECT_EQ(dm.GetImagePath(QString::fromUtf8(id)),
                  root + QString::fromUtf8(id).mid(1).chopped(1) + '/')
            << id;

    // Any other ID gets a folder of its own: no two of these share one, though pairs of them
    // would clean to the same name.
    const QString tooLong = '<' + QString(300, QChar(0x3042)) + '>';
    // Neighbours are the risky pairs. Dropping inner brackets would turn the first two into "ab",
    // and replacing the slash would turn the next two into "a_b". The last two agree in their
    // first 300 letters, 900 bytes in UTF-8, so merely cutting them to a file name's length would
    // make them equal.
    const QStringList others = {"<<a>b>",     "<ab>",
                                "<a/b>",      "<a_b>",
                                "<x>",        "x>",
                                "<x:*?\"|y>", QString("<a") + QChar(0x01) + "b>",
                                "<..>",       "<.>",
                                "<>",         "",
                                tooLong,      tooLong.chopped(1) + "い>"};
    QSet<QString> folders;
    for (const QString &id : others) {
        const QString folder = dm.GetImagePath(id);
        SCOPED_TRACE(id.toStdString());
        // The name below is cut out by the length of root, which is right only if the folder
        // starts with root.
        ASSERT_TRUE(folder.startsWith(root) && folder.endsWith('/'));
        const QString name = folder.mid(root.size()).chopped(1);
        EXPECT_FALSE(name.contains('/'));
        // Measured in UTF-8 bytes and not in characters, because common Linux file systems limit
        // one name to 255 bytes.
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_EQ(dm.GetImagePath(id), folder); // the same every time
        folders.insert(name);
    }
    // A set drops duplicates, so two IDs sharing a folder would leave it smaller than the list.
    EXPECT_EQ(folders.size(), others.size());
}

TEST(DataModule, PurgeDeletesBothTablesStrictlyBeforeTheCutoff)
{
    // With 90 the rows aged 91 and 400 days go; with 0 nothing is purged and all four stay. Each
    // round has its own work folder, so rows do not add up.
    for (const int days : {90, 0}) {
        SCOPED_TRACE(days);
        TTestWorkFolder work;
        work.execSql(QStringLiteral("INSERT INTO XConfig(DataExpireDays) VALUES(%1)").arg(days));
        const QDate today = WallClockToday();
        for (const int age : {89, 90, 91, 400}) {
            // Zero-padded year, month and day make text order equal to date order, which the
            // "ReceiveDate <" comparison further down relies on.
            const QString date = today.addDays(-age).toString(QStringLiteral("yyyy/MM/dd"));
            work.execSql(
                QStringLiteral("INSERT INTO TRecipe(ReceiveDate, No) VALUES('%1', 1)").arg(date));
            work.execSql(QStringLiteral("INSERT INTO TRecipeImage(ReceiveDate, No, PageNo) "
                                        "VALUES('%1', 1, 1)")
                             .arg(date));
        }
        // The purge runs in the constructor, so the rows are inserted before this line.
        TDmRecipe dm;
        const int expected = days == 90 ? 2 : 4; // 89 and 90 days old stay
        EXPECT_EQ(countRows("SELECT COUNT(*) FROM TRecipe"), expected);
        EXPECT_EQ(countRows("SELECT COUNT(*) FROM TRecipeImage"), expected);
        if (days == 90) {
            const QString cutoff = today.addDays(-90).toString(QStringLiteral("yyyy/MM/dd"));
            EXPECT_EQ(
                countRows("SELECT COUNT(*) FROM TRecipe WHERE ReceiveDate < '" + cutoff + "'"), 0);
        }
    }
}

TEST(DataModule, ALinkedWorkOrMessageFolderIsRefusedWithALogLine)
{
    TTestWorkFolder work;
    const QString elsewhere = work.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    QFile(elsewhere + QStringLiteral("/keep.png")).open(QIODevice::WriteOnly);
    // Without its trailing slash the path can serve as the name of a link, and it matches the text
    // in the log.
    const QString root = QDir::cleanPath(work.imageRootPath());
    const QString refused = QStringLiteral("Refused to use %1 is a symbolic link");
    {
        // Only the parent is made: the link takes the place of the root itself, which must not
        // exist yet.
        QDir().mkpath(QFileInfo(root).path());
        ASSERT_TRUE(QFile::link(elsewhere, root));
        TDmRecipe dm;
        EXPECT_THROW(dm.MakeImageFolder(QStringLiteral("<a@b>")), EAppError);
    }
    // Removes the link and not its target. Success also shows that the destructor left the link
    // standing.
    ASSERT_TRUE(QFile::remove(root));
    // One line for creation and one for destruction. The refusal by MakeImageFolder reaches the
    // caller as an exception and adds no line here.
    EXPECT_EQ(work.logLines().filter(QStringLiteral("TDmRecipe.")),
              (QStringList{"TDmRecipe.DataModuleCreate:" + refused.arg(root),
                           "TDmRecipe.DataModuleDestroy:" + refused.arg(root)}));
    // Neither reset followed the link, or this file would have gone with the old contents.
    EXPECT_TRUE(QFile::exists(elsewhere + QStringLiteral("/keep.png")));

    TDmRecipe dm;
    const QString folder = dm.MakeImageFolder(QStringLiteral("<a@b>"));
    EXPECT_EQ(folder, work.imageRootPath() + QStringLiteral("a@b/"));
    for (const QString &made : {root, folder})
        EXPECT_EQ(QFileInfo(made).permissions() & ~QFileDevice::Permissions(0x0FFF),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Now the root is a real folder and only one message's folder is a link. Reading images
    // answers with an empty result and a log line instead of an exception.
    ASSERT_TRUE(QFile::link(elsewhere, work.imageRootPath() + QStringLiteral("c@d")));
    EXPECT_TRUE(
        dm.GetRecipeImage(QStringLiteral("2026/01/01"), 1, QStringLiteral("<c@d>")).isEmpty());
    EXPECT_EQ(work.logLines().last(),
              "TDmRecipe.GetRecipeImage:" + refused.arg(work.imageRootPath() + "c@d"));
}

// A database made before received Message-IDs were kept gets their table at the next start,
// filled from the stored prescriptions before the purge removes any; nothing else changes.
TEST(DataModule, AnOlderDatabaseKeepsTheIdsOfThePrescriptionsThePurgeRemoves)
{
    TTestWorkFolder work;
    // Dropping the table imitates the older database; it has to happen before dm is constructed.
    work.execSql(QStringLiteral("DROP TABLE TReceivedMessage"));
    work.execSql(QStringLiteral("INSERT INTO XConfig(DataExpireDays) VALUES(90)"));
    const QDate today = QDate::currentDate();
    for (const auto &[age, id] : {std::pair{400, "<old@x>"}, std::pair{1, "<new@x>"}}) {
        work.execSql(QStringLiteral("INSERT INTO TRecipe(ReceiveDate, No, MessageId) "
                                    "VALUES('%1', 1, '%2')")
                         .arg(today.addDays(-age).toString(QStringLiteral("yyyy/MM/dd")), id));
    }
    TDmRecipe dm;
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM TRecipe"), 1);
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM XConfig WHERE DataExpireDays = 90"), 1);
    // The 400-day-old prescription is gone, yet its ID is still counted below, which works only if
    // the IDs were copied before the purge.
    EXPECT_EQ(dm.GetRecipeByMessageId(QStringLiteral("<old@x>")), 0);
    for (const char *id : {"<old@x>", "<new@x>"})
        EXPECT_GT(dm.GetReceivedMessageCount(QString::fromLatin1(id)), 0) << id;
    // Guards against a count that is positive for any ID.
    EXPECT_EQ(dm.GetReceivedMessageCount(QStringLiteral("<other@x>")), 0);
    EXPECT_TRUE(work.logLines().filter(QStringLiteral("TDmRecipe.")).isEmpty());
}

TEST(DataModule, APurgeThatFailsHalfWayLeavesBothTablesAsTheyWere)
{
    TTestWorkFolder work;
    // Rows from 2000 are far beyond 30 days, so the purge is certain to try both tables.
    work.execSql(QStringLiteral("INSERT INTO XConfig(DataExpireDays) VALUES(30)"));
    work.execSql(QStringLiteral("INSERT INTO TRecipe(ReceiveDate, No) VALUES('2000/01/01', 1)"));
    work.execSql(QStringLiteral(
        "INSERT INTO TRecipeImage(ReceiveDate, No, PageNo) VALUES('2000/01/01', 1, 1)"));
    // The prescription rows go first; the page rows then refuse to go.
    work.execSql(QStringLiteral("CREATE TRIGGER KeepPages BEFORE DELETE ON TRecipeImage "
                                "BEGIN SELECT RAISE(ABORT, 'pages are kept'); END"));

    TDmRecipe dm;
    // RAISE(ABORT) undoes only the statement that fired it. The prescription row deleted before it
    // is back only if the whole transaction was rolled back.
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM TRecipe"), 1);
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM TRecipeImage"), 1);
    const QStringList failures = work.logLines().filter(QStringLiteral("TDmRecipe."));
    ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("TDmRecipe.DeleteExiredRecipe:")));
    EXPECT_TRUE(failures[0].contains(QStringLiteral("pages are kept")));
}
