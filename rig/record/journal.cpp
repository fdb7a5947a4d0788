#include "record/journal.h"

#include "record/event_json.h"

void Journal::publish(const RigEvent &event)
{
    std::string line = eventToJson(event) + "\n";
    if (event.kind == RigEvent::Start) {
        starts.push_back(std::move(line));
        return;
    }
    bytes += line.size();
    lines.push_back(std::move(line));
    while (bytes > limit && !lines.empty()) {
        bytes -= lines.front().size();
        lines.pop_front();
        ++dropped;
    }
}

std::string Journal::text() const
{
    std::string out;
    for (const std::string &line : starts)
        out += line;
    for (const std::string &line : lines)
        out += line;
    return out;
}
