// A recording of any content, replayed as `tesmora-host replay FILE` replays it, against the
// plug-in built beside the fuzz targets: it matches (0), differs (1) or is unusable (2), and
// nothing else.
#include "fuzz_replay.h"
#include "rig_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sendStdoutNowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const int status = replayFile(inputFile(data, size));
    if (status < 0 || status > 2)
        finding("replay's status " + std::to_string(status));
    return 0;
}
