// A line fault as the control vocabulary gives it ("fault ..."); the line carries it out.
#ifndef TESMORA_FAULT_COMMAND_H
#define TESMORA_FAULT_COMMAND_H

#include <chrono>
#include <cstdint>
#include <string>

// When something happened on the wire: line faults, framing and pacing run on real time.
typedef std::chrono::steady_clock::time_point WireTime;

// One fault command, as "fault ..." on the control channel gives it.
struct FaultCommand {
    enum Kind {
        Delay,    // every reply after `milliseconds` plus up to `jitterMilliseconds`, uniform
        Drop,     // the next `count` replies are not sent
        DropRate, // each reply is not sent with `probability`
        Corrupt,  // the next `count` replies: one byte changed, or the terminator cut
        Split,    // every reply in `count` pieces, `milliseconds` apart
        Garbage,  // `count` random bytes before the next reply
        Reply,    // the next `count` replies are `bytes` instead of the plug-in's
        Stall,    // no reply for `micros`
        Unplug,   // the port closed for `micros` (carried out by the channel)
        Clear     // every fault off
    };
    Kind kind = Clear;
    long count = 0;
    double milliseconds = 0.0;
    double jitterMilliseconds = 0.0;
    double probability = 0.0;
    bool cutTerminator = false; // Corrupt: cut the CR LF instead of changing a byte
    std::int64_t micros = 0;
    std::string bytes; // Reply
    // The command whose replies alone the fault acts on ("RTV1"), or "" for every reply;
    // only the kinds that act on replies, Delay to Reply, take one.
    std::string command;
};

#endif
