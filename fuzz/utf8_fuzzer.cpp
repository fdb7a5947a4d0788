// Bytes that are not UTF-8 through every way in, then the recording replayed: the input's
// first line is an instrument's name, its second an option's value, the whole input a scenario
// file, and its further lines by turns a master's chunk and a control line, on an instrument
// of the plug-in built beside the fuzz targets (loaded by path). What the way in takes is
// UTF-8 (and a name holds no control character); every line of the recording is UTF-8 that the
// recording's reader takes back; and replay takes the rig's own recording.
#include "fuzz_replay.h"
#include "rig_fuzz_support.h"

#include "app/instrument_keys.h"
#include "app/options.h"
#include "core/control_command.h"
#include "core/utf8.h"
#include "record/event_json.h"
#include "rig/instrument.h"
#include "scenario/scenario.h"

namespace {

// Every event as its recording's line.
struct Recording : EventSink {
    std::string lines;
    void publish(const RigEvent &event) override
    {
        const std::string line = eventToJson(event);
        RigEvent back;
        std::string error;
        if (invalidUtf8At(line) != std::string::npos)
            finding("a recording's line that is not UTF-8: " + line);
        if (!eventFromJson(line, back, error))
            finding("a recording's line its reader refuses: " + error + ": " + line);
        lines += line + "\n";
    }
};

void mustBeUtf8(const std::string &taken, const char *way)
{
    if (invalidUtf8At(taken) != std::string::npos)
        finding(std::string(way) + " took bytes that are not UTF-8");
}

void checkName(const std::string &name)
{
    if (!isInstrumentName(name))
        return;
    mustBeUtf8(name, "a name");
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            finding("a name took a control character");
}

void checkOptionValue(const std::string &value)
{
    std::string program = "tesmora-host", pty = "--pty", record = "--record", given = value;
    char *argv[] = {&program[0], &pty[0], &record[0], &given[0], nullptr};
    HostOptions options;
    std::string error;
    if (parseOptions(4, argv, options, error))
        mustBeUtf8(options.record, "an option");
}

void checkScenario(const std::uint8_t *data, std::size_t size)
{
    Scenario scenario;
    std::string error;
    if (!loadScenario(inputFile(data, size), scenario, error))
        return;
    for (const TimelineEvent &event : scenario.timeline)
        mustBeUtf8(event.command, "a scenario");
    for (const TimelineReaction &reaction : scenario.reactions)
        mustBeUtf8(reaction.command, "a scenario");
}

void replay(const std::string &lines)
{
    if (replayFile(inputFile(reinterpret_cast<const std::uint8_t *>(lines.data()), lines.size())) ==
        2)
        finding("replay refuses the rig's own recording");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sendStdoutNowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::string> lines = inputLines(data, size);
    checkScenario(data, size);
    if (!lines.empty())
        checkName(lines[0]);
    if (lines.size() > 1)
        checkOptionValue(lines[1]);

    Recording recording;
    RigClock clock(true);
    InstrumentSetup setup;
    setup.name = !lines.empty() && isInstrumentName(lines[0]) ? lines[0] : "unit";
    setup.pluginPath = TESMORA_FUZZ_PLUGIN;
    setup.image = InstrumentImage::demo();
    setup.plant = true;
    {
        Instrument instrument(setup, recording, clock);
        std::string error;
        if (!instrument.start(error))
            finding("the plug-in does not load: " + error);
        // A chunk first: replay refuses a recording without one.
        std::vector<std::string> turns = {"RTV1"};
        turns.insert(turns.end(), lines.begin() + std::min<std::size_t>(lines.size(), 2),
                     lines.end());
        for (std::size_t i = 0; i < turns.size(); ++i) {
            if (i % 2 == 0) {
                const Exchange &done =
                    instrument.exchange(turns[i] + "\r\n", std::chrono::steady_clock::now());
                if (done.replied)
                    instrument.planReply(done.reply, turns[i] + "\r\n");
                continue;
            }
            ControlCommand command;
            if (parseControlCommand(turns[i], command, error)) {
                mustBeUtf8(turns[i], "a control line");
                if (command.instrument.empty())
                    instrument.control(turns[i], command);
            }
        }
    }
    replay(recording.lines);
    return 0;
}
