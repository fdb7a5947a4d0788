#include "rig/stop_signals.h"

#include <csignal>

void catchStopSignals(boost::asio::signal_set &stops)
{
    stops.add(SIGINT);
    stops.add(SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
}

void catchConsoleStopSignals(void (*onStop)(int))
{
    // Without SA_RESTART: a stop signal interrupts the blocking read.
    struct sigaction action = {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, 0);
    sigaction(SIGTERM, &action, 0);
}
