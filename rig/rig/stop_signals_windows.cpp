#include "rig/stop_signals.h"

#include <csignal>

namespace {

// The console's events that end the process once its handler returns.
const DWORD endingConsoleEvents[] = {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};

void stopOnConsoleEnd()
{
    SetConsoleCtrlHandler(consoleEndStops, TRUE);
}

} // namespace

BOOL WINAPI consoleEndStops(DWORD event)
{
    for (DWORD ending : endingConsoleEvents) {
        if (event != ending)
            continue;
        // The stop SIGTERM makes; then the rig's own exit ends this thread, inside the grace
        // Windows gives (5 s for a console closed) before it ends the process itself.
        std::raise(SIGTERM);
        Sleep(INFINITE);
    }
    return FALSE;
}

void catchStopSignals(boost::asio::signal_set &stops)
{
    stops.add(SIGINT);
    stops.add(SIGTERM);
    // Ctrl+Break: what a parent sends to a console child of its own process group.
    stops.add(SIGBREAK);
    stopOnConsoleEnd();
}

void catchConsoleStopSignals(void (*onStop)(int))
{
    // Windows restarts no read: the next line, or the end of input, ends the console.
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    stopOnConsoleEnd();
}
