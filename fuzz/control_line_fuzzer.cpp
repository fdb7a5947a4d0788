// One control line, parsed only, as every source's line is before it runs: refused with one
// line saying why, or taken with every count, time and duration within its bound.
#include "rig_fuzz_support.h"

#include "core/control_command.h"
#include "core/control_limits.h"

#include <cmath>

namespace {

bool within(double value, double bound)
{
    return std::isfinite(value) && value >= 0.0 && value <= bound;
}

bool withinBounds(const FaultCommand &fault)
{
    namespace limits = control_limits;
    switch (fault.kind) {
    case FaultCommand::Delay:
        return within(fault.milliseconds, limits::maxDelayMilliseconds) &&
               within(fault.jitterMilliseconds, limits::maxDelayMilliseconds);
    case FaultCommand::Drop:
    case FaultCommand::Corrupt:
        return fault.count >= 0 && fault.count <= limits::maxReplyCount;
    case FaultCommand::Reply:
        // The text comes from one control line, so it is never longer than the line.
        return fault.count >= 0 && fault.count <= limits::maxReplyCount &&
               fault.bytes.size() <= limits::maxLineBytes;
    case FaultCommand::DropRate:
        return within(fault.probability, 1.0);
    case FaultCommand::Split:
        return fault.count >= 1 && fault.count <= limits::maxSplitPieces &&
               within(fault.milliseconds, limits::maxDelayMilliseconds);
    case FaultCommand::Garbage:
        return fault.count >= 0 && fault.count <= limits::maxGarbageBytes;
    case FaultCommand::Stall:
    case FaultCommand::Unplug:
        return fault.micros >= 0 && fault.micros <= limits::maxFaultMicros;
    case FaultCommand::Clear:
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    ControlCommand command;
    std::string error;
    if (!parseControlCommand(line, command, error)) {
        if (error.empty())
            finding("refused without a reason");
        return 0;
    }
    if (command.verb == ControlCommand::Advance &&
        (command.micros < 0 || command.micros > control_limits::maxAdvanceMicros))
        finding("an advance beyond its bound: " + line);
    if (command.verb == ControlCommand::Fault && !withinBounds(command.fault))
        finding("a fault beyond its bounds: " + line);
    return 0;
}
