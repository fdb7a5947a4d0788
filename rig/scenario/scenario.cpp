// Scenario files: every mapping is read against a table of its keys, in file order; the first
// thing wrong abandons the load (a Failure, thrown) with the place it points at in the file.
#include "scenario/scenario.h"

#include "core/control_command.h"
#include "core/instrument_image.h"
#include "core/number_grammar.h"

#include "scenario/yaml_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace yaml_fields;

// An interval whose upper end is included and whose lower end is included on request. A NaN fails
// both comparisons with low, so no range holds it.
struct Range {
    double low;
    bool lowIncluded;
    double high;
    const char *text; // "" when any number will do
    bool holds(double value) const
    {
        return (value > low || (lowIncluded && value == low)) && value <= high;
    }
};

const double infinite = std::numeric_limits<double>::infinity();
const Range anyNumber = {-infinite, true, infinite, ""};
const Range aboveZero = {0.0, false, infinite, "above 0"};
const Range zeroOrMore = {0.0, true, infinite, "0 or more"};
// Under 1 ms, a plant that ticks one by one would take the loop's time for nothing a master sees.
const Range tickRange = {0.001, true, 10.0, "from 1ms to 10s"};

// How the scalar is written in the file; both forms end up as a double, a Duration in seconds.
enum class Form { Duration, Number };

// Reads one number and checks it against its range. A duration of 250000 microseconds becomes
// 0.25, and the range is applied to that, so bounds for durations are in seconds. Nothing is
// returned for a bad value, since fail throws.
double readNumber(const Field &field, Form form, const Range &range)
{
    double value = 0;
    if (form == Form::Duration) {
        value = static_cast<double>(readMicros(field)) / 1e6;
    } else if (!parseDecimalNumber(scalar(field, "a number"), value)) {
        field.fail("expected a number, got " + shown(field.value));
    }
    if (!range.holds(value))
        field.fail(std::string("must be ") + range.text + ", got " + shown(field.value));
    return value;
}

// The control vocabulary knows which flags are alarm inputs.
int readInput(const Field &field)
{
    // Builds a whole control command, such as "alarm 3 on", and takes the input's number from the
    // parsed result. The list of valid inputs therefore stays in the parser; the text here only
    // words the error.
    const std::string expected = "an alarm input (1, 2, 3, 6, 7 or 8)";
    const std::string text = scalar(field, expected);
    ControlCommand command;
    std::string ignored;
    if (!parseControlCommand("alarm " + text + " on", command, ignored))
        field.fail("expected " + expected + ", got " + shown(field.value));
    return command.change.index;
}

// One row ties a key in the file to the member it fills. The range is held by reference, so it
// must be a constant that lives as long as the table.
struct NumberKey {
    const char *name;
    Form form;
    double PlantParameters::*value;
    const Range &range;
};

// Adding a row is enough to make a new key readable. The time constants and nominal_flow refuse 0,
// while rate_limit and nominal_pressure accept it.
const NumberKey plantNumbers[] = {
    {"tick",             Form::Duration, &PlantParameters::tickSeconds,     tickRange },
    {"tau_internal",     Form::Duration, &PlantParameters::tauInternal,     aboveZero },
    {"tau_process",      Form::Duration, &PlantParameters::tauProcess,      aboveZero },
    {"tau_flow",         Form::Duration, &PlantParameters::tauFlow,         aboveZero },
    {"tau_ambient",      Form::Duration, &PlantParameters::tauAmbient,      aboveZero },
    {"rate_limit",       Form::Number,   &PlantParameters::rateLimit,       zeroOrMore},
    {"nominal_flow",     Form::Number,   &PlantParameters::nominalFlow,     aboveZero },
    {"nominal_pressure", Form::Number,   &PlantParameters::nominalPressure, zeroOrMore},
    {"ambient",          Form::Number,   &PlantParameters::ambient,         anyNumber },
};

// The seed is missing here because it is a 32-bit whole number and not a double; readNoise adds
// its key by hand.
const NumberKey noiseNumbers[] = {
    {"temperature", Form::Number, &PlantParameters::noiseTemperature, zeroOrMore},
    {"flow",        Form::Number, &PlantParameters::noiseFlow,        zeroOrMore},
    {"pressure",    Form::Number, &PlantParameters::noisePressure,    zeroOrMore},
};

