#include "record/recording_reader.h"

#include "core/escape.h"
#include "loader/native_path.h"
#include "record/event_json.h"

#include <cerrno>
#include <cstring>

RecordingReader::RecordingReader(const std::string &path)
    : file(path), in(nativePath(path).c_str(), std::ios::binary), buffer(MaxLineBytes + 2)
{
    if (!in)
        reason = "cannot read " + file + ": " + std::strerror(errno);
}

RecordingReader::Status RecordingReader::refuse(const std::string &what)
{
    reason = file + ":" + std::to_string(number) + ": " + what;
    return Unusable;
}

RecordingReader::Status RecordingReader::next(RigEvent &event, std::string &text)
{
    if (!reason.empty())
        return Unusable;
    // A line end within the buffer, or the last line of the file.
    in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::size_t read = static_cast<std::size_t>(in.gcount());
    if (read == 0 && in.eof()) {
        if (in.bad())
            reason = "cannot read " + file + ": " + std::strerror(errno);
        return reason.empty() ? End : Unusable;
    }
    ++number;
    // The buffer holds one byte past the bound, so that a line of that byte is caught too.
    const std::size_t length = in.eof() ? read : read - 1;
    if ((in.fail() && !in.eof()) || length > MaxLineBytes)
        return refuse("line over " + std::to_string(MaxLineBytes) + " bytes");
    text.assign(buffer.data(), length);
    std::string error;
    event = RigEvent();
    if (!eventFromJson(text, event, error))
        return refuse(error);
    // "" is the whole rig's (advance), which no start precedes.
    const std::string name =
        "\"" + escapeBytes(event.instrument.data(), event.instrument.size()) + "\"";
    if (event.kind == RigEvent::Start && !started.insert(event.instrument).second)
        return refuse("instrument " + name + " starts a second time");
    if (event.kind != RigEvent::Start && !event.instrument.empty() &&
        !started.count(event.instrument))
        return refuse("instrument " + name + " has not started");
    return Event;
}

bool takeRecordingArgument(const std::string &argument, std::string &recording, std::string &error)
{
    if (argument.empty() || argument[0] == '-') {
        error = "unknown option \"" + argument + "\"";
        return false;
    }
    if (!recording.empty()) {
        error = "one recording at a time, not also " + argument;
        return false;
    }
    recording = argument;
    return true;
}

bool recordingNamed(const std::string &recording, bool help, std::string &error)
{
    if (recording.empty() && !help) {
        error = "which recording?";
        return false;
    }
    return true;
}
