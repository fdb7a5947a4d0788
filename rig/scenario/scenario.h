// Scenario files: YAML that gives an instrument's plant, starting image, alarm rules and a
// timeline of events. Loading validates everything; a bad file is rejected whole.
//
// Top-level sections, every key optional and every unknown key an error:
//   plant:     tick, tau_internal, tau_process, tau_flow, tau_ambient (durations above 0, the
//              tick from 1ms to 10s), rate_limit, nominal_flow, nominal_pressure, ambient,
//              set_point_limits: [min, max], noise: {temperature, flow, pressure, seed}
//   registers: {internal, process, set_point, flow, pressure}: a word index or none
//   start:     words: {N: V}, flags: {N: V}, online, running
//   alarms:    over_temperature: {limit, input}, low_flow: {below, after, input}; a rule given
//              is enabled, and needs its limit or below
//   timeline:  a list of {at: DURATION, ACTION} or {when: CONDITION, [delay: DURATION],
//              [every: DURATION], ACTION} with one ACTION of do: COMMAND, word: {N: V},
//              flag: {N: V}, alarm: {input, state}, online, fault: FAULT
// A duration is "30s", "250ms", "1.5s", "2m", "1h", "500us" or a bare number of seconds; a
// switch is on/off, true/false or 1/0.
#ifndef TESMORA_SCENARIO_H
#define TESMORA_SCENARIO_H

#include "core/condition.h"
#include "plant/plant_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scenario_limits {

const std::size_t maxFileBytes = 1 << 20;    // a scenario file
const std::size_t maxTimelineEvents = 10000; // commands on its timeline, in all
// Nesting is bounded by yaml-cpp itself (2000 levels).

} // namespace scenario_limits

// One timeline event: at plant time `micros`, run `command` (a control command line, so that a
// scenario can do exactly what an operator can).
struct TimelineEvent {
    std::int64_t micros = 0;
    std::string command;
    int line = 0; // in the file, from 1, for messages
};

// A timeline event that reacts: `delayMicros` after `when` comes true, run `command`; once, or
// with `everyMicros` again every so long while `when` still holds (a command condition comes
// true each time the master sends it).
struct TimelineReaction {
    Condition when;
    std::int64_t delayMicros = 0;
    std::int64_t everyMicros = 0; // 0: once
    std::string command;
    int line = 0;
};

struct Scenario {
    std::string path;
    PlantConfig plant;
    bool startImage = false;        // the file has a start section: blank, then these
    std::vector<std::string> words; // "N=V", as --word, in file order
    std::vector<std::string> flags; // "N=V", as --flag; start.online as "100=0" or "100=1"
    bool startRunning = false;
    std::vector<TimelineEvent> timeline;     // in time order; equal times in file order
    std::vector<TimelineReaction> reactions; // in file order
};

namespace yaml_fields {
struct Field;
}

// Reads a scenario given inline in another YAML file (a rig file's instrument) as loadScenario
// reads a file of its own: the first thing wrong is thrown as a yaml_fields::Failure, for that
// file's reader to say where (scenario/yaml_fields.h).
void readScenario(const yaml_fields::Field &root, Scenario &scenario);

// Loads and validates `path`. On failure returns false, leaves `scenario` as it was, and gives
// one line naming the file (as given), line and column from 1, and the key at fault:
// "warm-up.yaml:7:17: plant.tau_internal: ...", "x.yaml:3:3: plant: unknown key ...";
// "<path>: cannot open: <reason>" for a file that cannot be read.
bool loadScenario(const std::string &path, Scenario &scenario, std::string &error);

#endif
