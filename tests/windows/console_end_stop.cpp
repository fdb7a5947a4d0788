// The rig's console handler under wine, raised as Windows raises it (on a thread of its own):
// the console closed, the user logging off and the system shutting down each stop a serving
// rig's loop and a console rig, and an event the handler does not take is left to the next.
// Run once for each case, as `console_end_stop EVENT loop|console`, since the handler keeps
// its thread until the process exits; it exits 0 once the stop has arrived.
#include "rig/stop_signals.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

struct NamedEvent {
    const char *name;
    DWORD event;
};

const NamedEvent events[] = {
    {"close",    CTRL_CLOSE_EVENT   },
    {"logoff",   CTRL_LOGOFF_EVENT  },
    {"shutdown", CTRL_SHUTDOWN_EVENT},
};

std::atomic<int> consoleStop{0};

void onConsoleStop(int signal)
{
    consoleStop = signal;
}

} // namespace

int main(int argc, char **argv)
{
    const NamedEvent *raised = nullptr;
    for (const NamedEvent &event : events)
        if (argc == 3 && std::strcmp(argv[1], event.name) == 0)
            raised = &event;
    if (!raised) {
        std::fprintf(stderr, "usage: console_end_stop close|logoff|shutdown loop|console\n");
        return 2;
    }
    // Ctrl+C is the C library's to handle (SIGINT): not this handler's.
    if (consoleEndStops(CTRL_C_EVENT) || consoleEndStops(CTRL_BREAK_EVENT)) {
        std::fprintf(stderr, "the handler took Ctrl+C or Ctrl+Break\n");
        return 1;
    }
    boost::asio::io_context io;
    boost::asio::signal_set stops(io);
    // A hang guard only: the stop comes at once.
    boost::asio::steady_timer guard(io, std::chrono::minutes(2));
    int stoppedBy = 0;
    if (std::strcmp(argv[2], "console") == 0) {
        catchConsoleStopSignals(onConsoleStop);
        std::thread(consoleEndStops, raised->event).detach();
        const auto guardEnds = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (consoleStop == 0 && std::chrono::steady_clock::now() < guardEnds)
            std::this_thread::yield();
        stoppedBy = consoleStop;
    } else {
        catchStopSignals(stops);
        stops.async_wait([&](const boost::system::error_code &, int signal) {
            stoppedBy = signal;
            io.stop();
        });
        guard.async_wait([&](const boost::system::error_code &) { io.stop(); });
        std::thread(consoleEndStops, raised->event).detach();
        io.run();
    }
    std::printf("%s: stopped by signal %d\n", raised->name, stoppedBy);
    return stoppedBy == SIGTERM ? 0 : 1;
}
