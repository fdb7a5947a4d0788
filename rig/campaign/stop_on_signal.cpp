#include "campaign/stop_on_signal.h"

#include <pthread.h>

StopOnSignal::StopOnSignal()
{
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    waiter = std::thread([this]() {
        int signal = 0;
        sigwait(&stops, &signal);
        if (over)
            return;
        stopped = true;
        std::lock_guard<std::mutex> one(guard);
        for (Rig *rig : running)
            rig->stop();
    });
}

StopOnSignal::~StopOnSignal()
{
    over = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool StopOnSignal::enter(Rig &rig)
{
    std::lock_guard<std::mutex> one(guard);
    running.insert(&rig);
    if (stopped)
        rig.stop();
    return !stopped;
}

void StopOnSignal::leave(Rig &rig)
{
    std::lock_guard<std::mutex> one(guard);
    running.erase(&rig);
}
