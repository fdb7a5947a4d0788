// A scenario file of any content, read as --scenario reads it. Refused: with one line naming the
// file. Taken: a timeline within its bound whose every command parses, and a plant whose figures
// stay finite over 10 s of running and 10 s of stopping.
#include "rig_fuzz_support.h"

#include "core/control_command.h"
#include "plant/plant_model.h"
#include "scenario/scenario.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string &path = inputFile(data, size);
    Scenario scenario;
    std::string error;
    if (!loadScenario(path, scenario, error)) {
        if (error.compare(0, path.size(), path) != 0 || error.find('\n') != std::string::npos)
            finding("not one line naming the file: " + error);
        return 0;
    }
    if (scenario.timeline.size() > scenario_limits::maxTimelineEvents)
        finding("a timeline beyond its bound");
    for (const TimelineEvent &event : scenario.timeline) {
        ControlCommand command;
        if (!parseControlCommand(event.command, command, error))
            finding("a timeline command that does not parse: " + event.command);
    }
    PlantModel plant(scenario.plant);
    InstrumentImage image = InstrumentImage::demo();
    plant.startFrom(image);
    plant.setRunning(true);
    plant.advanceTo(10.0, image);
    plant.setRunning(false);
    plant.advanceTo(20.0, image);
    const PlantState &s = plant.state();
    for (double figure : {s.setPoint, s.internal, s.process, s.flow, s.pressure, s.seconds})
        if (!std::isfinite(figure))
            finding("a plant figure that is not finite");
    return 0;
}
