// The rig in-process, with the built plug-in loaded by path and every event captured from the
// hub: the host's reaction to start, stop and set point in each exchange, what control
// commands answer, and the virtual clock's stamping, per-tick noise and register roles.
#include "core/escape.h"
#include "core/quantities.h"
#include "events/event_hub.h"
#include "rig/history_json.h"
#include "rig/instrument.h"
#include "rig/rig.h"
#include "rig/rig_snapshot.h"
#include "scenario/scenario.h"
#include "support/doc_tables.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <set>
#include <thread>

namespace {

namespace json = boost::json;

const std::int64_t second = 1000000;

// Every event the hub hands out, in order.
class Captured : public EventSink
{
public:
    void publish(const RigEvent &event) override { events.push_back(event); }

    std::vector<RigEvent> events;
};

// The demo image with the plant behind it, stopped.
InstrumentSetup plantSetup(const std::string &name = "unit")
{
    InstrumentSetup setup;
    setup.name = name;
    setup.pluginPath = TESMORA_PLUGIN_PATH;
    setup.image = InstrumentImage::demo();
    setup.plant = true;
    return setup;
}

// An instrument as tesmora-host sets it up from a scenario file in fixtures/.
InstrumentSetup scenarioSetup(const std::string &file)
{
    Scenario scenario;
    std::string error;
    EXPECT_TRUE(loadScenario(TESMORA_FIXTURE_DIR "/" + file, scenario, error)) << error;
    InstrumentSetup setup = plantSetup();
    setup.plantConfig = scenario.plant;
    setup.startRunning = scenario.startRunning;
    setup.timeline = scenario.timeline;
    setup.reactions = scenario.reactions;
    setup.image = InstrumentImage::blank();
    for (const std::string &flag : scenario.flags)
        EXPECT_TRUE(setup.image.setFlag(flag, error)) << error;
    for (const std::string &word : scenario.words)
        EXPECT_TRUE(setup.image.setWord(word, error)) << error;
    return setup;
}

int signedWord(const InstrumentImage &image, int index)
{
    return static_cast<std::int16_t>(image.word(index));
}

bool isChange(const ImageChange &change, ImageChange::Area area, int index, int value)
{
    return change.area == area && change.index == index && change.value == value;
}

// The parts of the rig on one virtual clock, with the hub's events captured.
class RigTest : public ::testing::Test
{
protected:
    RigTest() : watching(hub.subscribe(seen)), clock(true) {}

    std::unique_ptr<Instrument> started(const InstrumentSetup &setup)
    {
        std::unique_ptr<Instrument> instrument(new Instrument(setup, hub, clock));
        std::string error;
        EXPECT_TRUE(instrument->start(error)) << error;
        return instrument;
    }

    std::unique_ptr<Rig> rigOf(const std::vector<InstrumentSetup> &setups, RigClock &rigClock)
    {
        std::unique_ptr<Rig> rig(new Rig(io, RigSettings(), rigClock, hub));
        std::string error;
        for (const InstrumentSetup &setup : setups)
            EXPECT_TRUE(rig->add(setup, error)) << error;
        return rig;
    }

    std::vector<RigEvent> eventsOf(RigEvent::Kind kind) const
    {
        std::vector<RigEvent> found;
        std::copy_if(seen.events.begin(), seen.events.end(), std::back_inserter(found),
                     [kind](const RigEvent &event) { return event.kind == kind; });
        return found;
    }

