// The keys of one instrument of a rig, as --instrument NAME,KEY=VALUE,... gives them and a rig
// file's `instruments:` mapping does: one table for both.
#ifndef TESMORA_INSTRUMENT_KEYS_H
#define TESMORA_INSTRUMENT_KEYS_H

#include "app/options.h"
#include "line/upstream_line.h"

#include <string>

// What a key sets: a text field, or (none) the network line of its protocol; and whether its
// value is a path (which a rig file gives from its own folder).
struct InstrumentKey {
    const char *key;
    std::string InstrumentOptions::*field;
    NetworkEndpoint::Protocol network;
    bool isPath;
    // A text's check, when it has one: what the key takes ("gap or line") if not `value`, else "".
    std::string (*refusal)(const std::string &value) = nullptr;
};

// The key named `key`, or nullptr.
const InstrumentKey *findInstrumentKey(const std::string &key);

// The keys' names, each followed by `suffix`, the last two joined by `last`: "link=, serial=,
// ... or log=".
std::string instrumentKeyNames(const char *suffix, const char *last);

// Sets `key` of `instrument` to `value`; false with the reason, which names the key ("tcp= takes
// ...") but not the instrument.
bool setInstrumentKey(const InstrumentKey &key, const std::string &value,
                      InstrumentOptions &instrument, std::string &error);

// Whether `name` names an instrument: UTF-8, not empty, and none of instrumentNameRule's
// (control commands start with @NAME, --instrument splits at commas and =, and a name goes into
// lines that people and launchers read, so that a control character would forge one).
bool isInstrumentName(const std::string &name);
extern const char instrumentNameRule[];
// A name as a message quotes it: every byte that is not printable ASCII escaped.
std::string quotedName(const std::string &name);

// The instrument has one line at most: a link (a pseudo-terminal), a serial port or a network
// line, and a unit behind it only as readUpstream takes it; false with the reason.
bool checkInstrumentLine(const InstrumentOptions &instrument, std::string &error);

// The unit behind the instrument (upstream=) and the time it has to answer (upstream_timeout=,
// 0 when not given); false when there is none, with the reason when either is wrong.
bool readUpstream(const InstrumentOptions &instrument, UpstreamAddress &address,
                  std::int64_t &timeoutMicros, std::string &error);

#endif
