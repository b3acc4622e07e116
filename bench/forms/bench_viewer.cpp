// The page viewer with large scans, each page drawn in the page drawing process ("helper") and,
// side by side in the same run, in the window's own process as the program did before it had
// one ("in_process"; "x_in_process" on a helper row is the ratio of the mean times):
//  - selecting a row whose page 1 is an A4 page scanned at 600 dpi (4960 x 7016 pixels, JPEG)
//    until the picture is painted, beside a full-size decode of the same file measured in the
//    same run ("x_full_decode" is the ratio of the mean times); the same for an A4 page at
//    300 dpi; and the memory of the process while rows are selected one after the other;
//  - the same for a scanner's PDF of 10 A4 pages at 300 dpi: selecting its row until page 1 is
//    painted and paging to the next page, beside drawing page 1 at full resolution
//    ("x_full_render").

#include "BuildPageHelper.h"
#include "MainWindowFixture.h"
#include "PageDrawer.h"
#include "PageFile.h"
#include "RecipeImage.h"
#include "Resources.h"
#include "UGridDataList.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int ScanWidth = 4960;
constexpr int ScanHeight = 7016;
const QSize Scan300Pixels(2480, 3508); // A4 at 300 dpi
constexpr int RowCount = 4;
constexpr int PdfPages = 10;
const QSize PdfPagePixels(2480, 3508); // A4 at 300 dpi

// A scanned form: paper with a faint grain, a frame, ruled fields and lines of text.
QImage scanImage()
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
    return scan;
}

QByteArray scanJpeg(const QImage &AScan)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    AScan.save(&buffer, "JPEG", 85);
    return bytes;
}

