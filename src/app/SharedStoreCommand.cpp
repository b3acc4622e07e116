/*
 * Runs the set-up of the shared store as one straight sequence inside a single try block: read the
 * ini file, insist on the PostgreSQL driver, import, report the counts. A std::exception raised at
 * any of these steps skips the rest and ends in the one catch, which reports its text and returns
 * 1. Both outcomes go through say, so the log and the console get the same words.
 */
#include "SharedStoreCommand.h"

#include "AppError.h"
#include "PlainIniFormat.h"
#include "SharedStoreSetup.h"
#include "StoreSettings.h"
#include "UCmnLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstdio>

namespace {

void say(FILE *AStream, const QString &AText)
{
    WriteLog(QStringLiteral("【共有データベース準備】:") + AText);
    std::fprintf(AStream, "%s\n", AText.toLocal8Bit().constData());
}

} // namespace

int RunSharedStoreSetup(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    const QString folder = QDir::currentPath() + QLatin1Char('/');
    try {
        const QSettings ini(folder + QStringLiteral("Pelloranti.ini"), PlainIniFormat());
        const TStoreSettings settings = ReadStoreSettings(ini);
        // Checked before SetUpSharedStore is called, so that with another driver nothing is set up
        // or imported.
        if (settings.Driver != TStoreDriver::PostgreSql)
            throw EAppError(QStringLiteral(
                "Pelloranti.ini の [Database] に Driver=postgresql と Connection= がありません"));
        const TSharedStoreImport done = SetUpSharedStore(
            settings.Connection, folder + QStringLiteral("recipe.db"), settings.Counter);
        say(stdout,
            QStringLiteral("共有データベースの準備が終わりました。取り込んだ処方箋:%1件 "
                           "ページ:%2枚 送信者:%3件 設定:%4")
                .arg(done.Recipes)
                .arg(done.Pages)
                .arg(done.Senders)
                .arg(done.Settings ? QStringLiteral("取込") : QStringLiteral("なし")));
        return 0;
    } catch (const std::exception &e) {
        say(stderr,
            QStringLiteral("共有データベースを準備できませんでした:")
                + QString::fromUtf8(e.what()));
        return 1;
    }
}
