// The control socket's JSON form: one request object a line, one answer object a line, so that
// a script needs neither a token nor the text form's parsing. A line that starts with "{" is a
// request; any other line is a command in the text form.
//
//   {"command": "LINE"}  -> {"ok": true, "answer": "...", "seq": N} (N the seq of the last
//                           event before the command ran) or {"ok": false, "error": "..."}
//   {"snapshot": true}   -> {"ok": true, "snapshot": {...}} (rigSnapshot's object)
//   {"events": true}     -> {"ok": true}, then each rig event as its recording line
//   {"events": true, "since": N} -> {"ok": true}, then the events from seq N on: those the
//                           backlog still has, {"kind": "lost", "count": C} for those it has not
//   {"events": false}    -> {"ok": true}, and no more events
// A request may carry "id" (a string, a whole number of 64 bits or null), which its answer
// repeats; any other id is refused, as a reader might not give it back as sent.
#ifndef TESMORA_JSON_LINES_H
#define TESMORA_JSON_LINES_H

#include "core/control_result.h"
#include "events/event_hub.h"
#include "rig/event_follower.h"

#include <functional>
#include <string>

class JsonLines
{
public:
    typedef ControlRunner Runner;
    typedef std::function<std::string()> Snapshot;

    JsonLines(Runner run, Snapshot snapshot, EventHub &events);

    // Whether `line` is a JSON request rather than a text command.
    static bool isRequest(const std::string &line);

    // What a client may ask for besides commands: the events, which `events` hands it.
    struct Client {
        EventFollower &events;
    };
    // Gives `reply` the answer line (with its line end) to one request, at once or, for a
    // command, once it is done. `client` is null where there is no one to send events to
    // (stdin); it is used before this returns.
    void answer(const std::string &line, Client *client,
                const std::function<void(const std::string &)> &reply) const;

    EventHub &eventHub() const { return events; }

private:
    Runner run;
    Snapshot snapshot;
    EventHub &events;
};

#endif
