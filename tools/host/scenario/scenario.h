// Scenario files: YAML that gives an instrument's plant, starting image, alarm rules and a
// timeline of events. Loading validates everything; a bad file is rejected whole.
#ifndef TESMORA_SCENARIO_H
#define TESMORA_SCENARIO_H

#include "plant/plant_model.h"

#include <cstdint>
#include <string>
#include <vector>

// One timeline event: at plant time `micros`, run `command` (a control command line, so that a
// scenario can do exactly what an operator can).
struct TimelineEvent {
    std::int64_t micros = 0;
    std::string command;
    int line = 0; // in the file, for messages
};

struct Scenario {
    std::string path;
    PlantConfig plant;
    bool startImage = false;        // the file gives a starting image: blank, then these
    std::vector<std::string> words; // "N=V", as --word
    std::vector<std::string> flags; // "N=V", as --flag
    bool startRunning = false;
    std::vector<TimelineEvent> timeline; // in time order; equal times in file order
};

// Loads and validates `path`. On failure returns false with one message naming the file,
// line and column, and the key at fault: "warm-up.yaml:7:3: plant.tau_internal: ...".
bool loadScenario(const std::string &path, Scenario &scenario, std::string &error);

#endif
