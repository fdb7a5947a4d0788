// What every way control commands come in shares: the answer to a line, and the bound.
#ifndef TESMORA_CONTROL_LINES_H
#define TESMORA_CONTROL_LINES_H

#include "core/control_limits.h"
#include "rig/control_server.h"

#include <functional>
#include <string>

// Room for the longest command line and its CR LF.
const std::size_t controlLineBufferBytes = control_limits::maxLineBytes + 2;

// Answers one line through `reply`, at once or once its command is done: JSON to a JSON request,
// else the text form; "" for a blank line.
void answerTo(const ControlServer::Runner &run, const JsonLines &json, const std::string &line,
              JsonLines::Client *client, const std::function<void(const std::string &)> &reply);
// The answer to a line over the bound.
std::string overlongAnswer();

#endif
