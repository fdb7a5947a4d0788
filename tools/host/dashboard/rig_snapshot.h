// The whole rig as the page shows it, as JSON: each instrument's port, link, plant, faults and
// register image, the named registers, and the clocks.
#ifndef TESMORA_DASHBOARD_RIG_SNAPSHOT_H
#define TESMORA_DASHBOARD_RIG_SNAPSHOT_H

#include <string>

class Rig;

// {"type":"snapshot","virtualClock":..,"micros":..,"plantMicros":..,"registers":[..],
//  "instruments":[..]}
std::string rigSnapshot(const Rig &rig);

#endif
