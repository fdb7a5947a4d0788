// ns per DataCom + ComCommunication for each chunk kind, beside the floor of a reply: each
// line also reports its time as a ratio to the floor measured in the same run.
#include "chunk_kinds.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// TESMORA_PLUGIN names another build of the plug-in to measure, such as an older one.
BenchHost &host()
{
    static const char *const path = std::getenv("TESMORA_PLUGIN");
    static BenchHost instance(path ? path : TESMORA_PLUGIN_PATH);
    return instance;
}

void floorOfAReply(benchmark::State &state)
{
    ReplyFloor floor;
    for (auto _ : state)
        floor.reply("+25.3 C$\r\n", 10);
}

void chunk(benchmark::State &state, const ChunkKind *kind)
{
    BenchHost &bench = host();
    bench.select(*kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.step());
}

// Adds the ratio to the floor, which runs first, to every later line.
class FloorRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> withRatio(runs);
        for (Run &run : withRatio) {
            if (run.benchmark_name() == "floor") {
                floorNs = run.GetAdjustedCPUTime();
            } else if (floorNs > 0) {
                run.counters["x_floor"] = run.GetAdjustedCPUTime() / floorNs;
            }
        }
        ConsoleReporter::ReportRuns(withRatio);
    }

private:
    double floorNs = 0;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::RegisterBenchmark("floor", floorOfAReply);
    for (const ChunkKind &kind : chunkKinds)
        benchmark::RegisterBenchmark(kind.name, chunk, &kind);
    benchmark::Initialize(&argc, argv);
    FloorRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
