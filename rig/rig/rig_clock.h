// The rig's two clocks. The wire (framing gaps, line faults, pacing) always runs on real time;
// the plant and the scenarios' timelines run on plant time, which under --clock virtual moves
// only when told to, so that a test can run minutes of plant in milliseconds.
#ifndef TESMORA_RIG_CLOCK_H
#define TESMORA_RIG_CLOCK_H

#include "core/control_limits.h"

#include <chrono>
#include <cstdint>

class RigClock
{
public:
    explicit RigClock(bool isVirtual)
        : virtualTime(isVirtual), started(std::chrono::steady_clock::now())
    {}

    bool isVirtual() const { return virtualTime; }

    // Real time since the rig started.
    std::int64_t realMicros() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - started)
            .count();
    }
    std::int64_t plantMicros() const { return virtualTime ? advanced : realMicros() - plantOrigin; }
    // Plant time at `now`, for a caller that has read the clock already.
    std::int64_t plantMicrosAt(std::chrono::steady_clock::time_point now) const
    {
        return virtualTime
                   ? advanced
                   : std::chrono::duration_cast<std::chrono::microseconds>(now - started).count() -
                         plantOrigin;
    }
    // Plant time starts again at 0 (a reset); real time goes on.
    void restartPlant()
    {
        advanced = 0;
        plantOrigin = virtualTime ? 0 : realMicros();
    }
    // Whether `micros` more keeps plant time within its bound; only then does it move.
    bool canAdvance(std::int64_t micros) const
    {
        return micros >= 0 && micros <= control_limits::maxPlantMicros - advanced;
    }
    bool advance(std::int64_t micros)
    {
        if (!canAdvance(micros))
            return false;
        advanced += micros;
        return true;
    }

private:
    bool virtualTime;
    std::chrono::steady_clock::time_point started;
    std::int64_t advanced = 0;
    std::int64_t plantOrigin = 0; // real time at which the real clock's plant time is 0
};

#endif
