// The command line of tesmora-host, read into typed options: one table of the options (name,
// value, how CLI11 binds it with the rig's checks, help, platforms), and a rig file
// (--rig FILE) read into the same options under the command line's.
#ifndef TESMORA_OPTIONS_H
#define TESMORA_OPTIONS_H

#include "line/network_line.h"
#include "scenario/scenario.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One instrument of the rig: --instrument NAME[,link=PATH|,serial=DEVICE|,tcp=[ADDRESS:]PORT|
// ,rfc2217=[ADDRESS:]PORT][,scenario=FILE][,log=FILE]; without --instrument the rig has one,
// named "unit", set by the plain options.
struct InstrumentOptions {
    std::string name = "unit";
    std::string link;     // a pseudo-terminal's symbolic link
    std::string device;   // a serial port instead of a pseudo-terminal
    std::string scenario; // default: --scenario
    std::string log;
    std::string framing;         // "gap" or "line"; default: --framing, else gap
    NetworkEndpoint network;     // tcp= or rfc2217=
    std::string upstream;        // the real unit behind: a device, socket:// or rfc2217://
    std::string upstreamTimeout; // how long the unit may keep silent before it has not answered
    // A scenario a rig file gives inline, read with it; instead of `scenario`.
    std::shared_ptr<const Scenario> inlineScenario;
};

struct HostOptions {
    enum Mode { Console, Pty, Serial };

    Mode mode = Console;
    std::string plugin;  // empty: defaultPluginPath()
    std::string control; // --control
    std::string record;  // --record
    std::string rig;     // --rig: a rig file
    long baud = defaultBaud;
    long gapMs = 0; // 0: 3.5 character times at the line rate, at least 1 ms
    bool offline = false;
    bool keepMarkers = false;
    bool quiet = false;
    bool still = false;           // serve the register image without the plant
    bool pty = false;             // --pty
    bool virtualClock = false;    // --clock virtual
    double speed = 1.0;           // --speed: the real clock's
    bool pace = false;            // send replies at the line rate
    std::uint32_t seed = 1;       // line faults' random numbers
    std::string httpAddress;      // --http: the dashboard's address (default loopback)
    int httpPort = -1;            // -1: no dashboard; 0: a free port
    bool httpAllowRemote = false; // --http-allow-remote
    bool lineAllowRemote = false; // --line-allow-remote
    bool help = false;
    bool version = false;
    // tesmora-host campaign [FILE]: the master run through the sweep and the file's cases.
    bool campaign = false;
    std::string campaignFile;
    std::string master;             // --master: its command line, {port} for the port
    std::string attach;             // --attach: the link a master started by hand keeps open
    std::string junit;              // --junit: JUnit XML
    std::string report;             // --report: a folder for each failed case
    long jobs = 0;                  // --jobs: cases at a time (0: one for each core)
    std::vector<std::string> cases; // --case: only these

    bool listPorts = false;
    std::vector<std::string> words; // "N=V"
    std::vector<std::string> flags; // "N=V"
    // --link, --serial, --scenario and --log: the one instrument without --instrument (its
    // scenario is also the default of every instrument of a rig).
    InstrumentOptions plain;
    std::vector<InstrumentOptions> instruments; // at least one after parsing
    std::vector<std::string> warnings;          // the rig file's, said as the rig starts
};

// Parses argv; on a bad command line returns false with the reason.
bool parseOptions(int argc, char **argv, HostOptions &options, std::string &error);

// The idle gap that ends a chunk, in microseconds.
long chunkGapMicros(const HostOptions &options);

// "tesmora-host campaign [FILE] [--master COMMAND] ...", as the usage writes it.
extern const char campaignSynopsis[];

// The options' help text.
std::string usageText();

// "tesmora-host view RECORDING [-o PAGE] [--http PORT] [--max-mb N]", as both usages write it.
extern const char viewSynopsis[];

#endif
