// The whole rig as JSON, as the dashboard and its API give it: each instrument's port, link,
// plant, faults, register image and register roles, the named registers, and the clocks.
#ifndef TESMORA_RIG_SNAPSHOT_H
#define TESMORA_RIG_SNAPSHOT_H

#include <string>

class Rig;

// {"type":"snapshot","virtualClock":..,"micros":..,"plantMicros":..,"registers":[..],
//  "instruments":[..]}
std::string rigSnapshot(const Rig &rig);

// What every snapshot says of the instrument's register map, with the roles a plant takes
// unless a scenario moves them: {"registers":[..],"map":{..},"quantities":{..},"roles":{..}}.
// A recording does not repeat it, so the trace page takes it from here.
std::string registerDescription();

#endif
