// A control line's answer, shared by every way commands come in.
#ifndef TESMORA_CONTROL_LINES_H
#define TESMORA_CONTROL_LINES_H

#include "rig/control_server.h"

#include <cstdio>
#include <string>

// The answer to one line as text: nothing for a blank line.
inline std::string answerTo(const ControlServer::Runner &run, const std::string &line)
{
    if (line.find_first_not_of(" \t") == std::string::npos)
        return std::string();
    return run(line).text();
}

// An answer to a stdin line, on stdout at once.
inline void printAnswer(const std::string &answer)
{
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fflush(stdout);
}

#endif
