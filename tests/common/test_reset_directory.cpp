#include "TestWorkFolder.h"
#include "UCmnFunc.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(ResetDirectory, RemovesNestedFoldersAndCreatesAnAbsentOne)
{
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    const QString root = work.filePath(QStringLiteral("images"));
    QDir().mkpath(root + QStringLiteral("/a/b/c"));
    for (const char *name : {"/top.jpg", "/.hidden", "/a/one.png", "/a/b/c/deep.tif"}) {
        QFile f(root + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    ResetDirectory(root);
    EXPECT_FALSE(QFileInfo::exists(root));

    ResetDirectory(root + QStringLiteral("/x/y"));
    EXPECT_TRUE(QDir(root + QStringLiteral("/x/y")).exists());
    EXPECT_TRUE(QDir(root + QStringLiteral("/x/y")).isEmpty());

    EXPECT_NO_THROW(ResetDirectory(QString()));
}

namespace {

// The message of the EAppError AAction(APath) throws; empty when it throws none.
QString refusal(void (*AAction)(const QString &), const QString &APath)
{
    try {
        AAction(APath);
    } catch (const EAppError &e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST(OwnFolder, IsMadePrivateAndAForeignOneIsRefusedUntouched)
{
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    const QString target = work.filePath(QStringLiteral("target"));
    QDir().mkpath(target);
    QFile(target + QStringLiteral("/keep.png")).open(QIODevice::WriteOnly);
    const QString path = work.filePath(QStringLiteral("folder"));
    const QString shown = QDir::toNativeSeparators(path);
    struct TCase
    {
        const char *Name;
        std::function<bool()> Prepare; // false: cannot be made here
        QString Refusal; // empty: made the user's own, mode 0700
    };
    const QList<TCase> cases = {
        {"absent", [] { return true; }, {}},
        {"open to others",
         [&] { return QDir().mkdir(path) && ::chmod(QFile::encodeName(path), 0777) == 0; },
         {}},
        {"symbolic link", [&] { return QFile::link(target, path); },
         QStringLiteral("Refused to use %1 is a symbolic link").arg(shown)},
        {"file", [&] { return QFile(path).open(QIODevice::WriteOnly); },
         QStringLiteral("Refused to use %1 is not a folder").arg(shown)},
        {"another user's",
         [&] { return QDir().mkdir(path) && ::chown(QFile::encodeName(path), 65534, 65534) == 0; },
         QStringLiteral("Refused to use %1 belongs to another user").arg(shown)},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(path);
        QDir(path).removeRecursively();
        if (!c.Prepare()) {
            EXPECT_NE(::geteuid(), 0u) << "only chown may fail, and only without root";
            continue;
        }
        EXPECT_EQ(refusal(MakeOwnFolder, path), c.Refusal);
        if (c.Refusal.isEmpty()) {
            struct stat info = {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
        EXPECT_EQ(refusal(ResetDirectory, path), c.Refusal);
        EXPECT_EQ(QFileInfo::exists(path), !c.Refusal.isEmpty());
        EXPECT_TRUE(QFile::exists(target + QStringLiteral("/keep.png")));
    }
}
