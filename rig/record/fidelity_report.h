// The fidelity report of a proxied recording replayed against a plug-in build: for each
// command, how many exchanges agreed with the real unit in form, in answering and in value,
// and the first exchange that differed in each aspect, with its bytes.
#ifndef TESMORA_FIDELITY_REPORT_H
#define TESMORA_FIDELITY_REPORT_H

#include "core/fidelity.h"

#include <map>
#include <string>

class FidelityReport
{
public:
    // One exchange of `instrument`, of the recording's line `line`: the emulation's answer and
    // the unit's to `chunk`, each instrument's in their order.
    void add(int line, const std::string &instrument, const std::string &chunk,
             const fidelity::Answer &emulation, const fidelity::Answer &unit);
    bool empty() const { return commands.empty(); }
    // Reads what the rig's own shadow answered in `recording` (each proxied chunk's `reply`,
    // beside its `unit_reply`); false with the reason for an unusable recording.
    bool readRecorded(const std::string &recording, std::string &error);
    // The report as replay prints it.
    std::string text() const;
    // 1 where form or answer differs, 0 where only values do or nothing.
    int status() const;

private:
    struct Tally {
        std::uint64_t compared[fidelity::AspectCount] = {};
        std::uint64_t agreed[fidelity::AspectCount] = {};
    };
    struct First {
        int line = 0; // 0: none yet
        std::string text;
    };
    std::map<std::string, Tally> commands;
    std::map<std::string, fidelity::Judge> judges; // by instrument
    First first[fidelity::AspectCount];
};

#endif
