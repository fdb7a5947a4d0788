// The command line of tesmora-host.
#ifndef TESMORA_OPTIONS_H
#define TESMORA_OPTIONS_H

#include <string>
#include <vector>

struct HostOptions {
    enum Mode { Console, Pty, Serial };

    Mode mode = Console;
    std::string plugin;  // empty: Tesmora_Slave.so beside the executable
    std::string device;  // --serial
    std::string link;    // --pty --link
    std::string control; // --control
    std::string log;     // --log
    long baud = 9600;
    long gapMicros = -1; // -1: 3.5 character times at the line rate, at least 1 ms
    bool offline = false;
    bool keepMarkers = false;
    bool quiet = false;
    bool help = false;
    std::vector<std::string> words; // "N=V"
    std::vector<std::string> flags; // "N=V"
};

// Parses argv; on a bad command line returns false with the reason.
bool parseOptions(int argc, char **argv, HostOptions &options, std::string &error);

// The idle gap that ends a chunk, in microseconds.
long chunkGapMicros(const HostOptions &options);

extern const char usageText[];

#endif
