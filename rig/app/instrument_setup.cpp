#include "app/instrument_setup.h"

#include "app/installed_scenarios.h"
#include "app/instrument_keys.h"
#include "line/framing.h"
#include "loader/default_plugin.h"

namespace {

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

} // namespace

bool buildSetup(const HostOptions &options, std::size_t index, InstrumentSetup &setup,
                std::string &error)
{
    const InstrumentOptions &instrument = options.instruments[index];
    std::shared_ptr<const Scenario> scenario = instrument.inlineScenario;
    if (!scenario && !instrument.scenario.empty()) {
        std::shared_ptr<Scenario> loaded(new Scenario);
        if (!loadScenario(findScenario(instrument.scenario), *loaded, error))
            return false;
        scenario = loaded;
    }
    setup.name = instrument.name;
    setup.link = instrument.link;
    setup.device = instrument.device;
    setup.network = instrument.network;
    // Checked as the options were read: an unset one is the host's framing.
    parseFraming(instrument.framing, setup.framing);
    setup.network.allowRemote = options.lineAllowRemote;
    // The command line and the rig file have checked it.
    std::int64_t timeout = 0;
    setup.proxied = readUpstream(instrument, setup.upstream, timeout, error);
    if (timeout > 0)
        setup.upstreamTimeout = std::chrono::microseconds(timeout);
    setup.pluginPath = options.plugin.empty() ? defaultPluginPath() : options.plugin;
    setup.privateCopy = options.instruments.size() > 1;
    setup.keepMarkers = options.keepMarkers;
    setup.faultSeed = options.seed + static_cast<std::uint32_t>(index);
    // The plant runs on a port unless told to keep still; on the console only with a scenario.
    setup.plant =
        !options.still && !setup.proxied && (scenario || options.mode != HostOptions::Console);
    if (scenario) {
        setup.plantConfig = scenario->plant;
        setup.startRunning = scenario->startRunning;
        setup.timeline = scenario->timeline;
        setup.reactions = scenario->reactions;
    }
    return buildImage(options, scenario.get(), setup.image, error);
}
