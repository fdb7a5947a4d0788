// tesmora-host campaign [FILE]: the command line and the campaign file read into the campaign's
// cases, run, and reported on the terminal, as JUnit XML and in a folder per failed case.
#ifndef TESMORA_CAMPAIGN_COMMAND_H
#define TESMORA_CAMPAIGN_COMMAND_H

#include "record/replay.h"

// argv[1] is "campaign". Exit status 0 when every case held, 1 when one failed, 2 for bad input
// or a master that cannot be started. `trace` writes a failed case's trace page, if given.
int runCampaignCommand(int argc, char **argv, const ReplayViewer &trace);

#endif