    EventHub hub;
    Captured seen;
    EventHub::Subscription watching;
    RigClock clock;
    boost::asio::io_context io;
};

// The host's duties after an exchange: STR1 and STP1 start and stop the plant, SET1's set point
// is accepted, clamped to the limits, into the set point in effect; a reading does neither.
struct Reaction {
    const char *chunk;
    const char *reply;
    bool runningBefore;
    bool runningAfter;
    int setPointInEffect; // tenths; the demo image's is 25.0 C
};

const Reaction reactions[] = {
    {"STR1\r\n",       "$\r\n",        false, true,  250 },
    {"STP1\r\n",       "$\r\n",        true,  false, 250 },
    {"SET1 35.0\r\n",  "$\r\n",        false, false, 350 },
    {"SET1 -12.5\r\n", "$\r\n",        true,  true,  -125},
    {"SET1 80.0\r\n",  "$\r\n",        false, false, 500 }, // clamped to the upper limit
    {"SET1 -30.0\r\n", "$\r\n",        false, false, -200}, // and to the lower
    {"RTV1\r\n",       "+25.3 C$\r\n", true,  true,  250 },
    {"RTS1\r\n",       "+25.0 C$\r\n", false, false, 250 },
};

TEST_F(RigTest, HostActsOnStartStopAndSetPointThenClearsTheMarkers)
{
    for (const bool keepMarkers : {false, true}) {
        for (const Reaction &reaction : reactions) {
            SCOPED_TRACE(std::string(reaction.chunk) + (keepMarkers ? " keeping markers" : ""));
            InstrumentSetup setup = plantSetup();
            setup.keepMarkers = keepMarkers;
            setup.startRunning = reaction.runningBefore;
            setup.plantConfig.parameters.setPointMin = -20.0;
            setup.plantConfig.parameters.setPointMax = 50.0;
            std::unique_ptr<Instrument> unit = started(setup);
            seen.events.clear();

            const Exchange exchange =
                unit->exchange(reaction.chunk, std::chrono::steady_clock::now());
            EXPECT_EQ(exchange.reply, reaction.reply);
            EXPECT_EQ(unit->plantState().running, reaction.runningAfter);
            EXPECT_EQ(signedWord(unit->image(), registers::SetPointInEffect),
                      reaction.setPointInEffect);
            EXPECT_DOUBLE_EQ(unit->plantState().setPoint, reaction.setPointInEffect / 10.0);
            // The plant's state is published when it changed, and only then.
            const bool changed =
                reaction.runningAfter != reaction.runningBefore || reaction.setPointInEffect != 250;
            EXPECT_EQ(eventsOf(RigEvent::Plant).size(), changed ? 1u : 0u);

            ASSERT_FALSE(exchange.changes.empty());
            for (const ImageChange &change : exchange.changes) {
                if (change.area != ImageChange::Flag)
                    continue;
                EXPECT_EQ(unit->image().flag(change.index), keepMarkers ? change.value : 0)
                    << "flag " << change.index;
            }
            if (keepMarkers)
                continue;
            for (const registers::Named &named : registers::named) {
                if (named.marker) {
                    EXPECT_EQ(unit->image().flag(named.index), 0) << named.name;
                }
            }
        }
    }
}

// docs/no-reply.md's values taken otherwise than meant, row by row through the built plug-in:
// the reply's note, in its event and its exchange, is the doc's; a documented form has none.
TEST_F(RigTest, AValueTakenOtherwiseThanMeantIsNotedBesideItsReply)
{
    const auto rows = tableRows(readDoc("no-reply.md"), "| the master sends | the rig notes |");
    ASSERT_GE(rows.size(), 4u);
    for (const auto &row : rows) {
        std::string chunk;
        std::string error;
        ASSERT_TRUE(unescapeBytes(quoted(row.at(0)).at(0), chunk, error)) << error;
        std::string note = row.at(1).substr(1, row.at(1).size() - 2);
        if (note == "—")
            note.clear();
        SCOPED_TRACE(row.at(0));
        std::unique_ptr<Instrument> unit = started(plantSetup());
        seen.events.clear();
        const Exchange exchange = unit->exchange(chunk, std::chrono::steady_clock::now());
        EXPECT_EQ(exchange.reply, "$\r\n") << "the plug-in answers it as it is";
        EXPECT_EQ(exchange.note, note);
        ASSERT_EQ(eventsOf(RigEvent::Reply).size(), 1u);
        EXPECT_EQ(eventsOf(RigEvent::Reply)[0].note, note);
    }
    // Without a plant, nothing is in effect to tell.
    InstrumentSetup still = plantSetup();
    still.plant = false;
    EXPECT_EQ(started(still)->exchange("SET1 40.00\r\n", std::chrono::steady_clock::now()).note,
              "taken as 400.0 C: the plug-in reads a 12-byte SET1 as four digits");
}

// What a control command answers, and the state it leaves: each row on a fresh rig.
enum RigKind {
    PlantRunning, // one instrument with the plant, running, on the virtual clock
    StillImage,   // one instrument without the plant
    RealClock,    // one with the plant on the real clock
    TwoUnits      // "a" and "b"
};

enum Answer { NoAnswer, HelpText, ShowText };

struct ControlCase {
    RigKind rig;
    const char *line;
    bool ok;
    Answer answer;
    const char *shows; // accepted: a line `show` has after it and not before
    const char *error; // refused: the reason, word for word
};

const ControlCase controlCases[] = {
    {PlantRunning, "word 2=123",                              true,  NoAnswer, "word 2 = 123 (process temperature (RTV1), 0.1 C)",
     ""                                                                                                                                                                     },
    {PlantRunning, "@unit word 2=-41",                        true,  NoAnswer,
     "word 2 = -41 (process temperature (RTV1), 0.1 C)",                                                                           ""                                       },
    {PlantRunning, "flag 7=1",                                true,  NoAnswer, "flag 7 = 1 (alarm input 7)",                       ""                                       },
    {PlantRunning, "alarm 3 on",                              true,  NoAnswer, "flag 3 = 1 (alarm input 3)",                       ""                                       },
    {PlantRunning, "online 0",                                true,  NoAnswer, "flag 100 = 0 (online switch)",                     ""                                       },
    {PlantRunning, "stop",                                    true,  NoAnswer, "plant: stopped",                                   ""                                       },
    {PlantRunning, "fault drop 2",                            true,  NoAnswer, "faults: drop next 2",                              ""                                       },
    {PlantRunning, "advance 1s",                              true,  NoAnswer, "plant time 1.0 s",                                 ""                                       },
    {PlantRunning, "show",                                    true,  ShowText, "",                                                 ""                                       },
    {PlantRunning, "help",                                    true,  HelpText, "",                                                 ""                                       },
    {PlantRunning, "word 99=1",                               false, NoAnswer, "",                                                 "word 99 is outside the image (0 to 21)" },
    {PlantRunning, "jump",                                    false, NoAnswer, "",                                                 "unknown command \"jump\" (try help)"    },
    {PlantRunning, "@oven show",                              false, NoAnswer, "",                                                 "no instrument \"oven\" (there are unit)"},
    {PlantRunning, "fault unplug 1s",                         false, NoAnswer, "",                                                 "no port to unplug on the console"       },
    {StillImage,   "start",                                   false, NoAnswer, "",
     "the image is still: no plant to start or stop (--still)"                                                                                                              },
    {RealClock,    "advance 1s",                              false, NoAnswer, "",                                                 "advance needs --clock virtual"          },
    {RealClock,    "speed 2.5",                               true,  NoAnswer, "",                                                 ""                                       },
    {RealClock,    "pause",                                   true,  NoAnswer, "",                                                 ""                                       },
    {RealClock,    "resume",                                  true,  NoAnswer, "",                                                 ""                                       },
    {RealClock,    "advance until running",                   false, NoAnswer, "",
     "advance until needs --clock virtual"                                                                                                                                  },
    {PlantRunning, "speed 2",                                 false, NoAnswer, "",
     "speed needs --clock real: the virtual clock moves only on advance"                                                                                                    },
    {PlantRunning, "pause",                                   false, NoAnswer, "",
     "pause needs --clock real: the virtual clock moves only on advance"                                                                                                    },
    {RealClock,    "speed 0",                                 false, NoAnswer, "",                                                 "expected speed F, F from 0.01 to 1000"  },
    {RealClock,    "speed 5000",                              false, NoAnswer, "",                                                 "expected speed F, F from 0.01 to 1000"  },
    {PlantRunning, "advance until process >> 40",             false, NoAnswer, "",
     "expected <, <=, > or >= after process, got \">>\""                                                                                                                    },
    {PlantRunning, "advance until temperature > 40",          false, NoAnswer, "",
     "unknown quantity \"temperature\" (one of internal, process, set_point, flow, pressure)"                                                                               },
    {PlantRunning, "advance until hot",                       false, NoAnswer, "",
     "expected a condition: QUANTITY OP NUMBER, command NAME, running, stopped, alarm N on|off, "
     "online or offline, not \"hot\""                                                                                                                                       },
    {PlantRunning, "advance until process > 40 within 30s2m", false, NoAnswer, "",
     "expected advance until CONDITION [within DURATION], DURATION at most 10000h"                                                                                          },
    {PlantRunning, "advance until command STR1",              false, NoAnswer, "",
     "advance until command NAME never holds: the master sends nothing while the virtual clock "
     "moves (a timeline's when: waits for a command)"                                                                                                                       },
    {PlantRunning, "advance until process > 40 within 1000h", false, NoAnswer, "",
     "advance until would look through more than 1000000 plant ticks: give a shorter within"                                                                                },
    {TwoUnits,     "show",                                    false, NoAnswer, "",
     "several instruments: start the command with @NAME, one of a, b"                                                                                                       },
    {TwoUnits,     "@b flag 8=1",                             true,  NoAnswer, "flag 8 = 1 (alarm input 8)",                       ""                                       },
 // A name before a rig-wide verb is checked, and otherwise changes nothing.
    {RealClock,    "@typo speed 2",                           false, NoAnswer, "",                                                 "no instrument \"typo\" (there are unit)"},
    {RealClock,    "@typo pause",                             false, NoAnswer, "",                                                 "no instrument \"typo\" (there are unit)"},
    {RealClock,    "@typo resume",                            false, NoAnswer, "",                                                 "no instrument \"typo\" (there are unit)"},
    {PlantRunning, "@typo advance 1s",                        false, NoAnswer, "",
     "no instrument \"typo\" (there are unit)"                                                                                                                              },
    {PlantRunning, "@typo help",                              false, NoAnswer, "",                                                 "no instrument \"typo\" (there are unit)"},
    {TwoUnits,     "@c advance 1s",                           false, NoAnswer, "",                                                 "no instrument \"c\" (there are a, b)"   },
    {RealClock,    "@unit pause",                             true,  NoAnswer, "",                                                 ""                                       },
    {PlantRunning, "@unit advance 1s",                        true,  NoAnswer, "plant time 1.0 s",                                 ""                                       },
    {PlantRunning, "@unit help",                              true,  HelpText, "",                                                 ""                                       },
};

std::vector<InstrumentSetup> setupsOf(RigKind kind)
{
    InstrumentSetup setup = plantSetup();
    setup.startRunning = true;
    if (kind == StillImage)
        setup.plant = false;
    if (kind != TwoUnits)
        return {setup};
    InstrumentSetup a = plantSetup("a");
    InstrumentSetup b = plantSetup("b");
    a.privateCopy = b.privateCopy = true;
    return {a, b};
}

// The last instrument's `show`, which holds all a command can change but the clock.
std::string shown(Rig &rig)
{
    return rig.instrument(rig.instrumentCount() - 1).describe();
}

TEST_F(RigTest, ControlCommandsAnswerAndRefusedOnesChangeNothing)
{
    for (const ControlCase &c : controlCases) {
        SCOPED_TRACE(c.line);
        RigClock rigClock(c.rig != RealClock);
        std::unique_ptr<Rig> rig = rigOf(setupsOf(c.rig), rigClock);
        const std::string before = shown(*rig);
        const std::int64_t plantBefore = rigClock.plantMicros();
        seen.events.clear();

        const ControlResult result = rig->control(c.line);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.error, c.error);
        const std::string answers[] = {"", controlHelp(), before};
        EXPECT_EQ(result.answer, answers[c.answer]);
        EXPECT_EQ(result.text(), result.answer + (c.ok ? "ok\n" : "error: " + result.error + "\n"));

        const std::string after = shown(*rig);
        if (!c.ok) {
            EXPECT_EQ(after, before);
            if (rigClock.isVirtual()) {
                EXPECT_EQ(rigClock.plantMicros(), plantBefore);
            }
            continue;
        }
        EXPECT_EQ(before.find(c.shows) == std::string::npos, *c.shows != '\0') << before;
        EXPECT_NE(after.find(c.shows), std::string::npos) << after;
        if (c.answer == HelpText)
            continue; // the rig's own answer: nothing happened to record
        // An accepted command is published with its answer.
        const std::vector<RigEvent> controls = eventsOf(RigEvent::Control);
        ASSERT_FALSE(controls.empty());
        EXPECT_EQ(controls.back().text, c.line);
        EXPECT_EQ(controls.back().answer, "ok");
    }
}

