// The main window's list with 100,000 rows of today: a header click (sort and refresh) and a
// status filter switch (reload from the database), each timed from the click to the grid's
// finished repaint. Beside each, the list model alone doing the same sort or load on the same
// rows in the same run; "x_model" is the ratio of the two, so a value near 1 means the window
// adds little beyond the sort or load itself. "cells_asked" counts the cell values the grid
// asked for in one repaint: only the visible cells, whatever the row count.

#include "MyGrid.h"
#include "TestWorkFolder.h"
#include "UDmRecipe.h"
#include "UFrmMain.h"
#include "UGridDataList.h"

#include <QApplication>
#include <QDate>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int RowCount = 100000;
constexpr int HospitalColumn = 2;

// Rows of today, numbered 1.., with varied names and flags; a quarter of them unprocessed.
const char *const FillRows = R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ROWCOUNT - 1)
INSERT INTO TRecipe
SELECT 'TODAY', i + 1,
       printf('%02d:%02d:%02d', (i * 7) % 24, (i * 13) % 60, (i * 17) % 60),
       '医療法人 ' || ((i * 7919) % 997) || ' 病院',
       CAST(i % 3 AS TEXT), (i * 31) % 9 + 1, CASE WHEN i % 4 = 0 THEN '1' ELSE '' END,
       CAST(i % 2 AS TEXT), CAST(i % 4 AS TEXT), '0',
       '<' || i || '.' || ((i * 104729) % 1000003) || '@mail.example.jp>'
FROM n
)";
const char *const Settings = R"(
INSERT INTO XConfig VALUES ('rx@localhost', 'localhost', '1', 110, 'rx', 'secret', '0', 0, 0,
                            '0', '', '0', '0', '0', 0)
)";

QString Today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"));
}

// A working folder with the rows, the data module and the shown main window.
class TBenchWindow
{
public:
    TBenchWindow()
    {
        FWork.execSql(QString::fromUtf8(FillRows)
                          .replace(QStringLiteral("ROWCOUNT"), QString::number(RowCount))
                          .replace(QStringLiteral("TODAY"), Today()));
        FWork.execSql(QString::fromUtf8(Settings));
        FDm = std::make_unique<TDmRecipe>();
        FMain = std::make_unique<TfrmMain>();
        FMain->show();
        // The first show, which loads today's rows, runs once the window is on screen.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        Grid = FMain->findChild<TMyGrid *>(QStringLiteral("grdData"));
        if (!Grid || Grid->RowCount() != RowCount) {
            fprintf(stderr, "the window did not load %d rows\n", RowCount);
            std::abort();
        }
        // Counts the cells the grid asks for, passing each question on.
        auto ask = Grid->OnGetValue;
        Grid->OnGetValue = [this, ask](int ACol, int ARow, QString &AValue) {
            ++CellsAsked;
            ask(ACol, ARow, AValue);
        };
    }

    template<class T>
    T *Find(const QString &name) const
    {
        return FMain->findChild<T *>(name);
    }

    TMyGrid *Grid = nullptr;
    long CellsAsked = 0;

private:
    TTestWorkFolder FWork; // outlives the window and the data module
    std::unique_ptr<TDmRecipe> FDm;
    std::unique_ptr<TfrmMain> FMain;
};

TBenchWindow *Window = nullptr;

// Mean seconds of a model-only run, by name, for the ratios of the window runs.
std::map<std::string, double> ModelSeconds;

// Times each round of fn (given the round's number) by hand; returns the mean seconds.
template<typename Fn>
double TimeRounds(benchmark::State &state, Fn fn)
{
    double seconds = 0;
    int round = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        fn(round++);
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(spent);
        seconds += spent;
    }
    return seconds / double(state.iterations());
}

// A click, then the header and the grid painted at once; against the model-only run named.
template<typename Click>
void ClickAndRepaint(benchmark::State &state, const char *model, Click click)
{
    const long before = Window->CellsAsked;
    const double seconds = TimeRounds(state, [&](int round) {
        click(round);
        Window->Grid->horizontalHeader()->viewport()->repaint();
        Window->Grid->viewport()->repaint();
    });
    state.counters["cells_asked"] =
        double(Window->CellsAsked - before) / double(state.iterations());
    if (ModelSeconds.count(model) != 0)
        state.counters["x_model"] = seconds / ModelSeconds[model];
}

void BM_HeaderClick(benchmark::State &state)
{
    QHeaderView *header = Window->Grid->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(HospitalColumn) + 10, header->height() / 2);
    ClickAndRepaint(state, "sort",
                    [&](int) { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at); });
}

void BM_FilterSwitch(benchmark::State &state)
{
    QPushButton *const buttons[] = {Window->Find<QPushButton>(QStringLiteral("未処理のみ表示")),
                                    Window->Find<QPushButton>(QStringLiteral("全表示"))};
    ClickAndRepaint(state, "load",
                    [&](int round) { QTest::mouseClick(buttons[round % 2], Qt::LeftButton); });
}

// The list model alone: the sorts the header clicks run, on the same rows.
void BM_ModelSort(benchmark::State &state)
{
    TGridDataList list;
    list.GetRecipe(Today(), Today(), {}, QStringLiteral("受信日時"), QStringLiteral("DESC"));
    ModelSeconds["sort"] = TimeRounds(state, [&](int round) {
        list.SortBy(QStringLiteral("病院名"),
                    round % 2 == 0 ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    });
}

// The list model alone: the loads the two status buttons run, alternately.
void BM_ModelLoad(benchmark::State &state)
{
    TGridDataList list;
    ModelSeconds["load"] = TimeRounds(state, [&](int round) {
        list.GetRecipe(Today(), Today(), round % 2 == 0 ? QStringLiteral("1") : QString(),
                       QStringLiteral("病院名"), QStringLiteral("ASC"));
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TBenchWindow window;
    Window = &window;
    // Model and window runs alternate, so each ratio compares runs made moments apart.
    const auto rounds = [](benchmark::internal::Benchmark *b) {
        b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
    };
    rounds(benchmark::RegisterBenchmark("BM_ModelSort", BM_ModelSort));
    rounds(benchmark::RegisterBenchmark("BM_HeaderClick", BM_HeaderClick));
    rounds(benchmark::RegisterBenchmark("BM_ModelLoad", BM_ModelLoad));
    rounds(benchmark::RegisterBenchmark("BM_FilterSwitch", BM_FilterSwitch));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Window = nullptr;
    return 0;
}