// Turns a table into readers for readMapping. The readers keep references to the table's rows and
// to the parameters, so both must outlive the returned keys; taking the table as an array
// reference avoids pointing into a copy.
template <std::size_t N>
std::vector<Key> numberKeys(const NumberKey (&table)[N], PlantParameters &parameters)
{
    std::vector<Key> keys;
    for (const NumberKey &number : table) {
        keys.push_back({number.name, [&number, &parameters](const Field &field) {
                            parameters.*number.value = readNumber(field, number.form, number.range);
                        }});
    }
    return keys;
}

void readLimits(const Field &field, PlantParameters &parameters)
{
    const YAML::Node &list = field.value;
    if (!list.IsSequence() || list.size() != 2)
        field.fail("expected [min, max], got " + shown(list));
    double limits[2];
    for (std::size_t i = 0; i < 2; ++i) {
        // Each element gets a path of its own, ending in [0] or [1], so that an error points at
        // the bad number and not at the whole list.
        const Field element = {list[i], list[i].Mark(), field.path + "[" + std::to_string(i) + "]"};
        limits[i] = readNumber(element, Form::Number, anyNumber);
    }
    // Equal limits are refused too: [20, 20] fails. The parameters are written after this check,
    // so they never hold half a pair.
    if (!(limits[0] < limits[1]))
        field.fail("min must be below max, got [" + list[0].Scalar() + ", " + list[1].Scalar() +
                   "]");
    parameters.setPointMin = limits[0];
    parameters.setPointMax = limits[1];
}

void readNoise(const Field &field, PlantParameters &parameters)
{
    std::vector<Key> keys = numberKeys(noiseNumbers, parameters);
    keys.push_back({"seed", [&parameters](const Field &seed) {
                        const std::string expected = "a whole number 0 to 4294967295";
                        std::int64_t value = 0;
                        // The value is still 64 bits wide here; checking it against the largest
                        // 32-bit number first makes the cast below exact.
                        if (!parseWholeNumber(scalar(seed, expected), value) || value < 0 ||
                            value > 4294967295LL)
                            seed.fail("expected " + expected + ", got " + shown(seed.value));
                        parameters.noiseSeed = static_cast<std::uint32_t>(value);
                    }});
    readMapping(field, keys);
}

void readPlant(const Field &field, PlantParameters &parameters)
{
    std::vector<Key> keys = numberKeys(plantNumbers, parameters);
    keys.push_back({"set_point_limits",
                    [&parameters](const Field &limits) { readLimits(limits, parameters); }});
    keys.push_back({"noise", [&parameters](const Field &noise) { readNoise(noise, parameters); }});
    readMapping(field, keys);
    // Asked after the whole mapping is read, so that it judges the given values together with the
    // defaults of the keys left out. An empty text means nothing is wrong.
    const std::string unbounded = unboundedQuantity(parameters);
    if (!unbounded.empty())
        field.fail(unbounded);
}

// Returns -1 for "none", which readRoles takes as a role shown on no word; several roles may be
// none at once.
int readWordIndex(const Field &field)
{
    const std::string expected =
        "a word index 0 to " + std::to_string(InstrumentImage::WordCount - 1) + " or none";
    const std::string text = scalar(field, expected);
    std::int64_t index = 0;
    if (text == "none")
        return -1;
    if (!parseWholeNumber(text, index) || index < 0 || index >= InstrumentImage::WordCount)
        field.fail("expected " + expected + ", got " + shown(field.value));
    return static_cast<int>(index);
}

// Roles given in the file are checked against every other role, given or default.
void readRoles(const Field &field, RegisterRoles &roles)
{
    // Clashes are looked for after all roles are read. If two roles default to words 4 and 5 and
    // the file swaps them, a check while reading would refuse the first, as the second would still
    // hold its default.
    std::vector<std::pair<int, Field>> given; // by quantity
    std::vector<Key> keys;
    for (int q = 0; q < quantity::Count; ++q) {
        keys.push_back({quantities[q].key, [q, &roles, &given](const Field &word) {
                            roles.*roleWords[q] = readWordIndex(word);
                            given.emplace_back(q, word);
                        }});
    }
    readMapping(field, keys);
    for (const auto &entry : given) {
        const int word = roles.*roleWords[entry.first];
        for (int other = 0; other < quantity::Count; ++other) {
            // A clash is reported at a role the file gave. Two defaults that share a word are not
            // looked at, since the outer loop runs over given roles.
            if (other != entry.first && word >= 0 && roles.*roleWords[other] == word)
                entry.second.fail("word " + std::to_string(word) + " already shows " +
                                  quantities[other].key);
        }
    }
}

