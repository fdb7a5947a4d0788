#include "record/recorder.h"

#include "core/control_command.h"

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
    // A reset is where a test on a shared rig begins: all before it, and the reset itself, is
    // in the file once the reset is answered, for the test's trace to start from.
    ControlCommand command;
    std::string ignored;
    if (event.kind == RigEvent::Control && parseControlCommand(event.text, command, ignored) &&
        command.verb == ControlCommand::Reset)
        file.flush();
}
