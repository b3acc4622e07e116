#include "PinnedClock.h"
#include "TestWorkFolder.h"
#include "UCmnLog.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(OperationLog, FirstLineCreatesFolderAndFileWithUtf8CrLfAndNoBom)
{
    TTestWorkFolder work;
    const TPinnedClock clock("Asia/Tokyo", QDate(2025, 3, 31), QTime(9, 5, 7));
    ASSERT_FALSE(QDir(work.logFolder()).exists());

    WriteLog(QStringLiteral("【処方箋受信開始】"));

    const QByteArray bytes = work.logBytes();
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.startsWith("2025/03/31 09:05:07 【処方箋受信開始】\r\n"));
    EXPECT_EQ(QDir(work.logFolder()).entryList(QDir::Files),
              QStringList{QStringLiteral("Pelloranti_20250331.log")});
}

// The log names hospitals, files, the mail address and the user ID; with the usual umask 022
// others could read it. A folder an earlier version left open is closed at the next line.
TEST(OperationLog, FolderAndFileAreThisUsersAlone)
{
    TTestWorkFolder work;
    const mode_t oldMask = ::umask(022);
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "folder left 0755" : "new folder");
        QDir(work.logFolder()).removeRecursively();
        if (existed) {
            ASSERT_TRUE(QDir().mkpath(work.logFolder()));
            ASSERT_TRUE(QFile::setPermissions(work.logFolder(),
                                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
        }
        WriteLog(QStringLiteral("【処方箋受信】鶴亀クリニック"));
        struct stat folder = {}, file = {};
        ASSERT_EQ(::stat(QFile::encodeName(work.logFolder()).constData(), &folder), 0);
        ASSERT_EQ(::stat(QFile::encodeName(work.todayLogFile()).constData(), &file), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(file.st_mode & 07777, 0600u);
    }
    ::umask(oldMask);
}

TEST(OperationLog, EveryTextIsOneLineWhateverItHolds)
{
    TTestWorkFolder work;
    // Each would end the line, or turn its rest around on screen, if written as it stands.
    const char16_t unsafe[] = {u'\r',  u'\n',  u'\0',  u'\t',  0x1b,   0x7f,   0x85,   0x9b,
                               0x2028, 0x2029, 0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c,
                               0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069};
    for (const char16_t c : unsafe) {
        WriteLog(QStringLiteral("-ERR a") + QChar(c) + QStringLiteral("2026/01/01 00:00:00 b"));
    }
    WriteLog(QStringLiteral("【処方箋受信】:ü\u200d€")); // other characters stay as they are

    const QStringList lines = QString::fromUtf8(work.logBytes()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), std::size(unsafe) + 2) << work.logBytes().constData();
    for (qsizetype i = 0; i < qsizetype(std::size(unsafe)); ++i) {
        SCOPED_TRACE(int(unsafe[i]));
        EXPECT_EQ(lines[i].mid(20), QStringLiteral("-ERR a 2026/01/01 00:00:00 b"));
    }
    EXPECT_EQ(lines[std::size(unsafe)].mid(20), QStringLiteral("【処方箋受信】:ü\u200d€"));
    EXPECT_EQ(lines.last(), QString());
}

TEST(OperationLog, DeleteOldLogsUsesTheNameRemainderAndNinetyDayCutoff)
{
    TTestWorkFolder work;
    QDir().mkpath(work.logFolder());
    // Ninety calendar days before 2025-06-28 is 2025-03-30, the day clocks went forward: the
    // cut-off must not slip to the 29th by counting hours.
    const TPinnedClock clock("Europe/Berlin", QDate(2025, 6, 28), QTime(0, 30));
    ASSERT_EQ(QDateTime(QDate(2025, 3, 29), QTime(12, 0)).offsetFromUtc(), 3600);
    ASSERT_EQ(QDateTime(QDate(2025, 6, 28), QTime(12, 0)).offsetFromUtc(), 2 * 3600);
    struct Case
    {
        QString name;
        bool deleted;
    };
    const Case cases[] = {
        {QStringLiteral("Pelloranti_20250330.log"), false},
        {QStringLiteral("Pelloranti_20250329.log"), true},
        {QStringLiteral("Pelloranti_20250329.log.bak"), true},
        {QStringLiteral("Pelloranti_20250618.log.bak"), false},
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

TEST(OperationLog, FolderIsTheFirstCandidateThatTakesAFile)
{
    TTestWorkFolder work;
    const QString writable = work.filePath(QStringLiteral("exe/log"));
    const QString blocked = work.filePath(QStringLiteral("afile/log")); // a file in the way
    const QString state = work.filePath(QStringLiteral("state/Pelloranti/log"));
    touch(work.filePath(QStringLiteral("afile")));
    struct Case
    {
        QStringList candidates;
        QString chosen;
    };
    const Case cases[] = {
        {{writable, state}, writable},
        {{blocked, state}, state},
        {{QString(), state}, state}, // the installed program's folder is never a candidate
        {{blocked, blocked + QStringLiteral("2")}, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FirstWritableFolder(c.candidates), c.chosen)
            << c.candidates.join(',').toStdString();
    EXPECT_TRUE(QDir(writable).isEmpty()) << "the probe file stays behind";
}

TEST(OperationLog, StateFolderFollowsXdgStateHomeWhenItIsAbsolute)
{
    TTestWorkFolder work;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("HOME", work.path().toUtf8());
    struct Case
    {
        const char *value; // nullptr: unset
        QString folder;
    };
    const Case cases[] = {
        {nullptr, work.path() + QStringLiteral("/.local/state/Pelloranti/log")},
        {"", work.path() + QStringLiteral("/.local/state/Pelloranti/log")},
        {"relative/state", work.path() + QStringLiteral("/.local/state/Pelloranti/log")},
        {"/var/tmp/st", QStringLiteral("/var/tmp/st/Pelloranti/log")},
    };
    for (const Case &c : cases) {
        if (c.value)
            qputenv("XDG_STATE_HOME", c.value);
        else
            qunsetenv("XDG_STATE_HOME");
        EXPECT_EQ(StateLogFolderPath(), c.folder) << (c.value ? c.value : "(unset)");
    }
    qputenv("HOME", oldHome);
    if (oldState.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", oldState);
}

TEST(OperationLog, ALogThatCannotBeWrittenIsToldToTheListenerOnce)
{
    TTestWorkFolder work;
    touch(work.logFolder()); // a file where the folder should be
    SetLogFolderPath(work.logFolder());
    QStringList heard;
    SetLogFailureListener([&heard](const QString &reason) { heard << reason; });

    WriteLog(QStringLiteral("first"));
    WriteLog(QStringLiteral("second"));
    ASSERT_EQ(heard.size(), 1);
    EXPECT_TRUE(heard.first().contains(work.logFolder())) << heard.first().toStdString();

    // A window created after the failure still learns of it.
    QStringList late;
    SetLogFailureListener([&late](const QString &reason) { late << reason; });
    EXPECT_EQ(late, heard);
    SetLogFailureListener({});
}
