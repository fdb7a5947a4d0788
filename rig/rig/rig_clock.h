// The rig's two clocks. The wire (framing gaps, line faults, pacing) always runs on real time;
// the plant, the scenarios' timelines, the alarm rules and the history run on plant time. On the
// real clock plant time is the integral of the speed over real time: it runs `speed` times as
// fast as real time and stands still while paused, and a change of either never makes it jump.
// Under --clock virtual it moves only when told to, so that a test can run minutes of plant in
// milliseconds.
#ifndef TESMORA_RIG_CLOCK_H
#define TESMORA_RIG_CLOCK_H

#include "core/control_limits.h"

#include <chrono>
#include <cmath>
#include <cstdint>

class RigClock
{
public:
    typedef std::chrono::steady_clock::time_point Instant;

    explicit RigClock(bool isVirtual, double realSpeed = 1.0)
        : virtualTime(isVirtual), started(std::chrono::steady_clock::now()), rebased(started),
          speedNow(realSpeed)
    {}

    bool isVirtual() const { return virtualTime; }
    double speed() const { return speedNow; }
    bool paused() const { return pausedNow; }

    // Real time since the rig started.
    std::int64_t realMicros() const { return microsBetween(started, now()); }
    std::int64_t plantMicros() const { return plantMicrosAt(now()); }
    // Plant time at `instant`, for a caller that has read the clock already.
    std::int64_t plantMicrosAt(Instant instant) const
    {
        if (virtualTime)
            return advanced;
        if (pausedNow || instant <= rebased)
            return advanced;
        return advanced +
               std::llround(static_cast<double>(microsBetween(rebased, instant)) * speedNow);
    }

    // The real clock's speed and pause; plant time so far is kept as it is.
    void setSpeed(double speed)
    {
        rebase();
        speedNow = speed;
    }
    // Plant time starts again at 0 (a reset); real time, speed and pause go on.
    void restartPlant()
    {
        advanced = 0;
        rebased = now();
    }
    void setPaused(bool pause)
    {
        rebase();
        pausedNow = pause;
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
    static Instant now() { return std::chrono::steady_clock::now(); }
    static std::int64_t microsBetween(Instant from, Instant to)
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    }
    // On the real clock: plant time so far into `advanced`, counted from now on.
    void rebase()
    {
        const Instant instant = now();
        advanced = plantMicrosAt(instant);
        rebased = instant;
    }

    bool virtualTime;
    Instant started;
    Instant rebased; // real clock: when plant time was last `advanced`
    double speedNow;
    bool pausedNow = false;
    std::int64_t advanced = 0; // virtual clock: plant time; real clock: plant time at `rebased`
};

#endif
