// The bounds of the control vocabulary, wherever a command comes from (stdin, the control
// socket, the dashboard, a scenario's timeline). A command beyond one is refused whole and
// changes nothing; docs/limits.md lists them all.
#ifndef TESMORA_CONTROL_LIMITS_H
#define TESMORA_CONTROL_LIMITS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace control_limits {

const std::int64_t microsPerHour = 3600LL * 1000000;

// A command line, in bytes, without its line end.
const std::size_t maxLineBytes = 4096;
// fault garbage N: random bytes before the next reply.
const long maxGarbageBytes = 4096;
// fault drop N, fault corrupt N: replies counted down.
const long maxReplyCount = 1000000;
// fault split N MS: pieces of one reply.
const long maxSplitPieces = 64;
// fault delay MS [JITTER_MS], fault split N MS: milliseconds.
const double maxDelayMilliseconds = 60000.0;
// fault stall DURATION, fault unplug DURATION.
const std::int64_t maxFaultMicros = 24 * microsPerHour;
// advance DURATION: one advance, and the plant time that advances may reach in all.
const std::int64_t maxAdvanceMicros = 10000 * microsPerHour;
const std::int64_t maxPlantMicros = 100 * 8766 * microsPerHour; // a century
// advance until CONDITION [within DURATION]: the bound when none is given, and the most ticks
// of its instrument's plant it may foretell one by one (a day of 0.1 s ticks; under 100 ms in all,
// looked through a piece at a time between turns of the loop).
const std::int64_t defaultUntilMicros = 24 * microsPerHour;
const std::int64_t maxForetoldTicks = 1000000;
// speed F, --speed F: plant time F times as fast as real time on the real clock.
const double minSpeed = 0.01;
const double maxSpeed = 1000.0;
// Plant ticks that one advance may run one by one over all instruments (a plant with noise, a
// rate limit or alarm rules ticks one by one; any other leaps in closed form): under 100 ms of
// the loop. Apart from these, each instrument's plant ticks through the hour its history keeps.
const std::int64_t maxSteppedTicks = 200000;

// A chunk a line hands in without waiting for a gap, so that a flood without pauses cannot
// grow the receive buffer without bound.
const std::size_t maxChunkBytes = 4096;

// Clients of the control socket connected at once; one more is told so and closed.
const std::size_t maxControlClients = 64;
// Seconds a client of the Windows control port has to show its token, as the dashboard gives
// a connection yet to show its own; then it is closed.
const long tokenSeconds = 5;
// Events the rig keeps, as they were published, for a subscriber that asks for them late
// (`"since"`), and the most bytes they may carry (chunks, texts, image changes); the oldest go
// first.
const std::size_t backlogEvents = 16384;
const std::size_t backlogBytes = 512u << 10;
// How long an accept loop waits when descriptors run out, before it tries again.
const long acceptRetryMillis = 100;

// Whether a command is one line: no CR, LF or NUL in it.
inline bool isOneLine(const std::string &command)
{
    return command.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

} // namespace control_limits

#endif
