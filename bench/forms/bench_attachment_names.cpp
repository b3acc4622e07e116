// Naming the page files of one mail whose attachments all carry the same name: the time per
// name must not grow with their number (compare the per-item times of 500 and 5,000).
#include "MessageFolder.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BM_SameNamedAttachments(benchmark::State &AState)
{
    const QTemporaryDir folder;
    for (auto _ : AState) {
        TMessageFolder names(folder.path() + QLatin1Char('/'), QStringLiteral("<bench@x>"));
        for (int64_t i = 0; i < AState.range(0); ++i)
            benchmark::DoNotOptimize(names.NextPageFile(QStringLiteral("scan.png")));
    }
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_SameNamedAttachments)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
