// A recording of any content, replayed as `tesmora-host replay FILE` replays it, against the
// plug-in built beside the fuzz targets: it matches (0), differs (1) or is unusable (2), and
// nothing else.
#include "rig_fuzz_support.h"

#include "record/replay.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // What replay prints of differences is of no interest here.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string file = inputFile(data, size);
    std::string replay = "replay", option = "--plugin", plugin = TESMORA_FUZZ_PLUGIN,
                quiet = "--quiet";
    char *argv[] = {&replay[0], &file[0], &option[0], &plugin[0], &quiet[0], nullptr};
    const int status = runReplay(5, argv, ReplayViewer());
    if (status < 0 || status > 2)
        finding("replay's status " + std::to_string(status));
    return 0;
}
