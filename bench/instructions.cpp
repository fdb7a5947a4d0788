// Runs one chunk kind (or the reply floor) N times inside measuredLoop, so that
// `valgrind --tool=callgrind --toggle-collect=measuredLoop` counts exactly that work.
//   instructions PLUGIN KIND N
#include "chunk_kinds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((noinline)) void measuredLoop(BenchHost *host, const ChunkKind *kind, long count)
{
    if (host) {
        host->select(*kind);
        for (long i = 0; i < count; ++i)
            asm volatile("" : : "r"(host->step()) : "memory");
        return;
    }
    ReplyFloor floor;
    for (long i = 0; i < count; ++i)
        floor.reply("+25.3 C$\r\n", 10);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PLUGIN KIND|floor N\n", argv[0]);
        return 2;
    }
    const long count = std::atol(argv[3]);
    if (std::strcmp(argv[2], "floor") == 0) {
        measuredLoop(0, 0, count);
        return 0;
    }
    for (const ChunkKind &kind : chunkKinds) {
        if (std::strcmp(kind.name, argv[2]) == 0) {
            BenchHost host(argv[1]);
            host.select(kind);
            host.step(); // the first reply's allocations stay out of the measurement
            measuredLoop(&host, &kind, count);
            return 0;
        }
    }
    std::fprintf(stderr, "unknown kind %s\n", argv[2]);
    return 2;
}
