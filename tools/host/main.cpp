// tesmora-host: a stand-in for the host runtime and for the plant behind the instrument. It
// loads the plug-in by path, performs the host's start-up calls, and serves the emulated
// instrument on the console, a pseudo-terminal or a serial port; or a rig of several.
#include "options.h"
#include "plugin_copy.h"
#include "record/recorder.h"
#include "record/replay.h"
#include "rig.h"
#include "scenario/scenario.h"
#include "traffic_log.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const int usageStatus = 2;

int fail(const std::string &message)
{
    std::fprintf(stderr, "tesmora-host: %s\n", message.c_str());
    return usageStatus;
}

// The starting image: demo values, or blank with --word and --flag, or the scenario's.
bool buildImage(const HostOptions &options, const Scenario *scenario, InstrumentImage &image,
                std::string &error)
{
    const bool fromScenario = scenario && scenario->startImage;
    const bool blank = fromScenario || !options.words.empty() || !options.flags.empty();
    image = blank ? InstrumentImage::blank() : InstrumentImage::demo();
    image.setOnline(!options.offline);
    const std::vector<std::string> &flags = fromScenario ? scenario->flags : options.flags;
    const std::vector<std::string> &words = fromScenario ? scenario->words : options.words;
    for (const std::string &flag : flags)
        if (!image.setFlag(flag, error))
            return false;
    for (const std::string &word : words)
        if (!image.setWord(word, error))
            return false;
    return true;
}

bool buildSetup(const HostOptions &options, std::size_t index, InstrumentSetup &setup,
                std::string &error)
{
    const InstrumentOptions &instrument = options.instruments[index];
    std::unique_ptr<Scenario> scenario;
    if (!instrument.scenario.empty()) {
        scenario.reset(new Scenario);
        if (!loadScenario(instrument.scenario, *scenario, error))
            return false;
    }
    setup.name = instrument.name;
    setup.pluginPath = options.plugin.empty() ? pluginBesideExecutable() : options.plugin;
    setup.privateCopy = options.instruments.size() > 1;
    setup.keepMarkers = options.keepMarkers;
    setup.faultSeed = options.seed + static_cast<std::uint32_t>(index);
    // The plant runs on a port unless told to keep still; on the console only with a scenario.
    setup.plant = !options.still && (scenario || options.mode != HostOptions::Console);
    if (scenario) {
        setup.plantConfig = scenario->plant;
        setup.startRunning = scenario->startRunning;
        setup.timeline = scenario->timeline;
    }
    return buildImage(options, scenario.get(), setup.image, error);
}

int serve(const HostOptions &options)
{
    EventHub events;
    std::vector<std::unique_ptr<TrafficLog>> logs;
    std::string error;
    for (const InstrumentOptions &instrument : options.instruments) {
        if (instrument.log.empty())
            continue;
        logs.emplace_back(new TrafficLog(instrument.name));
        if (!logs.back()->open(instrument.log, error))
            return fail(error);
        events.add(logs.back().get());
    }
    Recorder recorder;
    if (!options.record.empty()) {
        if (!recorder.open(options.record, error))
            return fail(error);
        events.add(&recorder);
    }

    std::vector<InstrumentSetup> setups(options.instruments.size());
    for (std::size_t i = 0; i < setups.size(); ++i)
        if (!buildSetup(options, i, setups[i], error))
            return fail(error);

    RigClock clock(options.virtualClock);
    Rig rig(options, clock, events);
    for (const InstrumentSetup &setup : setups)
        if (!rig.add(setup, error))
            return fail(error);
    return options.mode == HostOptions::Console ? rig.serveConsole() : rig.servePorts();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "replay") == 0)
        return runReplay(argc - 1, argv + 1);
    HostOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return fail(error + "\n" + usageText());
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    return serve(options);
}
