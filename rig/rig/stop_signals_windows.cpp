#include "rig/stop_signals.h"

#include <csignal>

void catchStopSignals(boost::asio::signal_set &stops)
{
    stops.add(SIGINT);
    stops.add(SIGTERM);
    // Ctrl+Break: what a parent sends to a console child of its own process group.
    stops.add(SIGBREAK);
}

void catchConsoleStopSignals(void (*onStop)(int))
{
    // Windows restarts no read: the next line, or the end of input, ends the console.
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
}
