// --record FILE: every rig event as a line of JSON, flushed as it happens.
#ifndef TESMORA_RECORDER_H
#define TESMORA_RECORDER_H

#include "events/rig_event.h"

#include <cstdio>
#include <string>

class Recorder : public EventSink
{
public:
    Recorder() : file(0) {}
    ~Recorder() override;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Creates or truncates `path`; false with the reason when it cannot.
    bool open(const std::string &path, std::string &error);
    void publish(const RigEvent &event) override;

private:
    std::FILE *file;
};

#endif
