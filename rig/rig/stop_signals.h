// The signals that ask a rig to stop, the platform's way (stop_signals_posix.cpp,
// stop_signals_windows.cpp).
#ifndef TESMORA_STOP_SIGNALS_H
#define TESMORA_STOP_SIGNALS_H

#include <boost/asio/signal_set.hpp>

// Adds the platform's stop signals to `stops`, for the loop to wait on; on POSIX a master that
// hangs up while a reply is written no longer ends the process either.
void catchStopSignals(boost::asio::signal_set &stops);
// Console mode, with no loop: a stop signal calls `onStop`, and ends a blocking read of stdin
// where the platform can.
void catchConsoleStopSignals(void (*onStop)(int));

#if defined(_WIN32)
// The console handler both install: the console closed, the user logging off and the system
// shutting down are a stop (as SIGTERM), and it waits for the rig to exit; other events it
// leaves to the next handler.
BOOL WINAPI consoleEndStops(DWORD event);
#endif

#endif
