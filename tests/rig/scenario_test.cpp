// Scenario files, written to real files and loaded: a full one into every field, the defaults,
// the duration forms, one exact message for each way a file can be wrong, and the examples.
#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <tuple>

namespace {

// A folder of its own for each test, as the cases run in parallel processes.
class ScenarioFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it made over the six X's in place, so the pattern has to be a
        // writable string and the call takes the address of its first character. TempDir() already
        // ends in a path separator, so none is added.
        std::string pattern = ::testing::TempDir() + "scenario_test.XXXXXX";
        // A fatal failure here makes googletest skip the test body, so a test does not go on to
        // write its files relative to an empty folder name.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        // Only the files that write() recorded are removed, and rmdir takes only an empty folder.
        // A test that creates a file any other way has to push its path to written, or the folder
        // stays behind.
        for (const std::string &file : written)
            std::remove(file.c_str());
        rmdir(folder.c_str());
    }

    // Writes text to a file in this test's folder and returns its path. With the default name, a
    // second call in the same test replaces the first file, which is what the loops over cases
    // rely on. The path is then recorded twice, and the second removal in TearDown simply fails
    // and is ignored.
    std::string write(const std::string &text, const std::string &name = "test.yaml")
    {
        const std::string path = folder + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // loader therefore finds the whole text when it opens the file right after.
        std::ofstream(path) << text;
        written.push_back(path);
        return path;
    }

    // For texts that must load. It uses EXPECT because ASSERT returns without a value and so
    // cannot stand in a function that returns one. After a failed load the caller goes on with
    // whatever the scenario holds, with the loader's message already in the output.
    Scenario load(const std::string &text)
    {
        Scenario scenario;
        std::string error;
        EXPECT_TRUE(loadScenario(write(text), scenario, error)) << error;
        return scenario;
    }

    std::string folder;
    std::vector<std::string> written;
};

// Copies the fields into a tuple, so that one EXPECT_EQ compares them all exactly. A field that is
// added to PlantParameters but not here is compared by no test that goes through this function.
auto fieldsOf(const PlantParameters &p)
{
    return std::make_tuple(p.tickSeconds, p.tauInternal, p.tauProcess, p.tauFlow, p.tauAmbient,
                           p.rateLimit, p.nominalFlow, p.nominalPressure, p.ambient, p.setPointMin,
                           p.setPointMax, p.noiseTemperature, p.noiseFlow, p.noisePressure,
                           p.noiseSeed);
}

// The tests spell out their expected tuples in this order: internal, process, set point, flow,
// pressure. Swapping two members here would still compile, as the expected values are plain
// numbers, and would make those tuples mean something else.
auto fieldsOf(const RegisterRoles &r)
{
    return std::make_tuple(r.internal, r.process, r.setPoint, r.flow, r.pressure);
}

// The over-temperature rule takes the first three places (enabled, limit, input) and the low-flow
// rule the last four (enabled, below, delay in seconds, input). The expected tuples below depend
// on that order.
auto fieldsOf(const AlarmRules &a)
{
    return std::make_tuple(a.overTemperature.enabled, a.overTemperature.limit,
                           a.overTemperature.input, a.lowFlow.enabled, a.lowFlow.below,
                           a.lowFlow.delaySeconds, a.lowFlow.input);
}

typedef std::vector<std::tuple<std::int64_t, std::string, int>> Events; // micros, command, line

// Keeps the order of the timeline, so a comparison checks the sorting as well as the contents.
// Entries that wait for a condition are in scenario.reactions and do not show up here.
Events eventsOf(const Scenario &scenario)
{
    Events events;
    for (const TimelineEvent &event : scenario.timeline)
        events.emplace_back(event.micros, event.command, event.line);
    return events;
}

typedef std::vector<std::string> Strings;

