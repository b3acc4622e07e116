#include "TestWorkFolder.h"
#include "UCmnFunc.h"

#include <QDir>
#include <QFile>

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
