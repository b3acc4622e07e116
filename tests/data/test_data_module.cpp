#include "TestWorkFolder.h"
#include "UDmRecipe.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

int countRows(const QString &sql)
{
    QSqlQuery q(DmRecipe->ConSQLite());
    EXPECT_TRUE(q.exec(sql));
    return q.next() ? q.value(0).toInt() : -1;
}

} // namespace

TEST(DataModule, MissingDatabaseIsNeverCreatedAndLoggedOnce)
{
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    {
        TDmRecipe dm;
        EXPECT_EQ(DmRecipe, &dm);
        EXPECT_EQ(AppPath, QDir::currentPath() + QLatin1Char('/'));
        EXPECT_TRUE(ImageRootPath.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(work.databasePath()));
    const QStringList lines = work.logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("TDmRecipe.DataModuleCreate:")));
    EXPECT_GT(lines[0].size(), QStringLiteral("TDmRecipe.DataModuleCreate:").size());
}

TEST(DataModule, WorkFolderIsResetAtCreationAndAtDestruction)
{
    TTestWorkFolder work;
    const QString leftOver = work.imageRootPath() + QStringLiteral("old/page.jpg");
    QDir().mkpath(work.imageRootPath() + QStringLiteral("old"));
    QFile(leftOver).open(QIODevice::WriteOnly);
    {
        TDmRecipe dm;
        EXPECT_EQ(ImageRootPath, work.imageRootPath());
        EXPECT_FALSE(QFile::exists(leftOver));
        QDir().mkpath(dm.GetImagePath(QStringLiteral("<run@x>")));
    }
    EXPECT_FALSE(QFileInfo::exists(work.imageRootPath()));
}

TEST(DataModule, WithoutAllUsersProfileTheCacheFolderHoldsTheWorkFolder)
{
    TTestWorkFolder work;
    const QByteArray old = qgetenv("ALLUSERSPROFILE");
    qunsetenv("ALLUSERSPROFILE");
    {
        TDmRecipe dm;
        EXPECT_EQ(ImageRootPath, work.filePath(QStringLiteral("cache/Pelloranti/")));
    }
    qputenv("ALLUSERSPROFILE", old);
}

TEST(DataModule, GetImagePathKeepsEveryMessageInsideTheWorkFolder)
{
    TTestWorkFolder work;
    TDmRecipe dm;
    const QString root = work.imageRootPath();
    const std::pair<QString, QString> cases[] = {
        {"<abc>", root + "abc/"},
        {"<<a>b>", root + "ab/"},
        {"<a/b\\c@d>", root + "a_b_c@d/"},
        {"<x:*?\"|y>", root + "x_____y/"},
        {QString("<a") + QChar(0x01) + "b>", root + "a_b/"},
        {"<..>", root + "__/"},
        {"<.>", root + "_/"},
        {"<a.b>", root + "a.b/"},
        {"", root},
        {"<>", root},
    };
    for (const auto &[id, expected] : cases)
        EXPECT_EQ(dm.GetImagePath(id), expected) << id.toStdString();
}

TEST(DataModule, PurgeDeletesBothTablesStrictlyBeforeTheCutoff)
{
    for (const int days : {90, 0}) {
        SCOPED_TRACE(days);
        TTestWorkFolder work;
        work.execSql(QStringLiteral("INSERT INTO XConfig(DataExpireDays) VALUES(%1)").arg(days));
        const QDate today = QDate::currentDate();
        for (const int age : {89, 90, 91, 400}) {
            const QString date = today.addDays(-age).toString(QStringLiteral("yyyy/MM/dd"));
            work.execSql(
                QStringLiteral("INSERT INTO TRecipe(ReceiveDate, No) VALUES('%1', 1)").arg(date));
            work.execSql(QStringLiteral("INSERT INTO TRecipeImage(ReceiveDate, No, PageNo) "
                                        "VALUES('%1', 1, 1)")
                             .arg(date));
        }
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
