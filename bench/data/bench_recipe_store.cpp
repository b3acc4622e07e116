// The list model over a large database and the storing of a received prescription.
// Load and sort times are also given as ratios to the sqlite3 shell running the same SELECT
// on the same file in the same run: "x_shell_cpu" compares processor time (the shell's as a
// child process), which holds steady on a busy machine; "x_shell_real" compares wall time.

#include "ProcessTimes.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"
#include "UGridDataList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int RowCount = 100000;
constexpr int PagesPerPrescription = 3;
constexpr qsizetype PageSize = 1024 * 1024;
const QString InsertDate = QStringLiteral("2099/01/01");
const QString PagesMessageId = QStringLiteral("<pages@bench.example>");

// The statement the list model runs for the default view (all rows, newest first).
const char *const ListSelect = "SELECT * FROM TRecipe WHERE 1 \nORDER BY ReceiveDate DESC, No DESC";

// Rows spread over a year, numbered within each day, with varied names and flags.
const char *const FillRows = R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ROWCOUNT - 1)
INSERT INTO TRecipe
SELECT strftime('%Y/%m/%d', '2015-01-01', '+' || (i % 365) || ' days'),
       i / 365 + 1,
       printf('%02d:%02d:%02d', (i * 7) % 24, (i * 13) % 60, (i * 17) % 60),
       '医療法人 ' || ((i * 7919) % 997) || ' 病院',
       CAST(i % 3 AS TEXT), (i * 31) % 9 + 1, CASE WHEN i % 4 = 0 THEN '1' ELSE '' END,
       CAST(i % 2 AS TEXT), CAST(i % 4 AS TEXT), CAST(i % 4 AS TEXT),
       '<' || i || '.' || ((i * 104729) % 1000003) || '@mail.example.jp>', '', '', ''
FROM n;
)";

// One run of the shell, measured first.
double ShellRealSeconds = 0;
double ShellCpuSeconds = 0;

class TBenchFolder
{
public:
    TBenchFolder()
    {
        QDir::setCurrent(FDir.path());
        qputenv("ALLUSERSPROFILE", FDir.filePath(QStringLiteral("profile")).toUtf8());
        SetLogFolderPath(FDir.filePath(QStringLiteral("log")));
        Sqlite(QStringLiteral(PELLORANTI_SOURCE_DIR "/resources/recipe.sql"), {});
        Sqlite({},
               QString::fromUtf8(FillRows).replace(QStringLiteral("ROWCOUNT"),
                                                   QString::number(RowCount)));
        FDm = std::make_unique<TDmRecipe>();

        QByteArray page(PageSize, Qt::Uninitialized);
        const QString folder = FDm->GetImagePath(PagesMessageId);
        QDir().mkpath(folder);
        for (int p = 1; p <= PagesPerPrescription; ++p) {
            QRandomGenerator(p).fillRange(reinterpret_cast<quint32 *>(page.data()),
                                          page.size() / 4);
            QFile file(folder + QStringLiteral("page%1.jpg").arg(p));
            if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size())
                std::abort();
        }
    }

    // Runs the sqlite3 shell on recipe.db with a script file or a statement.
    static void Sqlite(const QString &scriptFile, const QString &statement)
    {
        QProcess shell;
        if (!scriptFile.isEmpty())
            shell.setStandardInputFile(scriptFile);
        shell.setStandardOutputFile(QProcess::nullDevice());
        QStringList args{QStringLiteral("recipe.db")};
        if (!statement.isEmpty())
            args << statement;
        shell.start(QStringLiteral("sqlite3"), args);
        if (!shell.waitForFinished(-1) || shell.exitCode() != 0) {
            fprintf(stderr, "sqlite3 failed: %s\n", shell.readAllStandardError().constData());
            std::abort();
        }
    }

private:
    QTemporaryDir FDir;
    std::unique_ptr<TDmRecipe> FDm;
};

void SetShellRatios(benchmark::State &state, const TSpent &spent)
{
    const double n = double(state.iterations());
    if (ShellCpuSeconds > 0 && n > 0) {
        state.counters["x_shell_cpu"] = spent.Cpu / n / ShellCpuSeconds;
        state.counters["x_shell_real"] = spent.Real / n / ShellRealSeconds;
    }
}

void BM_SqliteShellSelect(benchmark::State &state)
{
    TSpent spent;
    const double childCpu = ChildCpuSeconds();
    for (auto _ : state)
        Measure(spent, [] { TBenchFolder::Sqlite({}, QString::fromLatin1(ListSelect)); });
    ShellRealSeconds = spent.Real / double(state.iterations());
    ShellCpuSeconds = (ChildCpuSeconds() - childCpu) / double(state.iterations());
    state.counters["shell_cpu_ms"] = ShellCpuSeconds * 1000;
}

void BM_LoadList(benchmark::State &state)
{
    TGridDataList list;
    TSpent spent;
    for (auto _ : state) {
        Measure(spent, [&] {
            if (list.GetRecipe({}, {}, {}, QStringLiteral("受信日時"), QStringLiteral("DESC"))
                != RowCount)
                state.SkipWithError("the list did not load every row");
        });
    }
    SetShellRatios(state, spent);
}

// Sorts the freshly loaded list (newest first) by one header word, ascending.
void BM_SortBy(benchmark::State &state, const char *item)
{
    TGridDataList list;
    TSpent spent;
    for (auto _ : state) {
        state.PauseTiming();
        list.GetRecipe({}, {}, {}, {}, {});
        state.ResumeTiming();
        Measure(spent, [&] { list.SortBy(QString::fromUtf8(item), QStringLiteral("ASC")); });
    }
    SetShellRatios(state, spent);
}

// One received prescription of three 1 MB pages: the row and its pages in one transaction.
void BM_InsertRecipe(benchmark::State &state)
{
    TGridDataList list;
    for (auto _ : state) {
        if (list.InsertRecipe(InsertDate, QStringLiteral("09:00:00"), QStringLiteral("病院"),
                              TArrivalTimeFlag::Now, PagesPerPrescription, TGenericFlag::Wanted,
                              TPrintFlag::NotPrinted, TStatusFlag::Unprocessed, PagesMessageId)
            < 1)
            state.SkipWithError("InsertRecipe failed");
    }
    state.SetItemsProcessed(state.iterations() * PagesPerPrescription); // pages per second
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const TBenchFolder folder;
    // Fixed rounds keep the run short; every sort round reloads the list untimed first.
    const auto rounds = [](benchmark::internal::Benchmark *b, int n) {
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(n);
    };
    rounds(benchmark::RegisterBenchmark("BM_SqliteShellSelect", BM_SqliteShellSelect), 5);
    rounds(benchmark::RegisterBenchmark("BM_LoadList", BM_LoadList), 5);
    const std::pair<const char *, const char *> sortItems[] = {{"receive_date", "受信日時"},
                                                               {"hospital", "病院名"},
                                                               {"arrival", "来局時間"},
                                                               {"pages", "枚数"},
                                                               {"generic", "ジェネリック"},
                                                               {"printed", "印刷"},
                                                               {"status", "状態"}};
    for (const auto &[name, item] : sortItems) {
        const std::string title = std::string("BM_SortBy/") + name;
        rounds(benchmark::RegisterBenchmark(title.c_str(), BM_SortBy, item), 5);
    }
    rounds(benchmark::RegisterBenchmark("BM_InsertRecipe", BM_InsertRecipe), 20);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
