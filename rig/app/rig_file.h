// A rig file (--rig FILE): the command line's options as YAML keys, named as the long options,
// and `instruments:`, a mapping of each instrument's name to the keys --instrument takes, its
// scenario by path or inline. Its paths are read from its own folder (app/file_paths.h).
#ifndef TESMORA_RIG_FILE_H
#define TESMORA_RIG_FILE_H

#include "app/options.h"

#include <map>
#include <string>
#include <vector>

// An option a rig file may give: its long name, whether it takes a value (else it is a switch,
// true or false), whether it may take several (a list) and whether its value is a path.
struct RigFileOption {
    std::string name;
    bool takesValue;
    bool repeated;
    bool isPath;
};

// An option's values, as the command line would give them ("true" or "false" for a switch), and
// where it is, "FILE:LINE:COL: key path: ", to put before a reason its checks give.
struct RigFileValue {
    std::vector<std::string> values;
    std::string place;
};

struct RigFile {
    std::map<std::string, RigFileValue> options; // by name
    std::vector<InstrumentOptions> instruments;  // in the file's order
    // "FILE:LINE:COL: key path: " and what is read from the working directory, not the file's
    // folder.
    std::vector<std::string> warnings;
};

namespace rig_file_limits {

const std::size_t maxFileBytes = 1 << 20; // as a scenario's, which it may hold

} // namespace rig_file_limits

namespace yaml_fields {
struct Field;
}

// An instrument's scenario in a YAML file at `path`: a path (from the file's folder, a warning
// added to `warnings` where it is found only from the working directory), or the scenario
// itself as a mapping; the first thing wrong thrown as a yaml_fields::Failure.
void readInstrumentScenario(const std::string &path, const yaml_fields::Field &value,
                            InstrumentOptions &instrument, std::vector<std::string> &warnings);

// Reads `path`; false with "FILE:LINE:COL: key path: reason".
bool readRigFile(const std::string &path, const std::vector<RigFileOption> &known, RigFile &file,
                 std::string &error);

#endif
