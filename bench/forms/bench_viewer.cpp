// The page viewer with large scans: selecting a row whose page 1 is an A4 page scanned at
// 600 dpi (4960 x 7016 pixels, JPEG) until the picture is painted, beside a full-size decode of
// the same file measured in the same run ("x_full_decode" is the ratio of the mean times), and
// the memory of the process while rows are selected one after the other.
// The same for a scanner's PDF of 10 A4 pages at 300 dpi: selecting its row until page 1 is
// painted and paging to the next page, beside drawing page 1 at full resolution
// ("x_full_render").

#include "MainWindowFixture.h"
#include "PageFile.h"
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
#include <QPdfWriter>
#include <QPushButton>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int ScanWidth = 4960;
constexpr int ScanHeight = 7016;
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
        const QByteArray pdf = scanPdf(scan);
        for (int i = 0; i < RowCount; ++i) {
            TSampleRecipe recipe;
            recipe.MessageId = QStringLiteral("<scan%1@bench>").arg(i);
            recipe.PageFiles = {{QStringLiteral("scan.jpg"), jpeg}};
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

    void select(const QString &AMessageId)
    {
        TMyGrid &grid = TfrmMainInspector::grdData(*Window);
        grid.SetSelected(TfrmMainInspector::FGridDataList(*Window).IndexOfMessageId(AMessageId));
        Window->grdDataSelChanged(&grid);
        Image->repaint();
    }

    // Selects the next row with a JPEG scan and paints its picture.
    void selectNext() { select(QStringLiteral("<scan%1@bench>").arg(Next++ % RowCount)); }
    // Selects the next row with the PDF and paints its page 1.
    void selectNextPdf() { select(QStringLiteral("<pdf%1@bench>").arg(NextPdf++ % RowCount)); }
    // Shows and paints the next page, as the button does.
    void nextPage()
    {
        Fixture.find<QPushButton>(QStringLiteral("次のページ"))->click();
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
    QElapsedTimer timer;
    double total = 0;
    for (auto _ : state) {
        timer.start();
        Bench->selectNextPdf();
        total += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["x_full_render"] =
        total / double(state.iterations()) / Bench->PdfFullRenderSeconds;
    state.counters["drawn_width"] = Bench->Image->DecodedSize().width();
}

// Paging through the PDF: each step shows and paints the next page; after the last page the
// row is selected again, outside the timing.
void BM_PdfNextPage(benchmark::State &state)
{
    QElapsedTimer timer;
    double total = 0;
    int page = PdfPages;
    for (auto _ : state) {
        if (page == PdfPages) {
            state.PauseTiming();
            Bench->selectNextPdf();
            page = 1;
            state.ResumeTiming();
        }
        timer.start();
        Bench->nextPage();
        ++page;
        total += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["x_full_render"] =
        total / double(state.iterations()) / Bench->PdfFullRenderSeconds;
}

BENCHMARK(BM_FullSizeDecode)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_SelectRowUntilShown)->Unit(benchmark::kMillisecond)->Iterations(24);
BENCHMARK(BM_SelectRowFirstTimeUntilShown)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_ResidentMemoryOverSelections)->Unit(benchmark::kMillisecond)->Arg(120)->Iterations(1);
BENCHMARK(BM_PdfPageFullResolution)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_PdfSelectRowUntilShown)->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_PdfNextPage)->Unit(benchmark::kMillisecond)->Iterations(18);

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