TEST_F(RigTest, TimelineEventInsideAnAdvanceCarriesItsOwnPlantTime)
{
    std::unique_ptr<Rig> rig = rigOf({scenarioSetup("timeline-at-100s.yaml")}, clock);
    seen.events.clear();
    ASSERT_TRUE(rig->control("advance 110s").ok);
    const std::vector<RigEvent> &events = seen.events;
    ASSERT_GE(events.size(), 4u);

    // The advance comes first, at the plant time where it starts.
    EXPECT_EQ(events.front().kind, RigEvent::Control);
    EXPECT_EQ(events.front().instrument, "");
    EXPECT_EQ(events.front().text, "advance 110s");
    EXPECT_EQ(events.front().answer, "ok");
    EXPECT_EQ(events.front().plantMicros, 0);

    // The timeline's command, and the change it makes, at 100 s.
    const auto command = std::find_if(events.begin(), events.end(), [](const RigEvent &event) {
        return event.kind == RigEvent::Control && event.text == "word 10=42";
    });
    ASSERT_NE(command, events.end());
    EXPECT_EQ(command->instrument, "unit");
    EXPECT_EQ(command->answer, "ok");
    EXPECT_EQ(command->plantMicros, 100 * second);
    const auto change = std::find_if(events.begin(), events.end(), [](const RigEvent &event) {
        return event.kind == RigEvent::Image && event.changes.size() == 1 &&
               isChange(event.changes.front(), ImageChange::Word, 10, 42);
    });
    ASSERT_NE(change, events.end());
    EXPECT_EQ(change->source, RigEvent::Operator);
    EXPECT_EQ(change->plantMicros, 100 * second);
    EXPECT_LT(change, command); // the change, then the command that made it, as the rig runs it

    // The plant runs up to the event first and on to the advance's end after it: plant time
    // never goes back, and the last change is the plant's at 110 s.
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_LE(events[i - 1].plantMicros, events[i].plantMicros) << "event " << i;
    EXPECT_EQ(events[1].kind, RigEvent::Image);
    EXPECT_EQ(events[1].source, RigEvent::PlantModelSource);
    EXPECT_EQ(events[1].plantMicros, 100 * second);
    EXPECT_EQ(events.back().kind, RigEvent::Image);
    EXPECT_EQ(events.back().source, RigEvent::PlantModelSource);
    EXPECT_EQ(events.back().plantMicros, 110 * second);
}

