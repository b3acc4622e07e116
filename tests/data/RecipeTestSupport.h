#pragma once

#include "SharedStoreTest.h"
#include "TestWorkFolder.h"
#include "UDmRecipe.h"
#include "UGridDataList.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using TFiles = std::vector<std::pair<QString, QByteArray>>;

// Writes files into a folder, creating it.
inline void WriteFiles(const QString &folder, const TFiles &files)
{
    QDir().mkpath(folder);
    for (const auto &[name, bytes] : files) {
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << (folder + name).toStdString();
        file.write(bytes);
    }
}

// A working folder with recipe.db, the data module on it and an empty list.
class TRecipeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppConfig = TAppConfig();
        AppConfig.ImageSpinFlag = QStringLiteral("2");
        PrepareStore();
        if (HasFatalFailure() || IsSkipped())
            return;
        FDm = std::make_unique<TDmRecipe>();
    }
    // Runs before the data module is made: where a test points it at another store.
    virtual void PrepareStore() { }
    void TearDown() override { FDm.reset(); }

    // The values of the first column of a query, rows joined by "|".
    static QString Column(const QString &sql)
    {
        QSqlQuery q(DmRecipe->ConSQLite());
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        QStringList values;
        while (q.next())
            values << q.value(0).toString();
        return values.join(QLatin1Char('|'));
    }

    // Stores a prescription whose folder holds the given page files; returns its No.
    int Receive(const QString &date, const QString &msgId, const TFiles &pages,
                const QString &time = QStringLiteral("09:05:33"))
    {
        WriteFiles(DmRecipe->GetImagePath(msgId), pages);
        return FList.InsertRecipe(date, time, QStringLiteral("病院") + msgId, TArrivalTimeFlag::Now,
                                  int(pages.size()), TGenericFlag::Wanted, TPrintFlag::NotPrinted,
                                  TStatusFlag::Unprocessed, msgId);
    }

    // The lines of the data module's own failures, in order.
    QStringList FailureLines() const
    {
        QStringList lines;
        for (const QString &line : FWork.logLines()) {
            if (line.startsWith(QStringLiteral("TDmRecipe.")))
                lines << line;
        }
        return lines;
    }

    TTestWorkFolder FWork;
    std::unique_ptr<TDmRecipe> FDm;
    TGridDataList FList;
};
