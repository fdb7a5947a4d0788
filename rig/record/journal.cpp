/*
 * Keeps rig events as lines of JSON, the starts apart from the others so that trimming never
 * reaches them, and joins them on demand into a text cached until the next publish().
 */
#include "record/journal.h"

#include "record/event_json.h"

void Journal::publish(const RigEvent &event)
{
    made.reset();
    std::string line = eventToJson(event) + "\n";
    if (event.kind == RigEvent::Start) {
        starts.push_back(std::move(line));
        return;
    }
    bytes += line.size();
    lines.push_back(std::move(line));
    // A line longer than the whole limit pushes out everything before it and then itself.
    while (bytes > limit && !lines.empty()) {
        bytes -= lines.front().size();
        lines.pop_front();
        ++dropped;
    }
}

std::shared_ptr<const std::string> Journal::text() const
{
    if (made)
        return made;
    std::string out;
    out.reserve(bytes);
    for (const std::string &line : starts)
        out += line;
    for (const std::string &line : lines)
        out += line;
    made = std::make_shared<const std::string>(std::move(out));
    return made;
}