// A scanner's PDF: PdfPages A4 pages, each one 300 dpi picture of the form with its number.
QByteArray scanPdf(const QImage &AScan)
{
    const QImage page300 =
        AScan.scaled(PdfPagePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF());
    writer.setResolution(300);
    QPainter painter(&writer);
    for (int page = 1; page <= PdfPages; ++page) {
        if (page > 1)
            writer.newPage();
        QImage numbered = page300;
        QPainter(&numbered).drawText(200, 3300, QStringLiteral("%1 / %2").arg(page).arg(PdfPages));
        painter.drawImage(QRect(QPoint(0, 0), PdfPagePixels), numbered);
    }
    painter.end();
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
    QString PdfFile;
    double FullDecodeSeconds = 0;
    double PdfFullRenderSeconds = 0;
    int Next = 0;
    int NextPdf = 0;

    TViewerBench()
    {
        const QImage scan = scanImage();
        const QByteArray jpeg = scanJpeg(scan);
        const QByteArray jpeg300 =
            scanJpeg(scan.scaled(Scan300Pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const QByteArray pdf = scanPdf(scan);
        for (int i = 0; i < RowCount; ++i) {
            TSampleRecipe recipe;
            recipe.MessageId = QStringLiteral("<scan%1@bench>").arg(i);
            recipe.PageFiles = {{QStringLiteral("scan.jpg"), jpeg}};
            Fixture.addRecipe(recipe);
            recipe.MessageId = QStringLiteral("<scan300-%1@bench>").arg(i);
            recipe.PageFiles = {{QStringLiteral("scan300.jpg"), jpeg300}};
            Fixture.addRecipe(recipe);
            recipe.MessageId = QStringLiteral("<pdf%1@bench>").arg(i);
            recipe.PageFiles = {{QStringLiteral("scan.pdf"), pdf}};
            Fixture.addRecipe(recipe);
        }
        Window = &Fixture.start();
        Image = Fixture.find<TRecipeImage>(QStringLiteral("imgRecipe"));
        selectNextPdf();
        PdfFile = Image->FileName();
        selectNext();
        PageFile = Image->FileName();
    }

    // Paints the picture once the page drawing process has answered.
    void paintWhenDrawn()
    {
        while (TfrmMainInspector::ViewerBusy(*Window))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        Image->repaint();
    }

    void select(const QString &AMessageId)
    {
        TMyGrid &grid = TfrmMainInspector::grdData(*Window);
        grid.SetSelected(TfrmMainInspector::FGridDataList(*Window).IndexOfMessageId(AMessageId));
        Window->grdDataSelChanged(&grid);
        paintWhenDrawn();
    }

    // Selects the next row with a 600 dpi JPEG scan and paints its picture.
    void selectNext() { select(QStringLiteral("<scan%1@bench>").arg(Next++ % RowCount)); }
    // The same with a 300 dpi scan.
    void selectNext300() { select(QStringLiteral("<scan300-%1@bench>").arg(Next++ % RowCount)); }
    // Selects the next row with the PDF and paints its page 1.
    void selectNextPdf() { select(QStringLiteral("<pdf%1@bench>").arg(NextPdf++ % RowCount)); }
    // Shows and paints the next page, as the button does.
    void nextPage()
    {
        Fixture.find<QPushButton>(QStringLiteral("次のページ"))->click();
        paintWhenDrawn();
    }

    // Removes the page files of every row, so the next selection writes them from recipe.db.
    void dropPageFiles()
    {
        for (int i = 0; i < RowCount; ++i)
            QDir(DmRecipe->GetImagePath(QStringLiteral("<scan%1@bench>").arg(i)))
                .removeRecursively();
    }

    // Mean seconds of the in-process run of each benchmark, for the ratio of its helper run.
    std::map<std::string, double> InProcessSeconds;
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

// Where pages are drawn in a run: state.range(0) is 0 for the window's own process, 1 for the
// page drawing process.
bool inProcess(const benchmark::State &state)
{
    return state.range(0) == 0;
}

// Draws pages where the run says, from the next selection on; names the run.
void drawPagesFor(benchmark::State &state)
{
    TPageDrawer::SetInProcess(inProcess(state));
    state.SetLabel(inProcess(state) ? "in_process" : "helper");
}

// Keeps the mean of an in-process run, and gives a helper run its ratio to it.
void compareWithInProcess(benchmark::State &state, const std::string &AName, double AMeanSeconds)
{
    if (inProcess(state))
        Bench->InProcessSeconds[AName] = AMeanSeconds;
    else if (const auto kept = Bench->InProcessSeconds.find(AName);
             kept != Bench->InProcessSeconds.end())
        state.counters["x_in_process"] = AMeanSeconds / kept->second;
}

// Times AStep, which ends once the picture is painted; ABefore runs untimed before each.
double timeSteps(benchmark::State &state, const std::function<void()> &AStep,
                 const std::function<void()> &ABefore = {})
{
    QElapsedTimer timer;
    double total = 0;
    for (auto _ : state) {
        if (ABefore) {
            state.PauseTiming();
            ABefore();
            state.ResumeTiming();
        }
        timer.start();
        AStep();
        total += double(timer.nsecsElapsed()) / 1e9;
    }
    return total / double(state.iterations());
}

// Selecting a row whose page files are in the work folder (the row was shown before in the run).
void BM_SelectRowUntilShown(benchmark::State &state)
{
    drawPagesFor(state);
    const double mean = timeSteps(state, [] { Bench->selectNext(); });
    compareWithInProcess(state, "select600", mean);
    state.counters["x_full_decode"] = mean / Bench->FullDecodeSeconds;
    state.counters["decoded_width"] = Bench->Image->DecodedSize().width();
}

// The first selection of a row in a run: its page file is written from recipe.db first.
void BM_SelectRowFirstTimeUntilShown(benchmark::State &state)
{
    drawPagesFor(state);
    const double mean = timeSteps(
        state, [] { Bench->selectNext(); }, [] { Bench->dropPageFiles(); });
    compareWithInProcess(state, "first600", mean);
    state.counters["x_full_decode"] = mean / Bench->FullDecodeSeconds;
}

// An A4 page scanned at 300 dpi.
void BM_Select300DpiRowUntilShown(benchmark::State &state)
{
    drawPagesFor(state);
    const double mean = timeSteps(state, [] { Bench->selectNext300(); });
    compareWithInProcess(state, "select300", mean);
}

// Resident memory over many selections: what the first rounds settle at, and the growth after.
void BM_ResidentMemoryOverSelections(benchmark::State &state)
{
    drawPagesFor(state);
    const int selections = int(state.range(1));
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

void BM_PdfPageFullResolution(benchmark::State &state)
{
    TPageFile file(Bench->PdfFile);
    double total = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        const QImage page = file.Render(0, PdfPagePixels);
        benchmark::DoNotOptimize(page.constBits());
        total += double(timer.nsecsElapsed()) / 1e9;
        if (page.size() != PdfPagePixels || file.IsPlaceholder(0))
            qFatal("the full-resolution drawing failed");
    }
    Bench->PdfFullRenderSeconds = total / double(state.iterations());
    state.counters["pages"] = file.PageCount();
    state.counters["file_MB"] = double(QFileInfo(Bench->PdfFile).size()) / (1024 * 1024);
}

void BM_PdfSelectRowUntilShown(benchmark::State &state)
{
    drawPagesFor(state);
    const double mean = timeSteps(state, [] { Bench->selectNextPdf(); });
    compareWithInProcess(state, "pdf_select", mean);
    state.counters["x_full_render"] = mean / Bench->PdfFullRenderSeconds;
    state.counters["drawn_width"] = Bench->Image->DecodedSize().width();
}

// Paging through the PDF: each step shows and paints the next page; after the last page the
// row is selected again, outside the timing.
void BM_PdfNextPage(benchmark::State &state)
{
    drawPagesFor(state);
    int page = PdfPages;
    const double mean = timeSteps(
        state,
        [&page] {
            Bench->nextPage();
            ++page;
        },
        [&page] {
            if (page == PdfPages) {
                Bench->selectNextPdf();
                page = 1;
            }
        });
    compareWithInProcess(state, "pdf_next", mean);
    state.counters["x_full_render"] = mean / Bench->PdfFullRenderSeconds;
}

// Each in the window's own process first, then in the page drawing process.
BENCHMARK(BM_FullSizeDecode)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_SelectRowUntilShown)->Unit(benchmark::kMillisecond)->Iterations(24)->Arg(0)->Arg(1);
BENCHMARK(BM_SelectRowFirstTimeUntilShown)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_Select300DpiRowUntilShown)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(24)
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_ResidentMemoryOverSelections)
    ->Unit(benchmark::kMillisecond)
    ->Args({1, 120})
    ->Iterations(1);
BENCHMARK(BM_PdfPageFullResolution)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_PdfSelectRowUntilShown)->Unit(benchmark::kMillisecond)->Iterations(16)->Arg(0)->Arg(1);
BENCHMARK(BM_PdfNextPage)->Unit(benchmark::kMillisecond)->Iterations(18)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitResources();
    UseBuildPageHelper();
    // A full-size 600 dpi page is above Qt's default 128 MB image limit; the comparison needs it.
    QImageReader::setAllocationLimit(0);
    benchmark::Initialize(&argc, argv);
    Bench = std::make_unique<TViewerBench>();
    benchmark::RunSpecifiedBenchmarks();
    Bench.reset();
    benchmark::Shutdown();
    return 0;
}
