// What the dashboard needs of the rig it shows, and all it knows of it: the one control path,
// the snapshot, the plotted history, the session's recording and the clocks. Its events come
// through an event hub subscription.
#ifndef TESMORA_DASHBOARD_RIG_H
#define TESMORA_DASHBOARD_RIG_H

#include "core/control_result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class DashboardRig
{
public:
    virtual ~DashboardRig() {}

    // Runs one command line and answers it once it is done (an advance once every plant has
    // caught up).
    virtual void control(const std::string &line, ControlAnswer answer) = 0;
    // The whole rig as a JSON object of type "snapshot".
    virtual std::string snapshot() const = 0;
    // The plotted history of `instrument` ("": the only one) over the last `windowSeconds` of
    // plant time, only rows after plant second `sinceSeconds`, as JSON or CSV
    // (docs/api.md); false with the reason.
    virtual bool history(const std::string &instrument, double windowSeconds, double sinceSeconds,
                         bool csv, std::string &body, std::string &error) const = 0;
    // The session so far as a recording (JSON Lines), and how many events it left out; one text
    // shared by every download until the session changes.
    virtual std::shared_ptr<const std::string> recording(std::size_t &leftOut) const = 0;
    // Real time since the rig started, and plant time, in microseconds.
    virtual std::int64_t realMicros() const = 0;
    virtual std::int64_t plantMicros() const = 0;
};

#endif
