// tesmora-host replay FILE --plugin PATH: feeds a recording's chunks, image changes and
// control events to a plug-in build and compares its replies and image changes.
#ifndef TESMORA_REPLAY_H
#define TESMORA_REPLAY_H

#include <functional>
#include <string>

// Writes the trace page of `recording` to `page` with the event at `line` marked as
// `difference`; false with the reason. Empty when the build has no page to write.
using ReplayViewer =
    std::function<bool(const std::string &recording, const std::string &page, int line,
                       const std::string &difference, std::string &error)>;

// argv[0] is "replay". Exit status 0 when everything matched, 1 at the first difference (named
// on stdout, and with --view in a trace page), 2 for a bad command line or recording.
int runReplay(int argc, char **argv, const ReplayViewer &viewer);

// "tesmora-host replay FILE [--plugin PATH] [--quiet] [--view PAGE]", as both usages write it.
extern const char replaySynopsis[];

#endif
