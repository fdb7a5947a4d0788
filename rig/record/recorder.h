// --record FILE: every rig event as a line of JSON, formatted and written off the loop by a
// thread of its own (record/recording_writer.h), in the file by flush(), as at a reset, and at
// exit.
#ifndef TESMORA_RECORDER_H
#define TESMORA_RECORDER_H

#include "events/rig_event.h"
#include "record/output_file.h"
#include "record/recording_writer.h"

#include <string>

class Recorder : public EventSink
{
public:
    explicit Recorder(std::uint64_t maxBytes = output_limits::maxFileBytes)
        : file(maxBytes, queueEvents)
    {}

    // Creates or truncates `path`; false with the reason when it cannot.
    bool open(const std::string &path, std::string &error);
    void publish(const RigEvent &event) override;
    // Returns once every event published so far is in the file.
    void flush() { file.flush(); }
    // Whether an event could not be recorded (a write error, the size bound); flushes first.
    bool lost() { return file.lost(); }

private:
    // What the loop may queue ahead of the writer before it waits for it: about a second of
    // 256 instruments at --speed 1000, a few tens of MB.
    static const std::size_t queueEvents = 1u << 18;
    RecordingWriter file;
};

#endif
