// The host's serving loops: the console (one input line, one chunk) and a serial channel
// (chunks framed by an idle gap, control commands on stdin and a Unix socket).
#ifndef TESMORA_SERVE_H
#define TESMORA_SERVE_H

#include "host_session.h"
#include "options.h"
#include "traffic_log.h"

// Stops the loops on SIGINT and SIGTERM, and keeps SIGPIPE from ending the process.
bool installStopSignals(std::string &error);

// Each stdin line, CR LF appended, is one chunk; each exchange is printed to stdout.
// Returns the exit status at end of input or on a stop signal.
int serveConsole(HostSession &session, const HostOptions &options, TrafficLog &log);

// Serves the channel `portFd` until a stop signal (status 0) or until the channel fails
// (status 1, with the reason on stderr).
int servePort(HostSession &session, const HostOptions &options, TrafficLog &log, int portFd);

#endif
