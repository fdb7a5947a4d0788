// The instrument's register map as the host sees it: which flag byte and which word register
// means what. Every part of the rig (the host's duties, the plant, the control vocabulary, the
// scenario reader, the named image, the snapshot the page reads) takes its indexes from here.
#ifndef TESMORA_REGISTER_MAP_H
#define TESMORA_REGISTER_MAP_H

#include <cstddef>

namespace registers {

enum : int { FlagCount = 101, WordCount = 22 };

// Flags the host acts on or switches.
enum Flag : int {
    SetPointSeen = 26, // SET1 wrote word SetPointWritten: the host accepts it
    StartRequest = 40, // STR1: the host starts the unit
    StopRequest = 41,  // STP1: the host stops the unit
    OnlineSwitch = 100 // the instrument answers only while this is 1
};

// Words by what they show. The plant's default roles are these; a scenario may move them.
enum Word : int {
    InternalTemperature = 0, // read by RTI1, 0.1 C, signed
    ProcessTemperature = 2,  // read by RTV1, 0.1 C, signed
    Pressure = 4,            // read by RPV1, 0.1 bar, unsigned
    Flow = 6,                // read by RFV1, 0.1 L/min, unsigned
    SetPointWritten = 20,    // written by SET1, 0.1 C, signed
    SetPointInEffect = 21    // read by RTS1, 0.1 C, signed
};

// The instrument's line commands, in the plug-in's command order: each one's word, the marker
// flag the plug-in sets when it sees it, and whether its line carries a value (SET1's set
// point). The rest of the line grammar is the no-reply reader's (no_reply.cpp).
struct Command {
    const char *word;
    int marker;
    bool takesValue;
};
constexpr Command commands[10] = {
    {"STR1", 20,           false},
    {"STP1", 21,           false},
    {"RTV1", 22,           false},
    {"RTI1", 23,           false},
    {"RFV1", 24,           false},
    {"RPV1", 25,           false},
    {"SET1", SetPointSeen, true },
    {"RTS1", 27,           false},
    {"RAM1", 28,           false},
    {"ERR1", 29,           false},
};

// The alarm inputs, by flag byte (non-zero is active).
constexpr int alarmInputs[6] = {1, 2, 3, 6, 7, 8};
bool isAlarmInput(int flag);

// A flag or word that the host's screens name.
struct Named {
    bool isWord;
    int index;
    const char *name;
    bool marker; // set by the plug-in, cleared by the host
};

// The named flags, then the named words, each in ascending index order (the definition checks
// the count).
extern const Named named[25];
// The name of flag or word `index`, or null.
const char *nameOf(bool isWord, int index);

} // namespace registers

#endif
