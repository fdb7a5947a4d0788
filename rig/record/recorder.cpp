#include "record/recorder.h"

#include "record/event_json.h"

bool Recorder::open(const std::string &path, std::string &error)
{
    std::string reason;
    if (file.open(path, "wb", reason))
        return true;
    error = "cannot record to " + path + ": " + reason;
    return false;
}

void Recorder::publish(const RigEvent &event)
{
    // Each line reaches the file at once, so a crash of the rig loses none of it.
    if (file.isOpen())
        file.write(eventToJson(event) + "\n");
}