TEST_F(RigTest, NoiseIsDrawnOncePerPlantTick)
{
    InstrumentSetup setup = plantSetup();
    setup.plantConfig.parameters.noiseTemperature = 0.5;
    setup.plantConfig.parameters.noiseSeed = 7;
    std::unique_ptr<Instrument> unit = started(setup);
    // As the rig serves a chunk: the plant catches up to now, then the exchange.
    const auto read = [&]() {
        unit->catchUp(clock.plantMicros());
        return unit->exchange("RTV1\r\n", std::chrono::steady_clock::now()).reply;
    };

    clock.advance(second);
    const std::string first = read();
    for (int again = 0; again < 5; ++again)
        EXPECT_EQ(read(), first) << "read " << again + 2 << " at one plant instant";

    std::set<std::string> perTick{first};
    for (int tick = 0; tick < 20; ++tick) {
        clock.advance(second / 10);
        const std::string reading = read();
        EXPECT_EQ(read(), reading) << "tick " << tick;
        perTick.insert(reading);
    }
    EXPECT_GT(perTick.size(), 1u) << "the noise never changed from tick to tick";
}

// Each quantity's row of the one table reaches `show`, the snapshot (whence the page and the
// clients take it), the history's JSON keys and its CSV header: a unit or key changed there
// changes all of them.
TEST_F(RigTest, EveryQuantityIsShownByItsOneRow)
{
    std::unique_ptr<Rig> rig = rigOf({plantSetup()}, clock);
    ASSERT_TRUE(rig->control("advance 1s").ok);
    const std::string shown = rig->control("show").answer;
    const json::value snapshot = json::parse(rigSnapshot(*rig));
    const json::object &plant = snapshot.at("instruments").at(0).at("plant").as_object();
    HistoryRequest request;
    std::string history, csv, error;
    ASSERT_TRUE(historyAnswer(*rig, request, history, error)) << error;
    request.csv = true;
    ASSERT_TRUE(historyAnswer(*rig, request, csv, error)) << error;
    const json::object columns = json::parse(history).as_object();
    const std::string header = csv.substr(0, csv.find('\r'));
    for (const QuantityRow &row : quantities) {
        SCOPED_TRACE(row.key);
        const std::regex inShow(", " + std::string(row.name) + " -?[0-9]+\\.[0-9]{" +
                                std::to_string(row.decimals) + "} " + row.unit + "[,\n]");
        EXPECT_TRUE(std::regex_search(shown, inShow)) << shown;
        const json::object &described = snapshot.at("quantities").at(row.key).as_object();
        EXPECT_EQ(described.at("name").as_string(), row.name);
        EXPECT_EQ(described.at("unit").as_string(), row.unit);
        EXPECT_EQ(described.at("decimals").to_number<int>(), row.decimals);
        EXPECT_EQ(described.at("signed").as_bool(), row.isSigned);
        EXPECT_TRUE(plant.contains(row.key));
        EXPECT_TRUE(snapshot.at("instruments").at(0).at("roles").as_object().contains(row.key));
        EXPECT_TRUE(columns.contains(row.key));
        EXPECT_NE(header.find("," + csvColumn(row) + ","), std::string::npos) << header;
    }
    EXPECT_EQ(csvColumn(quantities[quantity::Flow]), "flow_l_min");
}

