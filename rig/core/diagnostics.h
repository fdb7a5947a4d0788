// Diagnostics on stderr that never hold up the rig's event loop: a line goes out only when
// stderr can take it at once (a pipe nobody reads, a stalled terminal), and at most a burst of
// lines then a few a second; what cannot go out is counted and the count told with the next
// line that does.
#ifndef TESMORA_DIAGNOSTICS_H
#define TESMORA_DIAGNOSTICS_H

#include <cstddef>
#include <string>

namespace diagnostics {

const std::size_t maxLineBytes = 1024; // a longer text is cut
const double burstLines = 20.0;        // written back to back after a quiet spell
const double linesPerSecond = 10.0;    // the steady rate after a burst

} // namespace diagnostics

// Writes "tesmora-host: TEXT" as one line on stderr, or counts it as dropped.
void diagnose(const std::string &text);
// Lines dropped so far.
unsigned long diagnosticsDropped();

#endif
