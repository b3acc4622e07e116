#include "TestWorkFolder.h"
#include "UCmnLog.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

QString logName(const QDate &date, const QString &suffix = QString())
{
    return QStringLiteral("Pelloranti_") + date.toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral(".log") + suffix;
}

} // namespace

TEST(OperationLog, FirstLineCreatesFolderAndFileWithUtf8CrLfAndNoBom)
{
    TTestWorkFolder work;
    ASSERT_FALSE(QDir(work.logFolder()).exists());

    WriteLog(QStringLiteral("【処方箋受信開始】"));
    WriteLog(QStringLiteral("two\nlines"));

    const QByteArray bytes = work.logBytes();
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    const QRegularExpression stamp(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} $"));
    EXPECT_TRUE(stamp.match(QString::fromLatin1(bytes.left(20))).hasMatch())
        << bytes.left(20).constData();
    EXPECT_EQ(bytes.mid(20, 29), QByteArray("【処方箋受信開始】\r\n"));
    EXPECT_TRUE(bytes.endsWith(" two\nlines\r\n"));
    EXPECT_EQ(QFileInfo(work.todayLogFile()).fileName().mid(11, 8),
              QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
}

TEST(OperationLog, DeleteOldLogsUsesTheNameRemainderAndNinetyDayCutoff)
{
    TTestWorkFolder work;
    QDir().mkpath(work.logFolder());
    const QDate today = QDate::currentDate();
    struct Case
    {
        QString name;
        bool deleted;
    };
    const Case cases[] = {
        {logName(today.addDays(-90)), false},
        {logName(today.addDays(-91)), true},
        {logName(today.addDays(-91), QStringLiteral(".bak")), true},
        {logName(today.addDays(-10), QStringLiteral(".bak")), false},
        {QStringLiteral("notes.txt"), true}, // shorter than 12: empty remainder
        {QStringLiteral("Pelloranti_readme.txt"), false}, // remainder starts with a letter
    };
    for (const Case &c : cases)
        touch(work.logFolder() + QLatin1Char('/') + c.name);
    QDir().mkpath(work.logFolder() + QStringLiteral("/sub"));

    DeleteOldLogs();

    for (const Case &c : cases) {
        EXPECT_EQ(!QFile::exists(work.logFolder() + QLatin1Char('/') + c.name), c.deleted)
            << c.name.toStdString();
        EXPECT_EQ(work.logLines().contains(QStringLiteral("ログ削除:") + c.name), c.deleted)
            << c.name.toStdString();
    }
    EXPECT_TRUE(QDir(work.logFolder() + QStringLiteral("/sub")).exists());
}

TEST(OperationLog, MissingFolderIsLeftAloneAndAnUnwritableLogDoesNotThrow)
{
    TTestWorkFolder work;
    DeleteOldLogs();
    EXPECT_FALSE(QDir(work.logFolder()).exists());

    // A file where the folder should be: neither the folder nor the log can be made.
    touch(work.logFolder());
    EXPECT_NO_THROW(WriteLog(QStringLiteral("lost")));
    EXPECT_TRUE(QFileInfo(work.logFolder()).isFile());
}