TEST_F(ScenarioFile, FullScenarioFillsEveryField)
{
    const Scenario scenario = load(R"(plant:
  tick: 50ms
  tau_internal: 31s
  tau_process: 1.5m
  tau_flow: 2500ms
  tau_ambient: 1h
  rate_limit: 0.4
  nominal_flow: 11.5
  nominal_pressure: 3.25
  ambient: 18.5
  set_point_limits: [-20.0, 120.5]
  noise: {temperature: 0.05, flow: 0.1, pressure: 0.01, seed: 7}
registers: {internal: 1, process: 3, set_point: 5, flow: none, pressure: 7}
start:
  words: {0: 215, 2: -41, 21: 250}
  flags: {7: 1}
  online: false
  running: true
alarms:
  over_temperature: {limit: 80.0, input: 6}
  low_flow: {below: 2.0, after: 5s, input: 8}
timeline:
  - {at: 40s, do: stop}
  - {at: 0s, do: start}
  - at: 12s
    word: {2: 300, 4: 25}
  - {at: 20s, flag: {7: 0}}
  - {at: 30s, alarm: {input: 3, state: on}}
  - {at: 30s, alarm: {input: 3, state: false}}
  - {at: 45s, online: false}
  - {at: 60s, fault: drop 3}
)");
    // The expected values are in seconds whatever unit the file uses: 50ms is 0.05, 1.5m is 90,
    // 2500ms is 2.5 and 1h is 3600.
    PlantParameters parameters;
    parameters.tickSeconds = 0.05;
    parameters.tauInternal = 31.0;
    parameters.tauProcess = 90.0;
    parameters.tauFlow = 2.5;
    parameters.tauAmbient = 3600.0;
    parameters.rateLimit = 0.4;
    parameters.nominalFlow = 11.5;
    parameters.nominalPressure = 3.25;
    parameters.ambient = 18.5;
    parameters.setPointMin = -20.0;
    parameters.setPointMax = 120.5;
    parameters.noiseTemperature = 0.05;
    parameters.noiseFlow = 0.1;
    parameters.noisePressure = 0.01;
    parameters.noiseSeed = 7;
    EXPECT_EQ(fieldsOf(scenario.plant.parameters), fieldsOf(parameters));
    // A role given as none is stored as -1, here the flow. Zero could not serve for that, as word
    // 0 is a valid index.
    EXPECT_EQ(fieldsOf(scenario.plant.roles), std::make_tuple(1, 3, 5, -1, 7));
    EXPECT_EQ(fieldsOf(scenario.plant.alarms), std::make_tuple(true, 80.0, 6, true, 2.0, 5.0, 8));
    EXPECT_TRUE(scenario.startImage);
    EXPECT_EQ(scenario.words, (Strings{"0=215", "2=-41", "21=250"}));
    // The start section's online key has no field of its own: false becomes flag 100 set to 0,
    // added after the flags that the file lists.
    EXPECT_EQ(scenario.flags, (Strings{"7=1", "100=0"}));
    EXPECT_TRUE(scenario.startRunning);
    EXPECT_EQ(eventsOf(scenario), (Events{
                                      {0,        "start",        24},
                                      {12000000, "word 2=300",   26},
                                      {12000000, "word 4=25",    26},
                                      {20000000, "flag 7=0",     27},
                                      {30000000, "alarm 3 on",   28},
                                      {30000000, "alarm 3 off",  29},
                                      {40000000, "stop",         23},
                                      {45000000, "online 0",     30},
                                      {60000000, "fault drop 3", 31},
    }));
    // The scenario remembers the path it was loaded from, which is the last one that write()
    // recorded.
    EXPECT_EQ(scenario.path, written.back());
}

