#include "record/recorder.h"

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
    file.write(event);
}
