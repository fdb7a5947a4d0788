#include "record/recorder.h"

#include "record/event_json.h"

bool Recorder::open(const std::string &path, std::string &error)
{
    std::string reason;
    if (file.open(path, reason))
        return true;
    error = "cannot record to " + path + ": " + reason;
    return false;
}

void Recorder::publish(const RigEvent &event)
{
    // The line is formatted here, on the loop; only its write waits for the writer.
    if (file.taking())
        file.write(eventToJson(event) + "\n");
}