TEST_F(ScenarioFile, AbsentKeysKeepTheDefaults)
{
    const PlantConfig defaults;
    // Three ways to say nothing: an empty file, a file with only a comment, and sections that are
    // present but empty. The last covers a key without a value, an empty mapping and an empty
    // list.
    for (const char *text : {"", "# nothing\n", "plant:\nregisters: {}\nalarms:\ntimeline: []\n"}) {
        SCOPED_TRACE(text);
        const Scenario scenario = load(text);
        EXPECT_EQ(fieldsOf(scenario.plant.parameters), fieldsOf(defaults.parameters));
        EXPECT_EQ(fieldsOf(scenario.plant.roles), fieldsOf(defaults.roles));
        EXPECT_EQ(fieldsOf(scenario.plant.alarms), fieldsOf(defaults.alarms));
        // Without a start key there is no start image at all, which differs from the empty start
        // section loaded further down.
        EXPECT_FALSE(scenario.startImage);
        EXPECT_TRUE(scenario.words.empty() && scenario.flags.empty());
        EXPECT_FALSE(scenario.startRunning);
        EXPECT_TRUE(scenario.timeline.empty());
    }
    // A rule's input and delay, and each role not named, keep their defaults.
    const Scenario scenario = load("registers: {flow: 9}\n"
                                   "alarms: {over_temperature: {limit: 70}, low_flow: {below: 1}}\n"
                                   "start:\n");
    // Only the flow role is named, so 9 replaces its default while the other four places show the
    // defaults 0, 2, 21 and 4.
    EXPECT_EQ(fieldsOf(scenario.plant.roles), std::make_tuple(0, 2, 21, 9, 4));
    // Giving a limit or a below value is what switches a rule on. The inputs 1 and 2 and the delay
    // of 0 seconds are defaults that the file left alone.
    EXPECT_EQ(fieldsOf(scenario.plant.alarms), std::make_tuple(true, 70.0, 1, true, 1.0, 0.0, 2));
    // A start section, even an empty one, starts from a blank image.
    EXPECT_TRUE(scenario.startImage);
    EXPECT_TRUE(scenario.words.empty() && scenario.flags.empty());
}

TEST_F(ScenarioFile, DurationsInEveryForm)
{
    const struct {
        const char *text;
        // 64 bits are needed, as 1h is 3600000000 microseconds, more than a signed 32-bit number
        // can hold.
        std::int64_t micros;
    } cases[] = {
        {"500us",  500       },
        {"250ms",  250000    },
        {"30s",    30000000  },
        {"1.5s",   1500000   },
        {"2m",     120000000 },
        {"1h",     3600000000},
        {"0s",     0         },
        {"2",      2000000   }, // a bare number is seconds
        {"0.25",   250000    },
        {"1.5e-3", 1500      },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Each form is tried as the time of a single timeline event, where the result can be
        // compared as a whole number. For example 1.5e-3 has no unit, so it is 0.0015 seconds, or
        // 1500 microseconds.
        const Scenario scenario =
            load(std::string("timeline:\n  - {at: ") + c.text + ", do: start}\n");
        // This has to be fatal, since the next line reads element 0 and an empty vector has none.
        ASSERT_EQ(scenario.timeline.size(), 1u);
        EXPECT_EQ(scenario.timeline[0].micros, c.micros);
    }
    // The plant's durations and the low-flow delay are kept in seconds as floating-point numbers,
    // not in microseconds. Both 0.25 and 120 can be held exactly, so plain equality is enough
    // here.
    EXPECT_EQ(load("plant: {tick: 250ms, tau_flow: 0.5}").plant.parameters.tickSeconds, 0.25);
    EXPECT_EQ(load("alarms: {low_flow: {below: 1, after: 2m}}").plant.alarms.lowFlow.delaySeconds,
              120.0);
}

// Values that sit right on a limit and must still load; BadScenariosSayExactlyWhatIsWrong holds
// the ones just past it, such as a tick of 11s or a seed of 4294967296. Process may use word 0
// only because internal is none: two roles cannot share a word, and internal has word 0 by
// default.
TEST_F(ScenarioFile, EdgesOfTheRangesLoad)
{
    const Scenario scenario =
        load("plant:\n"
             "  tick: 10s\n"
             "  rate_limit: 0\n"
             "  nominal_pressure: 0\n"
             "  set_point_limits: [-0.1, 0]\n"
             "  noise: {temperature: 0, seed: 4294967295}\n"
             "registers: {internal: none, process: 0, set_point: 21, pressure: 20}\n"
             "alarms: {low_flow: {below: 0, after: 0s, input: 8}}\n"
             "start: {words: {0: -32768, 1: 65535}, flags: {0: 255}}\n");
    const PlantParameters &parameters = scenario.plant.parameters;
    EXPECT_EQ(parameters.tickSeconds, 10.0);
    EXPECT_EQ(parameters.noiseSeed, 4294967295u);
    EXPECT_EQ(std::make_pair(parameters.setPointMin, parameters.setPointMax),
              std::make_pair(-0.1, 0.0));
    // Flow is not named in the file, so the 6 is its default. The highest index, 21, is taken by
    // the set point.
    EXPECT_EQ(fieldsOf(scenario.plant.roles), std::make_tuple(-1, 0, 21, 6, 20));
    // The over-temperature rule was not given, so it stays off with its default input 1. The
    // low-flow rule is on although its below value is 0: being given counts, not being above zero.
    EXPECT_EQ(fieldsOf(scenario.plant.alarms), std::make_tuple(false, 0.0, 1, true, 0.0, 0.0, 8));
    // The range covers a 16-bit word read either as signed, from -32768, or as unsigned, up to
    // 65535. The text keeps the number as the file wrote it.
    EXPECT_EQ(scenario.words, (Strings{"0=-32768", "1=65535"}));
}

