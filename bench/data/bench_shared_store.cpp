// The shared store on PostgreSQL beside recipe.db, in one run:
//  - the list of 100,000 rows loaded from PostgreSQL, as a ratio to psql running the same
//    SELECT on the same server ("x_psql_real" wall time, "x_psql_cpu" processor time, psql's as
//    a child process);
//  - storing one received prescription of two 1 MB pages into each store ("pages/s").
// The server syncs its commits, as a pharmacy's does; recipe.db syncs as the program does.

#include "PostgresServer.h"
#include "ProcessTimes.h"
#include "SharedStoreSetup.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"
#include "UGridDataList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int RowCount = 100000;
constexpr int PagesPerPrescription = 2;
constexpr qsizetype PageSize = 1024 * 1024;

// The statement the list model runs for the default view on the shared store.
const char *const ListSelect = "SELECT * FROM TRecipe WHERE TRUE \nORDER BY ReceiveDate DESC, "
                               "No DESC";

// Rows spread over a year, numbered within each day, as the recipe.db benchmark fills them.
const char *const FillRows = R"(
INSERT INTO TRecipe
SELECT to_char(DATE '2015-01-01' + (i % 365), 'YYYY/MM/DD'), i / 365 + 1,
       to_char((i * 7) % 24, 'FM00') || ':' || to_char((i * 13) % 60, 'FM00') || ':'
           || to_char((i * 17) % 60, 'FM00'),
       '医療法人 ' || ((i * 7919) % 997) || ' 病院', (i % 3)::text, (i * 31) % 9 + 1,
       CASE WHEN i % 4 = 0 THEN '1' ELSE '' END, (i % 2)::text, (i % 4)::text, (i % 4)::text,
       '<' || i || '.' || ((i::bigint * 104729) % 1000003) || '@mail.example.jp>', '', '', ''
FROM generate_series(0, ROWCOUNT - 1) AS i
)";

TPostgresServer *Server = nullptr;
QString Connection;
double PsqlRealSeconds = 0;
double PsqlCpuSeconds = 0;

// A working folder whose data module opens recipe.db, or the shared store with AShared.
class TBenchFolder
{
public:
    explicit TBenchFolder(bool AShared)
    {
        QDir::setCurrent(FDir.path());
        qputenv("ALLUSERSPROFILE", FDir.filePath(QStringLiteral("profile")).toUtf8());
        SetLogFolderPath(FDir.filePath(QStringLiteral("log")));
        QProcess shell;
        shell.setStandardInputFile(QStringLiteral(PELLORANTI_SOURCE_DIR "/resources/recipe.sql"));
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("recipe.db")});
        if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
            std::abort();
        if (AShared) {
            QFile ini(QStringLiteral("Pelloranti.ini"));
            if (!ini.open(QIODevice::WriteOnly)
                || ini.write("[Database]\nDriver=postgresql\nConnection=" + Connection.toUtf8()
                             + "\n")
                    <= 0)
                std::abort();
        }
        FDm = std::make_unique<TDmRecipe>();
        if (!FDm->IsOpen() || FDm->IsShared() != AShared)
            std::abort();
    }

    // A message folder with two 1 MB pages; its Message-ID.
    QString WritePages(int ANumber)
    {
        const QString id = QStringLiteral("<%1@bench.example>").arg(ANumber);
        const QString folder = FDm->GetImagePath(id);
        QDir().mkpath(folder);
        QByteArray page(PageSize, Qt::Uninitialized);
        for (int p = 1; p <= PagesPerPrescription; ++p) {
            QRandomGenerator(p + ANumber)
                .fillRange(reinterpret_cast<quint32 *>(page.data()), page.size() / 4);
            QFile file(folder + QStringLiteral("page%1.jpg").arg(p));
            if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size())
                std::abort();
        }
        return id;
    }

private:
    QTemporaryDir FDir;
    std::unique_ptr<TDmRecipe> FDm;
};

void BM_PsqlSelect(benchmark::State &state)
{
    TSpent spent;
    const double childCpu = ChildCpuSeconds();
    for (auto _ : state) {
        Measure(spent, [] {
            QProcess psql;
            psql.setStandardOutputFile(QProcess::nullDevice());
            psql.start(QStringLiteral("psql"),
                       {QStringLiteral("-Atq"), QStringLiteral("-d"), Connection,
                        QStringLiteral("-c"), QString::fromLatin1(ListSelect)});
            if (!psql.waitForFinished(-1) || psql.exitCode() != 0)
                std::abort();
        });
    }
    PsqlRealSeconds = spent.Real / double(state.iterations());
    PsqlCpuSeconds = (ChildCpuSeconds() - childCpu) / double(state.iterations());
    state.counters["psql_cpu_ms"] = PsqlCpuSeconds * 1000;
}

void BM_LoadSharedList(benchmark::State &state)
{
    const TBenchFolder folder(true);
    TGridDataList list;
    TSpent spent;
    for (auto _ : state) {
        Measure(spent, [&] {
            if (list.GetRecipe({}, {}, {}, QStringLiteral("受信日時"), QStringLiteral("DESC"))
                != RowCount)
                state.SkipWithError("the list did not load every row");
        });
    }
    const double n = double(state.iterations());
    state.counters["x_psql_real"] = spent.Real / n / PsqlRealSeconds;
    state.counters["x_psql_cpu"] = spent.Cpu / n / PsqlCpuSeconds;
}

// One received prescription of two 1 MB pages: the row and its pages in one transaction, then
// made durable as before its mail may be deleted.
void BM_StorePrescription(benchmark::State &state, bool AShared)
{
    TBenchFolder folder(AShared);
    TGridDataList list;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString id = folder.WritePages(++n);
        state.ResumeTiming();
        if (list.InsertRecipe(QStringLiteral("2099/01/01"), QStringLiteral("09:00:00"),
                              QStringLiteral("病院"), TArrivalTimeFlag::Now, PagesPerPrescription,
                              TGenericFlag::Wanted, TPrintFlag::NotPrinted,
                              TStatusFlag::Unprocessed, id)
                < 1
            || !DmRecipe->SyncToDisk())
            state.SkipWithError("storing failed");
    }
    state.SetItemsProcessed(state.iterations() * PagesPerPrescription); // pages per second
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TPostgresServer::Durable = true;
    QString whyNot;
    Server = TPostgresServer::shared(&whyNot);
    if (!Server) {
        fprintf(stderr, "no PostgreSQL: %s\n", qPrintable(whyNot));
        return 1;
    }
    const QString database = Server->createDatabase();
    Connection = Server->connectionString(database);
    SetUpSharedStore(Connection, {});
    const QString fill =
        QString::fromUtf8(FillRows).replace(QStringLiteral("ROWCOUNT"), QString::number(RowCount));
    if (const QString problem = Server->exec(database, fill + QStringLiteral("; ANALYZE TRecipe"));
        !problem.isEmpty()) {
        fprintf(stderr, "cannot fill the store: %s\n", qPrintable(problem));
        return 1;
    }
    const auto rounds = [](benchmark::internal::Benchmark *b, int n) {
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(n);
    };
    rounds(benchmark::RegisterBenchmark("BM_PsqlSelect", BM_PsqlSelect), 5);
    rounds(benchmark::RegisterBenchmark("BM_LoadSharedList", BM_LoadSharedList), 5);
    rounds(benchmark::RegisterBenchmark("BM_StorePrescription/sqlite", BM_StorePrescription, false),
           50);
    rounds(
        benchmark::RegisterBenchmark("BM_StorePrescription/postgresql", BM_StorePrescription, true),
        50);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
