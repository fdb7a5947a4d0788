// Reads a recording one event at a time, as replay and the trace viewer take it: each line
// parsed and checked (recording.md), bounded in length, every instrument's events after its one
// start, with the reason of the first line that is not what the rig writes.
#ifndef TESMORA_RECORDING_READER_H
#define TESMORA_RECORDING_READER_H

#include "events/rig_event.h"

#include <fstream>
#include <set>
#include <string>
#include <vector>

class RecordingReader
{
public:
    enum : std::size_t { MaxLineBytes = 1 << 20 }; // what the rig writes stays far inside it
    enum Status { Event, End, Unusable };

    explicit RecordingReader(const std::string &file);

    // The next event and its line's text (without the line end), End after the last one, or
    // Unusable with error() set.
    Status next(RigEvent &event, std::string &text);
    // The line just read (1 for the first).
    int line() const { return number; }
    // "FILE:LINE: what" for the line just read, or the file's own reason.
    const std::string &error() const { return reason; }
    // Sets error() to `what` about the line just read; Unusable.
    Status refuse(const std::string &what);

private:
    std::string file;
    std::ifstream in;
    std::vector<char> buffer;
    int number = 0;
    std::string reason;
    std::set<std::string> started;
};

// The recording replay's and view's command lines name: an argument no option of theirs took is
// the recording, given once, and an unknown option otherwise. False with the reason.
bool takeRecordingArgument(const std::string &argument, std::string &recording, std::string &error);

// After the command line: false with "which recording?" when none was named (and no --help).
bool recordingNamed(const std::string &recording, bool help, std::string &error);

#endif
