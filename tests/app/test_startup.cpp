#include "PostgresServer.h"
#include "TestWorkFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Runs copies of the real program from a folder of the test, so its log lands there.
class ProgramRun
{
public:
    explicit ProgramRun(const TTestWorkFolder &work)
        : FWork(work)
    {
        QDir().mkpath(work.filePath("bin"));
        QDir().mkpath(work.filePath("runtime"));
        QFile::setPermissions(work.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
        FExe = work.filePath("bin/Pelloranti");
        QFile::copy(PELLORANTI_EXE, FExe);
        QFile::setPermissions(FExe, QFile::permissions(PELLORANTI_EXE));
        // The page drawing program lies beside the program, as installed.
        const QString pages = work.filePath("bin/pelloranti-pages");
        QFile::copy(PELLORANTI_PAGES_EXE, pages);
        QFile::setPermissions(pages, QFile::permissions(PELLORANTI_PAGES_EXE));
    }

    std::unique_ptr<QProcess> start() const
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", FWork.filePath("runtime"));
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(FWork.path());
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(FExe, {});
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }

    // Runs the program with AArguments to its end: its exit code and what it wrote.
    std::pair<int, QString> run(const QStringList &AArguments) const
    {
        QProcess p;
        p.setWorkingDirectory(FWork.path());
        p.start(FExe, AArguments);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(),
                QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())};
    }

    QStringList logLines() const
    {
        QFile f(FWork.filePath("bin/log/") + QFileInfo(FWork.todayLogFile()).fileName());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
        for (QString &line : lines)
            line = line.mid(20);
        return lines;
    }

    // Waits until count starts have written their start line and loaded the settings (the
    // last line of the settings block), so the log is quiet afterwards.
    bool waitForStarts(int count) const
    {
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            const QStringList lines = logLines();
            if (lines.count("【開始】鶴亀丸 受信アプリ Ver.1.00.07") >= count
                && lines.filter(QRegularExpression("^　データ保存期限:")).size() >= count)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

private:
    const TTestWorkFolder &FWork;
    QString FExe;
};

} // namespace

TEST(StartUp, SecondStartEndsAtOnceAndAKilledFirstDoesNotBlockTheNext)
{
    TTestWorkFolder work;
    // Stored settings, so the first start does not ask for them.
    work.execSql("INSERT INTO XConfig(EMail, MailReceiveInterval) VALUES('a@b', 0)");
    ProgramRun run(work);

    auto first = run.start();
    ASSERT_TRUE(run.waitForStarts(1));
    const int linesBefore = int(run.logLines().size());

    auto second = run.start();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(run.logLines().size(), linesBefore);
    EXPECT_EQ(first->state(), QProcess::Running);

    ::kill(pid_t(first->processId()), SIGKILL);
    first->waitForFinished(5000);

    auto third = run.start();
    EXPECT_TRUE(run.waitForStarts(2));
    EXPECT_EQ(third->state(), QProcess::Running);
    third->kill();
    third->waitForFinished(5000);
}

TEST(StartUp, LockAndSocketLiveInTheUsersRuntimeFolderAndALockFailureIsLogged)
{
    TTestWorkFolder work;
    work.execSql("INSERT INTO XConfig(EMail, MailReceiveInterval) VALUES('a@b', 0)");
    ProgramRun run(work);
    const QDir runtime(work.filePath("runtime"));

    auto first = run.start();
    ASSERT_TRUE(run.waitForStarts(1));
    EXPECT_TRUE(QFileInfo(runtime.filePath("Pelloranti.lock")).isFile());
    EXPECT_TRUE(QFileInfo::exists(runtime.filePath("Pelloranti.socket")));
    first->kill();
    first->waitForFinished(5000);

    // Something else in the lock's place: the start goes on (as the first copy) and says so.
    ASSERT_TRUE(QFile::remove(runtime.filePath("Pelloranti.lock")));
    ASSERT_TRUE(runtime.mkdir("Pelloranti.lock"));
    auto second = run.start();
    ASSERT_TRUE(run.waitForStarts(2));
    EXPECT_EQ(run.logLines()
                  .filter(QRegularExpression("^TSingleInstance:Cannot lock .*"
                                             "Pelloranti.lock: Is a directory$"))
                  .size(),
              1)
        << run.logLines().join('\n').toStdString();
    second->kill();
    second->waitForFinished(5000);
}

// The set-up of the shared store, as an IT person runs it on one counter: it needs the database
// named in the ini file, imports recipe.db once, and a second run adds nothing.
TEST(SharedStoreCommand, SetsUpTheNamedDatabaseAndImportsRecipeDbOnce)
{
    TTestWorkFolder work;
    const ProgramRun program(work);
    work.execSql(
        "INSERT INTO TRecipe(ReceiveDate, No, MessageId) VALUES('2026/06/01', 1, '<1@x>')");
    auto [code, output] = program.run({"--setup-shared-store"});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(output.contains("Driver=postgresql")) << output.toStdString();

    TPostgresServer *server = nullptr;
    ASSIGN_POSTGRES_OR_SKIP(server);
    QFile ini(work.filePath("Pelloranti.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[Database]\nDriver=postgresql\nConnection="
               + server->connectionString(server->createDatabase()) + "\n")
                  .toUtf8());
    ini.close();
    for (const char *imported : {"処方箋:1件", "処方箋:0件"}) {
        std::tie(code, output) = program.run({"--setup-shared-store"});
        EXPECT_EQ(code, 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QString::fromUtf8(imported))) << output.toStdString();
    }
}
