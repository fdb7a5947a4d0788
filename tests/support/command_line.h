// tesmora-host's command line in a test: `arguments` after the program's name, parsed as main
// parses them.
#ifndef TESMORA_TEST_COMMAND_LINE_H
#define TESMORA_TEST_COMMAND_LINE_H

#include "app/options.h"

#include <string>
#include <vector>

inline bool parseCommandLine(const std::vector<std::string> &arguments, HostOptions &options,
                             std::string &error)
{
    std::vector<std::string> storage{"tesmora-host"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : storage)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(storage.size()), argv.data(), options, error);
}

#endif