TEST_F(ScenarioFile, WhenEntriesReactWithTheirDelayAndRepeat)
{
    const Scenario scenario =
        load("timeline:\n"
             "  - {at: 1s, do: start}\n"
             "  - {when: command STR1, delay: 5s, alarm: {input: 2, state: on}}\n"
             "  - {when: process > 45, do: stop}\n"
             "  - {when: alarm 1 on, delay: 1m30s, every: 10s, word: {2: 1, 4: 2}}\n");
    // Only the entry with at reaches the timeline. The three entries with when go to
    // scenario.reactions instead.
    EXPECT_EQ(eventsOf(scenario), (Events{
                                      {1000000, "start", 2}
    }));
    // Three when entries make four reactions, because the last one sets two words and is split
    // into one reaction for each. The count is fatal, as the lines below index up to 3.
    ASSERT_EQ(scenario.reactions.size(), 4u);
    const TimelineReaction &alarm = scenario.reactions[0];
    EXPECT_EQ(alarm.when.kind, Condition::Command);
    EXPECT_EQ(alarm.when.command, "STR1");
    // Delay and repeat are held in microseconds, so 5s is 5000000. An entry without every gets 0,
    // meaning no repeat; a file cannot ask for 0 itself, since every must be at least one tick.
    EXPECT_EQ(
        std::make_tuple(alarm.delayMicros, alarm.everyMicros, alarm.command, alarm.line),
        std::make_tuple(std::int64_t(5000000), std::int64_t(0), std::string("alarm 2 on"), 3));
    const TimelineReaction &stop = scenario.reactions[1];
    EXPECT_EQ(std::make_tuple(stop.when.kind, stop.when.quantity, stop.when.op, stop.when.number),
              std::make_tuple(Condition::Compare, int(quantity::Process), Condition::Above, 45.0));
    // The two reactions split from the word entry must share its condition, delay and repeat. The
    // delay 1m30s joins two units: 60 and 30 seconds make 90000000 microseconds.
    for (std::size_t i = 2; i < 4; ++i) {
        const TimelineReaction &each = scenario.reactions[i];
        EXPECT_EQ(
            std::make_tuple(each.when.kind, each.when.input, each.delayMicros, each.everyMicros),
            std::make_tuple(Condition::Alarm, 1, std::int64_t(90000000), std::int64_t(10000000)));
    }
    EXPECT_EQ(scenario.reactions[3].command, "word 4=2");
}

TEST_F(ScenarioFile, TimelineIsSortedStably)
{
    const Scenario scenario = load("timeline:\n"
                                   "  - {at: 2s, do: stop}\n"
                                   "  - {at: 1s, word: {2: 1, 4: 2}}\n"
                                   "  - {at: 1s, do: start}\n"
                                   "  - {at: 0.5s, online: on}\n"
                                   "  - {at: 2s, fault: clear}\n"
                                   "  - {at: 1s, alarm: {input: 8, state: true}}\n");
    EXPECT_EQ(eventsOf(scenario), (Events{
                                      {500000,  "online 1",    5},
                                      {1000000, "word 2=1",    3},
                                      {1000000, "word 4=2",    3},
                                      {1000000, "start",       4},
                                      {1000000, "alarm 8 on",  7},
                                      {2000000, "stop",        2},
                                      {2000000, "fault clear", 6},
    }));

    // Enough equal times that an unstable sort would reorder them (short runs stay in order).
    std::string text = "timeline:\n";
    // The expected order is built without sorting: commands at 1s go to early, the rest to late,
    // each in file order. Multiples of 3 below 100 give 34 early ones and leave 66 late ones,
    // mixed throughout the file.
    Strings early, late;
    for (int i = 0; i < 100; ++i) {
        const std::string command = "word 2=" + std::to_string(i);
        text += "  - {at: " + std::string(i % 3 == 0 ? "1s" : "2s") + ", do: " + command + "}\n";
        (i % 3 == 0 ? early : late).push_back(command);
    }
    Strings commands;
    for (const TimelineEvent &event : load(text).timeline)
        commands.push_back(event.command);
    // Early followed by late is what a stable sort must give. The number in each command makes it
    // unique, so any swap between equal times shows.
    early.insert(early.end(), late.begin(), late.end());
    EXPECT_EQ(commands, early);
}