void readOverTemperature(const Field &field, OverTemperatureRule &rule)
{
    // A flag is needed because any number is a legal limit, so no value of the limit itself could
    // mean that it was left out.
    bool limitGiven = false;
    const Reader limit = [&](const Field &value) {
        rule.limit = readNumber(value, Form::Number, anyNumber);
        limitGiven = true;
    };
    const Reader input = [&](const Field &value) { rule.input = readInput(value); };
    readMapping(field, {
                           {"limit", limit},
                           {"input", input}
    });
    if (!limitGiven)
        field.fail("needs limit, the process temperature above which the input is raised");
    // The rule is switched on by its presence in the file, once its keys have been read. If input
    // is left out, the rule keeps the input it came with.
    rule.enabled = true;
}

void readLowFlow(const Field &field, LowFlowRule &rule)
{
    // 0 is a legal threshold, so a missing one is told by this flag and not by the value.
    bool belowGiven = false;
    const Reader below = [&](const Field &value) {
        rule.below = readNumber(value, Form::Number, zeroOrMore);
        belowGiven = true;
    };
    // Written as a duration and stored in seconds: 2000000 microseconds become 2.0. A delay of 0
    // is accepted.
    const Reader after = [&](const Field &value) {
        rule.delaySeconds = readNumber(value, Form::Duration, zeroOrMore);
    };
    const Reader input = [&](const Field &value) { rule.input = readInput(value); };
    readMapping(field, {
                           {"below", below},
                           {"after", after},
                           {"input", input}
    });
    if (!belowGiven)
        field.fail("needs below, the flow under which the input is raised");
    rule.enabled = true;
}

// Two rules on one input would clear each other's alarm.
void readAlarms(const Field &field, AlarmRules &alarms)
{
    const Reader overTemperature = [&](const Field &rule) {
        readOverTemperature(rule, alarms.overTemperature);
    };
    const Reader lowFlow = [&](const Field &rule) { readLowFlow(rule, alarms.lowFlow); };
    readMapping(field, {
                           {"over_temperature", overTemperature},
                           {"low_flow",         lowFlow        }
    });
    // Compared after both rules are read, so an input left at its default counts as well. Both
    // must be enabled: the input of a rule the file does not mention clashes with nothing.
    if (alarms.overTemperature.enabled && alarms.lowFlow.enabled &&
        alarms.overTemperature.input == alarms.lowFlow.input)
        field.fail("over_temperature and low_flow both raise input " +
                   std::to_string(alarms.lowFlow.input) + "; give each rule its own");
}

// Lets readAssignments serve words and flags alike, with setWord or setFlag doing the check.
typedef bool (InstrumentImage::*Setter)(const std::string &, std::string &);

// "N: V" pairs as "N=V", checked by the image itself on a scratch copy.
void readAssignments(const Field &field, Setter set, std::vector<std::string> &assignments)
{
    // The image is thrown away at the end; what remains is the list of accepted assignments. It
    // starts blank, so a pair is checked without the scenario's image being touched.
    InstrumentImage scratch = InstrumentImage::blank();
    std::set<long> seen; // by number: "2" and "02" are the same register
    forEachPair(field, "a mapping of N: V",
                [&](const std::string &index, const Field &keyField, const Field &value) {
                    const std::string assignment = index + "=" + scalar(value, "a number");
                    std::string error;
                    if (!(scratch.*set)(assignment, error))
                        value.fail(error);
                    if (!seen.insert(std::strtol(index.c_str(), nullptr, 10)).second)
                        keyField.fail("register " + index + " given twice");
                    assignments.push_back(assignment);
                });
}

