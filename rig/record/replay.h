// tesmora-host replay FILE --plugin PATH: feeds a recording's chunks, image changes and
// control events to a plug-in build and compares its replies and image changes.
#ifndef TESMORA_REPLAY_H
#define TESMORA_REPLAY_H

// argv[0] is "replay". Exit status 0 when everything matched, 1 at the first difference (named
// on stdout), 2 for a bad command line or recording.
int runReplay(int argc, char **argv);

// "tesmora-host replay FILE [--plugin PATH] [--quiet]", as both usages write it.
extern const char replaySynopsis[];

#endif