// Each way a file can be wrong, with the one line that says so after "<path>:".
TEST_F(ScenarioFile, BadScenariosSayExactlyWhatIsWrong)
{
    // clang-format off
    const struct {
        const char *text;
        // Starts with line and column, both counted from 1, then the path of keys to the fault. In
        // "plant: {tick: 0s}" the value 0s begins at column 15, hence 1:15. An unknown key is
        // reported at the key, and so is a key without a value, as in 2:3 for the empty tick.
        const char *message;
    } cases[] = {
        // Not YAML, or not a mapping.
        {"plant: {tick: 1s\n", "2:1: end of map flow not found"},
        {"a: b: c\n", "1:5: illegal map value"},
        {"hello\n", "1:1: expected a mapping of keys, got \"hello\""},
        // Unknown keys, at each level.
        {"plantt: {}\n", "1:1: unknown key \"plantt\""},
        {"plant:\n  tick: 1s\n  tau_intern: 3s\n", "3:3: plant: unknown key \"tau_intern\""},
        {"plant:\n  noise: {temp: 1}\n", "2:11: plant.noise: unknown key \"temp\""},
        {"registers: {bath: 1}\n", "1:13: registers: unknown key \"bath\""},
        {"start: {word: {0: 1}}\n", "1:9: start: unknown key \"word\""},
        {"alarms: {over_temp: {limit: 1}}\n", "1:10: alarms: unknown key \"over_temp\""},
        {"alarms:\n  low_flow: {below: 2, delay: 5s}\n",
         "2:24: alarms.low_flow: unknown key \"delay\""},
        {"timeline:\n  - {at: 1s, alarm: {input: 3, level: on}}\n",
         "2:32: timeline[0].alarm: unknown key \"level\""},
        {"timeline:\n  - {at: 0s, do: start}\n  - {at: 1s, wrd: {2: 300}}\n",
         "3:14: timeline[1]: unknown action key \"wrd\" (expected one of do, word, flag, alarm, "
         "online, fault)"},
        {"plant:\n  tick: 1s\n  tick: 2s\n", "3:3: plant: key \"tick\" given twice"},
        // Wrong types.
        {"plant: [1, 2]\n", "1:8: plant: expected a mapping of keys, got a list of 2"},
        {"plant: {tick: {a: 1}}\n",
         "1:15: plant.tick: expected a duration such as 30s, got a mapping"},
        {"plant:\n  tick:\n", "2:3: plant.tick: expected a duration such as 30s, got nothing"},
        {"plant: {ambient: warm}\n", "1:18: plant.ambient: expected a number, got \"warm\""},
        {"start: {running: maybe}\n",
         "1:18: start.running: expected on or off (true or false), got \"maybe\""},
        {"timeline: {at: 1s}\n", "1:11: timeline: expected a list of events, got a mapping"},
        // Durations and ranges.
        {"plant:\n  tau_internal: fast\n",
         "2:17: plant.tau_internal: expected a duration such as 30s, got \"fast\""},
        {"plant: {tau_flow: -2s}\n",
         "1:19: plant.tau_flow: expected a duration such as 30s, got \"-2s\""},
        {"plant: {tick: 0s}\n", "1:15: plant.tick: must be from 1ms to 10s, got \"0s\""},
        {"plant: {tick: 999us}\n", "1:15: plant.tick: must be from 1ms to 10s, got \"999us\""},
        {"plant: {tick: 11s}\n", "1:15: plant.tick: must be from 1ms to 10s, got \"11s\""},
        {"plant: {tau_ambient: 0}\n", "1:22: plant.tau_ambient: must be above 0, got \"0\""},
        {"plant: {nominal_flow: 0.0}\n", "1:23: plant.nominal_flow: must be above 0, got \"0.0\""},
        {"plant: {rate_limit: -0.5}\n", "1:21: plant.rate_limit: must be 0 or more, got \"-0.5\""},
        {"plant: {noise: {flow: -1}}\n", "1:23: plant.noise.flow: must be 0 or more, got \"-1\""},
        {"plant: {noise: {seed: 4294967296}}\n",
         "1:23: plant.noise.seed: expected a whole number 0 to 4294967295, got \"4294967296\""},
        {"plant: {set_point_limits: [150, -40]}\n",
         "1:27: plant.set_point_limits: min must be below max, got [150, -40]"},
        {"plant: {set_point_limits: [5]}\n",
         "1:27: plant.set_point_limits: expected [min, max], got a list of 1"},
        {"registers: {process: 22}\n",
         "1:22: registers.process: expected a word index 0 to 21 or none, got \"22\""},
        {"registers: {flow: 0}\n", "1:19: registers.flow: word 0 already shows internal"},
        {"start:\n  words: {0: 70000}\n",
         "2:14: start.words.0: word value 70000 is outside -32768 to 65535"},
        {"start:\n  flags: {101: 1}\n",
         "2:16: start.flags.101: flag 101 is outside the image (0 to 100)"},
        // Alarm rules.
        {"alarms: {over_temperature: {limit: 80, input: 4}}\n",
         "1:47: alarms.over_temperature.input: expected an alarm input (1, 2, 3, 6, 7 or 8), got "
         "\"4\""},
        {"alarms:\n  over_temperature: {input: 1}\n",
         "2:21: alarms.over_temperature: needs limit, the process temperature above which the "
         "input is raised"},
        {"alarms:\n  over_temperature: {limit: 80, input: 3}\n  low_flow: {below: 1, input: 3}\n",
         "2:3: alarms: over_temperature and low_flow both raise input 3; give each rule its own"},
        // Timeline entries.
        {"timeline:\n  - start\n",
         "2:5: timeline[0]: expected a mapping with at or when and one action, got \"start\""},
        {"timeline:\n  - {do: start}\n",
         "2:5: timeline[0]: needs at, the time of the event, or when, the condition it waits for"},
        {"timeline:\n  - {at: 1s, when: running, do: stop}\n",
         "2:20: timeline[0].when: an entry takes at or when, not both"},
        {"timeline:\n  - {at: 1s, delay: 5s, do: stop}\n",
         "2:21: timeline[0].delay: goes with when, not at"},
        {"timeline:\n  - {when: process >> 45, do: stop}\n",
         "2:12: timeline[0].when: expected <, <=, > or >= after process, got \">>\""},
        {"timeline:\n  - {when: heat > 45, do: stop}\n",
         "2:12: timeline[0].when: unknown quantity \"heat\" (one of internal, process, set_point, flow, pressure)"},
        // A reaction fires at most once a tick: a shorter every is refused, whatever the order.
        {"timeline:\n  - {when: running, every: 0s, do: stop}\n",
         "2:28: timeline[0].every: must be at least the plant's tick, 100ms, got \"0s\""},
        {"timeline:\n  - {when: online, every: 1us, fault: drop 0}\n",
         "2:27: timeline[0].every: must be at least the plant's tick, 100ms, got \"1us\""},
        {"timeline:\n  - {when: online, every: 4ms, fault: drop 0}\nplant: {tick: 5ms}\n",
         "2:27: timeline[0].every: must be at least the plant's tick, 5ms, got \"4ms\""},
        {"timeline:\n  - {when: command STR1, delay: 30s2m, do: stop}\n",
         "2:33: timeline[0].delay: expected a duration such as 30s, got \"30s2m\""},
        {"timeline:\n  - {at: 1s}\n",
         "2:5: timeline[0]: needs one action: do, word, flag, alarm, online, fault"},
        {"timeline:\n  - {at: 1s, do: start, word: {2: 1}}\n",
         "2:25: timeline[0]: two actions, do and word (an entry takes one)"},
        {"timeline:\n  - {at: 1s, do: begin}\n",
         "2:18: timeline[0].do: unknown command \"begin\" (try help)"},
        {"timeline:\n  - {at: 1s, do: advance 5s}\n",
         "2:18: timeline[0].do: advance moves the clock that runs the timeline; give a later at"},
        {"timeline:\n  - {at: 1s, do: show}\n",
         "2:18: timeline[0].do: show answers an operator; a timeline has nobody to show"},
        {"timeline:\n  - {at: 1s, do: \"@oven start\"}\n",
         "2:18: timeline[0].do: a scenario runs on its own instrument, so its commands name none "
         "(@oven)"},
        {"timeline:\n  - {at: 1s, fault: drop many}\n",
         "2:21: timeline[0].fault: expected fault drop N, N from 0 to 1000000"},
        {"timeline:\n  - {at: 1s, word: {2: 300, 3: 70000}}\n",
         "2:32: timeline[0].word.3: word value 70000 is outside -32768 to 65535"},
        {"timeline:\n  - {at: 1s, word: {}}\n",
         "2:20: timeline[0].word: expected a mapping of one or more N: V, got an empty mapping"},
        {"timeline:\n  - {at: 1s, alarm: {input: 5, state: on}}\n",
         "2:29: timeline[0].alarm.input: expected an alarm input (1, 2, 3, 6, 7 or 8), got \"5\""},
        {"timeline:\n  - {at: 1s, alarm: {input: 3}}\n",
         "2:21: timeline[0].alarm: needs input and state, as in {input: 3, state: on}"},
        {"timeline:\n  - {at: soon, do: start}\n",
         "2:10: timeline[0].at: expected a duration such as 30s, got \"soon\""},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Each case overwrites the same test.yaml, so the path is the same for the whole table.
        const std::string path = write(c.text);
        Scenario scenario;
        // A marker that no load would produce. Finding it unchanged after the failure shows that
        // the loader did not set the caller's path for a file it refused.
        scenario.path = "before";
        std::string error;
        EXPECT_FALSE(loadScenario(path, scenario, error));
        EXPECT_EQ(error, path + ":" + c.message);
        EXPECT_EQ(scenario.path, "before");
    }
}

