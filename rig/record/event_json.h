// Rig events as JSON: one object a line in recordings, the same objects on the dashboard.
#ifndef TESMORA_EVENT_JSON_H
#define TESMORA_EVENT_JSON_H

#include "events/rig_event.h"

#include <string>

// One line of JSON, without the line end.
std::string eventToJson(const RigEvent &event);
// Parses what eventToJson wrote; false with the reason on anything else.
bool eventFromJson(const std::string &line, RigEvent &event, std::string &error);

#endif
