#include "StartUp.h"

#include "PageHelper.h"
#include "PageLimits.h"
#include "Resources.h"
#include "SharedStoreCommand.h"
#include "SingleInstance.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"
#include "UFrmMain.h"
#include "UFrmSetting.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QImageReader>

#include <memory>

namespace {

void applyStyleSheet(QApplication &app)
{
    QFile style(QStringLiteral(":/style/MyStyle.qss"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));
}

} // namespace

int RunPelloranti(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], SetupSharedStoreOption) == 0)
        return RunSharedStoreSetup(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelloranti"));
    // Lets the desktop match the windows with the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.pelloranti.Pelloranti"));

    TSingleInstance instance(QStringLiteral("Pelloranti"));
    if (instance.tryAcquire() == TSingleInstance::TLockResult::HeldByOther) {
        instance.notifyRunningInstance();
        return 0;
    }

    DeleteOldLogs();
    WriteLog(QStringLiteral("【開始】鶴亀丸 受信アプリ Ver.1.00.07"));
    // The start goes on, but a second copy could now run beside this one: say so.
    if (!instance.problem().isEmpty())
        WriteLog(QStringLiteral("TSingleInstance:") + instance.problem());
    InitResources();
    // A drawing process waits for the first page; one that cannot be started is logged now.
    TPageHelperLease::Warm();
    applyStyleSheet(app);
    QApplication::setWindowIcon(ApplicationIcon());
    // One CJK face for every window, where it is installed.
    if (QFontDatabase::hasFamily(QStringLiteral("Noto Sans CJK JP")))
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 9));
    // A colour A4 scan at 600 dpi decodes to about 140 MB, beyond Qt's default limit; pictures
    // declaring more than a page needs are refused before decoding (PageFile).
    QImageReader::setAllocationLimit(PageLimits::ImageAllocationLimitMb);

    {
        TDmRecipe dmRecipe;
        auto mainWindow = std::make_unique<TfrmMain>();
        auto settingWindow = std::make_unique<TfrmSetting>(mainWindow.get());
        instance.setActivationTarget(mainWindow.get());

        mainWindow->show();
        app.exec();
        // The end line comes when the loop has ended; what the windows and then the data module
        // log as they go (a work folder that cannot be reset) follows it.
        WriteLog(QStringLiteral("【終了】"));
    }
    return 0;
}
