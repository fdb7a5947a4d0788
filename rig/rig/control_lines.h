// What every way control commands come in shares: the answer to a line, and the bound.
#ifndef TESMORA_CONTROL_LINES_H
#define TESMORA_CONTROL_LINES_H

#include "core/control_limits.h"
#include "rig/control_server.h"

#include <string>

// Room for the longest command line and its CR LF.
const std::size_t controlLineBufferBytes = control_limits::maxLineBytes + 2;

// The answer to one line: JSON to a JSON request, else the text form; nothing for a blank line.
std::string answerTo(const ControlServer::Runner &run, const JsonLines &json,
                     const std::string &line, JsonLines::Client *client);
// The answer to a line over the bound.
std::string overlongAnswer();

#endif
