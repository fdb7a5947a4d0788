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
          startSpeed(realSpeed), speedNow(realSpeed)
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
    // Plant time starts again at 0 at the speed the rig started with, not paused (a reset);
    // real time goes on.
    void restartPlant()
    {
        advanced = 0;
        rebased = now();
        speedNow = startSpeed;
        pausedNow = false;
    }
    // On the real clock, when plant time reaches `plantMicros` at the present speed; the
    // farthest instant while paused or on the virtual clock, where it reaches it only when told.
    Instant instantOf(std::int64_t plantMicros) const
    {
        if (virtualTime || pausedNow)
            return Instant::max();
        const double ahead = static_cast<double>(plantMicros - advanced) / speedNow;
        if (ahead >= static_cast<double>(control_limits::maxPlantMicros))
            return Instant::max();
        return rebased + std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(ahead)));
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
    double startSpeed;
    double speedNow;
    bool pausedNow = false;
    std::int64_t advanced = 0; // virtual clock: plant time; real clock: plant time at `rebased`
};

#endif
