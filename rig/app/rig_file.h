// A rig file (--rig FILE): the command line's options as YAML keys, named as the long options,
// and `instruments:`, a mapping of each instrument's name to the keys --instrument takes.
#ifndef TESMORA_RIG_FILE_H
#define TESMORA_RIG_FILE_H

#include <map>
#include <string>
#include <vector>

// An option a rig file may give: its long name, whether it takes a value (else it is a switch,
// true or false) and whether it may take several (a list).
struct RigFileOption {
    std::string name;
    bool takesValue;
    bool repeated;
};

struct RigFile {
    // Each option's values, as the command line would give them ("" for a switch that is on).
    std::map<std::string, std::vector<std::string>> options;
    // Each instrument as --instrument takes it: "NAME,KEY=VALUE,...", in the file's order.
    std::vector<std::string> instruments;
    std::vector<std::string> instrumentNames;
    // Where each option and instrument came from, "FILE:LINE:COL: key path: ", by the option's
    // name or "instruments.NAME", to put before a reason the options' checks give.
    std::map<std::string, std::string> places;
};

// Reads `path`; false with "FILE:LINE:COL: key path: reason".
bool readRigFile(const std::string &path, const std::vector<RigFileOption> &known, RigFile &file,
                 std::string &error);

#endif