TEST_F(RigTest, RemappedRolesReachTheSnapshotAndCarryThePlant)
{
    std::unique_ptr<Rig> rig = rigOf({scenarioSetup("remapped-roles.yaml")}, clock);
    ASSERT_TRUE(rig->control("advance 120s").ok);

    const json::value snapshot = json::parse(rigSnapshot(*rig));
    EXPECT_EQ(snapshot.at("plantMicros").to_number<std::int64_t>(), 120 * second);
    const json::object &unit = snapshot.at("instruments").at(0).as_object();
    EXPECT_EQ(unit.at("roles"),
              json::parse(R"({"internal":1,"process":3,"set_point":21,"flow":6,"pressure":4})"));
    const json::array &words = unit.at("words").as_array();
    EXPECT_EQ(words.at(1).to_number<int>(), 396); // the bath, 39.6 C
    EXPECT_EQ(words.at(3).to_number<int>(), 323); // the process, 32.3 C
    EXPECT_EQ(words.at(21).to_number<int>(), 400);
    // The default words show nothing now.
    EXPECT_EQ(words.at(0).to_number<int>(), 0);
    EXPECT_EQ(words.at(2).to_number<int>(), 0);
    const json::object &plant = unit.at("plant").as_object();
    EXPECT_TRUE(plant.at("running").as_bool());
    EXPECT_NEAR(plant.at("internal").to_number<double>(), 39.63, 0.01);
    EXPECT_NEAR(plant.at("process").to_number<double>(), 32.28, 0.01);
    EXPECT_DOUBLE_EQ(plant.at("seconds").to_number<double>(), 120.0);
}

// Stops the rig, from its own loop, once each of `count` instruments has run its timeline's
// command: its plant has been caught up past the command's time.
class StopWhenAllRan : public EventSink
{
public:
    StopWhenAllRan(Rig &toStop, std::size_t instruments) : rig(toStop), count(instruments) {}
    void publish(const RigEvent &event) override
    {
        if (event.kind != RigEvent::Control || !ran.insert(event.instrument).second)
            return;
        if (ran.size() == count) {
            rig.stop();
            done.set_value();
        }
    }

    std::future<void> allRan() { return done.get_future(); }

private:
    Rig &rig;
    std::size_t count;
    std::set<std::string> ran;
    std::promise<void> done;
};

// The snapshot is written as text as it goes: it is the very text Boost.JSON writes for what it
// says (its numbers' forms, its separators), for a plant and a still image.
TEST_F(RigTest, TheSnapshotIsTheTextBoostJsonWritesForIt)
{
    InstrumentSetup still = plantSetup("still");
    still.plant = false;
    std::unique_ptr<Rig> rig = rigOf({plantSetup(), still}, clock);
    ASSERT_TRUE(rig->control("advance 1234.567s").ok);

    const std::string snapshot = rigSnapshot(*rig);
    const json::value read = json::parse(snapshot);
    EXPECT_EQ(snapshot, json::serialize(read));
    const json::array &instruments = read.at("instruments").as_array();
    ASSERT_EQ(instruments.size(), 2u);
    EXPECT_TRUE(instruments.at(0).as_object().contains("plant"));
    EXPECT_FALSE(instruments.at(1).as_object().contains("plant"));
}

// On the real clock a large rig's ticker takes its plants a few at a time, in turns spread over
// the tick: every plant still advances (each runs its timeline's command at 0.1 s of plant
// time), with no traffic at all.
TEST_F(RigTest, ALargeRigAdvancesEveryPlantOnTheRealClock)
{
    RigClock realClock(false);
    std::vector<InstrumentSetup> setups;
    for (int i = 0; i < 40; ++i) { // three turns of the ticker
        setups.push_back(plantSetup("unit" + std::to_string(i)));
        setups.back().timeline.push_back({second / 10, "start", 1});
    }
    std::unique_ptr<Rig> rig = rigOf(setups, realClock);
    StopWhenAllRan stopper(*rig, setups.size());
    const EventHub::Subscription watchingStarts = hub.subscribe(stopper);
    std::future<void> allRan = stopper.allRan();
    std::thread loop([&rig]() { rig->run(); });
    // Only a guard against a plant that never advances, which would otherwise hang the suite.
    const bool ran = allRan.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    rig->stop();
    loop.join();
    EXPECT_TRUE(ran) << "not every plant ran its timeline";
    for (std::size_t i = 0; i < rig->instrumentCount(); ++i) {
        EXPECT_GE(rig->instrument(i).plantState().seconds, 0.1) << rig->instrument(i).name();
        EXPECT_TRUE(rig->instrument(i).plantState().running) << rig->instrument(i).name();
    }
}

// An advance of a large rig catches its plants up a slice at a time between turns of the loop,
// yet every instrument read after it, whether swept yet or not, is where a lone instrument
// advanced as far is, its history included; running the loop then sweeps the rest.
TEST_F(RigTest, EveryInstrumentReadAfterAnAdvanceHasCaughtUp)
{
    const int count = 48;
    std::vector<InstrumentSetup> setups;
    for (int i = 0; i < count; ++i) {
        setups.push_back(plantSetup("unit" + std::to_string(i)));
        setups.back().startRunning = true;
    }
    std::unique_ptr<Rig> rig = rigOf(setups, clock);
    RigClock loneClock(true);
    InstrumentSetup loneSetup = plantSetup();
    loneSetup.startRunning = true;
    std::unique_ptr<Rig> lone = rigOf({loneSetup}, loneClock);
    for (Rig *each : {rig.get(), lone.get()}) {
        ASSERT_TRUE(each->control("advance 30m").ok);
        ASSERT_TRUE(each->control("advance 10000h").ok);
    }
    const Instrument &alone = lone->instrument(0);
    const double now = alone.plantState().seconds;
    const HistoryRows expected = alone.history().window(now, History::LongestWindowSeconds, 0.0);
    ASSERT_FALSE(expected.seconds.empty());
    auto expectCaughtUp = [&](std::size_t i) {
        const Instrument &unit = rig->instrument(i);
        SCOPED_TRACE(unit.name());
        EXPECT_DOUBLE_EQ(unit.plantState().seconds, now);
        EXPECT_DOUBLE_EQ(unit.plantState().process, alone.plantState().process);
        for (int w = 0; w < InstrumentImage::WordCount; ++w)
            EXPECT_EQ(unit.image().word(w), alone.image().word(w)) << "word " << w;
        const HistoryRows rows = rig->history(i).window(now, History::LongestWindowSeconds, 0.0);
        EXPECT_EQ(rows.seconds, expected.seconds);
        for (int q = 0; q < quantity::Count; ++q)
            EXPECT_EQ(rows.tenths[q], expected.tenths[q]) << "quantity " << q;
    };
    // The last first, the likeliest not to have been swept yet: one through control.
    ASSERT_TRUE(rig->control("@unit" + std::to_string(count - 1) + " show").ok);
    for (std::size_t i = rig->instrumentCount(); i-- > 0;)
        expectCaughtUp(i);
    io.poll();
    for (std::size_t i = 0; i < rig->instrumentCount(); ++i)
        expectCaughtUp(i);
}

