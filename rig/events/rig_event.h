// What happens on the rig, as one stream of events: the traffic log, the recorder and the
// dashboard each take them from here.
#ifndef TESMORA_RIG_EVENT_H
#define TESMORA_RIG_EVENT_H

#include "core/instrument_image.h"
#include "plant/plant_model.h"

#include <cstdint>
#include <string>
#include <vector>

struct RigEvent {
    enum Kind {
        Start,   // an instrument begins: `image` is its starting image, `text` the plug-in path
        Chunk,   // `bytes` went to DataCom; without a reply, `reason` says why
        Reply,   // the plug-in replied `bytes` (before any line fault); `note` when it took a value
                 // that is in none of the documented forms
        Image,   // `changes` by `source`
        Plant,   // the plant's `plant` state changed (running, set point in effect)
        Fault,   // `text` says what a line fault did ("drop", "delay 52.3 ms", "unplugged")
        Control, // `text` was run; `answer` is what it answered
        Link,    // `text`: "online" when the port is served, "offline" while unplugged
        Sent,    // `bytes` went out on the wire, `turnaroundMicros` after the chunk's last byte
        Line,    // `text`: what a network line tells (a master opened or closed the port, its
                 // serial settings); a mismatch of the settings starts "warning: "
        Master,  // a line `text` the master program wrote on its `stream` (a campaign's)
        Fidelity,    // the emulation's answer to chunk `bytes` differs from the unit's in `aspect`
        Upstream,    // `text`: the unit's line was connected, lost or reconnected
        Unsolicited, // the unit sent `bytes` with no chunk before them; forwarded as a reply
    };
    // UnitSource: a value the unit behind a proxied instrument replied, written into the image.
    enum Source { Plugin, Host, PlantModelSource, Operator, UnitSource };

    Kind kind = Chunk;
    // The rig's count of events up to this one, from 1: stamped by the hub that publishes it.
    mutable std::uint64_t seq = 0;
    std::int64_t micros = 0;      // since the rig started, real clock
    std::int64_t plantMicros = 0; // on the plant's clock (the virtual one under --clock virtual)
    std::string instrument;
    std::string bytes;                  // Chunk, Reply, Sent
    std::string reason;                 // Chunk: why it got no reply ("" when it got one)
    std::string note;                   // Reply: how the plug-in took the value ("" if as meant)
    int cause = -1;                     // Chunk without a reply: its no_reply::Cause
    std::int64_t turnaroundMicros = -1; // Sent
    std::string text;                   // Start, Fault, Control, Link, Line, Master
    std::string stream;                 // Master: "stdout" or "stderr"
    std::string answer;                 // Control
    Source source = Plugin;             // Image
    std::vector<ImageChange> changes;   // Image
    std::vector<std::uint8_t> flags;    // Start
    std::vector<std::uint16_t> words;   // Start
    bool keepMarkers = false;           // Start
    std::string framing = "gap";        // Start: how the port cuts chunks (line/framing.h)
    PlantState plant;                   // Plant
    bool proxied = false;               // Chunk: a unit behind, whose answer follows
    bool unitAnswered = false;          // Chunk, Fidelity
    std::string unitReply;              // Chunk, Fidelity: when the unit answered
    std::string aspect;                 // Fidelity: "form", "answered" or "value"
    bool answered = false;              // Fidelity: whether the emulation answered
    std::string reply;                  // Fidelity: the emulation's reply, when it answered
};

// What takes rig events: the hub, and each of its subscribers.
class EventSink
{
public:
    virtual ~EventSink() {}
    virtual void publish(const RigEvent &event) = 0;
    // Whether a published event reaches anyone; when not, publishers need not build it.
    virtual bool listening() const { return true; }
};

#endif
