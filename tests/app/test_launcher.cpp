// The installed launcher's first start, with a stand-in in the program's place.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Opens recipe.db as the program does, gives the other start time to finish, and says which
// file it holds open.
const char *const StandIn = "#!/bin/sh\n"
                            "exec 3<recipe.db || exit 3\n"
                            "sleep 0.2\n"
                            "stat -L -c %i /proc/self/fd/3\n";

// The launcher as the build configured it, laid out in a folder of the test as it is
// installed: the launcher finds the schema, the chime and the program from where it lies.
class TInstalledLauncher
{
public:
    TInstalledLauncher()
    {
        QFile configured(QStringLiteral(PELLORANTI_LAUNCHER));
        EXPECT_TRUE(configured.open(QIODevice::ReadOnly)) << PELLORANTI_LAUNCHER;
        const QString text = QString::fromUtf8(configured.readAll());
        const auto relative = [&text](const char *AName) {
            return QRegularExpression(QStringLiteral("\\n%1=\\$here/'([^']*)'").arg(AName))
                .match(text)
                .captured(1);
        };
        const QDir bin(FRoot.filePath(QStringLiteral("bin")));
        const QDir share(bin.filePath(relative("share")));
        const QString program = QDir::cleanPath(bin.filePath(relative("program")));
        for (const QString &folder : {bin.path(), share.path(), QFileInfo(program).path()})
            QDir().mkpath(folder);
        const QString resources = QStringLiteral(PELLORANTI_SOURCE_DIR "/resources/");
        QFile::copy(resources + QStringLiteral("recipe.sql"), share.filePath("recipe.sql"));
        QFile::copy(resources + QStringLiteral("recv_mail.wav"), share.filePath("recv_mail.wav"));
        FLauncher = bin.filePath(QStringLiteral("pelloranti"));
        writeProgram(FLauncher, text.toUtf8());
        writeProgram(program, StandIn);
    }

    // A start for a user whose data folder lies under ADataHome.
    std::unique_ptr<QProcess> start(const QString &ADataHome) const
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), ADataHome);
        p->setProcessEnvironment(env);
        p->start(FLauncher, {});
        return p;
    }

    QString path(const QString &AName) const { return FRoot.filePath(AName); }

private:
    static void writeProgram(const QString &APath, const QByteArray &AText)
    {
        QFile file(APath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << APath.toStdString();
        file.write(AText);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                            | QFileDevice::ExeOwner);
    }

    QTemporaryDir FRoot;
    QString FLauncher;
};

} // namespace

// Two first starts at once (two clicks on the menu entry) each build a database; one of them
// is put in place, and both programs open that one, not each its own.
TEST(Launcher, TwoFirstStartsAtOnceMakeOneDatabaseAndBothOpenIt)
{
    const TInstalledLauncher installed;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const QString home = installed.path(QStringLiteral("home%1").arg(round));
        const auto first = installed.start(home);
        const auto second = installed.start(home);
        QString opened; // the files the two programs hold
        for (QProcess *p : {first.get(), second.get()}) {
            ASSERT_TRUE(p->waitForFinished(10000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
            opened += QString::fromLatin1(p->readAllStandardOutput()).simplified() + ' ';
        }
        const QDir data(home + QStringLiteral("/Pelloranti"));
        EXPECT_EQ(data.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
                  "recipe.db recv_mail.wav"); // no database left aside
        QProcess inode;
        inode.start(QStringLiteral("stat"),
                    {QStringLiteral("-c"), QStringLiteral("%i"), data.filePath("recipe.db")});
        ASSERT_TRUE(inode.waitForFinished(5000));
        const QString placed = QString::fromLatin1(inode.readAllStandardOutput()).trimmed();
        EXPECT_EQ(opened.toStdString(), (placed + ' ' + placed + ' ').toStdString());
    }
}