// advance until stops at the first tick at which its condition holds, whatever makes it hold:
// the plant's lag, its alarm rule, a timeline event between two ticks of the span. A plant of
// its own, advanced tick by tick, says which tick that is.
struct UntilRow {
    const char *condition;
    std::function<bool(const PlantState &, const InstrumentImage &)> holds;
};

TEST_F(RigTest, AdvanceUntilReachesTheFirstTickAtWhichItsConditionHolds)
{
    const UntilRow rows[] = {
        {"process >= 40",
         [](const PlantState &s,                   const InstrumentImage &) { return s.process >= 40; } },
        {"internal > 45",
         [](const PlantState &s,                   const InstrumentImage &) { return s.internal > 45; } },
        {"process < 30",
         [](const PlantState &s,                   const InstrumentImage &) { return s.process < 30; }  },
        {"set_point <= 50", [](const PlantState &, const InstrumentImage &) { return true; }            },
        {"alarm 1 on",      [](const PlantState &, const InstrumentImage &i) { return i.flag(1) != 0; } },
        {"alarm 3 on",
         [](const PlantState &s,                   const InstrumentImage &) { return s.seconds >= 100; }},
        {"running",         [](const PlantState &, const InstrumentImage &) { return true; }            },
    };
    const InstrumentSetup setup = scenarioSetup("warm-up-with-alarm.yaml");
    for (const UntilRow &row : rows) {
        SCOPED_TRACE(row.condition);
        RigClock rigClock(true);
        std::unique_ptr<Rig> rig = rigOf({setup}, rigClock);
        ASSERT_TRUE(rig->control("advance 5s").ok); // not from plant time 0
        const ControlResult result = rig->control(std::string("advance until ") + row.condition);
        ASSERT_TRUE(result.ok) << result.error;

        // The reference: the same plant, a tick at a time from 5 s, to the first that holds.
        PlantModel reference(setup.plantConfig);
        InstrumentImage image = setup.image;
        reference.startFrom(image);
        reference.setRunning(true);
        reference.advanceTo(5.0, image);
        const double tick = setup.plantConfig.parameters.tickSeconds;
        while (!row.holds(reference.state(), image) && reference.state().seconds < 3600)
            reference.advanceTo(reference.state().seconds + tick, image);
        const std::int64_t expected = std::llround(reference.state().seconds * 1e6);
        EXPECT_EQ(rigClock.plantMicros(), expected);
        EXPECT_EQ(result.answer,
                  "plant time " +
                      std::regex_replace(std::to_string(static_cast<double>(expected) / 1e6),
                                         std::regex("\\.?0+$"), "") +
                      "s\n");
        const Instrument &unit = rig->instrument(0);
        EXPECT_EQ(unit.plantState().seconds, reference.state().seconds);
        EXPECT_NEAR(unit.plantState().process, reference.state().process, 1e-9);
        Condition condition;
        std::string error;
        ASSERT_TRUE(parseCondition(row.condition, condition, error)) << error;
        EXPECT_TRUE(unit.holds(condition));
    }
}

// Without the condition holding within the bound, the clock is left at the bound and the answer
// says so; the control event carries that answer.
TEST_F(RigTest, AdvanceUntilAnUnmetConditionLeavesTheClockAtItsBound)
{
    std::unique_ptr<Rig> rig = rigOf({scenarioSetup("warm-up-with-alarm.yaml")}, clock);
    seen.events.clear();
    const ControlResult result = rig->control("advance until process > 60 within 1h30m");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "the condition did not hold within 1h30m: plant time is now 5400s");
    EXPECT_EQ(clock.plantMicros(), 5400 * second);
    EXPECT_EQ(rig->instrument(0).plantState().seconds, 5400.0);
    const std::vector<RigEvent> controls = eventsOf(RigEvent::Control);
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.back().text, "advance until process > 60 within 1h30m");
    EXPECT_EQ(controls.back().answer, "error: " + result.error);
    EXPECT_EQ(controls.back().plantMicros, 5400 * second);
}

// On the real clock plant time is the integral of the speed: a change of speed or a pause keeps
// what has passed, and a paused clock stands still.
TEST(RigClockTest, PlantTimeIsTheIntegralOfTheSpeed)
{
    RigClock clock(false, 100.0);
    const auto wait = [](int millis) {
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    };
    wait(20);
    const std::int64_t fast = clock.plantMicros();
    EXPECT_GE(fast, 100 * 20000);
    clock.setPaused(true);
    const std::int64_t frozen = clock.plantMicros();
    EXPECT_GE(frozen, fast);
    wait(20);
    EXPECT_EQ(clock.plantMicros(), frozen);
    clock.setSpeed(1000.0); // paused still
    EXPECT_EQ(clock.plantMicros(), frozen);
    clock.setPaused(false);
    wait(10);
    EXPECT_GE(clock.plantMicros() - frozen, 1000 * 10000);
    clock.setSpeed(0.01);
    const std::int64_t slow = clock.plantMicros();
    wait(10);
    const std::int64_t later = clock.plantMicros();
    EXPECT_GE(later, slow); // never back
    EXPECT_LT(later - slow, 1000 * 10000);
}

