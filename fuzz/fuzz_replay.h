// Replay as `tesmora-host replay FILE --plugin PLUGIN --quiet` runs it, against the plug-in
// built beside the fuzz targets (TESMORA_FUZZ_PLUGIN), with what it prints of differences
// sent nowhere: for the targets that replay a recording.
#ifndef TESMORA_FUZZ_REPLAY_H
#define TESMORA_FUZZ_REPLAY_H

#include "record/replay.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

// Once, from LLVMFuzzerInitialize.
inline void sendStdoutNowhere()
{
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, STDOUT_FILENO);
}

// replay's status: 0 matches, 1 differs, 2 unusable.
inline int replayFile(const std::string &file)
{
    std::string replay = "replay", path = file, option = "--plugin", plugin = TESMORA_FUZZ_PLUGIN,
                quiet = "--quiet";
    char *argv[] = {&replay[0], &path[0], &option[0], &plugin[0], &quiet[0], nullptr};
    return runReplay(5, argv, ReplayViewer());
}

#endif