void readStart(const Field &field, Scenario &scenario)
{
    // Set because the key is there, whatever it holds, and before any of its contents is read.
    scenario.startImage = true;
    const Reader words = [&](const Field &value) {
        readAssignments(value, &InstrumentImage::setWord, scenario.words);
    };
    const Reader flags = [&](const Field &value) {
        readAssignments(value, &InstrumentImage::setFlag, scenario.flags);
    };
    // Becomes an ordinary flag assignment in the same list that flags fills, so whoever applies
    // the list needs no separate case for it.
    const Reader online = [&](const Field &value) {
        scenario.flags.push_back(std::to_string(registers::OnlineSwitch) +
                                 (readSwitch(value) ? "=1" : "=0"));
    };
    const Reader running = [&](const Field &value) { scenario.startRunning = readSwitch(value); };
    readMapping(field,
                {
                    {"words",   words  },
                    {"flags",   flags  },
                    {"online",  online },
                    {"running", running}
    });
}

// A timeline action gives one or more command lines, each with the field it came from.
typedef std::vector<std::pair<std::string, Field>> Commands;

// Gives one command for each pair: under the verb "word", {2: 5, 3: 7} becomes "word 2=5" and
// "word 3=7". Each carries the field of its own value, so a later error names that pair.
void assignmentCommands(const Field &field, const std::string &verb, Commands &commands)
{
    const std::string expected = "a mapping of one or more N: V";
    // An empty mapping would otherwise produce no command and the entry would silently do nothing.
    // A plain scalar has size 0 as well and is refused here.
    if (field.value.size() == 0)
        field.fail("expected " + expected + ", got " + shown(field.value));
    forEachPair(field, expected, [&](const std::string &index, const Field &, const Field &value) {
        commands.emplace_back(verb + " " + index + "=" + scalar(value, "a number"), value);
    });
}

void alarmCommand(const Field &field, Commands &commands)
{
    // 0 and the empty state stand for "not given" until the mapping is read. The two keys may come
    // in either order, and the command is put together after both.
    int input = 0; // an input is never 0
    std::string state;
    const Reader inputReader = [&](const Field &value) { input = readInput(value); };
    const Reader stateReader = [&](const Field &value) {
        state = readSwitch(value) ? "on" : "off";
    };
    readMapping(field, {
                           {"input", inputReader},
                           {"state", stateReader}
    });
    if (input == 0 || state.empty())
        field.fail("needs input and state, as in {input: 3, state: on}");
    commands.emplace_back("alarm " + std::to_string(input) + " " + state, field);
}

// The text is passed on as written; checkCommand parses it later, as it does the lines built by
// the other actions.
void doCommand(const Field &field, Commands &commands)
{
    commands.emplace_back(scalar(field, "a control command such as start"), field);
}

void wordCommands(const Field &field, Commands &commands)
{
    assignmentCommands(field, "word", commands);
}

void flagCommands(const Field &field, Commands &commands)
{
    assignmentCommands(field, "flag", commands);
}

void onlineCommand(const Field &field, Commands &commands)
{
    commands.emplace_back(readSwitch(field) ? "online 1" : "online 0", field);
}

void faultCommand(const Field &field, Commands &commands)
{
    commands.emplace_back("fault " + scalar(field, "a fault such as drop 3"), field);
}

// Pairs an action key with the function that turns its value into command lines. The function
// appends, so one action may yield several.
struct Action {
    const char *name;
    void (*commands)(const Field &, Commands &);
};

const Action actions[] = {
    {"do",     doCommand    },
    {"word",   wordCommands },
    {"flag",   flagCommands },
    {"alarm",  alarmCommand },
    {"online", onlineCommand},
    {"fault",  faultCommand },
};

// Built from the table, so the error messages follow when an action is added.
std::string actionNames()
{
    std::string names;
    for (const Action &action : actions)
        names += (names.empty() ? "" : ", ") + std::string(action.name);
    return names;
}

// What an operator may type but a timeline may not do.
struct Refused {
    ControlCommand::Verb verb;
    const char *why;
};

