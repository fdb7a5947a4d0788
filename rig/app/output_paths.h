// One output, one file: every file the rig writes, serves at or reads as its rig file, each
// with the key that names it, compared as the same file when the system says so (device and
// inode), or before it exists by its resolved path.
#ifndef TESMORA_OUTPUT_PATHS_H
#define TESMORA_OUTPUT_PATHS_H

#include "app/options.h"

#include <string>
#include <vector>

struct OutputPath {
    std::string key; // "--record", "log= of oven"
    std::string path;
};

// The paths the options give, in the order of the keys' table; those not given left out.
std::vector<OutputPath> outputPaths(const HostOptions &options);

// False with "--record and log= of oven name one file, same.log: give each its own" for the
// first two that name one file.
bool outputsApart(const std::vector<OutputPath> &paths, std::string &error);

#endif
