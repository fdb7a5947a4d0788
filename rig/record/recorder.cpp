#include "record/recorder.h"

#include "record/event_json.h"

#include <cerrno>
#include <cstring>

Recorder::~Recorder()
{
    if (file)
        std::fclose(file);
}

bool Recorder::open(const std::string &path, std::string &error)
{
    std::FILE *opened = std::fopen(path.c_str(), "w");
    if (!opened) {
        error = "cannot record to " + path + ": " + std::strerror(errno);
        return false;
    }
    if (file)
        std::fclose(file);
    file = opened;
    return true;
}

void Recorder::publish(const RigEvent &event)
{
    if (!file)
        return;
    const std::string line = eventToJson(event) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    // Each line reaches the file at once, so a crash of the rig loses none of it.
    std::fflush(file);
}