// A list of exceptions: a verb that is not named here is allowed in a timeline, so a new verb that
// controls the clock or answers an operator needs a row.
const Refused refusedVerbs[] = {
    {ControlCommand::Advance,      "advance moves the clock that runs the timeline; give a later at"},
    {ControlCommand::AdvanceUntil, "advance moves the clock that runs the timeline; give when"      },
    {ControlCommand::Speed,        "speed paces every instrument's clock: an operator's command"    },
    {ControlCommand::Pause,        "pause stops every instrument's clock: an operator's command"    },
    {ControlCommand::Resume,       "resume restarts every instrument's clock: an operator's command"},
    {ControlCommand::Show,         "show answers an operator; a timeline has nobody to show"        },
    {ControlCommand::Help,         "help answers an operator; a timeline has nobody to help"        },
};

// Parses the line just to find errors while the file's position is still known. The parsed command
// is dropped and the timeline keeps the text.
void checkCommand(const std::string &line, const Field &field)
{
    ControlCommand command;
    std::string error;
    if (!parseControlCommand(line, command, error))
        field.fail(error);
    if (!command.instrument.empty())
        field.fail("a scenario runs on its own instrument, so its commands name none (@" +
                   command.instrument + ")");
    for (const Refused &refused : refusedVerbs)
        if (command.verb == refused.verb)
            field.fail(refused.why);
}

// The keys that say when an entry runs: at a plant time, or when a condition comes true (then
// after a delay, and perhaps again and again).
const char *const timingKeys[] = {"at", "when", "delay", "every"};

// `repeats` gathers each `every`, judged against the plant's tick once the whole file is read.
void readEvent(const Field &entry, Scenario &scenario, std::vector<Field> &repeats)
{
    // The timing fields are collected first and read after the loop, because the keys may come in
    // any order: every can stand before the when it belongs to.
    std::map<std::string, Field> timing; // by key
    const Action *action = 0;
    Field actionField;
    const std::string expected = "a mapping with at or when and one action";
    if (!entry.value.IsMap())
        entry.fail("expected " + expected + ", got " + shown(entry.value));
    forEachPair(entry, expected,
                [&](const std::string &key, const Field &keyField, const Field &value) {
                    if (std::find(std::begin(timingKeys), std::end(timingKeys), key) !=
                        std::end(timingKeys)) {
                        timing[key] = value;
                        return;
                    }
                    const Action *found =
                        std::find_if(std::begin(actions), std::end(actions),
                                     [&key](const Action &known) { return key == known.name; });
                    if (found == std::end(actions))
                        keyField.fail("unknown action key \"" + key + "\" (expected one of " +
                                      actionNames() + ")");
                    // The first action found is kept in action, so a second one is caught here
                    // whichever two they are, even the same key again.
                    if (action)
                        keyField.fail(std::string("two actions, ") + action->name + " and " + key +
                                      " (an entry takes one)");
                    action = found;
                    actionField = value;
                });
    const bool at = timing.count("at") > 0;
    // From here on exactly one of at and when is present, and delay and every are left only beside
    // when. The branches below rely on this.
    if (at && timing.count("when"))
        timing["when"].fail("an entry takes at or when, not both");
    if (!at && !timing.count("when"))
        entry.fail("needs at, the time of the event, or when, the condition it waits for");
    for (const char *reacting : {"delay", "every"})
        if (at && timing.count(reacting))
            timing[reacting].fail("goes with when, not at");
    if (!action)
        entry.fail("needs one action: " + actionNames());
    TimelineReaction reaction;
    std::int64_t micros = 0;
    if (at) {
        micros = readMicros(timing["at"]);
    } else {
        // The reference stays valid while other keys are looked up, as a map does not move its
        // elements.
        const Field &when = timing["when"];
        std::string error;
        if (!parseCondition(scalar(when, "a condition such as process > 45"), reaction.when, error))
            when.fail(error);
        if (timing.count("delay"))
            reaction.delayMicros = readMicros(timing["delay"]);
        if (timing.count("every")) {
            reaction.everyMicros = readMicros(timing["every"]);
            // The plant's tick may stand further down in the file, so the comparison has to wait;
            // the field is kept for its value and its place in the error.
            repeats.push_back(timing["every"]);
        }
    }
    Commands commands;
    action->commands(actionField, commands);
    // Each line counts as an event of its own: a word action with three pairs takes three places
    // of the limit.
    for (const auto &command : commands) {
        checkCommand(command.first, command.second);
        // The limit covers both lists together. It is tested before the line is added, so exactly
        // the maximum fits and the next one fails.
        if (scenario.timeline.size() + scenario.reactions.size() ==
            scenario_limits::maxTimelineEvents)
            command.second.fail("more than " + std::to_string(scenario_limits::maxTimelineEvents) +
                                " timeline events");
        // The YAML library counts lines from 0, people count them from 1.
        const int line = command.second.mark.line + 1;
        if (at) {
            scenario.timeline.push_back({micros, command.first, line});
        } else {
            // The same reaction is copied into the list for each command, with the condition,
            // delay and repeat unchanged and just the command and line replaced.
            reaction.command = command.first;
            reaction.line = line;
            scenario.reactions.push_back(reaction);
        }
    }
}

