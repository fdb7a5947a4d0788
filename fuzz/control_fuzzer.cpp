// Control lines, one an input line, run as stdin, the control socket, the dashboard and a
// timeline run them: on a rig of one instrument, this program's own plug-in loaded as the host
// loads one, under the virtual clock. The first byte picks the plant: a shipped scenario's (its
// timeline included), the default one, or none. After each line: one status line; a refused
// line changed nothing (but an advance until that says where it left the clock); plant time, the plant's figures and the next reply's plan within their
// bounds.
#include "rig_fuzz_support.h"

#include "core/control_command.h"
#include "core/control_limits.h"
#include "line/line_faults.h"
#include "rig/rig.h"
#include "scenario/scenario.h"

#include <boost/asio/io_context.hpp>

#include <cmath>

namespace {

const char *const plants[] = {"warm-up.yaml", "alarm-storm.yaml", "flaky-line.yaml", "", nullptr};

InstrumentSetup setupFor(std::uint8_t choice)
{
    InstrumentSetup setup;
    setup.name = "unit";
    setup.pluginPath = ""; // this program, which holds the plug-in
    setup.image = InstrumentImage::demo();
    const char *plant = plants[choice % (sizeof plants / sizeof *plants)];
    setup.plant = plant != nullptr;
    if (plant && *plant) {
        Scenario scenario;
        std::string error;
        if (!loadScenario(std::string(TESMORA_SCENARIO_DIR "/") + plant, scenario, error))
            finding("a shipped scenario is refused: " + error);
        setup.plantConfig = scenario.plant;
        setup.startRunning = scenario.startRunning;
        setup.timeline = scenario.timeline;
    }
    return setup;
}

// What a refused command must leave as it was.
struct Seen {
    InstrumentImage image = InstrumentImage::blank();
    PlantState plant;
    std::int64_t plantMicros = 0;

    explicit Seen(const Rig &rig) : plantMicros(rig.rigClock().plantMicros())
    {
        const Instrument &unit = rig.instrument(0);
        image = unit.image();
        if (unit.hasPlant())
            plant = unit.plantState();
    }
    bool operator==(const Seen &other) const
    {
        for (int i = 0; i < InstrumentImage::FlagCount; ++i)
            if (image.flag(i) != other.image.flag(i))
                return false;
        for (int i = 0; i < InstrumentImage::WordCount; ++i)
            if (image.word(i) != other.image.word(i))
                return false;
        const PlantState &a = plant, &b = other.plant;
        return plantMicros == other.plantMicros && a.running == b.running &&
               a.setPoint == b.setPoint && a.internal == b.internal && a.process == b.process &&
               a.flow == b.flow && a.seconds == b.seconds;
    }
};

void checkResult(const ControlResult &result)
{
    if (result.ok != result.error.empty() || result.error.find('\n') != std::string::npos)
        finding("not one status line: " + result.text());
    if (!result.answer.empty() && result.answer.back() != '\n')
        finding("an answer that is not whole lines");
}

void checkPlant(const Rig &rig)
{
    const std::int64_t micros = rig.rigClock().plantMicros();
    if (micros < 0 || micros > control_limits::maxPlantMicros)
        finding("plant time out of its bounds: " + std::to_string(micros));
    const Instrument &unit = rig.instrument(0);
    if (!unit.hasPlant())
        return;
    const PlantState &s = unit.plantState();
    for (double figure : {s.setPoint, s.internal, s.process, s.flow, s.pressure, s.seconds})
        if (!std::isfinite(figure))
            finding("a plant figure that is not finite");
    if (s.seconds > static_cast<double>(micros) / 1e6 + 1e-6)
        finding("the plant ahead of plant time");
}

// The faults as the instrument holds them, rebuilt from the same commands: the plan for the
// next reply stays within the faults' bounds.
void checkPlan(LineFaults &faults, const ControlCommand &command, bool applied)
{
    const WireTime now = std::chrono::steady_clock::now();
    if (applied && command.verb == ControlCommand::Fault)
        faults.apply(command.fault, now);
    const std::string reply = "+25.3 C$\r\n";
    const ReplyPlan plan = faults.plan(reply, now);
    std::size_t bytes = 0;
    for (const WirePiece &piece : plan.pieces) {
        bytes += piece.bytes.size();
        if (piece.wait < std::chrono::microseconds(0) ||
            piece.wait > std::chrono::milliseconds(
                             static_cast<long>(2 * control_limits::maxDelayMilliseconds)))
            finding("a wait beyond the delays' bounds");
    }
    if (plan.pieces.size() > static_cast<std::size_t>(control_limits::maxSplitPieces) ||
        bytes > reply.size() + static_cast<std::size_t>(control_limits::maxGarbageBytes))
        finding("a reply beyond the faults' bounds");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    boost::asio::io_context io;
    EventHub events;
    RigClock clock(true);
    Rig rig(io, RigSettings(), clock, events);
    std::string error;
    if (!rig.add(setupFor(data[0]), error))
        finding("the plug-in does not load: " + error);
    LineFaults faults;
    for (const std::string &line : inputLines(data + 1, size - 1)) {
        const Seen before(rig);
        const ControlResult result = rig.control(line);
        checkResult(result);
        // An advance until whose condition did not hold leaves the clock at its bound, and says
        // so; every other refusal changes nothing.
        const bool saysItMoved = result.error.find(": plant time is now ") != std::string::npos;
        if (!result.ok && !saysItMoved && !(Seen(rig) == before))
            finding("a refused line changed something: " + line);
        checkPlant(rig);
        ControlCommand command;
        checkPlan(faults, command, parseControlCommand(line, command, error) && result.ok);
    }
    return 0;
}
