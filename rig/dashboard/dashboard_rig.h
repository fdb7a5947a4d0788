// What the dashboard needs of the rig it shows, and all it knows of it: the one control path,
// the snapshot, the plotted history, the session's recording and the clocks. Its events come
// through an event hub subscription.
#ifndef TESMORA_DASHBOARD_RIG_H
#define TESMORA_DASHBOARD_RIG_H

#include "core/control_result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DashboardRig
{
public:
    virtual ~DashboardRig() {}

    virtual ControlResult control(const std::string &line) = 0;
    // Runs `then` once the commands run so far are done: a command's answer goes out then (an
    // advance catches its plants up between turns of the loop).
    virtual void whenSettled(std::function<void()> then) = 0;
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
