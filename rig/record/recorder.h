// --record FILE: every rig event as a line of JSON, flushed as it happens.
#ifndef TESMORA_RECORDER_H
#define TESMORA_RECORDER_H

#include "events/rig_event.h"
#include "record/output_file.h"

#include <string>

class Recorder : public EventSink
{
public:
    explicit Recorder(std::uint64_t maxBytes = output_limits::maxFileBytes)
        : file("recording", maxBytes)
    {}

    // Creates or truncates `path`; false with the reason when it cannot.
    bool open(const std::string &path, std::string &error);
    void publish(const RigEvent &event) override;
    // Whether an event could not be recorded (a write error, the size bound).
    bool lost() const { return file.lost(); }

private:
    OutputFile file;
};

#endif