void readTimeline(const Field &field, Scenario &scenario, std::vector<Field> &repeats)
{
    std::vector<TimelineEvent> &timeline = scenario.timeline;
    const YAML::Node &list = field.value;
    // A timeline key with nothing after it is an empty timeline, not an error.
    if (list.IsNull())
        return;
    if (!list.IsSequence())
        field.fail("expected a list of events, got " + shown(list));
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A null entry is given the list's own mark; readEvent then refuses it, as it is not a
        // mapping.
        const YAML::Mark mark = list[i].IsNull() ? list.Mark() : list[i].Mark();
        readEvent(Field{list[i], mark, field.path + "[" + std::to_string(i) + "]"}, scenario,
                  repeats);
    }
    // Stable, so that events of the same time keep the order of the file: entries at 5 s, 2 s and
    // 5 s come out as the 2 s one, then the two others as written. The commands of one entry share
    // a time and rely on this too. Reactions have no time and stay unsorted.
    std::stable_sort(
        timeline.begin(), timeline.end(),
        [](const TimelineEvent &a, const TimelineEvent &b) { return a.micros < b.micros; });
}

// A reaction fires at most once a plant tick: a shorter `every` would ask the loop for more.
void checkRepeats(const std::vector<Field> &repeats, double tickSeconds)
{
    // The tick is held in seconds as a double; rounding gives back whole microseconds where
    // cutting off could lose one. An every equal to the tick passes.
    const std::int64_t tick = std::llround(tickSeconds * 1e6);
    for (const Field &every : repeats) {
        if (readMicros(every) >= tick)
            continue;
        char bound[32];
        // The bound is shown in milliseconds, whatever unit the file used: a tick of 0.05 s reads
        // "50ms".
        std::snprintf(bound, sizeof bound, "%gms", tickSeconds * 1e3);
        every.fail(std::string("must be at least the plant's tick, ") + bound + ", got " +
                   shown(every.value));
    }
}

} // namespace

void readScenario(const yaml_fields::Field &root, Scenario &scenario)
{
    using namespace yaml_fields;
    // The readers write straight into the scenario, so a failure leaves it partly filled;
    // loadScenario passes a local one for this reason.
    PlantConfig &plant = scenario.plant;
    std::vector<Field> repeats;
    readMapping(root, {
                          {"plant",     [&](const Field &f) { readPlant(f, plant.parameters); }    },
                          {"registers", [&](const Field &f) { readRoles(f, plant.roles); }         },
                          {"start",     [&](const Field &f) { readStart(f, scenario); }            },
                          {"alarms",    [&](const Field &f) { readAlarms(f, plant.alarms); }       },
                          {"timeline",  [&](const Field &f) { readTimeline(f, scenario, repeats); }},
    });
    // Has to follow readMapping, which may meet the timeline before the plant. If the file gives
    // no tick, the default one is the bound.
    checkRepeats(repeats, plant.parameters.tickSeconds);
}

// Fills a fresh Scenario and copies it out at the end. On false the caller's scenario is as it
// was; on true it is replaced whole, so nothing of an earlier load remains.
bool loadScenario(const std::string &path, Scenario &scenario, std::string &error)
{
    Scenario loaded;
    loaded.path = path;
    if (!yaml_fields::readYamlFile(
            path, scenario_limits::maxFileBytes, "a scenario",
            [&loaded](const yaml_fields::Field &root) { readScenario(root, loaded); }, error))
        return false;
    scenario = loaded;
    return true;
}
