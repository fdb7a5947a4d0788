// tesmora-host view RECORDING: the recording's trace page, written to a file or served on
// loopback; and the page replay writes at a difference.
#ifndef TESMORA_VIEW_COMMAND_H
#define TESMORA_VIEW_COMMAND_H

#include <string>

// argv[0] is "view". Exit status 0 when the page was written (or served until a stop signal),
// 2 for a bad command line or recording (with replay's reason) or a page it cannot write.
int runView(int argc, char **argv);

// The page of `recording` with the event at `line` marked as `difference`, written to `page`.
bool writeMarkedTrace(const std::string &recording, const std::string &page, int line,
                      const std::string &difference, std::string &error);

#endif
