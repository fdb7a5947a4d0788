// A stop signal (SIGINT, SIGTERM) during a campaign: taken by one thread of its own while every
// other thread has them blocked, it stops every case's rig that runs and keeps the cases not
// yet begun from running. The rigs' own signal sets, one per loop, would each see it or not.
#ifndef TESMORA_STOP_ON_SIGNAL_H
#define TESMORA_STOP_ON_SIGNAL_H

#include "rig/rig.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

class StopOnSignal
{
public:
    // Blocks the stop signals in this thread (and so in the threads it starts from now on).
    StopOnSignal();
    // Unblocks them again.
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;

    // `rig` runs a case from now until leave(); false (and `rig` stopped) after a signal.
    bool enter(Rig &rig);
    void leave(Rig &rig);
    bool interrupted() const { return stopped; }

private:
    sigset_t stops;
    sigset_t before;
    std::atomic<bool> stopped{false};
    std::atomic<bool> over{false};
    std::mutex guard;
    std::set<Rig *> running;
    std::thread waiter;
};

#endif