TEST_F(ScenarioFile, MissingFileIsNamed)
{
    // The folder is new and nothing was written to it, so this name cannot exist. The end of the
    // expected message is the system's own text for a missing file.
    const std::string path = folder + "/absent.yaml";
    Scenario scenario;
    std::string error;
    EXPECT_FALSE(loadScenario(path, scenario, error));
    EXPECT_EQ(error, path + ": cannot open: No such file or directory");
}

TEST(ScenarioExamples, EveryExampleLoadsClean)
{
    const std::string folder = TESMORA_SCENARIO_DIR;
    DIR *directory = opendir(folder.c_str());
    // Fatal, because readdir must not be called with a null directory.
    ASSERT_NE(directory, nullptr) << folder;
    Strings names;
    while (const dirent *entry = readdir(directory)) {
        const std::string name = entry->d_name;
        // The length test comes first, as size() - 5 would wrap around for a shorter name. It also
        // leaves out a file called just ".yaml", along with the entries "." and "..".
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".yaml") == 0)
            names.push_back(name);
    }
    closedir(directory);
    // The loop below would pass over an empty list without a word. Asking for three known names
    // proves that the right folder was read.
    for (const char *expected : {"warm-up.yaml", "alarm-storm.yaml", "flaky-line.yaml"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const std::string &name : names) {
        Scenario scenario;
        std::string error;
        EXPECT_TRUE(loadScenario(folder + "/" + name, scenario, error)) << error;
        // An example must have at least one entry with at. One made only of when entries would
        // load but fail here, since those are kept in reactions.
        EXPECT_FALSE(scenario.timeline.empty()) << name;
    }
}

} // namespace
