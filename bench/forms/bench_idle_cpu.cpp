// What the window costs at rest: the process's CPU time over a fixed wall time, as a share of
// one core, in four states of the viewer: rows listed with no page, a page shown, one mark
// blinking, both marks blinking. The page is an A4 scan at 300 dpi. Seconds per state:
// first argument (default 10).

#include "BuildPageHelper.h"
#include "MainWindowFixture.h"
#include "Resources.h"
#include "UGridDataList.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QByteArray scanJpeg()
{
    QImage scan(2480, 3508, QImage::Format_RGB32);
    scan.fill(QColor(0xf6, 0xf4, 0xee));
    QPainter painter(&scan);
    QFont font = painter.font();
    font.setPixelSize(60);
    painter.setFont(font);
    for (int line = 0; line < 40; ++line)
        painter.drawText(200, 400 + line * 70,
                         QStringLiteral("Rp%1. 処方薬 10 mg 1日3回").arg(line));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scan.save(&buffer, "JPEG", 85);
    return bytes;
}

// Share of one core the process used while the event loop ran for ASeconds.
double coreShare(double ASeconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(ASeconds * 1000), &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    const double before = cpuSeconds();
    wall.start();
    loop.exec();
    return (cpuSeconds() - before) / (wall.nsecsElapsed() / 1e9) * 100;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UseBuildPageHelper();
    InitResources();
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    TMainWindowFixture fixture;
    const QByteArray page = scanJpeg();
    const struct
    {
        const char *state;
        const char *id;
        bool withPage;
        const char *generic;
        const char *status;
    } states[] = {{"idle with rows, no page", "<idle@bench>", false, "0", "0"},
                  {"a page shown", "<page@bench>", true, "0", "0"},
                  {"one mark blinking", "<one@bench>", true, "1", "0"},
                  {"both marks blinking", "<both@bench>", true, "1", "2"}};
    for (const auto &s : states) {
        TSampleRecipe recipe;
        recipe.MessageId = QString::fromLatin1(s.id);
        recipe.GenericFlag = QString::fromLatin1(s.generic);
        recipe.StatusFlag = QString::fromLatin1(s.status);
        if (s.withPage)
            recipe.PageFiles = {{QStringLiteral("scan.jpg"), page}};
        else
            recipe.Pages.clear();
        fixture.addRecipe(recipe);
    }
    TfrmMain &window = fixture.start();
    window.resize(1280, 900);
    TMyGrid &grid = TfrmMainInspector::grdData(window);
    const TGridDataList &list = TfrmMainInspector::FGridDataList(window);

    std::printf("CPU time as a share of one core over %.0f s of wall time (%s platform)\n", seconds,
                qPrintable(QGuiApplication::platformName()));
    for (const auto &s : states) {
        grid.SetSelected(list.IndexOfMessageId(QString::fromLatin1(s.id)));
        window.grdDataSelChanged(&grid);
        coreShare(1.0); // let the first paint and decode pass
        std::printf("  %-24s %6.2f %%\n", s.state, coreShare(seconds));
    }
    fixture.stop();
    return 0;
}