TEST(RigClockTest, ARestartGoesBackToTheFirstSpeedAndTheInstantOfAPlantTimeReachesIt)
{
    RigClock clock(false, 100.0);
    clock.setSpeed(7.0);
    clock.setPaused(true);
    EXPECT_EQ(clock.instantOf(0), RigClock::Instant::max());
    clock.restartPlant();
    EXPECT_EQ(clock.speed(), 100.0);
    EXPECT_FALSE(clock.paused());
    // The instant the timeline's timer waits for: plant time has reached the event there and
    // not a microsecond before.
    for (const std::int64_t due :
         {std::int64_t(1), std::int64_t(5000001), std::int64_t(86400000000)}) {
        const RigClock::Instant at = clock.instantOf(due);
        EXPECT_GE(clock.plantMicrosAt(at), due);
        EXPECT_LT(clock.plantMicrosAt(at - std::chrono::microseconds(1)), due);
    }
    EXPECT_EQ(RigClock(true).instantOf(1), RigClock::Instant::max());
}

// A timeline that reacts: each when: entry runs at the plant time its condition came true (a
// tick of the plant, or a command's own time) plus its delay, and an every: entry again while
// its condition holds; each is recorded at that plant time. The virtual clock's advance runs
// them; the real clock's catching up does the same (tesmora_rig's suite shows it at speed).
TEST_F(RigTest, WhenEntriesFireAtThePlantTimeTheirConditionCameTrue)
{
    const InstrumentSetup setup = scenarioSetup("stop-above-45.yaml");
    std::unique_ptr<Rig> rig = rigOf({setup}, clock);
    seen.events.clear();
    ASSERT_TRUE(rig->control("advance 10m").ok);
    // A busy plant is caught up a slice at a time between turns of the loop.
    io.restart();
    io.poll();

    PlantModel reference(setup.plantConfig);
    InstrumentImage image = setup.image;
    reference.startFrom(image);
    reference.setRunning(true);
    while (reference.state().process <= 45)
        reference.advanceTo(reference.state().seconds + 0.1, image);
    const std::int64_t stopped = std::llround(reference.state().seconds * 1e6);

    std::vector<std::pair<std::string, std::int64_t>> fired;
    for (const RigEvent &event : eventsOf(RigEvent::Control))
        if (event.instrument == "unit")
            fired.emplace_back(event.text, event.plantMicros);
    std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"stop",       stopped              },
        {"alarm 3 on", stopped + 10 * second},
    };
    for (std::int64_t at = stopped + 10 * second; at <= 600 * second; at += 60 * second)
        expected.emplace_back("fault drop 1", at);
    EXPECT_EQ(fired, expected);
    EXPECT_FALSE(rig->instrument(0).plantState().running);
    // Each fired where the plant was at its time: the stop at the tick that passed 45 C.
    const auto stop = std::find_if(seen.events.begin(), seen.events.end(), [](const RigEvent &e) {
        return e.kind == RigEvent::Plant && !e.plant.running;
    });
    ASSERT_NE(stop, seen.events.end());
    EXPECT_EQ(stop->plantMicros, stopped);
    EXPECT_EQ(stop->plant.process, reference.state().process);
}

// A reaction on the state fires at most once a tick, however the others make it come true
// again: two that undo each other take turns, each once a tick, at the tick's plant time.
TEST_F(RigTest, ReactionsFireAtMostOnceATick)
{
    std::unique_ptr<Rig> rig = rigOf({scenarioSetup("reactions-undoing-each-other.yaml")}, clock);
    seen.events.clear();
    ASSERT_TRUE(rig->control("advance 1s").ok);
    std::vector<std::pair<std::string, std::int64_t>> fired, expected;
    for (const RigEvent &event : eventsOf(RigEvent::Control))
        if (event.instrument == "unit")
            fired.emplace_back(event.text, event.plantMicros);
    for (std::int64_t at = 0; at <= second; at += second / 10)
        for (const char *command : {"alarm 1 on", "alarm 1 off", "fault drop 0"})
            expected.emplace_back(command, at);
    EXPECT_EQ(fired, expected);
}

// However many reactions a span holds, a catch-up runs a slice of it a call and says so; the
// calls after go on where it stopped, in plant time order, until the span is done.
TEST_F(RigTest, ACatchUpRunsASliceAtATime)
{
    InstrumentSetup setup = scenarioSetup("reactions-undoing-each-other.yaml");
    setup.plantConfig.parameters.tickSeconds = 0.001;
    for (TimelineReaction &reaction : setup.reactions)
        reaction.everyMicros = 1000;
    std::unique_ptr<Instrument> unit = started(setup);
    seen.events.clear();
    clock.advance(second);
    int calls = 1;
    while (!unit->catchUp(clock.plantMicros()))
        ASSERT_LT(++calls, 1000) << "no end to the catch-up";
    EXPECT_GE(calls, 1000 / Instrument::catchUpSlice);
    const std::vector<RigEvent> controls = eventsOf(RigEvent::Control);
    EXPECT_EQ(controls.size(), 3u * 1001); // ticks 0 to 1000
    for (std::size_t i = 1; i < seen.events.size(); ++i)
        ASSERT_LE(seen.events[i - 1].plantMicros, seen.events[i].plantMicros) << "event " << i;
    EXPECT_EQ(unit->plantState().seconds, 1.0);
}

