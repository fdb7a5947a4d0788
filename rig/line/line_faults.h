// Faults of the serial line, injected on demand between the plug-in's reply and the wire:
// what a real line and a real unit do to a master's time-outs and retries.
#ifndef TESMORA_LINE_FAULTS_H
#define TESMORA_LINE_FAULTS_H

#include "core/fault_command.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

// What goes on the wire for one reply: each piece after waiting `wait` (from the reply's
// readiness for the first, from the previous piece's end for the others).
struct WirePiece {
    std::chrono::microseconds wait;
    std::string bytes;
};

struct ReplyPlan {
    std::vector<WirePiece> pieces;  // empty: nothing is sent
    std::vector<std::string> acted; // each fault that acted, e.g. "drop", "delay 52.3 ms"
};

// How long `bytes` characters take on the wire at `baud`, 8N1 (ten bit-times each), rounded
// up to whole microseconds; zero for a non-positive rate.
std::chrono::microseconds wireTime(std::size_t bytes, long baud);

// Applied in this order: stall or unplug, drop, drop-rate (each of them ends the plan with
// nothing sent), reply (the chosen bytes in place of the plug-in's), corrupt, garbage, split,
// delay. A fault aimed at a command acts on the replies to that command only, in place of the
// unaimed fault of its kind while it is in force (a one-shot one first, then the unaimed one
// goes on counting down). A reply that is not sent, or that a fault
// cannot change (an empty reply, a terminator to cut that is not there), leaves that fault's
// count as it was. Negative times, counts and probabilities count as zero, a probability
// above 1 as 1.
class LineFaults
{
public:
    explicit LineFaults(std::uint32_t seed = 1);

    // Applies a fault command at time `now`; Unplug is only noted as active.
    void apply(const FaultCommand &command, WireTime now);
    // The plan for sending `reply` now, the answer to `chunk` (which the aimed faults go by);
    // counts down the one-shot faults.
    ReplyPlan plan(const std::string &reply, WireTime now,
                   const std::string &chunk = std::string());
    // Whether no fault acts on a reply sent at `now`: plan() would send it whole, at once,
    // and change nothing (not even the random generator's state).
    bool idle(WireTime now) const;
    // The active faults, one short phrase each ("delay 50 ms + up to 10 ms", "drop next 2"),
    // in the order they act.
    std::vector<std::string> active(WireTime now) const;

private:
    struct Draft; // one reply on its way through the faults
    struct Settings;

    bool blocked(Draft &draft, WireTime now) const;
    static bool dropped(Draft &draft, Settings &faults);
    bool droppedAtRate(Draft &draft, const Settings &faults);
    static void replace(Draft &draft, Settings &faults);
    void corrupt(Draft &draft, Settings &faults);
    void addGarbage(Draft &draft, Settings &faults);
    static void split(Draft &draft, const Settings &faults);
    void delay(Draft &draft, const Settings &faults);

    // Every setting off by default, so Clear is a fresh one. The stall and the unplug act on
    // the whole line: only the unaimed settings have them.
    struct Settings {
        std::int64_t delayMicros = 0;
        std::int64_t jitterMicros = 0;
        long dropLeft = 0;
        double dropProbability = 0.0;
        long corruptLeft = 0;
        bool cutTerminator = false;
        long garbageBytes = 0;
        std::string replyBytes;
        long replyLeft = 0;
        long splitPieces = 0; // 0: off
        std::int64_t splitGapMicros = 0;
        WireTime stallEnd = WireTime::min();
        WireTime unplugEnd = WireTime::min();

        // Whether its faults of the kinds that act on replies leave every reply as it is.
        bool quiet() const;
        // One phrase for each fault in force, " on COMMAND" after its name when `command`.
        void phrases(const std::string &command, std::vector<std::string> &out) const;
    };
    struct Aimed {
        std::string command;
        Settings faults;
    };
    // The random generator, made with the seed when a random fault first draws from it: its
    // 5 KB of state would be most of an instrument's size, and spread a thousand instruments
    // over that many more pages of memory.
    std::mt19937 &random();

    // No fault acts before the first fault command: until then idle() reads this flag alone,
    // not every setting (with a thousand lines, each reply's check would fetch them all).
    bool applied_ = false;
    Settings faults_;
    std::vector<Aimed> aimed_; // by command, in the order first aimed
    std::uint32_t seed_;
    std::unique_ptr<std::mt19937> random_;
};

#endif
