// What the dashboard needs of the rig it shows, and all it knows of it: the one control path,
// the snapshot and the clocks. Its events come through an event hub subscription.
#ifndef TESMORA_DASHBOARD_RIG_H
#define TESMORA_DASHBOARD_RIG_H

#include "core/control_result.h"

#include <cstdint>
#include <string>

class DashboardRig
{
public:
    virtual ~DashboardRig() {}

    virtual ControlResult control(const std::string &line) = 0;
    // The whole rig as a JSON object of type "snapshot".
    virtual std::string snapshot() const = 0;
    // Real time since the rig started, and plant time, in microseconds.
    virtual std::int64_t realMicros() const = 0;
    virtual std::int64_t plantMicros() const = 0;
};

#endif