// A command answered through the loop waits for an advance to catch every plant up: the answers
// come in the order of their commands once the sweep is done, across a second advance; a reset
// ends the sweep, and the wait with it.
TEST_F(RigTest, AnswersWaitInOrderForAnAdvanceToBeDone)
{
    struct Case {
        const char *between; // a command while the advance's answer waits
        bool everyPlantMoved;
    };
    for (const Case c : {
             Case{"",           true },
             Case{"advance 1h", true },
             Case{"reset",      false},
    }) {
        SCOPED_TRACE(c.between);
        std::vector<InstrumentSetup> setups;
        for (int i = 0; i < 48; ++i) {
            setups.push_back(plantSetup("unit" + std::to_string(i)));
            setups.back().startRunning = true;
        }
        RigClock virtualClock(true);
        std::unique_ptr<Rig> rig = rigOf(setups, virtualClock);
        std::vector<std::string> ran;
        rig->control("@unit0 show", [&ran](const ControlResult &) { ran.push_back("idle"); });
        EXPECT_EQ(ran, std::vector<std::string>{"idle"}) << "nothing to wait for";
        ran.clear();
        seen.events.clear();
        std::set<std::string> moved;
        const auto note = [&](const char *what) {
            return [&, what](const ControlResult &result) {
                EXPECT_TRUE(result.ok) << what << ": " << result.error;
                for (const RigEvent &e : eventsOf(RigEvent::Image))
                    if (e.source == RigEvent::PlantModelSource)
                        moved.insert(e.instrument);
                ran.push_back(what);
            };
        };
        std::vector<std::string> expected = {"advance"};
        rig->control("advance 10000h", note("advance"));
        if (*c.between) {
            rig->control(c.between, note("between"));
            expected.push_back("between");
        }
        rig->control("@unit47 show", note("show"));
        expected.push_back("show");
        EXPECT_TRUE(ran.empty()) << "answered before the sweep ended";
        io.restart();
        io.poll();
        EXPECT_EQ(ran, expected);
        if (c.everyPlantMoved) {
            EXPECT_EQ(moved.size(), setups.size());
        }
    }
}

// An advance until answered through the loop looks through its plant a piece at a time between
// turns of the loop, and reaches the very tick, answer and plant state of one run at once; a
// command between two pieces counts from where it came, plant time not having moved.
TEST_F(RigTest, AnAdvanceUntilThroughTheLoopEndsWhereOneAtOnceDoes)
{
    struct Case {
        const char *line;
        bool running;
        const char *between; // at once: before the advance until; through the loop: during it
        bool lookedLater;    // far more ticks than one turn of the loop looks through
    };
    for (const Case c : {
             Case{"@unit0 advance until internal > 24.9",           true,  "",             false},
             Case{"@unit0 advance until process > 1000 within 20h", true,  "",             true },
             Case{"@unit0 advance until internal > 24 within 20h",  false, "@unit0 start", true },
    }) {
        SCOPED_TRACE(c.line);
        std::vector<InstrumentSetup> setups;
        for (int i = 0; i < 4; ++i) {
            setups.push_back(plantSetup("unit" + std::to_string(i)));
            setups.back().startRunning = c.running;
        }
        RigClock atOnceClock(true), loopClock(true);
        std::unique_ptr<Rig> atOnce = rigOf(setups, atOnceClock);
        std::unique_ptr<Rig> throughLoop = rigOf(setups, loopClock);
        if (*c.between) {
            ASSERT_TRUE(atOnce->control(c.between).ok);
        }
        const ControlResult expected = atOnce->control(c.line);
        bool answered = false;
        ControlResult result;
        throughLoop->control(c.line, [&](const ControlResult &given) {
            answered = true;
            result = given;
        });
        if (c.lookedLater) {
            EXPECT_FALSE(answered) << "looked through it all in one turn of the loop";
        }
        if (*c.between) {
            ASSERT_TRUE(throughLoop->control(c.between).ok);
        }
        io.restart();
        io.poll();
        ASSERT_TRUE(answered);
        EXPECT_EQ(result.text(), expected.text());
        EXPECT_EQ(loopClock.plantMicros(), atOnceClock.plantMicros());
        for (std::size_t i = 0; i < setups.size(); ++i)
            for (int w = 0; w < InstrumentImage::WordCount; ++w)
                EXPECT_EQ(throughLoop->instrument(i).image().word(w),
                          atOnce->instrument(i).image().word(w))
                    << "unit " << i << " word " << w;
    }
}

// A chunk served during an advance's sweep leaps its plant there at once and leaves the history
// for later; the next catch-up fills it with the very ticks an instrument caught up at once
// keeps, and the reply is the same.
TEST_F(RigTest, AHistoryLeftForLaterIsFilledWithTheTicksItWouldHaveKept)
{
    InstrumentSetup setup = plantSetup();
    setup.startRunning = true;
    std::unique_ptr<Instrument> atOnce = started(setup), later = started(setup);
    clock.advance(36000ll * 1000000); // 10 h
    const std::int64_t now = clock.plantMicros();
    atOnce->catchUp(now);
    later->catchUp(now, true);
    EXPECT_EQ(later->exchange("RTV1\r\n", std::chrono::steady_clock::now()).reply,
              atOnce->exchange("RTV1\r\n", std::chrono::steady_clock::now()).reply);
    EXPECT_DOUBLE_EQ(later->plantState().seconds, atOnce->plantState().seconds);
    EXPECT_LT(later->history().sampleCount(), 10u) << "the history was filled at once";
    later->catchUp(now);
    const double seconds = atOnce->plantState().seconds;
    const HistoryRows expected = atOnce->history().window(seconds, 3600.0, 0.0);
    const HistoryRows filled = later->history().window(seconds, 3600.0, 0.0);
    ASSERT_FALSE(expected.seconds.empty());
    EXPECT_EQ(filled.seconds, expected.seconds);
    for (int q = 0; q < quantity::Count; ++q)
        EXPECT_EQ(filled.tenths[q], expected.tenths[q]) << "quantity " << q;
    const HistoryRows recent = later->history().window(seconds, 60.0, 0.0);
    EXPECT_EQ(recent.seconds, atOnce->history().window(seconds, 60.0, 0.0).seconds);
}

} // namespace
