// The page viewer with large scans: selecting a row whose page 1 is an A4 page scanned at
// 600 dpi (4960 x 7016 pixels, JPEG) until the picture is painted, beside a full-size decode of
// the same file measured in the same run ("x_full_decode" is the ratio of the mean times), and
// the memory of the process while rows are selected one after the other.

#include "MainWindowFixture.h"
#include "RecipeImage.h"
#include "UCmnFunc.h"
#include "UGridDataList.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int ScanWidth = 4960;
constexpr int ScanHeight = 7016;
constexpr int RowCount = 4;

// A scanned form: paper with a faint grain, a frame, ruled fields and lines of text.
QByteArray scanJpeg()
{
    QImage scan(ScanWidth, ScanHeight, QImage::Format_RGB32);
    scan.fill(QColor(0xf6, 0xf4, 0xee));
    {
        QPainter painter(&scan);
        painter.setPen(QPen(Qt::black, 8));
        painter.drawRect(320, 800, 4320, 5840);
        QFont font = painter.font();
        font.setPixelSize(110);
        painter.setFont(font);
        for (int line = 0; line < 48; ++line) {
            const int y = 1000 + line * 115;
            painter.drawText(420, y,
                             QStringLiteral("Rp%1. 処方薬 %2 mg 1日%3回 食後 28日分 ")
                                 .arg(line)
                                 .arg(line * 5 + 10)
                                 .arg(line % 3 + 1));
            painter.drawLine(320, y + 20, 4640, y + 20);
        }
    }
    QRandomGenerator random(4711);
    for (int y = 0; y < ScanHeight; ++y) {
        auto *row = reinterpret_cast<QRgb *>(scan.scanLine(y));
        for (int x = 0; x < ScanWidth; x += 3) {
            const int grain = int(random.bounded(9)) - 4;
            const int grey = std::clamp(qGray(row[x]) + grain, 0, 255);
            row[x] = qRgb(grey, grey, grey);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scan.save(&buffer, "JPEG", 85);
    return bytes;
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// The window with RowCount rows, each with one large scan as its only page.
struct TViewerBench
{
    TMainWindowFixture Fixture;
    TfrmMain *Window = nullptr;
    TRecipeImage *Image = nullptr;
    QString PageFile;
    double FullDecodeSeconds = 0;
    int Next = 0;

    TViewerBench()
    {
        const QByteArray jpeg = scanJpeg();
        for (int i = 0; i < RowCount; ++i) {
            TSampleRecipe recipe;
            recipe.MessageId = QStringLiteral("<scan%1@bench>").arg(i);
            recipe.PageFiles = {{QStringLiteral("scan.jpg"), jpeg}};
            Fixture.addRecipe(recipe);
        }
        Window = &Fixture.start();
        Image = Fixture.find<TRecipeImage>(QStringLiteral("imgRecipe"));
        selectNext();
        PageFile = Image->FileName();
    }

    // Selects the next row and paints its picture.
    void selectNext()
    {
        TMyGrid &grid = TfrmMainInspector::grdData(*Window);
        grid.SetSelected(Next++ % RowCount);
        Window->grdDataSelChanged(&grid);
        Image->repaint();
    }

    // Removes the page files of every row, so the next selection writes them from recipe.db.
    void dropPageFiles()
    {
        for (int i = 0; i < RowCount; ++i)
            QDir(DmRecipe->GetImagePath(QStringLiteral("<scan%1@bench>").arg(i)))
                .removeRecursively();
    }
};

std::unique_ptr<TViewerBench> Bench;

double fullDecodeOnce()
{
    QElapsedTimer timer;
    timer.start();
    const QImage image = QImageReader(Bench->PageFile).read();
    benchmark::DoNotOptimize(image.constBits());
    if (image.width() != ScanWidth)
        qFatal("the full-size decode failed");
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_FullSizeDecode(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state)
        total += fullDecodeOnce();
    Bench->FullDecodeSeconds = total / double(state.iterations());
    state.counters["megapixels"] = ScanWidth * ScanHeight / 1e6;
    state.counters["file_MB"] = double(QFileInfo(Bench->PageFile).size()) / (1024 * 1024);
}

// Times selections until the picture is painted; AFirstTime writes the page files from recipe.db
// before each, as for the first selection of a row in a run.
void timeSelections(benchmark::State &state, bool AFirstTime)
{
    QElapsedTimer timer;
    double total = 0;
    for (auto _ : state) {
        if (AFirstTime) {
            state.PauseTiming();
            Bench->dropPageFiles();
            state.ResumeTiming();
        }
        timer.start();
        Bench->selectNext();
        total += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["x_full_decode"] = total / double(state.iterations()) / Bench->FullDecodeSeconds;
    state.counters["decoded_width"] = Bench->Image->DecodedSize().width();
}

// Selecting a row whose page files are in the work folder (the row was shown before in the run).
void BM_SelectRowUntilShown(benchmark::State &state)
{
    timeSelections(state, false);
}

// The first selection of a row in a run: its page file is written from recipe.db first.
void BM_SelectRowFirstTimeUntilShown(benchmark::State &state)
{
    timeSelections(state, true);
}

// Resident memory over many selections: what the first rounds settle at, and the growth after.
void BM_ResidentMemoryOverSelections(benchmark::State &state)
{
    const int selections = int(state.range(0));
    long settled = 0;
    long last = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4 * RowCount; ++i)
            Bench->selectNext();
        settled = residentKb();
        for (int i = 0; i < selections; ++i)
            Bench->selectNext();
        last = residentKb();
    }
    state.counters["rss_settled_MB"] = settled / 1024.0;
    state.counters["rss_growth_MB"] = (last - settled) / 1024.0;
}

BENCHMARK(BM_FullSizeDecode)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_SelectRowUntilShown)->Unit(benchmark::kMillisecond)->Iterations(24);
BENCHMARK(BM_SelectRowFirstTimeUntilShown)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_ResidentMemoryOverSelections)->Unit(benchmark::kMillisecond)->Arg(120)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitResources();
    // A full-size 600 dpi page is above Qt's default 128 MB image limit; the comparison needs it.
    QImageReader::setAllocationLimit(0);
    benchmark::Initialize(&argc, argv);
    Bench = std::make_unique<TViewerBench>();
    benchmark::RunSpecifiedBenchmarks();
    Bench.reset();
    benchmark::Shutdown();
    return 0;
}
